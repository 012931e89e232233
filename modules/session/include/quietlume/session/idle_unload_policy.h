#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace quietlume {

// Why the music model was unloaded; `reason` is shown to the user.
enum class UnloadTrigger { idle, systemSleep, memoryPressure };

QString reason(UnloadTrigger trigger);

// The quiet-period timer after which a loaded but silent model is unloaded. It
// never disarms itself: the owner disarms it when the music starts again.
class IdleUnloadPolicy {
public:
    static constexpr double defaultQuietPeriod = 600.0;
    static constexpr double kLongestQuietPeriod = 86400.0;

    explicit IdleUnloadPolicy(double quietPeriod) : m_quietPeriod(quietPeriod) {}

    // The period from QL_QUIET_SECONDS: a finite number of seconds from 0 to a
    // day. Anything else (absent, unreadable, NaN, infinite, negative, longer)
    // gives the default, so a stray value can neither unload at once by accident
    // nor push the unload out of reach.
    static double quietPeriodFromEnvironment(const std::optional<QString> &value);
    static double quietPeriodFromEnvironment();

    double quietPeriod() const { return m_quietPeriod; }
    const std::optional<QDateTime> &armedAt() const { return m_armedAt; }

    void armed(const QDateTime &now) { m_armedAt = now; }
    void disarm() { m_armedAt.reset(); }
    bool isArmed() const { return m_armedAt.has_value(); }
    std::optional<QDateTime> fireDate() const;
    std::optional<double> remaining(const QDateTime &now) const;  // seconds, never negative
    bool isDue(const QDateTime &now) const;

    static bool permitsUnload(bool isRunning, bool isLoaded, bool unloadInFlight)
    {
        return isLoaded && !isRunning && !unloadInFlight;
    }

    friend bool operator==(const IdleUnloadPolicy &, const IdleUnloadPolicy &) = default;

private:
    double m_quietPeriod;
    std::optional<QDateTime> m_armedAt;
};

}  // namespace quietlume
