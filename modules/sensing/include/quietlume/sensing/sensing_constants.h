#pragma once

#include <chrono>
#include <cstdint>

namespace quietlume {

// Every sensor's deriver: a signal at most every half second, the rate averaged over
// about three seconds and the rhythm of the gaps over about ten.
inline constexpr double kSensorEmitInterval = 0.5;
inline constexpr double kSensorRateTau = 3;
inline constexpr double kSensorBurstTau = 10;

// A poll interval in seconds as whole milliseconds, truncated toward zero.
inline std::chrono::milliseconds pollIntervalMilliseconds(double seconds)
{
    return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000.0));
}

}  // namespace quietlume
