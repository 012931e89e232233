/*
 * Saves files by way of a temporary file and a rename, creates folders, syncs them and clears
 * leftovers, turning each failed system call into a FileError a user can read. A save picks the
 * mode first, then writes, syncs, closes and renames, in that order, so the target's name does not
 * point at half-written data. The helpers leave the cause in errno, and the callers pass it to
 * fileErrorFromErrno(), which looks up the words in one table. Nothing is shared between calls
 * except constants.
 */
#include "quietlume/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quietlume {

namespace {

// Temporary files are hidden and carry a marker no user file has, so the
// clean-up at start removes only what a killed save left behind.
constexpr const char *kTemporaryMarker = ".writing-";

struct ReasonRow {
    int code;
    const char *words;  // %1: the file's or folder's name
};

// Searched from the top by fileErrorReason(). A row with %1 gets the file's name put in; a code
// without a row falls back to the system's own text.
constexpr ReasonRow kReasons[] = {
    {ENOSPC, "no space left on the disk"},
    {EDQUOT, "the disk quota is used up"},
    {EROFS, "the folder is read-only"},
    {EACCES, "permission denied"},
    {EPERM, "permission denied"},
    {EISDIR, "%1 is a folder"},
    {ENOTDIR, "%1 is not a folder"},
    {ENOENT, "%1 does not exist"},
    {EIO, "the disk reported an input/output error"},
    {EFBIG, "the file is too large"},
    {ENAMETOOLONG, "the file name is too long"},
    {ELOOP, "too many symbolic links"},
    {EMFILE, "too many files are open"},
    {ENFILE, "too many files are open"},
    {ENOMEM, "out of memory"},
    {EBUSY, "the file is busy"},
    {ETXTBSY, "the file is busy"},
    {EEXIST, "%1 already exists"},
};

QString folderOf(const QString &path) { return QFileInfo(path).absolutePath(); }

mode_t currentUmask()
{
    // umask() can only be read by setting it, which races with other threads;
    // the kernel shows it in /proc.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (!line.startsWith("Umask:")) continue;
            bool ok = false;
            // The value is octal: "Umask:\t0022" leaves "0022" after the cut and trim, which is
            // 022 and not twenty-two.
            const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
            if (ok) return mode_t(mask);
        }
    }
    return 022;
}

mode_t modeFor(const QByteArray &target, FileAccess access)
{
    // An existing regular file keeps its mode, so a save does not undo a chmod by the user. A new
    // one gets 0666 less the umask, 0644 for a umask of 022.
    if (access == FileAccess::ownerOnly) return 0600;
    struct stat existing {};
    if (::stat(target.constData(), &existing) == 0 && S_ISREG(existing.st_mode)) return existing.st_mode & 07777;
    return 0666 & ~currentUmask();
}

bool writeAll(int fd, const char *data, qsizetype size)
{
    // write() may take only part of the data, so the loop moves on by what was accepted. Empty
    // input succeeds without a call.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            // A signal stopped the call before anything was written, so the same bytes are tried
            // again.
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

std::optional<FileError> syncPath(const QByteArray &path, bool folder)
{
    // For a folder, O_DIRECTORY makes the open fail with ENOTDIR if something else has that name.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    const QString name = QFile::decodeName(path);
    if (fd < 0) return fileErrorFromErrno(errno, name, folder ? name : QString());
    // Kept in a variable because close() below may overwrite errno.
    int code = 0;
    // Some filesystems cannot sync a folder; their entries are then as safe as they get.
    if (::fsync(fd) != 0 && !(folder && errno == EINVAL)) code = errno;
    ::close(fd);
    if (code != 0) return fileErrorFromErrno(code, name, folder ? name : QString());
    return std::nullopt;
}

}  // namespace

QString FileError::folderForUser() const
{
    const QString home = QDir::homePath();
    // The slash keeps "/home/me2" from matching the home "/home/me", and the size test keeps a
    // home of "/" from matching every path. "/home/me/Music" becomes "~/Music".
    if (home.size() > 1 && (folder == home || folder.startsWith(home + QLatin1Char('/'))))
        return QLatin1Char('~') + folder.mid(home.size());
    return folder;
}

QString fileErrorReason(int code, const QString &path)
{
    // A path ending in a slash has no file name, so the whole path is shown.
    const QString name = QFileInfo(path).fileName().isEmpty() ? path : QFileInfo(path).fileName();
    for (const ReasonRow &row : kReasons)
        if (row.code == code) {
            const QString words = QString::fromLatin1(row.words);
            return words.contains(QLatin1String("%1")) ? words.arg(name) : words;
        }
    return QString::fromLocal8Bit(std::strerror(code)).toLower();
}

FileError fileErrorFromErrno(int code, const QString &path, const QString &folder)
{
    return {code, path, folder.isEmpty() ? folderOf(path) : folder, fileErrorReason(code, path)};
}

std::optional<FileError> writeFileAtomically(const QString &path, const QByteArray &bytes, FileAccess access)
{
    const QFileInfo info(path);
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    const QString folder = info.absolutePath();
    // In the target's own folder, since rename() cannot cross filesystems. "today.json" gives
    // ".today.json.writing-XXXXXX"; mkostemp() needs the six X's last and overwrites them in this
    // buffer, which is then the real name.
    QByteArray temporary =
        QFile::encodeName(folder + QLatin1String("/.") + info.fileName() + QLatin1String(kTemporaryMarker)) + "XXXXXX";

    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    // The temporary file is new, so these two codes mean that the folder is missing or not a
    // folder; the message names it rather than the file.
    if (fd < 0) return fileErrorFromErrno(errno, errno == ENOENT || errno == ENOTDIR ? folder : path, folder);

    // The code arrives by value, before close() and unlink() can change errno. `open` is false
    // once close() has been called, even if that failed: the descriptor number may already belong
    // to another thread's file.
    const auto fail = [&](int code, bool open) {
        if (open) ::close(fd);
        ::unlink(temporary.constData());
        return fileErrorFromErrno(code, path);
    };
    // mkostemp() creates the file as 0600, and fchmod() ignores the umask, so the mode is exact
    // before the first byte is written.
    if (::fchmod(fd, modeFor(target, access)) != 0) return fail(errno, true);
    if (!writeAll(fd, bytes.constData(), bytes.size())) return fail(errno, true);
    // Must come before the rename, or a crash could leave the target's name on a file whose data
    // never reached the disk.
    if (::fsync(fd) != 0) return fail(errno, true);
    // close() is where some filesystems (NFS, FUSE) report a failed write.
    if (::close(fd) != 0) return fail(errno, false);
    if (::rename(temporary.constData(), target.constData()) != 0) return fail(errno, false);
    return syncPath(QFile::encodeName(folder), true);
}

std::optional<FileError> makeFolder(const QString &path, FileAccess access)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const mode_t mode = access == FileAccess::ownerOnly ? 0700 : 0777;
    // From the top down, so each missing folder gets the mode (never chmod an existing one).
    qsizetype from = 1;
    // Starting at 1 skips the root slash: "/a/b" tries "/a", then "/a/b".
    while (true) {
        const qsizetype slash = absolute.indexOf(QLatin1Char('/'), from);
        const QString step = slash < 0 ? absolute : absolute.left(slash);
        const QByteArray name = QFile::encodeName(step);
        if (::mkdir(name.constData(), mode) != 0) {
            // An existing entry is the normal case for the upper folders. stat() follows links, so
            // a link to a folder is accepted too.
            if (errno != EEXIST) return fileErrorFromErrno(errno, step, step);
            struct stat existing {};
            if (::stat(name.constData(), &existing) != 0) return fileErrorFromErrno(errno, step, step);
            if (!S_ISDIR(existing.st_mode)) return fileErrorFromErrno(ENOTDIR, step, step);
        }
        if (slash < 0) return std::nullopt;
        from = slash + 1;
    }
}

std::optional<FileError> syncToDisk(const QString &path)
{
    return syncPath(QFile::encodeName(path), QFileInfo(path).isDir());
}

int removeStaleTemporaryFiles(const QString &folder, const QStringList &legacyNames)
{
    // Ours: ".<name>.writing-XXXXXX"; an older save path's: "<name>.XXXXXX".
    QStringList patterns{QStringLiteral("\\..+") + QRegularExpression::escape(QLatin1String(kTemporaryMarker))};
    // Escaped, so that a dot in a name matches only a dot.
    for (const QString &legacy : legacyNames) patterns.append(QRegularExpression::escape(legacy + QLatin1Char('.')));
    const QRegularExpression stale(QStringLiteral("^(?:%1)[A-Za-z0-9]{6}$").arg(patterns.join(QLatin1Char('|'))));
    const QDir dir(folder);
    int removed = 0;
    // The names start with a dot, so they are listed only with QDir::Hidden. A save in progress
    // has such a name as well, so call this while none is running. A file that cannot be removed
    // is just not counted.
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (stale.match(name).hasMatch() && QFile::remove(dir.filePath(name))) ++removed;
    return removed;
}

}  // namespace quietlume
