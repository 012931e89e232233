// Throughput of the weights download against the standard tools on the same file:
// the ranged fetch from the loopback hub against the curl command, and the streamed
// SHA-256 against sha256sum. Prints median and p95 of each and their ratio.
//
// Usage: download_bench [--mib N] [--runs R]

#include "support/hub_test_server.h"

#include "quietlume/download/part_fetch.h"
#include "quietlume/download/sha256_hasher.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace quietlume;

namespace {

// Both values are seconds per run; printRow turns the medians into throughput.
struct Figures {
    double median;
    double p95;
};

// Seconds per run, after one warm-up run that is not counted.
Figures timeRuns(int runs, const std::function<bool()> &once)
{
    // A failed run ends the whole program with status 1, here and in the loop below, so the time
    // of an aborted transfer or hash never enters the figures.
    if (!once()) {
        std::fprintf(stderr, "download_bench: warm-up run failed\n");
        std::exit(1);
    }
    std::vector<double> seconds;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!once()) {
            std::fprintf(stderr, "download_bench: run %d failed\n", i);
            std::exit(1);
        }
        seconds.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e9);
    }
    std::sort(seconds.begin(), seconds.end());
    // Truncates q * size to an index and caps it at the last element. With the default five runs,
    // 0.5 gives index 2, the middle run, and 0.95 gives 4.75, so index 4, the slowest run. The
    // subtraction needs at least one run, which main ensures.
    const auto at = [&](double q) {
        return seconds[std::min(seconds.size() - 1, static_cast<size_t>(q * static_cast<double>(seconds.size())))];
    };
    return {at(0.5), at(0.95)};
}

// True only when the tool finishes by itself within ten minutes (600000 ms) with exit code 0; a
// program that cannot be started also gives false. The timed figure therefore includes launching
// the process, which our in-process side doesn't pay.
bool runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForFinished(600000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The ratio divides their median time by ours, so above 1 means ours is faster: 2 s for the tool
// against 1 s for ours prints 2.00.
void printRow(const char *what, double mebibytes, const Figures &ours, const Figures &theirs, const char *tool)
{
    std::printf(
        "%-10s ours %8.1f MiB/s (median %.3f s, p95 %.3f s) | %-9s %8.1f MiB/s "
        "(median %.3f s, p95 %.3f s) | ratio ours/%s %.2f\n",
        what, mebibytes / ours.median, ours.median, ours.p95, tool, mebibytes / theirs.median, theirs.median,
        theirs.p95, tool, theirs.median / ours.median);
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int mebibytes = 256;
    int runs = 5;
    const QStringList args = app.arguments();
    // Options are read as name and value pairs, and a trailing name without a value is ignored. A
    // value that isn't a number converts to 0 and is raised to 1.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--mib"))
            mebibytes = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--runs"))
            runs = std::max(1, args[i + 1].toInt());
    }

    QTemporaryDir dir;
    const QString urlPath = QStringLiteral("/bench/model/resolve/main/weights.bin");
    // The file lies under the hub's root at the same path as in the URL, so that the server
    // started on that root can find it.
    const QString source = dir.filePath(QStringLiteral("hub")) + urlPath;
    QDir().mkpath(QFileInfo(source).path());
    {
        // The enclosing block closes the file, and so flushes it, before the hub or the hashers
        // read it.
        QFile out(source);
        if (!out.open(QIODevice::WriteOnly)) return 1;
        // 2^18 values of four bytes make exactly the 1 MiB written per pass. The fixed seed gives
        // the same content on every run of the bench.
        std::vector<quint32> block(1 << 18);
        QRandomGenerator generator(42);
        for (int i = 0; i < mebibytes; ++i) {
            generator.fillRange(block.data(), block.size());
            out.write(reinterpret_cast<const char *>(block.data()), 1 << 20);
        }
    }

    testing::HubTestServer hub;
    QString error;
    if (!hub.start(dir.filePath(QStringLiteral("hub")), {}, nullptr, dir.path(), &error)) {
        std::fprintf(stderr, "download_bench: %s\n", qPrintable(error));
        return 1;
    }
    const QString url = hub.baseUrl().toString() + urlPath;
    const QString target = dir.filePath(QStringLiteral("fetched.bin.part"));

    PartFetchRequest request;
    // Widened to 64 bits before the shift, since 2048 MiB would already overflow an int. The
    // default 256 MiB gives 268435456 bytes.
    request.file = WeightFile{QStringLiteral("weights.bin"), qint64(mebibytes) << 20, {}};
    request.url = url;
    request.partPath = target;
    request.token = std::make_shared<CancelToken>();
    // Removing the target first makes every run start without bytes left by the previous one.
    // fetchToPart's result is negated because an empty one means success.
    const Figures fetch = timeRuns(runs, [&] {
        QFile::remove(target);
        return !fetchToPart(request, [](qint64, ProgressSource) {});
    });
    // Writes to the same target as our fetch, so both sides store to the same place. The -f flag
    // turns an HTTP error into a non-zero exit code, which runTool reports as a failed run.
    const Figures curl = timeRuns(runs, [&] {
        QFile::remove(target);
        return runTool(QStringLiteral("curl"), {QStringLiteral("-sf"), QStringLiteral("-o"), target, url});
    });

    // Holding a string, the digest, counts as success. The digest itself is not compared with the
    // tool's output, which runTool discards.
    const Figures hash =
        timeRuns(runs, [&] { return std::holds_alternative<QString>(SHA256Hasher::hexDigest(source)); });
    const Figures sha256sum = timeRuns(runs, [&] { return runTool(QStringLiteral("sha256sum"), {source}); });

    std::printf("file: %d MiB, %d runs after one warm-up, loopback hub %s\n", mebibytes, runs,
                qPrintable(hub.baseUrl().toString()));
    printRow("download", mebibytes, fetch, curl, "curl");
    printRow("sha256", mebibytes, hash, sha256sum, "sha256sum");
    return 0;
}
