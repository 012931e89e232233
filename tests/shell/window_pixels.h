#pragma once

// What a window shows on the X server, read back as pixels, and the app's
// capsule buttons found in it by their ember rim: how a process test finds
// "Download" and "Play" in another process's window, where it cannot reach
// the items.

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

namespace quietlume::test {

// The window's contents as the screen shows them; a null image when it cannot be read.
QImage grabWindow(const QString &windowId);

// The warm rim of the capsules and the fill of the progress bar, in either appearance.
bool isEmber(QRgb pixel);

// Bounding boxes of the connected ember areas, largest first.
QList<QRect> emberAreas(const QImage &image);

// Of those, the ones shaped as a capsule button's rim: wider than high, a button's size.
QList<QRect> capsules(const QImage &image);

}  // namespace quietlume::test
