/*
 * Presents a filtered copy of a task list to Qt views and turns each new list into small row
 * changes. update() filters the incoming tasks, removes rows that are gone, then walks the wanted
 * list to insert or refresh rows. It falls back to a model reset when ids repeat or the order
 * differs.
 */
#include "task_list_model.h"

#include <QSet>

namespace quietlume {

namespace {

bool hasDuplicateIds(const QList<FocusTask> &tasks)
{
    QSet<QUuid> seen;
    for (const FocusTask &task : tasks) {
        if (seen.contains(task.id)) return true;
        seen.insert(task.id);
    }
    return false;
}

}  // namespace

TaskListModel::TaskListModel(std::optional<FocusTask::Status> filter, QObject *parent)
    : QAbstractListModel(parent), m_filter(filter)
{}

int TaskListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant TaskListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const FocusTask &task = m_rows.at(index.row());
    switch (role) {
        case IdRole: return task.id.toString(QUuid::WithoutBraces).toUpper();
        case Qt::DisplayRole:
        case TitleRole: return task.title;
        case StatusRole: return rawValue(task.status);
        case DoneRole: return task.status == FocusTask::Status::done;
    }
    return {};
}

QHash<int, QByteArray> TaskListModel::roleNames() const
{
    return {{IdRole, "taskId"}, {TitleRole, "title"}, {StatusRole, "status"}, {DoneRole, "done"}};
}

void TaskListModel::update(const QList<FocusTask> &tasks)
{
    QList<FocusTask> wanted;
    for (const FocusTask &task : tasks)
        if (!m_filter || task.status == *m_filter) wanted.append(task);
    if (wanted == m_rows) return;
    const int countBefore = int(m_rows.size());

    // Rows are matched by id, so a repeated id on either side would make the matching ambiguous.
    if (hasDuplicateIds(wanted) || hasDuplicateIds(m_rows)) {
        beginResetModel();
        m_rows = wanted;
        endResetModel();
    } else {
        QSet<QUuid> wantedIds;
        for (const FocusTask &task : wanted) wantedIds.insert(task.id);
        // Going from the last row up keeps the indexes still to be visited valid after a removal.
        for (int row = int(m_rows.size()) - 1; row >= 0; --row) {
            if (!wantedIds.contains(m_rows.at(row).id)) {
                beginRemoveRows({}, row, row);
                m_rows.removeAt(row);
                endRemoveRows();
            }
        }
        // Rows A, C with A, B, C wanted: row 1 holds C, so B is inserted there and C matches at
        // row 2. Rows A, B with B, A wanted end up as B, A, B, which the check below catches.
        for (int row = 0; row < wanted.size(); ++row) {
            if (row >= m_rows.size() || m_rows.at(row).id != wanted.at(row).id) {
                beginInsertRows({}, row, row);
                m_rows.insert(row, wanted.at(row));
                endInsertRows();
            } else if (m_rows.at(row) != wanted.at(row)) {
                m_rows[row] = wanted.at(row);
                emit dataChanged(index(row), index(row));
            }
        }
        // The store keeps relative order, but a reordered list must not leave
        // the rows wrong.
        if (m_rows != wanted) {
            beginResetModel();
            m_rows = wanted;
            endResetModel();
        }
    }
    // Announced once, after the rows are final, and not when insertions and removals cancel out.
    if (m_rows.size() != countBefore) emit countChanged();
}

}  // namespace quietlume
