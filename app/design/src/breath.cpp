/*
 * Runs a pulsing level on a timer while it is wanted and the sight watch lets it. Changes of wish,
 * sight or reduced motion all meet in one refresh, which starts or stops the timer.
 */
#include "breath.h"

#include "assign_changed.h"
#include "motion_rules.h"
#include "sight_watch.h"
#include "theme.h"

namespace quietlume {

Breath::Breath(QQuickItem *parent) : QQuickItem(parent), m_sight(new SightWatch(this))
{
    m_timer.setInterval(kBreathStepMs);
    connect(&m_timer, &QTimer::timeout, this, &Breath::step);
    connect(m_sight, &SightWatch::changed, this, &Breath::refresh);
    connect(Theme::instance(), &Theme::reduceMotionChanged, this, &Breath::refresh);
}

void Breath::setWanted(bool wanted)
{
    if (assignChanged(this, m_wanted, wanted, &Breath::wantedChanged)) refresh();
}

void Breath::refresh()
{
    const bool run = m_sight->lets(m_wanted);
    // Repeated triggers end here, so a running breath is not restarted midway.
    if (run == m_timer.isActive()) return;
    if (run) {
        // Every breath starts bright, where a resting dot is.
        m_since.start();
        assignChanged(this, m_level, 1.0, &Breath::levelChanged);
        m_timer.start();
    } else {
        m_timer.stop();
    }
    emit runningChanged();
}

void Breath::step()
{
    // The level follows elapsed time rather than a count of ticks, so late ticks do not slow the
    // breath.
    assignChanged(this, m_level, breathLevel(double(m_since.elapsed()) / 1000), &Breath::levelChanged);
}

}  // namespace quietlume
