#pragma once

// Where a control's help note goes. The note hangs 4 px under its control, left
// edges aligned, and stays inside the area it may be seen in with 4 px to spare:
// the window, or in the notch window (much larger than what it draws) the drawn
// surface, outside which nothing shows. Without room below it goes above, when
// there is room there.

#include <QPointF>
#include <QRectF>
#include <QSizeF>

class QQuickItem;

namespace quietlume {

QPointF helpNotePosition(const QRectF &control, const QSizeF &note, const QRectF &bounds);

// The area a note of `control` may use, in `layer`'s coordinates: the rectangle
// the nearest ancestor declares as its `helpArea` (in its own coordinates), else
// the whole layer.
QRectF helpNoteBounds(const QQuickItem *control, const QQuickItem *layer);

}  // namespace quietlume
