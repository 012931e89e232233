/*
 * Appends the current generation settings and anchors to a Markdown log as a dated entry.
 * logTuningSnapshot() formats the entry, then either appends it or creates the file with its
 * title, and reports the outcome in the status line. The helpers return false and fill in the
 * failure text, which reaches both the log and the user.
 */
#include "app_model_impl.h"

#include "quietlume/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quietlume {

namespace {

const QString kLogName = QStringLiteral("tuning-log.md");
const QByteArray kTitle = QByteArrayLiteral("# Tuning log\n");

// False with the reason when the bytes did not all land.
bool appendTo(const QString &path, const QByteArray &bytes, QString &failure)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        failure = file.errorString();
        return false;
    }
    // write() may only fill QFile's buffer, so the flush is what brings out an error such as a
    // full disk.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        failure = file.errorString();
        return false;
    }
    file.close();
    return true;
}

bool createWith(const QString &path, const QByteArray &bytes, QString &failure)
{
    if (const auto error = writeFileAtomically(path, bytes, FileAccess::usual)) {
        failure = error->reason;
        return false;
    }
    return true;
}

}  // namespace

QString AppModel::tuningSnapshotEntry(const QDateTime &at) const
{
    QString entry = QStringLiteral("\n## ") + at.toUTC().toString(Qt::ISODate) + QLatin1Char('\n');
    entry += QString::asprintf("- temperature %.2f \u00b7 top_k %d \u00b7 cfg_musiccoca %.1f \u00b7 seed_rotation %d\n",
                               m_temperature, int(m_topK), m_cfgMusicCoca, m_seedRotation);
    // Anchors are numbered from 1. The number is filled in before the text, so a "%1" inside an
    // anchor stays as written.
    for (qsizetype i = 0; i < m_anchors.size(); ++i)
        entry += QStringLiteral("- anchor %1: %2\n").arg(i + 1).arg(m_anchors[i]);
    return entry;
}

void AppModel::logTuningSnapshot()
{
    const QString folder = d->services.tuningLogFolder;
    // The folder is never created here; without it no entry is written.
    if (folder.isEmpty() || !QFileInfo::exists(folder)) {
        setStatus(QStringLiteral("tuning snapshot unavailable (running outside the dev repo)"));
        return;
    }
    const QString path = QDir(folder).filePath(kLogName);
    const QByteArray entry = tuningSnapshotEntry(d->wallNow()).toUtf8();
    QString failure;
    // Title and first entry go out in one atomic write, so a failed creation does not leave a file
    // holding the title alone.
    const bool written =
        QFileInfo::exists(path) ? appendTo(path, entry, failure) : createWith(path, kTitle + entry, failure);
    if (!written) {
        qCWarning(lcAppModel).noquote() << "tuning snapshot not written to" << path << ":" << failure;
        setStatus(QStringLiteral("tuning snapshot failed: ") + failure);
        return;
    }
    setStatus(QStringLiteral("tuning snapshot logged to docs/tuning-log.md"));
}

}  // namespace quietlume
