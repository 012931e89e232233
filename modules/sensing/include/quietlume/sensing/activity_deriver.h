#pragma once

#include "quietlume/sensing/activity_signal.h"
#include "quietlume/sensing/clock_reading.h"

#include <optional>
#include <vector>

namespace quietlume {

// Turns raw observations of the user's input (idle-time readings, or batches of
// key-down times) into a smoothed event rate and burstiness, and lets a signal
// through at most once per emitInterval. A plain value owned by one sensing task.
class ActivityDeriver {
public:
    ActivityDeriver(double emitInterval, double rateTau, double burstTau);

    // One idle-time reading. Durations use at.monotonic; the signal carries at.wall.
    std::optional<ActivitySignal> ingest(ClockReading at, double idleSeconds);
    // The event times are on the same clock as at.monotonic, in any order.
    std::optional<ActivitySignal> ingest(ClockReading at, std::vector<double> eventTimes);

    // Single-clock forms: the time stamp serves as both wall and monotonic time.
    std::optional<ActivitySignal> ingest(double timestamp, double idleSeconds)
    {
        return ingest(ClockReading::single(timestamp), idleSeconds);
    }
    std::optional<ActivitySignal> ingest(double timestamp, std::vector<double> eventTimestamps)
    {
        return ingest(ClockReading::single(timestamp), std::move(eventTimestamps));
    }

private:
    void updateBurstiness(double gap);
    std::optional<ActivitySignal> emitIfDue(ClockReading at, double idleGap);

    double emitInterval_;
    double rateTau_;
    double burstTau_;

    // All times below are monotonic seconds.
    std::optional<double> previousIdle_;
    std::optional<double> previousSampleAt_;
    std::optional<double> firstSampleAt_;
    std::optional<double> lastEventAt_;
    std::optional<double> meanGap_;
    double rate_ = 0;
    double burstiness_ = 0;
    std::optional<double> lastEmitAt_;
};

}  // namespace quietlume
