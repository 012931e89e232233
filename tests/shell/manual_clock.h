/*
 * Gives tests a clock whose time moves only in advance(), which runs the due actions on the
 * caller's thread.
 */
#pragma once

// A clock the test moves by hand; timers fire in due order as it passes them.

#include "shell_clock.h"

#include <QPointer>

#include <map>
#include <utility>

namespace quietlume::test {

class ManualClock final : public ShellClock {
public:
    double now() const override { return m_now; }

    void after(double seconds, QObject *context, std::function<void()> action) override
    {
        // The sequence number keeps timers with the same due time apart in the map and fires them
        // in the order they were added.
        m_pending.emplace(std::pair(m_now + seconds, m_sequence++), Timer{context, std::move(action)});
    }

    void advance(double seconds)
    {
        const double until = m_now + seconds;
        while (!m_pending.empty() && m_pending.begin()->first.first <= until) {
            const auto first = m_pending.begin();
            // Time stands at the timer's own due time while its action runs, so a timer the action
            // adds counts from there and still fires in this call if due by until.
            m_now = first->first.first;
            const bool alive = !first->second.context.isNull();
            // The action is moved out and its entry erased before the call, so the action can add
            // timers freely.
            const std::function<void()> action = std::move(first->second.action);
            m_pending.erase(first);
            if (alive) action();
        }
        m_now = until;
    }

    size_t pendingCount() const { return m_pending.size(); }

private:
    struct Timer {
        QPointer<QObject> context;
        std::function<void()> action;
    };
    double m_now = 1000;
    unsigned long m_sequence = 0;
    std::map<std::pair<double, unsigned long>, Timer> m_pending;
};

}  // namespace quietlume::test
