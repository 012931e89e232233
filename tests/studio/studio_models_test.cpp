/*
 * Exercises two studio models, the shape draft and the whisper list, each over preferences on a
 * settings file of its own. The draft model stages edits and writes them to the preferences on
 * apply, while revert and shown return it to the stored values. The whisper model changes the
 * preferences at once and also follows changes made there directly. Both fixtures attach the
 * preferences in SetUp, before a test touches its model.
 */
#include "shape_draft_model.h"
#include "studio_fixture.h"
#include "whisper_list_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace quietlume {
namespace {

using testing::PreferencesOnDisk;

class DraftModelTest : public ::testing::Test {
protected:
    void SetUp() override { model.setPreferencesObject(&prefs.preferences); }

    // Declared before the model, so the preferences are still alive while the model is destroyed.
    PreferencesOnDisk prefs;
    ShapeDraftModel model;
};

TEST_F(DraftModelTest, EditingAwayAndBackLeavesTheBarClean)
{
    QSignalSpy dirty(&model, &ShapeDraftModel::dirtyChanged);
    model.flipDeadline();
    EXPECT_TRUE(model.dirty());
    EXPECT_EQ(model.applyStatus(), "shapes from the next session, the deadline at once");
    model.flipDeadline();
    EXPECT_FALSE(model.dirty());
    EXPECT_EQ(model.applyStatus(), "nothing waiting");
    // One signal for becoming dirty and one for becoming clean again.
    EXPECT_EQ(dirty.count(), 2);
}

TEST_F(DraftModelTest, PreviewShowsStagedNumbersAndTheStoredChoice)
{
    NumeralEdit *focus = model.focusField(2);
    focus->setFocused(true);
    focus->setText("130");
    focus->commit();
    EXPECT_EQ(model.previewNames(),
              QStringList({QString::fromUtf8("25\u00B75"), QString::fromUtf8("50\u00B710"), "120 solo", "endless"}));
    // The staged 120 shows in the preview without an apply, but the active choice is read from the
    // stored preferences. Endless comes after the three shapes, hence index 3 below.
    EXPECT_EQ(model.activeChoice(), 0);
    QSignalSpy active(&model, &ShapeDraftModel::activeChoiceChanged);
    prefs.preferences.setLastSessionChoice(SessionChoice::endless());
    EXPECT_EQ(model.activeChoice(), 3);
    EXPECT_EQ(active.count(), 1);
}

TEST_F(DraftModelTest, ApplyTakesTheNumberStillBeingTyped)
{
    NumeralEdit *focus = model.focusField(0);
    focus->setFocused(true);
    focus->setText("40");
    EXPECT_TRUE(model.dirty()) << "a typed number is something waiting";

    // The field still has the focus and was never committed, so apply has to take in its text
    // before it writes.
    model.apply();
    EXPECT_EQ(prefs.preferences.shapes()[0].focusMinutes, 40);
    EXPECT_FALSE(model.dirty());
    focus->setFocused(false);
    EXPECT_FALSE(model.dirty()) << "leaving the field afterwards brings nothing back";
    EXPECT_EQ(prefs.preferences.shapes()[0].focusMinutes, 40);
}

TEST_F(DraftModelTest, RevertDropsTheNumberStillBeingTyped)
{
    model.flipDeadline();
    NumeralEdit *hour = model.hourField();
    hour->setFocused(true);
    hour->setText("7");
    // Revert has to drop the typed 7 as well as the staged flip. If the text stayed, leaving the
    // field would commit it and make the draft dirty again.
    model.revert();
    EXPECT_EQ(hour->text(), "22");
    EXPECT_FALSE(model.dirty());
    hour->setFocused(false);
    EXPECT_FALSE(model.dirty()) << "the dropped number must not resurface when the field is left";
    EXPECT_EQ(model.draft(), model.stored());
}

TEST_F(DraftModelTest, ApplyWithNothingStagedWritesNothing)
{
    QSignalSpy shapes(&prefs.preferences, &AppPreferences::shapesChanged);
    QSignalSpy minutes(&prefs.preferences, &AppPreferences::deadlineMinutesChanged);
    // Both spies must stay silent: an apply without changes may not announce any to listeners of
    // the preferences.
    model.apply();
    EXPECT_EQ(shapes.count(), 0);
    EXPECT_EQ(minutes.count(), 0);
}

TEST_F(DraftModelTest, ShowingReadsTheStoredValuesAgain)
{
    model.minuteField()->setFocused(true);
    model.minuteField()->setText("5");
    model.minuteField()->commit();
    model.minuteField()->setFocused(false);
    ASSERT_TRUE(model.dirty());
    // The stored deadline moves while minute 5 is staged. Showing the model again discards the
    // staged edit and reads 600 minutes, which is 10:00.
    prefs.preferences.setDeadlineMinutes(600);
    model.shown();
    EXPECT_EQ(model.draft().deadlineMinutes, 600);
    EXPECT_EQ(model.hourField()->text(), "10");
    EXPECT_EQ(model.minuteField()->text(), "00");
    EXPECT_FALSE(model.dirty());
}

class WhisperModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stored before the model is attached, so it starts out with four rows.
        prefs.preferences.setCustomWhispers({"one", "two", "three", "four"});
        model.setPreferencesObject(&prefs.preferences);
    }
    // Ids belong to lines and rows to positions. Tests take the id first, because a removal shifts
    // the rows below it.
    int idOf(int row) const { return model.data(model.index(row), WhisperListModel::LineIdRole).toInt(); }
    QString lineOf(int row) const { return model.data(model.index(row), WhisperListModel::LineRole).toString(); }

    PreferencesOnDisk prefs;
    WhisperListModel model;
    // Watches the model's signals and aborts the run when rows change without the proper notice.
    // Being declared last, it is destroyed before the model.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(WhisperModelTest, TheEditorStaysOnItsLineWhenALineAboveGoes)
{
    const int three = idOf(2);
    model.edit(three);
    model.remove(idOf(0));
    EXPECT_EQ(prefs.preferences.customWhispers(), QStringList({"two", "three", "four"}));
    EXPECT_EQ(model.editingId(), three);
    // With the first line gone, "three" has moved from row 2 to row 1, and the editor went with
    // it.
    EXPECT_TRUE(model.data(model.index(1), WhisperListModel::EditingRole).toBool());

    model.commit(three, "  THREE  ");
    EXPECT_EQ(prefs.preferences.customWhispers(), QStringList({"two", "THREE", "four"}))
        << "Return rewrites the line that was open, not the one now at its old place";
    // 0 means that no line is being edited; the commit closes the editor and trims the text.
    EXPECT_EQ(model.editingId(), 0);
}

TEST_F(WhisperModelTest, TheEditorClosesWhenItsLineGoesElsewhere)
{
    const int two = idOf(1);
    model.edit(two);
    // Goes past the model, straight to the preferences, where the line is named by its position.
    prefs.preferences.removeWhisper(1);
    EXPECT_EQ(model.editingId(), 0);
    // The id no longer matches a line, so the commit must change nothing.
    model.commit(two, "ghost");
    EXPECT_EQ(prefs.preferences.customWhispers(), QStringList({"one", "three", "four"}));
}

TEST_F(WhisperModelTest, AddingEmptiesTheFieldEvenWhenBlank)
{
    model.setNewWhisper("   ");
    model.add();
    EXPECT_EQ(model.newWhisper(), "");
    // A blank line is not added, though the field was emptied.
    EXPECT_EQ(model.rowCount(), 4);
    model.setNewWhisper(" five ");
    model.add();
    EXPECT_EQ(lineOf(4), "five");
}

TEST_F(WhisperModelTest, PreviewAndRestoreFollowTheList)
{
    EXPECT_TRUE(model.previewEnabled());
    EXPECT_EQ(model.previewHelp(), "Hear one line in the notch");
    EXPECT_TRUE(model.missingBuiltins());
    // The id is read afresh in each round, since the next line moves up to row 0. After four
    // rounds the list is empty.
    for (int i = 0; i < 4; ++i) model.remove(idOf(0));
    EXPECT_FALSE(model.previewEnabled());
    EXPECT_EQ(model.previewHelp(), "No lines to preview. The whisper list is empty");
    model.restore();
    // The list was empty, so the restored built-in lines are all it holds.
    EXPECT_EQ(model.rowCount(), builtinWhisperLines().size());
    EXPECT_FALSE(model.missingBuiltins());
}

}  // namespace
}  // namespace quietlume
