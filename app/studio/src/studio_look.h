#pragma once

#include <QFont>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace quietlume {

// The studio controls' state-dependent measures, for QML.
class StudioLook : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE static double wellDepth(bool lit, bool hovered, bool isChip);
    // The licence text's face: the desktop's monospaced font at `size` pixels.
    Q_INVOKABLE static QFont mono(qreal size);
};

}  // namespace quietlume
