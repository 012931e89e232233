// Figures for the app model over the real engine and the demo weights:
//  - toggle() to the first audible sample read back from a null sink's monitor, with the
//    model to load (cold) and with it still loaded (warm);
//  - one 0.5 s loop pass: the controller's tick and snapshot (two hops to its thread),
//    the pass itself and the session clock's share, from the moment the loop wakes to
//    the moment every task sleeps again.
// Starts a private PulseAudio server; says so and stops when PulseAudio is missing.

#include "bench_percentile.h"
#include "pulse_clock.h"
#include "pulse_daemon.h"
#include "weights_home.h"

#include "quietlume/appmodel/app_model.h"

#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quietlume::AppModel;
using quietlume::bench::percentile;
using quietlume::testing::PacedClocks;
using quietlume::testing::servicesOverPulse;

namespace {

// Reads the sink's monitor as raw float stereo and notes when sound first comes.
class SinkListener {
public:
    explicit SinkListener(const quietlume::testing::PulseDaemon &daemon)
    {
        m_parec.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        m_parec.start(QStringLiteral("parec"),
                      {QStringLiteral("-d"), QString::fromLatin1(quietlume::testing::PulseDaemon::kSink) + ".monitor",
                       QStringLiteral("--raw"), QStringLiteral("--format=float32le"), QStringLiteral("--rate=48000"),
                       QStringLiteral("--channels=2"), QStringLiteral("--latency-msec=10")});
        m_parec.waitForStarted();
        QObject::connect(&m_parec, &QProcess::readyReadStandardOutput, [this] { read(); });
        (void)daemon;
    }
    ~SinkListener()
    {
        m_parec.terminate();
        m_parec.waitForFinished(2000);
    }

    // Forgets what was heard; the next audible sample sets heardAt.
    void rearm() { m_heardAt.reset(); }
    const std::optional<Clock::time_point> &heardAt() const { return m_heardAt; }

private:
    void read()
    {
        m_pending += m_parec.readAllStandardOutput();
        const qsizetype whole = m_pending.size() / qsizetype(sizeof(float)) * qsizetype(sizeof(float));
        for (qsizetype at = 0; at < whole && !m_heardAt; at += qsizetype(sizeof(float))) {
            float sample = 0;
            std::memcpy(&sample, m_pending.constData() + at, sizeof sample);
            if (std::fabs(sample) > 1e-4f) m_heardAt = Clock::now();
        }
        m_pending.remove(0, whole);
    }

    QProcess m_parec;
    QByteArray m_pending;
    std::optional<Clock::time_point> m_heardAt;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main()
{
    quietlume::testing::ensureCoreApplication();
    if (const QString missing = quietlume::testing::PulseDaemon::missingTools(); !missing.isEmpty()) {
        std::printf("app model bench skipped: %s\n", qPrintable(missing));
        return 0;
    }
    quietlume::testing::WeightsHome home;
    home.installDemo(home.appRoot(), QString::fromUtf8(QL_DEMO_WEIGHTS_DIR));
    quietlume::testing::SavedPulseServer savedServer;
    quietlume::testing::PulseDaemon daemon;
    if (!daemon.start()) {
        std::printf("app model bench skipped: pulseaudio did not start\n");
        return 0;
    }
    qputenv("PULSE_SERVER", daemon.serverAddress().toUtf8());
    SinkListener listener(daemon);
    quietlume::testing::waitUntil(
        [&] {
            const long long us = daemon.sinkLatencyMicros();
            return us >= 0 && us < 50000;
        },
        6s);

    QTemporaryDir folder;
    PacedClocks clocks;
    AppModel model(servicesOverPulse(folder.path(), clocks));

    std::printf("app model, demo weights (mrt2_small), private PulseAudio null sink\n");
    std::vector<double> warm;
    for (int run = 0; run < 6; ++run) {
        listener.rearm();
        const auto begin = Clock::now();
        auto start = model.toggle();
        clocks.runUntil([&] { return start.isReady(); }, 120s);
        const auto started = Clock::now();
        if (!model.isRunning()) {
            std::printf("  the start failed: %s\n", qPrintable(model.status()));
            return 1;
        }
        clocks.runUntil([&] { return listener.heardAt().has_value(); }, 10s);
        if (!listener.heardAt()) {
            std::printf("  nothing audible reached the sink\n");
            return 1;
        }
        const double toSound = ms(*listener.heardAt() - begin);
        if (run == 0)
            std::printf("  cold: toggle to started %8.1f ms   toggle to first audible sample %8.1f ms\n",
                        ms(started - begin), toSound);
        else
            warm.push_back(toSound);
        clocks.runFor(1s);
        if (run < 5) {
            auto stop = model.toggle();
            clocks.runUntil([&] { return stop.isReady(); }, 5s);
            clocks.runFor(1500ms);  // the sink drains to silence
        }
    }
    std::printf("  warm: toggle to first audible sample   median %8.1f ms   p95 %8.1f ms   (%zu starts)\n",
                percentile(warm, 0.5), percentile(warm, 0.95), warm.size());

    // The loop while playing: wake it every 0.5 s and time until all tasks sleep again.
    std::vector<double> passes;
    for (int pass = 0; pass < 200; ++pass) {
        const std::size_t sleeping = clocks.steady->pendingSleeps();
        const auto begin = Clock::now();
        clocks.steady->advance(500ms);
        clocks.wall->advance(0.5);
        while (clocks.steady->pendingSleeps() < sleeping && ms(Clock::now() - begin) < 100)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        passes.push_back(ms(Clock::now() - begin) * 1000.0);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    std::printf("  0.5 s loop pass (hops included)        median %8.1f us   p95 %8.1f us   (%zu passes)\n",
                percentile(passes, 0.5), percentile(passes, 0.95), passes.size());
    model.shutdown();
    return 0;
}
