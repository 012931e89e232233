#pragma once

#include "quietlume/download/cancel_token.h"
#include "quietlume/download/download_error.h"
#include "quietlume/download/fetch_failure.h"
#include "quietlume/download/hub_session.h"
#include "quietlume/download/part_fetch.h"
#include "quietlume/download/transfer_rate.h"
#include "quietlume/download/weights_manifest.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quietlume {

class BackgroundJob;

// Brings the weight files of one model tier onto the disk, verified by size and
// SHA-256, and publishes how far it has got for the first-run screen. Lives on the
// main thread; transfers and hashes run on worker threads and report back here.
class ModelDownloadCoordinator : public QObject {
    Q_OBJECT
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY phaseChanged)
    Q_PROPERTY(qint64 completedBytes READ completedBytes NOTIFY completedBytesChanged)
    Q_PROPERTY(qint64 totalBytes READ totalBytes NOTIFY totalBytesChanged)
    Q_PROPERTY(qint64 bytesInPlace READ bytesInPlace NOTIFY bytesInPlaceChanged)
    Q_PROPERTY(QString currentFileName READ currentFileName NOTIFY currentFileNameChanged)
    Q_PROPERTY(double bytesPerSecond READ bytesPerSecond NOTIFY bytesPerSecondChanged)
    Q_PROPERTY(bool waitingToReconnect READ waitingToReconnect NOTIFY waitingToReconnectChanged)
    Q_PROPERTY(qint64 checkedBytes READ checkedBytes NOTIFY checkProgressChanged)
    Q_PROPERTY(qint64 bytesToCheck READ bytesToCheck NOTIFY checkProgressChanged)

public:
    enum class Phase { Idle, Preparing, Downloading, Verifying, Finished, Failed };
    Q_ENUM(Phase)

    struct PhaseState {
        Phase kind = Phase::Idle;
        QString message;  // the failure's user-facing text, for Failed only
        bool operator==(const PhaseState &) const = default;
    };

    static constexpr int maxAttemptsPerFile = 3;
    static constexpr int maxReconnectsPerFile = 6;
    static constexpr qint64 diskMargin = 536870912;
    static constexpr qint64 kDefaultBufferFlush = 1048576;

    // Waits between reconnects; tests replace it so that they need not sleep.
    using Sleeper = std::function<QCoro::Task<>(std::chrono::milliseconds)>;
    // Bytes available on the volume that holds the folder, or nothing when unknown.
    using SpaceProbe = std::function<std::optional<qint64>(const QString &folder)>;
    // The time base of the transfer rate; tests give a clock they step themselves.
    using RateClock = std::function<TransferRate::Clock::time_point()>;

    ModelDownloadCoordinator(WeightsManifest manifest, HubSession session, qint64 bufferFlush = kDefaultBufferFlush,
                             QObject *parent = nullptr);
    ~ModelDownloadCoordinator() override;

    // Nothing on success. On failure `phase` is Failed with the error's message.
    // Callers start a run only when none is running.
    QCoro::Task<std::optional<DownloadError>> download(QString tier);
    // Whether every file of the tier is installed and genuine; hashes off the main thread.
    QCoro::Task<bool> hasAllWeights(QString tier);
    void cancel();

    static qint64 bytesStillToFetch(const std::vector<WeightFile> &files, const QString &rootName);
    static std::chrono::milliseconds reconnectWait(int reconnect);

    Phase phase() const { return m_phase.kind; }
    const PhaseState &phaseState() const { return m_phase; }
    QString failureMessage() const { return m_phase.message; }
    qint64 completedBytes() const { return m_completedBytes; }
    qint64 totalBytes() const { return m_totalBytes; }
    // Bytes of the tier's files already installed and genuine when this run planned
    // (a retry after a failure, a resumed first run); not part of `totalBytes`.
    qint64 bytesInPlace() const { return m_bytesInPlace; }
    QString currentFileName() const { return m_currentFileName; }
    double bytesPerSecond() const { return m_bytesPerSecond; }
    bool waitingToReconnect() const { return m_waitingToReconnect; }
    qint64 checkedBytes() const { return m_checkedBytes; }
    qint64 bytesToCheck() const { return m_bytesToCheck; }

    const WeightsManifest &manifest() const { return m_manifest; }
    const HubSession &session() const { return m_session; }
    qint64 bufferFlush() const { return m_bufferFlush; }

    void setReconnectSleeper(Sleeper sleeper) { m_sleeper = std::move(sleeper); }
    void setSpaceProbe(SpaceProbe probe) { m_spaceProbe = std::move(probe); }
    void setRateClock(RateClock clock) { m_rateClock = std::move(clock); }

signals:
    void phaseChanged();
    void completedBytesChanged();
    void totalBytesChanged();
    void bytesInPlaceChanged();
    void currentFileNameChanged();
    void bytesPerSecondChanged();
    void waitingToReconnectChanged();
    void checkProgressChanged();

private:
    QCoro::Task<std::vector<WeightFile>> pendingFiles(std::vector<WeightFile> files,
                                                      std::shared_ptr<const CancelToken> token);
    QCoro::Task<> downloadAndVerify(WeightFile file);
    QCoro::Task<> fetchWithReconnect(WeightFile file, QString partPath, qint64 baseline);
    QCoro::Task<std::optional<FetchFailure>> fetchOffMainThread(PartFetchRequest request);
    QCoro::Task<bool> partMatchesDigest(QString partPath, QString expected);
    QCoro::Task<> waitOnTimer(std::chrono::milliseconds duration);
    // GCC 12 destroys some temporaries of a co_await expression twice, so every
    // await here is on a named task, and this takes its work by reference.
    QCoro::Task<> runInBackground(const std::function<void(BackgroundJob &)> &work);
    void installPart(const QString &partPath, const WeightFile &file);
    void preflightDiskSpace(qint64 needed);
    void checkCancellation() const;
    void reportProgress(qint64 bytes, ProgressSource source);
    void fail(const QString &message);

    void setPhase(PhaseState phase);
    void setCompletedBytes(qint64 value);
    void setTotalBytes(qint64 value);
    void setBytesInPlace(qint64 value);
    void setCurrentFileName(const QString &value);
    void setBytesPerSecond(double value);
    void setWaitingToReconnect(bool value);
    void setCheckProgress(qint64 checked, qint64 toCheck);

    const WeightsManifest m_manifest;
    const HubSession m_session;
    const QString m_rootName;
    const qint64 m_bufferFlush;

    PhaseState m_phase;
    qint64 m_completedBytes = 0;
    qint64 m_totalBytes = 0;
    qint64 m_bytesInPlace = 0;
    QString m_currentFileName;
    double m_bytesPerSecond = 0.0;
    bool m_waitingToReconnect = false;
    qint64 m_checkedBytes = 0;
    qint64 m_bytesToCheck = 0;

    std::shared_ptr<CancelToken> m_cancelToken;
    // Set only when the coordinator goes away: stops checks that belong to no run.
    const std::shared_ptr<CancelToken> m_shutdownToken = std::make_shared<CancelToken>();
    TransferRate m_rate;
    Sleeper m_sleeper;
    SpaceProbe m_spaceProbe;
    RateClock m_rateClock = [] { return TransferRate::Clock::now(); };
    QPointer<QTimer> m_waitTimer;
};

}  // namespace quietlume
