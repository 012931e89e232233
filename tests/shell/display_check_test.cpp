/*
 * Runs one table of display settings through unusableDisplayReason and compares the whole text it
 * returns, where an empty text means the app may start. A lambda takes the place of a real attempt
 * to open an X display, so the cases need no display server.
 */
#include "display_check.h"

#include <gtest/gtest.h>

namespace quietlume {
namespace {

TEST(DisplayCheck, TheXDisplayTheAppNeedsMustOpen)
{
    struct Row {
        const char *name;
        QByteArray display, wayland, platform;
        bool opens;
        const char *reason;  // empty: the app goes on
    };
    const Row rows[] = {
        {"x11Opens", ":0", "", "", true, ""},
        {"x11WrongDisplay", ":7", "", "", false, "quietlume: cannot open the X display \":7\"; check DISPLAY"},
        {"xcbChosenWrongDisplay", ":7", "", "xcb", false, "quietlume: cannot open the X display \":7\"; check DISPLAY"},
        {"waylandWithXWayland", ":1", "wayland-0", "", true, ""},
        {"waylandWithoutXWayland", "", "wayland-0", "", true,
         "quietlume: this session offers no X display (DISPLAY is not set); the panel needs X11, or XWayland on "
         "a Wayland session"},
        {"otherPlatformChosen", "", "", "offscreen", false, ""},
        {"noDisplayAtAll", "", "", "", false,
         "quietlume: no display to show the panel on (neither DISPLAY nor WAYLAND_DISPLAY is set); start it from a "
         "desktop session"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString reason = unusableDisplayReason(row.display, row.wayland, row.platform,
                                                     [&](const QByteArray &) { return row.opens; });
        EXPECT_EQ(reason, QString::fromUtf8(row.reason));
    }
}

}  // namespace
}  // namespace quietlume
