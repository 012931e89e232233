#pragma once
#include <ostream>
#include <string>

namespace qlmlx::tool {

struct BenchOptions {
    std::string graph_path;
    std::string state_path;
    int frames = 200;
    int threads = 0;  // 0: the shared pool as configured (QLMLX_THREADS or the core count)
    int load = 0;     // busy threads running beside the frames
    int pace_ms = 0;  // a frame starts this long after the previous one started; 0: back to back
};

// The most busy threads --load accepts: a few per core of any desktop.
inline constexpr int kMaxLoadThreads = 64;
// The longest --pace: a second between frames.
inline constexpr int kMaxPaceMs = 1000;

// Calls a graph of the engine's calling convention (nine frame inputs, then the
// state; outputs the audio, then the new state) once per frame with the inputs
// a frame with default parameters gets, feeding the state back, and prints the
// first-call time, the median, 95th and 99th percentiles, and the frames slower
// than the 40 ms a frame of audio lasts, and the CPU time (user and system) the
// frames took on the calling thread and the pool's workers, their waits
// included; with more than one thread, the same for blocks of frames on one
// thread run between theirs, and the speed and CPU of the threads against it;
// then this core's measured rates, the
// frame's multiply-adds and bytes read, and the fastest the frame could run on
// one core, beside the median.
void run_bench(const BenchOptions& options, std::ostream& out);

// "bench FILE --state STATE.safetensors [--frames N] [--threads N] [--load N] [--pace MS]";
// returns the exit status (2 with `usage` on bad arguments).
int bench_command(int argc, char** argv, const char* usage);

}  // namespace qlmlx::tool
