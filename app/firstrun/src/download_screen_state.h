#pragma once

#include <QString>

namespace quietlume {

// What the download screen shows for one reading of the coordinator: one status
// line per phase, the bar, and the row under it.
struct DownloadReading {
    enum class Phase { Idle, Preparing, Downloading, Verifying, Finished, Failed };
    Phase phase = Phase::Idle;
    QString failure;  // the coordinator's message, for Failed
    qint64 completedBytes = 0;
    qint64 totalBytes = 0;
    double bytesPerSecond = 0;
    bool waitingToReconnect = false;
    QString tier;
};

struct DownloadScreenState {
    enum class Bar { None, Indeterminate, Fraction };
    enum class Row { None, Progress, Play, Retry };

    QString headLine;
    QString statusLine;
    bool statusIsFailure = false;
    Bar bar = Bar::Indeterminate;
    double fraction = 0;
    Row row = Row::None;
    QString progressDone;   // "120 MB of 2.35 GB"
    QString progressRight;  // the rate, or the reconnecting notice
    QString keptSoFar;      // "120 MB downloaded so far. It will pick up where it left off."

    static DownloadScreenState of(const DownloadReading &reading);
    // 0 without a size to measure against; never past 1.
    static double fractionOf(qint64 completed, qint64 total);

    bool operator==(const DownloadScreenState &) const = default;
};

}  // namespace quietlume
