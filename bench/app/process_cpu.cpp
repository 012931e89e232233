#include "process_cpu.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <ctime>
#include <unistd.h>

namespace quietlume::bench {

namespace {

double monotonicSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// utime + stime of a stat line, in seconds. The command name in brackets may hold
// blanks, so the fields are counted from its closing bracket: the state is field 3,
// utime field 14 and stime field 15.
double statSeconds(const QByteArray &stat)
{
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0) return 0;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    constexpr int kUtime = 14 - 3;
    constexpr int kStime = 15 - 3;
    if (fields.size() <= kStime) return 0;
    static const double ticks = double(sysconf(_SC_CLK_TCK));
    return double(fields[kUtime].toLongLong() + fields[kStime].toLongLong()) / ticks;
}

}  // namespace

CpuReading readCpu(qint64 pid)
{
    CpuReading reading;
    reading.wallSeconds = monotonicSeconds();
    const QString base = QStringLiteral("/proc/%1").arg(pid);
    reading.processSeconds = statSeconds(readAll(base + QStringLiteral("/stat")));
    const QDir tasks(base + QStringLiteral("/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        ThreadTime thread;
        // The main thread carries the program's name, as do threads nobody named.
        thread.name = tid.toLongLong() == pid
                          ? QStringLiteral("main")
                          : QString::fromUtf8(readAll(tasks.filePath(tid) + QStringLiteral("/comm"))).trimmed();
        thread.seconds = statSeconds(readAll(tasks.filePath(tid) + QStringLiteral("/stat")));
        reading.threads[tid.toInt()] = thread;
    }
    return reading;
}

CpuShares sharesBetween(const CpuReading &before, const CpuReading &after, bool (*isEngine)(const QString &name),
                        bool (*isSound)(const QString &name))
{
    CpuShares shares;
    const double wall = after.wallSeconds - before.wallSeconds;
    if (wall <= 0) return shares;
    shares.processPercent = 100 * (after.processSeconds - before.processSeconds) / wall;
    std::map<QString, double> byName;
    for (const auto &[tid, thread] : after.threads) {
        const auto earlier = before.threads.find(tid);
        // A thread born inside the window counts from zero.
        const double used = thread.seconds - (earlier != before.threads.end() ? earlier->second.seconds : 0);
        const double percent = 100 * used / wall;
        byName[thread.name] += percent;
        if (isEngine(thread.name)) shares.enginePercent += percent;
        if (isSound(thread.name)) shares.soundPercent += percent;
    }
    for (const auto &[name, percent] : byName) shares.byName.push_back({name, percent});
    std::sort(shares.byName.begin(), shares.byName.end(),
              [](const ThreadShare &a, const ThreadShare &b) { return a.percent > b.percent; });
    return shares;
}

}  // namespace quietlume::bench
