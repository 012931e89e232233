#pragma once

// Whether other windows cover a window, worked out from the X server's stacking
// order: for a window the server itself never reports as covered (one with an
// alpha channel, which the server draws off screen and blends in).

#include <QRect>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

struct xcb_connection_t;

namespace quietlume {

// A reply of the X server's client library, which the caller frees.
struct XcbFree {
    void operator()(void *p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, XcbFree>;

// The depth of a window with an alpha channel.
inline constexpr std::uint8_t kAlphaDepth = 32;

// Whether `covers` together hide every pixel of `window` that lies on `screen`.
bool coveredWhole(const QRect &window, const QRect &screen, const std::vector<QRect> &covers);

// Whether the windows stacked above the top-level window holding `window` hide all
// of it. Only opaque windows count (a window with an alpha channel may let it show
// through), by their outer rectangle. A few round trips to the server.
bool coveredByWindowsAbove(xcb_connection_t *connection, unsigned int window);

}  // namespace quietlume
