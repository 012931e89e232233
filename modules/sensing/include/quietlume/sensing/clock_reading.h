#pragma once

namespace quietlume {

// A moment read from both clocks at once. Wall time is what gets stored and shown;
// every duration is measured on the monotonic clock, so a wall clock stepped back
// (NTP, a manual change, a suspend resync) cannot freeze rate limits or throttles.
struct ClockReading {
    double wall = 0;       // Unix seconds
    double monotonic = 0;  // seconds on a steady clock with an arbitrary origin

    // Both clocks showing the same value: for callers that only have one clock
    // (and for rules driven by a scripted time line).
    static constexpr ClockReading single(double seconds) { return {seconds, seconds}; }

    static ClockReading now();

    friend bool operator==(const ClockReading &, const ClockReading &) = default;
};

}  // namespace quietlume
