/*
 * Unpacks 0xRRGGBB tokens into opaque colours and scales a colour's transparency.
 */
#include "qlm_tokens.h"

#include <algorithm>

namespace quietlume::qlm {

QColor resolve(DynamicColour colour, Scheme scheme)
{
    const std::uint32_t rgb = scheme == Scheme::Dark ? colour.dark : colour.light;
    return QColor::fromRgbF(float(((rgb >> 16) & 0xFF) / 255.0), float(((rgb >> 8) & 0xFF) / 255.0),
                            float((rgb & 0xFF) / 255.0), 1.0f);
}

QColor withAlpha(QColor colour, double opacity)
{
    // The opacity multiplies the alpha already there: 0.5 on a colour at 0.5 gives 0.25.
    colour.setAlphaF(float(std::clamp(opacity, 0.0, 1.0) * double(colour.alphaF())));
    return colour;
}

}  // namespace quietlume::qlm
