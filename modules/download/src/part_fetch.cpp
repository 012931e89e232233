#include "quietlume/download/part_fetch.h"

#include "quietlume/download/weights_install.h"

#include <QFile>
#include <QFileInfo>

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace quietlume {
namespace {

void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};

// One transfer's state, shared with libcurl's callbacks on this thread.
class Transfer {
public:
    Transfer(const PartFetchRequest &request, const ProgressSink &progress, qint64 offset)
        : m_request(request), m_progress(progress), m_offset(offset)
    {
        m_buffer.reserve(static_cast<size_t>(request.bufferFlush));
    }

    ~Transfer()
    {
        if (m_fd >= 0) ::close(m_fd);  // what was written stays; a failing close adds nothing to report
    }

    std::optional<FetchFailure> run();

private:
    static size_t onBody(char *data, size_t size, size_t count, void *self);
    static int onTransferInfo(void *self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    bool cancelled() const { return m_request.token && m_request.token->isCancelled(); }
    // Called once the final response's status is known; false stops the transfer.
    bool acceptResponse(long status);
    bool openPart(int flags);
    bool flush();
    void failWrite(int errnoValue, const QString &context);

    const PartFetchRequest &m_request;
    const ProgressSink &m_progress;
    qint64 m_offset;
    CURL *m_curl = nullptr;
    int m_fd = -1;
    std::vector<char> m_buffer;
    bool m_accepted = false;
    bool m_rangeNotSatisfiable = false;
    bool m_stalled = false;
    curl_off_t m_receivedAtLastActivity = 0;
    std::chrono::steady_clock::time_point m_lastActivity = std::chrono::steady_clock::now();
    std::optional<FetchFailure> m_failure;
};

void Transfer::failWrite(int errnoValue, const QString &context)
{
    m_failure = DownloadError::classifyWrite(SystemError::posix(errnoValue, context), m_request.file.path,
                                             m_request.remainingForRun);
}

bool Transfer::openPart(int flags)
{
    m_fd = ::open(QFile::encodeName(m_request.partPath).constData(), O_WRONLY | O_CLOEXEC | flags, 0644);
    if (m_fd < 0) {
        m_failure = DownloadError::writeFailed(m_request.file.path);
        return false;
    }
    return true;
}

bool Transfer::acceptResponse(long status)
{
    m_accepted = true;
    // A file has no status line: what it sends starts where the range asked.
    if (m_request.session.isLocalHub() && status == 0) status = m_offset > 0 ? 206 : 200;
    if (status == 416) {
        // The range starts at or past the end: what is there is left to verification.
        m_rangeNotSatisfiable = true;
        m_progress(m_offset, ProgressSource::AlreadyOnDisk);
        return false;
    }
    if (status == 206 && m_offset > 0) {
        if (!openPart(O_APPEND)) return false;
        if (::lseek(m_fd, 0, SEEK_END) < 0) {
            failWrite(errno, m_request.partPath);
            return false;
        }
        m_progress(m_offset, ProgressSource::AlreadyOnDisk);
        return true;
    }
    if (status == 200 || status == 206) {
        // A server that ignores the range sends the whole file: start over.
        return openPart(O_CREAT | O_TRUNC);
    }
    m_failure = DownloadError::httpError(m_request.file.path, static_cast<int>(status));
    return false;
}

bool Transfer::flush()
{
    if (cancelled()) {
        m_failure = DownloadError::cancelled();
        return false;
    }
    const char *data = m_buffer.data();
    size_t left = m_buffer.size();
    while (left > 0) {
        const ssize_t wrote = ::write(m_fd, data, left);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            failWrite(errno, m_request.partPath);
            return false;
        }
        data += wrote;
        left -= static_cast<size_t>(wrote);
    }
    m_progress(static_cast<qint64>(m_buffer.size()), ProgressSource::Transferred);
    m_buffer.clear();
    return true;
}

size_t Transfer::onBody(char *data, size_t size, size_t count, void *self)
{
    auto *transfer = static_cast<Transfer *>(self);
    const size_t length = size * count;
    if (!transfer->m_accepted) {
        long status = 0;
        curl_easy_getinfo(transfer->m_curl, CURLINFO_RESPONSE_CODE, &status);
        if (!transfer->acceptResponse(status)) return 0;  // anything but `length` ends the transfer
    }
    // Whole chunks only, so that a part file always ends on a chunk boundary
    // unless the body itself ended there.
    const auto chunk = static_cast<size_t>(transfer->m_request.bufferFlush);
    const char *next = data;
    size_t left = length;
    while (left > 0) {
        const size_t take = std::min(left, chunk - transfer->m_buffer.size());
        transfer->m_buffer.insert(transfer->m_buffer.end(), next, next + take);
        next += take;
        left -= take;
        if (transfer->m_buffer.size() == chunk && !transfer->flush()) return 0;
    }
    return length;
}

int Transfer::onTransferInfo(void *self, curl_off_t, curl_off_t received, curl_off_t, curl_off_t)
{
    auto *transfer = static_cast<Transfer *>(self);
    // Lets a cancel end a stalled transfer too, not only one that is writing.
    if (transfer->cancelled()) return 1;
    // libcurl's own low-speed limit averages over several seconds; a stall is
    // measured here from the last byte that arrived.
    const auto now = std::chrono::steady_clock::now();
    if (received != transfer->m_receivedAtLastActivity) {
        transfer->m_receivedAtLastActivity = received;
        transfer->m_lastActivity = now;
    } else if (now - transfer->m_lastActivity >= transfer->m_request.session.inactivityTimeout) {
        transfer->m_stalled = true;
        return 1;
    }
    return 0;
}

std::optional<FetchFailure> Transfer::run()
{
    char errorText[CURL_ERROR_SIZE] = {};
    std::unique_ptr<curl_slist, HeaderListDeleter> headers;
    const bool localHub = m_request.session.isLocalHub();
    if (m_offset > 0 && !localHub) {
        const QByteArray range = "Range: bytes=" + QByteArray::number(m_offset) + "-";
        headers.reset(curl_slist_append(nullptr, range.constData()));
    }
    // Declared after the buffers it points into, so that it is cleaned up first.
    initialiseCurlOnce();
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle)
        return TransportError{static_cast<int>(CURLE_FAILED_INIT),
                              QStringLiteral("the network library could not start")};
    CURL *curl = handle.get();
    m_curl = curl;
    const QByteArray url = m_request.url.toUtf8();
    const bool secureHub = m_request.url.startsWith(QLatin1String("https:"));
    const auto seconds = static_cast<long>(m_request.session.inactivityTimeout.count());

    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    // A hub on this machine is read as files (the demo hub); a remote one only
    // over HTTP, so no address it sends can make us read a local file.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, localHub ? "file" : "http,https");
    if (localHub && m_offset > 0) curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(m_offset));
    // A plain header goes out again on every redirected request, so the range
    // survives the hub's redirect to its storage.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // A hub reached over TLS may not send us on over plain HTTP.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secureHub ? "https" : "http,https");
    // An inactivity limit (see onTransferInfo), never a total one: a multi-gigabyte
    // file takes far longer than a minute, but a minute without a byte means the
    // link is gone.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, seconds);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Transfer::onTransferInfo);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    const QByteArray caBundle = QFile::encodeName(m_request.session.caBundlePath);
    if (!caBundle.isEmpty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caBundle.constData());

    const CURLcode result = curl_easy_perform(curl);
    if (m_failure) return m_failure;
    if (m_rangeNotSatisfiable) return std::nullopt;
    if (m_stalled)
        return TransportError{
            static_cast<int>(CURLE_OPERATION_TIMEDOUT),
            QStringLiteral("nothing arrived for %1 seconds").arg(m_request.session.inactivityTimeout.count())};
    if (result == CURLE_ABORTED_BY_CALLBACK) return DownloadError::cancelled();
    if (result != CURLE_OK) {
        const QString text =
            errorText[0] ? QString::fromUtf8(errorText) : QString::fromUtf8(curl_easy_strerror(result));
        return TransportError{static_cast<int>(result), text};
    }
    if (!m_accepted) {
        // A response with an empty body never reached the body callback.
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (!acceptResponse(status)) return m_failure;
    }
    if (!m_buffer.empty() && !flush()) return m_failure;
    // The finished part goes to the disk here, off the main thread, so the sync that
    // precedes its install finds little left to write.
    if (m_fd >= 0 && ::fsync(m_fd) != 0) {
        failWrite(errno, m_request.partPath);
        return m_failure;
    }
    return std::nullopt;
}

}  // namespace

std::optional<FetchFailure> fetchToPart(const PartFetchRequest &request, const ProgressSink &progress)
{
    const QString folder = QFileInfo(request.partPath).path();
    std::error_code folderError;
    std::filesystem::create_directories(QFile::encodeName(folder).toStdString(), folderError);
    if (folderError)
        return DownloadError::classifyWrite(SystemError::posix(folderError.value(), folder), request.file.path,
                                            request.remainingForRun);

    qint64 offset = WeightsInstall::byteSize(request.partPath).value_or(0);
    if (request.file.bytes == 0 && !QFileInfo::exists(request.partPath)) {
        // An empty file needs no request, but verification needs a file to read.
        QFile empty(request.partPath);
        if (!empty.open(QIODevice::WriteOnly)) return DownloadError::writeFailed(request.file.path);
    }
    if (offset == request.file.bytes) {
        progress(offset, ProgressSource::AlreadyOnDisk);
        return std::nullopt;
    }
    if (offset > request.file.bytes) {
        QFile::remove(request.partPath);  // a failure shows up when the part is reopened
        offset = 0;
    }
    if (request.url.isEmpty())
        return DownloadError::network(QStringLiteral("the download address could not be formed"));

    Transfer transfer(request, progress, offset);
    return transfer.run();
}

}  // namespace quietlume
