/*
 * Runs a CrateModel without any user interface and checks what it asks others to do. A test feeds
 * it sounds, a viewport and card edges, as a view would, then moves the pointer, opens the panel
 * or chooses a sleeve. What comes back is seen in two places: the recorded action calls, whose
 * order matters, and the scrollRequested signal, which carries the target index and whether to
 * glide. Scrolling is a round trip, since the model considers itself arrived once new edges are
 * reported.
 */
#include "crate_model.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace quietlume {
namespace {

const QUuid kKept = QUuid::fromString(QStringLiteral("{33333333-3333-3333-3333-333333333333}"));

// Stopped, the row has four sleeves: three themes and one kept sound. Playing with no active theme
// puts a sleeve for the current sound in front, which makes five and shifts the others by one.
CrateSource sounds(bool running, int activeTheme = -1)
{
    CrateSource s;
    s.isRunning = running;
    s.currentIdentity = running ? QStringLiteral("warm rhodes") : QString();
    s.themes = {{"intro", "Intro", "", activeTheme == 0},
                {"night", "Night", "", activeTheme == 1},
                {"sun", "Sun", "", activeTheme == 2}};
    s.kept = {{kKept, "Kept", false}};
    return s;
}

// Cards 100 wide and 7 apart, scrolled so that card `front` stands at the lead (x = 35).
QList<qreal> edges(int count, int front)
{
    QList<qreal> out;
    for (int i = 0; i < count; ++i) {
        // The list is flat, lower edge then upper edge for each card. With front = 2 the first
        // card starts at 35 - 214 = -179, the third at 35 and the fourth at 142.
        const double lower = 35 + (i - front) * 107.0;
        out << lower << lower + 100;
    }
    return out;
}

// Writes down the actions in order of arrival. The callbacks capture this object's address, so it
// has to stay in place and outlive the model's use of them; the tests declare it before the model.
struct Recorder {
    QStringList calls;
    bool parks = false;
    CrateModel::Actions actions()
    {
        CrateModel::Actions a;
        a.applyTheme = [this](const QString &id) { calls << "theme " + id; };
        a.applyPreset = [this](const QUuid &id) { calls << "preset " + id.toString(QUuid::WithoutBraces); };
        a.gate = [this](const CrateSlot &slot, std::function<void()> action) {
            calls << "gate " + slot.key();
            // Parking drops the action: the gate was asked, but the choice never takes effect.
            if (!parks) action();
        };
        a.crateOpened = [this] { calls << "opened"; };
        a.saveCurrent = [this](const QString &name) { calls << "save " + name; };
        a.cursorInRow = [this](bool in) { calls << (in ? "in" : "out"); };
        return a;
    }
};

TEST(CrateModel, ChoosingGoesThroughTheGateOnlyWhenStopped)
{
    struct Case {
        const char *name;
        bool running;
        bool parks;
        int index;
        QStringList expected;
    };
    // The index counts sleeves in the row, so it depends on the running state: playing, 0 is the
    // current sound and 2 is the second theme; stopped, 0 is the first theme and 3 the kept sound.
    const QList<Case> cases = {
        {"playingAppliesAtOnce", true, false, 2, {"theme night"}},
        {"stoppedAsksTheGateWhichRuns", false, false, 0, {"gate theme:intro", "theme intro"}},
        {"stoppedAndParked", false, true, 3, {"gate preset:33333333-3333-3333-3333-333333333333"}},
        {"platterSleeveDoesNothing", true, false, 0, {}},
        {"outOfRange", true, false, 9, {}},
    };
    for (const Case &c : cases) {
        Recorder rec;
        rec.parks = c.parks;
        CrateModel model;
        model.setActions(rec.actions());
        model.setSource(sounds(c.running), false);
        model.choose(c.index);
        EXPECT_EQ(rec.calls.join(", "), c.expected.join(", ")) << c.name;
    }
}

TEST(CrateModel, ActiveSleeveIsNotChosenAgain)
{
    Recorder rec;
    CrateModel model;
    model.setActions(rec.actions());
    model.setSource(sounds(true, 1), false);
    // An active theme moves to the front and no separate sleeve for the current sound is added, so
    // index 0 is the theme that already plays.
    ASSERT_EQ(model.sleeves().first().slot, CrateSlot::theme("night"));
    model.choose(0);
    EXPECT_TRUE(rec.calls.isEmpty());
}

TEST(CrateModel, OpeningSettlesOnTheRestSleeve)
{
    Recorder rec;
    CrateModel model;
    model.setActions(rec.actions());
    model.setSource(sounds(false, 2), false);  // the third theme is in force: it leads the list
    QSignalSpy scrolls(&model, &CrateModel::scrollRequested);
    model.reportViewport(35, 435);
    model.reportEdges(edges(4, 2));  // riffled: the fourth sleeve is at the front
    model.setPanelOpen(true);
    EXPECT_TRUE(model.settling());
    ASSERT_TRUE(scrolls.wait(200));
    EXPECT_EQ(scrolls.first().at(0).toInt(), 0);
    EXPECT_FALSE(scrolls.first().at(1).toBool());  // at once, not gliding
    model.reportEdges(edges(4, 0));
    // The edges now show the rest sleeve at the viewport's start, and that report is what ends the
    // settling.
    EXPECT_FALSE(model.settling());
    EXPECT_EQ(model.inHandIndex(), 0);
    EXPECT_FALSE(model.isOpen());
}

TEST(CrateModel, SettleGivesUpAfterTwentyFiveTries)
{
    CrateModel model;
    model.setSource(sounds(false), false);
    model.reportViewport(35, 435);
    QSignalSpy scrolls(&model, &CrateModel::scrollRequested);
    model.setPanelOpen(true);
    // No edges are ever reported here, so the rest sleeve cannot arrive and the model repeats its
    // scroll request until the tries run out.
    QTRY_VERIFY_WITH_TIMEOUT(!model.settling(), 3000);
    EXPECT_EQ(scrolls.size(), CrateModel::kSettleTries);
}

TEST(CrateModel, DriftsBackAfterThePointerLeavesAndNotWhileItStays)
{
    Recorder rec;
    CrateModel model;
    model.setActions(rec.actions());
    model.setDriftBackInterval(150);
    model.setSource(sounds(false), false);
    model.reportViewport(35, 435);
    model.reportEdges(edges(4, 0));
    ASSERT_FALSE(model.settling());
    QSignalSpy scrolls(&model, &CrateModel::scrollRequested);

    model.setHovering(true);
    model.reportEdges(edges(4, 2));  // riffled with the pointer in the row
    EXPECT_TRUE(model.isOpen());
    // Twice the drift interval, so a timer wrongly running under the pointer would have fired by
    // now.
    QTest::qWait(300);
    EXPECT_TRUE(scrolls.isEmpty());

    model.setHovering(false);
    EXPECT_TRUE(model.isOpen());  // another sleeve in hand keeps it open
    ASSERT_TRUE(scrolls.wait(1000));
    EXPECT_EQ(scrolls.first().at(0).toInt(), 0);
    EXPECT_TRUE(scrolls.first().at(1).toBool());
    // The crate is reported open before the pointer is reported in the row, and drifting back adds
    // no further call.
    EXPECT_EQ(rec.calls, (QStringList{"opened", "in", "out"}));
}

TEST(CrateModel, PointerBackInCancelsTheDrift)
{
    CrateModel model;
    model.setDriftBackInterval(200);
    model.setSource(sounds(false), false);
    model.reportViewport(35, 435);
    model.reportEdges(edges(4, 0));
    // Another sleeve at the front starts the drift with no pointer involved. The pointer arrives
    // after 100 of the 200 ms, and the wait then runs to about 350 ms, well past the time it would
    // have fired.
    model.reportEdges(edges(4, 1));
    QSignalSpy scrolls(&model, &CrateModel::scrollRequested);
    QTest::qWait(100);
    model.setHovering(true);
    QTest::qWait(250);
    EXPECT_TRUE(scrolls.isEmpty());
}

TEST(CrateModel, NewSoundInForceGlidesTheRow)
{
    CrateModel model;
    model.setSource(sounds(true), false);
    QSignalSpy scrolls(&model, &CrateModel::scrollRequested);
    model.setSource(sounds(true, 1), false);
    // Checked without waiting, so the request has to be sent from within setSource.
    ASSERT_EQ(scrolls.size(), 1);
    EXPECT_EQ(scrolls.first().at(0).toInt(), 0);
    EXPECT_TRUE(scrolls.first().at(1).toBool());
}

TEST(CrateModel, NamingKeepsOrDropsTheName)
{
    Recorder rec;
    CrateModel model;
    model.setActions(rec.actions());
    model.setSource(sounds(false), false);
    model.beginNaming();
    EXPECT_FALSE(model.naming()) << "nothing plays and nothing is named: nothing to keep";

    model.setSource(sounds(true), false);
    model.beginNaming();
    ASSERT_TRUE(model.naming());
    model.setNewName(QStringLiteral("late train"));
    model.save();
    EXPECT_FALSE(model.naming());
    EXPECT_TRUE(model.newName().isEmpty());

    model.beginNaming();
    model.setNewName(QStringLiteral("dropped"));
    model.cancelNaming();
    model.beginNaming();
    model.setNewName(QStringLiteral("closed"));
    // Closing the panel ends the naming without saving and reports the pointer as out, although it
    // was never reported in. Of the three names, the first alone reaches the save action.
    model.setPanelOpen(false);
    EXPECT_FALSE(model.naming());
    EXPECT_TRUE(model.newName().isEmpty());
    EXPECT_EQ(rec.calls, (QStringList{"save late train", "out"}));
}

TEST(CrateModel, NamingHidesHoverAndIgnoresClicks)
{
    Recorder rec;
    CrateModel model;
    model.setActions(rec.actions());
    model.setSource(sounds(true), false);
    model.reportViewport(35, 435);
    model.reportEdges(edges(5, 0));
    model.setHovering(true);
    model.beginNaming();
    model.hoverAt(150);
    // The second card spans 142 to 242, so this click would choose the first theme if naming did
    // not block it. The two recorded calls stem from the hovering before the naming began.
    model.clickAt(150);
    EXPECT_EQ(rec.calls, (QStringList{"opened", "in"}));
}

}  // namespace
}  // namespace quietlume
