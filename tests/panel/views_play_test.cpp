// The first start of a day as a user makes it, with the demo model and a private
// PulseAudio server: a click on the record with an empty list opens the opening
// moment, a typed task and Return fill the list, and Play starts the music and the
// focus session together.
// First: its helpers name ::testing before the audio helpers add quietlume::testing.
#include "x_driver.h"

#include "app_preferences.h"
#include "notch_presenter.h"
#include "demo_over_pulse.h"
#include "quietlume/appmodel/app_model.h"
#include "task_store.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// Statically linked QML plugins have to be imported by name, or their types are not registered
// when the view loads. The macro must stay at global scope, outside the namespaces below.
Q_IMPORT_QML_PLUGIN(Quietlume_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Quietlume_PanelPlugin)
Q_IMPORT_QML_PLUGIN(Quietlume_CratePlugin)

namespace quietlume::testing {
namespace {

using test::settle;
using test::waitFor;
using test::xdo;

// Depth-first search by object name that returns the first match, or null if there is none. It
// follows visual children, since an item's QObject parent can differ from the item it is shown in.
// The starting item must not be null.
QQuickItem *findIn(QQuickItem *item, const QString &name)
{
    if (item->objectName() == name) return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findIn(child, name)) return found;
    return nullptr;
}

TEST(PanelPlay, AnEmptyDayAsksForTasksAndPlayStartsTheMusicAndTheSession)
{
    // These checks come before the GUI application is created, because Qt ends the process when it
    // cannot reach a display, which would turn a skip into a crash.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "no DISPLAY: needs an X server (scripts/test.sh starts Xvfb)";
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) GTEST_SKIP() << "xdotool is not installed";
    test::ensureGuiApplication();
    DemoOverPulse demo;
    if (const QString reason = demo.skipReason(); !reason.isEmpty()) GTEST_SKIP() << reason.toStdString();
    ASSERT_TRUE(demo.start()) << "pulseaudio did not start";

    // Declared ahead of everything that keeps files in it, so it is destroyed last and the
    // directory is removed only after its users are gone.
    QTemporaryDir folder;
    AppModel::Services services = AppModel::Services::defaults();
    services.settings = std::make_shared<QSettings>(folder.filePath("model.conf"), QSettings::IniFormat);
    // 16 shifted left by 30 is 17,179,869,184 bytes, or 16 GiB. Fixing this and the empty
    // processor name keeps the host machine's own values out of the model's setup.
    services.physicalMemory = 16ull << 30;
    services.cpuBrandString = [] { return QString(); };
    services.presetDirectory = folder.filePath("presets");
    services.journalPath = folder.filePath("journal.jsonl");
    services.tuningLogFolder = folder.path();
    services.outputOptions.backends = {AudioOutput::Backend::PulseAudio};
    AppModel model(std::move(services));
    // Both the presenter and the preferences hold a pointer to this one object, so it has to be
    // declared before them and outlive them.
    QSettings settings(folder.filePath("Quietlume.conf"), QSettings::IniFormat);
    NotchPresenter presenter(&settings);
    AppPreferences prefs(&settings);
    TaskStore store(folder.filePath("tasks"));

    // Parks the pointer outside the 700 by 700 window that opens at the origin, so no hover is in
    // effect before the first deliberate move.
    xdo({QStringLiteral("mousemove"), QStringLiteral("1500"), QStringLiteral("900")});
    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    view.setColor(Qt::darkGray);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    // Initial properties apply when the root object is created, which setSource does, so they must
    // be set first. The view is declared after the objects it refers to and is therefore destroyed
    // before them.
    view.setInitialProperties({{"appModel", QVariant::fromValue<QObject *>(&model)},
                               {"presenter", QVariant::fromValue<QObject *>(&presenter)},
                               {"taskStore", QVariant::fromValue<QObject *>(&store)},
                               {"preferences", QVariant::fromValue<QObject *>(&prefs)}});
    view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Quietlume/Panel/NotchRootView.qml")));
    ASSERT_EQ(view.status(), QQuickView::Ready);
    view.resize(700, 700);
    view.setPosition(0, 0);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    // xdotool's typing goes to whichever X window holds the keyboard focus, so the focus is set
    // explicitly and waited for.
    xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(view.winId())});
    auto find = [&](const char *name) { return findIn(view.rootObject(), QString::fromLatin1(name)); };
    // Maps the item's centre to screen coordinates once, then moves, pauses and clicks. An item
    // still sliding would have left that spot, which is why the calls below settle first. The item
    // must not be null.
    auto clickOn = [&](QQuickItem *item) {
        const QPoint at = view.mapToGlobal(item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        xdo({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
        settle(60);
        xdo({QStringLiteral("click"), QStringLiteral("1")});
    };

    presenter.expand();
    ASSERT_TRUE(waitFor([&] { return find("record") != nullptr; }));
    settle(900);
    clickOn(find("record"));
    ASSERT_TRUE(waitFor([&] { return find("openingMoment") != nullptr; })) << "an empty day asks for tasks first";
    // The click must only park the start: music stays off until the Play button is used.
    EXPECT_FALSE(model.isRunning());

    QQuickItem *field = find("taskAddField");
    ASSERT_TRUE(field);
    // Keys typed before the field has focus would go elsewhere and the task would be lost or cut
    // short.
    ASSERT_TRUE(waitFor([&] { return field->hasActiveFocus(); }));
    xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("write the report")});
    xdo({QStringLiteral("key"), QStringLiteral("Return")});
    ASSERT_TRUE(waitFor([&] { return store.count() == 1; }));

    QQuickItem *play = find("playButton");
    ASSERT_TRUE(play);
    settle(600);
    clickOn(play);
    ASSERT_TRUE(waitFor([&] { return !model.hasPendingTaskEntry(); })) << "Play takes the parked start";
    // Starting includes getting the model ready, so this wait has a much larger limit than the
    // others, and the model's status is printed if it runs out.
    ASSERT_TRUE(waitFor([&] { return model.isRunning() && !model.busy(); }, 120000)) << model.status().toStdString();
    EXPECT_TRUE(waitFor([&] { return model.sessionActive(); })) << "Play starts the focus session with the music";
    EXPECT_EQ(model.sessionPhaseKindName(), QStringLiteral("focus"));
    EXPECT_FALSE(model.hasPendingTaskEntry());

    // The view goes first, so no QML is on screen reacting to the model while it shuts down.
    view.close();
    model.shutdown();
}

}  // namespace
}  // namespace quietlume::testing
