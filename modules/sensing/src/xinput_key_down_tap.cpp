/*
 * Reports that a key went down anywhere on the X display, without saying which one, by listening
 * for raw key presses through X Input 2. The platform pair at the end offers a probe, which opens
 * a connection and closes it again, and an installer, which keeps one for the tap's lifetime.
 * run() blocks its calling thread and invokes the callback there, until stop() wakes it through an
 * eventfd or the server is lost.
 */
#include "quietlume/sensing/idle_time_source.h"
#include "quietlume/sensing/key_down_tap.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace quietlume {

namespace {

struct XInputConnection {
    xcb_connection_t *connection = nullptr;
    xcb_window_t root = 0;
    std::uint8_t opcode = 0;
};

// Connects to $DISPLAY and checks for X Input 2; nothing when either is missing.
std::optional<XInputConnection> connectWithXInput2()
{
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return std::nullopt;
    }
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(connection, &xcb_input_id);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // The display string selects the screen: for ":0.1" screenNumber is 1, so one step reaches the
    // second root. Running out of screens leaves rem at 0, which the check below rejects.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
    bool usable = extension && extension->present && screens.rem > 0;
    if (usable) {
        auto *version =
            xcb_input_xi_query_version_reply(connection, xcb_input_xi_query_version(connection, 2, 2), nullptr);
        usable = version && version->major_version >= 2;
        std::free(version);
    }
    if (!usable) {
        xcb_disconnect(connection);
        return std::nullopt;
    }
    // The extension data belongs to the connection and is not freed here; the opcode is copied
    // because the server assigns it at run time.
    return XInputConnection{connection, screens.data->root, extension->major_opcode};
}

// Owns both the connection and the eventfd, so run() must have returned before the tap is
// destroyed.
class XInputKeyDownTap final : public KeyDownTap {
public:
    XInputKeyDownTap(XInputConnection x, int wakeFd) : x_(x), wakeFd_(wakeFd) {}
    ~XInputKeyDownTap() override
    {
        xcb_disconnect(x_.connection);
        ::close(wakeFd_);
    }

    static std::unique_ptr<KeyDownTap> install()
    {
        auto x = connectWithXInput2();
        if (!x) return nullptr;
        // The request reads the mask words straight after the head, so bits must stay the next
        // member; the 1 is the mask length in 32-bit words.
        struct {
            xcb_input_event_mask_t head;
            std::uint32_t bits;
        } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS};
        xcb_generic_error_t *error =
            xcb_request_check(x->connection, xcb_input_xi_select_events_checked(x->connection, x->root, 1, &mask.head));
        // A refused selection also becomes -1, so both failures share the cleanup below.
        const int wakeFd = error ? -1 : ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        std::free(error);
        if (wakeFd < 0) {
            xcb_disconnect(x->connection);
            return nullptr;
        }
        return std::make_unique<XInputKeyDownTap>(*x, wakeFd);
    }

    void run(const std::function<void()> &onKeyDown) override
    {
        pollfd fds[2] = {{xcb_get_file_descriptor(x_.connection), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        while (!stopped_) {
            if (::poll(fds, 2, -1) < 0) continue;  // interrupted by a signal
            if (fds[1].revents & POLLIN) return;
            // Drains the queue before polling again, since one wakeup can bring several events and
            // xcb may already have read them off the socket.
            while (xcb_generic_event_t *event = xcb_poll_for_event(x_.connection)) {
                const auto *generic = reinterpret_cast<const xcb_ge_generic_event_t *>(event);
                // Masking with 0x7f drops the sent-event flag. Generic event numbers are unique
                // only within an extension, hence the opcode test.
                if ((event->response_type & 0x7f) == XCB_GE_GENERIC && generic->extension == x_.opcode &&
                    generic->event_type == XCB_INPUT_RAW_KEY_PRESS)
                    onKeyDown();
                std::free(event);
            }
            if (xcb_connection_has_error(x_.connection)) {
                enabled_ = false;  // the server is gone; nothing more will come
                return;
            }
        }
    }

    void stop() override
    {
        // The eventfd is never read, so it stays readable and a stopped tap cannot run again.
        stopped_ = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
    }

    bool isEnabled() const override { return enabled_; }
    // A lost X connection cannot be revived in place; the sensor gives up after its retries.
    void enable() override {}

private:
    XInputConnection x_;
    int wakeFd_;
    std::atomic<bool> stopped_{false};
    std::atomic<bool> enabled_{true};
};

bool xinputPermissionGranted()
{
    if (detectDisplaySession() != DisplaySession::X11) return false;
    auto x = connectWithXInput2();
    if (!x) return false;
    xcb_disconnect(x->connection);
    return true;
}

}  // namespace

KeyDownTapPlatform xinputKeyDownTapPlatform() { return {xinputPermissionGranted, XInputKeyDownTap::install}; }

}  // namespace quietlume
