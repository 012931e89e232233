/*
 * Works out from the X server's window tree whether a window is hidden. coveredByWindowsAbove
 * climbs from the window to the top-level window that holds it, collects the outer rectangles of
 * what is stacked above, and hands them to coveredWhole, which needs no connection and only does
 * rectangle arithmetic. If a reply about the window, its ancestors or the root fails to come, the
 * answer is "not covered".
 */
#include "window_stack.h"

#include <QRegion>

#include <xcb/xcb.h>

namespace quietlume {

bool coveredWhole(const QRect &window, const QRect &screen, const std::vector<QRect> &covers)
{
    // For a window 100 wide with full-height covers at x 0 to 59 and 50 to 99, the first leaves 60
    // to 99 and the second removes that, so nothing is shown. A window wholly off the screen
    // starts out empty and counts as covered even without covers.
    QRegion shown = QRegion(window.intersected(screen));
    for (const QRect &cover : covers) shown -= cover;
    return shown.isEmpty();
}

bool coveredByWindowsAbove(xcb_connection_t *connection, unsigned int window)
{
    // The top-level window: a window manager puts the app's window in a frame of its own.
    xcb_window_t root = XCB_WINDOW_NONE;
    xcb_window_t top = window;
    for (;;) {
        const XcbReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, top), nullptr));
        if (!tree) return false;
        root = tree->root;
        // A missing parent means `top` is itself the root, which ends the climb too.
        if (tree->parent == root || tree->parent == XCB_WINDOW_NONE) break;
        top = tree->parent;
    }
    const XcbReply<xcb_query_tree_reply_t> stack(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr));
    const XcbReply<xcb_get_geometry_reply_t> rootGeometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, root), nullptr));
    // The window's own geometry is relative to its parent, perhaps a frame, while the covers are
    // relative to the root; its corner has to be translated before the two can be compared.
    const XcbReply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr));
    const XcbReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
    if (!stack || !rootGeometry || !origin || !geometry) return false;

    // Children come bottom first: what lies above the top-level window is after it.
    const xcb_window_t *children = xcb_query_tree_children(stack.get());
    const int count = xcb_query_tree_children_length(stack.get());
    // If `top` has left the stack since the climb, `above` ends at `count` and no covers are
    // collected.
    int above = 0;
    while (above < count && children[above] != top) ++above;
    // All requests go out before the first reply is read, so the stack costs about one wait rather
    // than two for each window.
    std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
    std::vector<xcb_get_geometry_cookie_t> geometryCookies;
    for (int i = above + 1; i < count; ++i) {
        attributeCookies.push_back(xcb_get_window_attributes(connection, children[i]));
        geometryCookies.push_back(xcb_get_geometry(connection, children[i]));
    }
    std::vector<QRect> covers;
    for (size_t i = 0; i < attributeCookies.size(); ++i) {
        const XcbReply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(connection, attributeCookies[i], nullptr));
        const XcbReply<xcb_get_geometry_reply_t> cover(xcb_get_geometry_reply(connection, geometryCookies[i], nullptr));
        // A window destroyed since the stack was read gives no reply and is passed over; an
        // input-only window draws nothing, so it hides nothing.
        if (!attributes || !cover || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
            attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY || cover->depth == kAlphaDepth)
            continue;
        // X gives the position of the border's outer corner but a size without the border: a width
        // of 100 with a border of 2 covers 104.
        const int border = 2 * cover->border_width;
        covers.emplace_back(cover->x, cover->y, cover->width + border, cover->height + border);
    }
    const QRect screen(0, 0, rootGeometry->width, rootGeometry->height);
    return coveredWhole(QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height), screen, covers);
}

}  // namespace quietlume
