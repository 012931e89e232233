// The panel's component views on a real X window, driven through the X server
// with xdotool as a user would: the opening moment has the keyboard, Return adds
// a task, Play goes ahead, the summary card goes on a click or Escape, and the
// two key monitors never both take a key.

#include "task_store.h"
#include "x_driver.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <memory>

// A statically linked QML plugin is kept by the linker only if something refers to it. These
// macros do so; without the Panel one, the import in show() would fail at run time.
Q_IMPORT_QML_PLUGIN(Quietlume_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Quietlume_PanelPlugin)
Q_IMPORT_QML_PLUGIN(Quietlume_CratePlugin)

using namespace quietlume;

namespace {

using quietlume::test::waitFor;
using quietlume::test::xdo;

// Holds one task store and one window per test. A test calls show() first, because find() and
// clickOn() go through `view`, which is null until then.
class ComponentsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, so the steps below do not run and gtest leaves out the
        // test body. An unset variable counts as empty.
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "no DISPLAY: these tests need an X server (scripts/test.sh starts Xvfb)";
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "xdotool is not installed";
        // Still pictures: no spring is half-way when a key or click arrives.
        qputenv("QUIETLUME_REDUCE_MOTION", "1");
        // Qt needs its application object before a window can be created, so this comes ahead of
        // any show().
        quietlume::test::ensureGuiApplication();
        // gtest builds a new fixture for each test, so the folder is new and no tasks carry over
        // from another test.
        store = std::make_unique<TaskStore>(folder.path());
    }

    // Shows `qml` (one root item of Quietlume.Panel) with `properties` set, on a
    // window that has the X input focus.
    QQuickItem *show(const QByteArray &qml, const QVariantMap &properties)
    {
        view = std::make_unique<QQuickView>();
        view->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        view->setColor(Qt::white);
        view->setResizeMode(QQuickView::SizeViewToRootObject);
        QQmlComponent component(view->engine());
        component.setData("import QtQuick\nimport Quietlume.Panel\n" + qml, QUrl(QStringLiteral("file:scene.qml")));
        // Failures are reported with ADD_FAILURE and a null return, since the ASSERT macros only
        // work in functions returning void. Callers therefore assert on the returned root.
        if (!component.isReady()) {
            ADD_FAILURE() << component.errorString().toStdString();
            return nullptr;
        }
        // The properties are set during creation, before the component completes, so the scene's
        // bindings start out with the store or summary in place.
        auto *root = qobject_cast<QQuickItem *>(component.createWithInitialProperties(properties));
        if (!root) {
            ADD_FAILURE() << "the scene's root is not an item";
            return nullptr;
        }
        // Hands the item to the view, which shows it and returns it from rootObject(), where
        // find() starts its search.
        view->setContent(QUrl(), nullptr, root);
        view->setPosition(0, 0);
        view->show();
        // The window must be on the screen before it can be given the input focus below.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        // No window manager runs here: the X input focus is given by hand.
        view->requestActivate();
        xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(view->winId())});
        // xdotool sets the focus in the X server, but Qt learns of it through a later event. Keys
        // sent before that could be lost.
        EXPECT_TRUE(QTest::qWaitForWindowActive(view.get(), 15000));
        return root;
    }

    // Searches the root's descendants, not the root itself, by objectName. Returns null if no
    // object has that name and the type T, so callers check the result before using it.
    template <typename T = QQuickItem>
    T *find(const char *name) const
    {
        return view->rootObject()->findChild<T *>(QString::fromLatin1(name));
    }

    void clickOn(QQuickItem *item)
    {
        // xdotool takes screen coordinates, so the item's centre goes from item to scene to
        // screen. An unscaled 100 x 40 item at (20, 10) in a window at (0, 0) is clicked at (70,
        // 30).
        const QPoint at = view->mapToGlobal(item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        // Not --sync: it waits for a motion that never comes when the pointer is there already.
        xdo({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
        xdo({QStringLiteral("click"), QStringLiteral("1")});
    }

    // Members are destroyed in reverse order: the view with its scene goes first, then the store
    // the scene uses, then the folder the store was given.
    QTemporaryDir folder;
    std::unique_ptr<TaskStore> store;
    std::unique_ptr<QQuickView> view;
};

TEST_F(ComponentsTest, TheOpeningMomentHasTheKeyboardAndReturnAddsATask)
{
    QQuickItem *root =
        show("OpeningMomentView { width: 560 }", {{"taskStore", QVariant::fromValue<QObject *>(store.get())}});
    ASSERT_TRUE(root);
    auto *field = find("taskAddField");
    ASSERT_TRUE(field);
    EXPECT_TRUE(waitFor([&] { return field->hasActiveFocus(); })) << "the add field takes the keyboard at once";

    // The delay leaves 20 ms between keystrokes.
    xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("water the plants")});
    xdo({QStringLiteral("key"), QStringLiteral("Return")});
    // Keys pass through the X server and reach the scene as events, so the result is waited for.
    // The message tells lost text apart from lost focus.
    ASSERT_TRUE(waitFor([&] { return store->count() == 1; }))
        << "field reads \"" << field->property("text").toString().toStdString() << "\", focused "
        << field->hasActiveFocus() << ", window active " << view->isActive();
    EXPECT_EQ(store->tasks().first().title, QStringLiteral("water the plants"));
    EXPECT_TRUE(field->property("text").toString().isEmpty());
    EXPECT_TRUE(field->hasActiveFocus()) << "the caret stays for the next task";

    // Blank text is ignored; at the limit the text stays and the line shows.
    xdo({QStringLiteral("key"), QStringLiteral("space"), QStringLiteral("Return")});
    // The space stays in the field, which shows that the keys reached it, while the store still
    // holds one task.
    ASSERT_TRUE(waitFor([&] { return field->property("text").toString() == QStringLiteral(" "); }));
    EXPECT_EQ(store->count(), 1);
    EXPECT_FALSE(root->property("limitWarning").toBool());
    // Clears the space, or the next text would read " eleventh".
    field->setProperty("text", QString());
    // One task is already there, so counting from 2 fills the store exactly: with a limit of 10,
    // nine are added.
    for (int i = 2; i <= TaskStore::kLimit; ++i) store->add(QStringLiteral("task %1").arg(i));
    xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("eleventh")});
    ASSERT_TRUE(waitFor([&] { return field->property("text").toString() == QStringLiteral("eleventh"); }))
        << "field reads \"" << field->property("text").toString().toStdString() << "\", focused "
        << field->hasActiveFocus();
    xdo({QStringLiteral("key"), QStringLiteral("Return")});
    EXPECT_TRUE(waitFor([&] { return root->property("limitWarning").toBool(); }));
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("eleventh"));
    // One refused task gives a token of 1, so the blank Return earlier did not raise it.
    EXPECT_EQ(root->property("limitWarningToken").toInt(), 1);
    // Removes the task directly in the store. The property is read next without waiting, so the
    // line must go within this call.
    store->remove(store->tasks().last().id);
    EXPECT_FALSE(root->property("limitWarning").toBool()) << "room again hides the line at once";
}

TEST_F(ComponentsTest, PlayGoesAheadWithOrWithoutTasks)
{
    QQuickItem *root =
        show("OpeningMomentView { width: 560 }", {{"taskStore", QVariant::fromValue<QObject *>(store.get())}});
    ASSERT_TRUE(root);
    // The signal is declared in QML and has no C++ member to point to, so the spy takes it by its
    // string signature. The store holds no tasks at this point.
    QSignalSpy begun(root, SIGNAL(begin()));
    auto *play = find("playButton");
    ASSERT_TRUE(play);
    clickOn(play);
    EXPECT_TRUE(waitFor([&] { return begun.count() == 1; }));
}

TEST_F(ComponentsTest, TheSummaryCardGoesOnAClickOrEscape)
{
    // The summary reaches the view as a plain map; 1500 focus seconds are 25 minutes.
    const QVariantMap summary{
        {"outcome", "completed"}, {"focusSeconds", 1500}, {"cyclesCompleted", 1}, {"peakEnergy", 0.7}};
    QQuickItem *root = show("SessionSummaryView { width: 560 }", {{"summary", summary}});
    ASSERT_TRUE(root);
    QSignalSpy dismissed(root, SIGNAL(dismiss()));
    // Escape goes to the item with the focus, so the test waits for it before sending the key.
    EXPECT_TRUE(waitFor([&] { return root->hasActiveFocus(); }));
    xdo({QStringLiteral("key"), QStringLiteral("Escape")});
    EXPECT_TRUE(waitFor([&] { return dismissed.count() == 1; }));
    // Nothing in this scene reacts to dismiss(), so the card is still there to be clicked and the
    // count goes from 1 to 2.
    clickOn(root);
    EXPECT_TRUE(waitFor([&] { return dismissed.count() == 2; }));
}

// With the prompt box focused and the pointer over the task zone, both monitors
// are active: Up and Down must mean the prompt history only.
TEST_F(ComponentsTest, TheTaskCursorNeverTakesKeysFromAFocusedTextField)
{
    // The counters record which monitor took a key. `down` of the recall returns false and counts
    // nothing, so a Down taken by the task keys would show in `moved`. cursorZoneActive replaces
    // the pointer's position.
    QQuickItem *root = show(R"(
        Item {
            id: scene
            width: 300; height: 80
            property int recalled: 0
            property int moved: 0
            property int confirmed: 0
            property bool cursorZoneActive: true
            TextInput { objectName: "prompt"; id: prompt; width: 300; height: 30; focus: true }
            Item { objectName: "elsewhere"; y: 40; width: 300; height: 30; activeFocusOnTab: true }
            ArrowKeyRecall { active: prompt.activeFocus; up: () => { scene.recalled += 1; return true }; down: () => false }
            TaskCursorKeys {
                active: scene.cursorZoneActive
                move: step => { scene.moved += step; return true }
                confirm: () => { scene.confirmed += 1; return true }
            }
        })",
                            {});
    ASSERT_TRUE(root);
    auto *prompt = find("prompt");
    ASSERT_TRUE(waitFor([&] { return prompt->hasActiveFocus(); }));

    xdo({QStringLiteral("key"), QStringLiteral("Up")});
    xdo({QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Return")});
    EXPECT_EQ(root->property("recalled").toInt(), 1);
    // `moved` sums signed steps, so it is read after the single Down; an Up and a Down both taken
    // could cancel out.
    EXPECT_EQ(root->property("moved").toInt(), 0);
    EXPECT_EQ(root->property("confirmed").toInt(), 0);

    // Taking the focus from the prompt turns prompt.activeFocus false and with it the recall,
    // while the task keys stay active.
    find("elsewhere")->forceActiveFocus();
    xdo({QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Return")});
    xdo({QStringLiteral("key"), QStringLiteral("shift+Up")});
    EXPECT_EQ(root->property("recalled").toInt(), 1) << "recall is off without the field's focus";
    // Two Downs add 1 each. Shift+Up must add nothing, or the sum would no longer be 2.
    EXPECT_EQ(root->property("moved").toInt(), 2);
    EXPECT_EQ(root->property("confirmed").toInt(), 1);

    root->setProperty("cursorZoneActive", false);
    xdo({QStringLiteral("key"), QStringLiteral("Down")});
    EXPECT_EQ(root->property("moved").toInt(), 2) << "an inactive monitor hears nothing";
}

TEST_F(ComponentsTest, TheLimitLineHidesFourSecondsAfterItAppears)
{
    // shownAt is taken when the item is created with the line already showing; expiredAt stays 0
    // until the signal arrives, which the wait below relies on.
    QQuickItem *root = show(R"(
        TaskLimitLine {
            width: 300; showing: true
            property double shownAt: Date.now()
            property double expiredAt: 0
            onExpired: expiredAt = Date.now()
        })",
                            {});
    ASSERT_TRUE(root);
    // Eight seconds is twice the expected time, which leaves room for a busy machine.
    ASSERT_TRUE(waitFor([&] { return root->property("expiredAt").toDouble() > 0; }, 8000));
    // The lower bound leaves 100 ms of slack under the four seconds.
    EXPECT_GE(root->property("expiredAt").toDouble() - root->property("shownAt").toDouble(), 3900);
}

// A zone stays open for its delay after the pointer leaves, and a pointer that
// comes back in time keeps it open without a flicker. (A longer delay than the
// panel's 0.25 s, so a busy machine's slow xdotool cannot outrun it.)
TEST_F(ComponentsTest, HoverHoldKeepsAZoneOpenForItsDelay)
{
    // The zone covers the left half of a 400 wide scene, so x = 100 is inside and x = 300 outside.
    // `closings` counts each time `held` turns false.
    QQuickItem *root = show(R"(
        Item {
            width: 400; height: 200
            property int closings: 0
            HoverHold {
                objectName: "zone"
                delay: 1000
                width: 200; height: 200
                onHeldChanged: if (!held) parent.closings += 1
                Item { width: 200; height: 200 }
            }
        })",
                            {});
    ASSERT_TRUE(root);
    auto *zone = find("zone");
    const QPoint inside = view->mapToGlobal(QPoint(100, 100));
    const QPoint outside = view->mapToGlobal(QPoint(300, 100));
    auto moveTo = [&](QPoint at) {
        xdo({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
    };

    moveTo(inside);
    ASSERT_TRUE(waitFor([&] { return zone->property("held").toBool(); }));
    moveTo(outside);
    moveTo(inside);
    // Longer than the 1000 ms delay, so a closing still pending from the short exit would have
    // happened by now.
    QTest::qWait(1200);
    EXPECT_TRUE(zone->property("held").toBool());
    // `held` alone could be true again after a brief closing; the counter would reveal it.
    EXPECT_EQ(root->property("closings").toInt(), 0) << "back within the delay: no flicker";

    moveTo(outside);
    // The clock starts only after xdotool has returned, when part of the delay may have passed, so
    // 900 ms is accepted for a delay of 1000.
    QElapsedTimer left;
    left.start();
    ASSERT_TRUE(waitFor([&] { return !zone->property("held").toBool(); }));
    EXPECT_GE(left.elapsed(), 900);
}

}  // namespace
