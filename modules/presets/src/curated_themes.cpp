/*
 * Holds the texts of the built-in themes. Each is built once, on first use, as a function-local
 * static, which C++ initialises safely even when threads race; the public functions then return
 * copies, so no caller can alter the shared originals.
 */
#include "quietlume/presets/curated_themes.h"

namespace quietlume::CuratedThemes {

namespace {

// These anchors have no common opening, so a name made from them has to rest on the words all
// three share: Warm, Jazz and Piano.
const CuratedTheme &introTheme()
{
    static const CuratedTheme theme{QStringLiteral("intro"),
                                    QStringLiteral("Intro"),
                                    QStringLiteral("Warm analog, dusty vinyl, jazz piano"),
                                    {QStringLiteral("Dusty Warm Vinyl Jazz Piano, Sparse and Slow"),
                                     QStringLiteral("Warm Vinyl Jazz Piano Trio, Relaxed Brushed Groove"),
                                     QStringLiteral("Lively Warm Jazz Piano Trio, Bright Walking Bass")}};
    return theme;
}

// All three anchors begin with "Deep Ambient Pads", the stretch a name can be taken from;
// rewording the start of one would change that.
const CuratedTheme &nightPressTheme()
{
    static const CuratedTheme theme{QStringLiteral("night-press"),
                                    QStringLiteral("Night Press"),
                                    QStringLiteral("Deep and minimal, for the small hours"),
                                    {QStringLiteral("Deep Ambient Pads, Sparse and Slow Drones"),
                                     QStringLiteral("Deep Ambient Pads with Soft Sub Bass, Slow and Steady"),
                                     QStringLiteral("Deep Ambient Pads, Layered Sub Bass and Hypnotic Arps")}};
    return theme;
}

const CuratedTheme &sunroomTheme()
{
    static const CuratedTheme theme{
        QStringLiteral("sunroom"),
        QStringLiteral("Sunroom"),
        QStringLiteral("Bright and organic, morning light"),
        {QStringLiteral("Bright Fingerpicked Acoustic Guitar, Sparse and Slow"),
         QStringLiteral("Bright Fingerpicked Acoustic Guitar and Soft Marimba, Relaxed"),
         QStringLiteral("Bright Fingerpicked Acoustic Guitar, Layered Folk Ensemble, Steady")}};
    return theme;
}

}  // namespace

CuratedTheme intro() { return introTheme(); }
CuratedTheme nightPress() { return nightPressTheme(); }
CuratedTheme sunroom() { return sunroomTheme(); }

QList<CuratedTheme> all()
{
    // The order here is the order callers show, so a new theme must be placed with that in mind.
    static const QList<CuratedTheme> themes{introTheme(), nightPressTheme(), sunroomTheme()};
    return themes;
}

}  // namespace quietlume::CuratedThemes
