#pragma once

#include <QDateTime>

namespace quietlume {

// The time of day as the app model sees it: dates for the deadline, the journal and
// kept sounds. Durations and sleeps use the steady TaskClock instead, so a wall clock
// stepped by NTP or by hand never stretches a loop. Tests give a clock they set.
class WallClock {
public:
    virtual ~WallClock() = default;
    virtual QDateTime now() const = 0;

    double unixSeconds() const { return double(now().toMSecsSinceEpoch()) / 1000.0; }
};

class SystemWallClock final : public WallClock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

// A clock that stands where the test puts it.
class SetWallClock final : public WallClock {
public:
    explicit SetWallClock(QDateTime at) : m_at(std::move(at)) {}
    QDateTime now() const override { return m_at; }
    void set(QDateTime at) { m_at = std::move(at); }
    void advance(double seconds) { m_at = m_at.addMSecs(qint64(seconds * 1000.0)); }

private:
    QDateTime m_at;
};

}  // namespace quietlume
