// Keeping the sound that plays from the crate, as a user does it: the demo model plays
// through a private PulseAudio server, a click on "+" opens the naming field, a typed
// name and Return keep the sound as a JSON file and a clip of at most 10 s.

#include "crate_view_model.h"

#include "demo_over_pulse.h"

#include "quietlume/appmodel/app_model.h"
#include "quietlume/presets/preset_store.h"
#include "quietlume/presets/wav_file.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// Statically linked QML modules have to be imported by name, or the scene cannot find their types.
// The macros stand outside the namespaces because they declare global symbols.
Q_IMPORT_QML_PLUGIN(Quietlume_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Quietlume_CratePlugin)

namespace quietlume::testing {
namespace {

// Blocks until the tool exits. A tool that is missing or crashes gives a negative code, so it
// counts as a failure here.
bool xdotool(const QStringList &args) { return QProcess::execute(QStringLiteral("xdotool"), args) == 0; }

TEST(CrateKeepsASound, PlusThenReturnKeepsTheSoundThatPlays)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs an X server (scripts/test.sh starts Xvfb)";
    // Declared before the model, so it is destroyed after it and the sound server object outlives
    // the output that plays through it.
    DemoOverPulse demo;
    if (const QString reason = demo.skipReason(); !reason.isEmpty()) GTEST_SKIP() << reason.toStdString();
    ASSERT_TRUE(demo.start()) << "pulseaudio did not start";

    // Settings, presets, journal and tuning log all go into this folder, which keeps the test away
    // from the user's own data and starts it with no presets.
    QTemporaryDir folder;
    AppModel::Services services = AppModel::Services::defaults();
    services.settings = std::make_shared<QSettings>(folder.filePath("settings.ini"), QSettings::IniFormat);
    // A fixed 16 GiB and an empty processor name keep the run independent of the machine it is on.
    services.physicalMemory = 16ull << 30;
    services.cpuBrandString = [] { return QString(); };
    services.presetDirectory = folder.filePath("Presets");
    services.journalPath = folder.filePath("sessions.jsonl");
    services.tuningLogFolder = folder.path();
    services.outputOptions.backends = {AudioOutput::Backend::PulseAudio};
    AppModel model(std::move(services));

    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    // Has to be set before the source is loaded, since the bindings of the scene are evaluated
    // during loading.
    view.rootContext()->setContextProperty(QStringLiteral("sharedAppModel"), &model);
    view.setResizeMode(QQuickView::SizeViewToRootObject);
    view.setSource(QUrl(QStringLiteral("qrc:/crate-test/CrateWindowScene.qml")));
    ASSERT_EQ(view.status(), QQuickView::Ready);
    view.setPosition(100, 100);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto *crate = view.rootObject()->findChild<CrateViewModel *>(QStringLiteral("crate"));
    ASSERT_TRUE(crate);

    model.toggleAsync();
    // Starting may take up to two minutes. Waiting for busy to clear as well avoids saving in the
    // middle of the start.
    QTRY_VERIFY_WITH_TIMEOUT(model.isRunning() && !model.busy(), 120000);
    QTest::qWait(2000);  // some sound for the clip
    ASSERT_TRUE(crate->canSave());

    // The "+" pill sits at the row's start (x 20..48 in the scene).
    const QPoint pill = view.mapToGlobal(QPoint(20 + 14, 14 + 16));
    // The click goes through the X server like a real one. The point is the middle of the pill, 34
    // across and 30 down in the scene, mapped to screen coordinates.
    ASSERT_TRUE(xdotool({"mousemove", QString::number(pill.x()), QString::number(pill.y())}));
    // The wait runs the event loop, so the move can be handled before the click arrives.
    QTest::qWait(100);
    ASSERT_TRUE(xdotool({"click", "1"}));
    QTRY_VERIFY(crate->naming());
    // Keys typed before the field has focus would be lost.
    QTRY_VERIFY(view.activeFocusItem() && view.activeFocusItem()->objectName() == "crateNamingInput");
    ASSERT_TRUE(xdotool({"type", "--delay", "20", "late train"}));
    // Return must wait for the whole name, otherwise a shorter one could be saved.
    QTRY_COMPARE(crate->newName(), QStringLiteral("late train"));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    QTRY_VERIFY(!crate->naming());

    QTRY_COMPARE(model.presets().size(), 1);
    EXPECT_EQ(model.presets().first().name, QStringLiteral("late train"));
    EXPECT_EQ(model.status(), QString::fromUtf8("saved preset \u201clate train\u201d (with sound)"));
    const QStringList files = QDir(folder.filePath("Presets")).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(files.filter(QStringLiteral(".json")).size(), 1) << files.join(' ').toStdString();
    const PresetStore store(folder.filePath("Presets"));
    QFile clip(*store.audioPromptPath(model.presets().first()));
    ASSERT_TRUE(clip.open(QIODevice::ReadOnly));
    const auto kept = WAVFile::decode(clip.readAll());
    ASSERT_TRUE(kept);
    EXPECT_GT(kept->left.size(), 0u);
    // Counts the samples of one channel: ten seconds at 48000 per second are 480000.
    EXPECT_LE(kept->left.size(), std::size_t(48000 * 10));
    // The new sleeve joins the row among the kept sounds.
    QTRY_COMPARE(crate->rowCount(), 5);

    // The window goes first, because its scene is bound to the model that is shut down next.
    view.close();
    model.shutdown();
}

}  // namespace
}  // namespace quietlume::testing

int main(int argc, char **argv)
{
    // Qt reads the platform when the application object is built, so this has to come first.
    // Without a display, offscreen lets the program start and the test skip itself.
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
