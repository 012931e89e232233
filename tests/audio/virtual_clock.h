#pragma once

#include "quietlume/audio/task_clock.h"

#include <coroutine>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace quietlume::testing {

// A clock that stands still until the test moves it: every sleep waits for advance(),
// which wakes the sleepers in time order. Tests see each requested sleep and never wait
// for real time.
class VirtualClock final : public TaskClock {
public:
    TimePoint now() const override { return m_now; }

    QCoro::Task<> sleep(Duration duration) override
    {
        sleeps.push_back(duration);
        co_await Wake{this, m_now + duration};
    }

    // Moves time forward, resuming each sleeper whose time comes on the way (and those
    // that fall due while it goes).
    void advance(Duration duration)
    {
        const TimePoint until = m_now + duration;
        while (!m_sleepers.empty() && m_sleepers.begin()->first.first <= until) {
            const auto first = m_sleepers.begin();
            m_now = first->first.first;
            const std::coroutine_handle<> handle = first->second;
            m_sleepers.erase(first);
            handle.resume();
        }
        m_now = until;
    }

    std::size_t pendingSleeps() const { return m_sleepers.size(); }

    std::vector<Duration> sleeps;

private:
    struct Wake {
        VirtualClock *clock;
        TimePoint at;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            clock->m_sleepers.emplace(std::pair(at, clock->m_order++), handle);
        }
        void await_resume() const noexcept {}
    };

    TimePoint m_now{};
    std::uint64_t m_order = 0;
    std::map<std::pair<TimePoint, std::uint64_t>, std::coroutine_handle<>> m_sleepers;
};

}  // namespace quietlume::testing
