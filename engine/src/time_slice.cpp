#include "time_slice.h"

#include <cstdint>

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace magentart::core {

namespace {

// The kernel's scheduling attributes (sched_setattr(2)); glibc declares no
// wrapper, and the kernel's own header clashes with <sched.h>.
struct sched_attr {
    std::uint32_t size;
    std::uint32_t sched_policy;
    std::uint64_t sched_flags;
    std::int32_t sched_nice;
    std::uint32_t sched_priority;
    std::uint64_t sched_runtime;  // for the fair class: the slice asked for, in nanoseconds
    std::uint64_t sched_deadline;
    std::uint64_t sched_period;
    std::uint32_t sched_util_min;
    std::uint32_t sched_util_max;
};

bool read_attributes(pid_t tid, sched_attr& attr)
{
    attr = {};
    return syscall(SYS_sched_getattr, tid, &attr, sizeof attr, 0) == 0;
}

}  // namespace

bool request_time_slice(std::chrono::microseconds slice)
{
    // Setting the attributes sets the policy and the nice value too, so they
    // are written back as they are: a user's `nice` stays.
    sched_attr attr{};
    if (!read_attributes(0, attr)) return false;
    if (attr.sched_policy != SCHED_OTHER && attr.sched_policy != SCHED_BATCH) return false;
    attr.size = sizeof attr;
    attr.sched_runtime = static_cast<std::uint64_t>(std::chrono::nanoseconds(slice).count());
    return syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
}

std::chrono::microseconds time_slice_of(pid_t tid)
{
    sched_attr attr{};
    if (!read_attributes(tid, attr) || (attr.sched_policy != SCHED_OTHER && attr.sched_policy != SCHED_BATCH))
        return {};
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::nanoseconds(attr.sched_runtime));
}

}  // namespace magentart::core
