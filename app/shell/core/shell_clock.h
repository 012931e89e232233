#pragma once

// Time and chance for the shell's loops (whispers, height reports, the deadline
// tick), behind small seams so that tests drive them by hand.

#include <QObject>

#include <functional>
#include <memory>

namespace quietlume {

class ShellClock {
public:
    virtual ~ShellClock() = default;

    // Seconds on a monotonic clock: a change of the wall clock does not move it.
    virtual double now() const = 0;

    // Runs `action` once, `seconds` from now, unless `context` is gone by then.
    // There is no cancel: callers compare a generation number when it fires.
    virtual void after(double seconds, QObject *context, std::function<void()> action) = 0;

    // The steady clock and precise single-shot timers of the running process.
    static std::shared_ptr<ShellClock> system();
};

// A uniformly drawn integer in [lowest, highest], both ends included.
using UniformInt = std::function<int(int lowest, int highest)>;

// Draws from the process-wide random generator.
UniformInt systemUniformInt();

}  // namespace quietlume
