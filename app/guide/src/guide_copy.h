#pragma once

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace quietlume {

// The guide's copy: nine cards, each a title, a subtitle and rows. A row is
// {kind, text} for "line", "example" and "rule", {kind: "named", term, text},
// or {kind: "filters", items: [{term, text}]} for the reactive filters' list.
class GuideCopy : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QVariantList cards READ cards CONSTANT)

public:
    using QObject::QObject;
    static QVariantList cards();
};

}  // namespace quietlume
