/*
 * Runs the model's background coroutines and the hand controls that act on the engine. A
 * one-second clock advances the session and reports its phase to the controller; a half-second
 * loop asks that controller for a command, passes it to the engine and mirrors the snapshot to the
 * HUD; a sensing task feeds activity samples in. Each coroutine carries a shared flag and a
 * guarded pointer to the model, and tests both after a wait before touching members. The clock has
 * its own flag, so stopping playback leaves the session counting.
 */
#include "app_model_impl.h"

#include "quietlume/controller/anchor_weights.h"

namespace quietlume {

namespace {

using namespace std::chrono_literals;

// Session time is counted in passes, not measured: one sleep of this length is credited as
// kClockStep seconds, so the two constants must change together.
constexpr auto kClockPeriod = 1s;
constexpr double kClockStep = 1.0;
constexpr auto kReactivePeriod = 500ms;
constexpr double kManualCrossfade = 0.75;

}  // namespace

// ---- The session clock --------------------------------------------------------------

void AppModel::startClockTick()
{
    // Two live clocks would advance the session twice a second, so the earlier one is cancelled
    // and the new one gets a flag of its own.
    cancel(d->clockTick);
    d->clockTick = newFlag();
    auto task = sessionClock(d->clockTick);
    // A QCoro task runs from the call and lives on after its handle is dropped; the flag or the
    // model's end stops it.
    Q_UNUSED(task)
}

QCoro::Task<> AppModel::sessionClock(std::shared_ptr<TaskFlag> flag)
{
    const QPointer<AppModel> self(this);
    const std::shared_ptr<TaskClock> clock = d->services.steadyClock;
    while (true) {
        auto sleeping = clock->sleep(kClockPeriod);
        co_await sleeping;
        if (!self || flag->cancelled) co_return;
        const PhaseSignal phase = currentPhaseSignal(true);
        setHudPhase(phase);
        // Called on each pass, so the day's counters roll over at midnight even with no session
        // open.
        refreshPomodorosToday(d->wallNow());
        // Applying anchors can replace d->controller during the wait; this copy keeps the one
        // being told alive.
        const std::shared_ptr<ReactiveController> controller = d->controller;
        auto telling = controller->submit(phase);
        co_await telling;
        if (!self || flag->cancelled) co_return;
    }
}

PhaseSignal AppModel::currentPhaseSignal(bool advance)
{
    if (advance) {
        // Accrued before the tick, so the second goes to the phase it was spent in: the last
        // second of focus counts as focus even if the tick then starts a break.
        m_ledger.accrue(kClockStep, m_session.kind(), m_session.isPaused());
        const SessionStateMachine::Events events = m_session.tick(kClockStep);
        m_ledger.record(events);
        sessionMutated();
    }
    // The deadline callback may end the session in here; the phase is read after it.
    const double proximity = updateDeadline(d->wallNow());
    PhaseSignal signal = m_session.phaseSignal();
    // The nearer cutoff wins: 0.2 from the session and 0.6 from the deadline gives 0.6.
    signal.cutoffProximity = std::max(signal.cutoffProximity, proximity);
    return signal;
}

// Advances no time, but still checks the deadline, so its callback can run from here. The
// controller is not told.
void AppModel::publishPhase() { setHudPhase(currentPhaseSignal(false)); }

// ---- The reactive loop and the sensing task -----------------------------------------

void AppModel::startLoops()
{
    // Both loops are bound to the controller passed in below, so installing another one needs a
    // fresh start here to replace them.
    cancelLoops();
    d->sensingTask = newFlag();
    d->sensingStream = std::shared_ptr<ActivitySignalStream>(d->sensor.signalStream());
    auto sensing = senseActivity(d->sensingTask, d->sensingStream, d->controller);
    Q_UNUSED(sensing)
    d->reactiveLoop = newFlag();
    auto loop = reactiveLoop(d->reactiveLoop, d->controller);
    Q_UNUSED(loop)
}

QCoro::Task<> AppModel::reactiveLoop(std::shared_ptr<TaskFlag> flag, std::shared_ptr<ReactiveController> controller)
{
    const QPointer<AppModel> self(this);
    const std::shared_ptr<TaskClock> clock = d->services.steadyClock;
    while (true) {
        auto sleeping = clock->sleep(kReactivePeriod);
        co_await sleeping;
        // A cancelled loop runs no further pass: its controller's anchors may already
        // be replaced, or its engine unloaded.
        if (!self || flag->cancelled) co_return;
        // One reading serves the tick and the pass, so command ages and take lengths are measured
        // from the same moment.
        const ClockReading now = d->reading();
        auto ticking = controller->tick(now);
        const std::optional<ConditioningCommand> command = co_await ticking;
        if (!self || flag->cancelled) co_return;
        auto reading = controller->snapshot();
        const ControllerSnapshot snapshot = co_await reading;
        if (!self || flag->cancelled) co_return;
        reactivePass(now.wall, command, snapshot);
    }
}

void AppModel::reactivePass(double now, const std::optional<ConditioningCommand> &command,
                            const ControllerSnapshot &snapshot)
{
    // A command for anchors no longer in force (the sound changed while this pass
    // waited on the controller) would pull the engine back to the old sound.
    if (command && !m_manualMode && command->anchors == m_anchors)
        condition(command->weights, command->anchors, command->crossfadeSeconds);

    const bool windingDown = snapshot.latestPhase && snapshot.latestPhase->isWindingDown;
    if (m_isRunning && m_vinylReseedOn && !m_manualMode && !windingDown && !m_applyingAnchors && !m_applyingPreset) {
        // The first eligible pass only starts the timer. With takes of 90 seconds and a start at
        // 1000, the reseed comes on the first pass at or after 1090, and triggerReseed restarts
        // the timer.
        if (!m_lastReseedAt)
            setLastReseedAt(now);
        else if (now - *m_lastReseedAt >= m_vinylTakeSeconds)
            triggerReseed(now, QStringLiteral("vinyl take"), false);
    }

    // Outside manual mode the slider follows the controller's energy, and a later start or anchor
    // change derives its weights from it.
    if (!m_manualMode) setSlider(snapshot.state.energy);
    setHudState(snapshot.state);
    m_ledger.noteEnergy(snapshot.state.energy);
    if (snapshot.latestPhase) setHudPhase(*snapshot.latestPhase);
    setHudLastCommand(snapshot.lastCommand);
    setHudLastCommandAgo(snapshot.lastCommandAt ? std::optional<double>(now - *snapshot.lastCommandAt) : std::nullopt);
    d->engine->refreshMetrics();
}

QCoro::Task<> AppModel::senseActivity(std::shared_ptr<TaskFlag> flag, std::shared_ptr<ActivitySignalStream> stream,
                                      std::shared_ptr<ReactiveController> controller)
{
    const QPointer<AppModel> self(this);
    // The flag is read only once next() has returned, so cancelLoops cancels the stream as well.
    // An empty sample ends the task.
    while (true) {
        auto next = stream->next();
        const std::optional<ActivitySignal> sample = co_await next;
        if (!sample || !self || flag->cancelled) co_return;
        auto submitting = controller->submit(*sample);
        co_await submitting;
        if (!self || flag->cancelled) co_return;
        setHudActivity(*sample);
        // update() stands first in the test, so it gets the sample even when no callback is set.
        if (d->breakScold.update(sample->timestamp, sample->eventsPerSecond, m_session.kind(), m_session.isPaused()) &&
            onBreakTyping)
            onBreakTyping();
    }
}

// ---- Fresh takes and the console's hand controls ------------------------------------

bool AppModel::triggerReseed(double now, const QString &reason, bool isWindingDown)
{
    // A refusal leaves the take timer as it was, so a later pass can try again.
    if (!m_isRunning || isWindingDown || m_applyingAnchors || m_applyingPreset) return false;
    setLastReseedAt(now);
    qCDebug(lcAppModel).noquote() << "fresh take:" << reason;
    d->engine->reseed();
    setSeedRotationValue(int(d->engine->seedRotation()));
    return true;
}

void AppModel::sliderMoved(double energy)
{
    // Outside manual mode the reactive loop steers the weights, so a move sends nothing.
    if (!m_isRunning || !m_manualMode) return;
    condition(anchorWeights(energy, int(m_anchors.size())), m_anchors, kManualCrossfade);
}

void AppModel::rerollSeed(int rotation)
{
    setSeedRotationValue(rotation);
    d->engine->setSeedRotation(rotation);
    if (m_isRunning) {
        // Restarts the take timer, giving the chosen seed a full vinyl take before the next
        // automatic reseed.
        setLastReseedAt(d->unixNow());
        d->engine->applyCurrentSeed();
    }
}

void AppModel::resetParams()
{
    setTemperature(1.0);
    setTopK(50);
    setCfgMusicCoca(3.0);
    setSeedRotationValue(0);
    applyParams();
}

}  // namespace quietlume
