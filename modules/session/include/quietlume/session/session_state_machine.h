#pragma once

#include "quietlume/session/phase_signal.h"
#include "quietlume/session/session_config.h"

#include <optional>
#include <vector>

namespace quietlume {

// The focus-session timer. It has no clock of its own: time arrives through
// tick(). Every operation returns the events it caused, in time order; one that
// does not apply returns nothing and leaves the machine as it was.
class SessionStateMachine {
public:
    struct Event {
        enum class Type { phaseChanged, windDownStarted, extended, started, paused, resumed, finished };

        Type type = Type::started;
        // phaseChanged: from/to. windDownStarted: the phase in `to`. Unused fields
        // stay at their defaults so that equality compares only the payload.
        SessionPhaseKind from = SessionPhaseKind::idle;
        SessionPhaseKind to = SessionPhaseKind::idle;
        double seconds = 0;  // extended

        static Event phaseChanged(SessionPhaseKind from, SessionPhaseKind to)
        {
            return {Type::phaseChanged, from, to, 0};
        }
        static Event windDownStarted(SessionPhaseKind kind)
        {
            return {Type::windDownStarted, SessionPhaseKind::idle, kind, 0};
        }
        static Event extended(double seconds)
        {
            return {Type::extended, SessionPhaseKind::idle, SessionPhaseKind::idle, seconds};
        }
        static Event started() { return {Type::started}; }
        static Event paused() { return {Type::paused}; }
        static Event resumed() { return {Type::resumed}; }
        static Event finished() { return {Type::finished}; }

        friend bool operator==(const Event &, const Event &) = default;
    };
    using Events = std::vector<Event>;

    const std::optional<SessionConfig> &config() const { return m_config; }
    SessionPhaseKind kind() const { return m_kind; }
    double remainingInPhase() const { return m_remainingInPhase; }
    double elapsedTotal() const { return m_elapsedTotal; }
    int cycleIndex() const { return m_cycleIndex; }
    bool isPaused() const { return m_isPaused; }

    Events start(const SessionConfig &config);
    Events tick(double dt);
    Events pause();
    Events resume();
    Events extend(double seconds);
    Events endEarly();

    PhaseSignal phaseSignal() const;

    friend bool operator==(const SessionStateMachine &, const SessionStateMachine &) = default;

private:
    bool isRunningPhase() const { return m_kind == SessionPhaseKind::focus || m_kind == SessionPhaseKind::breakTime; }
    void endPhase(Events &events);

    std::optional<SessionConfig> m_config;
    SessionPhaseKind m_kind = SessionPhaseKind::idle;
    double m_remainingInPhase = 0;
    double m_elapsedTotal = 0;
    int m_cycleIndex = 0;
    bool m_isPaused = false;
    bool m_windDownAnnounced = false;
};

}  // namespace quietlume
