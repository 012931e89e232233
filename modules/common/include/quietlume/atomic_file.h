#pragma once

// The one way the app stores a file: the bytes go to a temporary file beside the
// target, every write, the flush and the fsync are checked, and only then does a
// rename put the new file in place (followed by an fsync of the folder). On any
// failure the temporary file goes and the old file stays as it was, and the caller
// gets the reason in words a user can act on.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace quietlume {

struct FileError {
    int code = 0;    // the errno that stopped the operation
    QString path;    // the file or folder it concerns
    QString folder;  // the folder to name to the user
    QString reason;  // "no space left on the disk", "permission denied", ...

    // `folder` with the home folder shown as "~".
    QString folderForUser() const;
};

// The reason for an errno, from one table. `path` names the file or folder in
// the reasons that need it ("today.json is a folder").
QString fileErrorReason(int code, const QString &path);
// `folder` empty: the folder holding `path`.
FileError fileErrorFromErrno(int code, const QString &path, const QString &folder = {});

enum class FileAccess {
    // Readable by the owner only (0600); folders the app creates for it are 0700.
    ownerOnly,
    // The target's current mode, or 0666 less the umask for a new file.
    usual,
};

// Replaces `path` with `bytes` as described above. Nothing on success.
[[nodiscard]] std::optional<FileError> writeFileAtomically(const QString &path, const QByteArray &bytes,
                                                           FileAccess access);

// Creates the folder and its missing parents; the folders it creates are 0700
// for ownerOnly. An existing folder is left as it is.
[[nodiscard]] std::optional<FileError> makeFolder(const QString &path, FileAccess access);

// Flushes a file's content, or a folder's entries (a rename, a new file), to the disk.
[[nodiscard]] std::optional<FileError> syncToDisk(const QString &path);

// Removes the temporary files writeFileAtomically() leaves when the process is
// killed mid-write, and those an older save path left beside `legacyNames`
// ("<name>.XXXXXX"). Returns how many went.
int removeStaleTemporaryFiles(const QString &folder, const QStringList &legacyNames = {});

}  // namespace quietlume
