/*
 * Captures a window's place on the screen over XCB and finds ember-coloured shapes in the picture.
 * The colour test feeds a flood fill that turns touching pixels into bounding boxes, largest
 * first, and a size filter then keeps the boxes shaped like capsules. A failed capture gives a
 * null image, in which no areas are found.
 */
#include "window_pixels.h"

#include <QColor>

#include <algorithm>
#include <cstdlib>
#include <vector>
#include <xcb/xcb.h>

namespace quietlume::test {

QImage grabWindow(const QString &windowId)
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        // xcb_connect returns an object even on failure, and it still has to be released.
        xcb_disconnect(connection);
        return {};
    }
    // Parsed as a decimal number; other text gives 0.
    const xcb_window_t window = xcb_window_t(windowId.toULong());
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    QImage image;
    xcb_get_geometry_reply_t *geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    // Turns the window's own corner (0, 0) into root coordinates, needed because the picture is
    // taken from the root. Without a geometry reply the request is skipped.
    xcb_translate_coordinates_reply_t *origin =
        geometry ? xcb_translate_coordinates_reply(
                       connection, xcb_translate_coordinates(connection, window, screen->root, 0, 0), nullptr)
                 : nullptr;
    if (origin && screen->root_depth == 24) {
        // Read from the root: what the screen shows there, whatever the window's own depth.
        xcb_get_image_reply_t *reply =
            xcb_get_image_reply(connection,
                                xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, origin->dst_x,
                                              origin->dst_y, geometry->width, geometry->height, ~0u),
                                nullptr);
        // Format_RGB32 needs 4 bytes a pixel with no gaps between rows, so a 200 by 30 window must
        // give exactly 24000 bytes. Other layouts leave the image null.
        if (reply && xcb_get_image_data_length(reply) == int(geometry->width) * geometry->height * 4) {
            // QImage only wraps the reply's memory here, so copy() must take the pixels before the
            // reply is freed.
            image = QImage(xcb_get_image_data(reply), geometry->width, geometry->height, QImage::Format_RGB32).copy();
        }
        std::free(reply);
    }
    // free() accepts null, so failed requests can share this clean-up with the successful path.
    std::free(origin);
    std::free(geometry);
    xcb_disconnect(connection);
    return image;
}

bool isEmber(QRgb pixel)
{
    // Ember, and its rim blended into plaster down to a faint edge, sit between 8 and
    // 28 degrees; brass and the ground are yellower, the ink's blends into the ground
    // too grey or too dark.
    const QColor colour = QColor::fromRgb(pixel);
    const int hue = colour.hsvHue();
    // Greys have hue -1 and fall out at the lower bound. RGB (200, 100, 50) has hue 20, saturation
    // 0.75 and value 0.78 and passes; (200, 180, 50) has hue 52 and does not.
    return hue >= 8 && hue <= 28 && colour.hsvSaturationF() >= 0.28f && colour.valueF() >= 0.35f;
}

QList<QRect> emberAreas(const QImage &image)
{
    const int width = image.width();
    const int height = image.height();
    // One flag per pixel, row after row: in an image 100 wide, (3, 2) is at 203.
    std::vector<char> seen(std::size_t(width) * std::size_t(height), 0);
    auto index = [width](int x, int y) { return std::size_t(y) * std::size_t(width) + std::size_t(x); };
    QList<QRect> areas;
    std::vector<QPoint> stack;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (seen[index(x, y)] || !isEmber(image.pixel(x, y))) continue;
            // One area: everything ember that touches it, corners included.
            QRect box(x, y, 1, 1);
            seen[index(x, y)] = 1;
            stack.assign(1, QPoint(x, y));
            while (!stack.empty()) {
                const QPoint at = stack.back();
                stack.pop_back();
                // Grows the box to take in this pixel: (3, 5) and (4, 6) touch at a corner and
                // give a 2 by 2 box at (3, 5).
                box = box.united(QRect(at, QSize(1, 1)));
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = at.x() + dx;
                        const int ny = at.y() + dy;
                        // The bounds come first, because the flag lookup would otherwise read
                        // outside the vector.
                        if (nx < 0 || ny < 0 || nx >= width || ny >= height || seen[index(nx, ny)]) continue;
                        if (!isEmber(image.pixel(nx, ny))) continue;
                        // Marked when pushed, not when popped, so a pixel with several ember
                        // neighbours goes on the stack once.
                        seen[index(nx, ny)] = 1;
                        stack.emplace_back(nx, ny);
                    }
                }
            }
            areas.append(box);
        }
    }
    std::sort(areas.begin(), areas.end(), [](const QRect &a, const QRect &b) {
        // Compares the boxes' areas, not their counts of ember pixels; qint64 keeps the product
        // from overflowing an int.
        return qint64(a.width()) * a.height() > qint64(b.width()) * b.height();
    });
    return areas;
}

QList<QRect> capsules(const QImage &image)
{
    QList<QRect> found;
    for (const QRect &area : emberAreas(image)) {
        // A box of 120 by 32 passes; 60 by 12 is too low, and 44 by 44 fails because the width
        // must exceed the height. The largest-first order is kept.
        if (area.height() >= 16 && area.height() <= 44 && area.width() >= 40 && area.width() <= 220 &&
            area.width() > area.height())
            found.append(area);
    }
    return found;
}

}  // namespace quietlume::test
