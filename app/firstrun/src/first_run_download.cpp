/*
 * Stands between the download coordinator and the first-run screen. Each coordinator signal leads
 * to refresh(), which takes a new reading, turns it into a screen state and announces it only if
 * it differs from the last. startOnce() and retry() both go through launch(), which sets
 * m_running, starts a coroutine that nobody awaits, and has it clear the flag at the end. The
 * coordinator is held by a QPointer because it may be destroyed first, so methods check it before
 * use.
 */
#include "first_run_download.h"

#include "download_texts.h"

#include "quietlume/download/model_download_coordinator.h"

#include <QLoggingCategory>

#include <qcoro/qcorotask.h>

namespace quietlume {
namespace {

Q_LOGGING_CATEGORY(lcFirstRun, "com.tovik.quietlume.first-run")

qint64 manifestTotal(const ModelDownloadCoordinator *coordinator, const QString &tier)
{
    if (!coordinator) return 0;
    const auto entry = coordinator->manifest().tier(tier);
    return entry ? entry->totalBytes : 0;
}

// The run outlives nothing it uses: the adapter and the coordinator are checked
// again after the await.
QCoro::Task<> runDownload(QPointer<ModelDownloadCoordinator> coordinator, QString tier,
                          QPointer<FirstRunDownload> screen, std::function<void()> ended)
{
    // The pointers and the tier are taken by value, so the coroutine keeps its own copies while it
    // is suspended and the caller has long returned.
    if (ModelDownloadCoordinator *running = coordinator.data()) {
        auto run = running->download(tier);
        const std::optional<DownloadError> error = co_await run;
        // The error is only logged here; the text on the screen comes from the coordinator's
        // failureMessage() through reading().
        if (error) qCInfo(lcFirstRun) << "download ended:" << error->message();
    }
    // `ended` holds a bare pointer to the screen, so it may be called only while the screen still
    // exists.
    if (screen) ended();
}

using CoordinatorPhase = ModelDownloadCoordinator::Phase;
using ScreenPhase = DownloadReading::Phase;
// reading() casts one enum straight to the other; if these values drifted apart, the screen would
// show the wrong phase without any error.
static_assert(int(CoordinatorPhase::Idle) == int(ScreenPhase::Idle) &&
                  int(CoordinatorPhase::Preparing) == int(ScreenPhase::Preparing) &&
                  int(CoordinatorPhase::Downloading) == int(ScreenPhase::Downloading) &&
                  int(CoordinatorPhase::Verifying) == int(ScreenPhase::Verifying) &&
                  int(CoordinatorPhase::Finished) == int(ScreenPhase::Finished) &&
                  int(CoordinatorPhase::Failed) == int(ScreenPhase::Failed),
              "the screen reads the coordinator's phases one to one");

}  // namespace

FirstRunDownload::FirstRunDownload(ModelDownloadCoordinator *coordinator, QString tier, qint64 totalBytes,
                                   QObject *parent)
    : QObject(parent), m_coordinator(coordinator), m_tier(std::move(tier)), m_totalBytes(totalBytes)
{
    if (coordinator) {
        if (coordinator->session().isDemoHub()) m_source = download_texts::WeightsSource::DemoWeights;
        // The signals share one signature, which is what lets a plain braced list hold them. Any
        // of them causes a full reading, so refresh() needn't know which one fired.
        for (auto signal :
             {&ModelDownloadCoordinator::phaseChanged, &ModelDownloadCoordinator::completedBytesChanged,
              &ModelDownloadCoordinator::totalBytesChanged, &ModelDownloadCoordinator::bytesInPlaceChanged,
              &ModelDownloadCoordinator::bytesPerSecondChanged, &ModelDownloadCoordinator::waitingToReconnectChanged})
            connect(coordinator, signal, this, &FirstRunDownload::refresh);
    }
    m_state = DownloadScreenState::of(reading());
}

// `tier` is copied rather than moved: manifestTotal reads it in the same argument list, and the
// order in which arguments are evaluated is not fixed.
FirstRunDownload::FirstRunDownload(ModelDownloadCoordinator *coordinator, QString tier, QObject *parent)
    : FirstRunDownload(coordinator, tier, manifestTotal(coordinator, tier), parent)
{}

// Leaves m_coordinator null, so startOnce() stops in launch(), retry() returns early, and no
// signal ever replaces the given state.
FirstRunDownload::FirstRunDownload(const DownloadReading &still, download_texts::WeightsSource source, QObject *parent)
    : QObject(parent)
    , m_tier(still.tier)
    , m_totalBytes(still.totalBytes)
    , m_source(source)
    , m_state(DownloadScreenState::of(still))
{}

// Uses the size fixed at construction, not the coordinator's running total, which fits the
// property being CONSTANT.
QString FirstRunDownload::consentCopy() const { return download_texts::consentCopy(m_totalBytes, m_source); }

void FirstRunDownload::startOnce()
{
    if (m_started) return;
    // Never reset, so showing the screen again after a failure does not start a run; that is left
    // to retry().
    m_started = true;
    launch();
}

void FirstRunDownload::retry()
{
    const ModelDownloadCoordinator *coordinator = m_coordinator.data();
    if (m_running || !coordinator || coordinator->phase() != ModelDownloadCoordinator::Phase::Failed) return;
    launch();
}

void FirstRunDownload::launch()
{
    if (m_running || !m_coordinator) return;
    // Set before the coroutine starts, because a QCoro task runs at once up to its first
    // suspension and may even finish inside the call. Set afterwards, the flag could stay true for
    // good.
    m_running = true;
    emit runningChanged();
    emit stateChanged();  // the retry button goes at once, before the phase moves
    QPointer<FirstRunDownload> self(this);
    // The task runs on by itself; nothing awaits it.
    runDownload(m_coordinator, m_tier, self, [this] {
        // Cleared before the signals, so a slot that calls retry() is not turned away.
        // stateChanged is needed although m_state is untouched, since showsRetry() also depends on
        // this flag.
        m_running = false;
        emit runningChanged();
        emit stateChanged();
        emit runEnded();
    });
}

DownloadReading FirstRunDownload::reading() const
{
    DownloadReading reading;
    reading.tier = m_tier;
    const ModelDownloadCoordinator *coordinator = m_coordinator.data();
    // Without a coordinator the phase stays Idle, which the screen words as preparing.
    if (!coordinator) return reading;
    reading.phase = static_cast<ScreenPhase>(coordinator->phase());
    reading.failure = coordinator->failureMessage();
    // A run fetches only what is still missing; the files an earlier run put in place
    // count as done, so a retry shows the tier's whole size and how far it really is.
    reading.completedBytes = coordinator->bytesInPlace() + coordinator->completedBytes();
    // With 300 MB in place and 200 of the missing 700 MB fetched, the screen reads 500 of 1000 MB.
    reading.totalBytes = coordinator->bytesInPlace() + coordinator->totalBytes();
    reading.bytesPerSecond = coordinator->bytesPerSecond();
    reading.waitingToReconnect = coordinator->waitingToReconnect();
    return reading;
}

void FirstRunDownload::refresh()
{
    DownloadScreenState next = DownloadScreenState::of(reading());
    // Some signals change nothing visible, such as a new rate while verifying; stopping here
    // spares the bound properties a needless update.
    if (next == m_state) return;
    m_state = std::move(next);
    emit stateChanged();
}

}  // namespace quietlume
