/*
 * Runs a session as a clock driven by tick: focus and break alternate, or focus repeats when there
 * is no break, until endEarly. Each call that changes the state returns the resulting events in
 * order and keeps no copy, so a caller that drops them loses them. phaseSignal reads the same
 * state without changing it.
 */
#include "quietlume/session/session_state_machine.h"

#include <algorithm>
#include <cmath>

namespace quietlume {

using Event = SessionStateMachine::Event;

SessionStateMachine::Events SessionStateMachine::start(const SessionConfig &config)
{
    m_config = config;
    m_kind = SessionPhaseKind::focus;
    m_remainingInPhase = config.focusSeconds;
    m_elapsedTotal = 0;
    m_cycleIndex = 1;
    m_isPaused = false;
    m_windDownAnnounced = false;
    // A restart is reported as a fresh start, whatever phase it interrupted.
    return {Event::started(), Event::phaseChanged(SessionPhaseKind::idle, SessionPhaseKind::focus)};
}

SessionStateMachine::Events SessionStateMachine::tick(double dt)
{
    // `!(dt > 0)` also refuses NaN; an infinite dt would step through phases for ever.
    if (!m_config || m_isPaused || !isRunningPhase() || !(dt > 0) || std::isinf(dt)) return {};

    Events events;
    const double windDown = m_config->windDownSeconds;
    double left = dt;
    // Step so that the wind-down line and each phase end fall on a step boundary;
    // one long tick can then cross several of them and report each in order.
    while (left > 0) {
        const bool armed = windDown > 0 && !m_windDownAnnounced;
        double step = std::min(m_remainingInPhase, left);
        // Stops the step on the wind-down line. With 40 s remaining, a wind-down of 30 and a tick
        // of 60, the steps are 10, then 30 to end the phase, then the last 20 in the next one.
        if (armed && windDown < m_remainingInPhase && m_remainingInPhase - windDown < step)
            step = m_remainingInPhase - windDown;
        // A negative break length must not run the clock backwards.
        step = std::max(step, 0.0);

        m_remainingInPhase -= step;
        m_elapsedTotal += step;

        // A phase no longer than the wind-down has no line to cross, so it is announced after the
        // first step that leaves some of it.
        if (armed && m_remainingInPhase > 0 && m_remainingInPhase <= windDown) {
            m_windDownAnnounced = true;
            events.push_back(Event::windDownStarted(m_kind));
        }
        if (m_remainingInPhase <= 0) endPhase(events);
        left -= step;
    }
    return events;
}

void SessionStateMachine::endPhase(Events &events)
{
    m_windDownAnnounced = false;
    const SessionPhaseKind ended = m_kind;
    if (ended == SessionPhaseKind::focus && m_config->breakSeconds) {
        m_kind = SessionPhaseKind::breakTime;
        // A break of zero or less is ended by the next step, which uses up no time but still
        // reports its phase change.
        m_remainingInPhase = *m_config->breakSeconds;
    } else {
        m_kind = SessionPhaseKind::focus;
        m_cycleIndex += 1;
        m_remainingInPhase = m_config->focusSeconds;
    }
    events.push_back(Event::phaseChanged(ended, m_kind));
}

SessionStateMachine::Events SessionStateMachine::pause()
{
    if (m_isPaused || !isRunningPhase()) return {};
    m_isPaused = true;
    return {Event::paused()};
}

SessionStateMachine::Events SessionStateMachine::resume()
{
    if (!m_isPaused) return {};
    m_isPaused = false;
    return {Event::resumed()};
}

SessionStateMachine::Events SessionStateMachine::extend(double seconds)
{
    if (!(seconds > 0) || !isRunningPhase()) return {};
    m_remainingInPhase += seconds;
    // Going back above the line arms the announcement again: 20 s left plus 60, with a wind-down
    // of 30, will be announced a second time.
    if (m_config && m_config->windDownSeconds < m_remainingInPhase) m_windDownAnnounced = false;
    return {Event::extended(seconds)};
}

SessionStateMachine::Events SessionStateMachine::endEarly()
{
    if (!isRunningPhase()) return {};
    const SessionPhaseKind previous = m_kind;
    m_kind = SessionPhaseKind::finished;
    m_remainingInPhase = 0;
    // resume looks only at this flag, so leaving it set would let a finished session report that
    // it resumed.
    m_isPaused = false;
    return {Event::phaseChanged(previous, SessionPhaseKind::finished), Event::finished()};
}

PhaseSignal SessionStateMachine::phaseSignal() const
{
    PhaseSignal signal{m_kind, m_remainingInPhase, m_elapsedTotal, m_cycleIndex, 0, false};
    if (m_config && isRunningPhase()) {
        const double windDown = m_config->windDownSeconds;
        if (windDown > 0 && m_remainingInPhase <= windDown) {
            signal.isWindingDown = true;
            // Rises from 0 at the line to 1 at the phase end: 15 s left of 30 gives 0.5.
            signal.cutoffProximity = std::clamp(1 - m_remainingInPhase / windDown, 0.0, 1.0);
        }
    }
    return signal;
}

}  // namespace quietlume
