#pragma once

#include <qcoro/qcorotask.h>

#include <functional>

namespace quietlume {

// How urgent detached engine work is: a load the user waits for runs at the normal
// priority, the encoders' warm-up and release at a lower one (a higher niceness).
enum class WorkPriority { userInitiated, utility };

// Runs `work` on a thread of its own and resumes the awaiting task with its answer on
// the thread that awaited. The thread is not joined: whatever `work` uses must be held
// by the function itself (the engine work holds the shared engine handle).
QCoro::Task<bool> runDetached(WorkPriority priority, std::function<bool()> work);

}  // namespace quietlume
