#include "studio_fixture.h"
#include "view_harness.h"

#include "quietlume/appmodel/app_model.h"

#include <QQmlProperty>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quietlume {
namespace {

using testing::PreferencesOnDisk;
using testing::RecordingDelegate;
using testing::ViewHarness;

// An app model whose stores live in a folder of the test's own.
struct ModelOnDisk {
    QTemporaryDir folder;
    std::unique_ptr<AppModel> model;
    ModelOnDisk()
    {
        AppModel::Services services = AppModel::Services::defaults();
        services.settings = std::make_shared<QSettings>(folder.filePath("model.ini"), QSettings::IniFormat);
        services.presetDirectory = folder.filePath("presets");
        services.journalPath = folder.filePath("journal.json");
        model = std::make_unique<AppModel>(std::move(services));
    }
};

class StudioWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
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
    EXPECT_EQ(prefs->preferences.deadlineMinutes(), 7 * 60 + 30);
    const auto expected = prefs->preferences.deadlineToday(QDateTime::currentDateTime(), QTimeZone::systemTimeZone());
    ASSERT_TRUE(app->model->wallClockDeadline());
    EXPECT_EQ(*app->model->wallClockDeadline(), *expected);
    EXPECT_EQ(status->property("text").toString(), "nothing waiting");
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
    view->click(input(view->item("focus2")));
    EXPECT_EQ(view->item("applyStatus")->property("text").toString(), "nothing waiting");
    EXPECT_EQ(prefs->preferences.shapes()[2].breakMinutes, 0);
}

QQuickItem *whisperEntry(ViewHarness &view, const QString &line)
{
    for (QQuickItem *item : testing::allItems(view.root())) {
        if (item->objectName().startsWith("whisper-") && item->property("line").toString() == line) return item;
    }
    ADD_FAILURE() << "no whisper row for " << line.toStdString();
    return nullptr;
}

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
    view->click(testing::findVisibleItem(one, "crossButton"));
    EXPECT_EQ(prefs->preferences.customWhispers(), QStringList({"two", "three"}));

    editor = testing::findVisibleItem(view->root(), "whisperEditor");
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->property("text").toString(), "three");
    view->key(Qt::Key_End);
    view->type(" more");
    view->key(Qt::Key_Return);
    EXPECT_EQ(prefs->preferences.customWhispers(), QStringList({"two", "three more"}));
}

TEST_F(StudioWindow, TheAboutCardShowsThisBuildsVersion)
{
    auto view = open();
    EXPECT_EQ(view->item("versionLine")->property("text").toString(), QStringLiteral(QL_ABOUT_VERSION_LINE));
    view->click(view->item("licensesButton"));
    view->click(view->item("guideButton"));
    EXPECT_EQ(delegate.calls, QStringList({"showAcknowledgements", "showGuide"}));
}

}  // namespace
}  // namespace quietlume

namespace quietlume {
namespace {

TEST(AcknowledgementsWindow, ShowsTheCreditAndTheBundledLicences)
{
    if (!testing::haveDisplay()) GTEST_SKIP() << "no DISPLAY: scripts/test.sh starts Xvfb";
    testing::RecordingDelegate delegate;
    ViewHarness view(QStringLiteral("qrc:/qt/qml/Quietlume/Studio/AcknowledgementsView.qml"),
                     QVariantMap{{"delegate", QVariant::fromValue<QObject *>(&delegate)}}, QSize(620, 560));
    ASSERT_TRUE(view.root());
    const QStringList chunks = view.root()->property("licenseChunks").toStringList();
    ASSERT_FALSE(chunks.isEmpty());
    EXPECT_TRUE(chunks.first().startsWith("Data files shipped with Quietlume"));
    EXPECT_TRUE(chunks.join(QString()).contains("libqt6core6")) << "the licences come from the packages' own files";
    view.click(view.item("doneButton"));
    EXPECT_EQ(delegate.calls, QStringList{"closeAcknowledgements"});
}

}  // namespace
}  // namespace quietlume
