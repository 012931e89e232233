// Times what the app does with the journal: read it whole (at launch, after every
// append, when the day changes) and work out today's totals, and append a line.
// Prints median and p95 per journal size.
#include "quietlume/session/session_journal.h"
#include "quietlume/session/session_summary_json.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

using namespace quietlume;

namespace {

// For each of three journal sizes, main writes a file of encoded summaries, opens a journal on it
// and passes first the load, then the append, to timeRuns, which returns its Figures in
// milliseconds. Loading is timed first because the appends lengthen the same file. Each size has
// its own file, so no size starts with lines left by another.
struct Figures {
    double median, p95;
};

Figures timeRuns(int runs, const std::function<void()> &work)
{
    work();  // warm-up: page cache, first-use allocations
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    // The p95 index is cut down to a whole number: 25 runs give 23, the second slowest, while 5
    // runs give 4, which is simply the slowest. There must be at least one run.
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, static_cast<size_t>(0.95 * static_cast<double>(ms.size())))]};
}

}  // namespace

int main()
{
    QTemporaryDir dir;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    std::printf("%-10s %-12s %10s %10s %10s\n", "lines", "operation", "median ms", "p95 ms", "MB");
    for (int lines : {1000, 10000, 100000}) {
        const QString path = dir.filePath(QStringLiteral("sessions-%1.jsonl").arg(lines));
        QByteArray content;
        for (int i = 0; i < lines; ++i) {
            // Sessions lie one hour apart going back from now, so 1000 lines span about 41 days
            // and few of them fall on today.
            const SessionSummary s(QUuid::createUuid(), now.addSecs(-3600LL * i), 1500, 1, 0.55,
                                   SessionOutcome::endedEarly, QStringLiteral("Warm rain on a tin roof"), 2);
            content += *encodeSummaryLine(s) + '\n';
        }
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        f.write(content);
        // Closing flushes the buffered bytes, so the journal below reads the complete file.
        f.close();
        const double mb = static_cast<double>(content.size()) / 1e6;

        const SessionJournal journal(path);
        const int runs = lines >= 100000 ? 5 : 25;
        const Figures load = timeRuns(runs, [&] {
            const auto all = journal.loadAll();
            volatile int today = SessionDayTotals::sessions(now, all, QTimeZone::systemTimeZone());
            (void)today;
        });
        std::printf("%-10d %-12s %10.2f %10.2f %10.2f\n", lines, "load+totals", load.median, load.p95, mb);
        // The warm-up appends too, so the file gains one line more than the run count, while the
        // MB column keeps the size before the appends.
        const Figures append = timeRuns(runs, [&] {
            (void)journal.append(SessionSummary(QUuid::createUuid(), now, 1500, 1, 0.5, SessionOutcome::endedEarly,
                                                QStringLiteral("Rain"), 0));
        });
        std::printf("%-10d %-12s %10.3f %10.3f %10.2f\n", lines, "append", append.median, append.p95, mb);
    }
    return 0;
}
