#pragma once

#include <optional>

namespace quietlume {

// The lengths of one session, in seconds. Only the constructor clamps: a focus
// phase shorter than a second (or NaN) would let the timer spin without advancing.
struct SessionConfig {
    double focusSeconds = 1;
    std::optional<double> breakSeconds;  // absent: focus phases follow each other
    double windDownSeconds = 0;          // 0 or less: no wind-down zone

    SessionConfig(double focus, std::optional<double> breakLength, double windDown);

    static SessionConfig pomodoro25();
    static SessionConfig single50();

    friend bool operator==(const SessionConfig &, const SessionConfig &) = default;
};

}  // namespace quietlume
