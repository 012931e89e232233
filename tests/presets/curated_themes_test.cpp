/*
 * Pins the built-in themes as data: their order, ids and some of their texts, and that their
 * anchors work with the two classes that read them. MusicalIdentity has to derive the expected
 * name from each theme's anchors, and GenreGuard has to let them all through.
 */
#include "quietlume/presets/curated_themes.h"
#include "quietlume/presets/genre_guard.h"
#include "quietlume/presets/musical_identity.h"

#include <gtest/gtest.h>

using namespace quietlume;

TEST(CuratedThemes, AllHoldsTheThreeThemesInCrateOrder)
{
    const QList<CuratedTheme> all = CuratedThemes::all();
    // Stops the test here on a wrong size, before the indexing below could run past the end.
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[0], CuratedThemes::intro());
    EXPECT_EQ(all[1], CuratedThemes::nightPress());
    EXPECT_EQ(all[2], CuratedThemes::sunroom());
    EXPECT_EQ(all[0].id, "intro");
    EXPECT_EQ(all[1].id, "night-press");
    EXPECT_EQ(all[2].id, "sunroom");
    EXPECT_EQ(all[1].name, "Night Press");
    EXPECT_EQ(all[0].blurb, "Warm analog, dusty vinyl, jazz piano");
    EXPECT_EQ(all[2].anchors.last(), "Bright Fingerpicked Acoustic Guitar, Layered Folk Ensemble, Steady");
    EXPECT_NE(all[0], all[1]);
}

TEST(CuratedThemes, AnchorsAreNamedAndNeverRefused)
{
    const std::pair<CuratedTheme, QString> expectations[] = {
        {CuratedThemes::intro(), QStringLiteral("Warm Jazz Piano")},
        {CuratedThemes::nightPress(), QStringLiteral("Deep Ambient Pads")},
        {CuratedThemes::sunroom(), QStringLiteral("Bright Fingerpicked Acoustic Guitar")},
    };
    for (const auto &[theme, name] : expectations) {
        SCOPED_TRACE(theme.id.toStdString());
        ASSERT_EQ(theme.anchors.size(), 3);
        for (const QString &anchor : theme.anchors) EXPECT_TRUE(anchor.contains(u','));
        // For sunroom the expected name is the text before the first comma of its last anchor.
        EXPECT_EQ(MusicalIdentity::name(theme.anchors), name);
        EXPECT_FALSE(GenreGuard::isBlocked(theme.anchors));
    }
}
