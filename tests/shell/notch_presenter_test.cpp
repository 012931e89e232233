/*
 * Drives a NotchPresenter through its heights, sizes, modes and whispers on a hand-moved clock, so
 * waits of many minutes pass at once. Each test builds its presenter from a Fixture, which owns
 * the temporary settings and the clock and counts the mode-change callbacks. Time-dependent
 * results appear only after clock->advance(), and the order of calls before it decides which timer
 * is due first.
 */
#include "notch_presenter.h"

#include "manual_clock.h"
#include "temp_settings.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace quietlume {
namespace {

using Mode = NotchPresenter::Mode;
using test::ManualClock;
using test::TempSettings;

struct Fixture {
    TempSettings settings;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    int nextGapMs = 600000;
    // Declared after the settings, clock and gap it uses, so it is destroyed before them.
    std::unique_ptr<NotchPresenter> presenter;
    int hitRegionUpdates = 0;

    NotchPresenter &make()
    {
        // The gap function ignores the range it is offered and reads nextGapMs at each call, so a
        // test can change the next gap while the loop runs.
        presenter = std::make_unique<NotchPresenter>(settings.get(), clock, [this](int, int) { return nextGapMs; });
        presenter->setOnModeChange([this] { ++hitRegionUpdates; });
        return *presenter;
    }
};

TEST(NotchPresenterHeight, StoredHeightHonouredOnlyInRange)
{
    struct Row {
        const char *name;
        QVariant stored;
        qreal expected;
    };
    // Both ends of 200 to 460 are kept, and a value 0.1 outside falls back to 312 instead of being
    // clamped. A number stored as text still counts, since INI files hold text.
    const Row rows[] = {
        {"absent", QVariant(), 312},
        {"lowestKept", 200.0, 200},
        {"highestKept", 460.0, 460},
        {"justBelow", 199.9, 312},
        {"justAbove", 460.1, 312},
        {"text", QStringLiteral("tall"), 312},
        {"inRangeAsIniText", QStringLiteral("333.5"), 333.5},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f;
        if (row.stored.isValid()) f.settings->setValue(NotchPresenter::kHeightKey, row.stored);
        EXPECT_EQ(f.make().measuredExpandedHeight(), row.expected);
    }
}

TEST(NotchPresenterHeight, ReportsFollowDeadBandAnimationAndPersistence)
{
    Fixture f;
    NotchPresenter &p = f.make();
    QSignalSpy heightSpy(&p, &NotchPresenter::measuredExpandedHeightChanged);

    p.reportMeasuredHeight(312.4, true);  // inside the dead band: nothing at all
    EXPECT_EQ(p.measuredExpandedHeight(), 312);
    EXPECT_EQ(heightSpy.count(), 0);
    EXPECT_FALSE(f.settings->contains(NotchPresenter::kHeightKey));

    p.reportMeasuredHeight(312.6, false);  // accepted, too small a step to animate
    EXPECT_EQ(p.measuredExpandedHeight(), 312.6);
    EXPECT_FALSE(p.animateHeightChange());
    EXPECT_FALSE(f.settings->contains(NotchPresenter::kHeightKey));

    f.clock->advance(1);
    p.reportMeasuredHeight(322.6, true);  // quiet before it: animates
    EXPECT_TRUE(p.animateHeightChange());
    // Passing true stores the height; the 312.6 reported with false above was used but left no key
    // behind.
    EXPECT_EQ(f.settings->value(NotchPresenter::kHeightKey).toDouble(), 322.6);
    f.clock->advance(0.05);
    p.reportMeasuredHeight(332.6, true);  // 0.05 s after the last: no animation
    EXPECT_FALSE(p.animateHeightChange());

    f.clock->advance(1);
    // 470 lies above the 460 limit for stored heights, so the settings keep 332.6 from the report
    // before.
    p.reportMeasuredHeight(470, true);  // used, never stored
    EXPECT_EQ(p.measuredExpandedHeight(), 470);
    EXPECT_EQ(f.settings->value(NotchPresenter::kHeightKey).toDouble(), 332.6);
    // The four changes are 312.6, 322.6, 332.6 and 470; the dropped 312.4 sent no signal.
    EXPECT_EQ(heightSpy.count(), 4);

    // The remembered height survives a relaunch.
    f.settings.reopen();
    EXPECT_EQ(NotchPresenter(f.settings.get(), f.clock).measuredExpandedHeight(), 332.6);
}

TEST(NotchPresenterHeight, DroppedReportDoesNotRenewTheQuietTime)
{
    Fixture f;
    NotchPresenter &p = f.make();
    p.reportMeasuredHeight(330, false);
    f.clock->advance(0.05);
    p.reportMeasuredHeight(330.3, false);  // dropped: the stamp stays at the first report
    f.clock->advance(0.03);
    // Had the dropped report renewed the stamp, only 0.03 s would have passed, less than the 0.05
    // s that was too soon to animate in the test above.
    p.reportMeasuredHeight(340, false);  // 0.08 s after the last accepted report
    EXPECT_TRUE(p.animateHeightChange());
}

TEST(NotchPresenterSize, DrawnShapeFollowsModeHoverAndStrip)
{
    struct Row {
        const char *name;
        Mode mode;
        bool hovering;
        qreal menuBar;
        qreal statusBar;
        QSizeF expected;
    };
    // Hovering widens the collapsed tab by 10, and a 32 high top bar makes it 32 high even with a
    // 24 status bar. With no strip 5 remains, the same 5 that is added to the default 312 in the
    // expanded height.
    const Row rows[] = {
        {"collapsed", Mode::Collapsed, false, 24, 24, {240, 24}},
        {"collapsedHovered", Mode::Collapsed, true, 24, 24, {250, 24}},
        {"collapsedUnderTallTopBar", Mode::Collapsed, false, 32, 24, {240, 32}},
        {"collapsedNoStripAtAll", Mode::Collapsed, false, 0, 0, {240, 5}},
        {"whisper", Mode::Whisper, true, 32, 24, {430, 49}},
        {"expanded", Mode::Expanded, true, 32, 24, {560, 5 + 312}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f;
        NotchPresenter &p = f.make();
        NotchMetrics metrics = NotchMetrics::placeholder();
        metrics.menuBarHeight = row.menuBar;
        p.setMetrics(metrics);
        p.setStatusBarThickness(row.statusBar);
        p.setHovering(row.hovering);
        // The line is passed in every row because a whisper without one is refused.
        p.setMode(row.mode, QStringLiteral("a line"));
        EXPECT_EQ(p.contentSize(), row.expected);
    }
}

TEST(NotchPresenterMode, NotifiesAndCallsBackOnlyOnRealChange)
{
    Fixture f;
    NotchPresenter &p = f.make();
    QSignalSpy modeSpy(&p, &NotchPresenter::modeChanged);
    QSignalSpy sizeSpy(&p, &NotchPresenter::contentSizeChanged);

    p.setMode(Mode::Expanded);
    p.setMode(Mode::Expanded);
    EXPECT_EQ(modeSpy.count(), 1);
    EXPECT_EQ(f.hitRegionUpdates, 1);
    EXPECT_EQ(sizeSpy.count(), 1);

    // The refused call leaves the panel expanded and adds nothing to the counts checked below.
    p.setMode(Mode::Whisper);  // a whisper needs its line
    EXPECT_TRUE(p.isExpanded());

    p.setMode(Mode::Whisper, QStringLiteral("one"));
    p.setMode(Mode::Whisper, QStringLiteral("two"));  // another line is another mode
    // One change to the panel and one for each line; the repeated and the refused call do not
    // count.
    EXPECT_EQ(modeSpy.count(), 3);
    EXPECT_EQ(p.whisperText(), QStringLiteral("two"));

    p.reportMeasuredHeight(400, false);  // the drawn size changes only while expanded...
    // Three mode changes and this height report make 4, and the hover below makes 5.
    EXPECT_EQ(f.hitRegionUpdates, 4);    // ...but the window is told in every mode
    p.setHovering(true);
    EXPECT_EQ(f.hitRegionUpdates, 5);
}

TEST(NotchPresenterMode, LeavingTheExpandedPanelClearsCursorInCrate)
{
    for (Mode leaveTo : {Mode::Collapsed, Mode::Whisper}) {
        Fixture f;
        NotchPresenter &p = f.make();
        p.setMode(Mode::Expanded);
        p.setCursorInCrate(true);
        p.setMode(leaveTo, QStringLiteral("line"));
        EXPECT_FALSE(p.cursorInCrate());
    }
}

TEST(NotchPresenterWhisper, EachWhisperEndsOnlyItself)
{
    Fixture f;
    NotchPresenter &p = f.make();
    p.whisperNow(QStringLiteral("first"));
    f.clock->advance(3);
    p.whisperNow(QStringLiteral("second"));
    // Now at 6.5 s, when the first whisper would end; the second began at 3 s and lasts until 9.5
    // s.
    f.clock->advance(3.5);  // the first one's time is up; the second keeps its 6.5 s
    EXPECT_EQ(p.whisperText(), QStringLiteral("second"));
    f.clock->advance(3);
    EXPECT_TRUE(p.isCollapsed());

    // The same line twice counts as two whispers too.
    p.whisperNow(QStringLiteral("again"));
    f.clock->advance(3);
    p.whisperNow(QStringLiteral("again"));
    f.clock->advance(3.5);
    EXPECT_TRUE(p.isWhispering());
    f.clock->advance(3);
    EXPECT_TRUE(p.isCollapsed());
}

TEST(NotchPresenterWhisper, OneOffWhisperReplacesTheExpandedPanelAndGivesWayToIt)
{
    Fixture f;
    NotchPresenter &p = f.make();
    p.setMode(Mode::Expanded);
    p.whisperNow(QStringLiteral("line"));
    EXPECT_TRUE(p.isWhispering());
    f.clock->advance(6.5);
    EXPECT_TRUE(p.isCollapsed());

    // A whisper the user replaced by the panel is not collapsed by its timer.
    p.whisperNow(QStringLiteral("line"));
    p.setMode(Mode::Expanded);
    // The whisper's timer comes due here and has to find that the panel has taken its place.
    f.clock->advance(6.5);
    EXPECT_TRUE(p.isExpanded());
}

TEST(NotchPresenterWhisper, WhisperAfterPanelWaitsForTheCollapse)
{
    Fixture f;
    NotchPresenter &p = f.make();
    // Captured by reference, so the condition is judged by its value when the panel collapses, not
    // when the whisper was queued.
    bool stillBreak = true;
    p.whisperAfterPanel(QStringLiteral("not now"));  // collapsed: shows at once
    EXPECT_EQ(p.whisperText(), QStringLiteral("not now"));
    f.clock->advance(6.5);

    p.setMode(Mode::Expanded);
    p.whisperAfterPanel(QStringLiteral("older"));
    p.whisperAfterPanel(QStringLiteral("nudge"), [&] { return stillBreak; });
    f.clock->advance(60);
    EXPECT_TRUE(p.isExpanded());              // the user keeps typing undisturbed
    p.whisperNow(QStringLiteral("preview"));  // a one-off whisper leaves it waiting
    // The preview's end is the collapse the queue waits for. "nudge" then starts its own 6.5 s,
    // and "older", which it replaced, is never shown.
    f.clock->advance(6.5);
    EXPECT_EQ(p.whisperText(), QStringLiteral("nudge"));  // newest only, after the collapse
    f.clock->advance(6.5);
    EXPECT_TRUE(p.isCollapsed());

    p.setMode(Mode::Expanded);
    p.whisperAfterPanel(QStringLiteral("stale nudge"), [&] { return stillBreak; });
    stillBreak = false;
    p.collapse();
    EXPECT_TRUE(p.isCollapsed());  // no longer wanted: dropped
}

TEST(NotchPresenterWhisper, LoopWhispersOnlyOverTheCollapsedBar)
{
    Fixture f;
    NotchPresenter &p = f.make();
    int asked = 0;
    std::optional<QString> line = QStringLiteral("keep going");
    p.startWhispering([&] {
        ++asked;
        return line;
    });

    f.clock->advance(599.9);
    EXPECT_EQ(asked, 0);
    f.clock->advance(0.1);  // the drawn 600 s gap
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(p.whisperText(), QStringLiteral("keep going"));
    // Set while the whisper is still up, before the next gap is drawn. That gap counts from the
    // whisper's end at 606.5 s, so the later turns fall at 1506.5, 2406.5 and 3306.5 s.
    f.nextGapMs = 900000;
    f.clock->advance(6.5);
    EXPECT_TRUE(p.isCollapsed());

    p.setMode(Mode::Expanded);  // a turn over the panel is skipped without asking
    f.clock->advance(900);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(p.isExpanded());

    p.setMode(Mode::Collapsed);
    line.reset();  // a turn without a line is skipped, the loop goes on
    f.clock->advance(900);
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(p.isCollapsed());
    line = QStringLiteral("back");
    f.clock->advance(900);
    EXPECT_EQ(p.whisperText(), QStringLiteral("back"));
}

TEST(NotchPresenterWhisper, RestartReplacesTheRunningLoop)
{
    Fixture f;
    NotchPresenter &p = f.make();
    int oldAsked = 0, newAsked = 0;
    // The comma counts the call and then returns no line, so no whisper shows and turns stay
    // exactly one gap apart.
    p.startWhispering([&] { return ++oldAsked, std::optional<QString>(); });
    f.clock->advance(300);
    p.startWhispering([&] { return ++newAsked, std::optional<QString>(); });
    // The old loop's turn at 600 s passes unasked; the new loop, begun at 300 s, asks at 900, 1500
    // and 2100 s.
    f.clock->advance(1800);
    EXPECT_EQ(oldAsked, 0);
    EXPECT_EQ(newAsked, 3);
}

TEST(NotchPresenterWhisper, TimersOutlivingThePresenterDoNothing)
{
    Fixture f;
    f.make().startWhispering([] { return QStringLiteral("x"); });
    f.presenter->whisperNow(QStringLiteral("y"));
    f.presenter.reset();
    // The fixture still holds the clock, so the whisper's end at 6.5 s and the loop's turn at 600
    // s both come due here. Getting past this line is the whole check.
    f.clock->advance(2000);  // must not touch the destroyed presenter
    SUCCEED();
}

}  // namespace
}  // namespace quietlume
