/*
 * Drives a ControllerCore tick by tick and checks which commands come out, with what reason,
 * weights and crossfade. A test submits typing or phase signals and then ticks; a tick returns a
 * command when one is due and nothing otherwise, and the core keeps its state in between. Commands
 * are gathered with their tick times, so gaps can be held against the ten-second rate limit and
 * weights against the command before. A signal must be submitted before the tick meant to see it.
 */
#include "controller_test_support.h"

#include "quietlume/controller/anchor_weights.h"
#include "quietlume/controller/change_crossfade.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quietlume {
namespace {

using test::anchorTexts;
using test::Emitted;
using test::phase;
using test::typingAt;
using K = SessionPhaseKind;

std::vector<Emitted> withReason(const std::vector<Emitted> &emitted, const QString &reason)
{
    std::vector<Emitted> matching;
    std::copy_if(emitted.begin(), emitted.end(), std::back_inserter(matching),
                 [&](const Emitted &e) { return e.command.reason == reason; });
    return matching;
}

float largestChange(const std::vector<float> &a, const std::vector<float> &b)
{
    float largest = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) largest = std::max(largest, std::abs(a[i] - b[i]));
    return largest;
}

void expectWeightsNear(const std::vector<float> &actual, const std::vector<float> &expected)
{
    // A fatal assertion leaves just this helper, not the calling test; it keeps the loop from
    // indexing past a shorter expected vector.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-6) << "weight " << i;
}

TEST(ControllerTick, FirstTickSendsInitialThenQuietWithoutInput)
{
    ControllerCore controller(anchorTexts(3));
    const auto first = controller.tick(1000.0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->reason, "initial");
    EXPECT_EQ(first->crossfadeSeconds, 2.0);
    EXPECT_EQ(first->anchors, anchorTexts(3));
    // Untouched momentum gives energy 0.5375. With three anchors at 0, 0.5 and 1 that lies 0.0375
    // / 0.5 = 0.075 of the way from the middle one to the last.
    expectWeightsNear(first->weights, {0, 0.925f, 0.075f});
    EXPECT_FALSE(controller.tick(1000.5));
    EXPECT_EQ(controller.snapshot().lastCommand, first);
    EXPECT_EQ(controller.snapshot().lastCommandAt, 1000.0);
}

// Every ordinary command is measured against the weights last sent, and its crossfade
// follows from that measure: a change held back is not lost, it goes out in full later.
void expectMeasuredAgainstLastSent(const std::vector<Emitted> &emitted)
{
    // Starts at the second entry because the first has no predecessor in this list; commands from
    // ticks outside the list are not compared.
    for (std::size_t i = 1; i < emitted.size(); ++i) {
        const auto &command = emitted[i].command;
        // These two do not take their crossfade from the change: a lift is expected at 8 s, a
        // wind-down at the time left, clamped.
        if (command.reason == "lift" || command.reason == "winddown") continue;
        const float change = largestChange(command.weights, emitted[i - 1].command.weights);
        const auto crossfade = changeCrossfade(change);
        ASSERT_TRUE(crossfade) << "command " << i << " sent for a change of " << change;
        EXPECT_DOUBLE_EQ(command.crossfadeSeconds, *crossfade) << "command " << i;
    }
}

TEST(ControllerTick, TypingChangesAreRateLimitedToOnePerTenSeconds)
{
    ControllerCore controller(anchorTexts(3));
    controller.tick(0.0);
    controller.submit(typingAt(2.0));
    const auto emitted = test::tickThrough(controller, 0.5, 120.0);
    const auto typing = withReason(emitted, "typing");
    ASSERT_GE(typing.size(), 3u);
    EXPECT_EQ(typing.size(), emitted.size());
    bool heldBackAndReleased = false;
    for (std::size_t i = 1; i < typing.size(); ++i) {
        EXPECT_GE(typing[i].at - typing[i - 1].at, 10.0);
        // Exact comparison works because the tick times are multiples of 0.5, which doubles hold
        // without rounding. A gap of exactly 10 s shows a change that waited and left on the first
        // tick the limit allowed.
        heldBackAndReleased |= typing[i].at - typing[i - 1].at == 10.0;
    }
    EXPECT_TRUE(heldBackAndReleased);
    expectMeasuredAgainstLastSent(emitted);
}

TEST(ControllerTick, BreakChangesRunOnTheirOwnRateLimitClock)
{
    ControllerCore controller(anchorTexts(3));
    controller.tick(0.0);
    controller.submit(typingAt(2.0));
    const auto typing = withReason(test::tickThrough(controller, 0.5, 60.0), "typing");
    ASSERT_FALSE(typing.empty());
    const double lastTyping = typing.back().at;

    controller.submit(phase(K::breakTime, 300, 1500, 1));
    const auto emitted = test::tickThrough(controller, 60.5, 120.0);
    const auto resting = withReason(emitted, "pomodoroPhase");
    ASSERT_GE(resting.size(), 2u);
    EXPECT_EQ(resting.size(), emitted.size());
    EXPECT_LT(resting.front().at, lastTyping + 10.0);  // typing's window does not hold it back
    for (std::size_t i = 1; i < resting.size(); ++i) EXPECT_GE(resting[i].at - resting[i - 1].at, 10.0);
    EXPECT_NEAR(controller.snapshot().energyTarget, 0.325, 1e-12);
}

TEST(ControllerTick, SettleInChangesAreNeverRateLimited)
{
    ControllerCore controller(anchorTexts(5));  // close anchors: small energy moves count
    controller.submit(phase(K::focus, 1500, 0, 1));
    std::vector<Emitted> emitted;
    // 240 steps of 0.5 s cover the 120 s settle-in ramp. Remaining and elapsed add up to 1500 s
    // throughout, so the reported position in the phase moves along with the clock.
    for (int i = 0; i <= 240; ++i) {
        const double t = i * 0.5;
        controller.submit(phase(K::focus, 1500 - t, t, 1));
        if (auto command = controller.tick(t)) emitted.push_back({t, *command});
    }
    ASSERT_GE(emitted.size(), 4u);
    EXPECT_EQ(emitted.front().command.reason, "initial");
    bool closerThanTheWindow = false;
    for (std::size_t i = 1; i < emitted.size(); ++i) {
        EXPECT_EQ(emitted[i].command.reason, "settle") << "at " << emitted[i].at;
        closerThanTheWindow |= emitted[i].at - emitted[i - 1].at < 10.0;
    }
    EXPECT_TRUE(closerThanTheWindow);
    expectMeasuredAgainstLastSent(emitted);
}

TEST(ControllerTick, LiftGoesOutOncePerFocusPhaseWhateverTheChange)
{
    ControllerCore controller(anchorTexts(3));
    controller.submit(phase(K::focus, 1500, 0, 1));
    controller.tick(0.0);
    // 300 s left of 1500 is exactly the last fifth, where the lift becomes due.
    controller.submit(phase(K::focus, 300, 1200, 1));
    const auto lift = controller.tick(0.5);
    ASSERT_TRUE(lift);
    EXPECT_EQ(lift->reason, "lift");
    EXPECT_EQ(lift->crossfadeSeconds, 8.0);
    EXPECT_EQ(lift->weights, anchorWeights(controller.snapshot().state.energy, 3));
    controller.submit(phase(K::focus, 299.5, 1200.5, 1));
    EXPECT_FALSE(controller.tick(1.0));
}

TEST(ControllerTick, WindDownSendsOncePerPhaseAndAgainAfterAnExtension)
{
    ControllerCore controller(anchorTexts(3));
    // Made while the phase already winds down: "initial" first, with no wind-down pull.
    controller.submit(phase(K::focus, 30, 1470, 1, 0, true));
    const auto initial = controller.tick(0.0);
    ASSERT_TRUE(initial);
    EXPECT_EQ(initial->reason, "initial");
    expectWeightsNear(initial->weights, anchorWeights(0.5375, 3));

    const auto windDown = controller.tick(0.5);
    ASSERT_TRUE(windDown);
    EXPECT_EQ(windDown->reason, "winddown");
    EXPECT_EQ(windDown->crossfadeSeconds, 8.0);  // 30 s left, clamped
    // These weights belong to energy 0.15, which is 0.15 / 0.5 = 0.3 of the way from the first
    // anchor to the second.
    expectWeightsNear(windDown->weights, {0.7f, 0.3f, 0});

    // The energy goes on sinking after the command was sent. Requiring that in the loop shows that
    // the silence comes from the once-per-phase rule and not from a state that stands still.
    double energy = controller.snapshot().state.energy;
    for (int i = 2; i < 20; ++i) {
        controller.submit(phase(K::focus, 30 - i * 0.5, 1470 + i * 0.5, 1, 0, true));
        EXPECT_FALSE(controller.tick(i * 0.5));
        EXPECT_LT(controller.snapshot().state.energy, energy);
        energy = controller.snapshot().state.energy;
    }

    controller.submit(phase(K::focus, 320, 1480, 1));  // extended: no longer winding down
    // This tick has to see the phase without the wind-down flag, so that the flag's return within
    // the same cycle counts as a new wind-down. What the tick returns is not checked.
    controller.tick(10.0);
    controller.submit(phase(K::focus, 3, 1797, 1, 0, true));
    const auto again = controller.tick(10.5);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->reason, "winddown");
    EXPECT_EQ(again->crossfadeSeconds, 4.0);  // 3 s left, clamped
}

TEST(ControllerTick, WindDownIsIgnoredWithBothPhaseSwitchesOff)
{
    ControllerCore controller(anchorTexts(3));
    controller.setEnabled(Stimulus::pomodoroPhase, false);
    controller.setEnabled(Stimulus::sessionDeadline, false);
    controller.submit(phase(K::focus, 30, 1470, 1, 0, true));
    controller.tick(0.0);
    // Typing stays switched on, so the run still yields commands and the missing wind-down is not
    // mere silence.
    controller.submit(typingAt(2.0));
    const auto emitted = test::tickThrough(controller, 0.5, 60.0);
    EXPECT_TRUE(withReason(emitted, "winddown").empty());
    EXPECT_FALSE(withReason(emitted, "typing").empty());
}

TEST(ControllerTick, WallClockSteppedBackKeepsTheRateLimitAndTheGraceRunning)
{
    ControllerCore controller(anchorTexts(3));
    // Monotonic time runs on evenly while wall time falls back: at 30 the wall reads 1.7e9 - 3570,
    // at 61 it reads 1.7e9 - 7139. A wait measured on wall time would then last more than an hour.
    const auto at = [](double monotonic) {
        // An hour's step back at 30 s and another at 61 s.
        const double back = (monotonic >= 30 ? 3600.0 : 0.0) + (monotonic >= 61 ? 3600.0 : 0.0);
        return ClockReading{1.7e9 + monotonic - back, monotonic};
    };
    controller.tick(at(0));
    controller.submit(typingAt(2.0));
    std::vector<double> typingTimes;
    for (double t = 0.5; t <= 60.0; t += 0.5) {
        if (auto command = controller.tick(at(t))) {
            EXPECT_EQ(command->reason, "typing");
            EXPECT_EQ(controller.snapshot().lastCommandAt, at(t).wall);  // stored and shown: wall time
            typingTimes.push_back(t);
        }
    }
    ASSERT_FALSE(typingTimes.empty());
    EXPECT_GE(typingTimes.back(), 40.0);  // changes still go out after the step

    // The last tick with active typing was at 60, so the 20 s grace ends around 80 and the second
    // step back, at 61, falls inside it.
    controller.submit(typingAt(0.0));
    for (double t = 60.5; t <= 80.0; t += 0.5) controller.tick(at(t));
    const double held = controller.snapshot().momentum;
    for (double t = 80.5; t <= 120.0; t += 0.5) controller.tick(at(t));
    EXPECT_LT(controller.snapshot().momentum, held);  // the grace ran out on the steady clock
}

}  // namespace
}  // namespace quietlume
