// The panel's small rules: ordinal words, the task cursor, prompt recall, the
// summary card's texts and which keys the key monitors take.

#include "key_rules.h"
#include "ordinal.h"
#include "prompt_recall.h"
#include "summary_texts.h"
#include "task_cursor.h"

#include "quietlume/session/session_summary.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace quietlume;

namespace {

// Checks pure rules and one small state machine without a window. Four of the groups pass literal
// inputs to static or free functions and compare the returned text, task id or key, mostly through
// row tables that print the row on failure. Prompt recall is different: it keeps a draft and a
// position between calls, so its test is one sequence in which each step depends on those before
// it.
TEST(Ordinal, SuffixesFollowTheLastDigitsExceptTheTeens)
{
    // The last two digits decide before the last one does: 111 ends in 11 and takes "th", while
    // 101 ends in 01 and takes "st". The rows at 111 to 113 catch a rule that exempts only 11, 12
    // and 13 themselves.
    const std::pair<int, const char *> rows[] = {
        {0, "0th"},     {1, "1st"},     {2, "2nd"},     {3, "3rd"},       {4, "4th"},         {11, "11th"},
        {12, "12th"},   {13, "13th"},   {21, "21st"},   {22, "22nd"},     {23, "23rd"},       {101, "101st"},
        {111, "111th"}, {112, "112th"}, {113, "113th"}, {1000, "1000th"}, {10001, "10001st"},
    };
    for (const auto &[count, word] : rows) EXPECT_EQ(ordinal(count), QString::fromLatin1(word)) << count;
    EXPECT_EQ(focusPhaseCaption(3), QStringLiteral("focus \u00B7 3rd today"));
    // A count of 0 is shown as the first phase, so the caption never reads "0th today".
    EXPECT_EQ(focusPhaseCaption(0), QStringLiteral("focus \u00B7 1st today"));
}

TEST(TaskCursorRule, EntersAtTheEndsStopsThereAndForgetsLostTasks)
{
    const QStringList open{"a", "b", "c"};
    struct Row {
        const char *name;
        QString cursor;
        int step;
        QStringList list;
        QString expected;
    };
    // An empty cursor and a cursor whose task has left the list behave alike: a step of 1 enters
    // at "a", a step of -1 at "c". Step 0 takes the upward branch. At either end the cursor stays
    // put instead of wrapping, and an empty list gives an empty cursor.
    const Row rows[] = {
        {"empty_list", "a", 1, {}, ""},
        {"down_enters_at_top", "", 1, open, "a"},
        {"up_enters_at_bottom", "", -1, open, "c"},
        {"step_zero_enters_at_bottom", "", 0, open, "c"},
        {"down_moves", "a", 1, open, "b"},
        {"up_moves", "c", -1, open, "b"},
        {"down_stops_at_last", "c", 1, open, "c"},
        {"up_stops_at_first", "a", -1, open, "a"},
        {"lost_task_down", "gone", 1, open, "a"},
        {"lost_task_up", "gone", -1, open, "c"},
    };
    for (const Row &row : rows) EXPECT_EQ(TaskCursor::moved(row.cursor, row.step, row.list), row.expected) << row.name;
}

TEST(PromptRecallRule, UpUpDownDownBringsTheDraftBack)
{
    PromptRecall recall;
    QSignalSpy shown(&recall, &PromptRecall::recalled);
    const QStringList history{"newest", "older"};

    EXPECT_FALSE(recall.newer(history)) << "down while not recalling goes to the field";
    EXPECT_FALSE(recall.older({}, "typed")) << "an empty history leaves the key to the field";
    EXPECT_TRUE(recall.older(history, "warm rhodes trio"));
    // The second argument is what the field holds at that moment, which by now is a recalled
    // entry. Only the text from the first step up may be kept as the draft, or the way down would
    // end on "newest" instead of "warm rhodes trio".
    EXPECT_TRUE(recall.older(history, "newest"));
    EXPECT_TRUE(recall.older(history, "older")) << "the oldest entry swallows the key";
    EXPECT_EQ(recall.index(), 1);
    EXPECT_TRUE(recall.newer(history));
    EXPECT_TRUE(recall.newer(history));
    EXPECT_FALSE(recall.recalling());
    QStringList texts;
    for (const auto &args : shown) texts.append(args.at(0).toString());
    // Five accepted keys give four texts, because the press at the oldest entry is taken without
    // announcing anything. The last text is the draft, sent when the second step down leaves the
    // history.
    EXPECT_EQ(texts, (QStringList{"newest", "older", "newest", "warm rhodes trio"}));

    recall.older(history, "draft");
    recall.reset();
    EXPECT_FALSE(recall.recalling());
    EXPECT_TRUE(recall.draft().isEmpty());
}

TEST(SummaryTextsRule, FocusPhrases)
{
    // Seconds are cut down to whole minutes, never rounded up: 3599 stays at 59 minutes. Negative
    // time counts as 0, and an hour with no minutes left over drops the minutes part, as 7200
    // shows.
    const std::pair<double, const char *> rows[] = {
        {90, "1 minutes of focus"}, {-5, "0 minutes of focus"},          {59 * 60 + 59, "59 minutes of focus"},
        {3600, "1 hour of focus"},  {3900, "1 hour 5 minutes of focus"}, {7500, "2 hours 5 minutes of focus"},
        {7200, "2 hours of focus"},
    };
    for (const auto &[seconds, phrase] : rows)
        EXPECT_EQ(SummaryTexts::focusPhraseForSeconds(seconds), QString::fromUtf8(phrase)) << seconds;
}

TEST(SummaryTextsRule, TitlesAndOptionalLines)
{
    EXPECT_EQ(SummaryTexts::title(SessionOutcome::completed), QStringLiteral("session complete"));
    EXPECT_EQ(SummaryTexts::title(SessionOutcome::endedEarly), QStringLiteral("session ended"));
    EXPECT_EQ(SummaryTexts::title(SessionOutcome::deadline), QStringLiteral("down tools"));

    struct Pomodoro {
        int a, b;
        const char *line;
    };
    // The "today" part appears only where the second number is larger than the first: 2 and 5 give
    // both parts, while 2 and 2 or 3 and 1 give the first part alone. Two zeros give an empty
    // line.
    for (const Pomodoro &row : {Pomodoro{0, 0, ""}, Pomodoro{0, 3, "3 today"}, Pomodoro{2, 2, "2 pomodoros today"},
                                Pomodoro{1, 4, "1 pomodoro \u00B7 4 today"},
                                Pomodoro{2, 5, "2 pomodoros \u00B7 5 today"}, Pomodoro{3, 1, "3 pomodoros today"}})
        EXPECT_EQ(SummaryTexts::pomodoroLine(row.a, row.b), QString::fromUtf8(row.line)) << row.a << "," << row.b;

    EXPECT_EQ(SummaryTexts::taskLine(0), QString());
    EXPECT_EQ(SummaryTexts::taskLine(1), QStringLiteral("1 task done"));
    EXPECT_EQ(SummaryTexts::taskLine(4), QStringLiteral("4 tasks done"));

    EXPECT_EQ(SummaryTexts::dayLine(6000, 3, 1), QString()) << "the first session of a day has no day line";
    // The last argument only decides whether there is a line at all; its value is not printed.
    // 6000 seconds are 100 minutes, hence 1 hour 40 minutes.
    EXPECT_EQ(SummaryTexts::dayLine(6000, 3, 2),
              QStringLiteral("today \u00B7 1 hour 40 minutes of focus \u00B7 3 tasks"));
    EXPECT_EQ(SummaryTexts::dayLine(1500, 1, 3), QStringLiteral("today \u00B7 25 minutes of focus \u00B7 1 task"));
    EXPECT_EQ(SummaryTexts::dayLine(1500, 0, 2), QStringLiteral("today \u00B7 25 minutes of focus"));
}

TEST(KeyRules, OnlyPlainArrowsAndReturnAreTaken)
{
    struct Row {
        const char *name;
        int key;
        Qt::KeyboardModifiers modifiers;
        PanelKey expected;
    };
    // The keypad modifier alone does not disqualify an arrow, since macOS sets it on ordinary
    // arrow keys. Enter on the keypad is a separate key code from Return and is left alone.
    const Row rows[] = {
        {"down", Qt::Key_Down, Qt::NoModifier, PanelKey::down},
        {"up_keypad", Qt::Key_Up, Qt::KeypadModifier, PanelKey::up},
        {"return", Qt::Key_Return, Qt::NoModifier, PanelKey::confirm},
        {"keypad_enter", Qt::Key_Enter, Qt::KeypadModifier, PanelKey::none},
        {"shift_down", Qt::Key_Down, Qt::ShiftModifier, PanelKey::none},
        {"ctrl_up", Qt::Key_Up, Qt::ControlModifier, PanelKey::none},
        {"alt_return", Qt::Key_Return, Qt::AltModifier, PanelKey::none},
        {"meta_down", Qt::Key_Down, Qt::MetaModifier, PanelKey::none},
        {"letter", Qt::Key_A, Qt::NoModifier, PanelKey::none},
    };
    for (const Row &row : rows) EXPECT_EQ(plainPanelKey(row.key, row.modifiers), row.expected) << row.name;
    EXPECT_TRUE(taskCursorTakesKeys(true, false));
    EXPECT_FALSE(taskCursorTakesKeys(true, true)) << "a focused text field keeps its arrows and Return";
    EXPECT_FALSE(taskCursorTakesKeys(false, false));
}

}  // namespace
