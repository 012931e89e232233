// Figures for the sound output: what one render callback costs on top of the render
// function itself, how evenly a real stream's callbacks come while every core is busy
// with other work, and what a playing stream costs the process in CPU (its callback
// thread and the sound server's client thread) at several callback sizes. Needs an
// audio server for the last two parts (PULSE_SERVER or the desktop's own); without one
// it says so and prints only the first.
//
//   qlm-bench-audio-output [--seconds S] [--frames N]
//
// --frames sets the callback size of the gap measurement (the output's own by default).

#include "bench_percentile.h"
#include "process_cpu.h"
#include "quietlume/audio/audio_output.h"
#include "quietlume/audio/render_pump.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;
using quietlume::AudioOutput;
using quietlume::RenderPump;
using quietlume::bench::percentile;

namespace {

constexpr std::uint32_t kFrames = 512;
constexpr double kCallbackMs = 1000.0 * kFrames / 48000.0;

double callbackMs(unsigned int frames) { return 1000.0 * frames / 48000.0; }

void constantRender(void *, float *left, float *right, std::uint32_t frames) noexcept
{
    std::fill(left, left + frames, 0.25f);
    std::fill(right, right + frames, -0.25f);
}

void measureCallbackCost()
{
    RenderPump pump(&constantRender, nullptr);
    std::vector<float> buffer(2 * kFrames);
    // Called through a pointer the compiler cannot see through, as the pump calls it.
    quietlume::RenderFunction volatile direct = &constantRender;
    constexpr int kBatch = 10000;
    constexpr int kRuns = 50;

    auto timeBatch = [&](auto &&call) {
        const auto start = Clock::now();
        for (int i = 0; i < kBatch; ++i) call();
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kBatch;
    };
    auto viaCallback = [&] { RenderPump::streamCallback(buffer.data(), nullptr, kFrames, 0.0, 0, &pump); };
    auto renderAlone = [&] { direct(nullptr, buffer.data(), buffer.data() + kFrames, kFrames); };

    for (int i = 0; i < 5; ++i)  // warm-up
        timeBatch(viaCallback), timeBatch(renderAlone);
    std::vector<double> callbackNs, renderNs;
    for (int run = 0; run < kRuns; ++run) {
        callbackNs.push_back(timeBatch(viaCallback));
        renderNs.push_back(timeBatch(renderAlone));
    }
    const double median = percentile(callbackNs, 0.5);
    std::printf("render callback, 512 frames, trivial render function (%d runs of %d calls)\n", kRuns, kBatch);
    std::printf("  callback:        median %8.1f ns   p95 %8.1f ns\n", median, percentile(callbackNs, 0.95));
    std::printf("  render alone:    median %8.1f ns   p95 %8.1f ns   (baseline)\n", percentile(renderNs, 0.5),
                percentile(renderNs, 0.95));
    std::printf("  pump overhead:   %8.1f ns (median difference)\n", median - percentile(renderNs, 0.5));
    std::printf("  share of the %.2f ms a callback may take: %.4f %%\n", kCallbackMs,
                100.0 * median / (kCallbackMs * 1e6));
}

// Records when each callback came; the render function only writes into memory that
// was allocated before the stream started.
struct GapRecorder {
    std::vector<Clock::time_point> stamps = std::vector<Clock::time_point>(16384);
    std::atomic<size_t> count{0};
    std::atomic<bool> recording{false};

    static void render(void *context, float *left, float *right, std::uint32_t frames) noexcept
    {
        auto *self = static_cast<GapRecorder *>(context);
        std::memset(left, 0, frames * sizeof(float));
        std::memset(right, 0, frames * sizeof(float));
        if (!self->recording.load(std::memory_order_acquire)) return;
        const size_t n = self->count.load(std::memory_order_relaxed);
        if (n < self->stamps.size()) {
            self->stamps[n] = Clock::now();
            self->count.store(n + 1, std::memory_order_release);
        }
    }

    // The audio thread's wakeups: the server asks for a stretch of sound and the
    // thread renders it in one go, one render call after another, so calls less than
    // a millisecond apart belong to one wakeup. Returns the gaps between wakeups.
    std::vector<double> wakeupGapsMs() const
    {
        std::vector<double> gaps;
        Clock::time_point wakeup{};
        for (size_t i = 0; i < count.load(); ++i) {
            if (i > 0 && stamps[i] - stamps[i - 1] < std::chrono::milliseconds(1)) continue;
            if (i > 0) gaps.push_back(std::chrono::duration<double, std::milli>(stamps[i] - wakeup).count());
            wakeup = stamps[i];
        }
        return gaps;
    }
};

void pump(std::chrono::milliseconds duration)
{
    const auto end = Clock::now() + duration;
    while (Clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
}

void printGaps(const char *label, const std::vector<double> &gaps)
{
    if (gaps.empty()) {
        std::printf("  %-22s no callbacks\n", label);
        return;
    }
    std::printf("  %-22s %5zu wakeups  gap median %6.2f ms  p95 %6.2f ms  p99 %6.2f ms  worst %7.2f ms\n", label,
                gaps.size(), percentile(gaps, 0.5), percentile(gaps, 0.95), percentile(gaps, 0.99),
                *std::max_element(gaps.begin(), gaps.end()));
}

// An idle null sink (the test server) asks in 2 s blocks; a low-latency reader on the
// default sink's monitor makes it ask steadily, as a sound card does.
class SinkReader {
public:
    SinkReader()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("parec")).isEmpty()) return;
        m_reader.setStandardOutputFile(QProcess::nullDevice());
        m_reader.setStandardErrorFile(QProcess::nullDevice());
        m_reader.start(QStringLiteral("parec"), {QStringLiteral("-d"), QStringLiteral("@DEFAULT_MONITOR@"),
                                                 QStringLiteral("--latency-msec=10"), QStringLiteral("--raw")});
    }
    ~SinkReader()
    {
        m_reader.kill();
        m_reader.waitForFinished();
    }

private:
    QProcess m_reader;
};

// Starts `output` and waits until its callbacks come; says why when they do not.
bool startPlaying(AudioOutput &output)
{
    output.start();
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (output.state() != AudioOutput::State::Playing && Clock::now() < deadline)
        pump(std::chrono::milliseconds(20));
    if (output.state() == AudioOutput::State::Playing) return true;
    std::printf("  skipped: %s\n",
                qPrintable(output.status().isEmpty() ? QStringLiteral("no stream") : output.status()));
    return false;
}

AudioOutput::Options withFrames(unsigned int frames)
{
    AudioOutput::Options options;
    if (frames > 0) options.framesPerBuffer = frames;
    return options;
}

void measureGapsUnderLoad(std::chrono::seconds phase, unsigned int frames)
{
    const AudioOutput::Options options = withFrames(frames);
    std::printf("wakeups of a real stream's audio thread, %u frames (%.2f ms) per render call, %lld s per phase\n",
                options.framesPerBuffer, callbackMs(options.framesPerBuffer), static_cast<long long>(phase.count()));
    std::printf("  (a gap longer than what the server holds ahead would be heard; the log line above says how much)\n");
    SinkReader reader;
    GapRecorder recorder;
    AudioOutput output(&GapRecorder::render, &recorder, options);
    if (!startPlaying(output)) return;
    pump(std::chrono::seconds(2));  // let the server settle

    recorder.recording = true;
    pump(phase);
    recorder.recording = false;
    const std::vector<double> idle = recorder.wakeupGapsMs();

    recorder.count = 0;
    std::atomic<bool> loaded{true};
    std::vector<std::thread> burners;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < cores; ++i) {
        burners.emplace_back([&loaded, i] {
            volatile double x = 1.0 + i;
            while (loaded.load(std::memory_order_relaxed)) x = std::sqrt(x * x + 1.0);
        });
    }
    recorder.recording = true;
    pump(phase);
    recorder.recording = false;
    loaded = false;
    for (std::thread &burner : burners) burner.join();
    const std::vector<double> busy = recorder.wakeupGapsMs();

    output.stop();
    pump(std::chrono::milliseconds(200));

    printGaps("idle machine:", idle);
    std::printf("  %-22s (%u busy threads)\n", "", cores);
    printGaps("every core busy:", busy);
}

bool noThread(const QString &) { return false; }

double percentOf(const quietlume::bench::CpuShares &shares, QLatin1String thread)
{
    for (const quietlume::bench::ThreadShare &share : shares.byName)
        if (share.name == thread) return share.percent;
    return 0;
}

// What a playing stream costs the process while its render function does next to
// nothing: the price of moving sound to the server, at a few callback sizes.
void measureCpuByCallbackSize(std::chrono::seconds window)
{
    std::printf(
        "CPU of a playing stream (share of one core over %lld s; callback thread + the server client's "
        "loop)\n",
        static_cast<long long>(window.count()));
    std::printf("  %8s %9s %12s %10s %11s %8s %14s\n", "frames", "ms", "callbacks/s", "ql-audio %", "client %",
                "total %", "us per callback");
    SinkReader reader;
    const unsigned int defaultFrames = AudioOutput::Options{}.framesPerBuffer;
    for (const unsigned int frames : {512u, 1024u, 2048u, 4096u}) {
        AudioOutput output(&constantRender, nullptr, withFrames(frames));
        if (!startPlaying(output)) return;
        pump(std::chrono::seconds(2));
        const std::uint64_t callbacksBefore = output.callbackCount();
        const quietlume::bench::CpuReading before = quietlume::bench::readCpu(getpid());
        pump(window);
        const quietlume::bench::CpuReading after = quietlume::bench::readCpu(getpid());
        const double wall = after.wallSeconds - before.wallSeconds;
        const double callbacks = double(output.callbackCount() - callbacksBefore) / wall;
        const quietlume::bench::CpuShares shares = quietlume::bench::sharesBetween(before, after, noThread, noThread);
        // Our callback thread, and the sound server's client loop that carries its writes.
        const double callback = percentOf(shares, QLatin1String("ql-audio"));
        const double client = percentOf(shares, QLatin1String("threaded-ml"));
        std::printf("  %8u %9.2f %12.1f %10.2f %11.2f %8.2f %14.1f%s\n", frames, callbackMs(frames), callbacks,
                    callback, client, callback + client, callbacks > 0 ? 1e4 * (callback + client) / callbacks : 0.0,
                    frames == defaultFrames ? "   (the output's own)" : "");
        std::fflush(stdout);
        output.stop();
        pump(std::chrono::milliseconds(300));
    }
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    long long seconds = 4;
    unsigned int frames = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::clamp(std::atoll(argv[i + 1]), 1LL, 60LL);
        if (std::strcmp(argv[i], "--frames") == 0)
            frames = unsigned(std::clamp(std::atoll(argv[i + 1]), 64LL, 16384LL));
    }
    measureCallbackCost();
    std::printf("\n");
    measureGapsUnderLoad(std::chrono::seconds(seconds), frames);
    std::printf("\n");
    measureCpuByCallbackSize(std::chrono::seconds(2 * seconds));
    return 0;
}
