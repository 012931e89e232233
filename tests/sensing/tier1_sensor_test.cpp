/*
 * Checks the Tier1Sensor's life cycle, its limit on pending key presses and the ways its stream
 * ends, first with a fake tap and then with real key presses on X11. The sensor asks its platform
 * for permission and for a tap, and the tap's run() reports presses through a callback until
 * stop() is called. Presses wait in the sensor until drainPending() takes them. The fakes write
 * what happened to a FakeTapLog, which the tests read from their own thread.
 */
#include "quietlume/sensing/tier1_sensor.h"

#include "qt_test_support.h"
#include "stream_test_support.h"

#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <thread>

namespace quietlume {
namespace {

using namespace std::chrono_literals;

// Taps keep a reference to the log, so each test declares it before the sensor and it is destroyed
// after it. The members are atomic because run() blocks on a different thread from the one that
// reads them.
struct FakeTapLog {
    std::atomic<int> installs{0};
    std::atomic<int> enableCalls{0};
    std::atomic<bool> pressesDelivered{false};
};

// Delivers a burst of key presses as soon as it runs, then waits to be stopped.
class FakeTap final : public KeyDownTap {
public:
    FakeTap(FakeTapLog &log, int burst, bool enabled) : log_(log), burst_(burst), enabled_(enabled) {}

    void run(const std::function<void()> &onKeyDown) override
    {
        for (int i = 0; i < burst_; ++i) onKeyDown();
        // Set only after the whole burst, so a test that waits for it knows that every press has
        // been offered to the sensor.
        log_.pressesDelivered = true;
        std::unique_lock lock(mutex_);
        // The predicate also covers a stop() that comes before this wait: stop_ is already true
        // and run() returns at once.
        stopped_.wait(lock, [this] { return stop_; });
    }
    void stop() override
    {
        // Changing the flag under the mutex keeps the notification from falling between the
        // waiter's check and its sleep, which would leave run() blocked.
        std::lock_guard lock(mutex_);
        stop_ = true;
        stopped_.notify_all();
    }
    bool isEnabled() const override { return enabled_; }
    // Only counts the call: a tap built as disabled stays disabled however often it is enabled.
    void enable() override { ++log_.enableCalls; }

private:
    FakeTapLog &log_;
    int burst_;
    bool enabled_;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stop_ = false;
};

KeyDownTapPlatform fakePlatform(FakeTapLog &log, bool permission = true, int burst = 0, bool enabled = true)
{
    // The lambdas outlive this call, so they copy the plain values; only the log is held by
    // reference.
    return {[permission] { return permission; },
            [&log, burst, enabled]() -> std::unique_ptr<KeyDownTap> {
                ++log.installs;
                return std::make_unique<FakeTap>(log, burst, enabled);
            }};
}

TEST(Tier1Sensor, StartsOneTapAtATimeAndStopsSafelyWhenIdle)
{
    FakeTapLog log;
    auto sensor = std::make_shared<Tier1Sensor>(0.2, fakePlatform(log));
    sensor->stop();  // nothing runs: no effect, no failure
    EXPECT_FALSE(sensor->isRunning());
    EXPECT_TRUE(sensor->start());
    // A second start() reports success but must reuse the running tap, which is why the install
    // count stays at one.
    EXPECT_TRUE(sensor->start());
    EXPECT_EQ(log.installs, 1);
    sensor->stop();
    EXPECT_FALSE(sensor->isRunning());
    EXPECT_TRUE(sensor->start());  // a fresh tap after a stop
    EXPECT_EQ(log.installs, 2);
}

TEST(Tier1Sensor, KeyPressesBeyondTheLimitAreDroppedUntilTheNextDrain)
{
    FakeTapLog log;
    // The burst of 5000 has to exceed kPendingLimit for this test to show any dropping.
    auto sensor = std::make_shared<Tier1Sensor>(0.2, fakePlatform(log, true, 5000));
    ASSERT_TRUE(sensor->start());
    while (!log.pressesDelivered) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(sensor->drainPending().size(), Tier1Sensor::kPendingLimit);
    // The presses over the limit were discarded, not held back for a later drain.
    EXPECT_TRUE(sensor->drainPending().empty());
}

TEST(Tier1Sensor, WithoutPermissionTheStreamEndsWithoutASignal)
{
    test::ensureCoreApplication();
    FakeTapLog log;
    auto sensor = std::make_shared<Tier1Sensor>(0.01, fakePlatform(log, false));
    auto stream = sensor->signalStream();
    // drain() returns only when the stream ends, so this line checks the ending as well as the
    // lack of signals.
    EXPECT_TRUE(QCoro::waitFor(test::drain(*stream)).empty());
    EXPECT_EQ(log.installs, 0);
}

TEST(Tier1Sensor, ATapThatStaysDisabledEndsTheStreamAndStopsTheSensor)
{
    test::ensureCoreApplication();
    FakeTapLog log;
    auto sensor = std::make_shared<Tier1Sensor>(0.0, fakePlatform(log, true, 0, false));
    auto stream = sensor->signalStream();
    const auto received = QCoro::waitFor(test::drain(*stream));
    // The first pass always emits: nothing typed yet, so no rate and no idle gap.
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.front().eventsPerSecond, 0.0);
    EXPECT_EQ(received.front().idleGapSeconds, 0.0);
    // One enable() call for each tolerated pass, and one more before the stream gives up.
    EXPECT_EQ(log.enableCalls, Tier1Sensor::kDisabledPassesTolerated + 1);
    EXPECT_FALSE(sensor->isRunning());
}

TEST(Tier1SensorOnX11, KeyPressesShowInTheSignals)
{
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) GTEST_SKIP() << "no X server: DISPLAY is not set";
    if (QStandardPaths::findExecutable("xdotool").isEmpty()) GTEST_SKIP() << "xdotool is not installed";
    if (!Tier1Sensor::permissionGranted()) GTEST_SKIP() << "this X server has no X Input 2, or the session is not X11";
    test::ensureCoreApplication();

    auto sensor = std::make_shared<Tier1Sensor>(0.05);
    auto stream = sensor->signalStream();
    double busiest = 0;
    for (int i = 0; i < 20; ++i) {
        // Shift alone types no character into whichever window has the focus.
        ASSERT_EQ(QProcess::execute("xdotool", {"key", "shift"}), 0);
        std::this_thread::sleep_for(60ms);
        while (auto signal = stream->tryNext()) busiest = std::max(busiest, signal->eventsPerSecond);
    }
    EXPECT_TRUE(sensor->isRunning());
    EXPECT_GT(busiest, 0.5);
    // The test still holds the sensor, so the stop seen below comes from the stream's end and not
    // from the sensor's destruction.
    stream.reset();
    EXPECT_FALSE(sensor->isRunning());  // the stream's end removed the tap
}

}  // namespace
}  // namespace quietlume
