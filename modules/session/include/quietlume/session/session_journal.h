#pragma once

#include "quietlume/session/session_summary.h"

#include <QString>

#include <vector>

namespace quietlume {

// The history of focus sessions: sessions.jsonl, one summary per line, append
// only. Holds nothing but its path, so copies may share one file.
class SessionJournal {
public:
    explicit SessionJournal(QString filePath) : m_filePath(std::move(filePath)) {}

    // <data folder>/sessions.jsonl, or the same name under the temporary folder
    // when no data folder can be resolved. The folder is made by append().
    static QString defaultPath();
    static SessionJournal defaultJournal() { return SessionJournal(defaultPath()); }

    const QString &filePath() const { return m_filePath; }

    // False when the summary cannot be encoded or the line cannot be written.
    // Existing lines are never rewritten: a file that cannot be opened is left
    // alone rather than replaced.
    bool append(const SessionSummary &summary) const;

    // Every summary that reads back, in file order; damaged lines are skipped.
    std::vector<SessionSummary> loadAll() const;

private:
    QString m_filePath;
};

}  // namespace quietlume
