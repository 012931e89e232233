/*
 * Turns idle-time readings into activity signals. On the stream's thread the poller is built
 * around a new source, and each pass hands a reading and the current time to its deriver. The
 * deriver belongs to the poller, so streams share no smoothing state.
 */
#include "quietlume/sensing/tier0_sensor.h"

#include "quietlume/sensing/activity_deriver.h"
#include "quietlume/sensing/sensing_constants.h"

namespace quietlume {

namespace {

class IdleTimePoller final : public ActivityPoller {
public:
    explicit IdleTimePoller(std::unique_ptr<IdleTimeSource> source) : source_(std::move(source)) {}

    Step poll() override
    {
        // A failed reading is skipped: nothing is ingested, and the next one may work.
        const std::optional<double> idle = source_ ? source_->readIdleSeconds() : std::nullopt;
        // The deriver keeps its previous sample time, so readings at 10 s and 11 s with a failure
        // between give dt = 1 s.
        if (!idle) return {};
        return {deriver_.ingest(ClockReading::now(), *idle), false};
    }

private:
    std::unique_ptr<IdleTimeSource> source_;
    ActivityDeriver deriver_{kSensorEmitInterval, kSensorRateTau, kSensorBurstTau};
};

}  // namespace

Tier0Sensor::Tier0Sensor(double pollInterval, SourceFactory makeSource)
    : pollInterval_(pollInterval), makeSource_(std::move(makeSource))
{}

std::optional<double> Tier0Sensor::readIdleSeconds() { return makeSessionIdleTimeSource()->readIdleSeconds(); }

std::unique_ptr<ActivitySignalStream> Tier0Sensor::signalStream(std::size_t capacity) const
{
    // Captures a copy of the factory, not this, so the stream may outlive the sensor.
    auto makePoller = [makeSource = makeSource_]() -> std::unique_ptr<ActivityPoller> {
        return std::make_unique<IdleTimePoller>(makeSource ? makeSource() : nullptr);
    };
    return std::make_unique<ActivitySignalStream>(std::move(makePoller), pollIntervalMilliseconds(pollInterval_),
                                                  capacity);
}

}  // namespace quietlume
