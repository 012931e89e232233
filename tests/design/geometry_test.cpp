/*
 * Checks the pure geometry behind the drawings, with no application or window: the notch outline,
 * curved text, groove rings, the record's disc and the window cover test. Inputs and expected
 * numbers stand in small tables or literals, so a changed constant in a formula fails here before
 * it shows in a picture. The notch tests go from the limits to the path built within them, then
 * run that path through a spring. The curved text tests share one step, about 14.155 degrees,
 * which the first of them pins down.
 */
#include "curved_text_layout.h"
#include "groove_geometry.h"
#include "notch_outline.h"
#include "spring.h"
#include "window_stack.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quietlume;

namespace {

struct NotchCase {
    const char *name;
    double w, h, shoulder, flare;
    double expectFlare, expectShoulder;
};

// googletest finds this by argument-dependent lookup, so it must stay in the same namespace as
// NotchCase. A failure then shows the row's name instead of raw bytes.
void PrintTo(const NotchCase &c, std::ostream *os) { *os << c.name; }

class NotchLimitsTable : public testing::TestWithParam<NotchCase> {};

TEST_P(NotchLimitsTable, CapsFlareAndShoulder)
{
    const NotchCase &c = GetParam();
    const NotchLimits limits = notchLimits(c.w, c.h, c.shoulder, c.flare);
    EXPECT_DOUBLE_EQ(limits.flare, c.expectFlare);
    EXPECT_DOUBLE_EQ(limits.shoulder, c.expectShoulder);
}

// The flare stops at a quarter of the width: 100 / 4 = 25 for a wish of 60. The shoulder stops at
// half the width between the flares, (60 - 2 * 10) / 2 = 20. In "shouldersMeet" that half would be
// 40, yet 39 is expected, one less than the height. Negative sizes give 0, never a negative limit.
// The row names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, NotchLimitsTable,
                         testing::Values(NotchCase{"plain", 240, 32, 11, 11, 11, 11},
                                         NotchCase{"flareCappedAtQuarterWidth", 100, 40, 5, 60, 25, 5},
                                         NotchCase{"shouldersMeet", 100, 40, 60, 10, 10, 39},
                                         NotchCase{"shoulderHalfBetweenFlares", 60, 200, 80, 10, 10, 20},
                                         NotchCase{"negativeHeightFlat", 240, -20, 11, 11, 11, 0},
                                         NotchCase{"negativeWidthEmpty", -5, 30, 11, 11, 0, 0},
                                         NotchCase{"negativeShoulder", 240, 32, -3, 11, 11, 0}),
                         [](const auto &row) { return std::string(row.param.name); });

// Tests the path's elements, which include the control points of curves. A Bézier curve stays
// within the hull of its control points, so when they are all in the box the whole outline is too.
// An empty path passes.
bool insideBox(const QPainterPath &path, double w, double h)
{
    for (int i = 0; i < path.elementCount(); ++i) {
        const auto e = path.elementAt(i);
        if (e.x < -1e-9 || e.x > w + 1e-9 || e.y < -1e-9 || e.y > h + 1e-9) return false;
    }
    return true;
}

TEST(NotchOutline, FollowsTheTopEdgeFlaresAndCurvedCorners)
{
    const QPainterPath path = notchOutline(240, 32, 11, 11);
    EXPECT_EQ(path.boundingRect(), QRectF(0, 0, 240, 32));
    EXPECT_TRUE(path.contains(QPointF(120, 16)));
    EXPECT_FALSE(path.contains(QPointF(3, 20)));     // beside the left flare
    EXPECT_FALSE(path.contains(QPointF(12, 31.5)));  // outside the bottom-left curve
    EXPECT_TRUE(path.contains(QPointF(2, 0.05)));    // the flare leaves the top edge tangentially
    EXPECT_FALSE(path.contains(QPointF(2, 0.5)));
}

TEST(NotchOutline, ZeroFlareGivesSquareTopCorners)
{
    const QPainterPath path = notchOutline(200, 40, 10, 0);
    EXPECT_TRUE(path.contains(QPointF(0.5, 5)));
    EXPECT_TRUE(path.contains(QPointF(199.5, 5)));
}

TEST(NotchOutline, CollapseSpringOvershootNeverCrossesTheOutline)
{
    // Collapsing from the expanded panel to a 5 pt surface: the retract spring
    // overshoots below zero height for a few frames.
    double lowest = 1e9;
    // Steps through 1.2 seconds at 120 frames a second, as the animation would hand sizes to the
    // outline.
    for (double t = 0; t < 1.2; t += 1.0 / 120) {
        const double w = motionValue(qlm::motion::retract, 560, 240, t);
        const double h = motionValue(qlm::motion::retract, 305, 5, t);
        const double shoulder = motionValue(qlm::motion::retract, 34, 11, t);
        lowest = std::min(lowest, h);
        const QPainterPath path = notchOutline(w, h, shoulder, 11);
        // Below zero height the box is clamped to zero, so the outline has to lie flat on the top
        // edge.
        ASSERT_TRUE(insideBox(path, w, std::max(h, 0.0))) << "t=" << t << " h=" << h;
    }
    EXPECT_LT(lowest, 0) << "the scenario must reach a negative height";
}

// Radius and font size both scale with the label radius, so the angle between glyphs depends only
// on their ratio. A diameter of 148 gives 0.3 * 148 = 44.4, hence the 30.192 and 8.88 used in the
// tests below.
TEST(CurvedText, RecordLabelStepIsTheSameAtEverySize)
{
    for (double d : {15.0, 148.0, 600.0}) {
        const double a = 0.3 * d;
        EXPECT_NEAR(curvedTextStep(0.68 * a, 0.2 * a, 0.22), 14.155427879702689, 1e-9) << d;
    }
}

struct SpanCase {
    int count;
    double span;
};

TEST(CurvedText, SpanGrowsPerGlyphUntilSqueezedInto200Degrees)
{
    // Fifteen glyphs need 14 steps, about 198.2 degrees, and still fit. Sixteen would need about
    // 212.3 and are squeezed to 200. A single glyph counts as one step, not zero.
    const double step = 14.155427879702689;
    for (const SpanCase c : {SpanCase{1, step}, SpanCase{2, step}, SpanCase{9, 8 * step}, SpanCase{15, 14 * step},
                             SpanCase{16, 200}, SpanCase{40, 200}})
        EXPECT_NEAR(curvedTextSpan(c.count, 30.192, 8.88, 0.22), c.span, 1e-9) << c.count;
    EXPECT_NEAR(curvedTextSpan(9, 30.192, 8.88, 0.22), 113.24, 0.005);
}

std::vector<double> angles(const QString &text)
{
    std::vector<double> out;
    for (const auto &g : curvedTextLayout(text, 30.192, 8.88, 0.22)) out.push_back(g.angleDegrees);
    return out;
}

TEST(CurvedText, GlyphsAreSpreadSymmetricallyOverTheTop)
{
    // Glyph i of n sits at (i - (n - 1) / 2) steps from the top, so three glyphs fall at -s, 0 and
    // s, and nine reach half of 113.24 degrees to either side.
    const double s = 14.155427879702689;
    EXPECT_TRUE(angles("").empty());
    ASSERT_EQ(angles("A").size(), 1u);
    EXPECT_DOUBLE_EQ(angles("A")[0], 0) << "a single character belongs at the top";
    auto two = angles("AB");
    EXPECT_NEAR(two[0], -s / 2, 1e-9);
    EXPECT_NEAR(two[1], s / 2, 1e-9);
    auto three = angles("ABC");
    EXPECT_NEAR(three[0], -s, 1e-9);
    EXPECT_NEAR(three[1], 0, 1e-9);
    EXPECT_NEAR(three[2], s, 1e-9);
    auto title = angles("QUIETLUME");
    EXPECT_NEAR(title.front(), -113.24 / 2, 0.003);
    EXPECT_NEAR(title.back(), 113.24 / 2, 0.003);
}

TEST(CurvedText, CountsUserPerceivedCharacters)
{
    const QString decomposed = QString::fromUtf8("Cafe\xCC\x81");  // e + combining acute
    // Five code points make four characters: the accent has to stay with its letter, or it would
    // be given a place of its own on the arc.
    EXPECT_EQ(userCharacters(decomposed).size(), 4);
    EXPECT_EQ(curvedTextLayout(decomposed, 30, 9, 0.22).back().glyph, QString::fromUtf8("e\xCC\x81"));
}

struct RingCase {
    double w, h;
    std::size_t rings;
};

TEST(GrooveRings, CountReachesPastTheFarCorner)
{
    for (const RingCase c : {RingCase{10, 5, 0}, RingCase{20, 10, 5}, RingCase{400, 200, 33}, RingCase{800, 560, 40}})
        EXPECT_EQ(grooveRings({c.w, c.h}, 0.5, 0).size(), c.rings) << c.w << "x" << c.h;
    const auto rings = grooveRings({400, 200}, 0.5, 0);
    for (std::size_t i = 0; i < rings.size(); ++i) {
        // Every seventh ring is strong, counting from the first. Each ring repeats its first point
        // as its last, so its 77 points close the curve without a gap.
        EXPECT_EQ(rings[i].strong, i % 7 == 0) << i;
        ASSERT_EQ(rings[i].points.size(), 77);
        EXPECT_NEAR(QLineF(rings[i].points.front(), rings[i].points.back()).length(), 0, 1e-9);
    }
}

TEST(GrooveRings, AmplitudeFollowsEnergyWithinFiveToFourteen)
{
    // Energy is clamped to 0..1 and then mapped to 5 + 9 * energy: 0.5 gives 9.5, while 3 gives
    // the same 14 as 1.
    const std::pair<double, double> table[] = {{-1, 5}, {0, 5}, {0.5, 9.5}, {1, 14}, {3, 14}};
    for (auto [energy, amplitude] : table) EXPECT_DOUBLE_EQ(grooveAmplitude(energy), amplitude) << energy;
    // The first ring of a still picture wobbles by exactly that amplitude about r = 13.
    const auto ring = grooveRings({400, 200}, 1, 0).front();
    double most = 0;
    // Measures how far each point lies from the circle of radius 13, inwards or outwards. The
    // largest distance must exceed 14 and stay within 14 * 1.45 = 20.3.
    for (const QPointF &p : ring.points) most = std::max(most, std::abs(QLineF(QPointF(320, 116), p).length() - 13));
    EXPECT_LE(most, 14 * 1.45 + 1e-9);
    EXPECT_GT(most, 14);
}

TEST(GrooveRings, StillPictureIgnoresSeedAndClock)
{
    // Without animation the time is 0 whatever the clock and the seed. With it, the seed shifts
    // the clock: 0.045 * 100 + 1.7 = 6.2.
    EXPECT_EQ(grooveTime(false, 1e9, 1.7), 0);
    EXPECT_DOUBLE_EQ(grooveTime(true, 100, 1.7), 0.045 * 100 + 1.7);
}

TEST(Disc, AlwaysFiftyEightGroovesEveryEighthBright)
{
    for (double radius : {7.5, 74.0, 500.0}) {
        const auto grooves = discGrooves(radius);
        ASSERT_EQ(grooves.size(), 58u) << radius;
        int bright = 0;
        // Indices 0, 8, 16 and so on up to 56 are bright, which makes 8 of the 58.
        for (std::size_t i = 0; i < grooves.size(); ++i) {
            EXPECT_EQ(grooves[i].bright, i % 8 == 0);
            bright += grooves[i].bright;
        }
        EXPECT_EQ(bright, 8);
        EXPECT_DOUBLE_EQ(grooves.front().radius, 0.985 * radius);
    }
}

TEST(Disc, MetricsOfTheLargeAndTheMiniRecord)
{
    // The expected values are fixed shares of the diameter or of the label radius, such as 0.02 *
    // 148 = 2.96 for the spindle. The mini record would get 0.02 * 15 = 0.3, so its 2 shows a
    // lower limit.
    const DiscMetrics big = discMetrics(148);
    EXPECT_NEAR(big.labelRadius, 44.4, 1e-9);
    EXPECT_NEAR(big.titleRadius, 30.192, 1e-9);
    EXPECT_NEAR(big.titleFontSize, 8.88, 1e-9);
    EXPECT_NEAR(big.innerRing, 34.632, 1e-9);
    EXPECT_NEAR(big.spindle, 2.96, 1e-9);
    EXPECT_NEAR(big.outerGroove, 72.89, 1e-9);
    EXPECT_NEAR(big.bodyStart, 7.4, 1e-9);
    EXPECT_NEAR(big.bodyEnd, 91.76, 1e-9);
    const DiscMetrics mini = discMetrics(15);
    EXPECT_NEAR(mini.labelRadius, 4.5, 1e-9);
    EXPECT_EQ(mini.spindle, 2);
}

}  // namespace

TEST(WindowStack, AWindowIsCoveredOnlyWhenNoPixelOfItOnScreenShows)
{
    const QRect screen(0, 0, 1920, 1080);
    const QRect window(640, 0, 640, 705);
    struct Row {
        const char *name;
        std::vector<QRect> covers;
        bool covered;
    };
    // The window spans columns 640 to 1279. In the "one column" row the covers end at 959 and
    // start again at 961, so column 960 shows and the window does not count as covered.
    const Row rows[] = {
        {"nothing above it", {}, false},
        {"a full-screen window", {screen}, true},
        {"two halves that meet", {{0, 0, 960, 1080}, {960, 0, 960, 1080}}, true},
        {"one column left showing", {{0, 0, 960, 1080}, {961, 0, 959, 1080}}, false},
        {"a smaller window over its middle", {{700, 100, 400, 400}}, false},
    };
    for (const Row &row : rows) EXPECT_EQ(quietlume::coveredWhole(window, screen, row.covers), row.covered) << row.name;
    // Only the part on screen needs a cover: columns 1600 to 1919 are 320 wide, although the
    // window is 640. The window at -700 ends left of column 0, so it needs none.
    EXPECT_TRUE(quietlume::coveredWhole(QRect(1600, 0, 640, 705), screen, {{1600, 0, 320, 705}}))
        << "the part on screen covered, the rest off screen";
    EXPECT_TRUE(quietlume::coveredWhole(QRect(-700, 0, 640, 705), screen, {})) << "a window wholly off screen";
}
