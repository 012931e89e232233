// Costs of the sensing and control paths that run while music plays: the deriver five
// times a second, an X11 idle reading per poll, and the controller tick (plain, and
// awaited across its executor) twice a second.
#include "quietlume/controller/reactive_controller.h"
#include "quietlume/sensing/activity_deriver.h"
#include "quietlume/sensing/idle_time_source.h"

#include <QCoreApplication>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double median, p95;
};

// Times `runs` calls one by one after a warm-up, in microseconds.
Figures timeEach(int runs, const std::function<void(int)> &call)
{
    for (int i = 0; i < std::max(runs / 10, 1); ++i) call(i);
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(runs));
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        call(i);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    return {micros[micros.size() / 2], micros[micros.size() * 95 / 100]};
}

void print(const char *what, Figures f)
{
    std::printf("%-34s median %9.3f us   p95 %9.3f us\n", what, f.median, f.p95);
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    using namespace quietlume;

    ActivityDeriver deriver(0.5, 3, 10);
    double sink = 0;
    print("deriver idle-time ingest", timeEach(200000, [&](int i) {
              if (auto s = deriver.ingest(i * 0.2, (i % 7) * 0.05)) sink += s->eventsPerSecond;
          }));

    auto x11 = makeX11IdleTimeSource();
    if (x11->readIdleSeconds())
        print("X11 idle-time reading", timeEach(2000, [&](int) { sink += x11->readIdleSeconds().value_or(0); }));
    else
        std::printf("X11 idle-time reading              skipped: no X server with MIT-SCREEN-SAVER\n");

    const QStringList anchors{"calm", "groove", "lively"};
    ControllerCore core(anchors);
    core.submit(ActivitySignal{1.5, 0, 0, 0});
    print("controller tick (rules)", timeEach(100000, [&](int i) {
              if (auto c = core.tick(i * 0.5)) sink += c->crossfadeSeconds;
          }));

    auto controller = ReactiveController::create(anchors);
    print("controller tick (awaited)", timeEach(2000, [&](int i) {
              if (auto c = QCoro::waitFor(controller->tick(ClockReading::single(i * 0.5)))) sink += c->crossfadeSeconds;
          }));
    std::printf("(checksum %g)\n", sink);
    return 0;
}
