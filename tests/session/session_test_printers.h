/*
 * Prints a state machine event for GoogleTest, which finds PrintTo through the event's own
 * namespace, so the function must stay in quietlume.
 */
#pragma once

#include "quietlume/session/session_state_machine.h"

#include <ostream>

namespace quietlume {

// Readable failure messages for event lists.
inline void PrintTo(const SessionStateMachine::Event &e, std::ostream *os)
{
    using T = SessionStateMachine::Event::Type;
    // There is no default, so a type without a case here prints as nothing.
    switch (e.type) {
        case T::phaseChanged: *os << "phaseChanged(" << rawValue(e.from) << "->" << rawValue(e.to) << ")"; break;
        case T::windDownStarted: *os << "windDownStarted(" << rawValue(e.to) << ")"; break;
        case T::extended: *os << "extended(" << e.seconds << ")"; break;
        case T::started: *os << "started"; break;
        case T::paused: *os << "paused"; break;
        case T::resumed: *os << "resumed"; break;
        case T::finished: *os << "finished"; break;
    }
}

}  // namespace quietlume
