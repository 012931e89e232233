#include "quietlume/sensing/activity_signal_stream.h"

#include <qcoro/qcorosignal.h>

#include <system_error>

namespace quietlume {

ActivitySignalStream::ActivitySignalStream(PollerFactory makePoller, std::chrono::milliseconds pollInterval,
                                           std::size_t capacity, QObject *parent)
    : QObject(parent), pollInterval_(pollInterval), buffer_(capacity) {
    try {
        thread_ = std::thread([this, makePoller = std::move(makePoller)] { run(makePoller); });
    } catch (const std::system_error &) {
        // No thread to be had: an empty stream that has already ended.
        pollingEnded_ = true;
    }
}

ActivitySignalStream::~ActivitySignalStream() {
    cancel();
    if (thread_.joinable())
        thread_.join();
}

void ActivitySignalStream::run(PollerFactory makePoller) {
    std::unique_ptr<ActivityPoller> poller = makePoller ? makePoller() : nullptr;
    while (poller) {
        {
            std::lock_guard lock(mutex_);
            if (cancelled_)
                break;
        }
        ActivityPoller::Step step = poller->poll();
        if (step.signal) {
            {
                std::lock_guard lock(mutex_);
                if (buffer_.push(*step.signal))
                    ++dropped_;
            }
            notifyConsumer();
        }
        if (step.finished)
            break;
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, pollInterval_, [this] { return cancelled_; });
    }
    poller.reset(); // its resources belong to this thread
    {
        std::lock_guard lock(mutex_);
        pollingEnded_ = true;
    }
    notifyConsumer();
}

void ActivitySignalStream::notifyConsumer() {
    // Emitted from the stream's own thread, so that a consumer that has just found the
    // buffer empty is already listening when the news arrives.
    QMetaObject::invokeMethod(this, &ActivitySignalStream::changed, Qt::QueuedConnection);
}

QCoro::Task<std::optional<ActivitySignal>> ActivitySignalStream::next() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (cancelled_)
                co_return std::nullopt;
            if (auto signal = buffer_.pop())
                co_return signal;
            if (pollingEnded_)
                co_return std::nullopt;
        }
        co_await qCoro(this, &ActivitySignalStream::changed);
    }
}

std::optional<ActivitySignal> ActivitySignalStream::tryNext() {
    std::lock_guard lock(mutex_);
    if (cancelled_)
        return std::nullopt;
    return buffer_.pop();
}

void ActivitySignalStream::cancel() {
    {
        std::lock_guard lock(mutex_);
        if (cancelled_)
            return;
        cancelled_ = true;
        buffer_.clear(); // signals not yet consumed go with the stream
    }
    wake_.notify_all();
    Q_EMIT changed();
}

bool ActivitySignalStream::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

std::size_t ActivitySignalStream::droppedCount() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

} // namespace quietlume
