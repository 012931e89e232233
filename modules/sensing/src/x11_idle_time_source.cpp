#include "quietlume/sensing/idle_time_source.h"

#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace quietlume {

namespace {

// Speaks to the X server through xcb rather than Xlib: a lost server then shows up
// as a connection error to check, where Xlib's I/O error handler would end the
// whole process.
class X11IdleTimeSource final : public IdleTimeSource {
public:
    ~X11IdleTimeSource() override { disconnect(); }

    std::optional<double> readIdleSeconds() override
    {
        if (!connection_ && !connect()) return std::nullopt;
        xcb_generic_error_t *error = nullptr;
        auto *reply =
            xcb_screensaver_query_info_reply(connection_, xcb_screensaver_query_info(connection_, root_), &error);
        std::free(error);
        if (!reply) {
            // A dead server: reconnect on the next reading (the server may be back).
            if (xcb_connection_has_error(connection_)) disconnect();
            return std::nullopt;
        }
        const double seconds = reply->ms_since_user_input / 1000.0;
        std::free(reply);
        return seconds;
    }

private:
    bool connect()
    {
        int screenNumber = 0;
        xcb_connection_t *connection = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            return false;
        }
        const xcb_query_extension_reply_t *extension = xcb_get_extension_data(connection, &xcb_screensaver_id);
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
        if (!extension || !extension->present || screens.rem == 0) {
            xcb_disconnect(connection);
            return false;
        }
        connection_ = connection;
        root_ = screens.data->root;
        return true;
    }

    void disconnect()
    {
        if (connection_) xcb_disconnect(connection_);
        connection_ = nullptr;
    }

    xcb_connection_t *connection_ = nullptr;
    xcb_window_t root_ = 0;
};

}  // namespace

std::unique_ptr<IdleTimeSource> makeX11IdleTimeSource() { return std::make_unique<X11IdleTimeSource>(); }

}  // namespace quietlume
