// The notch window on a real X server, seen the way the window manager and the
// other applications see it: its EWMH state and type, its input and bounding
// shapes as the presenter's mode changes, clicks beside the tab reaching the
// window below, and Esc or another application taking the keyboard collapsing it.

#include "notch_presenter.h"
#include "notch_window_controller.h"

#include <QGuiApplication>
#include <QProcess>
#include <QQuickWindow>
#include <QRasterWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace quietlume {
namespace {

using Mode = NotchPresenter::Mode;

// Owns one XCB reply, which the library allocates with malloc and leaves the caller to free.
// Copying is deleted because two owners would free the same block twice. A null reply is fine to
// hold, but test it with the bool conversion before using the arrow.
template <typename T>
struct Freed {
    T *reply;
    explicit Freed(T *r) : reply(r) {}
    ~Freed() { std::free(reply); }
    Freed(const Freed &) = delete;
    Freed &operator=(const Freed &) = delete;
    T *operator->() const { return reply; }
    explicit operator bool() const { return reply != nullptr; }
};

// Another application: its own X connection and a window under the notch that
// covers the screen, recording the clicks it gets.
class OtherClient {
public:
    // SetUp builds this client before the notch is shown, which is how its window comes to lie
    // underneath. The null arguments take the display from the environment and drop the preferred
    // screen number, so the first screen is used.
    OtherClient()
    {
        m_c = xcb_connect(nullptr, nullptr);
        xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        m_root = screen->root;
        m_window = xcb_generate_id(m_c);
        // The values must stand in the order of their mask bits, lowest first: the back pixel,
        // then the event mask. Swapping them would set each attribute to the other's value.
        const uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_BUTTON_PRESS};
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, m_root, 0, 0, screen->width_in_pixels,
                          screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        xcb_map_window(m_c, m_window);
        xcb_aux_sync();
    }
    ~OtherClient() { xcb_disconnect(m_c); }
    OtherClient(const OtherClient &) = delete;
    OtherClient &operator=(const OtherClient &) = delete;

    // Plays a compositing manager: owns the screen's compositor selection.
    void claimCompositor()
    {
        // The S0 suffix names screen 0. Ownership ends when this connection closes, so one test's
        // claim does not outlive its fixture.
        xcb_set_selection_owner(m_c, m_window, atom("_NET_WM_CM_S0"), XCB_CURRENT_TIME);
        xcb_aux_sync();
    }

    // Overwrites the window's whole input region with one rectangle, given relative to the
    // window's own origin. X lets a client reshape a window that another client created.
    void replaceInputShape(WId window, const QRect &rect)
    {
        const xcb_rectangle_t r{static_cast<int16_t>(rect.x()), static_cast<int16_t>(rect.y()),
                                static_cast<uint16_t>(rect.width()), static_cast<uint16_t>(rect.height())};
        xcb_shape_rectangles(m_c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED,
                             static_cast<xcb_window_t>(window), 0, 0, 1, &r);
        xcb_aux_sync();
    }

    void takeKeyboard()
    {
        // Sets the focus directly on the server, with no request to a window manager. The window
        // has to be viewable for this, which the map in the constructor provides. The pointer-root
        // argument only says where focus falls back to if the window goes away.
        xcb_set_input_focus(m_c, XCB_INPUT_FOCUS_POINTER_ROOT, m_window, XCB_CURRENT_TIME);
        xcb_aux_sync();
    }

    // Button presses that reached the window below since the last call.
    int takeClicks()
    {
        int clicks = 0;
        // Polling never blocks, so the loop drains what has arrived and returns. A click still on
        // its way counts in a later call, which is why the tests repeat this inside qWaitFor.
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_c)) {
            // The top bit marks events that another client sent artificially. Masking it off
            // counts those too: 0x84 and 0x04 are both a button press.
            if ((event->response_type & 0x7f) == XCB_BUTTON_PRESS) ++clicks;
            std::free(event);
        }
        return clicks;
    }

    // Reads a property holding a list of atoms and keeps the server's order. A missing property
    // comes back with format 0 and gives an empty list. The limit of 64 counts 32-bit units, so at
    // most 64 atoms are read.
    QStringList atomNames(WId window, const char *property)
    {
        QStringList names;
        Freed<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            m_c, xcb_get_property(m_c, 0, static_cast<xcb_window_t>(window), atom(property), XCB_ATOM_ANY, 0, 64),
            nullptr));
        if (!reply || reply->format != 32) return names;
        const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.reply));
        // The length is in bytes and an atom takes four, so 16 bytes make 4 names. Each name costs
        // its own round trip.
        for (int i = 0; i < xcb_get_property_value_length(reply.reply) / 4; ++i) {
            Freed<xcb_get_atom_name_reply_t> name(
                xcb_get_atom_name_reply(m_c, xcb_get_atom_name(m_c, atoms[i]), nullptr));
            if (name)
                names.append(
                    QString::fromLatin1(xcb_get_atom_name_name(name.reply), xcb_get_atom_name_name_length(name.reply)));
        }
        return names;
    }

    // Returns the property's single 32-bit value. A missing property, or one of another type,
    // gives 0, so a caller cannot tell that from a stored 0.
    quint32 cardinal(WId window, const char *property)
    {
        Freed<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            m_c, xcb_get_property(m_c, 0, static_cast<xcb_window_t>(window), atom(property), XCB_ATOM_CARDINAL, 0, 1),
            nullptr));
        if (!reply || xcb_get_property_value_length(reply.reply) != 4) return 0;
        return *static_cast<const quint32 *>(xcb_get_property_value(reply.reply));
    }

    QRegion shape(WId window, xcb_shape_kind_t kind)
    {
        // The app's requests are flushed, not yet carried out: a round trip on its own
        // connection makes the server take them before this client's question.
        if (auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
            std::free(xcb_get_input_focus_reply(x11->connection(), xcb_get_input_focus(x11->connection()), nullptr));
        // The rectangles are relative to the window's origin, so the result compares directly with
        // window-local rectangles such as drawnRect(). A failed request gives an empty region.
        Freed<xcb_shape_get_rectangles_reply_t> reply(xcb_shape_get_rectangles_reply(
            m_c, xcb_shape_get_rectangles(m_c, static_cast<xcb_window_t>(window), kind), nullptr));
        QRegion region;
        if (!reply) return region;
        const xcb_rectangle_t *rects = xcb_shape_get_rectangles_rectangles(reply.reply);
        for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply.reply); ++i)
            region += QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
        return region;
    }

private:
    // The server handles one connection's requests in order, so once this harmless query is
    // answered, everything sent before it on m_c has been carried out.
    void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr)); }
    xcb_atom_t atom(const char *name)
    {
        // The 0 asks the server to create the atom if no one has used the name yet, so an unknown
        // name still gives a valid atom. NONE comes back only when the request itself fails.
        Freed<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr));
        return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    }

    // Closing this connection also destroys m_window and releases the selections it owns, so the
    // destructor has nothing else to undo.
    xcb_connection_t *m_c;
    xcb_window_t m_root;
    xcb_window_t m_window;
};

void xdotool(const QStringList &arguments)
{
    // Blocks until the tool exits. A program that cannot be started gives a negative code and
    // fails here too. The assertion returns from this helper only; the calling test goes on.
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0) << arguments.join(' ').toStdString();
}

void clickAt(QPoint global, int button = 1)
{
    // Move and click go in one command, so the pointer is in place before the button goes down.
    // Button 3 is the right one.
    xdotool({"mousemove", QString::number(global.x()), QString::number(global.y()), "click", QString::number(button)});
}

class NotchWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so the bodies can rely on a shown
        // window.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server (scripts/test.sh starts Xvfb)";
        ASSERT_TRUE(m_dir.isValid());
        m_other = std::make_unique<OtherClient>();
        m_settings = std::make_unique<QSettings>(m_dir.filePath("settings.ini"), QSettings::IniFormat);
        m_presenter = std::make_unique<NotchPresenter>(m_settings.get());
        // The app model, task store and preferences are null: these tests look only at the window
        // and the presenter's modes.
        m_controller = std::make_unique<NotchWindowController>(nullptr, m_presenter.get(), nullptr, nullptr);
        m_controller->show();
        ASSERT_TRUE(window());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    }

    QQuickWindow *window() const { return m_controller->window(); }
    // Turns a point in the window into screen coordinates, which xdotool expects.
    QPoint global(QPoint local) const { return window()->geometry().topLeft() + local; }

    void activate()
    {
        window()->requestActivate();
        // Activation is only a request, answered later by the window system, so the helper waits
        // up to five seconds for it to take effect.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window()->isActive(); }, 5000));
    }

    // Members are destroyed in reverse order: the controller goes before the presenter it points
    // to, the presenter before its settings, and the directory holding the settings file last.
    QTemporaryDir m_dir;
    std::unique_ptr<OtherClient> m_other;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<NotchPresenter> m_presenter;
    std::unique_ptr<NotchWindowController> m_controller;
};

TEST_F(NotchWindowTest, IsAnAlwaysOnTopToolWindowOnEveryDesktopOutOfTaskbarAndPager)
{
    const QStringList states = m_other->atomNames(window()->winId(), "_NET_WM_STATE");
    for (const char *state :
         {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
        EXPECT_TRUE(states.contains(QLatin1String(state))) << state << " in " << states.join(' ').toStdString();
    // The type property lists types in order of preference, so the first one counts. An empty list
    // yields an empty string and fails.
    EXPECT_EQ(m_other->atomNames(window()->winId(), "_NET_WM_WINDOW_TYPE").value(0),
              QStringLiteral("_NET_WM_WINDOW_TYPE_UTILITY"));
    // In EWMH, all bits set means the window is on every desktop.
    EXPECT_EQ(m_other->cardinal(window()->winId(), "_NET_WM_DESKTOP"), 0xFFFFFFFFu);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Centred at the top of the available area: on a 1920 pixel wide screen, x is (1920 - 640) / 2
    // = 640.
    EXPECT_EQ(window()->geometry(), QRect(screen.x() + (screen.width() - 640) / 2, screen.y(), 640, 705));
    EXPECT_FALSE(window()->isActive()) << "showing it leaves the keyboard where it was";
}

TEST_F(NotchWindowTest, InputShapeIsTheDrawnOutlineInEveryMode)
{
    struct Row {
        const char *name;
        std::function<void(NotchPresenter &)> enter;
        QRect drawn;
    };
    // The rows run in order on one presenter, and each starts from the mode the last one left:
    // "taller" needs the panel expanded by the row before it. Every outline is centred on x = 320,
    // for example 200 + 240 / 2 and 40 + 560 / 2.
    const Row rows[] = {
        {"collapsed", [](NotchPresenter &p) { p.collapse(); }, {200, 0, 240, 24}},
        {"hovered", [](NotchPresenter &p) { p.setHovering(true); }, {195, 0, 250, 24}},
        {"whisper",
         [](NotchPresenter &p) {
             p.setHovering(false);
             p.whisperNow("breathe");
         },
         {105, 0, 430, 49}},
        {"expanded", [](NotchPresenter &p) { p.expand(); }, {40, 0, 560, 317}},
        {"taller", [](NotchPresenter &p) { p.reportMeasuredHeight(400, false); }, {40, 0, 560, 405}},
        {"collapsedAgain", [](NotchPresenter &p) { p.collapse(); }, {200, 0, 240, 24}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        row.enter(*m_presenter);
        EXPECT_EQ(m_controller->drawnRect(), row.drawn);
        const QRegion input = m_other->shape(window()->winId(), XCB_SHAPE_SK_INPUT);
        EXPECT_EQ(input.boundingRect(), row.drawn);
        EXPECT_TRUE(input.contains(row.drawn.center()));
        // bottomLeft() is the last pixel inside the rectangle, (200, 23) when collapsed, so a
        // plain rectangular shape would contain it and fail here.
        EXPECT_FALSE(input.contains(row.drawn.bottomLeft())) << "the rounded corner takes no clicks";
        EXPECT_FALSE(input.contains(QPoint(row.drawn.left() - 1, 1)));
        // Xvfb runs no compositor: the window draws only its shape.
        EXPECT_EQ(m_other->shape(window()->winId(), XCB_SHAPE_SK_BOUNDING), input);
    }
}

TEST_F(NotchWindowTest, UnderACompositorTheWholeWindowIsDrawnAndOnlyTheShapeTakesClicks)
{
    // Claimed before expanding, so the shapes set for the new mode are the first ones chosen with
    // a compositor present.
    m_other->claimCompositor();
    m_presenter->expand();
    EXPECT_EQ(m_other->shape(window()->winId(), XCB_SHAPE_SK_BOUNDING), QRegion(0, 0, 640, 705))
        << "transparent pixels blend with the desktop: no clipping";
    EXPECT_EQ(m_other->shape(window()->winId(), XCB_SHAPE_SK_INPUT).boundingRect(), QRect(40, 0, 560, 317));
}

TEST_F(NotchWindowTest, ARelayoutThatMovesNothingStillRenewsTheShape)
{
    // Replaces the shape behind the app's back while the geometry stays the same. A relayout that
    // stopped early because nothing had moved would leave this rectangle in place.
    m_other->replaceInputShape(window()->winId(), QRect(0, 0, 640, 705));
    m_controller->relayout();
    EXPECT_EQ(m_other->shape(window()->winId(), XCB_SHAPE_SK_INPUT).boundingRect(), QRect(200, 0, 240, 24));
    // The fixed 640 holds for a screen 1920 pixels wide whose available area starts at the origin.
    EXPECT_EQ(window()->geometry().topLeft(), QPoint(640, 0));
}

TEST_F(NotchWindowTest, ClicksBesideTheTabReachTheWindowBelow)
{
    int onTheNotch = 0;
    // Counts presses arriving at the notch window. Returning false lets each event carry on to its
    // normal handling, so watching does not change the behaviour under test.
    struct PressCounter : QObject {
        int *count;
        explicit PressCounter(int *c) : count(c) {}
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::MouseButtonPress) ++*count;
            return false;
        }
    } counter(&onTheNotch);
    window()->installEventFilter(&counter);
    m_other->takeClicks();

    // The collapsed tab spans x 200 to 439, so 150 is outside it but still within the 640 pixel
    // wide window.
    clickAt(global({150, 10}));  // inside the window's rectangle, beside the tab
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_other->takeClicks() == 1; }, 3000));
    clickAt(global({320, 300}));  // far below the collapsed tab
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_other->takeClicks() == 1; }, 3000));
    EXPECT_EQ(onTheNotch, 0);

    clickAt(global({320, 12}));  // on the tab
    EXPECT_TRUE(QTest::qWaitFor([&] { return onTheNotch == 1; }, 3000));
    // Gives a press that wrongly went through time to arrive; without the wait, the zero below
    // could simply be too early.
    QTest::qWait(100);
    EXPECT_EQ(m_other->takeClicks(), 0);
}

TEST_F(NotchWindowTest, ARightClickOnTheCollapsedBarAsksForTheMenu)
{
    QSignalSpy asked(m_controller.get(), &NotchWindowController::barContextMenuRequested);
    clickAt(global({320, 12}), 3);
    // clickAt blocks without running this app's event loop, so the press is handled, and the
    // signal sent, only inside this wait.
    ASSERT_TRUE(asked.wait(3000));
    // Taking the entry out also empties the spy, which the count of 0 further down depends on.
    EXPECT_EQ(asked.takeFirst().at(0).toPoint(), global({320, 12}));

    m_presenter->expand();
    clickAt(global({320, 12}), 3);
    QTest::qWait(200);
    EXPECT_EQ(asked.count(), 0) << "the expanded panel's own right clicks are the panel's";
}

TEST_F(NotchWindowTest, ExpandingTakesTheKeyboardAndEscCollapsesFromAnyMode)
{
    m_presenter->expand();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window()->isActive(); }, 5000)) << "expanded, keys reach the panel";
    xdotool({"key", "Escape"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_presenter->isCollapsed(); }, 3000));

    m_presenter->whisperNow(QStringLiteral("one thing at a time"));
    // The whisper is given the keyboard explicitly here, whereas the expanded panel above has to
    // take it by itself.
    activate();
    xdotool({"key", "Escape"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_presenter->isCollapsed(); }, 3000));
}

TEST_F(NotchWindowTest, AnotherApplicationTakingTheKeyboardCollapsesTheExpandedPanel)
{
    // Another window of this app (the settings) leaves it open.
    QRasterWindow settings;
    settings.setGeometry(100, 400, 300, 200);
    settings.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&settings));
    m_presenter->expand();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window()->isActive(); }, 5000));
    settings.requestActivate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return settings.isActive(); }, 5000));
    // A collapse could follow the loss of focus with a delay, so the test waits before checking
    // that the panel is still open.
    QTest::qWait(300);
    EXPECT_TRUE(m_presenter->isExpanded());

    // The notch must hold the keyboard again first, so that the other client takes it from the
    // notch and not from the settings window.
    activate();
    m_other->takeKeyboard();
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_presenter->isCollapsed(); }, 3000));
}

}  // namespace
}  // namespace quietlume
