/*
 * Works out when an unload is due. The quiet period, in seconds, is added to the time of arming,
 * and both remaining and isDue derive from that one fireDate, so they cannot disagree. While
 * nothing is armed there is no date, no remaining time, and isDue is false.
 */
#include "quietlume/session/idle_unload_policy.h"

#include <QProcessEnvironment>

#include <algorithm>
#include <cmath>

namespace quietlume {

QString reason(UnloadTrigger trigger)
{
    switch (trigger) {
        case UnloadTrigger::idle: return QStringLiteral("idle");
        case UnloadTrigger::systemSleep: return QStringLiteral("system sleep");
        case UnloadTrigger::memoryPressure: return QStringLiteral("memory pressure");
    }
    return QStringLiteral("idle");
}

double IdleUnloadPolicy::quietPeriodFromEnvironment(const std::optional<QString> &value)
{
    if (!value) return defaultQuietPeriod;
    bool ok = false;
    const double seconds = value->toDouble(&ok);
    // Zero is a valid period; text that is unreadable, negative, not finite or too long falls back
    // to the default.
    if (!ok || !std::isfinite(seconds) || seconds < 0 || seconds > kLongestQuietPeriod) return defaultQuietPeriod;
    return seconds;
}

double IdleUnloadPolicy::quietPeriodFromEnvironment()
{
    const auto env = QProcessEnvironment::systemEnvironment();
    const QString name = QStringLiteral("QL_QUIET_SECONDS");
    return quietPeriodFromEnvironment(env.contains(name) ? std::optional<QString>(env.value(name)) : std::nullopt);
}

std::optional<QDateTime> IdleUnloadPolicy::fireDate() const
{
    if (!m_armedAt) return std::nullopt;
    // Bounded so that no stored period can overflow the date arithmetic.
    const double ms = std::isnan(m_quietPeriod) ? 0.0 : std::clamp(m_quietPeriod * 1000, -1e15, 1e15);
    // A period of 1.5 adds 1500 ms; NaN adds nothing, so the date is the time of arming.
    return m_armedAt->addMSecs(static_cast<qint64>(std::llround(ms)));
}

std::optional<double> IdleUnloadPolicy::remaining(const QDateTime &now) const
{
    const auto fire = fireDate();
    if (!fire) return std::nullopt;
    // A date already passed gives 0, not a negative wait.
    return std::max(static_cast<double>(now.msecsTo(*fire)) / 1000.0, 0.0);
}

bool IdleUnloadPolicy::isDue(const QDateTime &now) const
{
    const auto fire = fireDate();
    return fire && now >= *fire;
}

}  // namespace quietlume
