#pragma once
#include <ostream>
#include <string>

namespace qlmlx::tool {

struct BenchOptions {
    std::string graph_path;
    std::string state_path;
    int frames = 200;
};

// Calls a graph of the engine's calling convention (nine frame inputs, then the
// state; outputs the audio, then the new state) once per frame with the inputs
// a frame with default parameters gets, feeding the state back, and prints the
// first-call, median and 95th-percentile times.
void run_bench(const BenchOptions& options, std::ostream& out);

// "bench FILE --state STATE.safetensors [--frames N]" from the command line;
// returns the exit status (2 with `usage` on bad arguments).
int bench_command(int argc, char** argv, const char* usage);

}  // namespace qlmlx::tool
