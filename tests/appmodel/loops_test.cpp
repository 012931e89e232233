/*
 * Checks the model's recurring work: the passes that run while music plays, the timed fresh takes,
 * the hand controls and the nudge for typing through a break. Most of it runs on the harness's
 * virtual clock, where advance() moves time in steps small enough for the loops to wake. The
 * typing test also waits in real time, because the idle sensor does not follow the virtual clock.
 */
#include "model_harness.h"

#include "fake_engine.h"
#include "pulse_daemon.h"

#include <gtest/gtest.h>

namespace quietlume::testing {
namespace {

using namespace std::chrono_literals;

// The dropped-frame count serves as a marker. It changes in the fake only after the stop was
// requested, so the engine object still reading 0 two seconds later shows that no pass ran.
TEST(AppModelLoops, AStoppedLoopRunsNoFurtherPass)
{
    ModelHarness h;
    AppModel &model = h.make();
    ASSERT_TRUE(h.play());
    h.advance(2s, 100ms);
    ASSERT_TRUE(model.hudLastCommandAgo() || model.hudState().energy > 0) << "the loop ran while playing";
    h.advance(250ms, 50ms);  // mid-sleep
    auto stop = model.toggle();
    fakeEngine().droppedFrames = 7;  // a pass would copy this into the engine object
    h.advance(2s, 100ms);
    EXPECT_EQ(model.engine().droppedFrames(), 0u);
}

// With takes of 30 s, 20 s after the take clock started nothing may have changed; at 31 s exactly
// one take has been added. The 35 s in manual mode exceed a full take length, so a timer that
// still ran would show up in the count.
TEST(AppModelLoops, FreshTakesComeEveryTakeLengthAndNotInManualMode)
{
    ModelHarness h;
    AppModel &model = h.make();
    model.setVinylTakeSeconds(30);
    ASSERT_TRUE(h.play());
    h.advance(1s, 100ms);
    ASSERT_TRUE(model.lastReseedAt()) << "the first pass starts the take clock";
    const double takeStart = *model.lastReseedAt();
    const qint64 takes = model.engine().takeCount();
    h.advance(20s, 250ms);
    EXPECT_EQ(*model.lastReseedAt(), takeStart) << "no fresh take before the take length";
    h.advance(11s, 250ms);
    EXPECT_EQ(model.engine().takeCount(), takes + 1);
    EXPECT_GE(*model.lastReseedAt(), takeStart + 30);

    model.setManualMode(true);
    h.advance(35s, 250ms);
    EXPECT_EQ(model.engine().takeCount(), takes + 1);
}

// Rerolling while stopped moves the rotation from 0 to 5 but starts no take. With manual mode off,
// moving the slider while playing sends no blend to the engine.
TEST(AppModelLoops, HandControlsActOnlyInManualModeWhilePlaying)
{
    ModelHarness h;
    AppModel &model = h.make();
    model.rerollSeed(5);
    EXPECT_EQ(model.seedRotation(), 5);
    EXPECT_FALSE(model.lastReseedAt()) << "no fresh take while stopped";
    ASSERT_TRUE(h.play());
    const std::size_t blends = fakeEngine().blends.size();
    model.sliderMoved(0.9);
    h.advance(100ms);
    EXPECT_EQ(fakeEngine().blends.size(), blends) << "manual mode is off";
    model.resetParams();
    EXPECT_EQ(model.seedRotation(), 0);
    EXPECT_EQ(model.temperature(), 1.0);
}

}  // namespace
}  // namespace quietlume::testing

namespace quietlume::testing {
namespace {

// Idle readings that never grow: input keeps coming, as when the user types.
class Typing final : public IdleTimeSource {
public:
    std::optional<double> readIdleSeconds() override { return 0.0; }
};

TEST(AppModelLoops, TypingThroughABreakNudgesOncePerBreak)
{
    ModelHarness h;
    AppModel &model = h.make([](AppModel::Services &s) { s.idleSource = [] { return std::make_unique<Typing>(); }; });
    int nudges = 0;
    model.onBreakTyping = [&] { ++nudges; };
    ASSERT_TRUE(h.play());
    // One second of focus, then a 600 s break: two virtual seconds are enough to be inside the
    // break, with plenty of it left.
    model.startSession(SessionConfig(1, 600, 0));
    h.advance(2s, 1s);
    ASSERT_EQ(model.restLockName(), "break");
    // The sensor polls on real time; the rule wants 8 s of sustained typing.
    ASSERT_TRUE(waitUntil([&] { return nudges > 0; }, 25s));
    // The condition never holds, so this is a plain three-second wait in which a second nudge
    // would have time to appear.
    waitUntil([] { return false; }, 3s);
    EXPECT_EQ(nudges, 1);
    ASSERT_TRUE(model.hudActivity());
    EXPECT_GT(model.hudActivity()->eventsPerSecond, 1.0);
}

}  // namespace
}  // namespace quietlume::testing
