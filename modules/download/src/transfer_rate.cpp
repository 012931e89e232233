/*
 * Smooths a stream of byte counts into bytes per second, over windows of at least half a second.
 */
#include "quietlume/download/transfer_rate.h"

namespace quietlume {

double TransferRate::add(qint64 bytes, Clock::time_point now)
{
    constexpr double kMinimumWindowSeconds = 0.5;
    m_bytesSinceAnchor += bytes;
    if (!m_anchor) {
        m_anchor = now;
        return m_rate;
    }
    const double elapsed = std::chrono::duration<double>(now - *m_anchor).count();
    if (elapsed < kMinimumWindowSeconds) return m_rate;
    const double sample = static_cast<double>(m_bytesSinceAnchor) / elapsed;
    // A rate of 0 means no sample yet, so the first is taken whole; later, 200 after 100 gives 0.4
    // * 200 + 0.6 * 100 = 140.
    m_rate = m_rate != 0.0 ? 0.4 * sample + 0.6 * m_rate : sample;
    m_anchor = now;
    m_bytesSinceAnchor = 0;
    return m_rate;
}

void TransferRate::restart()
{
    m_rate = 0.0;
    m_anchor.reset();
    m_bytesSinceAnchor = 0;
}

}  // namespace quietlume
