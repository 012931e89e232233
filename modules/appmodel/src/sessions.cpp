/*
 * Drives the focus session and what follows from it: ledger, summaries, journal, today's counters,
 * parked starts, the deadline and the stimulus switches. An operation changes m_session, calls
 * sessionMutated() to announce what differs, then publishPhase() to refresh the HUD. Ending a
 * session also closes the ledger, and a resulting summary goes through publish() into the journal
 * and then the counters. The rest lock, worked out from the session and the deadline flag, turns
 * away starts, extensions and resumes.
 */
#include "app_model_impl.h"

#include "quietlume/session/deadline_rule.h"
#include "quietlume/session/session_summary_json.h"

namespace quietlume {

namespace {

constexpr double kExtendWindow = 120;              // seconds left when a shape with breaks may extend
constexpr double kExtendWindowWithoutBreak = 300;  // endless and solo shapes

}  // namespace

// ---- Derived session state ----------------------------------------------------------

DerivedSessionState AppModel::deriveSessionState() const
{
    // Fields are filled by position, so they must keep the order of DerivedSessionState. A new one
    // also needs its comparison in sessionMutated().
    return {sessionActive(), m_session.kind(), m_session.isPaused(), canExtendSession(), restLock()};
}

void AppModel::sessionMutated()
{
    const DerivedSessionState now = deriveSessionState();
    // The new state is stored before any signal goes out, so a slot that changes the session again
    // is compared with the current state, not the old one.
    const DerivedSessionState before = std::exchange(d->derived, now);
    if (now.active != before.active) emit sessionActiveChanged();
    if (now.kind != before.kind) emit sessionPhaseKindChanged();
    if (now.paused != before.paused) emit sessionPausedChanged();
    if (now.canExtend != before.canExtend) emit canExtendSessionChanged();
    if (now.restLock != before.restLock) emit restLockChanged();
    // Emitted even when no derived value changed, since time left moves with each clock pass.
    emit sessionChanged();
}

bool AppModel::sessionActive() const
{
    return m_session.kind() == SessionPhaseKind::focus || m_session.kind() == SessionPhaseKind::breakTime;
}

QString AppModel::sessionPhaseKindName() const { return QString::fromLatin1(rawValue(m_session.kind())); }

bool AppModel::canExtendSession() const
{
    if (restLock() || m_session.kind() != SessionPhaseKind::focus || m_session.isPaused() || !m_session.config())
        return false;
    // With breaks, 120 seconds left allows an extension and 121 does not; without breaks the limit
    // is 300. At 0 the phase is over and there is nothing to extend. The config was tested above,
    // so it can be read here.
    const double remaining = m_session.remainingInPhase();
    const double window = m_session.config()->breakSeconds ? kExtendWindow : kExtendWindowWithoutBreak;
    return remaining > 0 && remaining <= window;
}

std::optional<RestLock> AppModel::restLock() const
{
    // Worked out on each call rather than stored, so a change to any of the three inputs must be
    // followed by sessionMutated() for the signals to go out.
    return currentRestLock(m_session.kind(), m_session.isPaused(), m_deadlineFired);
}

QString AppModel::restLockName() const
{
    const auto lock = restLock();
    return lock ? QString::fromLatin1(rawValue(*lock)) : QString();
}

QString AppModel::restLockEyebrow() const
{
    const auto lock = restLock();
    return lock ? eyebrow(*lock) : QString();
}

QString AppModel::restLockExplanation() const
{
    const auto lock = restLock();
    return lock ? explanation(*lock) : QString();
}

bool AppModel::refusedByRestLock()
{
    // More than a test: a refusal also puts the explanation in the status line.
    const auto lock = restLock();
    if (lock) setStatus(explanation(*lock));
    return lock.has_value();
}

// ---- Session operations -------------------------------------------------------------

void AppModel::startSession(const SessionConfig &config)
{
    if (refusedByRestLock()) return;
    // The running session keeps its focus: it is closed and journaled, not dropped.
    if (sessionActive()) {
        m_session.endEarly();
        sessionMutated();
        // This leaves a summary pending, which primeSession() clears at once: the old session is
        // journaled, but rateSession() can no longer reach it.
        closeLedger(SessionOutcome::endedEarly);
    }
    primeSession(config);
}

void AppModel::startOrResumeSession(const SessionConfig &config)
{
    if (refusedByRestLock()) return;
    // A paused session resumes with its own settings and the given config is ignored. One that is
    // running is left alone.
    if (m_session.isPaused()) {
        m_session.resume();
        sessionMutated();
        publishPhase();
    } else if (!sessionActive()) {
        primeSession(config);
    }
}

void AppModel::startSessionIfNeeded(const SessionConfig &config)
{
    // The active test comes first, so a running session returns without a lock message in the
    // status.
    if (sessionActive() || refusedByRestLock()) return;
    primeSession(config);
}

void AppModel::startSessionWith(double focusSeconds, double breakSeconds, double windDownSeconds)
{
    // A break of zero or less means no break at all, which also gives the session the longer
    // extension window.
    startSession(SessionConfig(focusSeconds, breakSeconds > 0 ? std::optional<double>(breakSeconds) : std::nullopt,
                               windDownSeconds));
}

void AppModel::primeSession(const SessionConfig &config)
{
    // A summary or parked start left from before must not carry over into the new session.
    setPendingSummary(std::nullopt);
    setPendingTaskEntry(std::nullopt);
    m_session.start(config);
    // Opened before the counters are refreshed, because an open ledger counts as one of today's
    // sessions.
    m_ledger.open();
    sessionMutated();
    publishPhase();
    refreshPomodorosToday(d->wallNow());
}

void AppModel::endSession(SessionOutcome outcome)
{
    m_session.endEarly();
    sessionMutated();
    closeLedger(outcome);
    publishPhase();
}

void AppModel::endSessionEarly() { endSession(SessionOutcome::endedEarly); }

void AppModel::closeLedger(SessionOutcome outcome)
{
    // With no provider set, the summary records zero tasks.
    const int tasksDone = tasksDoneProvider ? tasksDoneProvider() : 0;
    publish(m_ledger.closeOrDiscard(outcome, m_currentIdentity, tasksDone, d->wallNow()));
}

void AppModel::publish(const std::optional<SessionSummary> &summary)
{
    // The ledger may discard a session instead of closing it; then nothing is journaled and no
    // callback runs.
    if (!summary) return;
    setPendingSummary(summary);
    // Journaled before the reload below, so the counters read from the journal already include
    // this session.
    appendToJournal(*summary);
    const QDateTime now = d->wallNow();
    reloadJournalPomodoros(now);
    refreshPomodorosToday(now);
    if (onSessionEnded) onSessionEnded(*summary);
}

void AppModel::rateSession(bool thumbsUp)
{
    if (!m_pendingSummary) return;
    SessionSummary rated = *m_pendingSummary;
    // The rated copy is added as a further record, and the one publish() wrote is not edited.
    // Clearing the pending summary afterwards makes a second rating do nothing.
    rated.rating = thumbsUp ? 1 : -1;
    appendToJournal(rated);
    setPendingSummary(std::nullopt);
}

void AppModel::appendToJournal(const SessionSummary &summary)
{
    const QString failedLine = QStringLiteral("couldn't save this session to the journal");
    // One that can never be written must not hold up the ones after it.
    if (encodeSummaryLine(summary)) {
        // Queued behind any summaries that failed earlier, so the journal keeps the order in which
        // they came.
        d->unjournaled.push_back(summary);
    } else {
        qCWarning(lcAppModel) << "a session with values that cannot be written was left out of the journal";
        setStatus(failedLine);
    }
    if (!writeUnjournaled()) setStatus(failedLine);
}

bool AppModel::writeUnjournaled()
{
    // An entry leaves the queue only after its append succeeded, and the first failure stops the
    // run. If the second of three fails, two remain, in order, for the next summary's attempt.
    while (!d->unjournaled.empty()) {
        if (const std::optional<FileError> failed = d->journal.append(d->unjournaled.front())) {
            qCWarning(lcAppModel).noquote() << "could not append to" << d->journal.filePath() << ":" << failed->reason;
            return false;
        }
        d->unjournaled.erase(d->unjournaled.begin());
    }
    return true;
}

void AppModel::dismissSummary() { setPendingSummary(std::nullopt); }

void AppModel::extendSession(double seconds)
{
    if (refusedByRestLock()) return;
    // Breaks cannot be extended. The window in canExtendSession() is not tested here.
    if (m_session.kind() != SessionPhaseKind::focus) return;
    m_session.extend(seconds);
    sessionMutated();
    publishPhase();
}

void AppModel::pauseSession()
{
    m_session.pause();
    sessionMutated();
    publishPhase();
}

void AppModel::resumeSession()
{
    // Refuses silently, where refusedByRestLock() would set the status.
    if (restLock()) return;
    m_session.resume();
    sessionMutated();
    publishPhase();
}

// ---- Today's counters ---------------------------------------------------------------

void AppModel::reloadJournalPomodoros(const QDateTime &now)
{
    std::vector<SessionSummary> all = d->journal.loadAll();
    // Summaries still waiting to be written are added, so a failed append does not take them out
    // of today's figures.
    all.insert(all.end(), d->unjournaled.begin(), d->unjournaled.end());
    const QTimeZone &zone = d->services.zone;
    d->journalPomodoros = SessionDayTotals::pomodoros(now, all, zone);
    d->journalSessions = SessionDayTotals::sessions(now, all, zone);
    d->journalFocusSeconds = SessionDayTotals::focusSeconds(now, all, zone);
    d->journalTasksDone = SessionDayTotals::tasksDone(now, all, zone);
    d->journalDay = now;
}

void AppModel::refreshPomodorosToday(const QDateTime &now)
{
    const QTimeZone &zone = d->services.zone;
    // The journal is read again only when the date changes in the configured zone, as from
    // 23:59:59 to 00:00:00. Otherwise the cached totals serve, which spares a read on each clock
    // pass.
    if (!d->journalDay || d->journalDay->toTimeZone(zone).date() != now.toTimeZone(zone).date())
        reloadJournalPomodoros(now);
    const bool open = m_ledger.isOpen();
    // The open session adds its cycles and itself: 3 journaled cycles and 2 in the ledger show as
    // 5. Focus time and tasks come from the journal alone, so they move when a session is
    // journaled or the day changes.
    setCounters(d->journalPomodoros + (open ? m_ledger.cyclesCompleted() : 0), d->journalSessions + (open ? 1 : 0),
                d->journalFocusSeconds, d->journalTasksDone);
}

void AppModel::setCounters(int pomodoros, int sessions, double focusSeconds, int tasksDone)
{
    // Counters are stored and announced one at a time, so a slot that reads a later counter here
    // still sees its old value.
    if (pomodoros != m_pomodorosToday) {
        m_pomodorosToday = pomodoros;
        emit pomodorosTodayChanged();
    }
    if (sessions != m_sessionsToday) {
        m_sessionsToday = sessions;
        emit sessionsTodayChanged();
    }
    if (focusSeconds != m_focusSecondsToday) {
        m_focusSecondsToday = focusSeconds;
        emit focusSecondsTodayChanged();
    }
    if (tasksDone != m_tasksDoneToday) {
        m_tasksDoneToday = tasksDone;
        emit tasksDoneTodayChanged();
    }
}

// ---- Parked start -------------------------------------------------------------------

void AppModel::parkStart(const ParkedStart &start) { setPendingTaskEntry(start); }

std::optional<AppModel::ParkedStart> AppModel::takeParkedStart()
{
    std::optional<ParkedStart> parked = m_pendingTaskEntry;
    // Cleared on taking, so a parked start is used once.
    setPendingTaskEntry(std::nullopt);
    return parked;
}

void AppModel::cancelParkedStart() { setPendingTaskEntry(std::nullopt); }

void AppModel::parkNeedle(const QString &choiceStorageKey)
{
    // An unknown key falls back to the first shape instead of parking nothing.
    parkStart(ParkedStart::needle(SessionChoice::fromStorageKey(choiceStorageKey).value_or(SessionChoice::shape(0))));
}

void AppModel::parkPrompt(const QString &text) { parkStart(ParkedStart::prompt(text)); }

void AppModel::parkPreset(const QString &presetId)
{
    const QUuid id(presetId);
    // QUuid makes a null id from malformed text; it is ignored and an earlier parked start stays.
    if (!id.isNull()) parkStart(ParkedStart::preset(id));
}

void AppModel::parkTheme(const QString &themeId) { parkStart(ParkedStart::theme(themeId)); }

// ---- Deadline -----------------------------------------------------------------------

void AppModel::setWallClockDeadline(const std::optional<QDateTime> &deadline)
{
    if (deadline == m_wallClockDeadline) return;
    m_wallClockDeadline = deadline;
    emit wallClockDeadlineChanged();
}

QDateTime AppModel::wallClockDeadlineValue() const { return m_wallClockDeadline.value_or(QDateTime()); }

void AppModel::setWallClockDeadlineValue(const QDateTime &deadline)
{
    // An invalid QDateTime stands for no deadline, in both directions.
    setWallClockDeadline(deadline.isValid() ? std::optional<QDateTime>(deadline) : std::nullopt);
}

double AppModel::deadlineProximity(const QDateTime &now, const std::optional<QDateTime> &deadline, double window)
{
    return DeadlineRule::proximity(now, deadline, window);
}

void AppModel::setDeadlineFired(bool value)
{
    if (value == m_deadlineFired) return;
    m_deadlineFired = value;
    emit deadlineFiredChanged();
    // The rest lock depends on this flag, so its change has to be announced as well.
    sessionMutated();
}

double AppModel::updateDeadline(const QDateTime &now)
{
    const double proximity = DeadlineRule::proximity(now, m_wallClockDeadline, DeadlineRule::defaultWindow);
    setDeadlineProximity(proximity);
    // Stays true until the deadline is moved or cleared. The handler runs once per deadline: after
    // 18:00 has fired, 18:01 is quiet, while moving it to 19:00 drops the flag and lets it fire
    // again then.
    const bool reached = m_wallClockDeadline && now >= *m_wallClockDeadline;
    setDeadlineFired(reached);
    // Marked before the call, so the handler's own session operations (which update
    // the deadline again) do not announce it a second time.
    if (reached && d->firedDeadline != m_wallClockDeadline) {
        d->firedDeadline = m_wallClockDeadline;
        if (onDeadlineReached) onDeadlineReached();
    }
    return proximity;
}

// ---- Stimuli ------------------------------------------------------------------------

bool AppModel::isStimulusOn(Stimulus stimulus) const
{
    const auto found = m_stimulusOn.find(stimulus);
    // A stimulus nobody has set counts as on.
    return found == m_stimulusOn.end() || found->second;
}

void AppModel::setStimulus(Stimulus stimulus, bool on)
{
    const auto found = m_stimulusOn.find(stimulus);
    // A first choice is recorded even if it equals the default, because applyAnchors() replays
    // just the recorded ones into a new controller.
    if (found == m_stimulusOn.end() || found->second != on) {
        m_stimulusOn[stimulus] = on;
        emit stimulusOnChanged();
    }
    const std::shared_ptr<ReactiveController> controller = d->controller;
    auto task = controller->setEnabled(stimulus, on);
    Q_UNUSED(task)
}

void AppModel::setStimulusByName(const QString &raw, bool on)
{
    // An unknown name is ignored.
    if (const auto stimulus = stimulusFromRaw(raw.toStdString())) setStimulus(*stimulus, on);
}

}  // namespace quietlume
