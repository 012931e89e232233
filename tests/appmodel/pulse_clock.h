#pragma once

// Virtual time that keeps pace with real time while a test waits on the real engine
// and the audio server, and that can also jump ahead (a minute of session in a moment).
#include "quietlume/appmodel/app_model.h"
#include "quietlume/appmodel/wall_clock.h"

#include "virtual_clock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <chrono>
#include <functional>
#include <memory>

namespace quietlume::testing {

struct PacedClocks {
    std::shared_ptr<VirtualClock> steady = std::make_shared<VirtualClock>();
    std::shared_ptr<SetWallClock> wall = std::make_shared<SetWallClock>(QDateTime::currentDateTime());

    // Moves both clocks by `by`, then lets the tasks it woke go back to sleep: time must
    // not move on while they wait on the controller's thread, or their wake-ups slip.
    void jump(std::chrono::milliseconds by)
    {
        const std::size_t sleeping = steady->pendingSleeps();
        wall->advance(double(by.count()) / 1000.0);
        steady->advance(by);
        QDeadlineTimer patience(50);
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QThread::usleep(200);
        } while (steady->pendingSleeps() < sleeping && !patience.hasExpired());
    }

    // Follows real time until `done` holds or `limit` of real time passed.
    bool runUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
    {
        auto last = std::chrono::steady_clock::now();
        const auto end = last + limit;
        while (!done()) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= end) return false;
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last);
            if (elapsed.count() > 0) {
                last += elapsed;
                jump(elapsed);
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            QThread::msleep(1);
        }
        return true;
    }

    void runFor(std::chrono::milliseconds span)
    {
        runUntil([] { return false; }, span);
    }
};

// The app model's outside world for a run over the real engine and a PulseAudio
// server: these clocks, files under `folder`, no system observers.
inline AppModel::Services servicesOverPulse(const QString &folder, const PacedClocks &clocks)
{
    AppModel::Services services;
    services.steadyClock = clocks.steady;
    services.wallClock = clocks.wall;
    services.settings = std::make_shared<QSettings>(folder + "/settings.ini", QSettings::IniFormat);
    services.physicalMemory = 16ull << 30;
    services.cpuBrandString = [] { return QString(); };
    services.presetDirectory = folder + "/Presets";
    services.journalPath = folder + "/sessions.jsonl";
    services.outputOptions.backends = {AudioOutput::Backend::PulseAudio};
    services.sleepObserver = std::make_unique<SilentObserver>();
    services.memoryPressureObserver = std::make_unique<SilentObserver>();
    return services;
}

}  // namespace quietlume::testing
