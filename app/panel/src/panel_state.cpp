#include "panel_state.h"

namespace quietlume {

namespace {

constexpr int kTaskLimit = 10;

} // namespace

PanelState::PanelState(QObject *parent)
    : QObject(parent)
{
}

template <typename T>
void PanelState::assign(T &member, const T &value, void (PanelState::*signal)())
{
    if (member == value)
        return;
    member = value;
    emit(this->*signal)();
    refreshOpen();
}

void PanelState::refreshOpen()
{
    const bool prompt = promptZoneOpen(), tasks = taskZoneOpen();
    if (prompt != m_promptZoneOpen) {
        m_promptZoneOpen = prompt;
        emit promptZoneOpenChanged();
    }
    if (tasks != m_taskZoneOpen) {
        m_taskZoneOpen = tasks;
        emit taskZoneOpenChanged();
    }
}

void PanelState::setPrompt(const QString &text) { assign(m_prompt, text, &PanelState::promptChanged); }
void PanelState::setPromptDraft(const QString &text) { assign(m_promptDraft, text, &PanelState::promptDraftChanged); }
void PanelState::setHistoryIndex(int index) { assign(m_historyIndex, index, &PanelState::historyIndexChanged); }
void PanelState::setNewTask(const QString &text) { assign(m_newTask, text, &PanelState::newTaskChanged); }
void PanelState::setPromptZoneHeld(bool held) { assign(m_promptZoneHeld, held, &PanelState::promptZoneHeldChanged); }
void PanelState::setTaskZoneHeld(bool held) { assign(m_taskZoneHeld, held, &PanelState::taskZoneHeldChanged); }

void PanelState::setPromptZoneClicked(bool clicked)
{
    assign(m_promptZoneClicked, clicked, &PanelState::promptZoneClickedChanged);
}

void PanelState::setTaskZoneClicked(bool clicked)
{
    assign(m_taskZoneClicked, clicked, &PanelState::taskZoneClickedChanged);
}

void PanelState::setLimitWarning(bool showing) { assign(m_limitWarning, showing, &PanelState::limitWarningChanged); }
void PanelState::setTaskCursor(const QString &id) { assign(m_taskCursor, id, &PanelState::taskCursorChanged); }

void PanelState::setTaskAreaHovered(bool hovered)
{
    assign(m_taskAreaHovered, hovered, &PanelState::taskAreaHoveredChanged);
    if (!hovered)
        setTaskCursor({});
}

void PanelState::setPromptFocused(bool focused)
{
    if (m_promptFocused == focused)
        return;
    assign(m_promptFocused, focused, &PanelState::promptFocusedChanged);
    if (focused) {
        setPromptZoneClicked(false);
    } else {
        setHistoryIndex(-1);
        setPromptDraft({});
    }
}

void PanelState::setNewTaskFocused(bool focused)
{
    if (m_newTaskFocused == focused)
        return;
    assign(m_newTaskFocused, focused, &PanelState::newTaskFocusedChanged);
    if (focused)
        setTaskZoneClicked(false);
}

bool PanelState::promptZoneOpen() const
{
    return quietlume::promptZoneOpen(m_promptZoneHeld, m_promptZoneClicked, m_promptFocused, m_historyIndex >= 0);
}

bool PanelState::taskZoneOpen() const
{
    return quietlume::taskZoneOpen(m_taskZoneHeld, m_taskZoneClicked, m_newTaskFocused, !m_taskCursor.isEmpty());
}

void PanelState::closeZones()
{
    setTaskZoneHeld(false);
    setTaskZoneClicked(false);
    setTaskAreaHovered(false);
    // Plain assignments: the focus setters' side effects are part of what resets here.
    assign(m_newTaskFocused, false, &PanelState::newTaskFocusedChanged);
    setLimitWarning(false);
    setPromptZoneHeld(false);
    setPromptZoneClicked(false);
    assign(m_promptFocused, false, &PanelState::promptFocusedChanged);
    setTaskCursor({});
    setHistoryIndex(-1);
    setPromptDraft({});
}

bool PanelState::recallOlder(const QStringList &history)
{
    if (history.isEmpty())
        return false;
    const int next = m_historyIndex < 0 ? 0 : m_historyIndex + 1;
    if (next >= history.size())
        return true; // at the oldest entry the key is used up
    if (m_historyIndex < 0)
        setPromptDraft(m_prompt);
    setHistoryIndex(next);
    setPrompt(history.at(next));
    return true;
}

bool PanelState::recallNewer(const QStringList &history)
{
    if (m_historyIndex < 0)
        return false;
    if (m_historyIndex > 0 && m_historyIndex - 1 < history.size()) {
        setHistoryIndex(m_historyIndex - 1);
        setPrompt(history.at(m_historyIndex));
        return true;
    }
    // At the newest entry, or the history shrank under us: back to the draft.
    setHistoryIndex(-1);
    setPrompt(m_promptDraft);
    return true;
}

void PanelState::promptSubmitted()
{
    setPrompt({});
    setPromptFocused(false);
    setHistoryIndex(-1);
    setPromptDraft({});
}

bool PanelState::moveTaskCursor(int step, const QStringList &openIds)
{
    if (openIds.isEmpty())
        return false;
    const qsizetype at = m_taskCursor.isEmpty() ? -1 : openIds.indexOf(m_taskCursor);
    if (at < 0) {
        setTaskCursor(step >= 1 ? openIds.first() : openIds.last());
    } else if (at + step >= 0 && at + step < openIds.size()) {
        setTaskCursor(openIds.at(at + step));
    }
    return true;
}

QString PanelState::cursorTask(const QStringList &openIds) const
{
    return !m_taskCursor.isEmpty() && openIds.contains(m_taskCursor) ? m_taskCursor : QString();
}

void PanelState::taskCountChanged(int count)
{
    if (count < kTaskLimit)
        setLimitWarning(false);
}

void PanelState::taskEntered(bool added, const QString &typed)
{
    switch (taskEntry(added, typed)) {
    case TaskEntry::Ignored: return;
    case TaskEntry::Accepted: setLimitWarning(false); break;
    case TaskEntry::Refused:
        setLimitWarning(true);
        assign(m_limitWarningToken, m_limitWarningToken + 1, &PanelState::limitWarningTokenChanged);
        break;
    }
    setNewTaskFocused(true);
}

} // namespace quietlume
