#pragma once

// Where the notch window goes and what of it takes clicks: pure rules over the
// primary screen's geometry and the presenter's drawn size. Qt's coordinates
// throughout (origin top left, y down).

#include "notch_metrics.h"
#include "notch_presenter.h"

#include <QPainterPath>
#include <QRect>
#include <QSizeF>
#include <QString>

namespace quietlume::notchlayout {

inline constexpr int kWindowWidth = 640;
inline constexpr int kWindowHeight = 705;  // the tallest panel (5 + 460) with room for its motion
inline constexpr qreal kCutoutWidth = 190;
inline constexpr qreal kTopInset = 5;  // no screen here has a camera housing

// The screen as the presenter sees it: `available` is the part not taken by the
// desktop's panels; a top panel's height is the menu-bar strip.
NotchMetrics metricsFor(const QRect &geometry, const QRect &available, qreal statusBarThickness);

// The window hangs from the top of the available area, centred on it.
QRect windowFrame(const NotchMetrics &metrics);

// The drawn surface inside a window of `window` size: centred, touching the top edge.
QRect drawnRect(const QSize &window, const QSizeF &content);

// The outline's corner curves for a mode, as the panel draws them.
struct OutlineCurves {
    qreal shoulder;
    qreal flare;
};
OutlineCurves outlineCurves(NotchPresenter::Mode mode, bool hovering);

// The drawn outline in window coordinates: the clickable shape.
QPainterPath drawnOutline(const QRect &drawn, OutlineCurves curves);

// The "[notch]" line written to standard output after every layout.
QString layoutLine(const NotchMetrics &metrics, qreal statusBarThickness, const QRect &window, const QSizeF &drawn);

}  // namespace quietlume::notchlayout
