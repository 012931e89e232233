#include "notch_outline.h"

#include <algorithm>

namespace quietlume {

NotchLimits notchLimits(double width, double height, double shoulder, double flare)
{
    const double w = std::max(width, 0.0);
    const double h = std::max(height, 0.0);
    const double f = std::clamp(flare, 0.0, w / 4);
    const double g = std::max(0.0, std::min({(w - 2 * f) / 2, shoulder, h - 1}));
    return {w, h, f, g};
}

QPainterPath notchOutline(double width, double height, double shoulder, double flare)
{
    const auto [w, h, f, g] = notchLimits(width, height, shoulder, flare);
    // Below the flare's own depth the sides have no room: keep the flare's end
    // on the bottom edge rather than under it.
    const double fy = std::min(f, h);
    QPainterPath path;
    path.moveTo(0, 0);
    path.quadTo(f, 0, f, fy);
    path.lineTo(f, std::max(fy, h - g));
    path.quadTo(f, h, f + g, h);
    path.lineTo(w - f - g, h);
    path.quadTo(w - f, h, w - f, std::max(fy, h - g));
    path.lineTo(w - f, fy);
    path.quadTo(w - f, 0, w, 0);
    path.closeSubpath();
    return path;
}

}  // namespace quietlume
