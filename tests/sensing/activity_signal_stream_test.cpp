#include "quietlume/sensing/activity_signal_stream.h"

#include "qt_test_support.h"
#include "stream_test_support.h"

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <thread>

namespace quietlume {
namespace {

using namespace std::chrono_literals;

// Emits one signal per pass, stamped with the pass number, and finishes after `passes`.
class CountingPoller final : public ActivityPoller {
public:
    CountingPoller(int passes, std::atomic<bool> &done, std::atomic<bool> &destroyedOnPollingThread,
                   std::thread::id consumerThread)
        : passes_(passes)
        , done_(done)
        , destroyedOnPollingThread_(destroyedOnPollingThread)
        , consumerThread_(consumerThread)
    {}
    ~CountingPoller() override
    {
        destroyedOnPollingThread_ = std::this_thread::get_id() != consumerThread_;
        done_ = true;
    }

    Step poll() override
    {
        const int pass = count_++;
        return {ActivitySignal{1, 0, 0, static_cast<double>(pass)}, count_ >= passes_};
    }

private:
    int passes_;
    int count_ = 0;
    std::atomic<bool> &done_;
    std::atomic<bool> &destroyedOnPollingThread_;
    std::thread::id consumerThread_;
};

// Yields a burst of signals, one a pass, then keeps polling without news. Reports
// once the whole burst has been handed on to the consumer's thread.
class BurstPoller final : public ActivityPoller {
public:
    BurstPoller(int burst, std::atomic<bool> &burstPosted) : burst_(burst), burstPosted_(burstPosted) {}

    Step poll() override
    {
        if (pass_ < burst_) return {ActivitySignal{1, 0, 0, static_cast<double>(pass_++)}, false};
        burstPosted_ = true;  // the stream posts each signal's news before its next pass
        return {};
    }

private:
    int burst_;
    int pass_ = 0;
    std::atomic<bool> &burstPosted_;
};

TEST(ActivitySignalStream, NewsQueuedForOneWaitReachesOnlyALiveConsumer)
{
    test::ensureCoreApplication();
    std::atomic<bool> started{false}, burstPosted{false};
    ActivitySignalStream stream(
        [&]() -> std::unique_ptr<ActivityPoller> {
            while (!started) std::this_thread::sleep_for(1ms);
            return std::make_unique<BurstPoller>(3, burstPosted);
        },
        1ms);
    auto takeThree = [&stream]() -> QCoro::Task<std::vector<double>> {
        std::vector<double> stamps;
        while (stamps.size() < 3)
            if (auto signal = co_await stream.next()) stamps.push_back(signal->timestamp);
        co_return stamps;
    };

    // The consumer waits before the burst, and all three pieces of news are queued
    // for that one wait before its thread gets to look.
    auto consumer = takeThree();
    started = true;
    while (!burstPosted) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(QCoro::waitFor(consumer), (std::vector<double>{0, 1, 2}));

    // The news left over must find no one: the consumer's waits have all ended.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_FALSE(stream.tryNext());
}

TEST(ActivitySignalStream, UnreadSignalsKeepOnlyTheNewestThenTheStreamEnds)
{
    test::ensureCoreApplication();
    std::atomic<bool> done{false}, onPollingThread{false};
    const auto consumer = std::this_thread::get_id();
    ActivitySignalStream stream([&] { return std::make_unique<CountingPoller>(100, done, onPollingThread, consumer); },
                                0ms, 8);
    while (!done) std::this_thread::sleep_for(1ms);

    const std::vector<ActivitySignal> received = QCoro::waitFor(test::drain(stream));
    ASSERT_EQ(received.size(), 8u);
    for (std::size_t i = 0; i < received.size(); ++i) EXPECT_EQ(received[i].timestamp, 92.0 + static_cast<double>(i));
    EXPECT_EQ(stream.droppedCount(), 92u);
    EXPECT_TRUE(onPollingThread);
}

TEST(ActivitySignalStream, CancelEndsAWaitingConsumerWithoutWaitingOutTheSleep)
{
    test::ensureCoreApplication();
    std::atomic<bool> done{false}, onPollingThread{false};
    const auto consumer = std::this_thread::get_id();
    auto stream = std::make_unique<ActivitySignalStream>(
        [&] { return std::make_unique<CountingPoller>(1000, done, onPollingThread, consumer); }, 1h);

    QTimer::singleShot(50ms, stream.get(), [&] { stream->cancel(); });
    const std::vector<ActivitySignal> received = QCoro::waitFor(test::drain(*stream));
    // The first pass yields one signal, then the poller sleeps for an hour until cancelled.
    EXPECT_LE(received.size(), 1u);
    EXPECT_TRUE(stream->isCancelled());
    stream.reset();  // joins the polling thread: would hang for the hour if the sleep ignored cancel
    EXPECT_TRUE(done);
}

}  // namespace
}  // namespace quietlume
