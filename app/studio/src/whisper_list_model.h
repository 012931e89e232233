#pragma once

#include "whisper_ids.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace quietlume {

class AppPreferences;

// The Encouragement card's list: every whisper line with a stable id, the line
// open in the editor (by id), the add field's text and the preview's state.
// Every change is written to the preferences at once.
class WhisperListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *preferences READ preferencesObject WRITE setPreferencesObject NOTIFY preferencesChanged)
    Q_PROPERTY(int editingId READ editingId NOTIFY editingIdChanged)
    Q_PROPERTY(QString newWhisper READ newWhisper WRITE setNewWhisper NOTIFY newWhisperChanged)
    Q_PROPERTY(bool previewEnabled READ previewEnabled NOTIFY linesChanged)
    Q_PROPERTY(QString previewHelp READ previewHelp NOTIFY linesChanged)
    Q_PROPERTY(bool missingBuiltins READ missingBuiltins NOTIFY linesChanged)

public:
    enum Role { LineRole = Qt::UserRole + 1, LineIdRole, EditingRole };

    explicit WhisperListModel(QObject *parent = nullptr);

    QObject *preferencesObject() const;
    void setPreferencesObject(QObject *preferences);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int editingId() const { return m_editingId; }
    QString newWhisper() const { return m_newWhisper; }
    void setNewWhisper(const QString &text);
    bool previewEnabled() const;
    QString previewHelp() const;
    bool missingBuiltins() const;

    Q_INVOKABLE void edit(int lineId);
    // Rewrites the line (the preferences trim it, and remove it when blank) and
    // closes the editor. A line that has gone in the meantime is left alone.
    Q_INVOKABLE void commit(int lineId, const QString &text);
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void remove(int lineId);
    // Adds the add field's text and empties the field, also when it was blank.
    Q_INVOKABLE void add();
    Q_INVOKABLE void restore();

signals:
    void preferencesChanged();
    void editingIdChanged();
    void newWhisperChanged();
    void linesChanged();

private:
    void follow();
    void setEditingId(int id);

    QPointer<AppPreferences> m_preferences;
    WhisperIds m_ids;
    int m_editingId = WhisperIds::kNone;
    QString m_newWhisper;
};

}  // namespace quietlume
