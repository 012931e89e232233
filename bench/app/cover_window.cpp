/*
 * Opens a plain grey window the size of the screen over its own X connection and asks the window
 * manager to make it full screen. The constructor does all the setup and the destructor destroys
 * the window and closes the connection.
 */
#include "cover_window.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace quietlume::bench {

namespace {

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    // The reply is allocated by xcb and must be released with free, which the unique_ptr does.
    // Passing 0 creates the atom if it does not exist yet.
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name),
                              nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

}  // namespace

CoverWindow::CoverWindow(const QString &display)
{
    m_connection = xcb_connect(display.toUtf8().constData(), nullptr);
    // xcb_connect returns a connection object even on failure, and it still has to be
    // disconnected, which the destructor does.
    if (xcb_connection_has_error(m_connection)) return;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    if (screen == nullptr) return;
    const xcb_window_t window = xcb_generate_id(m_connection);
    const std::uint32_t grey = 0x808080;
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL, &grey);
    // Set before the window maps, the state is the window manager's to apply.
    const xcb_atom_t fullScreen = atom(m_connection, "_NET_WM_STATE_FULLSCREEN");
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom(m_connection, "_NET_WM_STATE"), XCB_ATOM_ATOM,
                        32, 1, &fullScreen);
    xcb_map_window(m_connection, window);
    // Requests are buffered on the client side, so without the flush the window might not appear.
    xcb_flush(m_connection);
    m_window = window;
}

CoverWindow::~CoverWindow()
{
    if (m_window != 0) xcb_destroy_window(m_connection, m_window);
    if (m_connection != nullptr) {
        xcb_flush(m_connection);
        xcb_disconnect(m_connection);
    }
}

}  // namespace quietlume::bench
