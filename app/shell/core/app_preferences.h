#pragma once

// The user's settings, each written to the settings store the moment it changes:
// the appearance, the three session shapes, the chosen session, the daily
// deadline, the whisper lines and the history of typed prompts.

#include "quietlume/session/session_config.h"
#include "quietlume/session/session_shape.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QTimeZone>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <vector>

class QSettings;

namespace quietlume {

enum class AppearanceMode { System, Light, Dark };

// "system", "light", "dark": the stored form and the studio's tile ids.
QString appearanceModeName(AppearanceMode mode);
std::optional<AppearanceMode> appearanceModeFromName(const QString &name);

// The eight lines a fresh install whispers.
const QStringList &builtinWhisperLines();

class AppPreferences : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString appearanceMode READ appearanceModeName WRITE setAppearanceModeName NOTIFY appearanceModeChanged)
    Q_PROPERTY(QStringList appearanceModes READ appearanceModeNames CONSTANT)
    // Each shape as {focusMinutes, breakMinutes, name}; always three.
    Q_PROPERTY(QVariantList shapes READ shapesVariant WRITE setShapesVariant NOTIFY shapesChanged)
    // The chosen session's storage key: "shape0".."shape2" or "endless".
    Q_PROPERTY(QString lastSessionChoice READ lastSessionChoiceKey WRITE setLastSessionChoiceKey NOTIFY
                   lastSessionChoiceChanged)
    // {focusSeconds, breakSeconds (absent without breaks), windDownSeconds}
    Q_PROPERTY(QVariantMap selectedConfig READ selectedConfigVariant NOTIFY selectedConfigChanged)
    Q_PROPERTY(bool deadlineEnabled READ deadlineEnabled WRITE setDeadlineEnabled NOTIFY deadlineEnabledChanged)
    Q_PROPERTY(int deadlineMinutes READ deadlineMinutes WRITE setDeadlineMinutes NOTIFY deadlineMinutesChanged)
    Q_PROPERTY(QString deadlineLabel READ deadlineLabel NOTIFY deadlineMinutesChanged)
    Q_PROPERTY(QStringList customWhispers READ customWhispers WRITE setCustomWhispers NOTIFY customWhispersChanged)
    Q_PROPERTY(bool isMissingBuiltinWhispers READ isMissingBuiltinWhispers NOTIFY customWhispersChanged)
    Q_PROPERTY(QStringList builtinWhispers READ builtinWhispers CONSTANT)
    Q_PROPERTY(QStringList promptHistory READ promptHistory WRITE setPromptHistory NOTIFY promptHistoryChanged)

public:
    static constexpr int kPromptHistoryLimit = 20;
    static constexpr int kDefaultDeadlineMinutes = 1350;  // 22:30
    static constexpr int kLastMinuteOfDay = 1439;

    // Loads from `settings`, which must outlive this object. `applyAppearance`
    // makes the whole application follow a mode; it runs for a loaded mode that
    // differs from "system", on every change, and on applyAppearance().
    explicit AppPreferences(QSettings *settings, std::function<void(AppearanceMode)> applyAppearance = {},
                            QObject *parent = nullptr);

    AppearanceMode appearanceMode() const { return m_appearanceMode; }
    void setAppearanceMode(AppearanceMode mode);
    QString appearanceModeName() const { return quietlume::appearanceModeName(m_appearanceMode); }
    void setAppearanceModeName(const QString &name);  // unknown names are ignored
    static QStringList appearanceModeNames();
    void applyAppearance() const;
    void setAppearanceApplier(std::function<void(AppearanceMode)> apply) { m_applyAppearance = std::move(apply); }

    const std::vector<SessionShape> &shapes() const { return m_shapes; }
    void setShapes(const std::vector<SessionShape> &shapes);  // normalised to three first
    QVariantList shapesVariant() const;
    void setShapesVariant(const QVariantList &shapes);  // entries without both minutes are dropped

    SessionChoice lastSessionChoice() const { return m_lastSessionChoice; }
    void setLastSessionChoice(const SessionChoice &choice);
    QString lastSessionChoiceKey() const { return m_lastSessionChoice.storageKey(); }
    void setLastSessionChoiceKey(const QString &key);  // unknown keys are ignored

    // The text of a choice: a shape's name, or "endless" (also for a slot past the list).
    QString label(const SessionChoice &choice) const;
    Q_INVOKABLE QString label(const QString &choiceKey) const;
    std::optional<SessionShape> selectedShape() const;
    SessionConfig selectedConfig() const;
    QVariantMap selectedConfigVariant() const;

    bool deadlineEnabled() const { return m_deadlineEnabled; }
    void setDeadlineEnabled(bool enabled);
    int deadlineMinutes() const { return m_deadlineMinutes; }
    void setDeadlineMinutes(int minutes);
    QString deadlineLabel() const;  // "HH:MM"
    // Today's cutoff when the deadline is on.
    std::optional<QDateTime> deadlineToday(const QDateTime &now, const QTimeZone &zone) const;

    QStringList customWhispers() const { return m_customWhispers; }
    void setCustomWhispers(const QStringList &lines);
    bool isMissingBuiltinWhispers() const;
    QStringList builtinWhispers() const { return builtinWhisperLines(); }
    // The lines a whisper is drawn from: every line with more than spaces and tabs, as written.
    Q_INVOKABLE QStringList whisperPool() const;
    Q_INVOKABLE void restoreBuiltinWhispers();
    Q_INVOKABLE void addWhisper(const QString &text);
    Q_INVOKABLE void updateWhisper(int index, const QString &text);
    Q_INVOKABLE void removeWhisper(int index);

    QStringList promptHistory() const { return m_promptHistory; }
    void setPromptHistory(const QStringList &history);
    // Puts a typed prompt, trimmed, in front of the history unless it repeats the newest.
    Q_INVOKABLE void rememberPrompt(const QString &text);

signals:
    void appearanceModeChanged();
    void shapesChanged();
    void lastSessionChoiceChanged();
    void selectedConfigChanged();
    void deadlineEnabledChanged();
    void deadlineMinutesChanged();
    void customWhispersChanged();
    void promptHistoryChanged();

private:
    void load();
    void seedBuiltinWhispers();
    void noteSelectedConfig(const SessionConfig &before);

    QSettings *m_settings;
    std::function<void(AppearanceMode)> m_applyAppearance;

    AppearanceMode m_appearanceMode = AppearanceMode::System;
    std::vector<SessionShape> m_shapes;
    SessionChoice m_lastSessionChoice = SessionChoice::shape(0);
    bool m_deadlineEnabled = false;
    int m_deadlineMinutes = kDefaultDeadlineMinutes;
    QStringList m_customWhispers;
    QStringList m_promptHistory;
};

}  // namespace quietlume
