#pragma once

#include "quietlume/sensing/activity_signal.h"
#include "quietlume/sensing/newest_buffer.h"

#include <QObject>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quietlume {

// The work of one sensing pass, run on the stream's polling thread. The poller is
// made, used and destroyed on that thread, so it may own thread-bound resources.
class ActivityPoller {
public:
    struct Step {
        std::optional<ActivitySignal> signal;
        bool finished = false;  // the source is gone for good: end the stream
    };

    virtual ~ActivityPoller() = default;
    virtual Step poll() = 0;
};

// A stream of activity signals fed by a polling thread of its own. The stream lives
// in its consumer's thread; the consumer awaits next() there until it returns
// nothing. Cancelling stops the polling at once (a pending sleep is cut short) and
// ends a waiting next(); cancel() may be called from any thread. Destroying the
// stream stops the polling; keep the stream alive while a next() is pending.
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
    // Must be awaited in the stream's thread.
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
    class ConsumerWait;

    void run(PollerFactory makePoller);
    // True when this call is the one that ended the polling.
    bool stopPolling();
    void notifyConsumer();
    void wakeConsumers();

    const std::chrono::milliseconds pollInterval_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    NewestBuffer<ActivitySignal> buffer_;
    std::size_t dropped_ = 0;
    bool cancelled_ = false;
    bool pollingEnded_ = false;
    // Suspended next() calls; touched only in the stream's thread.
    std::vector<std::coroutine_handle<>> waitingConsumers_;
    std::thread thread_;
};

}  // namespace quietlume
