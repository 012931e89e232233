#pragma once

// The notch panel's go-between: it reads the app model, the presenter, the
// preferences and today's tasks, hands the views their words and shapes through
// the rules, and carries the views' clicks, keys and typed text back. Views bind
// to its groups (bar, head, panel, prompt, tasks, geometry); each group notifies
// only when one of its values changed.

#include "notch_rules.h"
#include "quietlume/appmodel/app_model.h"
#include "panel_state.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QQuickItem;

namespace quietlume {

class AppPreferences;
class NotchPresenter;
class SessionStarter;
class SightWatch;
class TaskStore;

class NotchPanel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *appModel READ appModelObject WRITE setAppModelObject NOTIFY servicesChanged)
    Q_PROPERTY(QObject *presenter READ presenterObject WRITE setPresenterObject NOTIFY servicesChanged)
    Q_PROPERTY(QObject *taskStore READ taskStoreObject WRITE setTaskStoreObject NOTIFY servicesChanged)
    Q_PROPERTY(QObject *preferences READ preferencesObject WRITE setPreferencesObject NOTIFY servicesChanged)
    Q_PROPERTY(quietlume::PanelState *state READ state CONSTANT)
    Q_PROPERTY(QObject *starter READ starterObject CONSTANT)
    // "collapsed", "whisper" or "expanded".
    Q_PROPERTY(QString mode READ modeName NOTIFY modeChanged)
    Q_PROPERTY(QVariantMap geometry READ geometry NOTIFY geometryChanged)
    Q_PROPERTY(QVariantMap bar READ bar NOTIFY barChanged)
    Q_PROPERTY(QVariantMap head READ head NOTIFY headChanged)
    Q_PROPERTY(QVariantMap panel READ panel NOTIFY panelChanged)
    Q_PROPERTY(QVariantMap prompt READ prompt NOTIFY promptChanged)
    Q_PROPERTY(QVariantMap tasks READ tasks NOTIFY tasksChanged)
    // The window's focused item, so the task cursor can step back while any
    // text field of the panel has focus.
    Q_PROPERTY(QObject *focusItem READ focusItem WRITE setFocusItem NOTIFY focusItemChanged)
    // The task cursor's keys listen only now: never while a field has focus, so
    // an arrow key never both recalls a prompt and moves the cursor.
    Q_PROPERTY(bool taskCursorActive READ taskCursorActive NOTIFY taskCursorActiveChanged)
    // The item the clocks are seen through: while other windows cover its window
    // whole, as behind the lock screen, the clocks hold still.
    Q_PROPERTY(QQuickItem *sightItem READ sightItem WRITE setSightItem NOTIFY sightItemChanged)

public:
    explicit NotchPanel(QObject *parent = nullptr);
    ~NotchPanel() override;

    QObject *appModelObject() const;
    void setAppModelObject(QObject *model);
    QObject *presenterObject() const;
    void setPresenterObject(QObject *presenter);
    QObject *taskStoreObject() const;
    void setTaskStoreObject(QObject *tasks);
    QObject *preferencesObject() const;
    void setPreferencesObject(QObject *preferences);
    PanelState *state() const { return m_state; }
    QObject *starterObject() const;

    QString modeName() const;
    QVariantMap geometry() const { return m_geometry; }
    QVariantMap bar() const { return m_bar; }
    QVariantMap head() const { return m_head; }
    QVariantMap panel() const { return m_panel; }
    QVariantMap prompt() const { return m_prompt; }
    QVariantMap tasks() const { return m_tasks; }

    bool needsTaskEntry() const;
    QObject *focusItem() const { return m_focusItem; }
    void setFocusItem(QObject *item);
    bool taskCursorActive() const { return m_taskCursorActive; }
    QQuickItem *sightItem() const { return m_sightItem; }
    void setSightItem(QQuickItem *item);
    // Whether an item takes typed text.
    static bool isTextField(const QObject *item);

    // The bar and the whisper.
    Q_INVOKABLE void barTapped();
    Q_INVOKABLE void whisperTapped();
    // The pointer entered or left the drawn surface (in any mode).
    Q_INVOKABLE void setPointerOnSurface(bool inside);
    // The expanded panel: a click nobody took, or Escape nobody took.
    Q_INVOKABLE void collapse();
    Q_INVOKABLE void reportHeight(double measured);
    Q_INVOKABLE void openOptions();

    // The record: parks a start while today's list is empty, else drops or
    // lifts the needle.
    Q_INVOKABLE void toggleNeedle();
    // The start gate shared with the crate: true when the caller should start
    // now, false when the start was parked for the opening moment. `kind` is
    // "needle", "prompt", "preset" or "theme".
    Q_INVOKABLE bool gate(const QString &kind, const QString &payload);
    Q_INVOKABLE void proceedFromParkedStart();
    Q_INVOKABLE void dismissSummary();

    // The session head.
    Q_INVOKABLE void chooseSession(const QString &choiceKey);
    Q_INVOKABLE void extendSession();
    Q_INVOKABLE void endSession();

    // The prompt box's Return and its return glyph.
    Q_INVOKABLE void submitPrompt();

    // The prompt box's arrow keys and the task cursor's keys; true when used.
    Q_INVOKABLE bool recallOlderPrompt();
    Q_INVOKABLE bool recallNewerPrompt();
    Q_INVOKABLE bool moveTaskCursor(int step);
    Q_INVOKABLE bool confirmTaskCursor();

    // The task zone.
    Q_INVOKABLE void advanceTask(const QString &id);
    Q_INVOKABLE void sendTaskToTodo(const QString &id);
    Q_INVOKABLE void removeTask(const QString &id);
    Q_INVOKABLE void clearCompleted();

signals:
    void servicesChanged();
    void modeChanged();
    void geometryChanged();
    void barChanged();
    void headChanged();
    void panelChanged();
    void promptChanged();
    void tasksChanged();
    // A task moved between columns under the keyboard or a click: views animate it.
    void taskMoved();
    void focusItemChanged();
    void taskCursorActiveChanged();
    void sightItemChanged();

private slots:
    void refresh();

private:
    void rewire();
    void refreshCursorActive();
    void applyHover();
    void onModeChanged();
    void onTasksChanged();
    NotchMode notchMode() const;
    std::optional<AppModel::ParkedStart> parkedStart(const QString &kind, const QString &payload) const;

    QPointer<AppModel> m_model;
    QPointer<NotchPresenter> m_presenter;
    QPointer<TaskStore> m_taskStore;
    QPointer<AppPreferences> m_prefs;
    PanelState *m_state;
    SessionStarter *m_starter;
    QList<QMetaObject::Connection> m_connections;
    QStringList m_openIds;
    int m_taskCount = 0;
    // What the surface looked like at the last refresh, to pick its spring.
    NotchMode m_lastMode = NotchMode::Collapsed;
    bool m_lastHover = false;
    bool m_pointerOnSurface = false;
    double m_lastHeight = 0;
    SurfaceMotion m_motion = SurfaceMotion::None;
    QPointer<QObject> m_focusItem;
    QPointer<QQuickItem> m_sightItem;
    QPointer<SightWatch> m_sight;
    bool m_taskCursorActive = false;

    QVariantMap m_geometry, m_bar, m_head, m_panel, m_prompt, m_tasks;
};

}  // namespace quietlume
