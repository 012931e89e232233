#pragma once

#include "quietlume/sensing/activity_signal_stream.h"
#include "quietlume/sensing/idle_time_source.h"

#include <functional>
#include <memory>
#include <optional>

namespace quietlume {

// Learns how busy the user is from the system's idle time alone: no key or pointer
// event is ever seen, so no permission is needed. Each stream polls on its own
// thread with its own fresh deriver.
class Tier0Sensor {
public:
    using SourceFactory = std::function<std::unique_ptr<IdleTimeSource>()>;

    // pollInterval in seconds; pollInterval x 1000 must fit a signed 64-bit integer.
    // The source factory is called on each stream's polling thread.
    explicit Tier0Sensor(double pollInterval, SourceFactory makeSource = makeSessionIdleTimeSource);

    double pollInterval() const { return pollInterval_; }

    // The idle time of this session right now, or nothing when it cannot be read.
    static std::optional<double> readIdleSeconds();

    // A fresh, independent stream (named so because `signals` is a Qt keyword).
    std::unique_ptr<ActivitySignalStream> signalStream(
        std::size_t capacity = ActivitySignalStream::kDefaultCapacity) const;

private:
    double pollInterval_;
    SourceFactory makeSource_;
};

}  // namespace quietlume
