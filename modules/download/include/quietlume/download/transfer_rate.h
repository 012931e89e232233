#pragma once

#include <QtGlobal>

#include <chrono>
#include <optional>

namespace quietlume {

// The smoothed transfer rate shown while bytes arrive: bytes are gathered over
// windows of at least half a second and each window's rate is blended into the
// previous one (0.4 new, 0.6 old), so the number changes calmly.
class TransferRate {
public:
    using Clock = std::chrono::steady_clock;

    // Counts bytes that crossed the network at `now`; returns the rate afterwards.
    double add(qint64 bytes, Clock::time_point now);
    // Forgets the window and the rate: a new run, or a reconnect after a wait.
    void restart();
    double bytesPerSecond() const { return m_rate; }

private:
    double m_rate = 0.0;
    std::optional<Clock::time_point> m_anchor;
    qint64 m_bytesSinceAnchor = 0;
};

}  // namespace quietlume
