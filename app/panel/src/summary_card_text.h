/*
 * A QML type that takes the card's inputs as writable properties and offers the finished lines as
 * read-only ones. They share one change signal, so setting an input makes the bindings on every
 * line read again. Because the inputs are set one by one, a line can be read while some of them
 * still hold old values.
 */
#pragma once

// The session summary card's lines, from the pending summary (the app model's
// map) and today's figures. Optional lines are empty when the card omits them.

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace quietlume {

class SummaryCardText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantMap summary MEMBER m_summary NOTIFY inputsChanged)
    Q_PROPERTY(int pomodorosToday MEMBER m_pomodorosToday NOTIFY inputsChanged)
    Q_PROPERTY(int tasksDone MEMBER m_tasksDone NOTIFY inputsChanged)
    Q_PROPERTY(double focusSecondsToday MEMBER m_focusSecondsToday NOTIFY inputsChanged)
    Q_PROPERTY(int tasksDoneToday MEMBER m_tasksDoneToday NOTIFY inputsChanged)
    Q_PROPERTY(int sessionsToday MEMBER m_sessionsToday NOTIFY inputsChanged)
    Q_PROPERTY(QString title READ title NOTIFY inputsChanged)
    Q_PROPERTY(QString focusLine READ focusLine NOTIFY inputsChanged)
    Q_PROPERTY(QString pomodoroLine READ pomodoroLine NOTIFY inputsChanged)
    Q_PROPERTY(QString taskLine READ taskLine NOTIFY inputsChanged)
    Q_PROPERTY(QString dayLine READ dayLine NOTIFY inputsChanged)
    Q_PROPERTY(QString closingLine READ closingLine NOTIFY inputsChanged)

public:
    using QObject::QObject;

    QString title() const;
    QString focusLine() const;
    QString pomodoroLine() const;
    QString taskLine() const;
    QString dayLine() const;
    QString closingLine() const;

signals:
    // Qt emits this by itself when a property write changes a MEMBER field; C++ code that set a
    // field directly would have to emit it.
    void inputsChanged();

private:
    QVariantMap m_summary;
    int m_pomodorosToday = 0;
    int m_tasksDone = 0;
    double m_focusSecondsToday = 0;
    int m_tasksDoneToday = 0;
    int m_sessionsToday = 0;
};

}  // namespace quietlume
