/*
 * Brings a tier's weight files into place one after another: finds those that are absent or wrong,
 * checks the disk space, fetches each to a ".part" file, verifies its digest and renames it to its
 * final path. The coroutines keep the observable state, while background jobs do the hashing and
 * fetching and post their progress back. Failures are thrown up to download(), which turns them
 * into the Failed phase and its return value. A shared token carries a cancel to the workers and
 * to the checks between steps.
 */
#include "quietlume/download/model_download_coordinator.h"

#include "quietlume/download/background_job.h"
#include "quietlume/download/sha256_hasher.h"
#include "quietlume/download/weights_install.h"

#include "quietlume/atomic_file.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStorageInfo>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace quietlume {
namespace {

Q_LOGGING_CATEGORY(lcWeightsDownload, "com.tovik.quietlume.weights-download")

void logLine(const QString &text)
{
    qCCritical(lcWeightsDownload).noquote() << QStringLiteral("weights download: ") + text;
}

// An empty result means the space is unknown, which preflightDiskSpace() lets pass; it does not
// mean a full disk.
std::optional<qint64> availableBytesOnVolume(const QString &folder)
{
    const QStorageInfo volume(folder);
    if (!volume.isValid() || !volume.isReady()) return std::nullopt;
    return volume.bytesAvailable();
}

// The part lies in the same folder as its destination, so the final rename stays on one file
// system, and a later run finds it under the same name and can resume it.
QString partPathFor(const WeightFile &file, const QString &rootName)
{
    return WeightsInstall::localPath(file, rootName) + QStringLiteral(".part");
}

}  // namespace

// The root name is read from m_manifest because the parameter has been moved from by then, so
// m_manifest must stay declared before m_rootName. The flush size is at least 1, since with a
// chunk of 0 the body callback in the part fetch would take no bytes per round and loop forever.
ModelDownloadCoordinator::ModelDownloadCoordinator(WeightsManifest manifest, HubSession session, qint64 bufferFlush,
                                                   QObject *parent)
    : QObject(parent)
    , m_manifest(std::move(manifest))
    , m_session(std::move(session))
    , m_rootName(m_manifest.installRootName)
    , m_bufferFlush(std::max<qint64>(bufferFlush, 1))
    , m_cancelToken(std::make_shared<CancelToken>())
{}

ModelDownloadCoordinator::~ModelDownloadCoordinator()
{
    // Stop the workers before anything they post back to can go away; a run that
    // was in progress is simply never resumed.
    m_cancelToken->cancel();
    // Stops the digest checks started by hasAllWeights(), which do not listen to m_cancelToken.
    m_shutdownToken->cancel();
    // The jobs go here, while the members their posted calls use still exist; QObject's own
    // destructor would delete the children after those members are gone.
    const auto jobs = findChildren<BackgroundJob *>(Qt::FindDirectChildrenOnly);
    qDeleteAll(jobs);
}

// Marks the token and cuts a timer wait short; the run then unwinds through its own checks, and
// download() returns the cancelled error.
void ModelDownloadCoordinator::cancel()
{
    m_cancelToken->cancel();
    // A reconnect wait of up to 15 s should not hold a cancel back.
    if (m_waitTimer && m_waitTimer->isActive()) m_waitTimer->start(0);
}

QCoro::Task<std::optional<DownloadError>> ModelDownloadCoordinator::download(QString tier)
{
    // A cancel of an earlier run must not stop this one, so every run gets its own token. Workers
    // hold a shared copy of the token they began with.
    m_cancelToken = std::make_shared<CancelToken>();
    setCompletedBytes(0);
    setTotalBytes(0);
    setBytesInPlace(0);
    setBytesPerSecond(0.0);
    setCurrentFileName(QString());
    setWaitingToReconnect(false);
    setCheckProgress(0, 0);
    m_rate.restart();
    setPhase({Phase::Preparing, {}});

    try {
        const auto entry = m_manifest.tier(tier);
        if (!entry) throw DownloadError::unknownTier(tier);
        // A manifest built in code skipped the decoder's refusal of such paths.
        if (!isSafeRelativePath(m_rootName) || m_rootName.contains(QLatin1Char('/')))
            throw DownloadError::writeFailed(m_rootName);
        // All paths are checked before the first fetch, so a bad one late in the list stops the
        // run before anything is written.
        for (const WeightFile &file : entry->files) {
            if (!isSafeRelativePath(file.path)) throw DownloadError::writeFailed(file.path);
        }

        auto checking = pendingFiles(entry->files, m_cancelToken);
        const std::vector<WeightFile> pending = co_await checking;
        checkCancellation();
        qint64 total = 0;
        for (const WeightFile &file : pending) total += file.bytes;
        qint64 tierBytes = 0;
        for (const WeightFile &file : entry->files) tierBytes += file.bytes;
        // Progress counts the pending files alone. With files of 100, 200 and 300 bytes and only
        // the last pending, 300 bytes are in place and the total to fetch is 300.
        setBytesInPlace(tierBytes - total);
        setTotalBytes(total);
        // Nothing to fetch needs no space, however full the disk is.
        if (!pending.empty()) preflightDiskSpace(bytesStillToFetch(pending, m_rootName));

        setPhase({Phase::Downloading, {}});
        for (const WeightFile &file : pending) {
            checkCancellation();
            setCurrentFileName(file.path);
            // The previous file left the phase at Verifying. For the first file this repeats the
            // current value, and no signal goes out.
            setPhase({Phase::Downloading, {}});
            auto fetching = downloadAndVerify(file);
            // A failure is rethrown here and ends the run; files installed before it stay, and the
            // next run finds them in place.
            co_await fetching;
        }
        setPhase({Phase::Finished, {}});
        co_return std::nullopt;
    } catch (const DownloadError &error) {
        if (const auto detail = error.logDetail()) logLine(*detail);
        fail(error.message());
        co_return error;
    } catch (const TransportError &transport) {
        // Callers get one error type, so a transport failure that was final or used up its
        // reconnects is wrapped here.
        const DownloadError error = DownloadError::network(transport.description);
        fail(error.message());
        co_return error;
    }
}

QCoro::Task<bool> ModelDownloadCoordinator::hasAllWeights(QString tier)
{
    const auto entry = m_manifest.tier(tier);
    if (!entry) co_return false;
    // The shutdown token is used so that cancelling a download does not cut this check short,
    // which would let unhashed files pass as present.
    auto checking = pendingFiles(entry->files, m_shutdownToken);
    const std::vector<WeightFile> pending = co_await checking;
    co_return pending.empty();
}

QCoro::Task<std::vector<WeightFile>> ModelDownloadCoordinator::pendingFiles(std::vector<WeightFile> files,
                                                                            std::shared_ptr<const CancelToken> token)
{
    // Sizes are read here (one attribute each); the digests of the files whose size
    // matches are computed on a worker, since weights run to gigabytes and the
    // first-run window must stay responsive while they are read.
    std::vector<char> invalid(files.size(), 0);
    std::vector<std::pair<size_t, QString>> toHash;
    qint64 bytesToHash = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const QString path = WeightsInstall::localPath(files[i], m_rootName);
        const auto size = WeightsInstall::byteSize(path);
        // A missing file or a wrong size settles the matter without reading the contents.
        if (!size || *size != files[i].bytes) {
            invalid[i] = 1;
        } else {
            toHash.emplace_back(i, path);
            bytesToHash += files[i].bytes;
        }
    }
    setCheckProgress(0, bytesToHash);

    if (!toHash.empty()) {
        // The worker writes to a shared copy that it owns jointly with this coroutine, so the
        // results outlast whichever of the two goes first.
        auto hashedInvalid = std::make_shared<std::vector<char>>(invalid);
        const std::function<void(BackgroundJob &)> hashAll = [this, files, toHash, hashedInvalid,
                                                              token](BackgroundJob &job) {
            for (const auto &[i, path] : toHash) {
                // Files not reached keep their mark as valid, so after a cancel the list means
                // nothing; download() therefore checks the token before using it.
                if (token->isCancelled()) return;
                const auto digest = SHA256Hasher::hexDigest(path, [&](qint64 chunk) {
                    // The sum is formed when the posted call runs, not in the worker, so
                    // successive chunks add up.
                    job.post([this, chunk] { setCheckProgress(m_checkedBytes + chunk, m_bytesToCheck); });
                    return !token->isCancelled();
                });
                // A file that gives no digest counts as invalid and is fetched again.
                const QString *hex = std::get_if<QString>(&digest);
                (*hashedInvalid)[i] = !hex || hex->compare(files[i].sha256, Qt::CaseInsensitive) != 0;
            }
        };
        auto hashing = runInBackground(hashAll);
        co_await hashing;
        invalid = *hashedInvalid;
    }

    std::vector<WeightFile> pending;
    for (size_t i = 0; i < files.size(); ++i) {
        if (invalid[i]) pending.push_back(files[i]);
    }
    co_return pending;
}

// Returns once the file is installed and throws otherwise. A wrong digest discards the part and
// starts from nothing, up to maxAttemptsPerFile fetches in all.
QCoro::Task<> ModelDownloadCoordinator::downloadAndVerify(WeightFile file)
{
    const QString partPath = partPathFor(file, m_rootName);
    checkCancellation();
    for (int attempt = 1;; ++attempt) {
        // Both retries and reconnects wind progress back to this value. If 500 bytes were done and
        // a 200-byte file fails its digest at 700, the count returns to 500.
        const qint64 baseline = m_completedBytes;
        auto fetching = fetchWithReconnect(file, partPath, baseline);
        co_await fetching;
        setPhase({Phase::Verifying, {}});
        auto verifying = partMatchesDigest(partPath, file.sha256);
        const bool genuine = co_await verifying;
        // This must come before the result is used: a hash ended by a cancel also reads as no
        // match, and would be logged as a mismatch and cost a good part.
        checkCancellation();
        if (genuine) {
            installPart(partPath, file);
            co_return;
        }
        logLine(QStringLiteral("checksum mismatch for %1, attempt %2").arg(file.path).arg(attempt));
        QFile::remove(partPath);  // if it cannot go, the next fetch truncates or resumes it
        setCompletedBytes(baseline);
        if (attempt == maxAttemptsPerFile) throw DownloadError::checksumMismatch(file.path);
        setPhase({Phase::Downloading, {}});
        checkCancellation();
    }
}

// Returns when the part is ready for verification and throws the failure otherwise. The reconnect
// count is local, so a new attempt after a checksum mismatch starts with a full allowance.
QCoro::Task<> ModelDownloadCoordinator::fetchWithReconnect(WeightFile file, QString partPath, qint64 baseline)
{
    int reconnects = 0;
    for (;;) {
        checkCancellation();
        // What an interrupted fetch reported is taken back; the resumed part's size
        // is reported again by the next fetch.
        setCompletedBytes(baseline);
        // An address that cannot be formed goes on as an empty string, which fetchToPart() reports
        // as a failure if it still needs the network.
        const QString url = m_session.downloadUrl(m_manifest, file).value_or(QString());
        // Which hub a download really reads is the first question when it fails.
        qCDebug(lcWeightsDownload).noquote() << QStringLiteral("fetching %1").arg(url);
        PartFetchRequest request{file,         url,           partPath,
                                 m_session,    m_bufferFlush, std::max<qint64>(0, m_totalBytes - m_completedBytes),
                                 m_cancelToken};
        auto fetching = fetchOffMainThread(std::move(request));
        const std::optional<FetchFailure> failure = co_await fetching;
        if (!failure) {
            setWaitingToReconnect(false);
            co_return;
        }
        if (isTransientNetworkFailure(*failure) && !m_cancelToken->isCancelled() && reconnects < maxReconnectsPerFile) {
            ++reconnects;
            logLine(QStringLiteral("connection lost for %1, reconnect %2 of %3")
                        .arg(file.path)
                        .arg(reconnects)
                        .arg(maxReconnectsPerFile));
            setWaitingToReconnect(true);
            setBytesPerSecond(0.0);
            // The idle time of the wait must not enter the speed measured afterwards.
            m_rate.restart();
            const auto wait = reconnectWait(reconnects);
            auto waiting = m_sleeper ? m_sleeper(wait) : waitOnTimer(wait);
            co_await waiting;
            continue;
        }
        setWaitingToReconnect(false);
        // Throws the value held by the variant, not the variant itself, which neither catch clause
        // in download() would match.
        std::visit([](const auto &reason) { throw reason; }, *failure);
    }
}

QCoro::Task<std::optional<FetchFailure>> ModelDownloadCoordinator::fetchOffMainThread(PartFetchRequest request)
{
    auto outcome = std::make_shared<std::optional<FetchFailure>>();
    const std::function<void(BackgroundJob &)> fetch = [this, request, outcome](BackgroundJob &job) {
        *outcome = fetchToPart(request, [this, &job](qint64 bytes, ProgressSource source) {
            job.post([this, bytes, source] { reportProgress(bytes, source); });
        });
    };
    auto fetching = runInBackground(fetch);
    co_await fetching;
    std::optional<FetchFailure> result = *outcome;
    co_return result;
}

QCoro::Task<bool> ModelDownloadCoordinator::partMatchesDigest(QString partPath, QString expected)
{
    auto matches = std::make_shared<bool>(false);
    // Copied before the job starts, because the next download() replaces m_cancelToken.
    const auto token = m_cancelToken;
    const std::function<void(BackgroundJob &)> hash = [partPath, expected, matches, token](BackgroundJob &) {
        const auto digest = SHA256Hasher::hexDigest(partPath, [&token](qint64) { return !token->isCancelled(); });
        const QString *hex = std::get_if<QString>(&digest);
        *matches = hex && hex->compare(expected, Qt::CaseInsensitive) == 0;
    };
    auto hashing = runInBackground(hash);
    co_await hashing;
    const bool result = *matches;
    co_return result;
}

QCoro::Task<> ModelDownloadCoordinator::runInBackground(const std::function<void(BackgroundJob &)> &work)
{
    // Being a direct child lets the destructor find and delete a job that is still running.
    auto *job = new BackgroundJob(this);
    job->start([job, work] { work(*job); });
    auto finished = qCoro(job, &BackgroundJob::finished);
    co_await finished;
    // This code may be running inside the job's own finished signal, so the job is not deleted on
    // the spot.
    job->deleteLater();
}

QCoro::Task<> ModelDownloadCoordinator::waitOnTimer(std::chrono::milliseconds duration)
{
    // The timer belongs to the coordinator, so a wait never outlives it.
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    // Lets cancel() reach the timer and make it fire at once.
    m_waitTimer = timer;
    timer->start(duration);
    co_await timer;
    timer->deleteLater();
}

// Doubles the wait with each reconnect: 1, 2, 4, 8 and then 15 seconds, as the fifth step's 16 is
// capped. The clamp keeps the shift in range, so reconnect 6 also waits 15 seconds and 0 waits 1.
std::chrono::milliseconds ModelDownloadCoordinator::reconnectWait(int reconnect)
{
    const int exponent = std::clamp(reconnect - 1, 0, 4);
    return std::chrono::seconds(std::min(1 << exponent, 15));
}

// Expects a part whose digest has been verified. The order is fixed: sync the part, rename it,
// then sync the folder.
void ModelDownloadCoordinator::installPart(const QString &partPath, const WeightFile &file)
{
    const QString destination = WeightsInstall::localPath(file, m_rootName);
    const qint64 remaining = std::max<qint64>(0, m_totalBytes - m_completedBytes);
    std::error_code folderError;
    // The error_code form reports failure without throwing a filesystem_error, which download()
    // does not catch.
    std::filesystem::create_directories(QFile::encodeName(QFileInfo(destination).path()).toStdString(), folderError);
    if (folderError) throw DownloadError::classifyWrite(SystemError::posix(folderError.value()), file.path, remaining);
    // The part's bytes reach the disk before the rename that makes the file count as
    // installed, or a power cut could leave a whole-sized file of zeros in place.
    if (const auto failed = syncToDisk(partPath))
        throw DownloadError::classifyWrite(SystemError::posix(failed->code, partPath), file.path, remaining);
    // rename() replaces a stale file in one step, so there is never a moment with
    // no file, nor a half-written one, at the final place.
    if (std::rename(QFile::encodeName(partPath).constData(), QFile::encodeName(destination).constData()) != 0)
        throw DownloadError::classifyWrite(SystemError::posix(errno), file.path, remaining);
    // The rename is an entry in the folder, and syncing the folder makes that entry last through a
    // power cut.
    if (const auto failed = syncToDisk(QFileInfo(destination).path()))
        throw DownloadError::classifyWrite(SystemError::posix(failed->code, failed->path), file.path, remaining);
}

void ModelDownloadCoordinator::preflightDiskSpace(qint64 needed)
{
    const QString folder = WeightsInstall::base();
    const auto available = m_spaceProbe ? m_spaceProbe(folder) : availableBytesOnVolume(folder);
    if (!available) return;
    if (*available < needed + diskMargin) throw DownloadError::insufficientDiskSpace(needed + diskMargin, *available);
}

// Credits what fetchToPart() can resume. For a file of 100 bytes, a part of 30 leaves 70, while a
// part of 120 leaves 100, since an oversized part is deleted and fetched anew.
qint64 ModelDownloadCoordinator::bytesStillToFetch(const std::vector<WeightFile> &files, const QString &rootName)
{
    qint64 sum = 0;
    for (const WeightFile &file : files) {
        const auto have = WeightsInstall::byteSize(partPathFor(file, rootName));
        const qint64 usable = (have && *have >= 0 && *have <= file.bytes) ? *have : 0;
        sum += std::max<qint64>(0, file.bytes - usable);
    }
    return sum;
}

void ModelDownloadCoordinator::checkCancellation() const
{
    if (m_cancelToken->isCancelled()) throw DownloadError::cancelled();
}

// Takes an increment, not a running total, so a resumed part's size must be reported once per
// fetch.
void ModelDownloadCoordinator::reportProgress(qint64 bytes, ProgressSource source)
{
    setCompletedBytes(m_completedBytes + bytes);
    // Bytes found on disk from an earlier run did not cross the network now;
    // counting them would show a resumed download as impossibly fast.
    if (source == ProgressSource::Transferred) setBytesPerSecond(m_rate.add(bytes, m_rateClock()));
}

void ModelDownloadCoordinator::fail(const QString &message) { setPhase({Phase::Failed, message}); }

// Observers hear of a property only when its value really changes.
template <typename Value>
static void assignAndNotify(ModelDownloadCoordinator *owner, Value &field, const Value &value,
                            void (ModelDownloadCoordinator::*changed)())
{
    if (field == value) return;
    // Stored before the signal, so that a slot reading the property sees the new value.
    field = value;
    (owner->*changed)();
}

void ModelDownloadCoordinator::setPhase(PhaseState phase)
{
    assignAndNotify(this, m_phase, phase, &ModelDownloadCoordinator::phaseChanged);
}

void ModelDownloadCoordinator::setCompletedBytes(qint64 value)
{
    assignAndNotify(this, m_completedBytes, value, &ModelDownloadCoordinator::completedBytesChanged);
}

void ModelDownloadCoordinator::setTotalBytes(qint64 value)
{
    assignAndNotify(this, m_totalBytes, value, &ModelDownloadCoordinator::totalBytesChanged);
}

void ModelDownloadCoordinator::setBytesInPlace(qint64 value)
{
    assignAndNotify(this, m_bytesInPlace, value, &ModelDownloadCoordinator::bytesInPlaceChanged);
}

void ModelDownloadCoordinator::setCurrentFileName(const QString &value)
{
    assignAndNotify(this, m_currentFileName, value, &ModelDownloadCoordinator::currentFileNameChanged);
}

void ModelDownloadCoordinator::setBytesPerSecond(double value)
{
    assignAndNotify(this, m_bytesPerSecond, value, &ModelDownloadCoordinator::bytesPerSecondChanged);
}

void ModelDownloadCoordinator::setWaitingToReconnect(bool value)
{
    assignAndNotify(this, m_waitingToReconnect, value, &ModelDownloadCoordinator::waitingToReconnectChanged);
}

// Both fields share one signal and are stored before it is sent, so observers never see a new
// count beside an old total.
void ModelDownloadCoordinator::setCheckProgress(qint64 checked, qint64 toCheck)
{
    if (m_checkedBytes == checked && m_bytesToCheck == toCheck) return;
    m_checkedBytes = checked;
    m_bytesToCheck = toCheck;
    emit checkProgressChanged();
}

}  // namespace quietlume
