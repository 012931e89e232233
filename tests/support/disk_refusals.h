#pragma once

// Ways a disk refuses a write, and what a test reads back from the files, shared
// by the tests of the stores.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <functional>
#include <sys/stat.h>

namespace quietlume::test {

struct DiskRefusal {
    const char *name;
    bool fullDisk;  // the folder lies on a small filesystem filled to the last byte (ScratchDisk)
    std::function<void(const QString &folder)> refuse;
    std::function<void(const QString &folder)> mend;
    const char *reason;  // the words the user meets
};

inline DiskRefusal fullDiskRefusal()
{
    const auto nothing = [](const QString &) {};
    return {"full_disk", true, nothing, nothing, "no space left on the disk"};
}

// Needs WithoutFilePrivileges while it refuses: root writes into any folder.
inline DiskRefusal readOnlyFolderRefusal()
{
    return {"read_only_folder", false,
            [](const QString &folder) { QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner); },
            [](const QString &folder) {
                QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            },
            "permission denied"};
}

// The store's file replaced by a folder of the same name, as a careless copy leaves it.
inline DiskRefusal fileIsAFolderRefusal(const char *fileName, const char *reason)
{
    const QString name = QString::fromUtf8(fileName);
    return {"file_is_a_folder", false,
            [name](const QString &folder) {
                QFile::remove(folder + QLatin1Char('/') + name);
                QDir(folder).mkdir(name);
            },
            [name](const QString &folder) { QDir(folder).rmdir(name); }, reason};
}

inline QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

inline mode_t modeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

}  // namespace quietlume::test
