/*
 * Gives each whisper line a number that stays with it while its position shifts. Lines and ids are
 * parallel lists, which removal and insertion change together. Following a new list replaces just
 * the differing middle, so the lines around it keep their ids.
 */
#include "whisper_ids.h"

#include <algorithm>

namespace quietlume {

WhisperIds::WhisperIds(const QStringList &lines) { insert(0, lines); }

WhisperIds::Id WhisperIds::idAt(int index) const
{
    if (index < 0 || index >= count()) return kNone;
    return m_ids[static_cast<size_t>(index)];
}

int WhisperIds::indexOf(Id id) const
{
    if (id == kNone) return -1;
    const auto found = std::find(m_ids.begin(), m_ids.end(), id);
    return found == m_ids.end() ? -1 : static_cast<int>(found - m_ids.begin());
}

WhisperIds::Splice WhisperIds::spliceTo(const QStringList &lines) const
{
    const qsizetype oldCount = m_lines.size(), newCount = lines.size();
    qsizetype head = 0;
    while (head < oldCount && head < newCount && m_lines[head] == lines[head]) ++head;
    qsizetype tail = 0;
    // The bounds leave out the head, so no line is matched twice: from [a, a] to [a], head is 1,
    // tail stays 0 and one line is removed at 1.
    while (tail < oldCount - head && tail < newCount - head &&
           m_lines[oldCount - 1 - tail] == lines[newCount - 1 - tail])
        ++tail;
    return Splice{static_cast<int>(head), static_cast<int>(oldCount - head - tail),
                  lines.mid(head, newCount - head - tail)};
}

void WhisperIds::remove(int at, int count)
{
    if (at < 0 || count <= 0 || at + count > this->count()) return;
    m_ids.erase(m_ids.begin() + at, m_ids.begin() + at + count);
    m_lines.remove(at, count);
}

void WhisperIds::insert(int at, const QStringList &lines)
{
    if (at < 0 || at > count()) return;
    std::vector<Id> fresh;
    // m_next only counts up, so a removed line's id is not handed out again and indexOf gives -1
    // for it.
    for (qsizetype i = 0; i < lines.size(); ++i) fresh.push_back(m_next++);
    m_ids.insert(m_ids.begin() + at, fresh.begin(), fresh.end());
    for (qsizetype i = 0; i < lines.size(); ++i) m_lines.insert(at + i, lines[i]);
}

void WhisperIds::follow(const QStringList &lines)
{
    const Splice splice = spliceTo(lines);
    // Removal comes first because the splice's position and count refer to the old list; the new
    // lines then go in at the same index.
    remove(splice.at, splice.removed);
    insert(splice.at, splice.inserted);
}

}  // namespace quietlume
