#pragma once

// Today's lists the panel's gallery pages draw: empty, a few tasks, and full.
// The stores live in a temporary folder for the gallery's run.

#include <QObject>
#include <QTemporaryDir>

class QQmlContext;

namespace quietlume {

class TaskStore;

class PanelFixtures : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *emptyStore READ emptyStore CONSTANT)
    Q_PROPERTY(QObject *someStore READ someStore CONSTANT)
    Q_PROPERTY(QObject *fullStore READ fullStore CONSTANT)

public:
    explicit PanelFixtures(QObject *parent = nullptr);
    QObject *emptyStore() const;
    QObject *someStore() const;
    QObject *fullStore() const;

    // Makes the fixtures reachable as `panelFixtures` in a page's context.
    static void addTo(QQmlContext *context);

private:
    QTemporaryDir m_folder;
    TaskStore *m_empty;
    TaskStore *m_some;
    TaskStore *m_full;
};

}  // namespace quietlume
