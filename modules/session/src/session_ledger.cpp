/*
 * Adds up one session between open and close: accrue takes time, record takes the state machine's
 * events, and noteEnergy keeps the highest value. All three do nothing while the ledger is closed.
 * Closing hands the totals over at most once, so a second close gives nothing until open is called
 * again.
 */
#include "quietlume/session/session_ledger.h"

#include <algorithm>

namespace quietlume {

void SessionLedger::open()
{
    *this = SessionLedger();
    // The fresh ledger assigned above clears the old totals, which close leaves standing.
    m_isOpen = true;
}

void SessionLedger::accrue(double dt, SessionPhaseKind kind, bool paused)
{
    // A NaN dt is refused here as well, since it would spoil the sum for good.
    if (!m_isOpen || !(dt > 0) || paused) return;
    if (kind == SessionPhaseKind::focus)
        m_focusSeconds += dt;
    else if (kind == SessionPhaseKind::breakTime)
        m_breakSeconds += dt;
}

void SessionLedger::record(const SessionStateMachine::Events &events)
{
    if (!m_isOpen) return;
    // Every focus phase that ends counts, whatever follows it.
    for (const SessionStateMachine::Event &e : events) {
        if (e.type == SessionStateMachine::Event::Type::phaseChanged && e.from == SessionPhaseKind::focus)
            ++m_cyclesCompleted;
    }
}

void SessionLedger::noteEnergy(double energy)
{
    // A NaN energy fails the comparison and leaves the peak alone.
    if (m_isOpen && energy > m_peakEnergy) m_peakEnergy = energy;
}

std::optional<SessionSummary> SessionLedger::close(SessionOutcome outcome, const QString &identity, qint64 tasksDone,
                                                   const QDateTime &at)
{
    if (!m_isOpen) return std::nullopt;
    m_isOpen = false;
    return SessionSummary(QUuid::createUuid(), at, m_focusSeconds, m_cyclesCompleted, m_peakEnergy, outcome, identity,
                          std::max<qint64>(tasksDone, 0));
}

std::optional<SessionSummary> SessionLedger::closeOrDiscard(SessionOutcome outcome, const QString &identity,
                                                            qint64 tasksDone, const QDateTime &at)
{
    if (!m_isOpen) return std::nullopt;
    // `!(x >= floor)` also discards a NaN total.
    if (!(m_focusSeconds >= discardFocusFloor)) {
        // A discarded session is closed too, so later calls add nothing to it.
        m_isOpen = false;
        return std::nullopt;
    }
    return close(outcome, identity, tasksDone, at);
}

}  // namespace quietlume
