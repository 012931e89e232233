/*
 * Exposes derived console state to QML as read-only properties around one writable model property.
 * The getters return values cached in a single state struct; they compute nothing themselves. A
 * private refresh slot replaces that struct when the model or its engine signals a change, then
 * emits the notify signals of the fields that differ. The tooltip is constant and stays outside
 * this cycle.
 */
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace quietlume {

class AppModel;

// Everything the tuning console shows that is not a plain app-model property: the HUD
// rows, labels that change with state, formatted values and enabled states.
class ConsoleViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QVariantList hudRows READ hudRows NOTIFY hudRowsChanged)
    Q_PROPERTY(QString transportLabel READ transportLabel NOTIFY transportLabelChanged)
    Q_PROPERTY(QString modeLine READ modeLine NOTIFY modeLineChanged)
    Q_PROPERTY(QString seedLabel READ seedLabel NOTIFY seedLabelChanged)
    Q_PROPERTY(QString vinylValue READ vinylValue NOTIFY vinylValueChanged)
    Q_PROPERTY(QString applyLabel READ applyLabel NOTIFY applyLabelChanged)
    Q_PROPERTY(QString applyAnchorsLabel READ applyAnchorsLabel NOTIFY applyAnchorsLabelChanged)
    Q_PROPERTY(QString temperatureText READ temperatureText NOTIFY temperatureTextChanged)
    Q_PROPERTY(QString topKText READ topKText NOTIFY topKTextChanged)
    Q_PROPERTY(QString cfgText READ cfgText NOTIFY cfgTextChanged)
    Q_PROPERTY(bool sessionButtonsEnabled READ sessionButtonsEnabled NOTIFY sessionButtonsEnabledChanged)
    Q_PROPERTY(bool endSessionEnabled READ endSessionEnabled NOTIFY endSessionEnabledChanged)
    Q_PROPERTY(QString instrumentalTooltip READ instrumentalTooltip CONSTANT)

public:
    explicit ConsoleViewModel(QObject *parent = nullptr);

    QObject *model() const;
    // Assigning the model already attached has no effect. A different one is connected and read at
    // once, so the properties are up to date when the call returns.
    void setModel(QObject *model);

    QVariantList hudRows() const { return m_state.hudRows; }
    QString transportLabel() const { return m_state.transportLabel; }
    QString modeLine() const { return m_state.modeLine; }
    QString seedLabel() const { return m_state.seedLabel; }
    QString vinylValue() const { return m_state.vinylValue; }
    QString applyLabel() const { return m_state.applyLabel; }
    QString applyAnchorsLabel() const { return m_state.applyAnchorsLabel; }
    QString temperatureText() const { return m_state.temperatureText; }
    QString topKText() const { return m_state.topKText; }
    QString cfgText() const { return m_state.cfgText; }
    bool sessionButtonsEnabled() const { return m_state.sessionButtonsEnabled; }
    bool endSessionEnabled() const { return m_state.endSessionEnabled; }
    QString instrumentalTooltip() const;

    // The console's two test sessions.
    Q_INVOKABLE void startDemoSession();
    // Both starters are ignored while no model is attached.
    Q_INVOKABLE void startPomodoro();

signals:
    void modelChanged();
    void hudRowsChanged();
    void transportLabelChanged();
    void modeLineChanged();
    void seedLabelChanged();
    void vinylValueChanged();
    void applyLabelChanged();
    void applyAnchorsLabelChanged();
    void temperatureTextChanged();
    void topKTextChanged();
    void cfgTextChanged();
    void sessionButtonsEnabledChanged();
    void endSessionEnabledChanged();

private Q_SLOTS:
    // This slot is looked up at run time by the string "refresh()". Renaming it or giving it a
    // parameter still compiles, but the lookup would no longer find it and the texts would stop
    // following the model.
    void refresh();

private:
    // One struct for the derived values lets a refresh build the next state aside and compare it
    // with the previous one. A new derived property needs a field here, a value in refresh and a
    // notify line there. Until the first refresh the texts are empty and both flags are off.
    struct State {
        QVariantList hudRows;
        QString transportLabel, modeLine, seedLabel, vinylValue, applyLabel, applyAnchorsLabel;
        QString temperatureText, topKText, cfgText;
        bool sessionButtonsEnabled = false;
        bool endSessionEnabled = false;
    };

    // The model is not owned here. QPointer becomes null when the model is destroyed, which the
    // null checks rely on.
    QPointer<AppModel> m_model;
    State m_state;
};

}  // namespace quietlume
