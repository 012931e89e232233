#pragma once

#include <QRectF>
#include <QSizeF>

namespace quietlume {

// The geometry of the screen the notch hangs on. Screens here have no camera
// housing: `hasNotch` stays false and `notchSize` is the default cut-out size,
// kept for the layout line and for views that size text by it.
struct NotchMetrics {
    QRectF screenFrame;
    bool hasNotch = false;
    QSizeF notchSize;
    qreal centerX = 0;
    qreal menuBarHeight = 0;  // the desktop's top strip above the available area

    // Used until the window controller has read a screen.
    static NotchMetrics placeholder() { return {QRectF(0, 0, 1440, 900), false, QSizeF(190, 24), 720, 24}; }

    friend bool operator==(const NotchMetrics &, const NotchMetrics &) = default;
};

}  // namespace quietlume
