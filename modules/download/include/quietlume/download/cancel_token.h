#pragma once

#include <mutex>

namespace quietlume {

// The one object the coordinator and the background fetch both touch: the
// coordinator sets it, the fetch reads it before every chunk it writes. It never
// goes back to false; a run that needs a fresh token makes a new one.
class CancelToken {
public:
    void cancel()
    {
        std::lock_guard lock(m_lock);
        m_cancelled = true;
    }

    bool isCancelled() const
    {
        std::lock_guard lock(m_lock);
        return m_cancelled;
    }

private:
    mutable std::mutex m_lock;
    bool m_cancelled = false;
};

}  // namespace quietlume
