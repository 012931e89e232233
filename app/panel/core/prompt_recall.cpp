/*
 * Walks an index through a history the caller passes in on each step, and announces the text to
 * show through recalled().
 */
#include "prompt_recall.h"

namespace quietlume {

bool PromptRecall::older(const QStringList &history, const QString &fieldText)
{
    if (history.isEmpty()) return false;
    const int next = m_index < 0 ? 0 : m_index + 1;
    if (next >= history.size()) return true;
    // Only the step away from typed text saves the draft; a later step would overwrite it with a
    // recalled entry.
    if (m_index < 0) m_draft = fieldText;
    show(next, history.at(next));
    return true;
}

bool PromptRecall::newer(const QStringList &history)
{
    if (m_index < 0) return false;
    // The history may have shrunk meanwhile; step from where it still reaches.
    const int next = std::min(m_index, int(history.size())) - 1;
    // At index 5 with 3 entries left, next is 2, the oldest; from index 0, or with an emptied
    // history, it is -1 and the draft returns.
    if (next < 0) {
        show(-1, m_draft);
        return true;
    }
    show(next, history.at(next));
    return true;
}

void PromptRecall::reset()
{
    m_draft.clear();
    if (m_index < 0) return;
    m_index = -1;
    emit indexChanged();
}

void PromptRecall::show(int index, const QString &text)
{
    if (index != m_index) {
        m_index = index;
        emit indexChanged();
    }
    emit recalled(text);
}

}  // namespace quietlume
