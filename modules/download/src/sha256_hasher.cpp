/*
 * Computes the SHA-256 of a file as lower-case hex, feeding it to OpenSSL chunk by chunk so that
 * the whole file is never held in memory. hexDigest returns either the text or a SystemError, and
 * matches reduces that to yes or no for a known digest. An observer, when given, hears of each
 * chunk and can stop the run.
 */
#include "quietlume/download/sha256_hasher.h"

#include <QFile>

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace quietlume::SHA256Hasher {
namespace {

struct FdCloser {
    int fd;
    ~FdCloser()
    {
        if (fd >= 0) ::close(fd);  // a failure to close a file we only read changes nothing
    }
};

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

SystemError libraryError(const char *what)
{
    return SystemError{SystemError::Domain::Other, 0, QStringLiteral("SHA-256 %1 failed").arg(QLatin1String(what)),
                       nullptr};
}

}  // namespace

std::variant<QString, SystemError> hexDigest(const QString &path, const ChunkObserver &observer)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return SystemError::posix(errno, path);
    FdCloser closer{fd};

    DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return libraryError("setup");

    std::vector<unsigned char> buffer(static_cast<size_t>(kChunkBytes));
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            // A signal that interrupts the read before any byte arrives is no failure, so the read
            // is tried again.
            if (errno == EINTR) continue;
            return SystemError::posix(errno, path);
        }
        if (got == 0) break;
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(got)) != 1)
            return libraryError("update");
        // The observer gets the size of this chunk, not a running total; false ends the run with
        // ECANCELED and no digest.
        if (observer && !observer(got))
            return SystemError{SystemError::Domain::Other, ECANCELED,
                               QStringLiteral("hashing %1 was stopped").arg(path), nullptr};
    }

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return libraryError("final");
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(digest), static_cast<qsizetype>(length)).toHex());
}

// An unreadable file gives false just like a wrong digest. Case is ignored because toHex writes
// lower case while the expected text may not.
bool matches(const QString &path, const QString &expected)
{
    const auto result = hexDigest(path);
    const QString *digest = std::get_if<QString>(&result);
    return digest && digest->compare(expected, Qt::CaseInsensitive) == 0;
}

}  // namespace quietlume::SHA256Hasher
