#pragma once

// The notch panel's own state: the prompt box with its history recall, the task
// zone's add row, refusal line and keyboard cursor, and what holds each zone
// open. It lives as long as the panel, so typed text survives a collapse;
// closeZones() resets everything else when the panel leaves its expanded mode.

#include "notch_rules.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace quietlume {

class PromptRecall;

class PanelState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString prompt READ prompt WRITE setPrompt NOTIFY promptChanged)
    // The history entry shown in the prompt box, newest 0; -1 when not recalling.
    Q_PROPERTY(int historyIndex READ historyIndex NOTIFY historyIndexChanged)
    Q_PROPERTY(QString newTask READ newTask WRITE setNewTask NOTIFY newTaskChanged)
    Q_PROPERTY(bool promptZoneHeld READ promptZoneHeld WRITE setPromptZoneHeld NOTIFY promptZoneHeldChanged)
    Q_PROPERTY(bool taskZoneHeld READ taskZoneHeld WRITE setTaskZoneHeld NOTIFY taskZoneHeldChanged)
    Q_PROPERTY(bool promptZoneClicked READ promptZoneClicked WRITE setPromptZoneClicked NOTIFY promptZoneClickedChanged)
    Q_PROPERTY(bool taskZoneClicked READ taskZoneClicked WRITE setTaskZoneClicked NOTIFY taskZoneClickedChanged)
    Q_PROPERTY(bool limitWarning READ limitWarning WRITE setLimitWarning NOTIFY limitWarningChanged)
    Q_PROPERTY(int limitWarningToken READ limitWarningToken NOTIFY limitWarningTokenChanged)
    // The task under the keyboard cursor; empty for none.
    Q_PROPERTY(QString taskCursor READ taskCursor WRITE setTaskCursor NOTIFY taskCursorChanged)
    Q_PROPERTY(bool taskAreaHovered READ taskAreaHovered WRITE setTaskAreaHovered NOTIFY taskAreaHoveredChanged)
    Q_PROPERTY(bool promptFocused READ promptFocused WRITE setPromptFocused NOTIFY promptFocusedChanged)
    Q_PROPERTY(bool newTaskFocused READ newTaskFocused WRITE setNewTaskFocused NOTIFY newTaskFocusedChanged)
    Q_PROPERTY(bool promptZoneOpen READ promptZoneOpen NOTIFY promptZoneOpenChanged)
    Q_PROPERTY(bool taskZoneOpen READ taskZoneOpen NOTIFY taskZoneOpenChanged)

public:
    explicit PanelState(QObject *parent = nullptr);

    QString prompt() const { return m_prompt; }
    void setPrompt(const QString &text);
    QString promptDraft() const;
    int historyIndex() const;
    QString newTask() const { return m_newTask; }
    void setNewTask(const QString &text);
    bool promptZoneHeld() const { return m_promptZoneHeld; }
    void setPromptZoneHeld(bool held);
    bool taskZoneHeld() const { return m_taskZoneHeld; }
    void setTaskZoneHeld(bool held);
    bool promptZoneClicked() const { return m_promptZoneClicked; }
    void setPromptZoneClicked(bool clicked);
    bool taskZoneClicked() const { return m_taskZoneClicked; }
    void setTaskZoneClicked(bool clicked);
    bool limitWarning() const { return m_limitWarning; }
    void setLimitWarning(bool showing);
    int limitWarningToken() const { return m_limitWarningToken; }
    QString taskCursor() const { return m_taskCursor; }
    void setTaskCursor(const QString &id);
    bool taskAreaHovered() const { return m_taskAreaHovered; }
    // Leaving the area drops the cursor at once, though the zone stays open a moment.
    void setTaskAreaHovered(bool hovered);
    bool promptFocused() const { return m_promptFocused; }
    // Gaining focus takes over from the click; losing it ends any recall.
    void setPromptFocused(bool focused);
    bool newTaskFocused() const { return m_newTaskFocused; }
    void setNewTaskFocused(bool focused);
    bool promptZoneOpen() const;
    bool taskZoneOpen() const;

    // The panel left its expanded mode: zones closed, focus, cursor, recall and
    // refusal line reset. Typed text stays.
    Q_INVOKABLE void closeZones();

    // Up arrow in the prompt box: one step back in `history` (newest first).
    // True when the key was used.
    Q_INVOKABLE bool recallOlder(const QStringList &history);
    // Down arrow: one step forward, or back to the text typed before recall.
    Q_INVOKABLE bool recallNewer(const QStringList &history);
    // A prompt went out: the box empties and lets go of focus and recall.
    Q_INVOKABLE void promptSubmitted();

    // Arrow keys over the open task zone; `openIds` are the todo then the doing
    // tasks. True when the key was used.
    Q_INVOKABLE bool moveTaskCursor(int step, const QStringList &openIds);
    // The open task under the cursor, for Return; empty when there is none.
    Q_INVOKABLE QString cursorTask(const QStringList &openIds) const;
    // The open tasks are now `openIds`: the cursor stays on its task while that
    // task is still open (a todo task moved on to "in progress" keeps it, so
    // Return again finishes it) and goes when its task left.
    Q_INVOKABLE void openTasksChanged(const QStringList &openIds);
    // The list shrank to `count`: below the limit the refusal line goes.
    Q_INVOKABLE void taskCountChanged(int count);
    // The add row's answer to Return (see taskEntry()).
    Q_INVOKABLE void taskEntered(bool added, const QString &typed);

signals:
    void promptChanged();
    void historyIndexChanged();
    void newTaskChanged();
    void promptZoneHeldChanged();
    void taskZoneHeldChanged();
    void promptZoneClickedChanged();
    void taskZoneClickedChanged();
    void limitWarningChanged();
    void limitWarningTokenChanged();
    void taskCursorChanged();
    void taskAreaHoveredChanged();
    void promptFocusedChanged();
    void newTaskFocusedChanged();
    void promptZoneOpenChanged();
    void taskZoneOpenChanged();

private:
    template <typename T>
    void assign(T &member, const T &value, void (PanelState::*signal)());
    void refreshOpen();

    QString m_prompt;
    PromptRecall *m_recall;
    QString m_newTask;
    bool m_promptZoneHeld = false;
    bool m_taskZoneHeld = false;
    bool m_promptZoneClicked = false;
    bool m_taskZoneClicked = false;
    bool m_limitWarning = false;
    int m_limitWarningToken = 0;
    QString m_taskCursor;
    bool m_taskAreaHovered = false;
    bool m_promptFocused = false;
    bool m_newTaskFocused = false;
    bool m_promptZoneOpen = false;
    bool m_taskZoneOpen = false;
};

}  // namespace quietlume
