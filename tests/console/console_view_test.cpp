/*
 * Opens the developer console on a real AppModel and checks that its texts follow the model. The
 * model is built with silent observers and with its files in a temporary folder, so a test depends
 * neither on the user's settings nor on system events. One test looks at the QML items in a shown
 * window, another at the view model's signals without a window. Both need the shared application
 * object first.
 */
#include "console_view_model.h"
#include "dev_console.h"

#include "quietlume/appmodel/app_model.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// A statically linked QML plugin has to be imported by name, and at global scope, before an engine
// can find its module.
Q_IMPORT_QML_PLUGIN(Quietlume_ConsolePlugin)

namespace quietlume {
namespace {

// Qt allows one application object at a time, so the first call creates it and later calls share
// it. It keeps references to argc and argv, which is why they are static.
QGuiApplication &application()
{
    static int argc = 1;
    static char name[] = "console_tests";
    static char *argv[] = {name, nullptr};
    static QGuiApplication *app = new QGuiApplication(argc, argv);
    return *app;
}

// The settings, presets and journal live under `folder`, which must therefore outlive the model.
std::unique_ptr<AppModel> quietModel(const QTemporaryDir &folder)
{
    AppModel::Services services;
    services.settings = std::make_shared<QSettings>(folder.path() + "/settings.ini", QSettings::IniFormat);
    services.cpuBrandString = [] { return QString(); };
    services.presetDirectory = folder.path() + "/Presets";
    services.journalPath = folder.path() + "/sessions.jsonl";
    services.sleepObserver = std::make_unique<SilentObserver>();
    services.memoryPressureObserver = std::make_unique<SilentObserver>();
    services.tuningLogFolder = folder.path() + "/docs";
    return std::make_unique<AppModel>(std::move(services));
}

TEST(DevConsole, OpensOnlyWhenAsked)
{
    // Being set is not enough: "0" must keep the console closed.
    qputenv("QUIETLUME_DEV_CONSOLE", "0");
    EXPECT_FALSE(DevConsole::requested());
    qputenv("QUIETLUME_DEV_CONSOLE", "1");
    EXPECT_TRUE(DevConsole::requested());
    qunsetenv("QUIETLUME_DEV_CONSOLE");
}

TEST(DevConsole, ShowsTheModelsStateAndFollowsIt)
{
    application();
    QTemporaryDir folder;
    auto model = quietModel(folder);
    // Declared after the model, so it is destroyed first and its QML never outlives the model it
    // shows.
    QQmlEngine engine;
    QQuickWindow *window = DevConsole::open(*model, engine);
    ASSERT_NE(window, nullptr);
    // The window has to be on screen before its items are read and its picture is taken.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    // findChild() looks items up by objectName, so renaming them in the QML breaks this test.
    auto *status = window->findChild<QQuickItem *>("statusLine");
    auto *transport = window->findChild<QQuickItem *>("transport");
    ASSERT_TRUE(status && transport);
    EXPECT_EQ(status->property("text").toString(), "idle");
    EXPECT_EQ(transport->property("text").toString(), "Start");

    model->logTuningSnapshot();  // no docs folder here
    EXPECT_EQ(status->property("text").toString(), "tuning snapshot unavailable (running outside the dev repo)");

    // Saving does not create folders, so the target folder is made first.
    QDir().mkpath(QStringLiteral(QL_SCREENSHOT_DIR));
    window->grabWindow().save(QStringLiteral(QL_SCREENSHOT_DIR "/console.png"));
}

TEST(ConsoleViewModel, DerivedTextsNotifyOnlyOnChange)
{
    application();
    QTemporaryDir folder;
    auto model = quietModel(folder);
    ConsoleViewModel view;
    view.setModel(model.get());
    // The spies come after setModel(), so they count only what the model changes later.
    QSignalSpy vinyl(&view, &ConsoleViewModel::vinylValueChanged);
    QSignalSpy mode(&view, &ConsoleViewModel::modeLineChanged);
    EXPECT_EQ(view.vinylValue(), "210s");
    model->setVinylReseedOn(false);
    // Turning vinyl off changes "210s" to "off", one signal. The new 100 seconds leave the text at
    // "off", so no second one may follow.
    model->setVinylTakeSeconds(100);
    EXPECT_EQ(view.vinylValue(), "off");
    EXPECT_EQ(vinyl.count(), 1) << "the seconds do not show while off";
    model->setManualMode(true);
    // Setting the same mode again leaves the text as it was and must stay quiet.
    model->setManualMode(true);
    EXPECT_EQ(mode.count(), 1);
    EXPECT_FALSE(view.sessionButtonsEnabled());
}

}  // namespace
}  // namespace quietlume
