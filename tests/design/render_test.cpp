/*
 * Draws the design kit's items and checks what shows: the notch's fill and click area, the turning
 * record, the backdrops and a spring animation. Most tests load a small QML scene into a view,
 * change a property or the theme's reduce-motion override, let the event loop run and compare
 * pixels or the record's rate and angle. The backdrop tests paint straight into an image instead.
 * The override lives in the shared Theme, so the suites that set it clear it after each test.
 */
#include "backdrops.h"
#include "render_fixture.h"
#include "theme.h"
#include "vinyl_view.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickPaintedItem>
#include <QTest>

using namespace quietlume;
using namespace quietlume::test;

// Each platform's run gets its own suite names, so CTest lists both.
#define QL_SUITE_CAT(name, platform) name##_##platform
// The extra step lets QL_RENDER_PLATFORM expand to its value first; ## would otherwise paste the
// macro's own name.
#define QL_SUITE_NAME(name, platform) QL_SUITE_CAT(name, platform)
// These names stand for the class and for the suite in TEST_F alike, so both get the platform's
// suffix and still match.
#define NotchRender QL_SUITE_NAME(NotchRender, QL_RENDER_PLATFORM)
#define RecordRender QL_SUITE_NAME(RecordRender, QL_RENDER_PLATFORM)
#define MotionRender QL_SUITE_NAME(MotionRender, QL_RENDER_PLATFORM)
#define BackdropRender QL_SUITE_NAME(BackdropRender, QL_RENDER_PLATFORM)

namespace {

class NotchRender : public RenderTest {};
class RecordRender : public RenderTest {
protected:
    void TearDown() override
    {
        // googletest calls TearDown even after a skip in SetUp, when there may be no application.
        // Otherwise the override is cleared, or later tests would find their animations held
        // still.
        if (!IsSkipped()) Theme::instance()->setEnvironmentOverride(false);
    }

    // Returns null after showScene has recorded a failure, or when no such child is found, so
    // callers assert on it. The record belongs to the scene in `view` and must not be used after
    // the view is gone.
    VinylView *showRecord(QQuickView &view, double energy)
    {
        QQuickItem *root = showScene(view, QByteArray(R"(
            Item {
                width: 200; height: 200
                VinylView {
                    objectName: "record"; x: 26; y: 26; width: 148; height: 148
                    energy: )") + QByteArray::number(energy) +
                                               R"(; isSpinning: true; title: "QUIETLUME"
                }
            })");
        return root ? root->findChild<VinylView *>(QStringLiteral("record")) : nullptr;
    }
};

// A square about the record's centre: the record spans 26 to 174 in both directions, so its middle
// is (100, 100), and the scene's white border stays out of the comparison.
const QRect kDisc(40, 40, 120, 120);

TEST_F(NotchRender, OutlineIsFilledBlackAndOnlyItTakesClicks)
{
    QQuickView view;
    QQuickItem *root = showScene(view, R"(
        Item {
            width: 300; height: 60
            NotchShape { objectName: "notch"; x: 30; width: 240; height: 32; shoulder: 11; flare: 11 }
        })");
    ASSERT_TRUE(root);
    const QImage image = grab(view);
    const qreal dpr = image.devicePixelRatio();
    // Takes scene coordinates and scales them to image pixels, since a grab on a dense screen has
    // more pixels than the scene has units.
    auto at = [&](int x, int y) { return image.pixelColor(int(x * dpr), int(y * dpr)); };
    EXPECT_EQ(at(150, 16), QColor(Qt::black)) << "middle of the bar";
    EXPECT_EQ(at(45, 2), QColor(Qt::black)) << "just inside the left side under the flare";
    EXPECT_EQ(at(33, 20), QColor(Qt::white)) << "beside the flare";
    EXPECT_EQ(at(42, 31), QColor(Qt::white)) << "outside the bottom-left curve";
    EXPECT_EQ(at(150, 40), QColor(Qt::white)) << "below the bar";

    auto *notch = root->findChild<QQuickItem *>(QStringLiteral("notch"));
    ASSERT_TRUE(notch);
    // contains takes the item's own coordinates, and the notch starts at x = 30. The point (3, 20)
    // is therefore the one that was white at (33, 20) above.
    EXPECT_TRUE(notch->contains({120, 16}));
    EXPECT_FALSE(notch->contains({3, 20}));
}

// A screen reader names the record and a curved title by their texts, and follows
// a change of title.
TEST_F(RecordRender, RecordAndCurvedTextCarryTheirTextAsAccessibleName)
{
    QQuickView view;
    QQuickItem *root = showScene(view, R"(
        Item {
            width: 200; height: 200
            VinylView { objectName: "record"; width: 100; height: 100; title: "Rain on tin" }
            CurvedText { objectName: "curved"; y: 100; width: 100; height: 100; radius: 40; text: "QUIETLUME" }
        })");
    ASSERT_TRUE(root);
    auto accessibleName = [&](const char *name) {
        QObject *item = root->findChild<QObject *>(QString::fromLatin1(name));
        // Accessible is an attached property, so a plain property() call on the item would not
        // reach it. The expression runs in the scene's own context, where the QtQuick import makes
        // the name known, and is evaluated afresh at each call.
        QQmlExpression expression(qmlContext(root), item, QStringLiteral("Accessible.name"));
        return expression.evaluate().toString();
    };
    EXPECT_EQ(accessibleName("record"), "Rain on tin");
    EXPECT_EQ(accessibleName("curved"), "QUIETLUME");
    root->findChild<QObject *>(QStringLiteral("record"))->setProperty("title", "Dusk");
    EXPECT_EQ(accessibleName("record"), "Dusk");
}

TEST_F(RecordRender, TurnsBetweenTwoGrabs)
{
    QQuickView view;
    VinylView *record = showRecord(view, 1.0);
    ASSERT_TRUE(record);
    // At full energy one turn takes 7 seconds, about 51.4 degrees a second. The 400 ms below make
    // about 20 degrees, well over the 5 asked for even on a slow machine.
    EXPECT_DOUBLE_EQ(record->degreesPerSecond(), 360.0 / 7);
    const double before = record->angle();
    const QImage first = grab(view);
    spin(400);
    const QImage second = grab(view);
    EXPECT_GT(std::abs(record->angle() - before), 5);
    EXPECT_GT(differingPixels(first, second, kDisc), 100) << "the label's title must have moved";
}

TEST_F(RecordRender, ReduceMotionStopsItWhereItStands)
{
    QQuickView view;
    VinylView *record = showRecord(view, 0.5);
    ASSERT_TRUE(record);
    spin(200);
    Theme::instance()->setEnvironmentOverride(true);
    // Read with no event loop run in between, so the rate must drop as soon as the override is
    // set.
    EXPECT_EQ(record->degreesPerSecond(), 0);
    const double held = record->angle();
    EXPECT_NE(held, 0) << "it had turned before stopping";
    const QImage first = grab(view);
    spin(300);
    // Tolerance 0 counts even the slightest change of colour, so this proves that nothing moves at
    // all.
    EXPECT_EQ(differingPixels(first, grab(view), kDisc, 0), 0);
    EXPECT_DOUBLE_EQ(record->angle(), held);

    Theme::instance()->setEnvironmentOverride(false);
    EXPECT_GT(record->degreesPerSecond(), 0);
    spin(100);
    EXPECT_NE(record->angle(), held) << "it resumes from the angle it held";
}

TEST_F(RecordRender, StopsWhenHiddenOrNotSpinning)
{
    QQuickView view;
    VinylView *record = showRecord(view, 0.2);
    ASSERT_TRUE(record);
    EXPECT_GT(record->degreesPerSecond(), 0);
    // Three separate reasons stop the record: the item is hidden, its window is hidden, or it is
    // told not to spin. Each rate is read straight after the change, without running events, and
    // the first two must also be undone when the item or window shows again.
    record->setVisible(false);
    EXPECT_EQ(record->degreesPerSecond(), 0);
    record->setVisible(true);
    EXPECT_GT(record->degreesPerSecond(), 0);
    view.hide();
    EXPECT_EQ(record->degreesPerSecond(), 0);
    view.show();
    EXPECT_GT(record->degreesPerSecond(), 0);
    record->setIsSpinning(false);
    EXPECT_EQ(record->degreesPerSecond(), 0);
}

TEST_F(RecordRender, StandsStillWhileOtherWindowsCoverItsWindowWhole)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "only an X server tells a window that other windows cover it";
    // An opaque window hears it from the server; one with an alpha channel (the
    // panel's), which the server draws off screen, reads it from the stacking order.
    for (const bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "window with an alpha channel" : "opaque window");
        // A Quick window takes this default when it is constructed, so it is set just before the
        // view and put back right after it. The assertion on the view's format below makes sure
        // that the platform really granted the alpha channel.
        QQuickWindow::setDefaultAlphaBuffer(alpha);
        QQuickView view;
        QQuickWindow::setDefaultAlphaBuffer(false);
        VinylView *record = showRecord(view, 0.2);
        ASSERT_TRUE(record);
        ASSERT_EQ(view.format().hasAlpha(), alpha);
        ASSERT_GT(record->degreesPerSecond(), 0);

        // A window of its own on the X server: the server alone works out what covers what.
        QWindow cover;
        const QRect frame = view.geometry();
        // Covers only the left half of the view at first.
        cover.setGeometry(QRect(frame.topLeft(), QSize(frame.width() / 2, frame.height())));
        cover.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
        // A fixed wait, because the check is that something does not happen: waiting for a rate
        // above 0 would succeed at once, before news of the cover could arrive.
        spin(400);
        EXPECT_GT(record->degreesPerSecond(), 0) << "half covered, the record still shows";

        // Ten pixels beyond the view on every side leave no edge of it showing. Stacking news
        // comes from the server with a delay, so the checks from here on poll for up to 3 seconds.
        cover.setGeometry(frame.adjusted(-10, -10, 10, 10));
        EXPECT_TRUE(QTest::qWaitFor([&] { return record->degreesPerSecond() == 0; }, 3000)) << "covered whole";
        const double held = record->angle();
        spin(200);
        EXPECT_DOUBLE_EQ(record->angle(), held) << "a covered record stands still";

        cover.hide();
        EXPECT_TRUE(QTest::qWaitFor([&] { return record->degreesPerSecond() > 0; }, 3000)) << "the cover went away";

        cover.show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return record->degreesPerSecond() == 0; }, 3000)) << "covered again";
        // The cover stays shown here; only the order of the two windows changes.
        view.raise();
        EXPECT_TRUE(QTest::qWaitFor([&] { return record->degreesPerSecond() > 0; }, 3000)) << "raised above the cover";
    }
}

TEST_F(RecordRender, EnergyAloneDoesNotRepaintTheDisc)
{
    QQuickView view;
    VinylView *record = showRecord(view, 0.0);
    ASSERT_TRUE(record);
    // A still record takes the turning out of the test, and the short spin lets paints already due
    // finish before the count is read.
    record->setIsSpinning(false);
    spin(50);
    auto *disc = record->findChild<QQuickPaintedItem *>(QStringLiteral("disc"));
    ASSERT_TRUE(disc);
    const int before = disc->property("paintCount").toInt();
    record->setEnergy(0.8);
    spin(100);
    EXPECT_EQ(disc->property("paintCount").toInt(), before);
    // The counterpart to the energy check: a change of colours must raise the count, which shows
    // that the counter does react to a repaint.
    record->setDark(true);
    spin(100);
    EXPECT_GT(disc->property("paintCount").toInt() - before, 0);
}

class BackdropRender : public RenderTest {
protected:
    void TearDown() override
    {
        if (!IsSkipped()) Theme::instance()->setEnvironmentOverride(false);
    }

    // Paints the item without a window or scene graph, so the result depends on its properties and
    // the theme alone. The item needs its size set beforehand, here the same 320 by 200 as the
    // image.
    template <typename Item>
    static QImage picture(Item &item)
    {
        QImage image(320, 200, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        item.paint(&painter);
        return image;
    }
};

TEST_F(BackdropRender, ReduceMotionDrawsTheStillPictureWhateverTheSeed)
{
    GroovePaths still, seeded;
    still.setSize({320, 200});
    seeded.setSize({320, 200});
    still.setEnergy(0.4);
    seeded.setEnergy(0.4);
    seeded.setSeed(1.7);
    seeded.setAnimated(true);
    EXPECT_TRUE(seeded.moving());
    // First shows that seed and animation do change the picture; without this the equality below
    // would prove little.
    EXPECT_GT(differingPixels(picture(still), picture(seeded), QRect(0, 0, 320, 200)), 100);

    Theme::instance()->setEnvironmentOverride(true);
    EXPECT_FALSE(seeded.moving());
    EXPECT_EQ(differingPixels(picture(still), picture(seeded), QRect(0, 0, 320, 200), 0), 0);

    Watercolour calm, drifting;
    calm.setSize({320, 200});
    drifting.setSize({320, 200});
    drifting.setAnimated(true);
    // The override is still on from above, so the animated backdrop must match the calm one to the
    // last pixel.
    EXPECT_EQ(differingPixels(picture(calm), picture(drifting), QRect(0, 0, 320, 200), 0), 0);
}

class MotionRender : public RenderTest {};

TEST_F(MotionRender, SpringTokenOvershootsAndSettlesOnItsTarget)
{
    QQuickView view;
    QQuickItem *root = showScene(view, R"(
        Item {
            width: 200; height: 50
            Rectangle {
                objectName: "mover"; width: 10; height: 10; color: "black"
                Behavior on x { MotionAnimation { motion: Qlm.motion.swoopUp } }
            }
        })");
    ASSERT_TRUE(root);
    auto *mover = root->findChild<QQuickItem *>(QStringLiteral("mover"));
    ASSERT_TRUE(mover);
    mover->setProperty("x", 100);  // through the property system, where the Behavior listens
    EXPECT_LT(mover->x(), 1) << "it starts from where it was instead of jumping";
    double most = 0;
    QElapsedTimer timer;
    timer.start();
    // Samples about every 5 ms so that the peak is not missed. A damping of 0.62 overshoots by
    // about 8 %, which puts the peak near 108, between the two bounds. After 1.2 seconds the
    // spring must have ended on exactly 100, not merely close to it.
    while (timer.elapsed() < 1200) {
        spin(5);
        most = std::max(most, mover->x());
    }
    EXPECT_GT(most, 103) << "the 0.62 spring overshoots by about 8 %";
    EXPECT_LT(most, 112);
    EXPECT_DOUBLE_EQ(mover->x(), 100);
}

}  // namespace
