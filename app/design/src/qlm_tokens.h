#pragma once

// The design vocabulary every view draws with: colours for both appearances,
// spacing, radii, motion and a few visual constants. Plain constants so that
// rules and painted items can use them without a QML engine.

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

inline constexpr DynamicColour ground{0xE9DFCE, 0x1E1916};
inline constexpr DynamicColour plaster{0xF3ECDF, 0x2A2320};
inline constexpr DynamicColour plasterLit{0xFCF8F0, 0x372E28};
inline constexpr DynamicColour ember{0xB34A1B, 0xC8582A};
inline constexpr DynamicColour emberLit{0xD9762F, 0xEC9450};
inline constexpr DynamicColour brass{0x9C7737, 0xA57E4C};
inline constexpr DynamicColour olive{0x6B7355, 0x6E7458};
inline constexpr DynamicColour teak{0x8A5A33, 0x6E4A2E};
inline constexpr DynamicColour ink{0x372B23, 0xF2E7D7};
inline constexpr DynamicColour inkSoft{0x786553, 0xA08D7B};
inline constexpr DynamicColour inkFaint{0xA1907B, 0x6B5C50};

// The fill that continues the camera housing into the panel: black in both appearances.
inline constexpr DynamicColour notchBlack{0x000000, 0x000000};

namespace space {
inline constexpr double hair = 4;
inline constexpr double tight = 7;
inline constexpr double snug = 11;
inline constexpr double base = 17;
inline constexpr double wide = 28;
inline constexpr double vast = 45;
} // namespace space

namespace radius {
inline constexpr double chip = 13;
inline constexpr double niche = 21;
inline constexpr double panel = 34;
} // namespace radius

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

namespace motion {
inline constexpr Motion settle{Motion::Kind::Spring, 0.46, 0.82, 0};
inline constexpr Motion swoopDown{Motion::Kind::Spring, 0.52, 0.70, 0};
inline constexpr Motion swoopUp{Motion::Kind::Spring, 0.34, 0.62, 0};
inline constexpr Motion retract{Motion::Kind::Spring, 0.34, 0.62, 0.05};
inline constexpr Motion contentIn{Motion::Kind::Spring, 0.30, 0.90, 0.07};
inline constexpr Motion contentOut{Motion::Kind::EaseOut, 0.12, 0, 0};
inline constexpr Motion breath{Motion::Kind::Spring, 0.28, 0.90, 0};
inline constexpr Motion bloom{Motion::Kind::Spring, 0.42, 0.78, 0};
inline constexpr Motion wilt{Motion::Kind::Spring, 0.30, 0.92, 0};
} // namespace motion

namespace scrim {
inline constexpr double top = 0.84;
inline constexpr double mid = 0.75;
inline constexpr double bottom = 0.66;
} // namespace scrim

namespace groove {
inline constexpr double lightGain = 1.5;
inline constexpr double lightLampGain = 0.55;
} // namespace groove

namespace rest {
inline constexpr double saturation = 0.2;
inline constexpr double brightness = -0.05;
} // namespace rest

namespace font {
inline constexpr double eyebrowSize = 10;
inline constexpr double eyebrowTracking = 1.6;
} // namespace font

} // namespace quietlume::qlm
