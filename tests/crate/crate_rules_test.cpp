/*
 * Checks the crate's rules as plain functions, with no model, timer or view. A CrateSource gives
 * the ordered list of sleeves and the rest slot; a table of card edges, together with viewport,
 * hover and open state, then decides which sleeve lies at a position or takes a click. Slots are
 * compared through their text keys, so a failure prints something readable. The expected numbers
 * follow from the card positions set up in the helpers.
 */
#include "crate_rules.h"

#include <gtest/gtest.h>

namespace quietlume {
namespace {

const QUuid kA = QUuid::fromString(QStringLiteral("{11111111-1111-1111-1111-111111111111}"));
const QUuid kB = QUuid::fromString(QStringLiteral("{22222222-2222-2222-2222-222222222222}"));

// The indexes pick the active theme and the active kept sound; -1 matches none. Both can be active
// at once, and the rules have to cope with that.
CrateSource source(bool running, const QString &identity, int activeTheme, int activeKept)
{
    CrateSource s;
    s.isRunning = running;
    s.currentIdentity = identity;
    s.themes = {{"intro", "Intro", "first", activeTheme == 0},
                {"night", "Night", "second", activeTheme == 1},
                {"sun", "Sun", "third", activeTheme == 2}};
    s.kept = {{kA, "Kept A", activeKept == 0}, {kB, "Kept B", activeKept == 1}};
    return s;
}

// Writes the list as one line, with a star after the key of an active sleeve, so a single
// comparison covers both the order and the active marks.
QString keys(const QList<Sleeve> &list)
{
    QStringList out;
    for (const Sleeve &s : list) out << s.slot.key() + (s.active ? QStringLiteral("*") : QString());
    return out.join(QLatin1Char(' '));
}

QString key(const std::optional<CrateSlot> &slot) { return slot ? slot->key() : QStringLiteral("none"); }

struct OrderCase {
    const char *name;
    bool running;
    const char *identity;
    int activeTheme;
    int activeKept;
    const char *order;
    const char *rest;
};

class CrateOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(CrateOrder, SleevesAndRest)
{
    const OrderCase &c = GetParam();
    // One source feeds both checks, so the rest slot is tested against the very list it belongs
    // to; in the table it is the first sleeve of each row.
    const CrateSource s = source(c.running, QString::fromUtf8(c.identity), c.activeTheme, c.activeKept);
    EXPECT_EQ(keys(CrateRules::sleeves(s)), QString::fromUtf8(c.order));
    EXPECT_EQ(key(CrateRules::restSlot(s)), QString::fromUtf8(c.rest));
}

// An active sleeve leads and the others keep their order. With none active, the current sound
// leads if it is running, while an identity alone is not enough. If a theme and a kept sound are
// both active, the theme leads and the kept one stays in its place with its star.
INSTANTIATE_TEST_SUITE_P(
    Crate, CrateOrder,
    ::testing::Values(OrderCase{"nothingPlays", false, "", -1, -1,
                                "theme:intro theme:night theme:sun preset:11111111-1111-1111-1111-111111111111 "
                                "preset:22222222-2222-2222-2222-222222222222",
                                "theme:intro"},
                      OrderCase{
                          "typedPromptPlays", true, "warm rhodes", -1, -1,
                          "current* theme:intro theme:night theme:sun preset:11111111-1111-1111-1111-111111111111 "
                          "preset:22222222-2222-2222-2222-222222222222",
                          "current"},
                      OrderCase{"identityButStopped", false, "warm rhodes", -1, -1,
                                "theme:intro theme:night theme:sun preset:11111111-1111-1111-1111-111111111111 "
                                "preset:22222222-2222-2222-2222-222222222222",
                                "theme:intro"},
                      OrderCase{"secondThemeActive", true, "Night", 1, -1,
                                "theme:night* theme:intro theme:sun preset:11111111-1111-1111-1111-111111111111 "
                                "preset:22222222-2222-2222-2222-222222222222",
                                "theme:night"},
                      OrderCase{"keptSoundActive", true, "Kept B", -1, 1,
                                "preset:22222222-2222-2222-2222-222222222222* theme:intro theme:night theme:sun "
                                "preset:11111111-1111-1111-1111-111111111111",
                                "preset:22222222-2222-2222-2222-222222222222"},
                      OrderCase{"themeAndKeptBothActive", true, "x", 2, 0,
                                "theme:sun* theme:intro theme:night preset:11111111-1111-1111-1111-111111111111* "
                                "preset:22222222-2222-2222-2222-222222222222",
                                "theme:sun"}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(CrateSleeves, PlatterSleeveHelpAndThemeBlurb)
{
    // Index 0 is the current sound, 1 to 3 are the themes and 4 is the first kept sound.
    const auto list = CrateRules::sleeves(source(true, QStringLiteral("tape hiss"), -1, -1));
    EXPECT_EQ(list[0].name, QStringLiteral("tape hiss"));
    EXPECT_EQ(list[0].helpText(), QStringLiteral("What's on the platter now"));
    EXPECT_TRUE(list[1].house);
    EXPECT_EQ(list[1].helpText(), QStringLiteral("first"));
    EXPECT_FALSE(list[4].house);
    EXPECT_EQ(list[4].helpText(), QStringLiteral("Kept A"));  // no help: the name
}

TEST(CrateOpen, HoverOrAnotherSleeveInHand)
{
    // The arguments are hovering, the sleeve in hand and the rest sleeve. With no pointer, the
    // crate is open if a sleeve is in hand and differs from the rest; nothing in hand, as before
    // the first layout, means closed.
    const auto rest = std::optional<CrateSlot>(CrateSlot::theme("intro"));
    EXPECT_TRUE(CrateRules::isOpenCrate(true, rest, rest));
    EXPECT_FALSE(CrateRules::isOpenCrate(false, rest, rest));
    EXPECT_FALSE(CrateRules::isOpenCrate(false, std::nullopt, rest));
    EXPECT_TRUE(CrateRules::isOpenCrate(false, CrateSlot::theme("sun"), rest));
    EXPECT_TRUE(CrateRules::isOpenCrate(false, CrateSlot::theme("sun"), std::nullopt));
}

// Cards are 96 wide. Placed at 0, 103 and 206 they cover 0 to 96, 103 to 199 and 206 to 302, with
// gaps of 7 between them.
EdgeTable threeCards(double first, double second, double third)
{
    EdgeTable t;
    mergeEdge(t, CrateSlot::theme("intro"), {first, first + 96});
    mergeEdge(t, CrateSlot::theme("night"), {second, second + 96});
    mergeEdge(t, CrateSlot::theme("sun"), {third, third + 96});
    return t;
}

TEST(CrateNearest, LeadingEdgeWithHalfPointSlack)
{
    const EdgeTable t = threeCards(0, 103, 206);
    EXPECT_EQ(key(CrateRules::nearestSleeve(t, 100)), "theme:night");
    EXPECT_EQ(key(CrateRules::nearestSleeve(t, 300)), "theme:sun");  // past every edge: the last
    EXPECT_EQ(key(CrateRules::nearestSleeve(t, -40)), "theme:intro");
    // The position is 0.4 past the first card's edge at 99.2, which is within the half point, so
    // that card still counts and not the next one at 203.
    EXPECT_EQ(key(CrateRules::nearestSleeve(threeCards(99.2, 203, 306), 99.6)), "theme:intro");
    EXPECT_EQ(key(CrateRules::nearestSleeve({}, 10)), "none");
}

TEST(CrateEdges, LaterReportReplacesTheEarlier)
{
    EdgeTable t = threeCards(0, 103, 206);
    mergeEdge(t, CrateSlot::theme("night"), {10, 130});
    // The count stays 3 and the new range sits at the old index, so a report replaces its entry in
    // place instead of adding one.
    EXPECT_EQ(t.size(), 3);
    EXPECT_EQ(t[1].second, (EdgeRange{10, 130}));
}

// One position with the state around it. Empty strings for the two sleeves stand for none, and the
// last two fields hold the results expected from looking up the position and from clicking there.
struct HitCase {
    const char *name;
    double x;
    bool open;
    const char *inHand;
    const char *hovered;
    bool viewport;
    const char *at;
    const char *click;
};

class CrateHits : public ::testing::TestWithParam<HitCase> {};

TEST_P(CrateHits, AtAndClick)
{
    const HitCase &c = GetParam();
    // The list has five sleeves while the edge table knows just the three themes, so lookups have
    // to cope with sleeves that have no edges yet.
    const CrateSource s = source(false, {}, -1, -1);
    const auto list = CrateRules::sleeves(s);
    const EdgeTable t = threeCards(0, 103, 206);
    // Builds a slot from any text, including an id that no sleeve has; one row uses that for a
    // hovered sleeve that has vanished.
    auto slotOf = [](const char *id) -> std::optional<CrateSlot> {
        if (!*id) return std::nullopt;
        return CrateSlot::theme(QString::fromUtf8(id));
    };
    // The state holds a pointer to the edge table, so the table must outlive it.
    CrateRules::HitState state{&t, c.viewport ? std::optional<EdgeRange>(EdgeRange{0, 400}) : std::nullopt, c.open,
                               slotOf(c.inHand), slotOf(c.hovered)};
    auto name = [](const std::optional<Sleeve> &found) { return found ? found->slot.key() : QStringLiteral("none"); };
    EXPECT_EQ(name(CrateRules::sleeveAt(c.x, state, list)), QString::fromUtf8(c.at));
    EXPECT_EQ(name(CrateRules::sleeveForClick(c.x, state, list)), QString::fromUtf8(c.click));
}

// At 150 lies the second card, found when open but not when closed with the first in hand. At 100
// is the gap from 96 to 103: the lookup finds nothing, yet a click still takes the hovered sleeve.
// If the hovered sleeve is no longer in the list, the click falls back to the position, and 50
// gives the first card.
INSTANTIATE_TEST_SUITE_P(
    Crate, CrateHits,
    ::testing::Values(HitCase{"closedFindsOnlyTheSleeveInHand", 150, false, "intro", "", true, "none", "none"},
                      HitCase{"closedHitsTheCardInHand", 50, false, "intro", "", true, "theme:intro", "theme:intro"},
                      HitCase{"openFindsAnyVisibleCard", 150, true, "intro", "", true, "theme:night", "theme:night"},
                      HitCase{"outsideTheViewport", 420, true, "intro", "", true, "none", "none"},
                      HitCase{"noViewportYetStillSearches", 250, true, "intro", "", false, "theme:sun", "theme:sun"},
                      HitCase{"gapBetweenCards", 100, true, "intro", "", true, "none", "none"},
                      HitCase{"clickTakesTheHoveredSleeve", 100, true, "intro", "sun", true, "none", "theme:sun"},
                      HitCase{"hoveredSleeveGoneFallsBack", 50, true, "intro", "gone", true, "theme:intro",
                              "theme:intro"}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(CrateHits, BeforeAnyLayoutNothingIsHit)
{
    const EdgeTable none;
    // Open and without a viewport, nothing else rules a hit out, so the empty edge table alone has
    // to give no result.
    CrateRules::HitState state{&none, std::nullopt, true, std::nullopt, std::nullopt};
    EXPECT_FALSE(CrateRules::sleeveAt(10, state, CrateRules::sleeves(source(false, {}, -1, -1))));
}

TEST(CrateLook, ScaleOpacityAndReach)
{
    using L = CrateRules::InCrateLook;
    // In these rows the third flag sets the scale to 0.94 and makes the sleeve reachable whatever
    // the first flag says. With it off, the first flag decides between fully shown and hidden. The
    // second raises the opacity from 0.7 to 1.
    EXPECT_EQ(CrateRules::inCrateLook(true, false, false), (L{1, 1, true}));
    EXPECT_EQ(CrateRules::inCrateLook(false, false, false), (L{1, 0, false}));
    EXPECT_EQ(CrateRules::inCrateLook(true, false, true), (L{0.94, 0.7, true}));
    EXPECT_EQ(CrateRules::inCrateLook(false, false, true), (L{0.94, 0.7, true}));
    EXPECT_EQ(CrateRules::inCrateLook(false, true, true), (L{0.94, 1, true}));
}

TEST(CrateRest, ArrivesWithinHalfAPoint)
{
    // The first card stands 0.4 from the viewport's start, inside the half point, and the second
    // is 103 away. Without a viewport there is nothing to measure from, so the answer is no.
    const EdgeTable t = threeCards(0.4, 103, 206);
    const auto rest = std::optional<CrateSlot>(CrateSlot::theme("intro"));
    EXPECT_TRUE(CrateRules::restArrived(t, rest, EdgeRange{0, 400}));
    EXPECT_FALSE(CrateRules::restArrived(t, CrateSlot::theme("night"), EdgeRange{0, 400}));
    EXPECT_FALSE(CrateRules::restArrived(t, rest, std::nullopt));
}

}  // namespace
}  // namespace quietlume
