/*
 * Checks focus sessions and the wall-clock cutoff: how phases advance, when a session reaches the
 * journal, and what the day's counters show. Virtual time in one-second steps drives the model's
 * clock, which refreshes the ledger, the published phase and the counters. Ending a session passes
 * its summary on to the journal and the callback if there was enough focus. The cutoff is tested
 * both through the clock and by calling updateDeadline() directly, and parked starts are covered
 * at the end of that path, since starting a session clears them.
 */
#include "model_harness.h"

#include "quietlume/session/session_journal.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace quietlume::testing {
namespace {

using namespace std::chrono_literals;

const SessionConfig kPomodoro = SessionConfig::pomodoro25();

// Playback is never started here, so the session can't depend on the music loop. The focus is 1500
// s long, hence 1497 s left after three.
TEST(AppModelSessions, TheClockAdvancesASessionWhileMusicIsStopped)
{
    ModelHarness h;
    AppModel &model = h.make();
    model.startSession(kPomodoro);
    EXPECT_EQ(model.sessionsToday(), 1) << "the open session counts at once";
    h.advance(3s, 1s);
    ASSERT_TRUE(model.hudPhase());
    EXPECT_EQ(model.hudPhase()->kind, SessionPhaseKind::focus);
    EXPECT_EQ(model.hudPhase()->remainingInPhase, 1497);
    EXPECT_EQ(model.ledger().focusSeconds(), 3);

    model.pauseSession();
    h.advance(2s, 1s);
    EXPECT_EQ(model.ledger().focusSeconds(), 3) << "a paused session adds nothing";
}

// The minute is inclusive: 59 s leaves no trace and 60 s is published.
TEST(AppModelSessions, EndingPublishesOnlyAfterAMinuteOfFocus)
{
    struct Case {
        const char *name;
        int focusSeconds;
        bool published;
    };
    for (const Case &c : {Case{"59 s", 59, false}, Case{"60 s", 60, true}}) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        AppModel &model = h.make();
        int ended = 0;
        QStringList seenByCallback;
        model.tasksDoneProvider = [] { return 2; };
        model.onSessionEnded = [&](const SessionSummary &summary) {
            ++ended;
            // Called after the summary is pending, journaled and counted.
            seenByCallback << QString::number(model.hasPendingSummary()) << QString::number(h.journalLines().size())
                           << QString::number(model.sessionsToday());
            // The count comes from tasksDoneProvider, so the provider must be in place before the
            // session ends.
            EXPECT_EQ(summary.tasksDone, 2);
        };
        model.startSession(kPomodoro);
        h.advance(std::chrono::seconds(c.focusSeconds), 1s);
        model.endSession(SessionOutcome::endedEarly);
        EXPECT_FALSE(model.sessionActive());
        EXPECT_EQ(model.sessionPhaseKindName(), "finished");
        EXPECT_EQ(ended, c.published ? 1 : 0);
        EXPECT_EQ(h.journalLines().size(), c.published ? 1 : 0);
        EXPECT_EQ(model.hasPendingSummary(), c.published);
        if (c.published) {
            EXPECT_EQ(seenByCallback, (QStringList{"1", "1", "1"}));
        }
        // The open session was counted from its start. Dropping a short one from today's count
        // takes another clock refresh, so one more second passes before the check.
        h.advance(1s, 1s);
        EXPECT_EQ(model.sessionsToday(), c.published ? 1 : 0) << "the clock's refresh drops the open session";
    }
}

// Starting anew ends the running session first. Its 90 s pass the one-minute limit, so it is
// journaled; the count of 2 is that line plus the newly opened session.
TEST(AppModelSessions, StartingOverARunningSessionJournalsTheOldOne)
{
    ModelHarness h;
    AppModel &model = h.make();
    model.startSession(kPomodoro);
    h.advance(90s, 1s);
    model.startSession(kPomodoro);
    ASSERT_EQ(h.journalLines().size(), 1);
    EXPECT_TRUE(h.journalLines().first().contains("endedEarly"));
    EXPECT_TRUE(model.sessionActive());
    EXPECT_EQ(model.ledger().focusSeconds(), 0);
    EXPECT_EQ(model.sessionsToday(), 2);
}

// A summary that could not be written is held back and still counted. Once the path is free,
// ending the next session writes both, which gives two lines.
TEST(AppModelSessions, AFailedJournalWriteIsSaidAndTheSessionIsWrittenWithTheNextOne)
{
    ModelHarness h;
    QDir().mkpath(h.journalPath());  // a folder where the file should be
    AppModel &model = h.make();
    model.startSession(kPomodoro);
    h.advance(61s, 1s);
    model.endSession(SessionOutcome::endedEarly);
    EXPECT_EQ(model.status(), "couldn't save this session to the journal");
    EXPECT_TRUE(model.hasPendingSummary()) << "the summary is still shown";
    EXPECT_EQ(model.sessionsToday(), 1) << "counted while it waits";

    // Clearing the folder lets the journal create its file at this path.
    ASSERT_TRUE(QDir(h.journalPath()).removeRecursively());
    model.startSession(kPomodoro);
    h.advance(61s, 1s);
    model.endSession(SessionOutcome::endedEarly);
    EXPECT_EQ(h.journalLines().size(), 2);
    EXPECT_EQ(model.sessionsToday(), 2);
}

// With a break to follow, the offer opens at 120 s left; without one, at 300 s. The cases sit on
// both sides of each limit, and pausing withdraws an offer already made.
TEST(AppModelSessions, ExtendIsOfferedOnlyNearTheEndOfAFocus)
{
    struct Case {
        const char *name;
        std::optional<double> breakSeconds;
        int secondsLeft;
        bool paused;
        bool offered;
    };
    const std::vector<Case> cases{
        {"121 s left", 300, 121, false, false},
        {"120 s left", 300, 120, false, true},
        {"no break, 300 s left", std::nullopt, 300, false, true},
        {"no break, 301 s left", std::nullopt, 301, false, false},
        {"paused", 300, 100, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        AppModel &model = h.make();
        // Created before the session starts so that no change is missed.
        QSignalSpy changes(&model, &AppModel::canExtendSessionChanged);
        model.startSession(SessionConfig(1000, c.breakSeconds, 30));
        h.advance(std::chrono::seconds(1000 - c.secondsLeft), 1s);
        if (c.paused) model.pauseSession();
        EXPECT_EQ(model.canExtendSession(), c.offered);
        // The offer starts out absent and flips with each signal, so an odd count means it stands.
        // The paused case gives two signals: offered at 120 s, withdrawn by the pause.
        EXPECT_EQ(changes.count() % 2 == 1, c.offered) << "notified on each change only";
    }
}

// After 20 of 120 s, 100 s remain, and 300 more make 400. Running these down leads into the break,
// where the same request only sets a status.
TEST(AppModelSessions, ExtendLengthensAFocusButNotABreak)
{
    ModelHarness h;
    AppModel &model = h.make();
    model.startSession(SessionConfig(120, 60, 10));
    h.advance(20s, 1s);
    model.extendSession(300);
    EXPECT_EQ(model.session().remainingInPhase(), 400);
    h.advance(400s, 1s);
    ASSERT_EQ(model.sessionPhaseKind(), SessionPhaseKind::breakTime);
    EXPECT_EQ(model.restLockName(), "break");
    model.extendSession(300);
    EXPECT_EQ(model.status(), "break, walk it off");
    model.pauseSession();
    EXPECT_TRUE(model.restLockName().isEmpty()) << "a paused break lifts the lock";
}

// Proximity grows evenly over 1200 s: 600 s ahead gives 600/1200 = 0.5. It stays at 1 once the
// cutoff has passed, and only then does the deadline fire and lock.
TEST(AppModelDeadline, ProximityRisesOverTheLastTwentyMinutes)
{
    struct Case {
        const char *name;
        int secondsAhead;
        double proximity;
        bool fired;
    };
    for (const Case &c :
         {Case{"1200 s ahead", 1200, 0, false}, Case{"600 s ahead", 600, 0.5, false}, Case{"1 s past", -1, 1, true}}) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        AppModel &model = h.make();
        model.setWallClockDeadline(h.wall->now().addSecs(c.secondsAhead));
        EXPECT_DOUBLE_EQ(model.updateDeadline(h.wall->now()), c.proximity);
        EXPECT_EQ(model.deadlineFired(), c.fired);
        EXPECT_EQ(model.restLockName(), c.fired ? "deadline" : "");
    }
}

// The model remembers which date it has already announced. Clearing the cutoff resets the fired
// flag but not that memory, so setting the same date again fires without a second call, while a
// new date calls again.
TEST(AppModelDeadline, TheCallbackFiresOncePerCutoff)
{
    ModelHarness h;
    AppModel &model = h.make();
    int calls = 0;
    model.onDeadlineReached = [&] { ++calls; };
    const QDateTime cutoff = h.wall->now().addSecs(5);
    model.setWallClockDeadline(cutoff);
    h.advance(10s, 1s);
    EXPECT_EQ(calls, 1);
    model.setWallClockDeadline(std::nullopt);
    model.updateDeadline(h.wall->now());
    EXPECT_FALSE(model.deadlineFired());
    model.setWallClockDeadline(cutoff);
    model.updateDeadline(h.wall->now());
    EXPECT_TRUE(model.deadlineFired());
    EXPECT_EQ(calls, 1) << "the same date again";
    model.setWallClockDeadline(h.wall->now().addSecs(3));
    h.advance(4s, 1s);
    EXPECT_EQ(calls, 2) << "a new date";
}

// The cutoff falls between two ticks, so the tick at 2 s finds it passed and runs the handler. The
// phase must be published after that handler, or the display would still show a focus that has
// just ended.
TEST(AppModelDeadline, PhasePublishedAfterTheCallbackIsTheEndedOne)
{
    ModelHarness h;
    AppModel &model = h.make();
    model.onDeadlineReached = [&] { model.endSession(SessionOutcome::deadline); };
    model.startSession(kPomodoro);
    model.setWallClockDeadline(h.wall->now().addMSecs(1500));
    h.advance(2s, 1s);
    ASSERT_TRUE(model.hudPhase());
    EXPECT_EQ(model.hudPhase()->kind, SessionPhaseKind::finished) << "no stale focus phase after the handler";
    EXPECT_EQ(model.hudPhase()->cutoffProximity, 1);
}

// One second after the start, 600 of the 601 s are left, which gives 0.5. The value travels inside
// the published phase, so readers of the phase need no separate deadline query.
TEST(AppModelDeadline, TheDeadlineFoldsIntoThePublishedPhase)
{
    ModelHarness h;
    AppModel &model = h.make();
    model.startSession(kPomodoro);
    model.setWallClockDeadline(h.wall->now().addSecs(601));
    h.advance(1s, 1s);
    ASSERT_TRUE(model.hudPhase());
    EXPECT_DOUBLE_EQ(model.hudPhase()->cutoffProximity, 0.5);
}

// Only one start can be parked: the second replaces the first. The three signals are two for
// parking and one for taking; taking from an empty slot returns nothing and signals nothing.
TEST(AppModelParkedStart, ParkTakeCancelAndSessionStartClear)
{
    ModelHarness h;
    AppModel &model = h.make();
    QSignalSpy changes(&model, &AppModel::pendingTaskEntryChanged);
    model.parkStart(AppModel::ParkedStart::prompt("warm rhodes"));
    model.parkStart(AppModel::ParkedStart::needle(SessionChoice::shape(1)));
    EXPECT_EQ(model.pendingTaskEntry(), AppModel::ParkedStart::needle(SessionChoice::shape(1)));
    EXPECT_EQ(model.pendingTaskEntryMap().value("choice").toString(), "shape1");
    EXPECT_EQ(model.takeParkedStart(), AppModel::ParkedStart::needle(SessionChoice::shape(1)));
    EXPECT_EQ(model.takeParkedStart(), std::nullopt);
    EXPECT_EQ(changes.count(), 3);

    model.parkTheme("intro");
    model.startSession(kPomodoro);
    EXPECT_FALSE(model.hasPendingTaskEntry());
}

// Journaled values are 1+2 pomodoros, 2 sessions, 2 x 1800 s and 1+1 tasks. The open session then
// adds to the pomodoros and sessions, but its seconds stay out until it is journaled.
TEST(AppModelSessions, TodaysCountersAddTheOpenSessionToTheJournal)
{
    ModelHarness h;
    {
        // Written in its own scope before make(), so that the model finds both lines when it is
        // built. An hour before ten o'clock is still the same day.
        SessionJournal journal(h.journalPath());
        for (int i = 0; i < 2; ++i)
            (void)journal.append(SessionSummary(QUuid::createUuid(), h.wall->now().addSecs(-3600), 1800, i == 0 ? 1 : 2,
                                                0.5, SessionOutcome::completed, "x", 1));
    }
    AppModel &model = h.make();
    EXPECT_EQ(model.pomodorosToday(), 3);
    EXPECT_EQ(model.sessionsToday(), 2);
    EXPECT_EQ(model.focusSecondsToday(), 3600);
    EXPECT_EQ(model.tasksDoneToday(), 2);
    model.startSession(SessionConfig(60, 10, 5));
    // With 60 s of focus and 10 s of break, focuses end at 60 s and 130 s and the third would end
    // at 200 s, so 3 + 2 = 5.
    h.advance(150s, 1s);  // two focus phases complete
    EXPECT_EQ(model.pomodorosToday(), 5);
    EXPECT_EQ(model.sessionsToday(), 3);
    EXPECT_EQ(model.focusSecondsToday(), 3600) << "journaled sessions only";
}

// The 61 s of focus are enough for a journal line. Calling shutdown a second time must add no
// other line, so the session has to be closed by the first call.
TEST(AppModelSessions, ShutdownJournalsARunningSessionAsEndedEarly)
{
    ModelHarness h;
    AppModel &model = h.make();
    ASSERT_TRUE(h.play());
    model.startSession(kPomodoro);
    h.advance(61s, 1s);
    model.shutdown();
    ASSERT_EQ(h.journalLines().size(), 1);
    EXPECT_TRUE(h.journalLines().first().contains("endedEarly"));
    EXPECT_FALSE(model.isRunning());
    EXPECT_FALSE(model.engine().isRunning());
    EXPECT_GE(h.output->stops, 1);
    model.shutdown();
    EXPECT_EQ(h.journalLines().size(), 1);
}

}  // namespace
}  // namespace quietlume::testing
