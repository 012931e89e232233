/*
 * Drives PanelState directly, without a window, to pin its rules for prompt recall, the two zones,
 * the task cursor and the limit warning. The tests feed it the events a view would send, such as
 * focus, hover, arrow steps and entered tasks, then read the properties back. Prompt history and
 * open task ids are passed into the calls that need them, so a test can change a list between two
 * calls and see how the state copes. Where the number of change signals matters, a QSignalSpy
 * counts them.
 */
#include "panel_state.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace quietlume {
namespace {

// Newest first, so stepping older raises the index from -1 (the draft) through 0 and 1 to 2.
const QStringList kHistory{"newest", "older", "oldest"};

TEST(PromptRecall, StepsThroughHistoryAndBackToTheDraft)
{
    PanelState s;
    s.setPrompt("typed");
    s.setPromptFocused(true);
    const struct Step {
        bool older;
        bool used;
        const char *shown;
        int index;
    } steps[] = {
        {true, true, "newest", 0},  {true, true, "older", 1},
        {true, true, "oldest", 2},  {true, true, "oldest", 2},  // swallowed at the oldest
        {false, true, "older", 1},  {false, true, "newest", 0},
        {false, true, "typed", -1}, {false, false, "typed", -1},  // not recalling: the field gets the key
    };
    // The rows share one state, so each depends on those before it; the number in the trace tells
    // which row failed.
    int n = 0;
    for (const Step &st : steps) {
        SCOPED_TRACE(n++);
        // The result says whether recall used the key. This call also changes what the next two
        // checks read, so it has to come first.
        EXPECT_EQ(st.older ? s.recallOlder(kHistory) : s.recallNewer(kHistory), st.used);
        EXPECT_EQ(s.prompt(), st.shown);
        EXPECT_EQ(s.historyIndex(), st.index);
    }
}

TEST(PromptRecall, EmptyHistoryLeavesTheKeyToTheField)
{
    PanelState s;
    EXPECT_FALSE(s.recallOlder({}));
    EXPECT_EQ(s.historyIndex(), -1);
}

TEST(PromptRecall, RecallingKeepsTheZoneOpenAndLosingFocusEndsIt)
{
    PanelState s;
    s.setPrompt("draft");
    s.setPromptFocused(true);
    s.recallOlder(kHistory);
    s.setPromptFocused(false);
    EXPECT_FALSE(s.promptZoneOpen());
    EXPECT_EQ(s.historyIndex(), -1);
    // Losing focus ends the recall but leaves the recalled text in place; only stepping newer past
    // index 0 brings the draft back.
    EXPECT_EQ(s.prompt(), "newest");
}

TEST(Zones, ClickOpensUntilFocusTakesOver)
{
    PanelState s;
    QSignalSpy open(&s, &PanelState::promptZoneOpenChanged);
    s.setPromptZoneClicked(true);
    EXPECT_TRUE(s.promptZoneOpen());
    s.setPromptFocused(true);
    // Focus clears the click flag, so the zone now hangs on focus alone and the next line can
    // close it.
    EXPECT_FALSE(s.promptZoneClicked());
    s.setPromptFocused(false);
    EXPECT_FALSE(s.promptZoneOpen());
    EXPECT_EQ(open.count(), 2) << "opened once, closed once";
}

TEST(Zones, CloseZonesKeepsTypedText)
{
    PanelState s;
    s.setPrompt("tape hiss");
    s.setNewTask("call mum");
    s.setPromptFocused(true);
    s.recallOlder(kHistory);
    s.setTaskAreaHovered(true);
    s.setTaskZoneHeld(true);
    s.moveTaskCursor(1, {"a", "b"});
    // A refused entry raises the warning and the token. Closing the zones clears the warning,
    // while the token keeps its value of 1.
    s.taskEntered(false, "eleventh");
    s.closeZones();
    EXPECT_FALSE(s.promptZoneOpen());
    EXPECT_FALSE(s.taskZoneOpen());
    EXPECT_FALSE(s.limitWarning());
    EXPECT_EQ(s.limitWarningToken(), 1);
    EXPECT_EQ(s.taskCursor(), "");
    EXPECT_EQ(s.historyIndex(), -1);
    EXPECT_EQ(s.prompt(), "newest") << "what the box showed stays in it";
    EXPECT_EQ(s.newTask(), "call mum");
}

TEST(TaskCursor, WalksTheOpenTasks)
{
    const QStringList open{"a", "b", "c"};
    struct Step {
        const char *name;
        const char *from;
        int step;
        const char *to;
    };
    // With no cursor, or one whose task is gone, a step down lands on the first task and a step up
    // on the last. At either end the cursor stays put instead of wrapping.
    const Step steps[] = {
        {"downWithoutCursor", "", 1, "a"}, {"upWithoutCursor", "", -1, "c"}, {"down", "a", 1, "b"},
        {"downAtTheEnd", "c", 1, "c"},     {"upAtTheStart", "a", -1, "a"},   {"cursorLeftTheList", "gone", -1, "c"},
    };
    for (const Step &st : steps) {
        SCOPED_TRACE(st.name);
        PanelState s;
        s.setTaskCursor(st.from);
        // True even when the cursor cannot move further, as with "c" and 1; an empty list gives
        // false.
        EXPECT_TRUE(s.moveTaskCursor(st.step, open));
        EXPECT_EQ(s.taskCursor(), st.to);
    }
    PanelState s;
    EXPECT_FALSE(s.moveTaskCursor(1, {}));
}

TEST(TaskCursor, StaysOnItsTaskUntilTheTaskOrThePointerLeaves)
{
    PanelState s;
    s.setTaskAreaHovered(true);
    s.moveTaskCursor(1, {"a", "b"});
    EXPECT_TRUE(s.taskZoneOpen());
    EXPECT_EQ(s.cursorTask({"a", "b"}), "a");
    // Asking with a list that lacks the task gives an empty answer but does not clear the stored
    // cursor, which is still "a" below.
    EXPECT_EQ(s.cursorTask({"b"}), "");
    s.openTasksChanged({"b", "a"});  // "a" moved on to in progress
    EXPECT_EQ(s.taskCursor(), "a");
    s.openTasksChanged({"b"});  // "a" is done
    EXPECT_EQ(s.taskCursor(), "");
    s.moveTaskCursor(1, {"b"});
    s.setTaskAreaHovered(false);
    EXPECT_EQ(s.taskCursor(), "");
}

TEST(AddRow, LimitLineFollowsRefusals)
{
    PanelState s;
    QSignalSpy token(&s, &PanelState::limitWarningTokenChanged);
    s.taskEntered(false, "   ");
    EXPECT_FALSE(s.newTaskFocused()) << "a blank entry changes nothing";
    s.taskEntered(false, "eleventh");
    // The warning is already showing, so only the token's second change can tell a view that
    // another refusal came.
    s.taskEntered(false, "eleventh");
    EXPECT_TRUE(s.limitWarning());
    EXPECT_EQ(token.count(), 2);
    EXPECT_TRUE(s.newTaskFocused());
    // Ten tasks is still full, so the warning stays; it goes when the count drops to nine.
    s.taskCountChanged(10);
    EXPECT_TRUE(s.limitWarning());
    s.taskCountChanged(9);
    EXPECT_FALSE(s.limitWarning());
    s.taskEntered(false, "again");
    s.taskEntered(true, "fits");
    EXPECT_FALSE(s.limitWarning());
}

}  // namespace
}  // namespace quietlume
