// Figures of the generation engine playing the benchmark model (the music
// model's shape, in its fused and its CPU-recorded form) through the realtime
// runner, as the app plays it: the audio is read with ql_read_audio in
// 512-sample callbacks at the pace of 48 kHz, with a ring of three frames, so
// a frame that comes late is heard as an underrun.
//  - the time of one frame as the runner measures it (ql_frame_ms: median,
//    p95, worst) and the underruns, on a quiet machine and beside a
//    concurrent CPU load of N busy threads in another process (default: one
//    per core);
//  - what playing costs: the process's CPU time (user and system) as a share
//    of one core and per frame, and the threads the frames ran on; then by
//    thread: the generation thread (with the times a frame it was put on a
//    core, its wake-ups, and its frames' ql_frame_ms added up as a share of
//    the wall time), the pool's workers, and the rest (the audio reads);
//  - `qlm-mlxfn bench` on the same graph and state at the threads the engine
//    played on, quiet and beside the same load, and the engine's median as a
//    multiple of its: once with frames back to back, once with a frame every
//    40 ms as the engine plays them (after 35 ms idle a frame finds less of
//    its weights in the caches);
//  - the cost of ql_read_audio per callback (median and p95).
// Usage: quietlume_engine_bench [seconds per run] [load threads]   (default 5, cores)
// The model's threads are the engine's choice (as few as keep frames quick),
// or exactly QLMLX_THREADS when that is set.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "bench_percentile.h"
#include "qlmlx/thread_pool.h"
#include "quietlume/busy_load.h"
#include "quietlume/quietlume_core.h"

namespace {

using Clock = std::chrono::steady_clock;
using quietlume::bench::percentile;

constexpr std::uint64_t kCallback = 512;
constexpr double kCallbackSeconds = double(kCallback) / 48000.0;
constexpr std::uint64_t kFrameSamples = 1920;
// Three frames queued: the least the runner keeps, so lateness is heard soon.
constexpr std::uint64_t kRingSamples = 5760;
// Frames of the graph's own bench for each comparison.
constexpr int kBenchFrames = 150;
// The pace the engine plays frames at.
constexpr int kFramePaceMs = 40;
// Frames whose time includes planning the graph, left out of the figures.
constexpr std::size_t kWarmFrames = 2;

double process_cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A thread's CPU time and the times it was put on a core, from the kernel's
// schedstat (run time in nanoseconds, wait, count).
struct ThreadRun {
    double cpu_seconds = 0;
    double runs = 0;
};

// The runner's generation thread, found by its name; zeros when there is none.
ThreadRun generation_thread_run()
{
    namespace fs = std::filesystem;
    std::error_code error;
    for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task", error)) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name != "ql-generate") continue;
        unsigned long long run_ns = 0, wait_ns = 0, runs = 0;
        std::ifstream(task.path() / "schedstat") >> run_ns >> wait_ns >> runs;
        return {double(run_ns) * 1e-9, double(runs)};
    }
    return {};
}

double workers_cpu_seconds()
{
    return std::chrono::duration<double>(qlmlx::ThreadPool::shared().workers_cpu_time()).count();
}

struct PlayFigures {
    std::vector<double> frame_ms;
    std::uint64_t underruns = 0;
    double cpu_seconds = 0;
    ThreadRun generation;
    double workers_seconds = 0;
    double wall_seconds = 0;
    double frames_played = 0;
    // Per callback: the threads the engine wanted, and those taking part
    // (fewer while other programs hold the cores).
    std::map<unsigned, int> threads_wanted;
    std::map<unsigned, int> threads_seen;
};

// Plays for `seconds`, reading as an audio callback would.
PlayFigures play(ql_handle handle, double seconds)
{
    PlayFigures f;
    ql_set_buffer_size(handle, kRingSamples);
    ql_start(handle);
    // Reading starts once the ring is full, as an output stream starts after its first buffer.
    while (ql_buffer_available(handle) < kRingSamples - kFrameSamples)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::uint64_t dropped_before = ql_dropped_frames(handle);
    std::vector<float> left(kCallback), right(kCallback);
    const ThreadRun generation_before = generation_thread_run();
    const double workers_before = workers_cpu_seconds();
    const double cpu_before = process_cpu_seconds();
    const auto began = Clock::now();
    auto next = began;
    float last_ms = ql_frame_ms(handle);
    std::size_t frames = 0;
    while (Clock::now() - began < std::chrono::duration<double>(seconds)) {
        next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kCallbackSeconds));
        ql_read_audio(handle, left.data(), right.data(), kCallback);
        ++f.threads_wanted[qlmlx::ThreadPool::shared().wanted()];
        ++f.threads_seen[qlmlx::ThreadPool::shared().active()];
        // The runner's figure changes once per frame: one look per callback sees
        // each as long as frames come no closer than a callback apart (the
        // 40 ms pace, or catching up with frames slower than a callback), and
        // the player itself costs next to nothing.
        const float ms = ql_frame_ms(handle);
        if (ms != last_ms) {
            last_ms = ms;
            if (++frames > kWarmFrames) f.frame_ms.push_back(ms);
        }
        std::this_thread::sleep_until(next);
    }
    f.wall_seconds = std::chrono::duration<double>(Clock::now() - began).count();
    f.cpu_seconds = process_cpu_seconds() - cpu_before;
    const ThreadRun generation_after = generation_thread_run();
    f.generation = {generation_after.cpu_seconds - generation_before.cpu_seconds,
                    generation_after.runs - generation_before.runs};
    f.workers_seconds = workers_cpu_seconds() - workers_before;
    f.frames_played = double(std::max<std::size_t>(frames, 1));
    f.underruns = ql_dropped_frames(handle) - dropped_before;
    ql_stop(handle);
    return f;
}

// The threads most callbacks saw taking part.
unsigned usual_threads(const std::map<unsigned, int>& seen)
{
    const auto most =
        std::max_element(seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return most == seen.end() ? 1u : most->first;
}

// `qlm-mlxfn bench` on the same graph and state at `threads`, a frame every
// `pace_ms` (0: back to back), in a process of its own; its median frame time,
// or 0 when it did not run.
double graph_bench_median(const std::string& form, unsigned threads, int frames, int pace_ms)
{
    const std::string dir = QL_BENCH_MODEL_DIR;
    const std::string command = std::string(QL_MLXFN_TOOL) + " bench " + dir + "/bench_model_" + form +
                                ".mlxfn --state " + dir + "/bench_model_" + form + "_state.safetensors --frames " +
                                std::to_string(frames) + " --threads " + std::to_string(threads) + " --pace " +
                                std::to_string(pace_ms) + " 2>/dev/null";
    std::fflush(stdout);
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return 0;
    double median = 0;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) std::sscanf(line, "median: %lf ms", &median);
    pclose(pipe);
    return median;
}

// The engine's frame beside the graph's own bench at the threads it played on.
void report_against_bench(const char* form, const char* setting, const PlayFigures& f)
{
    const unsigned threads = usual_threads(f.threads_seen);
    const double engine = percentile(f.frame_ms, 0.5);
    for (const int pace_ms : {0, kFramePaceMs}) {
        const double bench = graph_bench_median(form, threads, kBenchFrames, pace_ms);
        const std::string pace = pace_ms > 0 ? "one every " + std::to_string(pace_ms) + " ms" : "back to back";
        std::printf("%-6s %-22s qlm-mlxfn bench, %u thread%s, %-16s median %6.2f; the engine's is %.2fx that\n", form,
                    setting, threads, threads == 1 ? "" : "s", (pace + ":").c_str(), bench,
                    bench > 0 ? engine / bench : 0.0);
    }
}

void report(const char* form, const char* setting, const PlayFigures& f, double seconds)
{
    std::printf(
        "%-6s %-22s ql_frame_ms median %6.2f  p95 %6.2f  max %6.2f over %4zu frames; underruns %llu in %.0f s\n", form,
        setting, percentile(f.frame_ms, 0.5), percentile(f.frame_ms, 0.95), percentile(f.frame_ms, 1.0),
        f.frame_ms.size(), static_cast<unsigned long long>(f.underruns), seconds);
    auto counts = [](const std::map<unsigned, int>& seen) {
        std::string text;
        for (const auto& [count, callbacks] : seen)
            text += " " + std::to_string(count) + ":" + std::to_string(callbacks);
        return text;
    };
    std::printf(
        "%-6s %-22s CPU %5.1f %% of a core, %6.2f ms per frame; threads (count:callbacks) wanted%s, taking "
        "part%s\n",
        form, setting, 100.0 * f.cpu_seconds / f.wall_seconds, 1000.0 * f.cpu_seconds / f.frames_played,
        counts(f.threads_wanted).c_str(), counts(f.threads_seen).c_str());
    const double frames_seconds = std::accumulate(f.frame_ms.begin(), f.frame_ms.end(), 0.0) / 1000.0;
    auto share = [&](double cpu) { return 100.0 * cpu / f.wall_seconds; };
    std::printf(
        "%-6s %-22s CPU by thread: generation %5.1f %% (put on a core %.1f times a frame; its frames' ql_frame_ms "
        "add up to %.1f %% of the time), pool workers %.1f %%, the rest (the audio reads) %.1f %%\n",
        form, setting, share(f.generation.cpu_seconds), f.generation.runs / f.frames_played, share(frames_seconds),
        share(f.workers_seconds), share(f.cpu_seconds - f.generation.cpu_seconds - f.workers_seconds));
}

// A busy machine: other programs' threads, in a process of their own so that
// the engine's CPU figures stay its own.
class LoadProcess {
public:
    LoadProcess(int threads, std::chrono::seconds limit)
    {
        std::fflush(stdout);
        pid_ = fork();
        if (pid_ != 0) return;
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        {
            const quietlume::BusyLoad load(threads, limit);
            std::this_thread::sleep_for(limit);
        }
        _exit(0);
    }
    ~LoadProcess()
    {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    LoadProcess(const LoadProcess&) = delete;
    LoadProcess& operator=(const LoadProcess&) = delete;

private:
    pid_t pid_ = -1;
};

// ql_read_audio per callback from a full ring with the generation thread stopped
// (the copy, the crossfade check, the gain and the recording test).
void read_cost(ql_handle handle)
{
    constexpr std::uint64_t kFullRing = 32768;
    ql_set_buffer_size(handle, kFullRing);
    std::vector<float> left(kCallback), right(kCallback);
    std::vector<double> read_ns;
    for (int round = 0; round < 2; ++round) {
        ql_start(handle);
        while (ql_buffer_available(handle) < kFullRing - kFrameSamples)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ql_stop(handle);
        while (ql_buffer_available(handle) >= kCallback) {
            const auto t0 = Clock::now();
            ql_read_audio(handle, left.data(), right.data(), kCallback);
            read_ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
        }
    }
    std::printf("ql_read_audio, 512 samples: median %.0f ns, p95 %.0f ns over %zu callbacks (budget 10.7 ms)\n",
                percentile(read_ns, 0.5), percentile(read_ns, 0.95), read_ns.size());
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const int load_threads = argc > 2 ? std::atoi(argv[2]) : int(std::thread::hardware_concurrency());
    const std::string resources = std::string(QL_DEMO_WEIGHTS_DIR) + "/resources";
    const char* threads = std::getenv("QLMLX_THREADS");
    std::printf("model threads: %s; load: %d busy threads; %.0f s per run\n",
                threads ? threads : "as the frames need (at most the cores, 8)", load_threads, seconds);
    bool first = true;
    for (const char* form : {"fused", "cpu"}) {
        const std::string graph = std::string(QL_BENCH_MODEL_DIR) + "/bench_model_" + form + ".mlxfn";
        ql_handle handle = ql_create();
        if (handle == nullptr || !ql_load(handle, resources.c_str(), graph.c_str())) {
            std::printf("engine bench: %s could not be loaded; no figures\n", graph.c_str());
            ql_destroy(handle);
            return 1;
        }
        const PlayFigures quiet = play(handle, seconds);
        report(form, "quiet", quiet, seconds);
        report_against_bench(form, "quiet", quiet);
        {
            const LoadProcess load(load_threads, std::chrono::seconds(int(seconds) + 120));
            const std::string setting = "beside " + std::to_string(load_threads) + " busy threads";
            const PlayFigures loaded = play(handle, seconds);
            report(form, setting.c_str(), loaded, seconds);
            report_against_bench(form, setting.c_str(), loaded);
        }
        if (first) read_cost(handle);
        first = false;
        ql_destroy(handle);
    }
    return 0;
}
