/*
 * Checks number entry from the bottom up: the functions that filter, parse and format a number,
 * the ShapeDraft that holds the shapes and the deadline, and NumeralEdit, which ties typed text to
 * an integer through a getter and a setter. Typing is filtered at once but reaches the integer
 * only on a commit, where it is parsed and clamped. The clock test is one sequence on a single
 * draft, so its later numbers build on the earlier edits.
 */
#include "numeral_edit.h"
#include "numeral_rules.h"
#include "shape_draft.h"

#include <gtest/gtest.h>

namespace quietlume {
namespace {

struct FilterCase {
    const char *name;
    QString typed;
    QString kept;
};

class NumeralFilter : public testing::TestWithParam<FilterCase> {};

// The limit counts code points, not UTF-16 units: the digits outside the basic plane take two
// units each, and three of them still fit. Fractions and non-ASCII digits pass the filter although
// a commit may not be able to parse them.
TEST_P(NumeralFilter, KeepsTheFirstThreeNumberCharacters)
{
    EXPECT_EQ(numeral::filtered(GetParam().typed), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    Typing, NumeralFilter,
    testing::Values(
        FilterCase{"plainDigits", "42", "42"}, FilterCase{"fourthDigitDropped", "1234", "123"},
        FilterCase{"lettersDropped", "1a2", "12"}, FilterCase{"signsDropped", "-7+", "7"},
        FilterCase{"spacesDropped", " 4 5 ", "45"}, FilterCase{"empty", "", ""},
        FilterCase{"arabicIndicDigitsStay", QString::fromUtf8("\u0661\u0662"), QString::fromUtf8("\u0661\u0662")},
        FilterCase{"vulgarFractionStays", QString::fromUtf8("\u00BD"), QString::fromUtf8("\u00BD")},
        FilterCase{"digitOutsideTheBasicPlaneCountsOnce", QString::fromUtf8("\U0001D7D9\U0001D7DA\U0001D7DB\U0001D7DC"),
                   QString::fromUtf8("\U0001D7D9\U0001D7DA\U0001D7DB")}),
    [](const auto &row) { return std::string(row.param.name); });

struct CommitCase {
    const char *name;
    QString text;
    // Both bounds are inclusive. The current value is what remains when the text cannot be parsed.
    int current, lowest, highest;
    int written;
};

class NumeralCommit : public testing::TestWithParam<CommitCase> {};

TEST_P(NumeralCommit, ParsesAndClamps)
{
    const CommitCase &c = GetParam();
    EXPECT_EQ(numeral::committed(c.text, c.current, c.lowest, c.highest), c.written);
}

// Text that parses is clamped: 130 within 5 to 120 writes 120. Text that does not parse keeps the
// current number, and that includes twenty nines, which overflow and so must not turn into the
// highest value.
INSTANTIATE_TEST_SUITE_P(
    Commit, NumeralCommit,
    testing::Values(CommitCase{"inRange", "7", 22, 0, 23, 7}, CommitCase{"focusAboveRange", "130", 25, 5, 120, 120},
                    CommitCase{"focusBelowRange", "3", 25, 5, 120, 5},
                    CommitCase{"breakAboveRange", "50", 5, 0, 45, 45},
                    CommitCase{"emptyKeepsCurrent", "", 25, 5, 120, 25},
                    CommitCase{"nonAsciiDigitsKeepCurrent", QString::fromUtf8("\u0661"), 25, 5, 120, 25},
                    CommitCase{"negativeClampsToLowest", "-3", 30, 0, 59, 0},
                    CommitCase{"overflowKeepsCurrent", "99999999999999999999", 30, 0, 59, 30}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(NumeralFormat, PadsToTwoDigitsOnlyWhenAsked)
{
    EXPECT_EQ(numeral::formatted(7, true), "07");
    EXPECT_EQ(numeral::formatted(0, true), "00");
    EXPECT_EQ(numeral::formatted(120, true), "120");
    EXPECT_EQ(numeral::formatted(0, false), "0");
    EXPECT_EQ(numeral::formatted(7, false), "7");
}

TEST(ShapeDraftClock, SplitsAndClampsTheCutoff)
{
    ShapeDraft draft = ShapeDraft::initial();
    EXPECT_EQ(draft.deadlineHour(), 22);
    EXPECT_EQ(draft.deadlineMinute(), 30);
    EXPECT_EQ(draft.deadlineTitle(), "Down tools by 22:30");
    draft.setDeadlineHour(7);
    // The deadline is kept as minutes since midnight, and setting one part leaves the other alone:
    // 7 * 60 + 30 = 450.
    EXPECT_EQ(draft.deadlineMinutes, 450);
    draft.setDeadlineMinute(5);
    EXPECT_EQ(draft.deadlineMinutes, 425);
    EXPECT_EQ(draft.deadlineTitle(), "Down tools by 07:05");
    // Parts out of range are clamped and never carried over: hour 25 becomes 23, and minute 75
    // becomes 59 without moving the hour.
    draft.setDeadlineHour(25);
    EXPECT_EQ(draft.deadlineMinutes, 23 * 60 + 5);
    draft.setDeadlineMinute(75);
    EXPECT_EQ(draft.deadlineMinute(), 59);
    draft.setDeadlineHour(-3);
    EXPECT_EQ(draft.deadlineHour(), 0);
    draft.setDeadlineMinute(-3);
    EXPECT_EQ(draft.deadlineMinutes, 0);
}

TEST(ShapeDraftPreview, NamesTheStagedShapes)
{
    ShapeDraft draft = ShapeDraft::initial();
    EXPECT_EQ(draft.shapeName(0), QString::fromUtf8("25\u00B75"));
    EXPECT_EQ(draft.shapeName(2), "90 solo");
    // Index 3 lies past the last shape and gives a dash.
    EXPECT_EQ(draft.shapeName(3), "-");
    draft.shapes[1].breakMinutes = 0;
    EXPECT_EQ(draft.shapeName(1), "50 solo");
    EXPECT_NE(draft, ShapeDraft::initial());
    draft.shapes[1].breakMinutes = 10;
    EXPECT_EQ(draft, ShapeDraft::initial()) << "a value edited away and back is no change";
}

// A field bound to a plain integer, as the studio binds its draft.
struct BoundField {
    int value = 25;
    int writes = 0;
    // The lambdas capture this, so a BoundField must stay where it was built; a copy would still
    // write to the original. The value is declared first so that it is set before the edit could
    // read it.
    NumeralEdit edit{[this] { return value; },
                     [this](int v) {
                         value = v;
                         // Counts calls of the setter, also those that write the same number
                         // again.
                         ++writes;
                     },
                     5, 120, false};
};

TEST(NumeralEditing, TypingWaitsForReturnOrLeaving)
{
    BoundField field;
    EXPECT_EQ(field.edit.text(), "25");
    field.edit.setFocused(true);
    field.edit.setText("13x0");
    EXPECT_EQ(field.edit.text(), "130");
    EXPECT_EQ(field.value, 25) << "typing alone changes nothing";

    field.edit.commit();  // Return
    EXPECT_EQ(field.value, 120);
    EXPECT_EQ(field.edit.text(), "120");
    EXPECT_TRUE(field.edit.focused()) << "Return leaves the caret where it is";

    field.edit.setFocused(false);  // leaving commits again, changing nothing
    // One write from Return and one from leaving the field.
    EXPECT_EQ(field.writes, 2);
    EXPECT_EQ(field.value, 120);
}

TEST(NumeralEditing, AFocusedFieldKeepsItsTextWhenTheValueMoves)
{
    BoundField field;
    field.edit.setFocused(true);
    field.edit.setText("40");
    field.value = 60;
    // The edit does not watch the integer by itself; its owner has to report each change.
    field.edit.valueChanged();
    EXPECT_EQ(field.edit.text(), "40");
    field.edit.setFocused(false);
    EXPECT_EQ(field.value, 40) << "the typed number wins when the field is left";

    field.value = 70;
    field.edit.valueChanged();
    EXPECT_EQ(field.edit.text(), "70") << "an idle field follows its value";
}

TEST(NumeralEditing, EmptiedFieldRestoresTheNumberOnLeaving)
{
    BoundField field;
    field.edit.setFocused(true);
    field.edit.setText("");
    field.edit.setFocused(false);
    // Empty text does not parse, so the commit on leaving falls back to the current 25 and the
    // text is filled in again.
    EXPECT_EQ(field.value, 25);
    EXPECT_EQ(field.edit.text(), "25");
}

TEST(NumeralEditing, DiscardedTypingNeverComesBack)
{
    BoundField field;
    field.edit.setFocused(true);
    field.edit.setText("99");
    // The text is reset while the field still has the focus. Otherwise leaving it would commit the
    // 99.
    field.edit.discardTyping();
    EXPECT_EQ(field.edit.text(), "25");
    field.edit.setFocused(false);
    EXPECT_EQ(field.value, 25);
}

}  // namespace
}  // namespace quietlume
