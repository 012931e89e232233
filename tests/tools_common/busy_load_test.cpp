/*
 * Checks that a load keeps its threads running until stop() or its time limit ends them, and that
 * zero threads is valid. After stop() the count must be zero at once, while the limit is awaited
 * by polling.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "quietlume/busy_load.h"

using namespace std::chrono_literals;

namespace {

// Waits at most `patience` for the load to report no running thread.
bool settles(const quietlume::BusyLoad& load, std::chrono::milliseconds patience)
{
    const auto until = std::chrono::steady_clock::now() + patience;
    while (load.running() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    return load.running() == 0;
}

}  // namespace

TEST(BusyLoad, RunsItsThreadsUntilStopped)
{
    quietlume::BusyLoad load(3, 60s);
    EXPECT_EQ(load.threads(), 3);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(load.running(), 3);
    load.stop();
    EXPECT_EQ(load.running(), 0);
}

TEST(BusyLoad, StopsByItselfAtItsLimit)
{
    const quietlume::BusyLoad load(2, 50ms);
    // Five seconds against a 50 ms limit leaves room for a slow machine.
    EXPECT_TRUE(settles(load, 5s)) << load.running() << " threads still spinning past the limit";
}

TEST(BusyLoad, NoThreadsIsAQuietRun)
{
    const quietlume::BusyLoad load(0);
    EXPECT_EQ(load.threads(), 0);
    EXPECT_EQ(load.running(), 0);
}
