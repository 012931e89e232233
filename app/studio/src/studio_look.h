#pragma once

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
};

} // namespace quietlume
