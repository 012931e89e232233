#pragma once

#include "quietlume/download/system_error.h"

#include <QString>

#include <optional>

namespace quietlume {

// Every way downloading and installing the weights can fail, each with the one line
// the download screen shows and, for three of them, a technical line for the log.
class DownloadError {
public:
    enum class Kind {
        UnknownTier,
        InsufficientDiskSpace,
        DiskFullDuringDownload,
        WriteFailed,
        ChecksumMismatch,
        HttpError,
        Network,
        ManifestMissing,
        Cancelled,
    };

    static DownloadError unknownTier(const QString &tier);
    static DownloadError insufficientDiskSpace(qint64 needed, qint64 available);
    static DownloadError diskFullDuringDownload(qint64 remaining);
    static DownloadError writeFailed(const QString &path);
    static DownloadError checksumMismatch(const QString &path);
    static DownloadError httpError(const QString &path, int status);
    static DownloadError network(const QString &text);
    static DownloadError manifestMissing();
    static DownloadError cancelled();

    Kind kind() const { return m_kind; }
    // The tier name, the file path or the network text, by kind.
    const QString &text() const { return m_text; }
    qint64 needed() const { return m_first; }
    qint64 available() const { return m_second; }
    qint64 remaining() const { return m_first; }
    int status() const { return static_cast<int>(m_first); }

    QString message() const;
    std::optional<QString> logDetail() const;

    // A failed write becomes "disk full" when the disk is full, else "write failed".
    static DownloadError classifyWrite(const SystemError &error, const QString &path, qint64 remaining);
    // Whether the error, or one of up to three errors nested in it, reports a full disk.
    static bool isOutOfSpace(const SystemError &error);
    static QString humanSize(qint64 bytes);

    bool operator==(const DownloadError &) const = default;

private:
    DownloadError(Kind kind, QString text, qint64 first = 0, qint64 second = 0)
        : m_kind(kind), m_text(std::move(text)), m_first(first), m_second(second)
    {}

    Kind m_kind;
    QString m_text;
    qint64 m_first;
    qint64 m_second;
};

}  // namespace quietlume
