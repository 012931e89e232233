#pragma once

// SIGTERM and SIGINT end the app the way "Quit Quietlume" does: the handler
// only writes to a pipe, and the main thread runs `quit` when it reads it.

#include <functional>

namespace quietlume {

// Once per process. False (with a warning) when the pipe cannot be made.
bool quitOnTerminationSignals(std::function<void()> quit);

}  // namespace quietlume
