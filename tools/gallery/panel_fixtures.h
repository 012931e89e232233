#pragma once

// Today's lists the panel's gallery pages draw: empty, a few tasks, full, and one
// whose last change could not be saved. The stores live in a temporary folder for
// the gallery's run.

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
    Q_PROPERTY(QObject *unsavedStore READ unsavedStore CONSTANT)

public:
    explicit PanelFixtures(QObject *parent = nullptr);
    QObject *emptyStore() const;
    QObject *someStore() const;
    QObject *fullStore() const;
    QObject *unsavedStore() const;

    // Makes the fixtures reachable as `panelFixtures` in a page's context.
    static void addTo(QQmlContext *context);

private:
    QTemporaryDir m_folder;
    TaskStore *m_empty;
    TaskStore *m_some;
    TaskStore *m_full;
    TaskStore *m_unsaved;
};

// A list in `folder` with the titles, each task moved on by its number of `steps`.
TaskStore *makeTaskStore(const QString &folder, QObject *parent, const QStringList &titles, const QList<int> &steps);

// A list in the data folder under the home (the gallery's own), with the titles
// saved and moved on as above, then one more task the disk refused: today.json
// became a folder under the saved list, so the store names a problem.
TaskStore *makeUnsavedTaskStore(QObject *parent, const QStringList &titles, const QList<int> &steps);

}  // namespace quietlume
