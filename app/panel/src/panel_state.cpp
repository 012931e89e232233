/*
 * Keeps the panel's input state and works out from it whether the prompt and task zones are open.
 * The setters go through assign(), which stores a changed value, emits its signal and then checks
 * both zones again. History recall lives in a child object whose signals feed back into the prompt
 * text and the zone state.
 */
#include "panel_state.h"

#include "prompt_recall.h"
#include "task_cursor.h"

namespace quietlume {

namespace {

constexpr int kTaskLimit = 10;

}  // namespace

PanelState::PanelState(QObject *parent) : QObject(parent), m_recall(new PromptRecall(this))
{
    connect(m_recall, &PromptRecall::recalled, this, &PanelState::setPrompt);
    // The recall position helps decide whether the prompt zone is open but never passes through
    // assign(), so the zones are refreshed by hand here.
    connect(m_recall, &PromptRecall::indexChanged, this, [this] {
        emit historyIndexChanged();
        refreshOpen();
    });
}

QString PanelState::promptDraft() const { return m_recall->draft(); }
int PanelState::historyIndex() const { return m_recall->index(); }

// An equal value returns early, which keeps two-way QML bindings from signalling in circles. The
// member is written before the signal, so a slot already reads the new value.
template <typename T>
void PanelState::assign(T &member, const T &value, void (PanelState::*signal)())
{
    if (member == value) return;
    member = value;
    emit(this->*signal)();
    refreshOpen();
}

// The two flags only remember what was last announced; the getters compute afresh. Each flag is
// updated before its signal, so a slot that changes state and comes back here does not announce
// the same change twice.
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
    // Runs even if the flag was already false, so a cursor placed by the keys without any hover is
    // dropped too.
    if (!hovered) setTaskCursor({});
}

void PanelState::setPromptFocused(bool focused)
{
    // assign() would skip an equal value but not the side effects below, so repeated calls have to
    // stop here.
    if (m_promptFocused == focused) return;
    assign(m_promptFocused, focused, &PanelState::promptFocusedChanged);
    if (focused) {
        // Focus is stored before the click is dropped, so at no moment of the handover are both
        // flags false.
        setPromptZoneClicked(false);
    } else {
        m_recall->reset();
    }
}

void PanelState::setNewTaskFocused(bool focused)
{
    if (m_newTaskFocused == focused) return;
    assign(m_newTaskFocused, focused, &PanelState::newTaskFocusedChanged);
    if (focused) setTaskZoneClicked(false);
}

bool PanelState::promptZoneOpen() const
{
    return quietlume::promptZoneOpen(m_promptZoneHeld, m_promptZoneClicked, m_promptFocused, m_recall->recalling());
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
    m_recall->reset();
}

bool PanelState::recallOlder(const QStringList &history) { return m_recall->older(history, m_prompt); }

bool PanelState::recallNewer(const QStringList &history) { return m_recall->newer(history); }

void PanelState::promptSubmitted()
{
    setPrompt({});
    setPromptFocused(false);
    // setPromptFocused() returns early when the box had no focus, so the recall needs its own
    // reset.
    m_recall->reset();
}

bool PanelState::moveTaskCursor(int step, const QStringList &openIds)
{
    if (openIds.isEmpty()) return false;
    setTaskCursor(TaskCursor::moved(m_taskCursor, step, openIds));
    return true;
}

QString PanelState::cursorTask(const QStringList &openIds) const
{
    // The cursor may still name a task that has left the list; such an id gives an empty answer.
    return !m_taskCursor.isEmpty() && openIds.contains(m_taskCursor) ? m_taskCursor : QString();
}

void PanelState::openTasksChanged(const QStringList &openIds)
{
    if (!openIds.contains(m_taskCursor)) setTaskCursor({});
}

void PanelState::taskCountChanged(int count)
{
    // A count of 9 clears the warning, while 10 is still full and leaves it.
    if (count < kTaskLimit) setLimitWarning(false);
}

void PanelState::taskEntered(bool added, const QString &typed)
{
    switch (taskEntry(added, typed)) {
        case TaskEntry::Ignored: return;
        case TaskEntry::Accepted: setLimitWarning(false); break;
        case TaskEntry::Refused:
            setLimitWarning(true);
            // The token grows with each refusal, so a second one in a row still signals a change
            // although the warning is already showing.
            assign(m_limitWarningToken, m_limitWarningToken + 1, &PanelState::limitWarningTokenChanged);
            break;
    }
    setNewTaskFocused(true);
}

}  // namespace quietlume
