/*
 * Turns loosely typed desktop settings into optional answers, where an empty optional means no
 * opinion, and then settles them into one plain bool. Keeping "no" apart from "no opinion" is what
 * lets a later source be asked.
 */
#include "appearance_rules.h"

namespace quietlume {

std::optional<bool> darkFromPortalColourScheme(const QVariant &value)
{
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    if (!ok) return std::nullopt;
    if (scheme == 1) return true;
    if (scheme == 2) return false;
    return std::nullopt;
}

bool resolveDark(AppearancePreference preference, std::optional<bool> desktopDark)
{
    switch (preference) {
        case AppearancePreference::Light: return false;
        case AppearancePreference::Dark: return true;
        case AppearancePreference::System: break;
    }
    return desktopDark.value_or(false);
}

std::optional<bool> reducedFromPortalMotion(const QVariant &value)
{
    bool ok = false;
    const uint motion = value.toUInt(&ok);
    if (!ok) return std::nullopt;
    // A readable number other than 1 is still an answer, so it ends the search in
    // resolveReduceMotion.
    return motion == 1;
}

std::optional<bool> reducedFromGnomeAnimations(const QVariant &value)
{
    // The type is checked first because toBool would also convert numbers and strings.
    if (value.typeId() != QMetaType::Bool) return std::nullopt;
    return !value.toBool();
}

std::optional<bool> reducedFromKdeAnimationFactor(const QVariant &value)
{
    bool ok = false;
    const double factor = value.toDouble(&ok);
    if (!ok) return std::nullopt;
    return factor <= 0;
}

std::optional<bool> parseReduceMotionOverride(const QByteArray &value)
{
    const QByteArray v = value.trimmed().toLower();
    if (v == "1" || v == "true" || v == "yes" || v == "on") return true;
    if (v == "0" || v == "false" || v == "no" || v == "off") return false;
    return std::nullopt;
}

bool resolveReduceMotion(const ReduceMotionSources &sources)
{
    for (const std::optional<bool> &opinion : {sources.environment, sources.portal, sources.gnome, sources.kde}) {
        // An explicit false wins too: an override of "0" keeps full motion even when the portal
        // asks for less.
        if (opinion) return *opinion;
    }
    return false;
}

}  // namespace quietlume
