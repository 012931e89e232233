/*
 * Drives the first-run window end to end: the QML view, a FirstRunDownload behind it, a
 * ModelDownloadCoordinator below that, and a scripted hub on loopback. Clicks go in at the view,
 * and results are read from the item texts, the coordinator's phase and the hub's request log. A
 * test puts its files and manifest in place first, then calls startHub, which builds the
 * coordinator and the download, and then open, which hands the download to the view. Transfers run
 * while the test waits, so outcomes are awaited with waitUntil before they are checked.
 */
#include "view_harness.h"

#include "first_run_download.h"
#include "support/hub_test_server.h"

#include "quietlume/download/model_download_coordinator.h"
#include "quietlume/download/weights_install.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quietlume {
namespace {

using testing::RecordingDelegate;
using testing::ViewHarness;
using testing::waitUntil;

// Below half a megabyte, so the texts in the tests that use this size read "0 MB".
constexpr qint64 kBytes = 300000;
const QString kPath = QStringLiteral("models/mrt2_base/mrt2_base.mlxfn");
// The path the hub sees in a request. hubFile writes below the same prefix on disk, so the two
// must change together.
const QString kUrlPath = QStringLiteral("/tovik/mrt2/resolve/main/") + kPath;

// A hub on loopback serving one weight file, an install folder of the test's own
// and the first-run window over a coordinator for both.
class FirstRunWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp at once and keeps the test body from running; TearDown is
        // still called.
        if (!testing::haveDisplay()) GTEST_SKIP() << "no DISPLAY: scripts/test.sh starts Xvfb";
        // Set through a returned reference, so the value outlives the fixture until TearDown
        // resets it. Without the reset, later tests in the process would install into a folder
        // that is gone.
        WeightsInstall::installBaseOverride() = m_dir.filePath("base");
        m_manifest = manifestOf({hubFile(kPath, kBytes)});
    }
    // Random bytes at the file's place on the hub; its manifest entry.
    WeightFile hubFile(const QString &path, qint64 bytes)
    {
        QByteArray data(bytes, Qt::Uninitialized);
        // The fixed seed gives the same bytes on every run. The generator starts afresh in each
        // call, so a shorter file equals the beginning of a longer one.
        QRandomGenerator generator(7);
        for (char &byte : data) byte = static_cast<char>(generator.bounded(256));
        const QString onHub = m_dir.filePath("hub") + "/tovik/mrt2/resolve/main/" + path;
        // Opening a file does not create its folders, so they are made first.
        QDir().mkpath(QFileInfo(onHub).path());
        QFile file(onHub);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The file is flushed and closed when it goes out of scope on return, before a test starts
        // the hub. The hash is taken from the bytes in memory.
        file.write(data);
        return {path, bytes, QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex())};
    }
    static WeightsManifest manifestOf(const std::vector<WeightFile> &files)
    {
        // The tier total is summed from the entries, so it cannot disagree with the files listed.
        qint64 total = 0;
        for (const WeightFile &file : files) total += file.bytes;
        return WeightsManifest{"tovik/mrt2", "main", "magenta-rt-v2", {{"base", TierManifest{total, files}}}};
    }
    void TearDown() override { WeightsInstall::installBaseOverride().reset(); }

    void startHub(const QJsonObject &script)
    {
        QString error;
        ASSERT_TRUE(m_hub.start(m_dir.filePath("hub"), script, nullptr, m_dir.path(), &error)) << error.toStdString();
        HubSession session;
        session.baseUrl = m_hub.baseUrl();
        session.inactivityTimeout = std::chrono::seconds(2);
        // The block size decides where a cut transfer resumes; the range headers expected below
        // rest on it.
        m_coordinator = std::make_unique<ModelDownloadCoordinator>(m_manifest, session, 65536);
        // Reports 2^40 bytes free for whatever folder is asked about, so the outcome does not hang
        // on the disk of the machine.
        m_coordinator->setSpaceProbe([](const QString &) { return std::optional<qint64>(1LL << 40); });
        m_download = std::make_unique<FirstRunDownload>(m_coordinator.get(), "base");
    }
    // One line per request for the weight file, as status and range, with "-" where no range was
    // sent: "200 -" or "206 bytes=131072-". Requests for other paths are left out.
    QStringList requests() const
    {
        QStringList lines;
        for (const QJsonObject &request : m_hub.requests())
            if (request.value("path").toString() == kUrlPath)
                lines << QString::number(request.value("status").toInt()) + " " +
                             (request.value("range").isNull() ? "-" : request.value("range").toString());
        return lines;
    }
    // The view gets bare pointers to objects the fixture owns. The tests keep the view in a local,
    // so it is gone before those objects are. startHub must have run, or the download is null.
    std::unique_ptr<ViewHarness> open()
    {
        return std::make_unique<ViewHarness>(
            QStringLiteral("qrc:/qt/qml/Quietlume/FirstRun/FirstRunView.qml"),
            QVariantMap{{"delegate", QVariant::fromValue<QObject *>(&m_delegate)},
                        {"download", QVariant::fromValue<QObject *>(m_download.get())}},
            QSize(460, 320));
    }

    // Members are destroyed from the last to the first: the download before the coordinator it
    // points to, both before the hub, and the folder at the end.
    QTemporaryDir m_dir;
    WeightsManifest m_manifest;
    testing::HubTestServer m_hub;
    std::unique_ptr<ModelDownloadCoordinator> m_coordinator;
    std::unique_ptr<FirstRunDownload> m_download;
    RecordingDelegate m_delegate;
};

TEST_F(FirstRunWindow, DownloadsThroughACutAFailureAndOneRetry)
{
    // The transfer is cut halfway, the reconnect is refused, and "Try again" resumes.
    startHub(QJsonObject{{kUrlPath, QJsonArray{QJsonObject{{"cut", 150000}}, QJsonObject{{"status", 404}}}}});
    auto view = open();
    EXPECT_EQ(view->item("consentCopy")->property("text").toString(),
              "Quietlume generates music entirely on your computer. To do that, it downloads its music model once: "
              "a 0 MB file, fetched from Hugging Face. Wi-Fi recommended. After this, the music is made right here.");
    EXPECT_TRUE(requests().isEmpty()) << "nothing is fetched before consent";

    view->click(view->item("downloadButton"));
    QQuickItem *status = nullptr;
    // The assignment inside the condition is intended: a null result keeps the wait going until
    // the item exists.
    ASSERT_TRUE(waitUntil([&] { return (status = testing::findItem(view->root(), "statusLine")); }));
    QStringList shown{status->property("text").toString()};
    QStringList rightTexts;
    // Notes a text only when it differs from the one noted last, so the lists hold the changes in
    // order. Empty texts on the right are passed over.
    auto record = [&] {
        const QString text = status->property("text").toString();
        if (shown.constLast() != text) shown << text;
        const QString right = view->item("progressRight")->property("text").toString();
        if (!right.isEmpty() && (rightTexts.isEmpty() || rightTexts.constLast() != right)) rightTexts << right;
    };
    // With the status item as context, the connection ends when the item is destroyed, and the
    // lambda cannot reach a dead item.
    QObject::connect(m_download.get(), &FirstRunDownload::stateChanged, status, record);

    ASSERT_TRUE(waitUntil([&] { return m_coordinator->phase() == ModelDownloadCoordinator::Phase::Failed; }, 20000));
    // The phase and the running flag are awaited separately, since the flag may fall after the
    // phase has moved.
    ASSERT_TRUE(waitUntil([&] { return !m_download->running(); }));
    record();
    EXPECT_TRUE(rightTexts.contains(QString::fromUtf8("connection lost, reconnecting…")));
    EXPECT_EQ(status->property("text").toString(), m_coordinator->failureMessage());
    EXPECT_TRUE(view->item("retryButton")->isVisible());

    // Two quick presses start one run.
    QQuickItem *retry = view->item("retryButton");
    // runningChanged comes once at the start of a run and once at its end. A single run therefore
    // counts 2, and a second one started by the extra presses would raise the count to 4.
    QSignalSpy starts(m_download.get(), &FirstRunDownload::runningChanged);
    bool hiddenWhileRunning = true;
    QObject::connect(m_download.get(), &FirstRunDownload::stateChanged, retry, [&] {
        if (m_download->running() && retry->isVisible()) hiddenWhileRunning = false;
    });
    view->click(retry);
    ASSERT_GE(starts.count(), 1) << "the click starts a run";
    m_download->retry();  // a press that lands before the phase has moved, or after
    view->click(retry);
    ASSERT_TRUE(waitUntil([&] { return m_coordinator->phase() == ModelDownloadCoordinator::Phase::Finished; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return !m_download->running(); }));
    EXPECT_EQ(starts.count(), 2) << "one run started and ended";
    EXPECT_TRUE(hiddenWhileRunning) << "the button goes as soon as the run starts";
    record();
    // The cut comes after 150000 bytes, and two whole blocks of 65536 make 131072, so both later
    // requests start there. The 404 is the refused reconnect. The script has no third entry, so
    // the retry is served normally with 206.
    EXPECT_EQ(requests(), QStringList({"200 -", "404 bytes=131072-", "206 bytes=131072-"}));
    EXPECT_TRUE(shown.contains(QString::fromUtf8("Preparing your download…")));
    EXPECT_TRUE(shown.contains("Downloading the full sound model. 0 MB once, then never again."));
    EXPECT_TRUE(shown.contains(QString::fromUtf8("Verifying and installing…")));
    EXPECT_TRUE(shown.contains("Downloaded! You're ready to go."));
    EXPECT_TRUE(QFile::exists(WeightsInstall::root("magenta-rt-v2") + "/" + kPath));

    view->click(view->item("playButton"));
    EXPECT_EQ(m_delegate.calls, QStringList{"enterApp"});
}

TEST_F(FirstRunWindow, ARetryShowsTheWholeTierAndHowFarItReallyIs)
{
    // The first file arrives; the second is cut at 1 MiB and then refused. The retry
    // fetches only the rest of the second, but the screen speaks of the whole tier.
    const QString first = QStringLiteral("resources/encoder.tflite");
    // Replaces the manifest from SetUp, which must happen before startHub passes it to the
    // coordinator. The second call also overwrites the small file already at that path.
    m_manifest = manifestOf({hubFile(first, 4 * 1048576), hubFile(kPath, 2 * 1048576)});
    startHub(QJsonObject{{kUrlPath, QJsonArray{QJsonObject{{"cut", 1048576}}, QJsonObject{{"status", 404}}}}});
    auto view = open();
    view->click(view->item("downloadButton"));
    QQuickItem *status = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (status = testing::findItem(view->root(), "statusLine")); }));
    QStringList downloading, progress;
    // Keeps just the states that show the progress row; other phases put different words in the
    // status line.
    const auto record = [&] {
        if (m_download->state().row == DownloadScreenState::Row::Progress) {
            downloading << status->property("text").toString();
            progress << m_download->progressDone();
        }
    };
    QObject::connect(m_download.get(), &FirstRunDownload::stateChanged, status, record);
    ASSERT_TRUE(waitUntil([&] { return m_coordinator->phase() == ModelDownloadCoordinator::Phase::Failed; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return !m_download->running(); }));
    // The cut part is counted again once its fetch resumes.
    EXPECT_EQ(m_download->keptSoFar().toStdString(), "4 MB downloaded so far. It will pick up where it left off.");

    // Drops what the failed run recorded, so the checks below speak of the retry alone.
    downloading.clear();
    progress.clear();
    view->click(view->item("retryButton"));
    ASSERT_TRUE(waitUntil([&] { return m_coordinator->phase() == ModelDownloadCoordinator::Phase::Finished; }, 20000));
    EXPECT_EQ(m_coordinator->bytesInPlace(), 4 * 1048576) << "the first file stayed in place";
    ASSERT_FALSE(downloading.isEmpty());
    downloading.removeDuplicates();
    // A single text must remain, naming 4 + 2 = 6 MB and not the smaller rest still to be fetched.
    EXPECT_EQ(downloading, QStringList{"Downloading the full sound model. 6 MB once, then never again."});
    progress.removeDuplicates();
    EXPECT_EQ(progress.constLast(), "6 MB of 6 MB");
    // Which steps are seen depends on timing, so the test lists the allowed lines instead of a
    // sequence. Anything under 4 MB would mean that the file in place was not counted.
    for (const QString &line : progress)
        EXPECT_TRUE(line == "4 MB of 6 MB" || line == "5 MB of 6 MB" || line == "6 MB of 6 MB") << line.toStdString();
}

TEST_F(FirstRunWindow, QuitLeavesWithoutFetching)
{
    startHub({});
    auto view = open();
    view->click(view->item("quitButton"));
    EXPECT_EQ(m_delegate.calls, QStringList{"quit"});
    // Gives an unwanted fetch time to reach the hub before the log is checked.
    view->settle(200);
    EXPECT_TRUE(requests().isEmpty());
    EXPECT_EQ(m_coordinator->phase(), ModelDownloadCoordinator::Phase::Idle);
}

TEST_F(FirstRunWindow, FootnoteWrapsIntoTwoBalancedLinesNeverALoneWord)
{
    startHub({});
    auto view = open();
    view->click(view->item("downloadButton"));
    view->settle(400);
    QQuickItem *footnote = view->item("footnote");
    ASSERT_TRUE(footnote);
    const QString text = footnote->property("text").toString();
    EXPECT_EQ(text, "Everything runs on your computer. Nothing you type or play ever leaves it.");
    // One line where it fits; else two, the widest well short of the whole.
    const qreal whole = QFontMetricsF(footnote->property("font").value<QFont>()).horizontalAdvance(text);
    const int lines = footnote->property("lineCount").toInt();
    const qreal widest = footnote->property("contentWidth").toReal();
    if (lines == 1) {
        EXPECT_LE(whole, footnote->width());
    } else {
        EXPECT_EQ(lines, 2);
        // Two even lines are each about half of the whole, and 0.6 leaves room for uneven words.
        // With a whole of 400 the wider line must stay under 240; a lone last word would push it
        // well above.
        EXPECT_LT(widest, whole * 0.6) << "the second line holds a scrap of the first";
    }
}

}  // namespace
}  // namespace quietlume
