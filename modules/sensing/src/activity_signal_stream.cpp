#include "quietlume/sensing/activity_signal_stream.h"

#include <system_error>
#include <utility>

namespace quietlume {

// Suspends next() until the stream's thread hears of a new signal or of the end.
// The stream holds the suspended coroutine itself and resumes it exactly once, from
// an event addressed to the stream. A per-wait signal connection would not do: with
// a busy poller several notifications can be queued for one wait, and those left
// over would land on an awaiter whose coroutine frame had already moved on or been
// freed.
class ActivitySignalStream::ConsumerWait {
public:
    explicit ConsumerWait(ActivitySignalStream &stream) : stream_(stream) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> consumer) { stream_.waitingConsumers_.push_back(consumer); }
    void await_resume() const noexcept {}

private:
    ActivitySignalStream &stream_;
};

ActivitySignalStream::ActivitySignalStream(PollerFactory makePoller, std::chrono::milliseconds pollInterval,
                                           std::size_t capacity, QObject *parent)
    : QObject(parent), pollInterval_(pollInterval), buffer_(capacity)
{
    try {
        thread_ = std::thread([this, makePoller = std::move(makePoller)] { run(makePoller); });
    } catch (const std::system_error &) {
        // No thread to be had: an empty stream that has already ended.
        pollingEnded_ = true;
    }
}

ActivitySignalStream::~ActivitySignalStream()
{
    // No wake is posted: events still queued for this object are discarded with it.
    stopPolling();
    if (thread_.joinable()) thread_.join();
}

void ActivitySignalStream::run(PollerFactory makePoller)
{
    std::unique_ptr<ActivityPoller> poller = makePoller ? makePoller() : nullptr;
    while (poller) {
        {
            std::lock_guard lock(mutex_);
            if (cancelled_) break;
        }
        ActivityPoller::Step step = poller->poll();
        if (step.signal) {
            {
                std::lock_guard lock(mutex_);
                if (buffer_.push(*step.signal)) ++dropped_;
            }
            notifyConsumer();
        }
        if (step.finished) break;
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, pollInterval_, [this] { return cancelled_; });
    }
    poller.reset();  // its resources belong to this thread
    {
        std::lock_guard lock(mutex_);
        pollingEnded_ = true;
    }
    notifyConsumer();
}

void ActivitySignalStream::notifyConsumer()
{
    // Handled in the stream's own thread, so that a consumer that has just found the
    // buffer empty is already suspended when the news arrives.
    QMetaObject::invokeMethod(
        this, [this] { wakeConsumers(); }, Qt::QueuedConnection);
}

void ActivitySignalStream::wakeConsumers()
{
    // Taken before anyone runs: a resumed consumer may wait again, or end and destroy
    // the stream, so nothing here touches the stream after the first resume.
    const std::vector<std::coroutine_handle<>> waiting = std::exchange(waitingConsumers_, {});
    Q_EMIT changed();
    for (const std::coroutine_handle<> consumer : waiting) consumer.resume();
}

QCoro::Task<std::optional<ActivitySignal>> ActivitySignalStream::next()
{
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (cancelled_) co_return std::nullopt;
            if (auto signal = buffer_.pop()) co_return signal;
            if (pollingEnded_) co_return std::nullopt;
        }
        co_await ConsumerWait(*this);
    }
}

std::optional<ActivitySignal> ActivitySignalStream::tryNext()
{
    std::lock_guard lock(mutex_);
    if (cancelled_) return std::nullopt;
    return buffer_.pop();
}

void ActivitySignalStream::cancel()
{
    if (stopPolling()) notifyConsumer();
}

bool ActivitySignalStream::stopPolling()
{
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return false;
        cancelled_ = true;
        buffer_.clear();  // signals not yet consumed go with the stream
    }
    wake_.notify_all();
    return true;
}

bool ActivitySignalStream::isCancelled() const
{
    std::lock_guard lock(mutex_);
    return cancelled_;
}

std::size_t ActivitySignalStream::droppedCount() const
{
    std::lock_guard lock(mutex_);
    return dropped_;
}

}  // namespace quietlume
