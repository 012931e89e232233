#include "settings_file.h"

#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRandomGenerator>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace quietlume {

Q_LOGGING_CATEGORY(lcSettingsFile, "com.tovik.quietlume.settings")

namespace {

QVariantMap everything(const QSettings &settings)
{
    QVariantMap all;
    for (const QString &key : settings.allKeys()) all.insert(key, settings.value(key));
    return all;
}

// An INI file gives scalars back as text: a value read back matches when it is
// equal or reads as the same text.
bool sameValue(const QVariant &a, const QVariant &b) { return a == b || a.toString() == b.toString(); }

bool holdsAll(const QVariantMap &found, const QVariantMap &expected)
{
    if (found.keys() != expected.keys()) return false;
    for (auto it = expected.begin(); it != expected.end(); ++it)
        if (!sameValue(found.value(it.key()), it.value())) return false;
    return true;
}

// Makes `settings` hold `wanted` again, as pending changes.
void restore(QSettings &settings, const QVariantMap &wanted, const QVariantMap &now)
{
    for (auto it = wanted.begin(); it != wanted.end(); ++it)
        if (!now.contains(it.key()) || !sameValue(now.value(it.key()), it.value()))
            settings.setValue(it.key(), it.value());
    for (auto it = now.begin(); it != now.end(); ++it)
        if (!wanted.contains(it.key())) settings.remove(it.key());
}

FileError notWrittenWhole(const QString &path)
{
    return {EIO, path, QFileInfo(path).absolutePath(), QStringLiteral("the file could not be written whole")};
}

// A name the clean-up at start recognises as a leftover of ours.
QString besideName(const QString &path)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString suffix;
    for (int i = 0; i < 6; ++i) suffix += QLatin1Char(kAlphabet[QRandomGenerator::global()->bounded(62)]);
    const QFileInfo info(path);
    return info.absolutePath() + QLatin1String("/.") + info.fileName() + QLatin1String(".writing-") + suffix;
}

// A second name for the file's content, as it is now: a hard link needs neither
// space nor a copy. Empty, with the errno in `error`, when the folder takes no new name.
QString linkBeside(const QString &path, int *error = nullptr)
{
    int code = EEXIST;
    for (int attempt = 0; attempt < 8 && code == EEXIST; ++attempt) {
        const QString name = besideName(path);
        if (::link(QFile::encodeName(path).constData(), QFile::encodeName(name).constData()) == 0) return name;
        code = errno;
    }
    if (error) *error = code;
    return {};
}

// What the file holds, read through a second name: QSettings shares what it
// parsed between instances of one file, so only another name reaches the disk.
std::optional<QVariantMap> readBack(const QString &path)
{
    const QString probe = linkBeside(path);
    if (probe.isEmpty()) return std::nullopt;
    QVariantMap found;
    {
        const QSettings back(probe, QSettings::IniFormat);
        found = everything(back);
    }
    QFile::remove(probe);
    return found;
}

}  // namespace

SettingsFile::SettingsFile(std::shared_ptr<QSettings> settings, QObject *parent)
    : QObject(parent), m_settings(std::move(settings)), m_path(m_settings->fileName())
{
    prepare();
    m_settings->installEventFilter(this);
}

SettingsFile::~SettingsFile()
{
    m_settings->removeEventFilter(this);
    // Nothing may stay pending, or QSettings writes it unguarded as it goes; this
    // is also the last chance for values an earlier refusal left unwritten.
    (void)guardedSync();
}

void SettingsFile::prepare()
{
    const QFileInfo info(m_path);
    (void)makeFolder(info.absolutePath(), FileAccess::ownerOnly);
    removeStaleTemporaryFiles(info.absolutePath());
    const QByteArray file = QFile::encodeName(m_path);
    if (!info.exists()) {
        // QSaveFile keeps the mode of the file it replaces: start it private.
        QFile made(m_path);
        if (made.open(QIODevice::WriteOnly | QIODevice::NewOnly)) made.close();
    }
    // Only a file: a folder in its place keeps its mode (the writes then say why they fail).
    if (QFileInfo(m_path).isFile()) ::chmod(file.constData(), 0600);

    // QSettings drops what it cannot parse at its next write: keep the file first.
    QFile current(m_path);
    if (!current.open(QIODevice::ReadOnly)) return;
    const QByteArray bytes = current.readAll();
    const bool unparsed = m_settings->status() == QSettings::FormatError ||
                          (!bytes.trimmed().isEmpty() && m_settings->allKeys().isEmpty());
    if (!unparsed) return;
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd'T'HH-mm-ss"));
    const QString aside = info.absolutePath() + QLatin1Char('/') + info.completeBaseName() +
                          QStringLiteral(".unreadable-") + stamp + QLatin1Char('.') + info.suffix();
    if (const auto error = writeFileAtomically(aside, bytes, FileAccess::ownerOnly)) {
        qCWarning(lcSettingsFile) << "could not keep the unparseable settings aside:" << error->reason;
        return;
    }
    m_setAsidePath = aside;
    qCWarning(lcSettingsFile) << m_path << "could not be read whole; it is kept as" << aside;
}

std::optional<FileError> SettingsFile::sync() { return guardedSync(); }

bool SettingsFile::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_settings.get() || event->type() != QEvent::UpdateRequest) return false;
    (void)guardedSync();
    return true;
}

std::optional<FileError> SettingsFile::guardedSync()
{
    // What the app means the file to hold. After a refused write QSettings still
    // believes these values written, and its next sync reads the restored file
    // again: a second round then writes them back in.
    const QVariantMap intended = everything(*m_settings);
    for (int round = 0;; ++round) {
        const bool existed = QFileInfo(m_path).isFile();
        QString kept;
        if (existed) {
            int code = 0;
            kept = linkBeside(m_path, &code);
            // Without hard links (some filesystems) the write goes unguarded but is still checked.
            if (kept.isEmpty() && code != EPERM && code != EMLINK && code != EOPNOTSUPP) {
                const FileError error = fileErrorFromErrno(code, m_path);
                m_settings->sync();  // fails too, but QSettings asks to write again only after a sync
                return refused(error, {}, existed);
            }
        }
        m_settings->sync();
        const QVariantMap written = everything(*m_settings);
        const auto found = readBack(m_path);
        // QSettings::status() keeps its first error for good, and a full disk gives none:
        // what the file holds is the only answer.
        // A folder in the file's place has a size too.
        const QFileInfo now(m_path);
        const bool whole = found ? holdsAll(*found, written) : (now.isFile() && now.size() > 0) || written.isEmpty();
        if (!whole) return refused(reasonForFailedWrite(), kept, existed);
        if (!kept.isEmpty()) QFile::remove(kept);
        ::chmod(QFile::encodeName(m_path).constData(), 0600);
        if (holdsAll(written, intended)) break;
        if (round == 1) return refused(notWrittenWhole(m_path), {}, true);
        restore(*m_settings, intended, written);
    }
    setError(std::nullopt);
    return std::nullopt;
}

std::optional<FileError> SettingsFile::refused(const FileError &error, const QString &kept, bool existed)
{
    // Put the kept file back (a rename needs no space), or take away what a first write left.
    if (!kept.isEmpty()) {
        // When QSettings wrote nothing, both names are the same file and rename() leaves both.
        if (::rename(QFile::encodeName(kept).constData(), QFile::encodeName(m_path).constData()) == 0)
            QFile::remove(kept);
    } else if (!existed) {
        QFile::remove(m_path);
    }
    (void)syncToDisk(QFileInfo(m_path).absolutePath());
    qCWarning(lcSettingsFile) << "cannot write" << m_path << ":" << error.reason;
    setError(error);
    return error;
}

FileError SettingsFile::reasonForFailedWrite() const
{
    // QSettings does not say why; a small write of our own beside the file does.
    const QFileInfo info(m_path);
    if (info.isDir()) return fileErrorFromErrno(EISDIR, m_path);
    const QString probe =
        info.absolutePath() + QLatin1String("/.") + info.fileName() + QLatin1String(".writing-probe0");
    if (auto error = writeFileAtomically(probe, QByteArray(4096, '\0'), FileAccess::ownerOnly)) {
        error->path = m_path;
        return *error;
    }
    QFile::remove(probe);
    return notWrittenWhole(m_path);
}

void SettingsFile::setError(std::optional<FileError> error)
{
    const QString before = problem();
    m_error = std::move(error);
    if (problem() != before) emit problemChanged();
}

QString SettingsFile::problem() const
{
    if (!m_error) return {};
    return QStringLiteral("couldn't save the settings: %1 (%2)").arg(m_error->reason, m_error->folderForUser());
}

}  // namespace quietlume
