#pragma once

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace quietlume {

class AppModel;
class AppPreferences;

// The studio's settings that take effect the moment they are touched: the
// appearance, the reactive filters and the two-click removal of a kept sound.
class StudioChoices : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *preferences READ preferencesObject WRITE setPreferencesObject NOTIFY preferencesChanged)
    Q_PROPERTY(QObject *appModel READ appModelObject WRITE setAppModelObject NOTIFY appModelChanged)
    // {mode, label, glyph, active} for system, light, dark.
    Q_PROPERTY(QVariantList appearanceTiles READ appearanceTiles NOTIFY appearanceTilesChanged)
    // {name, label, explanation, on} in the filters' own order.
    Q_PROPERTY(QVariantList filters READ filters NOTIFY filtersChanged)
    // {id, name} for each kept sound, newest first.
    Q_PROPERTY(QVariantList presets READ presets NOTIFY presetsChanged)
    // {id, name, blurb} for the three house sounds.
    Q_PROPERTY(QVariantList houseSounds READ houseSounds CONSTANT)
    // The kept sound waiting for its confirming click; empty when none.
    Q_PROPERTY(QString confirmingDelete READ confirmingDelete NOTIFY confirmingDeleteChanged)

public:
    explicit StudioChoices(QObject *parent = nullptr);

    QObject *preferencesObject() const;
    void setPreferencesObject(QObject *preferences);
    QObject *appModelObject() const;
    void setAppModelObject(QObject *model);

    QVariantList appearanceTiles() const;
    QVariantList filters() const;
    QVariantList presets() const;
    static QVariantList houseSounds();
    QString confirmingDelete() const { return m_confirmingDelete; }

    Q_INVOKABLE void pickAppearance(const QString &mode);
    // Switches the filter from what the model holds at the moment of the click.
    Q_INVOKABLE void flipFilter(const QString &name);
    // The cross on a kept sound's row: that sound now waits for the second click.
    Q_INVOKABLE void askDelete(const QString &presetId);
    // The pointer left a row: only that row's own question is withdrawn.
    Q_INVOKABLE void cancelDelete(const QString &presetId);
    Q_INVOKABLE void confirmDelete(const QString &presetId);

signals:
    void preferencesChanged();
    void appModelChanged();
    void appearanceTilesChanged();
    void filtersChanged();
    void presetsChanged();
    void confirmingDeleteChanged();

private:
    void setConfirmingDelete(const QString &id);

    QPointer<AppPreferences> m_preferences;
    QPointer<AppModel> m_model;
    QString m_confirmingDelete;
};

}  // namespace quietlume
