#include "bench.h"

#include <time.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "condition_tokens.h"
#include "frame_work.h"
#include "machine_rates.h"
#include "midi_note_tracker.h"
#include "mlx_engine_impl.h"
#include "model_graph.h"
#include "qlmlx/mlx.h"
#include "qlmlx/thread_pool.h"
#include "quietlume/busy_load.h"
#include "time_slice.h"

namespace qlmlx::tool {
namespace {

namespace core = magentart::core;

// The small model tier is accepted only below this 95th-percentile frame time.
constexpr double kSmallTierP95Ms = 16.84;
// A frame of audio lasts this long: a slower frame is a gap in the music.
constexpr double kFrameMs = 40.0;
// Frames in a row at one thread count when two are compared.
constexpr int kBlockFrames = 5;
// The load stops by itself after this long even if the run never ends.
constexpr std::chrono::minutes kLoadLimit{30};

array tokens_array(const core::ConditionTokens& tokens)
{
    return array(tokens.data(), Shape{1, 1, core::kConditionLength});
}

// The nine fixed inputs exactly as the engine fills them for a frame with the
// default style, no notes and the default sampling parameters.
std::vector<array> frame_inputs()
{
    core::ConditionTokens condition{};
    core::write_style_tokens(condition, core::kDefaultMusicCoCaTokensPiano);
    core::MidiNoteTracker notes;
    core::populate_condition_tokens(condition, notes, core::NoteSettings{});
    const core::FrameParameters p;
    const int32_t no_forced_tokens = 0;
    return {tokens_array(condition),
            array(&p.temperature, Shape{1}),
            array(&p.top_k, Shape{1}),
            array(&p.cfg_musiccoca, Shape{1}),
            array(&p.cfg_notes, Shape{1}),
            array(&p.cfg_drums, Shape{1}),
            tokens_array(core::without_style(condition)),
            tokens_array(core::without_notes(condition)),
            array(&no_forced_tokens, Shape{1, 0, 12})};
}

// "state_0", "state_1", ... up to the first missing index, as the engine reads them.
std::vector<array> load_state(const std::string& path)
{
    const auto tensors = load_safetensors(path).first;
    std::vector<array> state;
    for (size_t i = 0;; ++i) {
        const auto it = tensors.find("state_" + std::to_string(i));
        if (it == tensors.end()) break;
        state.push_back(it->second);
    }
    if (state.empty()) throw std::runtime_error(path + " holds no state_0 tensor");
    return state;
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    const auto rank = size_t(std::max(1.0, std::ceil(p * double(v.size()))));
    return v[std::min(v.size(), rank) - 1];
}

// The trace a call with `args` runs: the first whose inputs match them.
const Trace& called_trace(const MlxfnFile& file, const std::vector<array>& args)
{
    for (const Trace& t : file.traces) {
        if (t.input_sigs.size() != args.size()) continue;
        bool match = true;
        for (size_t i = 0; i < args.size() && match; ++i) {
            const InputSignature& s = t.input_sigs[i];
            match = s.dtype == args[i].dtype() && s.shape.size() == args[i].shape().size() &&
                    (file.shapeless || s.shape == args[i].shape());
        }
        if (match) return t;
    }
    throw std::runtime_error("no trace of the graph takes the frame inputs and the state");
}

// This core's rates, the frame's work, and the fastest the frame could run
// on one core with each set of vector instructions, beside the median; with
// more threads, also the fastest on that many cores, whose reads share the
// memory's bandwidth.
void print_limit(const FrameWork& work, double median_ms, unsigned threads, std::ostream& out)
{
    const MachineRates rates = measure_machine_rates(threads);
    char line[320];
    std::snprintf(line, sizeof line,
                  "this core: FMA %.1f G multiply-adds/s with AVX2, %.1f G/s with AVX-512; memory read %.1f GB/s\n"
                  "frame work: %.1f M multiply-adds, %.1f MB read\n",
                  rates.fma_avx2 / 1e9, rates.fma_avx512 / 1e9, rates.memory_read / 1e9, work.multiply_adds / 1e6,
                  work.bytes_read / 1e6);
    out << line;
    for (const auto& [name, rate] : {std::pair{"AVX2", rates.fma_avx2}, std::pair{"AVX-512", rates.fma_avx512}}) {
        if (rate <= 0) continue;  // not on this CPU
        const double limit = frame_limit_ms(work, rate, rates.memory_read);
        std::snprintf(line, sizeof line, "limit on one core with %s: %.3f ms (median %.1fx it)\n", name, limit,
                      median_ms / limit);
        out << line;
    }
    if (rates.memory_read_threads <= 0) return;
    const double limit = frame_limit_ms(work, rates.best_fma() * rates.threads, rates.memory_read_threads);
    std::snprintf(line, sizeof line,
                  "memory read on %u threads: %.1f GB/s; limit on %u cores: %.3f ms (median %.1fx it)\n",
                  rates.threads, rates.memory_read_threads / 1e9, rates.threads, limit, median_ms / limit);
    out << line;
}

double ms_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

std::string pace_text(int pace_ms)
{
    return pace_ms > 0 ? "one every " + std::to_string(pace_ms) + " ms" : std::string("back to back");
}

// The CPU time of this thread and the shared pool's workers: what the frames
// cost, without the load's threads.
double frame_cpu_ms()
{
    timespec own{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &own);
    const double workers = std::chrono::duration<double, std::milli>(ThreadPool::shared().workers_cpu_time()).count();
    return double(own.tv_sec) * 1e3 + double(own.tv_nsec) * 1e-6 + workers;
}

}  // namespace

void run_bench(const BenchOptions& options, std::ostream& out)
{
    if (options.frames < 1) throw std::invalid_argument("--frames must be at least 1");
    if (options.pace_ms < 0 || options.pace_ms > kMaxPaceMs)
        throw std::invalid_argument("--pace must be between 0 and " + std::to_string(kMaxPaceMs) + " ms");
    if (options.load < 0 || options.load > kMaxLoadThreads)
        throw std::invalid_argument("--load must be between 0 and " + std::to_string(kMaxLoadThreads));
    if (options.threads > 0) ThreadPool::set_shared_size(unsigned(options.threads));
    const ImportedFunction fn = import_function(options.graph_path);
    const CompiledFunction call = compile(fn);
    const std::vector<array> fixed = frame_inputs();
    std::vector<array> state = load_state(options.state_path);
    const size_t state_size = state.size();

    // Frames run with the generation thread's time slice, so that beside a load
    // the two meet the scheduler alike.
    (void)core::request_time_slice(core::kGenerationSlice);

    // The state is handed over as the engine does, so the graph may update its
    // caches in place; the fixed inputs are shared.
    std::vector<array> args;
    auto frame = [&] {
        args.assign(fixed.begin(), fixed.end());
        for (array& entry : state) args.push_back(std::move(entry));
        std::vector<array> outs = call(std::move(args));
        if (outs.size() != state_size + 1)
            throw std::runtime_error("the graph gave " + std::to_string(outs.size()) + " outputs for a state of " +
                                     std::to_string(state_size) + " arrays; expected the audio and the new state");
        for (size_t k = 0; k < state_size; ++k) state[k] = std::move(outs[k + 1]);
    };

    auto t = std::chrono::steady_clock::now();
    frame();  // plans the graph, so it is timed on its own
    const double first = ms_since(t);
    // With more than one thread, blocks of frames on one thread alternate with
    // them, so that the two are compared under the same load and caches.
    const unsigned threads = ThreadPool::shared().size();
    std::vector<double> times, one_thread_times;
    times.reserve(size_t(options.frames));
    double cpu_ms = 0, one_thread_cpu_ms = 0;
    {
        const quietlume::BusyLoad load(options.load, kLoadLimit);
        const auto pace = std::chrono::milliseconds(options.pace_ms);
        auto run_block = [&](unsigned wanted, int count, std::vector<double>& block_times, double& block_cpu_ms) {
            ThreadPool::shared().set_wanted(wanted);
            const double cpu_before = frame_cpu_ms();
            for (int k = 0; k < count; ++k) {
                t = std::chrono::steady_clock::now();
                // Sleeping workers wake as the frame starts, as the engine wakes them.
                ThreadPool::shared().warm_up();
                frame();
                block_times.push_back(ms_since(t));
                // Waiting for the next frame's time, as the engine's generation thread does.
                if (pace.count() > 0) std::this_thread::sleep_until(t + pace);
            }
            block_cpu_ms += frame_cpu_ms() - cpu_before;
        };
        for (int i = 0; i < options.frames; i += kBlockFrames) {
            run_block(threads, std::min(kBlockFrames, options.frames - i), times, cpu_ms);
            if (threads > 1) run_block(1, kBlockFrames, one_thread_times, one_thread_cpu_ms);
        }
        ThreadPool::shared().set_wanted(threads);
    }
    const double median = percentile(times, 0.5), p95 = percentile(times, 0.95);
    const auto late = std::count_if(times.begin(), times.end(), [](double ms) { return ms > kFrameMs; });
    char line[512];
    std::snprintf(line, sizeof line,
                  "frames: %d, %s\nthreads: %u (%u taking part at the end)\nload: %d busy threads\n"
                  "first call: %.2f ms\nmedian: %.3f ms\np95: %.3f ms\np99: %.3f ms\nover %.0f ms: %ld frames\n"
                  "CPU per frame: %.3f ms (user and system, the workers' waits included)\n",
                  options.frames, pace_text(options.pace_ms).c_str(), ThreadPool::shared().size(),
                  ThreadPool::shared().active(), options.load, first, median, p95, percentile(times, 0.99), kFrameMs,
                  long(late), cpu_ms / options.frames);
    out << line;
    if (!one_thread_times.empty()) {
        const double one_thread_cpu = one_thread_cpu_ms / double(one_thread_times.size());
        std::snprintf(line, sizeof line,
                      "one thread, in blocks between them: median %.3f ms, CPU per frame %.3f ms; with %u threads "
                      "%.2fx as fast for %.2fx the CPU\n",
                      percentile(one_thread_times, 0.5), one_thread_cpu, threads,
                      percentile(one_thread_times, 0.5) / median, cpu_ms / options.frames / one_thread_cpu);
        out << line;
    }
    std::snprintf(line, sizeof line, "small tier (p95 below %.2f ms): %s\n", kSmallTierP95Ms,
                  p95 < kSmallTierP95Ms ? "yes" : "no");
    out << line;
    std::vector<array> frame_args = fixed;
    frame_args.insert(frame_args.end(), state.begin(), state.end());
    print_limit(count_frame_work(fn.program_file(), called_trace(fn.program_file(), frame_args)), median, threads,
                out);
}

int bench_command(int argc, char** argv, const char* usage)
{
    BenchOptions options{argv[2], {}, 200};
    for (int i = 3; i < argc; i += 2) {
        const std::string opt = argv[i];
        if (i + 1 >= argc) {
            std::cerr << "qlm-mlxfn: " << opt << " needs a value\n" << usage;
            return 2;
        }
        int* number = opt == "--frames"    ? &options.frames
                      : opt == "--threads" ? &options.threads
                      : opt == "--load"    ? &options.load
                      : opt == "--pace"    ? &options.pace_ms
                                           : nullptr;
        if (opt == "--state") {
            options.state_path = argv[i + 1];
        } else if (number) {
            const std::string text = argv[i + 1];
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *number);
            if (error != std::errc() || end != text.data() + text.size()) {
                std::cerr << "qlm-mlxfn: " << opt << " needs a whole number, not \"" << text << "\"\n" << usage;
                return 2;
            }
            if (opt == "--threads" && *number < 1) {
                std::cerr << "qlm-mlxfn: --threads must be at least 1\n" << usage;
                return 2;
            }
        } else {
            std::cerr << "qlm-mlxfn: unknown option " << opt << "\n" << usage;
            return 2;
        }
    }
    if (options.state_path.empty()) {
        std::cerr << "qlm-mlxfn: bench needs --state STATE.safetensors\n" << usage;
        return 2;
    }
    run_bench(options, std::cout);
    return 0;
}

}  // namespace qlmlx::tool
