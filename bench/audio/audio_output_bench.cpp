// Figures for the sound output: what one render callback of 512 frames costs on top of
// the render function itself, and how evenly a real stream's callbacks come while every
// core is busy with other work. Needs an audio server for the second part (PULSE_SERVER
// or the desktop's own); without one it says so and prints only the first.

#include "bench_percentile.h"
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
#include <vector>

using Clock = std::chrono::steady_clock;
using quietlume::AudioOutput;
using quietlume::RenderPump;
using quietlume::bench::percentile;

namespace {

constexpr std::uint32_t kFrames = 512;
constexpr double kCallbackMs = 1000.0 * kFrames / 48000.0;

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

    std::vector<double> gapsMs() const
    {
        std::vector<double> gaps;
        for (size_t i = 1; i < count.load(); ++i)
            gaps.push_back(std::chrono::duration<double, std::milli>(stamps[i] - stamps[i - 1]).count());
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
    std::printf("  %-22s %5zu gaps  median %6.2f ms  p95 %6.2f ms  p99 %6.2f ms  worst %7.2f ms\n", label, gaps.size(),
                percentile(gaps, 0.5), percentile(gaps, 0.95), percentile(gaps, 0.99),
                *std::max_element(gaps.begin(), gaps.end()));
}

void measureGapsUnderLoad(std::chrono::seconds phase)
{
    std::printf("callback gaps of a real stream, %u frames (%.2f ms) per callback, %lld s per phase\n", kFrames,
                kCallbackMs, static_cast<long long>(phase.count()));

    // An idle null sink (the test server) asks in 2 s blocks; a low-latency reader on
    // the default sink's monitor makes it ask steadily, as a sound card does.
    QProcess reader;
    if (!QStandardPaths::findExecutable(QStringLiteral("parec")).isEmpty()) {
        reader.setStandardOutputFile(QProcess::nullDevice());
        reader.setStandardErrorFile(QProcess::nullDevice());
        reader.start(QStringLiteral("parec"), {QStringLiteral("-d"), QStringLiteral("@DEFAULT_MONITOR@"),
                                               QStringLiteral("--latency-msec=10"), QStringLiteral("--raw")});
    }

    GapRecorder recorder;
    AudioOutput output(&GapRecorder::render, &recorder);
    output.start();
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (output.state() != AudioOutput::State::Playing && Clock::now() < deadline)
        pump(std::chrono::milliseconds(20));
    if (output.state() != AudioOutput::State::Playing) {
        std::printf("  skipped: %s\n",
                    qPrintable(output.status().isEmpty() ? QStringLiteral("no stream") : output.status()));
        reader.kill();
        reader.waitForFinished();
        return;
    }
    pump(std::chrono::seconds(2));  // let the server settle

    recorder.recording = true;
    pump(phase);
    recorder.recording = false;
    const std::vector<double> idle = recorder.gapsMs();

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
    const std::vector<double> busy = recorder.gapsMs();

    output.stop();
    pump(std::chrono::milliseconds(200));
    reader.kill();
    reader.waitForFinished();

    printGaps("idle machine:", idle);
    std::printf("  %-22s (%u busy threads)\n", "", cores);
    printGaps("every core busy:", busy);
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    long long seconds = 4;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::clamp(std::atoll(argv[i + 1]), 1LL, 60LL);
    }
    measureCallbackCost();
    std::printf("\n");
    measureGapsUnderLoad(std::chrono::seconds(seconds));
    return 0;
}
