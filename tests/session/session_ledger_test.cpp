/*
 * Checks the tally kept during one session, from opening to the summary it yields. Between the
 * two, the ledger takes in seconds, energy readings and the state machine's events, and it ignores
 * them all until it is opened. Closing works once: the counted seconds can still be read
 * afterwards, but no second summary is given.
 */
#include "quietlume/session/session_ledger.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quietlume {
namespace {

using Event = SessionStateMachine::Event;
constexpr auto focus = SessionPhaseKind::focus;
constexpr auto brk = SessionPhaseKind::breakTime;
const QDateTime kAt = QDateTime(QDate(2026, 3, 1), QTime(21, 4, 5), QTimeZone::utc());

SessionLedger openWithFocus(double seconds)
{
    SessionLedger ledger;
    ledger.open();
    ledger.accrue(seconds, focus, false);
    return ledger;
}

TEST(SessionLedger, AccruesOnlyWhileOpenAndRunning)
{
    SessionLedger ledger;
    ledger.accrue(5, focus, false);
    ledger.noteEnergy(0.9);
    ledger.record({Event::phaseChanged(focus, brk)});
    EXPECT_EQ(ledger, SessionLedger());

    ledger.open();
    // Each of these calls misses one condition: the ledger is told it is paused, the step is zero
    // or NaN, or the phase is neither focus nor break.
    ledger.accrue(1, focus, true);
    ledger.accrue(0, focus, false);
    ledger.accrue(std::nan(""), focus, false);
    ledger.accrue(3, SessionPhaseKind::idle, false);
    ledger.accrue(3, SessionPhaseKind::finished, false);
    EXPECT_EQ(ledger.focusSeconds(), 0);
    ledger.accrue(2, focus, false);
    ledger.accrue(4, brk, false);
    EXPECT_EQ(ledger.focusSeconds(), 2);
    EXPECT_EQ(ledger.breakSeconds(), 4);

    ledger.noteEnergy(0.4);
    // NaN sits between two real readings to show that it neither replaces the peak nor stops the
    // comparison with later ones.
    ledger.noteEnergy(std::nan(""));
    ledger.noteEnergy(0.3);
    EXPECT_EQ(ledger.peakEnergy(), 0.4);
}

TEST(SessionLedger, CountsEveryEndedFocusPhase)
{
    struct Case {
        SessionStateMachine::Events events;
        int added;
    };
    // What counts is a phase change that leaves focus, whatever follows it. Two changes from focus
    // to focus therefore add 2, while entering focus, the wind-down and the started and finished
    // events add nothing.
    const Case table[] = {
        {{Event::windDownStarted(focus), Event::phaseChanged(focus, brk)}, 1},
        {{Event::phaseChanged(brk, focus)}, 0},
        {{Event::phaseChanged(focus, SessionPhaseKind::finished), Event::finished()}, 1},
        {{Event::phaseChanged(focus, focus), Event::phaseChanged(focus, focus)}, 2},
        {{Event::started(), Event::phaseChanged(SessionPhaseKind::idle, focus)}, 0},
    };
    for (const Case &c : table) {
        SessionLedger ledger;
        ledger.open();
        ledger.record(c.events);
        EXPECT_EQ(ledger.cyclesCompleted(), c.added);
    }
}

TEST(SessionLedger, ClosingKeepsOrDiscardsByTheFocusFloor)
{
    // The floor is 60 s of focus: 59.9 is discarded and exactly 60 is kept. A discarded ledger is
    // closed all the same.
    SessionLedger shortOne = openWithFocus(59.9);
    EXPECT_FALSE(shortOne.closeOrDiscard(SessionOutcome::endedEarly, "Rain", 0, kAt));
    EXPECT_FALSE(shortOne.isOpen());
    EXPECT_EQ(shortOne.focusSeconds(), 59.9);

    SessionLedger exact = openWithFocus(60);
    exact.noteEnergy(0.7);
    exact.record({Event::phaseChanged(focus, brk)});
    // The count of -3 tasks has to come out as 0 in the summary.
    const auto summary = exact.closeOrDiscard(SessionOutcome::deadline, "Rain", -3, kAt);
    ASSERT_TRUE(summary);
    EXPECT_FALSE(summary->id.isNull());
    EXPECT_EQ(summary->endedAt, kAt);
    EXPECT_EQ(summary->focusSeconds, 60);
    EXPECT_EQ(summary->cyclesCompleted, 1);
    EXPECT_EQ(summary->peakEnergy, 0.7);
    EXPECT_EQ(summary->tasksDone, 0);
    EXPECT_EQ(summary->outcome, SessionOutcome::deadline);
    EXPECT_EQ(summary->identity, "Rain");
    EXPECT_FALSE(summary->rating);
    EXPECT_EQ(summary->schemaVersion, 3);
    // A closed ledger gives nothing more.
    EXPECT_FALSE(exact.close(SessionOutcome::endedEarly, "Rain", 0, kAt));

    SessionLedger tiny = openWithFocus(1);
    // Plain close skips the floor, so a single second of focus still yields a summary, and it gets
    // an id of its own.
    const auto forced = tiny.close(SessionOutcome::endedEarly, "Rain", 2, kAt);
    ASSERT_TRUE(forced);
    EXPECT_EQ(forced->tasksDone, 2);
    EXPECT_NE(forced->id, summary->id);

    // A ledger that was never opened has nothing to hand over.
    EXPECT_FALSE(SessionLedger().close(SessionOutcome::endedEarly, "Rain", 0, kAt));
}

}  // namespace
}  // namespace quietlume
