#pragma once
// A frame of music is a few milliseconds of work every 40 ms. On a busy
// machine the kernel shares a core between the thread that wakes for a frame
// and another program's busy thread in slices of about 3 ms, so the frame is
// cut in pieces with the other thread's slices between them and ends late;
// beside eight busy threads, frames came late enough to empty the ring.
// Since Linux 6.12 a thread of the fair class may ask for a longer slice: it
// keeps its core that long once it has it. Its share of the CPU does not
// change; the other program gets its time back when the frame is done.
#include <chrono>

#include <sys/types.h>

namespace magentart::core {

// What the generation thread asks for: long enough for a one-thread frame of
// the small model to run whole on a core it shares with a busy thread.
inline constexpr std::chrono::microseconds kGenerationSlice{20'000};

// Asks that the calling thread may run up to `slice` at a stretch (the kernel
// bounds it to 0.1-100 ms). The thread keeps its scheduling class and its
// nice value. False when the kernel refused; a kernel older than 6.12 takes
// the request and ignores it.
bool request_time_slice(std::chrono::microseconds slice);

// The slice the kernel gives thread `tid` (0 for the calling thread); zero
// where the kernel does not say.
std::chrono::microseconds time_slice_of(pid_t tid);

}  // namespace magentart::core
