/*
 * Works out where the notch window sits and what is drawn in it, keeping nothing between calls.
 * metricsFor() condenses a screen's rectangles, and windowFrame() places the window from the
 * result. drawnRect() then centres the content inside that window, and drawnOutline() shapes it
 * with the curves chosen by outlineCurves(). layoutLine() puts the same figures into one log line.
 */
#include "notch_layout.h"

#include "notch_outline.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace quietlume::notchlayout {

// For a screen 1920 wide at (0, 0) whose available area is 1856 wide at (64, 32), centerX is 64 +
// 928 = 992 and menuBarHeight is 32. hasNotch stays false for every screen.
NotchMetrics metricsFor(const QRect &geometry, const QRect &available, qreal statusBarThickness)
{
    NotchMetrics metrics;
    metrics.screenFrame = QRectF(geometry);
    metrics.hasNotch = false;
    metrics.notchSize = QSizeF(kCutoutWidth, statusBarThickness);
    // Side panels move the centre; QRect's own centre is off by half a pixel.
    metrics.centerX = available.x() + available.width() / 2.0;
    // The gap above the available area is the bar's height, never below 0.
    metrics.menuBarHeight = std::max(0, available.y() - geometry.y());
    return metrics;
}

QRect windowFrame(const NotchMetrics &metrics)
{
    const auto x = static_cast<int>(std::lround(metrics.centerX - kWindowWidth / 2.0));
    const auto y = static_cast<int>(std::lround(metrics.screenFrame.y() + metrics.menuBarHeight));
    return {x, y, kWindowWidth, kWindowHeight};
}

QRect drawnRect(const QSize &window, const QSizeF &content)
{
    // In window coordinates, with y at 0 so the content hangs from the top edge. A window 600 wide
    // with content 301 wide gives 149.5, rounded to 150.
    const auto x = static_cast<int>(std::lround((window.width() - content.width()) / 2));
    return {x, 0, static_cast<int>(std::lround(content.width())), static_cast<int>(std::lround(content.height()))};
}

OutlineCurves outlineCurves(NotchPresenter::Mode mode, bool hovering)
{
    switch (mode) {
        case NotchPresenter::Mode::Expanded: return {34, 11};
        case NotchPresenter::Mode::Whisper: return {11, 11};
        case NotchPresenter::Mode::Collapsed: break;
    }
    // Hovering changes only the shoulder, from 11 to 13; the flare stays the same.
    return {hovering ? 13.0 : 11.0, 11};
}

QPainterPath drawnOutline(const QRect &drawn, OutlineCurves curves)
{
    // The outline is built from width and height alone, then moved to the rectangle's corner.
    return notchOutline(drawn.width(), drawn.height(), curves.shoulder, curves.flare).translated(drawn.topLeft());
}

namespace {

// Shortest form that reads back to the same value, always with a decimal point.
QString number(qreal value)
{
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // 12 becomes "12.0", while 0.5, 1e+20, inf and nan stay as they are.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1String("inf")) &&
        !text.contains(QLatin1String("nan")))
        text += QStringLiteral(".0");
    return text;
}

QString rect(const QRectF &r)
{
    return QStringLiteral("(%1, %2, %3, %4)").arg(number(r.x()), number(r.y()), number(r.width()), number(r.height()));
}

QString size(const QSizeF &s) { return QStringLiteral("(%1, %2)").arg(number(s.width()), number(s.height())); }

}  // namespace

QString layoutLine(const NotchMetrics &metrics, qreal statusBarThickness, const QRect &window, const QSizeF &drawn)
{
    const qreal topInset = metrics.hasNotch ? metrics.notchSize.height() : kTopInset;
    // The tallest of the three wins: a status bar of 24 and a menu bar of 32 give a strip of at
    // least 32.
    const qreal strip = std::max({statusBarThickness, topInset, metrics.menuBarHeight});
    // All nine texts go into a single arg() call, so a percent sign in one value is not taken for
    // a placeholder.
    return QStringLiteral(
               "[notch] screen=%1 hasNotch=%2 cutout=%3 topInset=%4 menuBar=%5 strip=%6 "
               "centerX=%7 window=%8 drawn=%9")
        .arg(rect(metrics.screenFrame), metrics.hasNotch ? QStringLiteral("true") : QStringLiteral("false"),
             size(metrics.notchSize), number(topInset), number(metrics.menuBarHeight), number(strip),
             number(metrics.centerX), rect(QRectF(window)), size(drawn));
}

}  // namespace quietlume::notchlayout
