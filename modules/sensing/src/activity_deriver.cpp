#include "quietlume/sensing/activity_deriver.h"

#include <algorithm>
#include <cmath>

namespace quietlume {

namespace {
constexpr double kSmallestStep = 0.001;       // seconds; keeps dt positive on a stalled clock
constexpr double kIdleDropTolerance = 0.001;  // seconds; jitter in the idle time is not input
constexpr double kSmallestGap = 0.05;         // seconds; closer events are one (key bounce, repeats)
constexpr double kSmallestMeanGap = 0.001;    // seconds; below it the relative deviation is noise
}  // namespace

ActivityDeriver::ActivityDeriver(double emitInterval, double rateTau, double burstTau)
    : emitInterval_(emitInterval), rateTau_(rateTau), burstTau_(burstTau)
{}

void ActivityDeriver::updateBurstiness(double gap)
{
    if (meanGap_ && *meanGap_ > kSmallestMeanGap) {
        // The factor grows with the gap itself, so a long pause moves both averages further.
        const double a = 1.0 - std::exp(-gap / burstTau_);
        const double deviation = std::min(std::abs(gap - *meanGap_) / *meanGap_, 1.0);
        burstiness_ += (deviation - burstiness_) * a;
        *meanGap_ += (gap - *meanGap_) * a;
    } else {
        meanGap_ = gap;
    }
}

std::optional<ActivitySignal> ActivityDeriver::emitIfDue(ClockReading at, double idleGap)
{
    if (lastEmitAt_ && at.monotonic - *lastEmitAt_ < emitInterval_) return std::nullopt;
    lastEmitAt_ = at.monotonic;
    return ActivitySignal{rate_, burstiness_, idleGap, at.wall};
}

std::optional<ActivitySignal> ActivityDeriver::ingest(ClockReading at, double idle)
{
    const double t = at.monotonic;
    if (previousIdle_ && previousSampleAt_) {
        const double dt = std::max(t - *previousSampleAt_, kSmallestStep);
        const double k = 1.0 - std::exp(-dt / rateTau_);
        // The idle time fell, or the last input came within the second half of the interval.
        const bool event = idle < *previousIdle_ - kIdleDropTolerance || idle < dt / 2;
        double inst = 0;
        if (event) {
            const double eventAt = t - idle;
            if (!lastEventAt_) {
                lastEventAt_ = eventAt;
                inst = 1.0 / dt;
            } else if (const double gap = eventAt - *lastEventAt_; gap > kSmallestGap) {
                updateBurstiness(gap);
                lastEventAt_ = eventAt;
                inst = 1.0 / std::max(dt, gap);
            }
        }
        rate_ += k * (inst - rate_);
    }
    auto signal = emitIfDue(at, idle);
    previousIdle_ = idle;
    previousSampleAt_ = t;
    return signal;
}

std::optional<ActivitySignal> ActivityDeriver::ingest(ClockReading at, std::vector<double> events)
{
    const double t = at.monotonic;
    const double previous = previousSampleAt_.value_or(t - emitInterval_);
    if (!firstSampleAt_) firstSampleAt_ = t;
    previousSampleAt_ = t;

    std::sort(events.begin(), events.end());
    const double dt = std::max(t - previous, kSmallestStep);
    double inst = 0;
    for (const double s : events) {
        if (!lastEventAt_) {
            lastEventAt_ = s;
            inst = 1.0 / dt;
            continue;
        }
        const double gap = s - *lastEventAt_;
        if (gap <= kSmallestGap) continue;
        updateBurstiness(gap);
        lastEventAt_ = s;
        inst = 1.0 / gap;
    }
    // Applied to an empty batch too, so the rate decays between key presses.
    rate_ += (1.0 - std::exp(-dt / rateTau_)) * (inst - rate_);

    const double idleGap = lastEventAt_ ? std::max(t - *lastEventAt_, 0.0) : t - *firstSampleAt_;
    return emitIfDue(at, idleGap);
}

}  // namespace quietlume
