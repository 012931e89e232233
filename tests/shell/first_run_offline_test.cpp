// The whole first run as a user meets it on a computer with no network: the app
// on a fresh data folder opens its first-run window; a click on "Download" fetches
// the weights from the demo hub bundled with the build (file://), verifies and
// installs them where the engine reads them; "Play" enters the app, and the
// opening moment's "Play" brings music to a PulseAudio server of the test's own,
// recorded back from the sink's monitor.

#include "app_process.h"
#include "test_application.h"
#include "window_pixels.h"

#include "pulse_daemon.h"
#include "recorded_sound.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace quietlume::test {
namespace {

using quietlume::testing::PulseDaemon;

constexpr int kLaunchMs = 60000;
constexpr int kDownloadMs = 180000;
// Loading the model and encoding the prompts, on a busy two-core machine.
constexpr int kMusicMs = 300000;

// The app's environment: its debug lines on stderr, sound to `pulse`, and every way
// to the network closed (a proxy on a port nobody listens on).
QProcessEnvironment offlineEnvironment(const PulseDaemon &pulse)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("QT_LOGGING_RULES"),
               QStringLiteral("com.tovik.quietlume.shell.debug=true;com.tovik.quietlume.weights-download.debug=true"));
    env.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    env.insert(QStringLiteral("PULSE_SERVER"), pulse.serverAddress());
    for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
        env.insert(QString::fromLatin1(name), QStringLiteral("http://127.0.0.1:9"));
    for (const char *name : {"no_proxy", "NO_PROXY"}) env.insert(QString::fromLatin1(name), QString());
    return env;
}

// The tier the app plans, from its launch line.
QString plannedTier(AppProcess &app)
{
    static const QRegularExpression line(QStringLiteral("launched; first run: \\d+ \"(\\w+)\""));
    return line.match(app.errors()).captured(1);
}

QStringList fetchedUrls(AppProcess &app)
{
    static const QRegularExpression line(QStringLiteral("weights-download: fetching (\\S+)"));
    QStringList urls;
    for (auto it = line.globalMatch(app.errors()); it.hasNext();) urls << it.next().captured(1);
    return urls;
}

// The demo files of a tier, relative to the weights folder.
QStringList demoFiles(const QString &tier)
{
    const QDir demo(QStringLiteral(QL_DEMO_WEIGHTS_DIR));
    QStringList files;
    for (const QString &folder : {QStringLiteral("resources"), QStringLiteral("models/mrt2_") + tier}) {
        QDirIterator it(demo.filePath(folder), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) files << demo.relativeFilePath(it.next());
    }
    files.sort();
    return files;
}

QByteArray digest(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) return {};
    return hash.result();
}

// Every file in place at its full size, and no part file left behind.
bool installedInFull(const QString &root, const QStringList &files)
{
    const QDir demo(QStringLiteral(QL_DEMO_WEIGHTS_DIR));
    for (const QString &file : files) {
        const QFileInfo installed(root + QLatin1Char('/') + file);
        if (!installed.isFile() || installed.size() != QFileInfo(demo.filePath(file)).size()) return false;
    }
    QDirIterator parts(root, {QStringLiteral("*.part")}, QDir::Files, QDirIterator::Subdirectories);
    return !parts.hasNext();
}

// The window's single capsule button once it stands still, in window coordinates;
// `accept` looks at the whole picture (what else the window shows).
std::optional<QRect> settledCapsule(const QString &window, int timeoutMs,
                                    const std::function<bool(const QImage &, const QRect &)> &accept)
{
    std::optional<QRect> last;
    int steady = 0;
    const bool settled = waitUntil(
        [&] {
            const QImage image = grabWindow(window);
            const QList<QRect> shown = capsules(image);
            if (shown.size() != 1 || !accept(image, shown.first())) {
                last.reset();
                steady = 0;
                return false;
            }
            steady = last == shown.first() ? steady + 1 : 0;
            last = shown.first();
            return steady >= 3;
        },
        timeoutMs);
    return settled ? last : std::nullopt;
}

bool anyCapsule(const QImage &, const QRect &) { return true; }

// The finished download's "Play" sits under the full progress bar.
bool underAFullBar(const QImage &image, const QRect &capsule)
{
    for (const QRect &area : emberAreas(image)) {
        if (area.height() <= 8 && area.width() >= image.width() / 2 && area.bottom() < capsule.top()) return true;
    }
    return false;
}

void clickInWindow(const QString &window, const QPoint &at)
{
    const QPoint screen = windowGeometry(window).topLeft() + at;
    xdotool({QStringLiteral("mousemove"), QString::number(screen.x()), QString::number(screen.y())});
    // Let the hover land before the press, as a hand would.
    waitUntil([] { return false; }, 100);
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
}

QString savedForLooking(const QString &window, const QString &name)
{
    const QString path = QDir::temp().filePath(QStringLiteral("quietlume-first-run-%1.png").arg(name));
    grabWindow(window).save(path);
    return path;
}

class FirstRunOffline : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "no DISPLAY: needs an X server (scripts/test.sh starts Xvfb)";
        SKIP_WITHOUT_PULSEAUDIO();
        if (const QString hub = QStringLiteral(QL_WEIGHTS_HUB_URL); !hub.isEmpty())
            GTEST_SKIP() << "this build fetches from " << hub.toStdString() << ", not from its bundled demo hub";
        ensureCoreApplication();
    }
};

TEST_F(FirstRunOffline, DownloadsFromTheBundledHubInstallsAndPlays)
{
    PulseDaemon pulse;
    ASSERT_TRUE(pulse.start()) << "pulseaudio did not start";
    AppHome home;
    AppProcess app(home, offlineEnvironment(pulse));
    ASSERT_TRUE(app.start());
    QString window;
    ASSERT_TRUE(waitUntil([&] { return !(window = firstRunWindow(app)).isEmpty(); }, kLaunchMs))
        << "no first-run window\n"
        << app.errors().toStdString();
    const QString tier = plannedTier(app);
    ASSERT_FALSE(tier.isEmpty()) << app.errors().toStdString();

    // Consent: the window's one capsule is "Download", and nothing is fetched before it.
    const auto download = settledCapsule(window, 20000, anyCapsule);
    ASSERT_TRUE(download) << "no Download button in " << savedForLooking(window, "consent").toStdString();
    EXPECT_TRUE(fetchedUrls(app).isEmpty());
    clickInWindow(window, download->center());

    const QString root = home.dataFolder() + QStringLiteral("/Quietlume/magenta-rt-v2");
    const QStringList files = demoFiles(tier);
    ASSERT_FALSE(files.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return installedInFull(root, files); }, kDownloadMs))
        << "the weights did not arrive in " << root.toStdString() << "\n"
        << app.errors().toStdString();
    for (const QString &file : files) {
        EXPECT_EQ(digest(root + QLatin1Char('/') + file), digest(QStringLiteral(QL_DEMO_WEIGHTS_DIR "/") + file))
            << file.toStdString();
    }
    // Every fetch read the demo hub beside the program, one per file.
    const QString hub = QUrl::fromLocalFile(QStringLiteral(QL_DEMO_HUB_DIR)).toString() + QLatin1Char('/');
    const QStringList urls = fetchedUrls(app);
    EXPECT_EQ(urls.size(), files.size()) << urls.join(QLatin1Char('\n')).toStdString();
    for (const QString &url : urls) EXPECT_TRUE(url.startsWith(hub)) << url.toStdString();

    // Finished: "Play" under the full bar enters the app, and the window goes.
    const auto play = settledCapsule(window, 30000, underAFullBar);
    ASSERT_TRUE(play) << "no Play button in " << savedForLooking(window, "finished").toStdString() << "\n"
                      << app.errors().toStdString();
    clickInWindow(window, play->center());
    ASSERT_TRUE(waitUntil([&] { return firstRunWindow(app).isEmpty(); }, 10000)) << "the first-run window stayed";

    // The panel asks for today's tasks; its "Play" lets the parked start go ahead.
    const QStringList windows = windowsOfProcess(app.process().processId());
    ASSERT_EQ(windows.size(), 1) << "the notch window alone";
    const QString notch = windows.first();
    const auto begin = settledCapsule(notch, 20000, anyCapsule);
    ASSERT_TRUE(begin) << "no opening moment in " << savedForLooking(notch, "panel").toStdString() << "\n"
                       << app.errors().toStdString();

    const QString wavPath = pulse.folder() + QStringLiteral("/played.wav");
    QProcess parec;
    ASSERT_TRUE(pulse.startSteadyRecording(parec, wavPath));
    clickInWindow(notch, begin->center());

    // Loading and encoding first, then the music on the sink's monitor.
    qint64 checked = 0;
    ASSERT_TRUE(
        waitUntil([&] { return quietlume::testing::recordingSoFarIsAudible(wavPath, 1e-3f, checked); }, kMusicMs))
        << "the sink heard nothing\n"
        << app.errors().toStdString();
    // Two seconds more: music goes on, a click would not.
    const qint64 twoSeconds = 48000LL * 2 * qint64(sizeof(float)) * 2;
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(wavPath).size() >= checked + twoSeconds; }, 60000));
    const auto played = quietlume::testing::stopAndReadRecording(parec, wavPath);
    ASSERT_TRUE(played) << "parec wrote no valid recording";
    const auto audible =
        std::count_if(played->left.begin(), played->left.end(), [](float x) { return std::fabs(x) > 1e-3f; });
    EXPECT_GT(audible, 48000 / 2) << "less than half a second of sound in " << played->left.size() << " frames";

    EXPECT_TRUE(app.terminateCleanly(30000)) << app.errors().toStdString();
}

}  // namespace
}  // namespace quietlume::test
