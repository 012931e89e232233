/*
 * Builds download errors and turns them into text for the user and the log. The factories pack
 * their arguments into one text and two number slots, which the accessors read back by kind. A
 * failed write enters through classifyWrite, which searches the chain of wrapped system errors for
 * a full disk before choosing the kind.
 */
#include "quietlume/download/download_error.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quietlume {

SystemError SystemError::posix(int errnoValue, const QString &context)
{
    QString text = QString::fromLocal8Bit(std::strerror(errnoValue));
    // With context "open" the text becomes "open: " followed by the system's wording; without
    // context it is the wording alone.
    if (!context.isEmpty()) text = context + QStringLiteral(": ") + text;
    return SystemError{Domain::Posix, errnoValue, text, nullptr};
}

DownloadError DownloadError::unknownTier(const QString &tier) { return {Kind::UnknownTier, tier}; }

DownloadError DownloadError::insufficientDiskSpace(qint64 needed, qint64 available)
{
    return {Kind::InsufficientDiskSpace, {}, needed, available};
}

DownloadError DownloadError::diskFullDuringDownload(qint64 remaining)
{
    // The amount goes into the first number slot, which needed(), remaining() and status() all
    // read, so a value is meaningful only for the matching kind.
    return {Kind::DiskFullDuringDownload, {}, remaining};
}

DownloadError DownloadError::writeFailed(const QString &path) { return {Kind::WriteFailed, path}; }

DownloadError DownloadError::checksumMismatch(const QString &path) { return {Kind::ChecksumMismatch, path}; }

DownloadError DownloadError::httpError(const QString &path, int status) { return {Kind::HttpError, path, status}; }

DownloadError DownloadError::network(const QString &text) { return {Kind::Network, text}; }

DownloadError DownloadError::manifestMissing() { return {Kind::ManifestMissing, {}}; }

DownloadError DownloadError::cancelled() { return {Kind::Cancelled, {}}; }

QString DownloadError::message() const
{
    switch (m_kind) {
        case Kind::UnknownTier:
            return QStringLiteral("No model is available for this computer (tier \"") + m_text +
                   QStringLiteral("\"). Please reinstall Quietlume.");
        case Kind::InsufficientDiskSpace:
            return QStringLiteral("Not enough free disk space. Quietlume needs about ") + humanSize(needed()) +
                   QStringLiteral(" free but only ") + humanSize(available()) +
                   QStringLiteral(" is available. Free up some space and try again.");
        case Kind::DiskFullDuringDownload:
            return QStringLiteral("Your disk filled up during the download. Free up about ") + humanSize(remaining()) +
                   QStringLiteral(" and try again.");
        case Kind::WriteFailed:
            return QStringLiteral(
                "The download couldn't be saved to your computer. Check that "
                "Quietlume can write to your disk, then try again.");
        case Kind::ChecksumMismatch:
            return QStringLiteral("Part of the download was corrupted. It will be re-downloaded.");
        case Kind::HttpError:
            return QStringLiteral("The download server returned an error (") + QString::number(status()) +
                   QStringLiteral("). Please try again in a moment.");
        case Kind::Network:
            return QStringLiteral("A network problem interrupted the download: ") + m_text +
                   QStringLiteral(". Check your connection and try again.");
        case Kind::ManifestMissing:
            return QStringLiteral("The bundled model manifest is missing. Please reinstall Quietlume.");
        case Kind::Cancelled: return QStringLiteral("The download was cancelled.");
    }
    // The switch handles each Kind and has no default, so a compiler can warn when a new one lacks
    // a message. Only a value outside the enumeration gets here.
    return {};
}

std::optional<QString> DownloadError::logDetail() const
{
    switch (m_kind) {
        case Kind::HttpError:
            return QStringLiteral("HTTP ") + QString::number(status()) + QStringLiteral(" for ") + m_text;
        // The user's message for this kind leaves out the path, so the log line is where the file
        // is named.
        case Kind::ChecksumMismatch: return QStringLiteral("checksum mismatch for ") + m_text;
        case Kind::WriteFailed: return QStringLiteral("write failed for ") + m_text;
        default: return std::nullopt;
    }
}

DownloadError DownloadError::classifyWrite(const SystemError &error, const QString &path, qint64 remaining)
{
    // A negative remainder is raised to zero, so the error never carries a negative amount to free
    // up.
    if (isOutOfSpace(error)) return diskFullDuringDownload(std::max<qint64>(remaining, 0));
    return writeFailed(path);
}

bool DownloadError::isOutOfSpace(const SystemError &error)
{
    // The error itself and at most three wrapped ones: deeper nesting is not a
    // shape any of our writers produce, so it is not worth following.
    constexpr int kLevels = 4;
    const SystemError *current = &error;
    for (int level = 0; level < kLevels && current; ++level) {
        // An exhausted disk quota counts as a full disk too. The domain is checked first because
        // the same number in another domain means something else.
        if (current->domain == SystemError::Domain::Posix && (current->code == ENOSPC || current->code == EDQUOT))
            return true;
        // A null link ends the loop early, so an error that wraps nothing is examined once.
        current = current->underlying.get();
    }
    return false;
}

QString DownloadError::humanSize(qint64 bytes)
{
    const double mebibytes = static_cast<double>(bytes) / 1048576.0;
    // Units are binary despite the labels: 1610612736 bytes is 1536 mebibytes and prints "1.5 GB",
    // while 536870912 prints "512 MB". The unit is chosen before rounding, so one byte short of a
    // gibibyte prints "1024 MB".
    if (mebibytes >= 1024.0) return QString::asprintf("%.1f GB", mebibytes / 1024.0);
    // Negative sizes print as "0 MB".
    return QString::asprintf("%.0f MB", std::max(mebibytes, 0.0));
}

}  // namespace quietlume
