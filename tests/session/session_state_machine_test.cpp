/*
 * Drives the session clock by hand: start enters the first focus phase, and tick moves time on and
 * returns the events crossed, in the order they happen. Pause, resume, extend and endEarly return
 * no events and change nothing where they do not apply. The tests compare those events, the
 * machine's state and the phase signal derived from it. No real time passes, and the steps are
 * chosen so that sums come out exact.
 */
#include "quietlume/session/session_state_machine.h"
#include "session_test_printers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

namespace quietlume {
namespace {

using Event = SessionStateMachine::Event;
using Events = SessionStateMachine::Events;
constexpr auto idle = SessionPhaseKind::idle;
constexpr auto focus = SessionPhaseKind::focus;
constexpr auto brk = SessionPhaseKind::breakTime;
constexpr auto finished = SessionPhaseKind::finished;

// A machine in its first focus phase with `remaining` seconds left.
SessionStateMachine focusWith(double remaining, SessionConfig config)
{
    SessionStateMachine m;
    m.start(config);
    // The whole stretch is one tick, and its events are dropped. With 20 of 100 s left and a
    // wind-down of 30, the wind-down has therefore already been announced when the caller gets the
    // machine. A remaining of 0 would end the phase and break the helper's promise.
    m.tick(config.focusSeconds - remaining);
    return m;
}

TEST(SessionStateMachine, OperationsThatDoNotApplyChangeNothing)
{
    const SessionStateMachine fresh;
    SessionStateMachine m;
    EXPECT_EQ(m.tick(1), Events{});
    EXPECT_EQ(m.pause(), Events{});
    EXPECT_EQ(m.resume(), Events{});
    EXPECT_EQ(m.extend(60), Events{});
    EXPECT_EQ(m.endEarly(), Events{});
    // Comparing whole machines also catches a hidden change that no event would reveal.
    EXPECT_EQ(m, fresh);
    EXPECT_EQ(m.phaseSignal(), (PhaseSignal{idle, 0, 0, 0, 0, false}));

    m.start(SessionConfig::pomodoro25());
    const SessionStateMachine running = m;
    // Steps must be finite and above zero. An infinite step would cross phase ends without limit,
    // and NaN would spoil every sum after it.
    for (double dt : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()})
        EXPECT_EQ(m.tick(dt), Events{}) << dt;
    for (double s : {0.0, -10.0, std::nan("")}) EXPECT_EQ(m.extend(s), Events{}) << s;
    EXPECT_EQ(m, running);

    EXPECT_EQ(m.pause(), Events{Event::paused()});
    EXPECT_EQ(m.pause(), Events{});
    // Time passing during a pause is dropped, not saved up for the resume.
    EXPECT_EQ(m.tick(5), Events{});
    EXPECT_EQ(m.elapsedTotal(), 0);
    EXPECT_EQ(m.resume(), Events{Event::resumed()});

    m.endEarly();
    const SessionStateMachine ended = m;
    EXPECT_EQ(m.tick(1), Events{});
    EXPECT_EQ(m.pause(), Events{});
    EXPECT_EQ(m.extend(5), Events{});
    EXPECT_EQ(m.endEarly(), Events{});
    EXPECT_EQ(m, ended);
}

TEST(SessionStateMachine, PomodoroTickedEverySecondReportsEachLineOnce)
{
    SessionStateMachine m;
    EXPECT_EQ(m.start(SessionConfig::pomodoro25()), (Events{Event::started(), Event::phaseChanged(idle, focus)}));
    // Only ticks that report something are stored, so comparing the map also proves that all other
    // ticks were silent.
    std::map<int, Events> byTick;
    for (int t = 1; t <= 1800; ++t) {
        Events e = m.tick(1);
        if (!e.empty()) {
            byTick[t] = e;
        }
        if (t == 1470) {
            EXPECT_EQ(m.remainingInPhase(), 30);
        }
        // The break starts with its full 300 s and still belongs to cycle 1; the index moves on
        // only when focus begins again.
        if (t == 1500) {
            EXPECT_EQ(m.remainingInPhase(), 300);
            EXPECT_EQ(m.cycleIndex(), 1);
        }
    }
    // The wind-down lines lie 30 s before each end: 1500 - 30 = 1470 and 1800 - 30 = 1770.
    const std::map<int, Events> expected{
        {1470, {Event::windDownStarted(focus)}},
        {1500, {Event::phaseChanged(focus, brk)}},
        {1770, {Event::windDownStarted(brk)}},
        {1800, {Event::phaseChanged(brk, focus)}},
    };
    EXPECT_EQ(byTick, expected);
    EXPECT_EQ(m.cycleIndex(), 2);
    EXPECT_EQ(m.remainingInPhase(), 1500);
    EXPECT_EQ(m.elapsedTotal(), 1800);
}

TEST(SessionStateMachine, OneLongTickCrossesTheWindDownLineAndThePhaseEnd)
{
    SessionStateMachine m = focusWith(50, SessionConfig(1500, 300.0, 30));
    const double before = m.elapsedTotal();
    // Of the 100 s, 50 finish the focus phase and 50 run into the break, leaving 300 - 50 = 250.
    // The wind-down line is reported although the tick jumps over it, and it comes before the
    // phase change.
    EXPECT_EQ(m.tick(100), (Events{Event::windDownStarted(focus), Event::phaseChanged(focus, brk)}));
    EXPECT_EQ(m.kind(), brk);
    EXPECT_EQ(m.remainingInPhase(), 250);
    EXPECT_EQ(m.elapsedTotal(), before + 100);
}

TEST(SessionStateMachine, ZeroBreakPassesWithinTheTickWhenTimeIsLeft)
{
    SessionStateMachine m = focusWith(10, SessionConfig(100, 0.0, 0));
    // The tick ends exactly with the phase and has no time left, so the machine stops in the
    // zero-length break. The next tick leaves it without spending anything, and its full second
    // goes to focus: 100 - 1 = 99.
    EXPECT_EQ(m.tick(10), (Events{Event::phaseChanged(focus, brk)}));
    EXPECT_EQ(m.tick(1), (Events{Event::phaseChanged(brk, focus)}));
    EXPECT_EQ(m.remainingInPhase(), 99);

    SessionStateMachine n = focusWith(10, SessionConfig(100, 0.0, 0));
    // Here 5 s are left after focus ends, so one tick passes through the break and on into cycle
    // 2, leaving 100 - 5 = 95.
    EXPECT_EQ(n.tick(15), (Events{Event::phaseChanged(focus, brk), Event::phaseChanged(brk, focus)}));
    EXPECT_EQ(n.cycleIndex(), 2);
    EXPECT_EQ(n.remainingInPhase(), 95);
}

TEST(SessionStateMachine, NegativeBreakDoesNotRunTheClockBackwards)
{
    SessionStateMachine m = focusWith(10, SessionConfig(100, -20.0, 0));
    m.tick(15);
    // 90 s from the helper plus 15 make 105. Had the break's -20 been taken as a step, the total
    // would have dropped.
    EXPECT_EQ(m.elapsedTotal(), 105);
    EXPECT_EQ(m.kind(), focus);
}

TEST(SessionStateMachine, WithoutWindDownNothingIsAnnouncedOrSignalled)
{
    SessionStateMachine m;
    // With no break, focus follows focus, so 130 ticks of a 60 s phase cross two ends and stop in
    // cycle 3. A wind-down of 0 leaves no zone to measure closeness in, so the proximity must stay
    // at 0 up to the last second.
    m.start(SessionConfig(60, std::nullopt, 0));
    for (int t = 0; t < 130; ++t) {
        for (const Event &e : m.tick(1)) EXPECT_NE(e.type, Event::Type::windDownStarted);
        EXPECT_FALSE(m.phaseSignal().isWindingDown);
        EXPECT_EQ(m.phaseSignal().cutoffProximity, 0);
    }
    EXPECT_EQ(m.cycleIndex(), 3);
}

TEST(SessionStateMachine, ExtendReArmsTheWindDownOnlyAboveTheLine)
{
    struct Case {
        double extension;
        double remaining;
        bool announcesAgain;
    };
    // Both cases start with 20 s left, where the wind-down of 30 has already been announced.
    // Adding 60 gives 80, above the line, so it will be crossed again; adding 5 gives 25, still
    // inside the zone, so no second announcement may follow.
    for (Case c : {Case{60, 80, true}, Case{5, 25, false}}) {
        SessionStateMachine m = focusWith(20, SessionConfig(100, 300.0, 30));
        EXPECT_EQ(m.extend(c.extension), Events{Event::extended(c.extension)});
        EXPECT_EQ(m.remainingInPhase(), c.remaining);
        EXPECT_EQ(m.elapsedTotal(), 80);
        Events seen;
        // Stops one second before the phase ends, so that the phase change does not mix with the
        // wind-down events being counted.
        for (int t = 0; t < c.remaining - 1; ++t)
            for (const Event &e : m.tick(1)) seen.push_back(e);
        EXPECT_EQ(seen, c.announcesAgain ? Events{Event::windDownStarted(focus)} : Events{}) << c.extension;
        if (c.announcesAgain) {
            EXPECT_EQ(m.remainingInPhase(), 1);
        }
    }
}

TEST(SessionStateMachine, StartDuringABreakReportsAFreshStart)
{
    SessionStateMachine m = focusWith(1, SessionConfig::pomodoro25());
    m.tick(1);
    m.tick(1);
    ASSERT_EQ(m.kind(), brk);
    // The change is reported as coming from idle, not from the break that was cut off, and the
    // cycle and elapsed time start over.
    EXPECT_EQ(m.start(SessionConfig::single50()), (Events{Event::started(), Event::phaseChanged(idle, focus)}));
    EXPECT_EQ(m.cycleIndex(), 1);
    EXPECT_EQ(m.elapsedTotal(), 0);
    EXPECT_EQ(m.remainingInPhase(), 3000);
}

TEST(SessionStateMachine, EndEarlyWhilePausedFinishesAndClearsThePause)
{
    SessionStateMachine m = focusWith(100, SessionConfig::pomodoro25());
    m.pause();
    EXPECT_EQ(m.endEarly(), (Events{Event::phaseChanged(focus, finished), Event::finished()}));
    EXPECT_EQ(m.kind(), finished);
    EXPECT_FALSE(m.isPaused());
    EXPECT_EQ(m.remainingInPhase(), 0);
    // Ending early does not credit the 100 s that were left: 1500 - 100 = 1400. The finished
    // signal keeps this total and the cycle reached.
    EXPECT_EQ(m.elapsedTotal(), 1400);
    EXPECT_EQ(m.cycleIndex(), 1);
    EXPECT_EQ(m.phaseSignal(), (PhaseSignal{finished, 0, 1400, 1, 0, false}));
}

TEST(SessionStateMachine, SignalRisesThroughTheWindDownZone)
{
    SessionStateMachine m = focusWith(1, SessionConfig(1500, 300.0, 30));
    m.tick(1);
    // Leaves 300 - 285 = 15 s of the break, halfway through the 30 s zone, so the proximity is 1 -
    // 15 / 30 = 0.5.
    m.tick(285);
    const PhaseSignal s = m.phaseSignal();
    EXPECT_EQ(s.kind, brk);
    EXPECT_EQ(s.remainingInPhase, 15);
    EXPECT_TRUE(s.isWindingDown);
    EXPECT_DOUBLE_EQ(s.cutoffProximity, 0.5);
    m.pause();
    // The signal does not reveal a pause; it simply holds its values while the clock stands still.
    EXPECT_EQ(m.phaseSignal(), s);
}

TEST(SessionStateMachine, PhaseShorterThanTheWindDownStartsInsideIt)
{
    SessionStateMachine m;
    m.start(SessionConfig(10, 20.0, 30));
    // The signal shows the zone straight after start, at about 0.67 with 10 of 30 s left, while
    // the announcement has to wait for the first tick.
    EXPECT_DOUBLE_EQ(m.phaseSignal().cutoffProximity, 1 - 10.0 / 30);
    EXPECT_EQ(m.tick(1), Events{Event::windDownStarted(focus)});
    // Brings the phase to 9 of its 10 s without a second announcement. Of the next 2 s, one ends
    // focus and one is spent in the break.
    EXPECT_EQ(m.tick(8), Events{});
    // The break begins inside its zone too, and is announced after its first step.
    EXPECT_EQ(m.tick(2), (Events{Event::phaseChanged(focus, brk), Event::windDownStarted(brk)}));
}

TEST(SessionStateMachine, EndlessSessionCountsEightHourCycles)
{
    SessionStateMachine m;
    m.start(SessionConfig(28800, std::nullopt, 120));
    Events all;
    // Eight ticks of an hour make one phase of 28800 s, so 24 ticks end three phases.
    for (int i = 0; i < 3 * 8; ++i)
        for (const Event &e : m.tick(3600)) all.push_back(e);
    // Both events come from the same tick: seven hours in, the phase is still short of its last
    // 120 s, and the eighth hour crosses that line and the end together.
    const Events cycle{Event::windDownStarted(focus), Event::phaseChanged(focus, focus)};
    EXPECT_EQ(all, (Events{cycle[0], cycle[1], cycle[0], cycle[1], cycle[0], cycle[1]}));
    // Three phases have ended, so the fourth is the one now running.
    EXPECT_EQ(m.cycleIndex(), 4);
    EXPECT_EQ(m.elapsedTotal(), 3 * 28800);
}

}  // namespace
}  // namespace quietlume
