#pragma once

// The outline of the panel that hangs from the top edge of the screen: flared top
// corners that blend into the screen edge, curved bottom corners.

#include <QPainterPath>

namespace quietlume {

struct NotchLimits {
    double width;  // sizes after clamping at zero
    double height;
    double flare;     // f = min(flare, w/4)
    double shoulder;  // g = min((w - 2f)/2, shoulder, h - 1), never below zero
};

// Springs overshoot: a collapsing panel can be asked for a negative height or
// shoulder for a few frames. Every size is clamped at zero here, so the outline
// degenerates to a flat line instead of crossing itself.
NotchLimits notchLimits(double width, double height, double shoulder, double flare);

// The outline in the rectangle's own coordinates (origin top left, y down).
QPainterPath notchOutline(double width, double height, double shoulder, double flare);

}  // namespace quietlume
