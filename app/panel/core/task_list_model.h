#pragma once

// One view of today's list for QML: all tasks, or those of one status, in list
// order. Updates arrive as row insertions, removals and changes (not resets), so
// delegates can animate a task's move between columns.

#include "focus_task.h"

#include <QAbstractListModel>
#include <QList>

#include <optional>

namespace quietlume {

class TaskListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role { IdRole = Qt::UserRole + 1, TitleRole, StatusRole, DoneRole };

    // No filter: every task.
    explicit TaskListModel(std::optional<FocusTask::Status> filter, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Brings the rows in line with `tasks` (filtered). Tasks keep their relative
    // order in every change the store makes, which this relies on.
    void update(const QList<FocusTask> &tasks);

signals:
    void countChanged();

private:
    std::optional<FocusTask::Status> m_filter;
    QList<FocusTask> m_rows;
};

}  // namespace quietlume
