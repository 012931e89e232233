/*
 * Runs a Tier0Sensor against scripted idle times, a missing source and a live X server, and checks
 * how the display session is chosen from three environment values. The sensor takes a polling
 * interval and a factory for its idle source; the signals come out of the stream it returns. The
 * tests read with the non-blocking tryNext(), so they sleep between looks instead of running an
 * event loop. The X11 tests share a fixture that skips them when the server or xdotool is missing.
 */
#include "quietlume/sensing/tier0_sensor.h"

#include "quietlume/sensing/clock_reading.h"

#include "qt_test_support.h"

#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <thread>

namespace quietlume {
namespace {

using namespace std::chrono_literals;

class ScriptedIdleSource final : public IdleTimeSource {
public:
    explicit ScriptedIdleSource(std::deque<std::optional<double>> readings) : readings_(std::move(readings)) {}
    std::optional<double> readIdleSeconds() override
    {
        // A finished script reads as a failed reading from then on, so a test can list its good
        // values and let the rest fail.
        if (readings_.empty()) return std::nullopt;
        auto reading = readings_.front();
        readings_.pop_front();
        return reading;
    }

private:
    std::deque<std::optional<double>> readings_;
};

// Gives up with nullopt after `limit`, so a stream that yields nothing fails the caller's
// assertion instead of hanging the run.
std::optional<ActivitySignal> waitForSignal(ActivitySignalStream &stream, std::chrono::seconds limit = 5s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto signal = stream.tryNext()) return signal;
        std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
}

TEST(Tier0Sensor, FailedReadingsAreSkippedAndTheFirstGoodOneEmitsAtOnce)
{
    test::ensureCoreApplication();
    // The sub-millisecond interval truncates to no pause at all.
    Tier0Sensor sensor(0.0005, [] {
        return std::make_unique<ScriptedIdleSource>(std::deque<std::optional<double>>{std::nullopt, std::nullopt, 1.5});
    });
    auto stream = sensor.signalStream();
    const auto before = ClockReading::now().wall;
    const auto signal = waitForSignal(*stream);
    ASSERT_TRUE(signal);
    EXPECT_EQ(signal->eventsPerSecond, 0.0);
    EXPECT_EQ(signal->idleGapSeconds, 1.5);
    // The stream is already polling when `before` is taken, so the signal may carry a slightly
    // earlier time; the one second of slack allows for that.
    EXPECT_GE(signal->timestamp, before - 1.0);
    // From then on every reading fails: no signals, and the stream stays open.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(stream->tryNext());
    EXPECT_FALSE(stream->isCancelled());
}

TEST(Tier0Sensor, NoSourceMeansNoSignals)
{
    test::ensureCoreApplication();
    // The factory itself yields null here, unlike a source whose readings fail. The sensor must
    // still hand out a stream that can be asked for signals.
    Tier0Sensor sensor(0.001, [] { return std::unique_ptr<IdleTimeSource>(); });
    auto stream = sensor.signalStream();
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(stream->tryNext());
}

struct SessionCase {
    const char *type, *wayland, *display;
    DisplaySession expected;
};

TEST(DisplaySessionDetection, WaylandWinsWheneverItIsNamed)
{
    // Two rows pin the less obvious choices: a Wayland display name wins even with DISPLAY set and
    // no session type, and the type "x11" without a DISPLAY gives None.
    const SessionCase cases[] = {
        {"wayland", "", ":0", DisplaySession::Wayland},
        {"x11", "", ":0", DisplaySession::X11},
        {"", "wayland-0", ":0", DisplaySession::Wayland},
        {"", "", ":1", DisplaySession::X11},
        {"tty", "", "", DisplaySession::None},
        {"x11", "", "", DisplaySession::None},
    };
    for (const auto &c : cases)
        EXPECT_EQ(detectDisplaySession(c.type, c.wayland, c.display), c.expected)
            << c.type << " / " << c.wayland << " / " << c.display;
}

// Against the real X server of the test run: the idle time grows while nobody
// touches anything, input resets it, and the signals show the input.
class Tier0SensorOnX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty DISPLAY counts as unset. A skip in SetUp also keeps the test body from running.
        if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) GTEST_SKIP() << "no X server: DISPLAY is not set";
        if (QStandardPaths::findExecutable("xdotool").isEmpty()) GTEST_SKIP() << "xdotool is not installed";
        test::ensureCoreApplication();
    }

    static void movePointerTo(int x)
    {
        // execute() returns only once xdotool has exited, with 0 for success. A failed ASSERT
        // leaves this helper only, so the calling test goes on.
        ASSERT_EQ(QProcess::execute("xdotool", {"mousemove", QString::number(x), "300"}), 0);
    }

    // Waits until the X idle time reaches `atLeast`; other tests on the same server
    // may reset it meanwhile, so this waits rather than sleeps a fixed time.
    static std::optional<double> waitForIdle(IdleTimeSource &source, double atLeast)
    {
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        std::optional<double> idle;
        while (std::chrono::steady_clock::now() < deadline) {
            idle = source.readIdleSeconds();
            // A failed reading ends the wait at once as nullopt, while a timeout returns the last
            // reading, still below `atLeast`. Callers therefore check both the optional and its
            // value.
            if (!idle || *idle >= atLeast) return idle;
            std::this_thread::sleep_for(20ms);
        }
        return idle;
    }
};

TEST_F(Tier0SensorOnX11, InputResetsTheIdleTime)
{
    auto source = makeX11IdleTimeSource();
    const auto idle = waitForIdle(*source, 0.6);
    ASSERT_TRUE(idle) << "the X server has no MIT-SCREEN-SAVER extension";
    ASSERT_GE(*idle, 0.6);
    // The first move may change nothing if the pointer is already there; the second then surely
    // moves it, from 101 to 401.
    movePointerTo(101);
    movePointerTo(401);
    const auto afterInput = source->readIdleSeconds();
    ASSERT_TRUE(afterInput);
    EXPECT_LT(*afterInput, *idle);
}

TEST_F(Tier0SensorOnX11, SignalsFollowInput)
{
    Tier0Sensor sensor(0.05, makeX11IdleTimeSource);
    auto stream = sensor.signalStream();
    const auto first = waitForSignal(*stream);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->eventsPerSecond, 0.0);

    // Both start at values that fail the checks below, so a loop that receives no signals cannot
    // pass.
    double busiest = 0, smallestGap = 1e9;
    for (int i = 0; i < 24; ++i) {
        // Alternates between 650 and 150, so each round really moves the pointer.
        movePointerTo(i % 2 ? 150 : 650);
        std::this_thread::sleep_for(80ms);
        while (auto signal = stream->tryNext()) {
            busiest = std::max(busiest, signal->eventsPerSecond);
            smallestGap = std::min(smallestGap, signal->idleGapSeconds);
        }
    }
    EXPECT_GT(busiest, 0.5);
    EXPECT_LT(smallestGap, 0.5);
}

}  // namespace
}  // namespace quietlume
