/*
 * Sends raw xcb requests over the connection Qt already uses; neither it nor the windows are owned
 * here. ofApplication() is the way in and yields a Display only when Qt runs on X. Shape and
 * property changes are queued and then flushed, while looking up an atom, reading a property or
 * finding a selection's owner waits for the server's reply.
 */
#include "x11_window_traits.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace quietlume::x11 {
namespace {

// xcb allocates its replies with malloc, so they must go to free() and not to delete.
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// The protocol holds positions in signed and sizes in unsigned 16-bit fields, so device pixels
// must fit those. A window of 640 by 705 at ratio 2 is 1280 by 1410.
std::vector<xcb_rectangle_t> rectanglesOf(const QRegion &region)
{
    std::vector<xcb_rectangle_t> rects;
    rects.reserve(static_cast<size_t>(region.rectCount()));
    for (const QRect &r : region)
        rects.push_back({static_cast<int16_t>(r.x()), static_cast<int16_t>(r.y()), static_cast<uint16_t>(r.width()),
                         static_cast<uint16_t>(r.height())});
    return rects;
}

}  // namespace

std::optional<Display> Display::ofApplication()
{
    // Null before the application object exists and on platforms other than xcb.
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return std::nullopt;
    // The compositor's selection is per X screen: the one DISPLAY names.
    int screen = 0;
    char *host = nullptr;
    int display = 0;
    // With a null name xcb reads DISPLAY: ":1.2" gives display 1, screen 2. A name it cannot parse
    // falls back to screen 0.
    if (!xcb_parse_display(nullptr, &host, &display, &screen)) screen = 0;
    // xcb allocates the host name even though only the screen is wanted; freeing null does
    // nothing.
    std::free(host);
    return Display(x11->connection(), screen);
}

// The 0 asks the server to create a name it does not know, so none comes back only when the
// request fails. Each call is a round trip.
unsigned Display::atom(const QByteArray &name) const
{
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(name.size()), name.constData()), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

bool Display::compositorRunning() const
{
    // A running compositor owns this selection, "_NET_WM_CM_S0" on screen 0. A failed request
    // counts as no compositor.
    const xcb_atom_t selection = atom("_NET_WM_CM_S" + QByteArray::number(m_screen));
    if (selection == XCB_ATOM_NONE) return false;
    const Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, selection), nullptr));
    return owner && owner->owner != XCB_WINDOW_NONE;
}

void Display::setInputShape(WId window, const QRegion &region) const
{
    // An empty region gives no rectangles, which leaves the window taking no clicks at all.
    const auto rects = rectanglesOf(region);
    xcb_shape_rectangles(m_connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED,
                         static_cast<xcb_window_t>(window), 0, 0, static_cast<uint32_t>(rects.size()), rects.data());
    xcb_flush(m_connection);
}

void Display::setBoundingShape(WId window, const std::optional<QRegion> &region) const
{
    const auto id = static_cast<xcb_window_t>(window);
    if (!region) {
        // A mask of none removes the shape. An empty region would instead hide the whole window.
        xcb_shape_mask(m_connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, id, 0, 0, XCB_PIXMAP_NONE);
    } else {
        const auto rects = rectanglesOf(*region);
        xcb_shape_rectangles(m_connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, id, 0,
                             0, static_cast<uint32_t>(rects.size()), rects.data());
    }
    xcb_flush(m_connection);
}

void Display::addInitialStates(WId window, const QStringList &states) const
{
    const auto id = static_cast<xcb_window_t>(window);
    const xcb_atom_t property = atom("_NET_WM_STATE");
    std::vector<xcb_atom_t> atoms;
    const Reply<xcb_get_property_reply_t> current(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, id, property, XCB_ATOM_ATOM, 0, 1024), nullptr));
    // A property not yet set comes back with no type and format 0, and the list then starts empty.
    if (current && current->type == XCB_ATOM_ATOM && current->format == 32) {
        const auto *held = static_cast<const xcb_atom_t *>(xcb_get_property_value(current.get()));
        // The length is in bytes and an atom takes 4, so 12 bytes hold 3 atoms.
        atoms.assign(held, held + xcb_get_property_value_length(current.get()) / 4);
    }
    for (const QString &name : states) {
        const xcb_atom_t state = atom(name.toLatin1());
        if (state != XCB_ATOM_NONE && std::find(atoms.begin(), atoms.end(), state) == atoms.end())
            atoms.push_back(state);
    }
    // Replaces the whole list, which is why the states already held were read into it first.
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, id, property, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(atoms.size()), atoms.data());
    // 0xFFFFFFFF: every desktop, for window managers that read this rather than STICKY.
    const uint32_t allDesktops = 0xFFFFFFFFu;
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, id, atom("_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1,
                        &allDesktops);
    xcb_flush(m_connection);
}

}  // namespace quietlume::x11
