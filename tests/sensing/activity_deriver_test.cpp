#include "quietlume/sensing/activity_deriver.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quietlume {
namespace {

ActivityDeriver makeDeriver() { return ActivityDeriver(0.5, 3, 10); }

TEST(ActivityDeriverIdle, FirstReadingEmitsAtOnceWithNothingLearned)
{
    auto deriver = makeDeriver();
    const auto signal = deriver.ingest(1000.0, 4.25);
    ASSERT_TRUE(signal);
    EXPECT_EQ(*signal, (ActivitySignal{0, 0, 4.25, 1000.0}));
}

TEST(ActivityDeriverIdle, ReadingsTwoTenthsApartEmitOnEveryThird)
{
    auto deriver = makeDeriver();
    std::vector<int> emittedAt;
    for (int i = 0; i < 10; ++i) {
        if (deriver.ingest(i * 0.2, 10.0 + i * 0.2)) emittedAt.push_back(i);
    }
    EXPECT_EQ(emittedAt, (std::vector<int>{0, 3, 6, 9}));
}

TEST(ActivityDeriverIdle, ContinuousTypingApproachesFivePerSecondThenDecaysWithTauThree)
{
    auto deriver = makeDeriver();
    double t = 0;
    std::optional<ActivitySignal> last;
    for (int i = 0; i < 200; ++i, t += 0.2) {
        if (auto s = deriver.ingest(t, 0.02)) last = s;
    }
    ASSERT_TRUE(last);
    EXPECT_NEAR(last->eventsPerSecond, 5.0, 0.05);
    EXPECT_LT(last->burstiness, 0.01);  // a steady rhythm

    // No more input: the idle time keeps growing and the rate decays.
    const double typedUntil = t - 0.2;
    const double rateBefore = last->eventsPerSecond;
    std::optional<ActivitySignal> afterThree;
    for (; t <= typedUntil + 3.0 + 1e-9; t += 0.2) {
        if (auto s = deriver.ingest(t, t - typedUntil + 0.02)) afterThree = s;
    }
    ASSERT_TRUE(afterThree);
    const double elapsed = afterThree->timestamp - typedUntil;
    EXPECT_NEAR(afterThree->eventsPerSecond, rateBefore * std::exp(-elapsed / 3.0), 0.02);
}

TEST(ActivityDeriverIdle, BackwardClockStepCountsAsSmallestStep)
{
    auto deriver = makeDeriver();
    ASSERT_TRUE(deriver.ingest(10.0, 5.0));
    // The clock steps back; the idle time fell: an input event with dt = 0.001.
    EXPECT_FALSE(deriver.ingest(9.0, 0.0));
    const double k = 1.0 - std::exp(-0.001 / 3.0);
    const double rate = k * (1.0 / 0.001);
    // No event (idle grew, and is not within the last half of the interval); plain decay.
    const auto signal = deriver.ingest(10.5, 2.0);
    ASSERT_TRUE(signal);
    EXPECT_NEAR(signal->eventsPerSecond, rate * std::exp(-1.5 / 3.0), 1e-9);
}

TEST(ActivityDeriverIdle, WallClockSteppedBackKeepsSignalsFlowingAndStampedWithWallTime)
{
    auto deriver = makeDeriver();
    int emitted = 0;
    double lastStamp = 0;
    for (int i = 0; i < 30; ++i) {
        const double monotonic = 500.0 + i * 0.2;
        // An hour's step back after the fifth reading.
        const double wall = 1.7e9 + i * 0.2 - (i >= 5 ? 3600.0 : 0.0);
        if (auto s = deriver.ingest(ClockReading{wall, monotonic}, 30.0 + i * 0.2)) {
            ++emitted;
            lastStamp = s->timestamp;
        }
    }
    EXPECT_EQ(emitted, 10);  // every third reading, before and after the step
    EXPECT_DOUBLE_EQ(lastStamp, 1.7e9 + 27 * 0.2 - 3600.0);
}

TEST(ActivityDeriverEvents, EmptyFirstBatchUsesEmitIntervalAndReportsNoIdleGap)
{
    auto deriver = makeDeriver();
    const auto signal = deriver.ingest(100.0, std::vector<double>{});
    ASSERT_TRUE(signal);
    EXPECT_EQ(*signal, (ActivitySignal{0, 0, 0, 100.0}));
}

TEST(ActivityDeriverEvents, FirstBatchRateComesFromItsLastAcceptedGap)
{
    auto deriver = makeDeriver();
    // Given out of order: sorted, the first event gets 1/dt and the second a 0.2 s gap.
    const auto signal = deriver.ingest(100.0, std::vector<double>{99.9, 99.7});
    ASSERT_TRUE(signal);
    EXPECT_NEAR(signal->eventsPerSecond, (1.0 - std::exp(-0.5 / 3.0)) * 5.0, 1e-12);
    EXPECT_NEAR(signal->idleGapSeconds, 0.1, 1e-9);
    EXPECT_EQ(signal->burstiness, 0.0);  // the first gap only seeds the mean
}

TEST(ActivityDeriverEvents, PressesWithinFiftyMillisecondsCountOnce)
{
    auto deriver = makeDeriver();
    // 0.03 s apart, and exactly 0.05 s apart: the later press is no event either way.
    const auto signal = deriver.ingest(1.0, std::vector<double>{0.0, 0.03, 0.05});
    ASSERT_TRUE(signal);
    const double dt = 0.5;
    EXPECT_NEAR(signal->eventsPerSecond, (1.0 - std::exp(-dt / 3.0)) / dt, 1e-12);
    EXPECT_NEAR(signal->idleGapSeconds, 1.0, 1e-9);  // measured from the accepted press
}

TEST(ActivityDeriverEvents, BurstinessStaysZeroUntilTheThirdAcceptedEvent)
{
    auto deriver = makeDeriver();
    ASSERT_TRUE(deriver.ingest(1.0, std::vector<double>{1.0}));
    EXPECT_FALSE(deriver.ingest(1.2, std::vector<double>{1.2}));  // throttled
    const auto third = deriver.ingest(1.7, std::vector<double>{1.7});
    ASSERT_TRUE(third);
    // Gap 0.5 against a mean of 0.2: deviation capped at 1, weighted by 1 - e^(-0.5/10).
    EXPECT_NEAR(third->burstiness, 1.0 - std::exp(-0.05), 1e-12);
}

}  // namespace
}  // namespace quietlume
