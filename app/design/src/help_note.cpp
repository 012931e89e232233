/*
 * Places a help note beside its control and finds the area it must keep to, both as pure geometry.
 */
#include "help_note.h"

#include <QQuickItem>

#include <algorithm>

namespace quietlume {

namespace {
constexpr qreal kGap = 4;
constexpr qreal kMargin = 4;
}  // namespace

QPointF helpNotePosition(const QRectF &control, const QSizeF &note, const QRectF &bounds)
{
    const qreal left = bounds.left() + kMargin;
    // In an area from 0 to 120, a note 50 wide may start at 66 at most, so a control at 90 gets
    // its note moved left.
    const qreal right = bounds.right() - kMargin - note.width();
    // A note wider than the area starts at its left edge.
    const qreal x = std::max(left, std::min(control.left(), right));
    const qreal below = control.bottom() + kGap;
    const qreal above = control.top() - kGap - note.height();
    const bool roomBelow = below + note.height() <= bounds.bottom();
    const bool roomAbove = above >= bounds.top();
    // With no room on either side it stays below and runs over.
    return {x, !roomBelow && roomAbove ? above : below};
}

QRectF helpNoteBounds(const QQuickItem *control, const QQuickItem *layer)
{
    // The walk starts at the control, so its own area wins over an ancestor's.
    for (const QQuickItem *item = control; item; item = item->parentItem()) {
        if (const QVariant area = item->property("helpArea"); area.isValid())
            return item->mapRectToItem(layer, area.toRectF());
    }
    return layer ? QRectF(0, 0, layer->width(), layer->height()) : QRectF();
}

}  // namespace quietlume
