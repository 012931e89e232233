// Where the notch window hangs and what of it takes clicks, from the screen's
// geometry and the presenter's drawn size.

#include "notch_layout.h"

#include <gtest/gtest.h>

namespace quietlume {
namespace {

using namespace notchlayout;

// A screen and the placement expected from it. `geometry` is the whole screen, `available` the
// part that panels and docks leave free, both in desktop coordinates.
struct PlacementRow {
    const char *name;
    QRect geometry;
    QRect available;
    qreal menuBar;
    qreal centerX;
    QRect window;
};

class Placement : public ::testing::TestWithParam<PlacementRow> {};

TEST_P(Placement, HangsFromTheTopOfTheAvailableAreaCentredOnIt)
{
    const PlacementRow &row = GetParam();
    // The last argument comes back as the height of the notch size, next to a width of 190.
    const NotchMetrics metrics = metricsFor(row.geometry, row.available, 24);
    EXPECT_EQ(metrics.screenFrame, QRectF(row.geometry));
    EXPECT_FALSE(metrics.hasNotch);
    EXPECT_EQ(metrics.notchSize, QSizeF(190, 24));
    EXPECT_DOUBLE_EQ(metrics.menuBarHeight, row.menuBar);
    EXPECT_DOUBLE_EQ(metrics.centerX, row.centerX);
    EXPECT_EQ(windowFrame(metrics), row.window);
}

// The window is centred on the available area: for dockOnTheLeft, 64 + 1856 / 2 = 992, and 992 -
// 320 = 672. The menu bar is the gap between the two top edges, 27 on secondScreen. Where the
// available area starts above the screen, 90 against 100, the gap is 0 instead of -10 and the
// window stays at 100.
INSTANTIATE_TEST_SUITE_P(
    Screens, Placement,
    ::testing::Values(
        PlacementRow{"bare", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 0, 960, {640, 0, 640, 705}},
        PlacementRow{"topPanel", {0, 0, 1920, 1080}, {0, 32, 1920, 1048}, 32, 960, {640, 32, 640, 705}},
        PlacementRow{"dockOnTheLeft", {0, 0, 1920, 1080}, {64, 0, 1856, 1080}, 0, 992, {672, 0, 640, 705}},
        PlacementRow{"secondScreen", {1920, 0, 2560, 1440}, {1920, 27, 2560, 1413}, 27, 3200, {2880, 27, 640, 705}},
        // 682.5 - 320 = 362.5: halves round away from zero.
        PlacementRow{"oddWidth", {0, 0, 1365, 768}, {0, 0, 1365, 768}, 0, 682.5, {363, 0, 640, 705}},
        PlacementRow{
            "availableAboveTheScreen", {0, 100, 1920, 1080}, {0, 90, 1920, 1090}, 0, 960, {640, 100, 640, 705}}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(DrawnRect, IsCentredAndTouchesTheTopEdge)
{
    struct Row {
        const char *name;
        QSizeF content;
        QRect drawn;
    };
    // The left edge is half the spare width: (640 - 250) / 2 = 195 for hovered. A measured height
    // of 317.4 rounds to 317.
    const Row rows[] = {
        {"collapsed", {240, 24}, {200, 0, 240, 24}},         {"hovered", {250, 24}, {195, 0, 250, 24}},
        {"whisper", {430, 49}, {105, 0, 430, 49}},           {"expanded", {560, 317}, {40, 0, 560, 317}},
        {"measuredHeight", {560, 317.4}, {40, 0, 560, 317}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(drawnRect(QSize(640, 705), row.content), row.drawn);
    }
}

TEST(DrawnOutline, FlaresAtTheTopAndCurvesAtTheBottom)
{
    // The bounding box equals the drawn rectangle, so the flare lies inside the 240 width and the
    // sides below it are set in. That is why x = 206 is inside at the top, while x = 201 is
    // outside near the bottom.
    const QPainterPath collapsed =
        drawnOutline({200, 0, 240, 24}, outlineCurves(NotchPresenter::Mode::Collapsed, false));
    EXPECT_EQ(collapsed.boundingRect(), QRectF(200, 0, 240, 24));
    EXPECT_TRUE(collapsed.contains(QPointF(320, 12)));
    EXPECT_TRUE(collapsed.contains(QPointF(206, 0.5))) << "the flare widens the top edge";
    EXPECT_FALSE(collapsed.contains(QPointF(201, 23))) << "beside the tab below the flare";
    EXPECT_FALSE(collapsed.contains(QPointF(212, 23))) << "under the bottom corner's curve";
}

TEST(LayoutLine, NamesTheScreenTheWindowAndTheDrawnSize)
{
    // The 32-pixel panel is taller than the 24 passed in, so the strip is 32. The second screen
    // has no panel, and its strip is the 22 passed in.
    const NotchMetrics metrics = metricsFor({0, 0, 1920, 1080}, {0, 32, 1920, 1048}, 24);
    EXPECT_EQ(layoutLine(metrics, 24, windowFrame(metrics), QSizeF(240, 32)),
              "[notch] screen=(0.0, 0.0, 1920.0, 1080.0) hasNotch=false cutout=(190.0, 24.0) "
              "topInset=5.0 menuBar=32.0 strip=32.0 centerX=960.0 window=(640.0, 32.0, 640.0, 705.0) "
              "drawn=(240.0, 32.0)");
    // An odd width shows that the line keeps the exact centre, 682.5, beside the rounded window
    // position, 363. Whole numbers print with one decimal, and 317.25 keeps both of its own.
    const NotchMetrics odd = metricsFor({0, 0, 1365, 768}, {0, 0, 1365, 768}, 22);
    EXPECT_EQ(layoutLine(odd, 22, windowFrame(odd), QSizeF(560, 317.25)),
              "[notch] screen=(0.0, 0.0, 1365.0, 768.0) hasNotch=false cutout=(190.0, 22.0) "
              "topInset=5.0 menuBar=0.0 strip=22.0 centerX=682.5 window=(363.0, 0.0, 640.0, 705.0) "
              "drawn=(560.0, 317.25)");
}

}  // namespace
}  // namespace quietlume
