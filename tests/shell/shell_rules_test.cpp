/*
 * Checks the shell's decision rules with tables of inputs and expected results, then runs two
 * single-instance scenarios with real files in a temporary folder. The tray menu, window keys and
 * first-run plan are compared by value. The first-run test redirects a program-wide install
 * location and puts it back at the end, and the single-instance tests need the application object
 * before they claim anything.
 */
#include "first_run_plan.h"
#include "menu_items.h"
#include "single_instance.h"
#include "test_application.h"
#include "window_keys.h"

#include "quietlume/download/weights_install.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace quietlume {
namespace {

TEST(TrayMenuItems, TitlesAndStatesFollowTheSessionAndTheUpdater)
{
    const auto idle = menuItems({false, false});
    // Stops the test on a wrong size, because the checks below index up to position 9. The ten
    // entries include two separators.
    ASSERT_EQ(idle.size(), 10u);
    QStringList titles;
    // Separators become "-" so that the one list comparison also fixes where they stand.
    for (const MenuItem &item : idle)
        titles.append(item.id == MenuItemId::Separator ? QStringLiteral("-") : item.title);
    EXPECT_EQ(titles, (QStringList{"Start pomodoro", "Open the panel", "Today's list…", "-", "Whisper now (preview)",
                                   "Options…", "How it works…", "Check for Updates…", "-", "Quit Quietlume"}));
    EXPECT_EQ(idle[5].shortcut, QStringLiteral("Ctrl+,"));
    EXPECT_EQ(idle[9].shortcut, QStringLiteral("Ctrl+Q"));
    // Position 7 is the update check. It is disabled with both flags false and enabled in the
    // second call, where both are true.
    EXPECT_FALSE(idle[7].enabled);

    const auto running = menuItems({true, true});
    EXPECT_EQ(running[0].title, QStringLiteral("End session"));
    EXPECT_TRUE(running[7].enabled);
}

// A manifest with one "base" file of 4 bytes; "small" lists no files but a size.
WeightsManifest demoManifest()
{
    WeightsManifest m;
    m.repo = QStringLiteral("demo/weights");
    m.revision = QStringLiteral("main");
    m.installRootName = QStringLiteral("demo-weights");
    // Only "base" is entered, so a lookup of "small" finds no tier. The size of 4 matches the
    // "1234" that the first-run test writes.
    m.tiers[QStringLiteral("base")] = TierManifest{4, {WeightFile{QStringLiteral("resources/a.bin"), 4, {}}}};
    return m;
}

TEST(WindowKeys, CtrlWClosesTheAppsOwnWindowsAndEscTheAcknowledgements)
{
    using enum WindowKeyAction;
    constexpr auto ctrl = Qt::ControlModifier;
    struct Row {
        const char *name;
        int key;
        Qt::KeyboardModifiers modifiers;
        AppWindow window;
        WindowKeyAction expected;
    };
    // The keypad modifier is ignored, while an added Shift makes Ctrl+W and Esc do nothing. Ctrl+W
    // depends on the window, so AppWindow::Other gives None, yet Ctrl+Q quits even there.
    const Row rows[] = {
        {"ctrlWInTheSettings", Qt::Key_W, ctrl, AppWindow::Settings, CloseWindow},
        {"ctrlWInTheGuide", Qt::Key_W, ctrl, AppWindow::Guide, CloseWindow},
        {"ctrlWInTheAcknowledgements", Qt::Key_W, ctrl, AppWindow::Acknowledgements, CloseWindow},
        {"ctrlWOnAKeypadLayout", Qt::Key_W, ctrl | Qt::KeypadModifier, AppWindow::Guide, CloseWindow},
        {"ctrlWElsewhere", Qt::Key_W, ctrl, AppWindow::Other, None},
        {"ctrlShiftW", Qt::Key_W, ctrl | Qt::ShiftModifier, AppWindow::Settings, None},
        {"plainW", Qt::Key_W, Qt::NoModifier, AppWindow::Settings, None},
        {"escInTheAcknowledgements", Qt::Key_Escape, Qt::NoModifier, AppWindow::Acknowledgements, CloseWindow},
        {"escInTheSettings", Qt::Key_Escape, Qt::NoModifier, AppWindow::Settings, None},
        {"shiftEscInTheAcknowledgements", Qt::Key_Escape, Qt::ShiftModifier, AppWindow::Acknowledgements, None},
        {"ctrlQAnywhere", Qt::Key_Q, ctrl, AppWindow::Other, Quit},
        {"ctrlCommaInTheGuide", Qt::Key_Comma, ctrl, AppWindow::Guide, ShowOptions},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(windowKeyAction(row.key, row.modifiers, row.window), row.expected);
    }
}

TEST(FirstRunPlanning, WindowOnlyWhenThePlannedTiersWeightsAreMissing)
{
    QTemporaryDir base;
    // Must be set before localPath() is called below, so that the test's files land in the
    // temporary folder and not in the real install location.
    WeightsInstall::installBaseOverride() = base.path();
    const WeightsManifest manifest = demoManifest();

    struct Row {
        const char *name;
        bool withManifest;
        bool small;
        bool modelReady;
        bool installFile;
        FirstRunPlan::Action action;
        const char *tier;
        qint64 totalBytes;
    };
    // With a manifest the files decide: "base" without its file shows the window and counts 4
    // bytes, with it nothing is left to do. A tier the manifest lacks shows the window with 0
    // bytes, even though the "base" file is there. Without a manifest modelReady decides between
    // Nothing and LogFault.
    const Row rows[] = {
        {"freshDataFolder", true, false, false, false, FirstRunPlan::Action::ShowWindow, "base", 4},
        {"installed", true, false, false, true, FirstRunPlan::Action::Nothing, "base", 0},
        {"tierMissingFromManifest", true, true, false, true, FirstRunPlan::Action::ShowWindow, "small", 0},
        {"noManifestButReady", false, false, true, false, FirstRunPlan::Action::Nothing, "base", 0},
        {"noManifestNoWeights", false, true, false, false, FirstRunPlan::Action::LogFault, "small", 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString file =
            WeightsInstall::localPath(manifest.tiers.at(QStringLiteral("base")).files[0], manifest.installRootName);
        // The rows share one install folder, so a file written for an earlier row would make a
        // later one look installed. Removing a file that is not there does no harm here.
        QFile::remove(file);
        if (row.installFile) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            // The four bytes reach the disk when the QFile goes out of scope at the end of this
            // block, before planFirstRun looks for them.
            out.write("1234");
        }
        const FirstRunPlan plan =
            planFirstRun(row.withManifest ? std::optional(manifest) : std::nullopt, row.small, row.modelReady);
        EXPECT_EQ(plan.action, row.action);
        EXPECT_EQ(plan.tier, QLatin1String(row.tier));
        EXPECT_EQ(plan.totalBytes, row.totalBytes);
    }
    // The override outlives this test, and its folder is about to be deleted with the
    // QTemporaryDir.
    WeightsInstall::installBaseOverride().reset();
    EXPECT_EQ(missingManifestFault(QStringLiteral("small")),
              QStringLiteral("weights manifest failed to load AND tier small weights are incomplete: onboarding "
                             "cannot be shown and playback will fail. Check that weights-manifest.json is in the "
                             "app bundle."));
}

TEST(SingleInstance, SecondClaimHandsOverToTheFirst)
{
    test::ensureCoreApplication();
    QTemporaryDir runtime;
    const QString folder = runtime.filePath(QStringLiteral("quietlume"));

    SingleInstance first(folder);
    ASSERT_EQ(first.claim(), SingleInstance::Role::Primary);
    // The mask keeps the read bits of group and others; an empty result means neither may list the
    // folder.
    EXPECT_EQ(QFile::permissions(folder) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    QSignalSpy opened(&first, &SingleInstance::openPanelRequested);

    bool answered = false;
    // The second claim needs its own thread: its request waits up to 5 seconds for an answer,
    // while the first instance can only answer when this thread runs its event loop.
    std::thread second([&] {
        SingleInstance later(folder);
        if (later.claim() == SingleInstance::Role::Secondary) answered = later.askPrimaryToOpenPanel(5000);
    });
    // wait() runs the event loop that serves the request. This is an EXPECT because leaving the
    // test before join() would destroy a running thread and end the program.
    EXPECT_TRUE(opened.wait(5000));
    second.join();
    // Read only after join(), so the other thread's write to the flag is complete.
    EXPECT_TRUE(answered);
}

TEST(SingleInstance, LeftoverLockAndSocketOfADeadProcessAreTakenOver)
{
    test::ensureCoreApplication();
    QTemporaryDir runtime;
    const QString folder = runtime.filePath(QStringLiteral("quietlume"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // A lock naming a process that does not exist, and a dead socket file.
    QFile lock(folder + QStringLiteral("/instance.lock"));
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    // The process id lies above the highest Linux allows, 4194304, so no process can have it. The
    // host name is this machine's own, since a process id can only be checked on the machine it
    // belongs to.
    lock.write("999999999\nquietlume\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    lock.close();
    // An ordinary file is enough to occupy the socket's name, which a new server could not bind to
    // while it is there.
    QFile socket(folder + QStringLiteral("/instance.socket"));
    ASSERT_TRUE(socket.open(QIODevice::WriteOnly));
    socket.close();

    SingleInstance instance(folder);
    EXPECT_EQ(instance.claim(), SingleInstance::Role::Primary);
}

}  // namespace
}  // namespace quietlume
