/*
 * Checks the values a ControllerCore steers by: momentum, which typing moves, and the energy,
 * warmth and tension targets, which momentum and the session phase shape together. The tests
 * submit signals, tick, and read the result from a snapshot instead of looking at the commands.
 * Two numbers recur: untouched momentum is 0.5, and the momentum energy is 0.325 + 0.425 *
 * momentum, which gives 0.5375. Phase rules then hold that energy at the floor, ramp it up or lift
 * it.
 */
#include "controller_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quietlume {
namespace {

using test::anchorTexts;
using test::phase;
using test::typingAt;
using K = SessionPhaseKind;

double momentumAfter(ControllerCore &controller, double from, double until)
{
    // The commands are dropped on purpose; the ticks matter for how they move the state. Passing
    // the same value for both times runs a single tick.
    test::tickThrough(controller, from, until);
    return controller.snapshot().momentum;
}

TEST(ControllerMomentum, HoldsThroughTheThinkingGraceThenDecays)
{
    struct Case {
        double rate;
        bool countsAsActive;
    };
    // Exactly the threshold counts as active; just under it never starts the clock.
    for (const Case c : {Case{0.5, true}, Case{0.49, false}}) {
        SCOPED_TRACE(c.rate);
        ControllerCore controller(anchorTexts(3));
        controller.submit(typingAt(c.rate));
        controller.tick(0.0);
        // 0.2 is below the threshold without being zero, so slow typing does not renew the grace.
        // Its 20 s count from the active tick at 0: the tick at 19.5 still holds, the one at 20.0
        // decays.
        controller.submit(typingAt(0.2));
        EXPECT_EQ(momentumAfter(controller, 0.5, 19.5), 0.5);  // untouched inside the grace
        const double after = momentumAfter(controller, 20.0, 20.0);
        if (c.countsAsActive) {
            EXPECT_LT(after, 0.5);
            EXPECT_LT(momentumAfter(controller, 20.5, 200.0), after);  // keeps sinking
        } else {
            EXPECT_EQ(momentumAfter(controller, 20.0, 200.0), 0.5);  // never typed: stays put
        }
    }
}

TEST(ControllerMomentum, TheLatestSignalStaysInForceUntilTheNextArrives)
{
    ControllerCore controller(anchorTexts(3));
    controller.submit(typingAt(2.0));
    double previous = controller.snapshot().momentum;
    for (int i = 0; i < 40; ++i) {
        controller.tick(i * 0.5);
        const double now = controller.snapshot().momentum;
        // Growth is required from tick 0 on, so even the first tick takes a step although no
        // earlier tick gives it a time difference.
        EXPECT_GT(now, previous) << "tick " << i;
        previous = now;
    }
}

TEST(ControllerMomentum, TypingSwitchedOffFreezesAndResumesFromTheFrozenStages)
{
    ControllerCore paused(anchorTexts(3)), straight(anchorTexts(3));
    for (ControllerCore *controller : {&paused, &straight}) {
        controller->submit(typingAt(1.5));
        test::tickThrough(*controller, 0.0, 10.0);
    }
    // Equal momentum could hide stages that differ. The twins are therefore also compared after
    // one further step, which would drift apart if the pause had changed anything underneath.
    const double frozen = paused.snapshot().momentum;
    paused.setEnabled(Stimulus::typing, false);
    EXPECT_EQ(momentumAfter(paused, 10.5, 40.0), frozen);
    paused.setEnabled(Stimulus::typing, true);
    // Both take one more half-second step from the same stages.
    paused.tick(40.5);
    straight.tick(10.5);
    EXPECT_DOUBLE_EQ(paused.snapshot().momentum, straight.snapshot().momentum);
    EXPECT_GT(paused.snapshot().momentum, frozen);
}

// One row of the target table. An empty phase means that no signal is submitted at all, and the
// switches are turned off before the signal goes in.
struct TargetCase {
    const char *name;
    std::optional<PhaseSignal> phase;
    std::vector<Stimulus> switchedOff;
    double energyTarget, warmth, tension;
};

class ControllerTargets : public ::testing::TestWithParam<TargetCase> {};

// The first tick jumps the state onto the targets, so the state shows them.
TEST_P(ControllerTargets, FirstTickLandsOnTheTargets)
{
    const TargetCase &c = GetParam();
    ControllerCore controller(anchorTexts(3));
    for (Stimulus s : c.switchedOff) controller.setEnabled(s, false);
    if (c.phase) controller.submit(*c.phase);
    controller.tick(100.0);
    const ControllerSnapshot snapshot = controller.snapshot();
    EXPECT_NEAR(snapshot.energyTarget, c.energyTarget, 1e-12);
    EXPECT_NEAR(snapshot.state.energy, c.energyTarget, 1e-12);
    EXPECT_NEAR(snapshot.state.warmth, c.warmth, 1e-12);
    EXPECT_NEAR(snapshot.state.tension, c.tension, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ControllerTargets,
    ::testing::Values(
        // Untouched momentum 0.5 gives the momentum energy 0.325 + 0.425 * 0.5.
        TargetCase{"noPhase", std::nullopt, {}, 0.5375, 0.6, 0.1},
        TargetCase{"breakRests", phase(K::breakTime, 300, 1500, 1), {}, 0.325, 0.8, 0.1},
        TargetCase{"breakIgnored", phase(K::breakTime, 300, 1500, 1), {Stimulus::pomodoroPhase}, 0.5375, 0.6, 0.1},
        TargetCase{"fullCutoff", phase(K::idle, 0, 0, 0, 1.0), {}, 0.4875, 0.6, 0.6},
        TargetCase{"cutoffIgnored", phase(K::idle, 0, 0, 0, 1.0), {Stimulus::sessionDeadline}, 0.5375, 0.6, 0.1},
        TargetCase{"focusStartsOnTheFloor", phase(K::focus, 1500, 0, 1), {}, 0.325, 0.6, 0.1},
        TargetCase{"focusUnshaped", phase(K::focus, 1500, 0, 1), {Stimulus::pomodoroPhase}, 0.5375, 0.6, 0.1}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(ControllerTargetsInFocus, SettleInRampRestartsWithEachCycle)
{
    ControllerCore controller(anchorTexts(3));
    // Elapsed time does not start at zero with the phase: this one begins at 300, so 360 means 60
    // s into it.
    controller.submit(phase(K::focus, 1500, 300, 1));
    controller.tick(0.0);
    controller.submit(phase(K::focus, 1440, 360, 1));  // 60 s in: halfway up the ramp
    controller.tick(60.0);
    EXPECT_NEAR(controller.snapshot().energyTarget, 0.325 + 0.5 * (0.5375 - 0.325), 1e-12);

    controller.submit(phase(K::breakTime, 300, 1800, 1));
    controller.submit(phase(K::focus, 1500, 2100, 2));  // the next cycle starts from the floor
    controller.tick(61.0);
    EXPECT_NEAR(controller.snapshot().energyTarget, 0.325, 1e-12);
}

TEST(ControllerTargetsInFocus, LastFifthOfAFocusPhaseLiftsTheCap)
{
    ControllerCore controller(anchorTexts(3));
    controller.submit(phase(K::focus, 1500, 0, 1));
    controller.tick(0.0);
    // 1199 / 1500 is 0.7993, just short of the last fifth, so the energy is the plain 0.5375. At
    // 1200 / 1500 = 0.8 the lift adds 0.05 and gives 0.5875.
    controller.submit(phase(K::focus, 301, 1199, 1));
    controller.tick(1.0);
    EXPECT_NEAR(controller.snapshot().energyTarget, 0.5375, 1e-12);
    controller.submit(phase(K::focus, 300, 1200, 1));  // 1200 s in, 300 s left
    controller.tick(2.0);
    EXPECT_NEAR(controller.snapshot().energyTarget, 0.5875, 1e-12);
}

TEST(ControllerTargetsInFocus, LiftCapIsSeventyEightHundredths)
{
    ControllerCore controller(anchorTexts(3));
    controller.submit(typingAt(4.0));
    // The cap takes hold once the momentum energy passes 0.73, that is at a momentum above about
    // 0.953, so the long typing run need not reach 1 exactly.
    test::tickThrough(controller, 0.0, 600.0);  // momentum near 1: energy 0.75 + 0.05 capped
    controller.submit(phase(K::focus, 1500, 0, 1));
    controller.submit(phase(K::focus, 100, 1400, 1));
    controller.tick(600.5);
    EXPECT_NEAR(controller.snapshot().energyTarget, 0.78, 1e-12);
}

TEST(ControllerIntensity, StoredClampedAndChangesNoCommand)
{
    ControllerCore controller(anchorTexts(3)), reference(anchorTexts(3));
    // NaN needs a rule of its own, because comparisons with it are false and a plain clamp would
    // let it through; it is stored as 0.
    const std::pair<double, double> cases[] = {{1.7, 1.0}, {-3.0, 0.0}, {NAN, 0.0}, {0.25, 0.25}};
    for (const auto &[given, stored] : cases) {
        controller.setIntensity(given);
        EXPECT_EQ(controller.snapshot().intensity, stored) << given;
    }
    // The controller goes into the comparison with intensity 0.25, the last value set, while the
    // reference was never given one.
    controller.submit(typingAt(2.0));
    reference.submit(typingAt(2.0));
    EXPECT_EQ(test::tickThrough(controller, 0, 60).size(), test::tickThrough(reference, 0, 60).size());
    EXPECT_EQ(controller.snapshot().lastCommand, reference.snapshot().lastCommand);
}

}  // namespace
}  // namespace quietlume
