/*
 * Feeds TransferRate made-up clock times, so the expected speeds are exact and no test has to
 * sleep. Together the tests cover the first window, the smoothing of later ones and a restart.
 */
#include "quietlume/download/transfer_rate.h"

#include <gtest/gtest.h>

using quietlume::TransferRate;
using namespace std::chrono_literals;

namespace {

constexpr double kMiB = 1048576.0;

TEST(TransferRateTest, FirstWindowIsTakenAsItIs)
{
    TransferRate rate;
    const auto start = TransferRate::Clock::time_point{} + 10s;
    // 1 MiB every 0.1 s: the first report opens the window, the sixth closes it.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(rate.add(1048576, start + i * 100ms), 0.0) << i;
    // The opening report's bytes count too: six reports of 1 MiB over 0.5 s make 12 MiB/s.
    EXPECT_DOUBLE_EQ(rate.add(1048576, start + 500ms), 12 * kMiB);
}

TEST(TransferRateTest, LaterWindowsAreSmoothed)
{
    TransferRate rate;
    const auto t0 = TransferRate::Clock::time_point{} + 10s;
    rate.add(0, t0);
    rate.add(5 * 1048576, t0 + 500ms);  // 10 MiB/s
    ASSERT_DOUBLE_EQ(rate.bytesPerSecond(), 10 * kMiB);
    rate.add(3 * 1048576, t0 + 900ms);
    EXPECT_DOUBLE_EQ(rate.bytesPerSecond(), 10 * kMiB) << "a window shorter than 0.5 s waits";
    rate.add(0, t0 + 1000ms);  // a report of nothing still closes the window
    // The second window holds 3 MiB in 0.5 s, so 6 MiB/s; weighted 0.4 against 0.6 for the old 10,
    // that gives 8.4 MiB/s.
    EXPECT_DOUBLE_EQ(rate.bytesPerSecond(), 0.4 * 6 * kMiB + 0.6 * 10 * kMiB);
}

TEST(TransferRateTest, RestartForgetsTheRateAndTheWindow)
{
    TransferRate rate;
    const auto t0 = TransferRate::Clock::time_point{} + 10s;
    rate.add(0, t0);
    rate.add(1048576, t0 + 1s);
    rate.restart();
    EXPECT_EQ(rate.bytesPerSecond(), 0.0);
    EXPECT_EQ(rate.add(1048576, t0 + 5s), 0.0) << "opens a new window";
    EXPECT_DOUBLE_EQ(rate.add(0, t0 + 6s), kMiB) << "taken unsmoothed after a restart";
}

}  // namespace
