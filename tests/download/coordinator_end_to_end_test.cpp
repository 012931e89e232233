/*
 * Runs the download coordinator against a local hub that can be scripted to misbehave, and checks
 * what reaches the disk, the log and the observers. In most tests addHubFile registers content,
 * startHub serves it with optional faults for each address, and run() drives one download to its
 * end and returns the error, if there was one. Faults are used up request by request, after which
 * the hub answers normally. The fixture records phases, reconnect waits and requests, so the tests
 * can check the path taken and not just the outcome. Data is kept in 64 KiB chunks, which explains
 * the resume offsets found throughout.
 */
#include "download_fixture.h"
#include "scratch_disk.h"

#include "quietlume/download/weights_install.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

using namespace std::chrono_literals;
using Phase = quietlume::ModelDownloadCoordinator::Phase;
using quietlume::DownloadError;
using quietlume::WeightFile;
using quietlume::WeightsInstall::fileIsValid;

namespace quietlume::testing {
namespace {

// The parameter chooses between a plain hub and one served over TLS; the expectations are the same
// for both.
class FreshInstall : public DownloadFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(FreshInstall, FetchesVerifiesAndInstallsEveryFileOfTheTier)
{
    const WeightFile spm = addHubFile("resources/musiccoca/spm.model", 70013, {"base", "small"});
    const WeightFile graph = addHubFile("models/mrt2_base/mrt2_base.mlxfn", 300000);
    // Belongs to the other tier only. It must be neither fetched nor counted, and its absence is
    // why the small tier is incomplete at the end.
    addHubFile("models/mrt2_small/mrt2_small.mlxfn", 1000, {"small"});
    startHub({}, GetParam());

    ModelDownloadCoordinator &c = coordinator();
    std::vector<qint64> progress;
    QObject::connect(&c, &ModelDownloadCoordinator::completedBytesChanged, &c,
                     [&] { progress.push_back(c.completedBytes()); });

    EXPECT_EQ(run(), std::nullopt);
    // The files are handled one after the other, so Downloading and Verifying alternate, and
    // Finished comes after the last check.
    EXPECT_EQ(m_phases, (std::vector<Phase>{Phase::Preparing, Phase::Downloading, Phase::Verifying, Phase::Downloading,
                                            Phase::Verifying, Phase::Finished}));
    EXPECT_EQ(c.totalBytes(), spm.bytes + graph.bytes);
    EXPECT_EQ(c.completedBytes(), c.totalBytes());
    EXPECT_EQ(c.currentFileName(), graph.path);
    // Progress may not step back, not even when one file ends and the next begins.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // 70013 bytes make one full chunk and a tail, so 2 reports; 300000 bytes make four full chunks
    // and a tail, so 5.
    EXPECT_EQ(progress.size(), 2u + 5u) << "one report per 64 KiB chunk plus each file's tail";

    EXPECT_TRUE(fileIsValid(spm, m_manifest.installRootName));
    EXPECT_TRUE(fileIsValid(graph, m_manifest.installRootName));
    // An entry is the status followed by the range asked for, with a dash when there was none.
    EXPECT_EQ(requestsFor(spm), QStringList{"200 -"});
    EXPECT_EQ(requestsFor(graph), QStringList{"200 -"});
    EXPECT_EQ(filesUnderBase(), (QStringList{"Quietlume/magenta-rt-v2/models/mrt2_base/mrt2_base.mlxfn",
                                             "Quietlume/magenta-rt-v2/resources/musiccoca/spm.model"}))
        << "nothing else is written: no part file, nothing outside the install folder";
    EXPECT_TRUE(QCoro::waitFor(c.hasAllWeights("base")));
    EXPECT_FALSE(QCoro::waitFor(c.hasAllWeights("small")));
}

INSTANTIATE_TEST_SUITE_P(Hub, FreshInstall, ::testing::Values(false, true),
                         [](const auto &row) { return row.param ? "https" : "http"; });

TEST_F(DownloadFixture, HttpsResumesAfterACutThroughARedirect)
{
    const WeightFile graph = addHubFile("models/mrt2_base/mrt2_base.mlxfn", 300000);
    // The first request is cut after 150000 bytes and the second is answered with a redirect. Two
    // whole chunks, 131072 bytes, had been kept by then, and the range has to survive the hop to
    // the new address.
    startHub(
        QJsonObject{{hubUrlPath(graph), QJsonArray{QJsonObject{{"cut", 150000}}, QJsonObject{{"redirect", true}}}}},
        true);
    EXPECT_EQ(run(), std::nullopt);
    EXPECT_EQ(requestsFor(graph), (QStringList{"200 -", "302 bytes=131072-", "206 bytes=131072-"}));
    EXPECT_TRUE(fileIsValid(graph, m_manifest.installRootName));
}

TEST_F(DownloadFixture, HttpsRefusesAHubWhoseCertificateIsNotTrusted)
{
    addHubFile("resources/musiccoca/spm.model", 1000);
    startHub({}, true);
    HubSession session;
    session.baseUrl = m_hub->baseUrl();  // no test CA: the system's authorities only
    coordinator(session);
    const auto error = run();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), DownloadError::Kind::Network);
    // Both this and a lost connection are of kind Network, so the kind alone cannot decide whether
    // to reconnect. The empty list shows that the two are told apart.
    EXPECT_TRUE(m_waits.empty()) << "an untrusted certificate is not worth a reconnect";
    EXPECT_EQ(m_coordinator->failureMessage(), error->message());
}

// One file, one scripted sequence of server behaviour, and what the client must do.
struct FaultCase {
    const char *name;
    // Consumed one per request, or "times" requests when that is given. An empty array means a
    // well-behaved hub.
    const char *faults;  // JSON array of faults for the file's address
    qint64 partAlready;  // bytes of the right content already in the part file
    // Empty when the run is expected to succeed in the end, which also chooses the branch of
    // checks in the test body.
    std::optional<DownloadError> failure;
    // The pauses asked for before each reconnect. The fixture's sleeper records them, so the table
    // can list 15 s waits without the test taking that long.
    std::vector<int> waitSeconds;
    QStringList requests;  // "status range"
    QStringList logLines;
};

// Keeps failure messages to the row's name instead of a dump of the structure's bytes.
void PrintTo(const FaultCase &row, std::ostream *out) { *out << row.name; }

class ServerFaults : public DownloadFixture, public ::testing::WithParamInterface<FaultCase> {};

const QString kGraph = QStringLiteral("models/mrt2_base/mrt2_base.mlxfn");
constexpr qint64 kGraphBytes = 200000;

// The log lines of the first count reconnects, numbered from 1 out of the limit of 6.
QStringList reconnectLines(int count)
{
    QStringList lines;
    for (int n = 1; n <= count; ++n)
        lines << QStringLiteral("weights download: connection lost for %1, reconnect %2 of 6").arg(kGraph).arg(n);
    return lines;
}

QStringList repeated(const QString &line, int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i) lines << line;
    return lines;
}

TEST_P(ServerFaults, AreRiddenOutOrReported)
{
    const FaultCase &c = GetParam();
    const WeightFile graph = addHubFile(kGraph, kGraphBytes);
    // Leaves the beginning of the right content, as an earlier interrupted run would have done.
    if (c.partAlready > 0) writeAt(partOf(graph), hubBytes(graph).left(c.partAlready));
    startHub(QJsonObject{{hubUrlPath(graph), QJsonDocument::fromJson(c.faults).array()}});

    const auto error = run();
    EXPECT_EQ(error, c.failure);
    std::vector<int> waits;
    for (const auto wait : m_waits)
        waits.push_back(static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(wait).count()));
    EXPECT_EQ(waits, c.waitSeconds);
    EXPECT_EQ(requestsFor(graph), c.requests);
    EXPECT_EQ(logLines(), c.logLines);
    // Has to be cleared however the run ended, including after the last reconnect has failed.
    EXPECT_FALSE(m_coordinator->waitingToReconnect());
    if (c.failure) {
        EXPECT_EQ(m_coordinator->phase(), Phase::Failed);
        EXPECT_EQ(m_coordinator->failureMessage(), c.failure->message());
        EXPECT_FALSE(QFile::exists(installed(graph)));
    } else {
        EXPECT_EQ(m_coordinator->phase(), Phase::Finished);
        EXPECT_TRUE(fileIsValid(graph, m_manifest.installRootName));
        // The part file must be gone once the finished file is in place.
        EXPECT_FALSE(QFile::exists(partOf(graph)));
    }
}

// A 404 or 403 ends the run at once, while 503, 429, cuts and stalls reconnect after 1, 2, 4, 8,
// 15 and 15 seconds. Seven 503 answers therefore use up the first request and six reconnects.
// Wrong content is a separate count: three attempts, without waiting. A cut at 150000 resumes at
// 131072 and a stall at 70000 resumes at 65536, the last whole chunks. After a 416 the part is
// verified as it stands; being short it fails, and the file is fetched from the start.
INSTANTIATE_TEST_SUITE_P(
    Scripted, ServerFaults,
    ::testing::Values(
        FaultCase{"notFound",
                  R"([{"status": 404}])",
                  0,
                  DownloadError::httpError(kGraph, 404),
                  {},
                  {"404 -"},
                  {"weights download: HTTP 404 for " + kGraph}},
        FaultCase{"forbidden",
                  R"([{"status": 403}])",
                  0,
                  DownloadError::httpError(kGraph, 403),
                  {},
                  {"403 -"},
                  {"weights download: HTTP 403 for " + kGraph}},
        FaultCase{"serverErrorsThenSuccess",
                  R"([{"status": 503, "times": 3}])",
                  0,
                  std::nullopt,
                  {1, 2, 4},
                  {"503 -", "503 -", "503 -", "200 -"},
                  reconnectLines(3)},
        FaultCase{"throttledThenSuccess",
                  R"([{"status": 429, "times": 2}])",
                  0,
                  std::nullopt,
                  {1, 2},
                  {"429 -", "429 -", "200 -"},
                  reconnectLines(2)},
        FaultCase{"serverErrorsOutlastTheReconnects",
                  R"([{"status": 503, "times": 7}])",
                  0,
                  DownloadError::httpError(kGraph, 503),
                  {1, 2, 4, 8, 15, 15},
                  repeated("503 -", 7),
                  reconnectLines(6) << "weights download: HTTP 503 for " + kGraph},
        FaultCase{"cutMidTransferResumesFromTheLastWholeChunk",
                  R"([{"cut": 150000}])",
                  0,
                  std::nullopt,
                  {1},
                  {"200 -", "206 bytes=131072-"},
                  reconnectLines(1)},
        FaultCase{"stallEndsInAReconnect",
                  R"([{"stall": 8, "after": 70000}])",
                  0,
                  std::nullopt,
                  {1},
                  {"200 -", "206 bytes=65536-"},
                  reconnectLines(1)},
        FaultCase{"resumeAsksOnlyForTheMissingBytes", "[]", 123456, std::nullopt, {}, {"206 bytes=123456-"}, {}},
        FaultCase{"serverIgnoringTheRangeStartsOver",
                  R"([{"ignoreRange": true}])",
                  100000,
                  std::nullopt,
                  {},
                  {"200 bytes=100000-"},
                  {}},
        FaultCase{"redirectKeepsTheRange",
                  R"([{"redirect": true}])",
                  100000,
                  std::nullopt,
                  {},
                  {"302 bytes=100000-", "206 bytes=100000-"},
                  {}},
        FaultCase{"rangeNotSatisfiableLeavesThePartToVerification",
                  R"([{"status": 416}])",
                  123456,
                  std::nullopt,
                  {},
                  {"416 bytes=123456-", "200 -"},
                  {"weights download: checksum mismatch for " + kGraph + ", attempt 1"}},
        FaultCase{"corruptBodyIsFetchedAgain",
                  R"([{"corrupt": true}])",
                  0,
                  std::nullopt,
                  {},
                  {"200 -", "200 -"},
                  {"weights download: checksum mismatch for " + kGraph + ", attempt 1"}},
        FaultCase{"corruptThreeTimesFails",
                  R"([{"corrupt": true, "times": 3}])",
                  0,
                  DownloadError::checksumMismatch(kGraph),
                  {},
                  repeated("200 -", 3),
                  {"weights download: checksum mismatch for " + kGraph + ", attempt 1",
                   "weights download: checksum mismatch for " + kGraph + ", attempt 2",
                   "weights download: checksum mismatch for " + kGraph + ", attempt 3",
                   "weights download: checksum mismatch for " + kGraph}}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(DownloadFixture, CorruptFilesOfTheRightSizeAreFetchedAgain)
{
    const WeightFile installedFile = addHubFile("resources/musiccoca/text_encoder.tflite", 90000);
    const WeightFile partFile = addHubFile("models/mrt2_base/mrt2_base.mlxfn", 80000);
    // The installed copy has the right size and one wrong byte; the part file of the
    // other has the full size and wrong content.
    QByteArray damaged = hubBytes(installedFile);
    // Flips a single bit, so the content changes while the length stays the same.
    damaged[4242] = static_cast<char>(damaged[4242] ^ 0x20);
    writeAt(installed(installedFile), damaged);
    // Being full-sized, this part leaves nothing to ask for and goes straight to verification.
    // That fails, and the one request counted below is the fresh fetch that follows.
    writeAt(partOf(partFile), QByteArray(partFile.bytes, 'x'));
    startHub();
    // Sizes alone cannot see the damage; the verifying check can.
    EXPECT_FALSE(QCoro::waitFor(coordinator().hasAllWeights("base")));
    // With the second file in order, the damaged first one is the sole reason left for a negative
    // answer. isComplete goes by size and says yes, while hasAllWeights reads the content and says
    // no.
    writeAt(installed(partFile), hubBytes(partFile));
    EXPECT_TRUE(WeightsInstall::isComplete(m_manifest, "base", WeightsInstall::root("magenta-rt-v2")));
    EXPECT_FALSE(QCoro::waitFor(coordinator().hasAllWeights("base")));
    // Taken away again so that the run has to deal with the bad part file.
    QFile::remove(installed(partFile));

    EXPECT_EQ(run(), std::nullopt);
    EXPECT_TRUE(fileIsValid(installedFile, m_manifest.installRootName));
    EXPECT_TRUE(fileIsValid(partFile, m_manifest.installRootName));
    EXPECT_EQ(requestsFor(installedFile), QStringList{"200 -"});
    EXPECT_EQ(requestsFor(partFile), QStringList{"200 -"}) << "the full-size part cost no request";
    // The damaged installed copy leaves no line of its own: it is found while preparing and simply
    // fetched. Only a downloaded part that fails its check counts as an attempt.
    EXPECT_EQ(logLines(), QStringList{"weights download: checksum mismatch for " + partFile.path + ", attempt 1"});
}

TEST_F(DownloadFixture, CancelKeepsWrittenChunksAndTheNextRunResumes)
{
    const WeightFile graph = addHubFile("models/mrt2_base/mrt2_base.mlxfn", 400000);
    // The hub goes quiet after 140000 bytes, just past the second chunk, so the transfer cannot
    // finish before the cancel takes effect.
    startHub(QJsonObject{{hubUrlPath(graph), QJsonArray{QJsonObject{{"stall", 8}, {"after", 140000}}}}});
    ModelDownloadCoordinator &c = coordinator();
    QObject::connect(&c, &ModelDownloadCoordinator::completedBytesChanged, &c, [&c] {
        // Cancels from inside the progress signal, at the moment the second chunk is reported.
        if (c.completedBytes() >= 2 * kFlush) c.cancel();
    });

    EXPECT_EQ(run(), DownloadError::cancelled());
    EXPECT_EQ(c.failureMessage(), "The download was cancelled.");
    EXPECT_TRUE(m_waits.empty()) << "a cancelled fetch is never reconnected";
    // Exactly two chunks: the bytes received after them are dropped, so the next run resumes at
    // 131072.
    ASSERT_EQ(QFileInfo(partOf(graph)).size(), 2 * kFlush);

    // Without this the second run would pass the same mark and cancel itself again.
    QObject::disconnect(&c, &ModelDownloadCoordinator::completedBytesChanged, nullptr, nullptr);
    EXPECT_EQ(run(), std::nullopt) << "a new run takes a new token";
    EXPECT_EQ(requestsFor(graph), (QStringList{"200 -", "206 bytes=131072-"}));
    EXPECT_TRUE(fileIsValid(graph, m_manifest.installRootName));
}

TEST_F(DownloadFixture, InstalledFilesAreCheckedOffTheMainThreadAndNeedNoFreeSpace)
{
    // 24 MiB, so that hashing lasts long enough for the event loop to be seen turning meanwhile.
    const WeightFile big = addHubFile("models/mrt2_base/mrt2_base_state.safetensors", 24 << 20);
    writeAt(installed(big), hubBytes(big));
    m_availableBytes = 0;  // a full disk does not matter when nothing is fetched

    ModelDownloadCoordinator &c = coordinator();
    int ticksWhilePreparing = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, &c, [&] {
        if (c.phase() == Phase::Preparing) ++ticksWhilePreparing;
    });
    // An interval of 0 fires on every pass of the event loop, so a blocked main thread would leave
    // the counter at 0.
    ticker.start(0);
    EXPECT_EQ(run(), std::nullopt);
    // Downloading is entered even with nothing to fetch, but Verifying is not, since the installed
    // file was already checked while preparing.
    EXPECT_EQ(m_phases, (std::vector<Phase>{Phase::Preparing, Phase::Downloading, Phase::Finished}));
    EXPECT_GT(ticksWhilePreparing, 0) << "the event loop ran while the file was hashed";
    EXPECT_EQ(c.bytesToCheck(), big.bytes);
    EXPECT_EQ(c.checkedBytes(), big.bytes);
    // Bytes that were merely checked have their own pair of counters and do not enter the download
    // total.
    EXPECT_EQ(c.totalBytes(), 0);
}

TEST_F(DownloadFixture, TooLittleFreeSpaceFailsBeforeAnyRequest)
{
    const WeightFile graph = addHubFile("models/mrt2_base/mrt2_base.mlxfn", 300000);
    writeAt(partOf(graph), hubBytes(graph).left(100000));
    startHub();
    // The file has 300000 bytes and 100000 are already in the part, so 200000 plus the margin must
    // be free.
    const qint64 needed = 200000 + ModelDownloadCoordinator::diskMargin;  // the part counts
    // One byte short fails and the exact amount below passes, which fixes the comparison at the
    // boundary.
    m_availableBytes = needed - 1;

    EXPECT_EQ(run(), DownloadError::insufficientDiskSpace(needed, needed - 1));
    EXPECT_EQ(m_phases, (std::vector<Phase>{Phase::Preparing, Phase::Failed}));
    EXPECT_TRUE(requestsFor(graph).isEmpty());

    m_availableBytes = needed;
    m_phases.clear();
    EXPECT_EQ(run(), std::nullopt);
}

TEST_F(DownloadFixture, AFullDiskInstallsNothingAndTheNextRunResumesThePart)
{
    const auto disk = test::ScratchDisk::enter();
    if (!disk) return;
    // Moves the install folder onto the scratch disk, so that filling it up affects this test's
    // files and nothing else.
    WeightsInstall::installBaseOverride() = disk->root() + QStringLiteral("/base");
    const WeightFile graph = addHubFile("models/mrt2_base/mrt2_base.mlxfn", 1 << 20);
    startHub();
    // Room for part of the file only.
    disk->fill();
    const QString filler = disk->root() + QStringLiteral("/filler");
    // Shrinking the filler gives back about 300000 bytes, less than the 1 MiB file needs, so
    // writing fails partway and not at the first byte.
    ASSERT_TRUE(QFile::resize(filler, QFileInfo(filler).size() - 300000));

    const std::optional<DownloadError> failed = run();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->kind(), DownloadError::Kind::DiskFullDuringDownload);
    EXPECT_FALSE(QFileInfo::exists(installed(graph)));
    EXPECT_GT(QFileInfo(partOf(graph)).size(), 0) << "what was written stays for the next run";

    // With space available again, the second run has to end with the complete content in place and
    // no part left behind.
    disk->release();
    EXPECT_EQ(run(), std::nullopt);
    QFile file(installed(graph));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), hubBytes(graph));
    EXPECT_FALSE(QFileInfo::exists(partOf(graph)));
}

TEST_F(DownloadFixture, UnknownTierAndUnsafePathsFailWithoutWriting)
{
    addHubFile("resources/musiccoca/spm.model", 1000);
    // The path climbs out of the install folder and stands after a good file in the list.
    m_manifest.tiers["base"].files.push_back(WeightFile{"../../escaped.bin", 3, "00"});

    EXPECT_EQ(run("medium"), DownloadError::unknownTier("medium"));
    EXPECT_EQ(m_phases, (std::vector<Phase>{Phase::Preparing, Phase::Failed}));
    EXPECT_EQ(m_coordinator->failureMessage(),
              "No model is available for this computer (tier \"medium\"). Please reinstall Quietlume.");

    // No hub was started, so an attempt to fetch the good file first would have ended in a network
    // error. Getting the write error shows that paths are checked before anything is fetched.
    EXPECT_EQ(run("base"), DownloadError::writeFailed("../../escaped.bin"));
    EXPECT_TRUE(filesUnderBase().isEmpty());
    EXPECT_FALSE(QFile::exists(m_dir.filePath("escaped.bin")));
}

// The engine reads the weights from the data folder only: when that folder cannot
// be made, the download says it could not save rather than install elsewhere.
TEST_F(DownloadFixture, ADataFolderThatCannotBeMadeFailsAsAWriteError)
{
    const WeightFile spm = addHubFile("resources/musiccoca/spm.model", 1000);
    startHub();
    // A regular file in the place of a parent folder makes creating the folder fail whatever the
    // user's rights are, which removing write permission would not do for root.
    writeAt(m_dir.filePath("blocked"), "a file where a folder should be");
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", m_dir.filePath("blocked/data").toUtf8());
    // Drops the fixture's override so that the location comes from XDG_DATA_HOME, which now points
    // below that file.
    WeightsInstall::installBaseOverride().reset();
    const auto error = run();
    // Put back straight after the run, because the environment is shared by the whole process and
    // would follow into later tests. A variable that was empty or missing before is unset.
    savedData.isEmpty() ? qunsetenv("XDG_DATA_HOME") : qputenv("XDG_DATA_HOME", savedData);

    EXPECT_EQ(error, DownloadError::writeFailed(spm.path));
    EXPECT_EQ(m_coordinator->failureMessage(),
              "The download couldn't be saved to your computer. Check that Quietlume can write to your disk, "
              "then try again.");
}

TEST_F(DownloadFixture, DiscardingTheCoordinatorMidTransferStopsItsWorkers)
{
    const WeightFile graph = addHubFile("models/mrt2_base/mrt2_base.mlxfn", 400000);
    // Stalling after two whole chunks keeps a worker busy in the transfer at the moment the
    // coordinator is destroyed.
    startHub(QJsonObject{{hubUrlPath(graph), QJsonArray{QJsonObject{{"stall", 8}, {"after", 140000}}}}});
    ModelDownloadCoordinator &c = coordinator();
    bool receiving = false;
    QObject::connect(&c, &ModelDownloadCoordinator::completedBytesChanged, &c, [&] { receiving = true; });
    {
        // The task is started but not awaited, so the loop below can drive the event loop and step
        // in halfway. The inner scope keeps it alive until after the coordinator is gone.
        auto task = c.download("base");
        QElapsedTimer waited;
        waited.start();
        // Stops at the first reported chunk, and gives up after 20 seconds so that a broken
        // transfer fails instead of hanging.
        while (!receiving && waited.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        ASSERT_TRUE(receiving);
        // From here on c refers to a destroyed object and must not be used.
        m_coordinator.reset();  // joins the stalled transfer rather than leaving it running
    }
    QCoreApplication::processEvents();  // nothing left to resume into the freed object
    EXPECT_TRUE(QFile::exists(partOf(graph))) << "the written chunks stay for the next run";
}

TEST_F(DownloadFixture, CancelEndsAReconnectWaitAtOnce)
{
    const WeightFile graph = addHubFile("models/mrt2_base/mrt2_base.mlxfn", 1000);
    startHub(QJsonObject{{hubUrlPath(graph), QJsonArray{QJsonObject{{"status", 503}}}}});
    ModelDownloadCoordinator &c = coordinator();
    // An empty sleeper replaces the fixture's recording one, so there is a real wait to interrupt.
    c.setReconnectSleeper({});  // the real timer: a one-second wait
    QObject::connect(&c, &ModelDownloadCoordinator::waitingToReconnectChanged, &c, [&c] {
        // Posted to the event loop so that the cancel arrives once the wait is under way, and not
        // from inside the signal that announces it.
        if (c.waitingToReconnect()) QTimer::singleShot(0, &c, [&c] { c.cancel(); });
    });

    EXPECT_EQ(run(), DownloadError::cancelled());
    EXPECT_EQ(requestsFor(graph), QStringList{"503 -"}) << "no fetch after the cancelled wait";
    EXPECT_TRUE(c.waitingToReconnect()) << "the run ended inside the wait";
}

TEST_F(DownloadFixture, AnUnusableHubAddressIsReportedAsANetworkProblem)
{
    addHubFile("resources/musiccoca/spm.model", 1000);
    HubSession session;
    // A scheme the client does not accept. The run has to fail before any connection, with a fixed
    // text and no reconnects, since waiting would not change the address.
    session.baseUrl = QUrl("ftp://example.org/hub");  // file:// is the demo hub's address
    coordinator(session);
    EXPECT_EQ(run(), DownloadError::network("the download address could not be formed"));
    EXPECT_TRUE(m_waits.empty());
}

TEST_F(DownloadFixture, AnEmptyFileIsInstalledWithoutARequest)
{
    // A size of zero is complete from the start, so the file is created and verified without
    // asking the hub.
    const WeightFile empty = addHubFile("resources/musiccoca/empty.bin", 0);
    startHub();
    EXPECT_EQ(run(), std::nullopt);
    EXPECT_TRUE(fileIsValid(empty, m_manifest.installRootName));
    EXPECT_TRUE(requestsFor(empty).isEmpty());
}

TEST_F(DownloadFixture, AnUnreachableHubIsRetriedThenReportedWithItsReason)
{
    addHubFile("resources/musiccoca/spm.model", 1000);
    startHub();
    // Copied before the hub is destroyed, as the address is needed afterwards to reach a port
    // where nobody answers.
    const QUrl closed = m_hub->baseUrl();
    m_hub.reset();  // nothing listens on that port any more
    HubSession session;
    session.baseUrl = closed;
    coordinator(session);

    const auto error = run();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), DownloadError::Kind::Network);
    EXPECT_FALSE(error->text().isEmpty());
    // The full series of six waits: a refused connection counts as a lost one and is worth trying
    // again.
    EXPECT_EQ(m_waits, (std::vector<std::chrono::milliseconds>{1s, 2s, 4s, 8s, 15s, 15s}));
    // The reason comes from the network layer and is not fixed here, so the expected message is
    // built around whatever text the error carries.
    EXPECT_EQ(m_coordinator->failureMessage(), "A network problem interrupted the download: " + error->text() +
                                                   ". Check your connection and try again.");
}

TEST(HubSessionTest, DownloadAddressEscapesEachPieceButKeepsItsSlashes)
{
    // Repository, revision, install folder and tiers; the first two become part of the address and
    // the folder name does not.
    const WeightsManifest manifest{"tovik/mrt2", "v 1", "magenta-rt-v2", {}};
    HubSession session;
    session.baseUrl = QUrl("https://huggingface.co");
    // The space becomes %20 and the hash %23; left as it was, the hash would start a fragment and
    // cut the file name short. The slashes inside the path stay as separators.
    EXPECT_EQ(session.downloadUrl(manifest, WeightFile{"models/a#b.mlxfn", 1, ""}),
              "https://huggingface.co/tovik/mrt2/resolve/v%201/models/a%23b.mlxfn");
    // A base address may bring a path of its own, and its trailing slash must not produce a double
    // one.
    session.baseUrl = QUrl("http://127.0.0.1:8080/mirror/");
    EXPECT_EQ(session.downloadUrl(manifest, WeightFile{"x", 1, ""}),
              "http://127.0.0.1:8080/mirror/tovik/mrt2/resolve/v%201/x");
}

TEST_F(DownloadFixture, TransferRateCountsOnlyTheBytesOfThisRun)
{
    // 8 MiB that will already be on disk, plus four chunks left to transfer.
    const WeightFile graph = addHubFile("models/mrt2_base/mrt2_base.mlxfn", (8 << 20) + 4 * kFlush);
    writeAt(partOf(graph), hubBytes(graph).left(8 << 20));
    startHub();
    ModelDownloadCoordinator &c = coordinator();
    // A clock that moves one second per reading: each window then holds one chunk.
    auto now = TransferRate::Clock::time_point{} + 1h;
    // Each reading moves the clock on by a second, so the measured rate does not depend on how
    // fast the machine is.
    c.setRateClock([&now] { return now += 1s; });
    double highest = 0.0;
    QObject::connect(&c, &ModelDownloadCoordinator::bytesPerSecondChanged, &c,
                     [&] { highest = std::max(highest, c.bytesPerSecond()); });

    EXPECT_EQ(run(), std::nullopt);
    EXPECT_EQ(requestsFor(graph), QStringList{"206 bytes=8388608-"});
    // The first window holds the chunk that opened it and the next one; had the
    // 8 MiB found on disk been counted, the first sample would exceed 8 MiB/s.
    EXPECT_DOUBLE_EQ(highest, 2.0 * kFlush);
}

}  // namespace
}  // namespace quietlume::testing
