#pragma once

// A process's CPU time as the kernel counts it (/proc/PID/stat and its tasks),
// so that the share of one core it takes over a window of wall time, and which
// of its threads took it, can be worked out from two readings.

#include <QString>
#include <QStringList>

#include <map>
#include <vector>

namespace quietlume::bench {

struct ThreadTime {
    QString name;
    double seconds = 0;  // user + system
};

struct CpuReading {
    double wallSeconds = 0;  // monotonic
    double processSeconds = 0;
    std::map<int, ThreadTime> threads;  // by thread id
};

CpuReading readCpu(qint64 pid);

struct ThreadShare {
    QString name;
    double percent = 0;
};

struct CpuShares {
    double processPercent = 0;  // of one core
    // Per thread name (threads of one name added up), largest first.
    std::vector<ThreadShare> byName;
    // The threads `isEngine` and `isSound` accept, added up.
    double enginePercent = 0;
    double soundPercent = 0;
};

// `isEngine` and `isSound` tell the music's threads from the picture's by name.
CpuShares sharesBetween(const CpuReading &before, const CpuReading &after, bool (*isEngine)(const QString &name),
                        bool (*isSound)(const QString &name));

}  // namespace quietlume::bench
