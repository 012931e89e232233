#include "quietlume/session/session_journal.h"

#include "quietlume/app_support.h"
#include "quietlume/session/session_summary_json.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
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
        if (n < 0) return false;
        done += n;
    }
    return true;
}

// A last line cut short by a crash has no line feed; without one of our own the
// next record would be glued to it and both would be unreadable.
bool endsWithLineFeed(int fd, off_t size)
{
    if (size == 0) return true;
    char last = 0;
    return ::pread(fd, &last, 1, size - 1) == 1 && last == '\n';
}

constexpr int kNotARegularFile = -1;

// Adds `line` at the end of the open journal. Readers take every line feed as the
// end of a record, so on any failure the file is cut back to its old length: a
// partial line (a full disk takes what fits) must not stay behind.
int appendLine(int fd, QByteArray line)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return kNotARegularFile;
    // Files an older version made readable by everyone are narrowed to their owner.
    if ((st.st_mode & 077) != 0) (void)::fchmod(fd, st.st_mode & 0700);
    if (!endsWithLineFeed(fd, st.st_size)) line.prepend('\n');
    int code = 0;
    if (!writeAll(fd, line) || ::fdatasync(fd) != 0) code = errno;
    if (code != 0 && ::ftruncate(fd, st.st_size) == 0) (void)::fdatasync(fd);
    return code;
}

}  // namespace

QString SessionJournal::defaultPath() { return appSupportDirectoryOrTemp() + QStringLiteral("/sessions.jsonl"); }

std::optional<FileError> SessionJournal::append(const SessionSummary &summary) const
{
    const QString folder = QFileInfo(m_filePath).absolutePath();
    const auto encoded = encodeSummaryLine(summary);
    if (!encoded)
        return FileError{EINVAL, m_filePath, folder,
                         QStringLiteral("the session holds a value that cannot be written")};
    const QByteArray line = *encoded + '\n';

    if (auto failed = makeFolder(folder, FileAccess::ownerOnly)) return failed;

    // No O_CREAT: an existing file is only ever appended to, and one that cannot be
    // opened is reported, never replaced.
    const QByteArray path = QFile::encodeName(m_filePath);
    const int fd = ::open(path.constData(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) return fileErrorFromErrno(errno, m_filePath);
        // The first line: the file appears whole, or not at all.
        return writeFileAtomically(m_filePath, line, FileAccess::ownerOnly);
    }
    int code = appendLine(fd, line);
    // close() is where some filesystems (NFS, FUSE) report a failed write.
    if (::close(fd) != 0 && code == 0) code = errno;
    if (code == kNotARegularFile)
        return FileError{code, m_filePath, folder, QStringLiteral("the journal is not a regular file")};
    if (code != 0) return fileErrorFromErrno(code, m_filePath);
    return std::nullopt;
}

std::vector<SessionSummary> SessionJournal::loadAll() const
{
    // A FIFO would keep the reader waiting for a writer that never comes.
    if (!QFileInfo(m_filePath).isFile()) return {};
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly)) return {};
    // One byte before the bound too: the piece up to the first line feed is then a
    // whole line only when that byte is a line feed, and is dropped otherwise.
    const qint64 start = std::max<qint64>(0, file.size() - kMaxReadBytes - 1);
    if (!file.seek(start)) return {};
    QByteArray content = file.read(kMaxReadBytes + 1);
    if (start > 0) {
        const qsizetype cut = content.indexOf('\n');
        content.remove(0, cut < 0 ? content.size() : cut + 1);
    }
    std::vector<SessionSummary> summaries;
    // Lines are decoded one by one, so a torn or damaged line (even one cut in
    // the middle of a character) costs only itself.
    for (const QByteArray &piece : content.split('\n')) {
        if (piece.isEmpty()) continue;
        if (auto summary = decodeSummaryLine(piece)) summaries.push_back(std::move(*summary));
    }
    return summaries;
}

void SessionJournal::removeStaleTemporaryFiles() const
{
    const QFileInfo info(m_filePath);
    (void)quietlume::removeStaleTemporaryFiles(info.absolutePath(), {info.fileName()});
}

}  // namespace quietlume
