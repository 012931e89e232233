/*
 * Chooses where idle time is read from. Three environment strings are reduced to a DisplaySession,
 * and the factory maps that to a source. With no session it still returns an object, so its caller
 * needs no null check for that case.
 */
#include "quietlume/sensing/idle_time_source.h"

#include <cstdlib>

namespace quietlume {

namespace {

std::string environment(const char *name)
{
    // Unset becomes empty, as a std::string must not be built from null; detection treats both
    // alike.
    const char *value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

class NoIdleTimeSource final : public IdleTimeSource {
public:
    std::optional<double> readIdleSeconds() override { return std::nullopt; }
};

}  // namespace

DisplaySession detectDisplaySession(const std::string &xdgSessionType, const std::string &waylandDisplay,
                                    const std::string &display)
{
    if (xdgSessionType == "wayland") return DisplaySession::Wayland;
    // With DISPLAY empty, x11 falls through: WAYLAND_DISPLAY then decides between Wayland and
    // None.
    if (xdgSessionType == "x11" && !display.empty()) return DisplaySession::X11;
    if (!waylandDisplay.empty()) return DisplaySession::Wayland;
    if (!display.empty()) return DisplaySession::X11;
    return DisplaySession::None;
}

DisplaySession detectDisplaySession()
{
    return detectDisplaySession(environment("XDG_SESSION_TYPE"), environment("WAYLAND_DISPLAY"),
                                environment("DISPLAY"));
}

std::unique_ptr<IdleTimeSource> makeSessionIdleTimeSource()
{
    switch (detectDisplaySession()) {
        case DisplaySession::X11: return makeX11IdleTimeSource();
        case DisplaySession::Wayland: return makeDBusIdleTimeSource();
        case DisplaySession::None: break;
    }
    return std::make_unique<NoIdleTimeSource>();
}

}  // namespace quietlume
