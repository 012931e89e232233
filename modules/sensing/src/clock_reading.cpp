/*
 * Reads the system clock, then the steady clock, and converts both to fractional seconds for one
 * ClockReading.
 */
#include "quietlume/sensing/clock_reading.h"

#include <chrono>

namespace quietlume {

ClockReading ClockReading::now()
{
    using Seconds = std::chrono::duration<double>;
    return {Seconds(std::chrono::system_clock::now().time_since_epoch()).count(),
            Seconds(std::chrono::steady_clock::now().time_since_epoch()).count()};
}

}  // namespace quietlume
