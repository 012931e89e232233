#pragma once

#include "quietlume/atomic_file.h"
#include "quietlume/session/session_summary.h"

#include <QString>

#include <optional>
#include <vector>

namespace quietlume {

// The history of focus sessions: sessions.jsonl, one summary per line, append
// only. Holds nothing but its path, so copies may share one file.
class SessionJournal {
public:
    // loadAll() reads at most the journal's last this many bytes: far more than any
    // day's lines (a session lasts a minute at least, a line takes some 250 bytes),
    // so today's totals come out whole, while years of history or a hostile file of
    // gigabytes cost the reader milliseconds, not minutes and all the memory.
    static constexpr qint64 kMaxReadBytes = 1 << 20;

    explicit SessionJournal(QString filePath) : m_filePath(std::move(filePath)) {}

    // <data folder>/sessions.jsonl, or the same name under the temporary folder
    // when no data folder can be resolved. The folder is made by append().
    static QString defaultPath();
    static SessionJournal defaultJournal() { return SessionJournal(defaultPath()); }

    const QString &filePath() const { return m_filePath; }

    // Adds the summary as one line and flushes it to the disk; nothing on success.
    // The journal holds the names the user typed, so a new file is readable by its
    // owner only (in a folder made 0700). The first line makes the file whole or not
    // at all; a later line that cannot be written whole is taken back, so a failed
    // append leaves the file exactly as it was. Existing lines are never rewritten:
    // a file that cannot be opened is reported, never replaced.
    [[nodiscard]] std::optional<FileError> append(const SessionSummary &summary) const;

    // Every summary that reads back from the last kMaxReadBytes, in file order;
    // damaged lines, and a line cut by that bound, are skipped.
    std::vector<SessionSummary> loadAll() const;

    // Removes what a save killed half way left beside the journal.
    void removeStaleTemporaryFiles() const;

private:
    QString m_filePath;
};

}  // namespace quietlume
