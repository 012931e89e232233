/*
 * Checks the decisions behind the notch surface: its target shape, which motion a change gets,
 * what the expanded panel shows and how tall it reports itself, and when a start, a zone, the task
 * cursor or typed text is accepted. The rules are called as free functions with all state passed
 * in, so the cases need no window and can run in any order. Most groups start from one baseline
 * and change an input at a time, which shows that each condition matters by itself.
 */
#include "notch_rules.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quietlume {
namespace {

TEST(SurfaceShape, ShoulderFollowsModeAndHover)
{
    struct Case {
        const char *name;
        NotchMode mode;
        bool hovering;
        double shoulder;
    };
    // The 250 by 24 size passes through unchanged in every row and the last radius stays 11; only
    // the shoulder varies. Hover raises it from 11 to 13 for the collapsed bar alone.
    const Case cases[] = {
        {"bar", NotchMode::Collapsed, false, 11},
        {"hoveredBar", NotchMode::Collapsed, true, 13},
        {"whisperIgnoresHover", NotchMode::Whisper, true, 11},
        {"expanded", NotchMode::Expanded, true, 34},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(targetGeometry(c.mode, c.hovering, QSizeF(250, 24)), (SurfaceGeometry{250, 24, c.shoulder, 11}));
    }
}

TEST(SurfaceShape, OvershootClampsAtZero)
{
    EXPECT_EQ(clampedGeometry({-3, 12, -0.5, 11}), (SurfaceGeometry{0, 12, 0, 11}));
    // NaN also has to become 0. It compares false with everything, so a clamp written with the
    // comparison the wrong way round would let it through.
    EXPECT_EQ(clampedGeometry({std::nan(""), 1, 2, -1}), (SurfaceGeometry{0, 1, 2, 0}));
}

TEST(SurfaceShape, SpringFollowsWhatChanged)
{
    using M = NotchMode;
    using S = SurfaceMotion;
    struct Case {
        const char *name;
        SurfaceChange change;
        SurfaceMotion motion;
    };
    // The fields after the two modes are hover changed, height changed, animate the height, and
    // reduced motion. A mode change is decided first: collapsing gives Retract although hover
    // changed too, and reduced motion does not suppress it. With the mode unchanged, a new height
    // moves only if animation is wanted and motion is not reduced; a hover change comes last.
    const Case cases[] = {
        {"open", {M::Collapsed, M::Expanded, false, true, true, false}, S::SwoopDown},
        {"whisper", {M::Collapsed, M::Whisper, false, false, true, false}, S::SwoopDown},
        {"collapse", {M::Expanded, M::Collapsed, true, false, true, false}, S::Retract},
        {"modeWinsUnderReducedMotion", {M::Whisper, M::Collapsed, false, false, true, true}, S::Retract},
        {"newHeight", {M::Expanded, M::Expanded, false, true, true, false}, S::SwoopDown},
        {"newHeightJumpsWhenAsked", {M::Expanded, M::Expanded, false, true, false, false}, S::None},
        {"newHeightJumpsWithReducedMotion", {M::Expanded, M::Expanded, false, true, true, true}, S::None},
        {"hover", {M::Collapsed, M::Collapsed, true, false, true, false}, S::Breath},
        {"nothing", {M::Collapsed, M::Collapsed, false, false, true, false}, S::None},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(surfaceMotion(c.change), c.motion);
    }
}

TEST(ExpandedPanel, SummaryThenOpeningMomentThenWorkingPanel)
{
    // With both flags set the summary wins, so the opening moment appears only once no summary is
    // waiting.
    EXPECT_EQ(expandedContent(true, true), ExpandedContent::Summary);
    EXPECT_EQ(expandedContent(true, false), ExpandedContent::Summary);
    EXPECT_EQ(expandedContent(false, true), ExpandedContent::OpeningMoment);
    EXPECT_EQ(expandedContent(false, false), ExpandedContent::WorkingPanel);
}

TEST(ExpandedPanel, MeasuredHeightReachesThePresenterLessTheInset)
{
    using C = ExpandedContent;
    // A measured height of 1 or NaN yields no report at all, so the presenter is not handed a size
    // from a layout that has none yet.
    EXPECT_EQ(heightReport(1, false, 0, C::WorkingPanel), std::nullopt);
    EXPECT_EQ(heightReport(std::nan(""), false, 0, C::WorkingPanel), std::nullopt);
    // The inset taken off equals the top padding checked below minus 11: 16 - 11 = 5 gives 333 - 5
    // = 328, and 43 - 11 = 32 gives 301. Changing either function's numbers alone breaks that
    // match. The flag is true only for the working panel.
    EXPECT_EQ(heightReport(333, false, 0, C::WorkingPanel), (HeightReport{328, true}));
    EXPECT_EQ(heightReport(333, true, 32, C::WorkingPanel), (HeightReport{301, true}));
    EXPECT_EQ(heightReport(333, false, 0, C::Summary), (HeightReport{328, false}));
    EXPECT_EQ(heightReport(333, false, 0, C::OpeningMoment), (HeightReport{328, false}));
    EXPECT_EQ(expandedTopPadding(false, 32), 16);
    EXPECT_EQ(expandedTopPadding(true, 32), 43);
}

TEST(StartGate, AStartWaitsForTodaysTasksOnlyFromRest)
{
    struct Case {
        const char *name;
        TaskEntryInputs in;
        bool waits;
    };
    // The first row is the one combination that waits; every other row differs from it in a single
    // field, so each field is shown to be enough to let the start through.
    const Case cases[] = {
        {"idleEmptyDay", {true, false, false, false, false, 0}, true},
        {"aDoneTaskCounts", {true, false, false, false, false, 1}, false},
        {"filterOff", {false, false, false, false, false, 0}, false},
        {"musicPlays", {true, true, false, false, false, 0}, false},
        {"sessionRuns", {true, false, true, false, false, 0}, false},
        {"restLock", {true, false, false, true, false, 0}, false},
        {"summaryWaits", {true, false, false, false, true, 0}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(needsTaskEntry(c.in), c.waits);
    }
}

TEST(Zones, OpenWhileAnyReasonHolds)
{
    EXPECT_FALSE(promptZoneOpen(false, false, false, false));
    EXPECT_TRUE(promptZoneOpen(true, false, false, false));
    EXPECT_TRUE(promptZoneOpen(false, true, false, false));
    EXPECT_TRUE(promptZoneOpen(false, false, true, false));
    EXPECT_TRUE(promptZoneOpen(false, false, false, true));
    EXPECT_FALSE(taskZoneOpen(false, false, false, false));
    EXPECT_TRUE(taskZoneOpen(false, false, false, true));
}

TEST(Geometry, OnlyTheCollapsedBarWidensUnderThePointer)
{
    EXPECT_TRUE(barHovered(true, NotchMode::Collapsed));
    EXPECT_FALSE(barHovered(false, NotchMode::Collapsed));
    EXPECT_FALSE(barHovered(true, NotchMode::Expanded));
    EXPECT_FALSE(barHovered(true, NotchMode::Whisper));
}

TEST(Keys, CursorSleepsWhileAnyFieldHasFocus)
{
    EXPECT_TRUE(taskCursorActive(true, true, false, true));
    EXPECT_FALSE(taskCursorActive(true, true, true, true));    // add row or prompt box focused
    EXPECT_FALSE(taskCursorActive(false, true, false, true));  // pointer elsewhere
    EXPECT_FALSE(taskCursorActive(true, false, false, true));  // zone closed
    EXPECT_FALSE(taskCursorActive(true, true, false, false));  // panel not expanded
}

TEST(PromptBox, SubmissionIgnoresBlanksAndRespectsRest)
{
    using K = PromptSubmission::Kind;
    struct Case {
        const char *name;
        const char *typed;
        std::optional<RestLock> lock;
        PromptSubmission expected;
    };
    // Blank text is sorted out before the lock is looked at, so spaces typed after the cutoff are
    // ignored without a refusal message. Blank here means spaces and tabs only; a lone newline is
    // submitted.
    const Case cases[] = {
        {"empty", "", std::nullopt, {K::Ignore, {}}},
        {"spacesAndTabs", " \t ", RestLock::deadline, {K::Ignore, {}}},
        {"text", "tape hiss", std::nullopt, {K::Submit, {}}},
        {"newlineIsNotBlank", "\n", std::nullopt, {K::Submit, {}}},
        {"afterCutoff", "tape hiss", RestLock::deadline, {K::Refuse, "past your cutoff, rest"}},
        {"inABreak", "tape hiss", RestLock::brk, {K::Refuse, "break, walk it off"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(promptSubmission(QString::fromUtf8(c.typed), c.lock), c.expected);
    }
}

TEST(AddRow, RefusalOnlyForRealText)
{
    EXPECT_EQ(taskEntry(true, "call mum"), TaskEntry::Accepted);
    EXPECT_EQ(taskEntry(false, "call mum"), TaskEntry::Refused);
    // Unlike the prompt box, this rule treats a newline as blank too. Blankness again comes before
    // the refusal, since the first argument is false here and the result is still Ignored.
    EXPECT_EQ(taskEntry(false, " \n\t"), TaskEntry::Ignored);
}

}  // namespace
}  // namespace quietlume
