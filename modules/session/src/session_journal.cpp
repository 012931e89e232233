#include "quietlume/session/session_journal.h"

#include "quietlume/app_support.h"
#include "quietlume/session/session_summary_json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quietlume {

namespace {

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

// A last line cut short by a crash has no line feed; without one of our own the
// next record would be glued to it and both would be unreadable.
bool endsWithLineFeed(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size == 0) return true;
    char last = 0;
    return ::pread(fd, &last, 1, st.st_size - 1) == 1 && last == '\n';
}

}  // namespace

QString SessionJournal::defaultPath() { return appSupportDirectoryOrTemp() + QStringLiteral("/sessions.jsonl"); }

bool SessionJournal::append(const SessionSummary &summary) const
{
    const auto encoded = encodeSummaryLine(summary);
    if (!encoded) return false;
    QByteArray line = *encoded + '\n';

    QDir().mkpath(QFileInfo(m_filePath).absolutePath());  // a failure shows up at open()

    // O_CREAT without O_TRUNC: a new file is made, an existing one is only ever
    // appended to. One that cannot be opened is reported, never replaced.
    const QByteArray path = QFile::encodeName(m_filePath);
    const int fd = ::open(path.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    if (!endsWithLineFeed(fd)) line.prepend('\n');
    const bool written = writeAll(fd, line);
    const bool closed = ::close(fd) == 0;
    return written && closed;
}

std::vector<SessionSummary> SessionJournal::loadAll() const
{
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray content = file.readAll();
    std::vector<SessionSummary> summaries;
    // Lines are decoded one by one, so a torn or damaged line (even one cut in
    // the middle of a character) costs only itself.
    for (const QByteArray &piece : content.split('\n')) {
        if (piece.isEmpty()) continue;
        if (auto summary = decodeSummaryLine(piece)) summaries.push_back(std::move(*summary));
    }
    return summaries;
}

}  // namespace quietlume
