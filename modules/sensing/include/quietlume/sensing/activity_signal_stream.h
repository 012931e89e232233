#pragma once

#include "quietlume/sensing/activity_signal.h"
#include "quietlume/sensing/newest_buffer.h"

#include <QObject>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace quietlume {

// The work of one sensing pass, run on the stream's polling thread. The poller is
// made, used and destroyed on that thread, so it may own thread-bound resources.
class ActivityPoller {
public:
    struct Step {
        std::optional<ActivitySignal> signal;
        bool finished = false; // the source is gone for good: end the stream
    };

    virtual ~ActivityPoller() = default;
    virtual Step poll() = 0;
};

// A stream of activity signals fed by a polling thread of its own. The stream lives
// in its consumer's thread; the consumer awaits next() until it returns nothing.
// Cancelling stops the polling at once (a pending sleep is cut short) and ends a
// waiting next(). Destroying the stream cancels it; keep the stream alive while a
// next() is pending.
class ActivitySignalStream : public QObject {
    Q_OBJECT
public:
    // About half a minute of signals at two a second.
    static constexpr std::size_t kDefaultCapacity = 64;

    using PollerFactory = std::function<std::unique_ptr<ActivityPoller>()>;

    ActivitySignalStream(PollerFactory makePoller, std::chrono::milliseconds pollInterval,
                         std::size_t capacity = kDefaultCapacity, QObject *parent = nullptr);
    ~ActivitySignalStream() override;

    // The oldest buffered signal, waiting for one when none is buffered. Nothing once
    // the stream is cancelled, or once its poller has finished and the buffer is drained.
    QCoro::Task<std::optional<ActivitySignal>> next();
    // The oldest buffered signal, without waiting.
    std::optional<ActivitySignal> tryNext();

    void cancel();
    bool isCancelled() const;
    // Signals dropped because the buffer was full.
    std::size_t droppedCount() const;

Q_SIGNALS:
    // A signal was buffered, or the stream ended. Always delivered in the stream's thread.
    void changed();

private:
    void run(PollerFactory makePoller);
    void notifyConsumer();

    const std::chrono::milliseconds pollInterval_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    NewestBuffer<ActivitySignal> buffer_;
    std::size_t dropped_ = 0;
    bool cancelled_ = false;
    bool pollingEnded_ = false;
    std::thread thread_;
};

} // namespace quietlume
