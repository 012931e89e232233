#pragma once

#include <memory>
#include <optional>
#include <string>

namespace quietlume {

// Reads the seconds since the user's last keyboard or pointer input. Owned and
// used by one thread at a time; a reading that cannot be made is empty, never
// an error.
class IdleTimeSource {
public:
    virtual ~IdleTimeSource() = default;
    virtual std::optional<double> readIdleSeconds() = 0;
};

enum class DisplaySession { None, X11, Wayland };

// Which desktop protocol the user's session speaks, from its environment:
// XDG_SESSION_TYPE when it names one, else WAYLAND_DISPLAY, else DISPLAY. Under
// Wayland, DISPLAY only reaches XWayland, which sees none of the native clients'
// input, so Wayland wins whenever it is named.
DisplaySession detectDisplaySession(const std::string &xdgSessionType, const std::string &waylandDisplay,
                                    const std::string &display);
DisplaySession detectDisplaySession();  // from this process's environment

// The X11 MIT-SCREEN-SAVER extension on $DISPLAY.
std::unique_ptr<IdleTimeSource> makeX11IdleTimeSource();
// The desktop's idle monitors on the session bus: org.gnome.Mutter.IdleMonitor,
// then org.freedesktop.ScreenSaver.
std::unique_ptr<IdleTimeSource> makeDBusIdleTimeSource();
// The source that fits this session; under no display session one that never reads.
std::unique_ptr<IdleTimeSource> makeSessionIdleTimeSource();

}  // namespace quietlume
