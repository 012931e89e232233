#pragma once

// How the appearance and the reduce-motion setting are resolved from the
// preference, the desktop's settings and the environment.

#include <QByteArray>
#include <QVariant>
#include <optional>

namespace quietlume {

enum class AppearancePreference { System, Light, Dark };

// org.freedesktop.appearance color-scheme: 1 prefers dark, 2 prefers light,
// anything else states no preference.
std::optional<bool> darkFromPortalColourScheme(const QVariant &value);

// The preference wins; "system" follows the desktop, and a desktop without an
// opinion (or without a portal) gets the light appearance.
bool resolveDark(AppearancePreference preference, std::optional<bool> desktopDark);

// Desktop settings that ask for less motion, read through the settings portal.
std::optional<bool> reducedFromPortalMotion(const QVariant &value);     // org.freedesktop.appearance reduced-motion
std::optional<bool> reducedFromGnomeAnimations(const QVariant &value);  // org.gnome.desktop.interface enable-animations
std::optional<bool> reducedFromKdeAnimationFactor(
    const QVariant &value);  // org.kde.kdeglobals.KDE AnimationDurationFactor

// QUIETLUME_REDUCE_MOTION: 1/true/yes/on or 0/false/no/off; anything else is ignored.
std::optional<bool> parseReduceMotionOverride(const QByteArray &value);

// The places a wish for less motion comes from, each with or without an opinion.
enum class MotionSource { Portal, Gnome, Kde };
struct ReduceMotionSources {
    std::optional<bool> environment;  // QUIETLUME_REDUCE_MOTION
    std::optional<bool> portal;       // org.freedesktop.appearance reduced-motion
    std::optional<bool> gnome;        // org.gnome.desktop.interface enable-animations
    std::optional<bool> kde;          // org.kde.kdeglobals.KDE AnimationDurationFactor
};

// The first source with an opinion wins, in the order above: the user's own
// override, then the desktop-neutral portal key, then the desktops' own settings.
// The answers arrive asynchronously and in any order, so the order is fixed here
// rather than by whichever answered last. No opinion anywhere: full motion.
bool resolveReduceMotion(const ReduceMotionSources &sources);

}  // namespace quietlume
