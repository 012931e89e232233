#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace quietlume {

// What the about card and the acknowledgements window show.
class AboutInfo : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString versionLine READ versionLine CONSTANT)
    Q_PROPERTY(QString attribution READ attribution CONSTANT)

public:
    using QObject::QObject;

    // "Quietlume 0.1.0 (212)"
    static QString versionLine();
    static QString attribution();
    // Read from the bundled file on every call, so each opening shows it afresh.
    Q_INVOKABLE QString licenseText() const;
    // The same text in pieces for a list view; each piece ends with its line break.
    Q_INVOKABLE QStringList licenseChunks() const;
};

}  // namespace quietlume
