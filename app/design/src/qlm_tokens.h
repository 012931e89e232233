#pragma once

// The design vocabulary every view draws with: colours for both appearances,
// spacing, radii, motion and a few visual constants. Plain constants so that
// rules and painted items can use them without a QML engine. The tables come from
// tokens/tokens.list; this file holds the types they are made of.

#include <QColor>
#include <cstdint>

namespace quietlume::qlm {

enum class Scheme { Light, Dark };

// A colour that follows the appearance it is drawn in: two 0xRRGGBB values.
struct DynamicColour {
    std::uint32_t light;
    std::uint32_t dark;
};

// Opacity is always 1 here; callers apply transparency where they draw.
QColor resolve(DynamicColour colour, Scheme scheme);
QColor withAlpha(QColor colour, double opacity);

// A motion is either a spring (response = period of the undamped oscillation in
// seconds, damping = damping ratio) or an ease-out of a fixed duration; either may
// start after a delay.
struct Motion {
    enum class Kind { Spring, EaseOut };
    Kind kind;
    double response;  // spring: seconds; ease-out: its duration
    double damping;   // spring only
    double delay;     // seconds before the curve starts
};

namespace font {
inline constexpr double kEyebrowSize = 10;
inline constexpr double kEyebrowTracking = 1.6;
}  // namespace font

}  // namespace quietlume::qlm

// The colour, spacing, radius, motion and constant tables, generated from
// tokens/tokens.list.
#include "qlm_token_values.h"
