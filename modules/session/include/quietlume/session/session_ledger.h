#pragma once

#include "quietlume/session/session_state_machine.h"
#include "quietlume/session/session_summary.h"

#include <optional>

namespace quietlume {

// Adds up one running session; closing turns it into a summary.
class SessionLedger {
public:
    // Sessions with less focus than this leave no trace.
    static constexpr double discardFocusFloor = 60;

    bool isOpen() const { return m_isOpen; }
    double focusSeconds() const { return m_focusSeconds; }
    double breakSeconds() const { return m_breakSeconds; }
    qint64 cyclesCompleted() const { return m_cyclesCompleted; }
    double peakEnergy() const { return m_peakEnergy; }

    void open();
    void accrue(double dt, SessionPhaseKind kind, bool paused);
    void record(const SessionStateMachine::Events &events);
    void noteEnergy(double energy);

    // Both close the ledger; the totals stay until the next open().
    std::optional<SessionSummary> close(SessionOutcome outcome, const QString &identity, qint64 tasksDone,
                                        const QDateTime &at);
    std::optional<SessionSummary> closeOrDiscard(SessionOutcome outcome, const QString &identity, qint64 tasksDone,
                                                 const QDateTime &at);

    friend bool operator==(const SessionLedger &, const SessionLedger &) = default;

private:
    bool m_isOpen = false;
    double m_focusSeconds = 0;
    double m_breakSeconds = 0;
    qint64 m_cyclesCompleted = 0;
    double m_peakEnergy = 0;
};

}  // namespace quietlume
