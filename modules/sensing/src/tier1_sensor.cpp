#include "quietlume/sensing/tier1_sensor.h"

#include "quietlume/sensing/activity_deriver.h"
#include "quietlume/sensing/sensing_constants.h"

#include <system_error>

namespace quietlume {

// One stream's pass: drain the key presses, derive, and watch the tap's health.
class KeyDownPoller final : public ActivityPoller {
public:
    explicit KeyDownPoller(std::weak_ptr<Tier1Sensor> sensor) : weakSensor_(std::move(sensor)) {}
    ~KeyDownPoller() override
    {
        if (sensor_) sensor_->stop();
    }

    Step poll() override
    {
        if (!sensor_) {
            // Held weakly until now; from here on the stream keeps the sensor alive.
            auto sensor = weakSensor_.lock();
            if (!sensor || !sensor->start()) return {std::nullopt, true};
            sensor_ = std::move(sensor);
        }
        std::vector<double> times;
        for (const Tier1TapEvent &event : sensor_->drainPending()) times.push_back(event.receivedAtMonotonic);
        Step step{deriver_.ingest(ClockReading::now(), std::move(times)), false};

        if (!sensor_->isRunning()) {
            step.finished = true;  // stopped from outside
        } else if (sensor_->tapEnabled()) {
            disabledPasses_ = 0;
        } else {
            sensor_->reenableTap();
            step.finished = ++disabledPasses_ > Tier1Sensor::kDisabledPassesTolerated;
        }
        return step;
    }

private:
    std::weak_ptr<Tier1Sensor> weakSensor_;
    std::shared_ptr<Tier1Sensor> sensor_;
    ActivityDeriver deriver_{kSensorEmitInterval, kSensorRateTau, kSensorBurstTau};
    int disabledPasses_ = 0;
};

Tier1Sensor::Tier1Sensor(double pollInterval, KeyDownTapPlatform platform)
    : pollInterval_(pollInterval), platform_(std::move(platform))
{}

Tier1Sensor::~Tier1Sensor() { stop(); }

bool Tier1Sensor::permissionGranted() { return xinputKeyDownTapPlatform().permissionGranted(); }

bool Tier1Sensor::requestPermission() { return permissionGranted(); }

bool Tier1Sensor::start()
{
    if (!platform_.permissionGranted || !platform_.permissionGranted()) return false;
    {
        std::lock_guard lock(mutex_);
        if (tap_) return true;
    }
    std::shared_ptr<KeyDownTap> tap = platform_.makeTap ? platform_.makeTap() : nullptr;
    if (!tap) return false;
    std::lock_guard lock(mutex_);
    if (tap_) return true;  // another caller got there first; ours is dropped unused
    pending_.clear();
    // The thread owns a share of the tap, so stop() may release the sensor's share first.
    try {
        thread_ = std::thread([this, tap] {
            tap->run([this] {
                const ClockReading now = ClockReading::now();
                record({now.wall, now.monotonic});
            });
        });
    } catch (const std::system_error &) {
        return false;  // no thread to listen on: no tap
    }
    tap_ = tap;
    return true;
}

void Tier1Sensor::stop()
{
    std::shared_ptr<KeyDownTap> tap;
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        tap = std::move(tap_);
        tap_.reset();
        thread = std::move(thread_);
        pending_.clear();
    }
    // Outside the lock: the tap thread takes it to record key presses.
    if (tap) tap->stop();
    if (thread.joinable()) thread.join();
}

bool Tier1Sensor::isRunning() const
{
    std::lock_guard lock(mutex_);
    return tap_ != nullptr;
}

std::vector<Tier1TapEvent> Tier1Sensor::drainPending()
{
    std::lock_guard lock(mutex_);
    std::vector<Tier1TapEvent> drained(pending_.begin(), pending_.end());
    pending_.clear();  // keeps its capacity for the next key presses
    return drained;
}

void Tier1Sensor::record(Tier1TapEvent event)
{
    std::lock_guard lock(mutex_);
    if (pending_.size() < kPendingLimit) pending_.push_back(event);
}

bool Tier1Sensor::tapEnabled()
{
    std::shared_ptr<KeyDownTap> tap;
    {
        std::lock_guard lock(mutex_);
        tap = tap_;
    }
    return tap && tap->isEnabled();
}

void Tier1Sensor::reenableTap()
{
    std::shared_ptr<KeyDownTap> tap;
    {
        std::lock_guard lock(mutex_);
        tap = tap_;
    }
    if (tap) tap->enable();
}

std::unique_ptr<ActivitySignalStream> Tier1Sensor::signalStream(std::size_t capacity)
{
    auto makePoller = [weak = weak_from_this()]() -> std::unique_ptr<ActivityPoller> {
        return std::make_unique<KeyDownPoller>(weak);
    };
    return std::make_unique<ActivitySignalStream>(std::move(makePoller), pollIntervalMilliseconds(pollInterval_),
                                                  capacity);
}

}  // namespace quietlume
