/*
 * Keeps a list of whisper lines for QML in step with the preferences. Edits arrive by line id and
 * are passed on to the preferences, whose customWhispersChanged signal runs follow, which brings
 * ids and rows up to date. m_ids and the preferences' list share one order, so a row found in
 * m_ids serves as the index there. The open line is held by id, and changes to it go through
 * setEditingId.
 */
#include "whisper_list_model.h"

#include "service_slot.h"
#include "studio_texts.h"

#include "app_preferences.h"

namespace quietlume {

WhisperListModel::WhisperListModel(QObject *parent) : QAbstractListModel(parent) {}

QObject *WhisperListModel::preferencesObject() const { return m_preferences; }

void WhisperListModel::setPreferencesObject(QObject *preferences)
{
    if (!rebindService(m_preferences, preferences, this)) return;
    if (AppPreferences *typed = m_preferences.data())
        connect(typed, &AppPreferences::customWhispersChanged, this, &WhisperListModel::follow);
    emit preferencesChanged();
    follow();
}

int WhisperListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : m_ids.count(); }

QVariant WhisperListModel::data(const QModelIndex &index, int role) const
{
    // Rejects rows outside the list, so the lookups by row below stay in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    switch (role) {
        case Qt::DisplayRole:
        case LineRole: return m_ids.lines().at(index.row());
        case LineIdRole: return m_ids.idAt(index.row());
        case EditingRole: return m_ids.idAt(index.row()) == m_editingId;
    }
    return {};
}

QHash<int, QByteArray> WhisperListModel::roleNames() const
{
    return {{LineRole, "line"}, {LineIdRole, "lineId"}, {EditingRole, "editing"}};
}

void WhisperListModel::setNewWhisper(const QString &text)
{
    if (text == m_newWhisper) return;
    m_newWhisper = text;
    emit newWhisperChanged();
}

bool WhisperListModel::previewEnabled() const
{
    const AppPreferences *prefs = m_preferences.data();
    return prefs && !prefs->whisperPool().isEmpty();
}

QString WhisperListModel::previewHelp() const { return studio_texts::previewHelp(previewEnabled()); }

bool WhisperListModel::missingBuiltins() const
{
    const AppPreferences *prefs = m_preferences.data();
    return prefs && prefs->isMissingBuiltinWhispers();
}

void WhisperListModel::edit(int lineId)
{
    if (m_ids.indexOf(lineId) >= 0) setEditingId(lineId);
}

void WhisperListModel::commit(int lineId, const QString &text)
{
    const int index = m_ids.indexOf(lineId);
    // Closes the editor just when this line is the open one; committing another line leaves it
    // open. The index is taken first, before a change in the preferences can run follow and shift
    // the rows.
    if (lineId == m_editingId) setEditingId(WhisperIds::kNone);
    AppPreferences *prefs = m_preferences.data();
    if (index >= 0 && prefs) prefs->updateWhisper(index, text);
}

void WhisperListModel::cancel() { setEditingId(WhisperIds::kNone); }

void WhisperListModel::remove(int lineId)
{
    const int index = m_ids.indexOf(lineId);
    AppPreferences *prefs = m_preferences.data();
    if (index < 0 || !prefs) return;
    // Dropped here first, so that among identical lines the one clicked is the one gone.
    beginRemoveRows({}, index, index);
    m_ids.remove(index, 1);
    endRemoveRows();
    if (lineId == m_editingId) setEditingId(WhisperIds::kNone);
    // The row has already left m_ids, but index still names the line's place in the preferences'
    // own list.
    prefs->removeWhisper(index);
}

void WhisperListModel::add()
{
    if (AppPreferences *prefs = m_preferences.data()) prefs->addWhisper(m_newWhisper);
    setNewWhisper(QString());
}

void WhisperListModel::restore()
{
    if (AppPreferences *prefs = m_preferences.data()) prefs->restoreBuiltinWhispers();
}

void WhisperListModel::follow()
{
    const AppPreferences *prefs = m_preferences.data();
    const QStringList lines = prefs ? prefs->customWhispers() : QStringList();
    const WhisperIds::Splice splice = m_ids.spliceTo(lines);
    if (splice.removed > 0) {
        // The last row is inclusive: at 2 with 3 removed, rows 2 to 4 go. Removal comes before
        // insertion, as splice.at serves both.
        beginRemoveRows({}, splice.at, splice.at + splice.removed - 1);
        m_ids.remove(splice.at, splice.removed);
        endRemoveRows();
    }
    if (!splice.inserted.isEmpty()) {
        beginInsertRows({}, splice.at, splice.at + static_cast<int>(splice.inserted.size()) - 1);
        m_ids.insert(splice.at, splice.inserted);
        endInsertRows();
    }
    if (m_ids.indexOf(m_editingId) < 0) setEditingId(WhisperIds::kNone);
    // Emitted even when no row changed, because previewEnabled, previewHelp and missingBuiltins
    // notify through this signal too.
    emit linesChanged();
}

void WhisperListModel::setEditingId(int id)
{
    if (id == m_editingId) return;
    // An id without a row gives a negative index and is skipped below, as when remove closes the
    // editor of a line it has just taken out.
    const int before = m_ids.indexOf(m_editingId), after = m_ids.indexOf(id);
    m_editingId = id;
    for (int row : {before, after})
        if (row >= 0) emit dataChanged(index(row), index(row), {EditingRole});
    emit editingIdChanged();
}

}  // namespace quietlume
