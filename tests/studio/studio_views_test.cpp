/*
 * Drives the options, acknowledgements and guide views in real windows with synthetic mouse and
 * key events, then checks both what the items show and what reached the objects behind them. The
 * options tests make their preferences and app model first, open the view on bare pointers to them
 * and read the results back from the same C++ objects. Clicks that belong to the shell end in a
 * recording delegate, whose list of calls is compared. Each test opens a view of its own, and
 * skips itself when there is no application object to make windows with.
 */
#include "studio_fixture.h"
#include "view_harness.h"

#include "named_paragraph.h"
#include "quietlume/appmodel/app_model.h"

#include <QFontInfo>
#include <QGlyphRun>
#include <QQmlProperty>
#include <QRawFont>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quietlume {
namespace {

using testing::PreferencesOnDisk;
using testing::RecordingDelegate;
using testing::ViewHarness;

// An app model whose stores live in a folder of the test's own.
struct ModelOnDisk {
    // Declared before the model and so destroyed after it: the folder is still there while the
    // model's destructor runs.
    QTemporaryDir folder;
    std::unique_ptr<AppModel> model;
    ModelOnDisk()
    {
        // Three stores are redirected into the folder; whatever else defaults() supplies is kept.
        AppModel::Services services = AppModel::Services::defaults();
        services.settings = std::make_shared<QSettings>(folder.filePath("model.ini"), QSettings::IniFormat);
        services.presetDirectory = folder.filePath("presets");
        services.journalPath = folder.filePath("journal.json");
        model = std::make_unique<AppModel>(std::move(services));
    }
};

// The view from open() holds bare pointers to the fixture's members, so it must be gone before
// they are. The tests keep it in a local, which ends with the test body.
class StudioWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so the bodies may use prefs and app
        // without a null check.
        if (!testing::haveDisplay()) GTEST_SKIP() << "no DISPLAY: scripts/test.sh starts Xvfb";
        prefs = std::make_unique<PreferencesOnDisk>();
        app = std::make_unique<ModelOnDisk>();
    }
    std::unique_ptr<ViewHarness> open()
    {
        return std::make_unique<ViewHarness>(
            QStringLiteral("qrc:/qt/qml/Quietlume/Studio/OptionsView.qml"),
            QVariantMap{{"appModel", QVariant::fromValue<QObject *>(app->model.get())},
                        {"preferences", QVariant::fromValue<QObject *>(&prefs->preferences)},
                        {"delegate", QVariant::fromValue<QObject *>(&delegate)}},
            QSize(460, 580));
    }
    // The clickable, editable part is a child of the field. Searching below the given field alone
    // keeps equal names in other fields apart.
    static QQuickItem *input(QQuickItem *field) { return testing::findItem(field, "numeralInput"); }

    std::unique_ptr<PreferencesOnDisk> prefs;
    std::unique_ptr<ModelOnDisk> app;
    RecordingDelegate delegate;
};

TEST_F(StudioWindow, ApplyWritesShapeAndDeadlineToThePreferencesAndTheModelAtOnce)
{
    auto view = open();
    ASSERT_TRUE(view->root());
    QQuickItem *status = view->item("applyStatus");
    EXPECT_EQ(status->property("text").toString(), "nothing waiting");

    view->click(input(view->item("focus0")));
    // Selecting all first makes the typed digits replace the old number instead of joining it.
    view->key(Qt::Key_A, Qt::ControlModifier);
    view->type("4x0");
    EXPECT_EQ(input(view->item("focus0"))->property("text").toString(), "40") << "letters never stay";

    view->click(view->item("deadlineChip"));
    view->click(input(view->item("deadlineHour")));
    view->key(Qt::Key_A, Qt::ControlModifier);
    view->type("7");
    // No Return: the hour is still being typed when "apply" is clicked.
    EXPECT_EQ(status->property("text").toString(), "shapes from the next session, the deadline at once");
    view->click(view->item("applyCapsule"));

    EXPECT_EQ(prefs->preferences.shapes()[0].focusMinutes, 40);
    EXPECT_TRUE(prefs->preferences.deadlineEnabled());
    // Only the hour was typed, so the 30 is the minute value that was there before: 7 * 60 + 30 =
    // 450.
    EXPECT_EQ(prefs->preferences.deadlineMinutes(), 7 * 60 + 30);
    // Worked out from the applied preferences, because the moment depends on the current time and
    // time zone.
    const auto expected = prefs->preferences.deadlineToday(QDateTime::currentDateTime(), QTimeZone::systemTimeZone());
    // Ends the test when the model has no deadline, since the next line dereferences it.
    ASSERT_TRUE(app->model->wallClockDeadline());
    EXPECT_EQ(*app->model->wallClockDeadline(), *expected);
    EXPECT_EQ(status->property("text").toString(), "nothing waiting");
    // The typed "7" comes back as two digits once it is applied.
    EXPECT_EQ(input(view->item("deadlineHour"))->property("text").toString(), "07");

    // Leaving the hour field afterwards brings nothing back into the draft.
    view->click(input(view->item("focus1")));
    EXPECT_EQ(status->property("text").toString(), "nothing waiting");
}

TEST_F(StudioWindow, RevertDropsTheNumberBeingTyped)
{
    auto view = open();
    view->click(input(view->item("break2")));
    view->key(Qt::Key_A, Qt::ControlModifier);
    view->type("12");
    view->click(view->item("revertButton"));
    EXPECT_EQ(input(view->item("break2"))->property("text").toString(), "0");
    // Moving the focus away is when a leftover "12" could still be written into the draft, so the
    // status is read after this click.
    view->click(input(view->item("focus2")));
    EXPECT_EQ(view->item("applyStatus")->property("text").toString(), "nothing waiting");
    EXPECT_EQ(prefs->preferences.shapes()[2].breakMinutes, 0);
}

// Rows share a name prefix and are told apart by their text; of equal lines the first is returned.
// A miss is recorded as a failure and gives null, which click() and hover() report in turn.
QQuickItem *whisperEntry(ViewHarness &view, const QString &line)
{
    for (QQuickItem *item : testing::allItems(view.root())) {
        if (item->objectName().startsWith("whisper-") && item->property("line").toString() == line) return item;
    }
    ADD_FAILURE() << "no whisper row for " << line.toStdString();
    return nullptr;
}

// Removing "one" moves "three" from index 2 to index 1 while it is being edited. The editor has to
// stay with its line and not with its old position.
TEST_F(StudioWindow, TheWhisperEditorSurvivesTheRemovalOfALineAboveIt)
{
    prefs->preferences.setCustomWhispers({"one", "two", "three"});
    auto view = open();
    view->click(whisperEntry(*view, "three"));
    QQuickItem *editor = testing::findVisibleItem(view->root(), "whisperEditor");
    ASSERT_TRUE(editor);
    EXPECT_TRUE(editor->hasActiveFocus()) << "the caret is in the editor at once";

    QQuickItem *one = whisperEntry(*view, "one");
    view->hover(one);
    // The cross is looked up after the hover and must be visible; a hidden one would give null and
    // fail the click.
    view->click(testing::findVisibleItem(one, "crossButton"));
    EXPECT_EQ(prefs->preferences.customWhispers(), QStringList({"two", "three"}));

    // Fetched again, because the change to the list may have replaced the row's items and with
    // them the earlier editor.
    editor = testing::findVisibleItem(view->root(), "whisperEditor");
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->property("text").toString(), "three");
    // Puts the caret behind the last letter wherever it stood, so " more" is appended.
    view->key(Qt::Key_End);
    view->type(" more");
    view->key(Qt::Key_Return);
    EXPECT_EQ(prefs->preferences.customWhispers(), QStringList({"two", "three more"}));
}

// A help note hangs in the window's top layer while it shows.
QQuickItem *shownHelpNote(ViewHarness &view)
{
    // The note is a sibling of the root view and not below it, so item(), which searches from the
    // root, would not find it.
    for (QQuickItem *item : view.window().contentItem()->childItems())
        if (item->objectName() == QLatin1String("helpNote") && item->isVisible()) return item;
    return nullptr;
}

// A chip with no help of its own shows no empty note over the fields under it;
// a control with help still shows its note.
TEST_F(StudioWindow, OnlyControlsWithHelpShowANote)
{
    auto view = open();
    for (const char *chip : {"deadlineChip", "filter-typing"}) {
        SCOPED_TRACE(chip);
        view->hover(view->item(chip));
        // An absence cannot be polled for, so this waits a fixed time before looking. The check
        // for the guide button can poll and ends as soon as the note appears.
        view->settle(1200);
        EXPECT_EQ(shownHelpNote(*view), nullptr);
    }
    view->hover(view->item("guideButton"));
    ASSERT_TRUE(testing::waitUntil([&] { return shownHelpNote(*view) != nullptr; }, 3000));
    EXPECT_EQ(shownHelpNote(*view)->childItems().first()->property("text").toString(), "How Quietlume works");
}

TEST_F(StudioWindow, TheAboutCardShowsThisBuildsVersion)
{
    auto view = open();
    EXPECT_EQ(view->item("versionLine")->property("text").toString(), QStringLiteral(QL_ABOUT_VERSION_LINE));
    view->click(view->item("licensesButton"));
    view->click(view->item("guideButton"));
    // Comparing the whole list checks the order too, and that each click led to one call.
    EXPECT_EQ(delegate.calls, QStringList({"showAcknowledgements", "showGuide"}));
}

}  // namespace
}  // namespace quietlume

namespace quietlume {
namespace {

TEST(AcknowledgementsWindow, ShowsTheCreditAndTheBundledLicences)
{
    if (!testing::haveDisplay()) GTEST_SKIP() << "no DISPLAY: scripts/test.sh starts Xvfb";
    // Declared before the view, so it outlives the view that points to it.
    testing::RecordingDelegate delegate;
    ViewHarness view(QStringLiteral("qrc:/qt/qml/Quietlume/Studio/AcknowledgementsView.qml"),
                     QVariantMap{{"delegate", QVariant::fromValue<QObject *>(&delegate)}}, QSize(620, 560));
    ASSERT_TRUE(view.root());
    const QStringList chunks = view.root()->property("licenseChunks").toStringList();
    ASSERT_FALSE(chunks.isEmpty());
    EXPECT_TRUE(chunks.first().startsWith("Data files shipped with Quietlume"));
    // Joined before the search, so a name split between two chunks is still found.
    EXPECT_TRUE(chunks.join(QString()).contains("libqt6core6")) << "the licences come from the packages' own files";
    view.click(view.item("doneButton"));
    EXPECT_EQ(delegate.calls, QStringList{"closeAcknowledgements"});
}

// Every named row of the guide sets its term apart as laid out on screen: the
// term's glyphs in the 13 px serif, the sentence's in the 12 px paragraph face,
// the words of both plain as written.
TEST(GuideWindow, NamedRowsKeepTheirTermsOwnType)
{
    if (!testing::haveDisplay()) GTEST_SKIP() << "no DISPLAY: scripts/test.sh starts Xvfb";
    ViewHarness view(QStringLiteral("qrc:/qt/qml/Quietlume/Guide/GuideView.qml"), {}, QSize(480, 620));
    QList<NamedParagraph *> rows;
    for (QQuickItem *item : testing::allItems(view.root()))
        if (auto *row = qobject_cast<NamedParagraph *>(item); row && row->isVisible()) rows << row;
    ASSERT_EQ(rows.size(), 12) << "nine named rows and the three filters";

    // QFontInfo gives the family really in use, not the one asked for, which is what the glyph
    // runs report below.
    const QString serif = QFontInfo(rows.first()->termFont()).family();
    const QString paragraph = QFontInfo(rows.first()->sentenceFont()).family();
    // With one family for both, the checks below could not tell a term from its sentence.
    ASSERT_NE(serif, paragraph);
    for (NamedParagraph *row : rows) {
        SCOPED_TRACE(row->text().toStdString());
        const int termLength = int(row->term().size());
        const int sentenceLength = int(row->sentence().size());
        // The text is the term, one separating character, then the sentence. "Typing:" has 7
        // characters, so it takes positions 0 to 6 and its sentence starts at 8.
        const struct {
            QList<QGlyphRun> glyphs;
            QString family;
            int pixels;
        } runs[] = {{row->layout().glyphRuns(0, termLength), serif, 13},
                    {row->layout().glyphRuns(termLength + 1, sentenceLength), paragraph, 12}};
        for (const auto &run : runs) {
            // With no glyphs the loop below would check nothing and the row would pass.
            ASSERT_FALSE(run.glyphs.isEmpty());
            for (const QGlyphRun &glyphs : run.glyphs) {
                EXPECT_EQ(glyphs.rawFont().familyName(), run.family);
                EXPECT_EQ(glyphs.rawFont().pixelSize(), run.pixels);
            }
        }
        EXPECT_GT(row->implicitHeight(), 0);
    }
    const auto record =
        std::find_if(rows.begin(), rows.end(), [](NamedParagraph *row) { return row->term() == "The record"; });
    ASSERT_NE(record, rows.end());
    EXPECT_TRUE((*record)->text().startsWith("The record in the middle of the panel is the whole transport."));
    const auto typing =
        std::find_if(rows.begin(), rows.end(), [](NamedParagraph *row) { return row->term() == "Typing:"; });
    EXPECT_NE(typing, rows.end()) << "the filter list names each filter with a colon";
}

}  // namespace
}  // namespace quietlume
