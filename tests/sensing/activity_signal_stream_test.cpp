#include "quietlume/sensing/activity_signal_stream.h"

#include "qt_test_support.h"
#include "stream_test_support.h"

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
        : passes_(passes), done_(done), destroyedOnPollingThread_(destroyedOnPollingThread),
          consumerThread_(consumerThread) {}
    ~CountingPoller() override {
        destroyedOnPollingThread_ = std::this_thread::get_id() != consumerThread_;
        done_ = true;
    }

    Step poll() override {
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

TEST(ActivitySignalStream, UnreadSignalsKeepOnlyTheNewestThenTheStreamEnds) {
    test::ensureCoreApplication();
    std::atomic<bool> done{false}, onPollingThread{false};
    const auto consumer = std::this_thread::get_id();
    ActivitySignalStream stream(
        [&] { return std::make_unique<CountingPoller>(100, done, onPollingThread, consumer); }, 0ms, 8);
    while (!done)
        std::this_thread::sleep_for(1ms);

    const std::vector<ActivitySignal> received = QCoro::waitFor(test::drain(stream));
    ASSERT_EQ(received.size(), 8u);
    for (std::size_t i = 0; i < received.size(); ++i)
        EXPECT_EQ(received[i].timestamp, 92.0 + static_cast<double>(i));
    EXPECT_EQ(stream.droppedCount(), 92u);
    EXPECT_TRUE(onPollingThread);
}

TEST(ActivitySignalStream, CancelEndsAWaitingConsumerWithoutWaitingOutTheSleep) {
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
    stream.reset(); // joins the polling thread: would hang for the hour if the sleep ignored cancel
    EXPECT_TRUE(done);
}

} // namespace
} // namespace quietlume
