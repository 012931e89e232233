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
std::optional<bool> reducedFromKdeAnimationFactor(const QVariant &value); // org.kde.kdeglobals.KDE AnimationDurationFactor

// QUIETLUME_REDUCE_MOTION: 1/true/yes/on or 0/false/no/off; anything else is ignored.
std::optional<bool> parseReduceMotionOverride(const QByteArray &value);

bool resolveReduceMotion(std::optional<bool> environmentOverride, std::optional<bool> desktopReduced);

} // namespace quietlume
