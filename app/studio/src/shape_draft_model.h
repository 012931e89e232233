#pragma once

#include "numeral_edit.h"
#include "shape_draft.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimeZone>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <vector>

namespace quietlume {

class AppModel;
class AppPreferences;

// The staged Session shapes and Deadline cards: the draft, its eight number
// fields, the notch preview and the apply bar. "apply" writes the preferences
// and the app model's cutoff at once; "revert" throws the draft away.
//
// A number still being typed counts: it makes the bar dirty, "apply" commits it
// first and "revert" drops it, so it cannot come back into the draft later when
// its field loses focus.
class ShapeDraftModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *preferences READ preferencesObject WRITE setPreferencesObject NOTIFY preferencesChanged)
    Q_PROPERTY(QObject *appModel READ appModelObject WRITE setAppModelObject NOTIFY appModelChanged)
    Q_PROPERTY(QStringList previewNames READ previewNames NOTIFY draftChanged)
    Q_PROPERTY(int activeChoice READ activeChoice NOTIFY activeChoiceChanged)
    Q_PROPERTY(bool deadlineEnabled READ deadlineEnabled NOTIFY draftChanged)
    Q_PROPERTY(QString deadlineTitle READ deadlineTitle NOTIFY draftChanged)
    Q_PROPERTY(bool dirty READ dirty NOTIFY dirtyChanged)
    Q_PROPERTY(QString applyStatus READ applyStatus NOTIFY dirtyChanged)
    Q_PROPERTY(QString applyHelp READ applyHelp NOTIFY dirtyChanged)
    Q_PROPERTY(NumeralEdit *hourField READ hourField CONSTANT)
    Q_PROPERTY(NumeralEdit *minuteField READ minuteField CONSTANT)

public:
    using Now = std::function<QDateTime()>;

    explicit ShapeDraftModel(QObject *parent = nullptr);

    QObject *preferencesObject() const;
    void setPreferencesObject(QObject *preferences);
    QObject *appModelObject() const;
    void setAppModelObject(QObject *model);
    void setClock(Now now, QTimeZone zone);

    const ShapeDraft &draft() const { return m_draft; }
    // The draft with every number being typed committed into it.
    ShapeDraft draftWithTyping() const;
    ShapeDraft stored() const;

    QStringList previewNames() const;
    int activeChoice() const;
    bool deadlineEnabled() const { return m_draft.deadlineEnabled; }
    QString deadlineTitle() const { return m_draft.deadlineTitle(); }
    bool dirty() const { return m_dirty; }
    QString applyStatus() const;
    QString applyHelp() const;

    Q_INVOKABLE NumeralEdit *focusField(int slot) const;
    Q_INVOKABLE NumeralEdit *breakField(int slot) const;
    NumeralEdit *hourField() const { return m_fields[kHourIndex]; }
    NumeralEdit *minuteField() const { return m_fields[kMinuteIndex]; }

    // The studio was shown: the draft is read again from the preferences.
    Q_INVOKABLE void shown();
    Q_INVOKABLE void flipDeadline();
    Q_INVOKABLE void apply();
    Q_INVOKABLE void revert();

signals:
    void preferencesChanged();
    void appModelChanged();
    void draftChanged();
    void activeChoiceChanged();
    void dirtyChanged();

private:
    struct FieldRule {
        std::function<int(const ShapeDraft &)> read;
        std::function<void(ShapeDraft &, int)> write;
        int minimum;
        int maximum;
        bool pad;
    };
    static constexpr int kHourIndex = 6, kMinuteIndex = 7;
    static std::vector<FieldRule> fieldRules();

    void setDraft(const ShapeDraft &draft);
    void refreshDirty();

    QPointer<AppPreferences> m_preferences;
    QPointer<AppModel> m_model;
    Now m_now = [] { return QDateTime::currentDateTime(); };
    QTimeZone m_zone = QTimeZone::systemTimeZone();
    ShapeDraft m_draft = ShapeDraft::initial();
    std::vector<FieldRule> m_rules;
    std::vector<NumeralEdit *> m_fields;
    bool m_dirty = false;
};

}  // namespace quietlume
