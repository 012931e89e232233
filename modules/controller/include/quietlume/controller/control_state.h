#pragma once

namespace quietlume {

// The controller's eased state, each value within 0...1. Only the energy reaches the
// music; warmth and tension are reported.
struct ControlState {
    double energy = 0.5;
    double warmth = 0.6;
    double tension = 0.1;

    friend bool operator==(const ControlState &, const ControlState &) = default;
};

}  // namespace quietlume
