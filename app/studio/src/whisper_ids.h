#pragma once

#include <QStringList>

#include <vector>

namespace quietlume {

// Stable identities for the whisper lines, which the preferences keep as a plain
// list of strings. The editor follows an identity, not a position, so a line
// removed above it cannot slide another line under an open editor.
class WhisperIds {
public:
    using Id = int;
    static constexpr Id kNone = 0;

    // The least change from one list to another: lines kept at the start and at
    // the end keep their identities, every line in between is new.
    struct Splice {
        int at = 0;
        int removed = 0;
        QStringList inserted;
        bool isEmpty() const { return removed == 0 && inserted.isEmpty(); }
    };

    explicit WhisperIds(const QStringList &lines = {});

    const QStringList &lines() const { return m_lines; }
    const std::vector<Id> &ids() const { return m_ids; }
    int count() const { return static_cast<int>(m_ids.size()); }
    Id idAt(int index) const;
    // -1 when the line is gone.
    int indexOf(Id id) const;

    Splice spliceTo(const QStringList &lines) const;
    void remove(int at, int count);
    void insert(int at, const QStringList &lines);
    void follow(const QStringList &lines);

private:
    QStringList m_lines;
    std::vector<Id> m_ids;
    Id m_next = 1;
};

}  // namespace quietlume
