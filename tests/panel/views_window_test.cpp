// The notch panel's root view on a real X window with the real app model,
// presenter, preferences and task store (temporary folders, settings in a fresh
// file), driven through the X server with xdotool as a user would.

#include "app_preferences.h"
#include "notch_panel.h"
#include "notch_presenter.h"
#include "panel_state.h"
#include "spin_visibility.h"
#include "quietlume/appmodel/app_model.h"
#include "scratch_disk.h"
#include "task_store.h"
#include "today_file.h"
#include "x_driver.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

Q_IMPORT_QML_PLUGIN(Quietlume_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Quietlume_PanelPlugin)
Q_IMPORT_QML_PLUGIN(Quietlume_CratePlugin)

using namespace quietlume;

namespace {

using test::key;
using test::settle;
using test::waitFor;
using test::xdo;

class NotchWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "no DISPLAY: these tests need an X server (scripts/test.sh starts Xvfb)";
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "xdotool is not installed";
        test::ensureGuiApplication();
        settings = std::make_unique<QSettings>(folder.filePath(QStringLiteral("Quietlume.conf")), QSettings::IniFormat);
        AppModel::Services services = AppModel::Services::defaults();
        services.settings =
            std::make_shared<QSettings>(folder.filePath(QStringLiteral("model.conf")), QSettings::IniFormat);
        services.presetDirectory = folder.filePath(QStringLiteral("presets"));
        services.journalPath = folder.filePath(QStringLiteral("journal.json"));
        model = std::make_unique<AppModel>(std::move(services));
        presenter = std::make_unique<NotchPresenter>(settings.get());
        prefs = std::make_unique<AppPreferences>(settings.get());
        store = std::make_unique<TaskStore>(folder.filePath(QStringLiteral("tasks")));
        show();
    }

    void TearDown() override
    {
        view.reset();
        store.reset();
        prefs.reset();
        presenter.reset();
        model.reset();
    }

    void show()
    {
        // The pointer rests away from the window, as a user's would.
        xdo({QStringLiteral("mousemove"), QStringLiteral("1500"), QStringLiteral("900")});
        view = std::make_unique<QQuickView>();
        view->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        view->setColor(Qt::darkGray);
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setInitialProperties({{"appModel", QVariant::fromValue<QObject *>(model.get())},
                                    {"presenter", QVariant::fromValue<QObject *>(presenter.get())},
                                    {"taskStore", QVariant::fromValue<QObject *>(store.get())},
                                    {"preferences", QVariant::fromValue<QObject *>(prefs.get())}});
        view->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Quietlume/Panel/NotchRootView.qml")));
        ASSERT_EQ(view->status(), QQuickView::Ready) << "the root view did not load";
        view->resize(700, 700);
        view->setPosition(0, 0);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(view->winId())});
        panel = view->rootObject()->property("panel").value<NotchPanel *>();
        surface = view->rootObject()->property("surface").value<QQuickItem *>();
        ASSERT_TRUE(panel && surface);
    }

    // Through the item tree: what a Repeater builds is not a QObject child of the root.
    static QQuickItem *findIn(QQuickItem *item, const QString &name)
    {
        if (item->objectName() == name) return item;
        for (QQuickItem *child : item->childItems())
            if (QQuickItem *found = findIn(child, name)) return found;
        return nullptr;
    }

    QQuickItem *find(const char *name) const { return findIn(view->rootObject(), QString::fromLatin1(name)); }

    // As the app starts: today's list read from `directory`, then the window.
    void startWithTasksIn(const QString &directory)
    {
        view.reset();
        store = std::make_unique<TaskStore>(directory);
        show();
    }

    void openTaskZone()
    {
        ASSERT_TRUE(hoverUntil(find("taskZone"), {20, 10}, [&] { return panel->state()->taskZoneOpen(); }))
            << "the pointer opens the zone";
        settle(500);
    }

    void pointAt(QQuickItem *item, QPointF within = {-1, -1})
    {
        if (within.x() < 0) within = QPointF(item->width() / 2, item->height() / 2);
        const QPoint at = view->mapToGlobal(item->mapToScene(within).toPoint());
        // Without --sync: it waits for a motion that never comes when the pointer is there already.
        xdo({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
        settle(60);
    }

    // Points at `item` until `condition` holds. On a busy machine the panel may still
    // be settling when the pointer first arrives, and a pointer that stays put sends no
    // second motion: each try comes back to the spot from one pixel aside.
    bool hoverUntil(QQuickItem *item, QPointF within, const std::function<bool()> &condition)
    {
        for (int attempt = 0; attempt < 4; ++attempt) {
            pointAt(item, within + QPointF(attempt % 2, 0));
            if (waitFor(condition, 3000)) return true;
        }
        return false;
    }

    void clickOn(QQuickItem *item, QPointF within = {-1, -1})
    {
        pointAt(item, within);
        xdo({QStringLiteral("click"), QStringLiteral("1")});
    }

    // Opens the panel and waits until the working panel is laid out and still.
    void expand()
    {
        presenter->expand();
        ASSERT_TRUE(waitFor([&] { return find("promptZone") && find("taskZone") && find("record"); }));
        settle(900);
    }

    void type(const char *text)
    {
        xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"), QString::fromUtf8(text)});
    }

    QTemporaryDir folder;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<NotchPresenter> presenter;
    std::unique_ptr<AppPreferences> prefs;
    std::unique_ptr<TaskStore> store;
    std::unique_ptr<QQuickView> view;
    NotchPanel *panel = nullptr;
    QQuickItem *surface = nullptr;
};

TEST_F(NotchWindowTest, HoverWidensTheTabAndAClickExpands)
{
    ASSERT_TRUE(waitFor([&] { return surface->width() == 240; }))
        << surface->width() << " " << QJsonDocument::fromVariant(panel->geometry()).toJson().toStdString() << " mode "
        << panel->modeName().toStdString();
    pointAt(surface);
    EXPECT_TRUE(waitFor([&] { return presenter->isHovering() && surface->width() == 250; }))
        << "hover widens the tab to 250";
    xdo({QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(waitFor([&] { return presenter->isExpanded(); }));
    EXPECT_TRUE(waitFor([&] { return surface->width() == 560; }));
    EXPECT_FALSE(presenter->isHovering()) << "only the collapsed bar widens under the pointer";

    presenter->collapse();
    ASSERT_TRUE(waitFor([&] { return surface->width() < 300; }));
    xdo({QStringLiteral("mousemove"), QStringLiteral("1500"), QStringLiteral("900")});
    EXPECT_TRUE(waitFor([&] { return !presenter->isHovering() && surface->width() == 240; }));
    pointAt(surface);
    EXPECT_TRUE(waitFor([&] { return surface->width() == 250; })) << "hover widens the tab to 250";
}

// The pointer opened the panel from the tab and went elsewhere: when the panel
// closes, the tab is back to its resting width without a pass of the pointer.
TEST_F(NotchWindowTest, TheTabClosesNarrowWithThePointerAway)
{
    ASSERT_TRUE(waitFor([&] { return surface->width() == 240; }));
    clickOn(surface);
    ASSERT_TRUE(waitFor([&] { return presenter->isExpanded() && surface->width() == 560; }));
    xdo({QStringLiteral("mousemove"), QStringLiteral("1500"), QStringLiteral("900")});
    settle(100);
    key("Escape");
    ASSERT_TRUE(waitFor([&] { return presenter->isCollapsed(); }));
    EXPECT_FALSE(presenter->isHovering());
    EXPECT_TRUE(waitFor([&] { return surface->width() == 240; })) << surface->width();
    settle(300);
    EXPECT_EQ(surface->width(), 240) << "it stays narrow";
}

// Frames the window swaps while `ms` pass.
int framesDuring(QQuickWindow *window, int ms)
{
    int frames = 0;
    const QMetaObject::Connection counting =
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { ++frames; });
    settle(ms);
    QObject::disconnect(counting);
    return frames;
}

TEST_F(NotchWindowTest, AtRestTheTabDrawsNothingAndTheOpenPanelOnlyBreathes)
{
    ASSERT_TRUE(waitFor([&] { return surface->width() == 240; }));
    settle(800);
    EXPECT_EQ(framesDuring(view.get(), 1500), 0) << "a collapsed tab with the music stopped must not redraw";

    expand();
    xdo({QStringLiteral("mousemove"), QStringLiteral("1500"), QStringLiteral("900")});
    settle(800);
    // The resting dot may breathe (a dozen steps a second) and the ceiling light
    // drifts (a picture a second); at the display's pace this would be 120.
    const int frames = framesDuring(view.get(), 2000);
    EXPECT_LT(frames, 40) << "the open panel redraws at the display's pace";
}

// Where nobody can see the panel its clocks hold still, so nothing is drawn there.
TEST_F(NotchWindowTest, BehindTheLockScreenOrACoveringWindowTheClocksHoldStill)
{
    struct Row {
        const char *name;
        std::function<bool()> hide;  // false when this desktop cannot hide the panel so
        std::function<void()> reveal;
    };
    std::unique_ptr<QWindow> cover;
    const Row rows[] = {
        {"the lock screen",
         [] {
             SpinVisibility::instance()->setLocked(true);
             return true;
         },
         [] { SpinVisibility::instance()->setLocked(false); }},
        {"another client's window over the whole panel",
         [&] {
             if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
             cover = std::make_unique<QWindow>();
             cover->setGeometry(view->geometry().adjusted(-10, -10, 10, 10));
             cover->show();
             return QTest::qWaitForWindowExposed(cover.get());
         },
         [&] { cover.reset(); }},
    };
    const char *sessions[] = {"shape1", "shape2"};
    for (int i = 0; i < 2; ++i) {
        const Row &row = rows[i];
        SCOPED_TRACE(row.name);
        const QString shown = panel->bar().value(QStringLiteral("clock")).toString();
        if (!row.hide()) continue;
        // The window's cover is read from the stacking order a moment after it changes.
        settle(500);
        panel->chooseSession(QString::fromLatin1(sessions[i]));  // another focus length: another resting clock
        settle(100);
        EXPECT_EQ(panel->bar().value(QStringLiteral("clock")).toString(), shown);
        row.reveal();
        EXPECT_TRUE(waitFor([&] { return panel->bar().value(QStringLiteral("clock")).toString() != shown; }))
            << "it catches up when the panel shows again";
        EXPECT_EQ(panel->bar().value(QStringLiteral("clock")), panel->head().value(QStringLiteral("clock")));
    }
}

TEST_F(NotchWindowTest, EscapeAndAClickOnEmptySpaceCollapse)
{
    int optionsOpened = 0;
    presenter->setOnOpenOptions([&] { ++optionsOpened; });
    expand();
    clickOn(find("gearButton"));
    EXPECT_TRUE(waitFor([&] { return optionsOpened == 1; }));
    settle(300);
    EXPECT_TRUE(presenter->isExpanded()) << "the gear's click is not empty space";

    key("Escape");
    EXPECT_TRUE(waitFor([&] { return presenter->isCollapsed(); }));

    expand();
    QQuickItem *status = find("statusLine");
    ASSERT_TRUE(status);
    clickOn(status);
    EXPECT_TRUE(waitFor([&] { return presenter->isCollapsed(); })) << "a click nobody takes puts the panel away";
}

TEST_F(NotchWindowTest, TheRecordParksAStartOnAnEmptyDayAndTogglesPlaybackOtherwise)
{
    expand();
    QQuickItem *record = find("record");
    ASSERT_TRUE(record);
    clickOn(record, {4, 4});  // the corner of the square, outside the disc
    EXPECT_TRUE(waitFor([&] { return presenter->isCollapsed(); })) << "beside the disc is empty space";
    expand();
    record = find("record");

    clickOn(record);
    EXPECT_TRUE(waitFor([&] { return model->hasPendingTaskEntry(); })) << "an empty day parks the needle";
    EXPECT_FALSE(model->isRunning());
    EXPECT_TRUE(
        waitFor([&] { return find("openingMoment") != nullptr || panel->panel().value("content") == "opening"; }));

    model->cancelParkedStart();
    store->add(QStringLiteral("write the report"));
    ASSERT_TRUE(waitFor([&] { return find("record") != nullptr; }));
    settle(600);
    clickOn(find("record"));
    EXPECT_TRUE(waitFor([&] { return model->isRunning() || model->busy() || model->status() != "idle"; }, 8000))
        << "the record asks the app model to play";
    EXPECT_FALSE(model->hasPendingTaskEntry());
    EXPECT_TRUE(presenter->isExpanded()) << "the record's click is not empty space";
}

TEST_F(NotchWindowTest, ATypedPromptWithReturnReachesTheAppModel)
{
    store->add(QStringLiteral("write the report"));
    expand();
    clickOn(find("promptRest"));
    QQuickItem *field = find("promptField");
    ASSERT_TRUE(field);
    ASSERT_TRUE(waitFor([&] { return field->hasActiveFocus(); })) << "a click on the resting line focuses the box";
    type("tape hiss");
    key("Return");
    ASSERT_TRUE(waitFor([&] { return prefs->promptHistory().value(0) == "tape hiss"; }));
    EXPECT_EQ(field->property("text").toString(), "");
    EXPECT_FALSE(field->hasActiveFocus());
    EXPECT_TRUE(waitFor([&] { return model->currentIdentity() == "tape hiss" || model->status() != "idle"; }, 8000))
        << "the app model took the prompt";
}

// Up and Down recall prompts while the box has focus and walk the task cursor
// while the pointer is over the open task zone, but never both at once.
TEST_F(NotchWindowTest, ArrowKeysMeanOneThingAtATime)
{
    prefs->setPromptHistory({QStringLiteral("tape hiss"), QStringLiteral("rain")});
    store->add(QStringLiteral("one"));
    store->add(QStringLiteral("two"));
    expand();
    PanelState *state = panel->state();
    QQuickItem *tasks = find("taskZone");
    QQuickItem *field = find("promptField");
    ASSERT_TRUE(tasks && field);

    pointAt(tasks, {20, 10});
    ASSERT_TRUE(waitFor([&] { return state->taskZoneOpen() && panel->taskCursorActive(); }));
    key("Down");
    EXPECT_TRUE(waitFor([&] { return state->taskCursor() == store->openTaskIds().at(0); }));
    key("Down");
    EXPECT_TRUE(waitFor([&] { return state->taskCursor() == store->openTaskIds().at(1); }));
    EXPECT_EQ(state->historyIndex(), -1) << "the prompt box is not recalling";

    clickOn(find("promptRest"));
    ASSERT_TRUE(waitFor([&] { return field->hasActiveFocus(); }));
    EXPECT_EQ(state->taskCursor(), "") << "leaving the task zone drops the cursor";
    key("Up");
    EXPECT_TRUE(waitFor([&] { return field->property("text").toString() == "tape hiss"; }));
    key("Up");
    EXPECT_TRUE(waitFor([&] { return field->property("text").toString() == "rain"; }));

    // Over the task zone again, the box still has the keyboard: the arrows stay its.
    pointAt(tasks, {20, 10});
    ASSERT_TRUE(waitFor([&] { return state->taskAreaHovered(); }));
    EXPECT_FALSE(panel->taskCursorActive());
    key("Down");
    EXPECT_TRUE(waitFor([&] { return field->property("text").toString() == "tape hiss"; }));
    EXPECT_EQ(state->taskCursor(), "");
    key("Down");
    EXPECT_TRUE(waitFor([&] { return field->property("text").toString() == ""; })) << "back to what was typed";
    EXPECT_EQ(state->taskCursor(), "");
}

// Return moves the task under the cursor one step on and the cursor rides
// along, so a second Return finishes it; a third finds no open task there.
TEST_F(NotchWindowTest, ReturnMovesTheCursorsTaskOnAndTheCursorStaysOnIt)
{
    store->add(QStringLiteral("one"));
    store->add(QStringLiteral("two"));
    expand();
    PanelState *state = panel->state();
    ASSERT_TRUE(
        hoverUntil(find("taskZone"), {20, 10}, [&] { return state->taskZoneOpen() && panel->taskCursorActive(); }));
    const QString first = store->openTaskIds().at(0);
    key("Down");
    ASSERT_TRUE(waitFor([&] { return state->taskCursor() == first; }));

    key("Return");
    ASSERT_TRUE(waitFor([&] { return store->doingCount() == 1; }));
    EXPECT_EQ(state->taskCursor(), first);
    QQuickItem *card = find("taskCard-one");
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->property("cursor").toBool()) << "the moved card keeps the highlight";

    key("Return");
    ASSERT_TRUE(waitFor([&] { return store->doingCount() == 0 && store->todoCount() == 1; }));
    EXPECT_EQ(state->taskCursor(), "") << "a finished task leaves the cursor";
    key("Return");
    settle(200);
    EXPECT_EQ(store->todoCount(), 1) << "no cursor: Return moves nothing";
}

TEST_F(NotchWindowTest, TheEleventhTaskShowsTheLimitLineForFourSeconds)
{
    for (int i = 1; i <= TaskStore::kLimit; ++i) store->add(QStringLiteral("task %1").arg(i));
    expand();
    PanelState *state = panel->state();
    ASSERT_TRUE(hoverUntil(find("taskZone"), {20, 10}, [&] { return state->taskZoneOpen(); }))
        << "the pointer opens the zone";
    settle(500);
    QQuickItem *field = find("taskAddField");
    ASSERT_TRUE(field);
    clickOn(field);
    ASSERT_TRUE(waitFor([&] { return field->hasActiveFocus(); }));
    type("eleventh");
    key("Return");
    ASSERT_TRUE(waitFor([&] { return state->limitWarning(); }));
    QElapsedTimer shown;
    shown.start();
    EXPECT_EQ(store->count(), TaskStore::kLimit);
    EXPECT_EQ(field->property("text").toString(), "eleventh") << "the refused text stays";
    EXPECT_TRUE(field->hasActiveFocus());
    ASSERT_TRUE(waitFor([&] { return !state->limitWarning(); }, 6000));
    EXPECT_GE(shown.elapsed(), 3500);
    EXPECT_LE(shown.elapsed(), 5000);
}

// The data folder on a full disk: the typed task is taken and shown, the status
// line says why it was not saved, and the next start finds the saved list whole.
TEST_F(NotchWindowTest, AFullDiskKeepsTheSavedListAndSaysWhy)
{
    view.reset();  // the run inside the private namespace shows its own
    const auto disk = test::ScratchDisk::enter();
    if (!disk) return;
    const QString data = disk->root() + QStringLiteral("/Quietlume");
    startWithTasksIn(data);
    store->add(QStringLiteral("write the intro"));
    store->add(QStringLiteral("call the bank"));
    disk->fill();

    expand();
    openTaskZone();
    QQuickItem *field = find("taskAddField");
    ASSERT_TRUE(field);
    clickOn(field);
    ASSERT_TRUE(waitFor([&] { return field->hasActiveFocus(); }));
    type("water the plants");
    key("Return");
    ASSERT_TRUE(waitFor([&] { return store->count() == 3; }));
    QQuickItem *status = find("statusLine");
    ASSERT_TRUE(status);
    const QString line = "couldn't save today's list: no space left on the disk (" + data + ")";
    EXPECT_TRUE(waitFor([&] { return status->property("text").toString() == line && status->opacity() > 0.99; }))
        << status->property("text").toString().toStdString();
    EXPECT_TRUE(waitFor([&] { return find("taskCard-water the plants"); })) << "the task stays on screen";

    disk->release();
    startWithTasksIn(data);
    QStringList titles;
    for (const FocusTask &task : store->tasks()) titles.append(task.title);
    EXPECT_EQ(titles, (QStringList{"write the intro", "call the bank"}));
    expand();
    EXPECT_TRUE(find("taskCard-call the bank"));
    EXPECT_EQ(find("statusLine")->property("text").toString().trimmed(), QString());
}

// A hand-made today.json of 300 tasks: ten load, and the add field stays in the window.
TEST_F(NotchWindowTest, AnOverlongListLeavesTheAddFieldInTheWindow)
{
    TodayFile file{TaskStore::dayString(QDateTime::currentDateTime()), {}, 0};
    for (int i = 1; i <= 300; ++i)
        file.tasks.append({QUuid::createUuid(), QStringLiteral("task %1").arg(i), FocusTask::Status::todo});
    const QString directory = folder.filePath(QStringLiteral("long"));
    ASSERT_TRUE(QDir().mkpath(directory));
    QFile out(directory + QStringLiteral("/today.json"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(encodeTodayFile(file));
    out.close();

    startWithTasksIn(directory);
    EXPECT_EQ(store->count(), TaskStore::kLimit);
    expand();
    openTaskZone();
    QQuickItem *field = find("taskAddField");
    ASSERT_TRUE(field);
    EXPECT_LE(field->mapToScene(QPointF(0, field->height())).y(), view->height());
}

}  // namespace
