// What the running application costs the desktop it sits on, as a user meets it:
// the real binary with the demo weights installed, on a private 1920 x 1080 X
// server (software rendering) with a window manager, a session bus and a sound
// server, driven with xdotool. For each scenario it prints the process's share of
// one core (user + system time over wall time, from /proc), the frames its
// windows swapped per second, and while music plays the generation threads' own
// share (engine) and the sound output's (its audio thread, and the sound server's
// client loop where that is a thread of its own), so that what the picture costs
// stands apart from what the music costs: picture = cpu - engine - sound. One
// scenario covers the whole desktop with another client's full-screen window, as a
// video player does.
//
// Frames are counted from Qt's own render-loop timing log (the category
// qt.scenegraph.time.renderloop): one line per frame a window rendered and
// swapped, whatever the window and whether or not it is on screen. It needs no
// extension of the X server and no other client watching it, and it is silent,
// and free, while nothing renders.
//
//   qlm-bench-app [--settle S] [--window S] [--threads] [--app PATH]
//
// --threads adds each scenario's CPU per thread name (the profile's first look);
// --app measures another build of the application (a baseline kept aside).

#include "bench_desktop.h"
#include "cover_window.h"
#include "fake_screen_saver.h"
#include "process_cpu.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <csignal>
#include <cstdio>
#include <functional>

namespace quietlume::bench {

namespace {

struct Options {
    int settleSeconds = 5;
    int windowSeconds = 20;
    bool threads = false;
    QString app = QStringLiteral(QL_APP_BINARY);
};

// The notch window hangs 640 wide from the top centre of the 1920 x 1080 screen.
constexpr int kScreenCentreX = 960;
constexpr int kTabY = 12;
// Where the pointer rests, away from every window of the app.
constexpr int kRestX = 1700;
constexpr int kRestY = 1000;

void pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool pumpUntil(const std::function<bool()> &done, int timeoutMs)
{
    for (int waited = 0; !done(); waited += 100) {
        if (waited > timeoutMs) return false;
        pump(100);
    }
    return true;
}

bool isEngineThread(const QString &name)
{
    return name.startsWith(QLatin1String("ql-generate")) || name.startsWith(QLatin1String("ql-pool"));
}

bool isSoundThread(const QString &name)
{
    return name == QLatin1String("ql-audio") || name == QLatin1String("threaded-ml");
}

// One launch of the app in a home of its own.
class AppRun {
public:
    AppRun(const BenchDesktop &desktop, const QString &binary, bool withWeights) : m_desktop(desktop), m_binary(binary)
    {
        const QString data = m_home.filePath(QStringLiteral("data"));
        for (const char *folder : {"data/Quietlume", "config", "runtime"}) QDir(m_home.path()).mkpath(folder);
        QFile::setPermissions(m_home.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (withWeights) {
            const QString target = data + QStringLiteral("/Quietlume/magenta-rt-v2");
            QDir().mkpath(target);
            QProcess::execute(QStringLiteral("cp"),
                              {QStringLiteral("-r"), QStringLiteral(QL_DEMO_WEIGHTS_DIR "/."), target});
            // One task for today, so the needle drops without asking for the day's list first.
            QFile today(data + QStringLiteral("/Quietlume/today.json"));
            if (today.open(QIODevice::WriteOnly))
                today.write(QStringLiteral(
                                R"({"day":"%1","tasks":[{"id":"%2","title":"bench","status":"todo"}],"clearedDone":0})")
                                .arg(QDate::currentDate().toString(Qt::ISODate),
                                     QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper())
                                .toUtf8());
        }
        QProcessEnvironment env = desktop.environment();
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), data);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.scenegraph.time.renderloop.debug=true"));
        env.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
        m_process.setProcessEnvironment(env);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] { readLog(); });
    }

    ~AppRun()
    {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) m_process.kill();
        m_process.waitForFinished(2000);
    }

    bool start()
    {
        m_process.start(m_binary, {});
        return m_process.waitForStarted(5000);
    }
    bool running() const { return m_process.state() == QProcess::Running; }
    qint64 pid() const { return m_process.processId(); }
    long frames() const { return m_frames; }
    QStringList windows() const { return m_desktop.windowsOf(pid()); }

private:
    void readLog()
    {
        m_log += m_process.readAllStandardError();
        qsizetype end;
        while ((end = m_log.indexOf('\n')) >= 0) {
            // "frame rendered" from the OpenGL loops, "Frame rendered" from the software one.
            if (m_log.left(end).toLower().contains("frame rendered")) ++m_frames;
            m_log.remove(0, end + 1);
        }
    }

    const BenchDesktop &m_desktop;
    QString m_binary;
    QTemporaryDir m_home;
    QProcess m_process;
    QByteArray m_log;
    long m_frames = 0;
};

class Bench {
public:
    Bench(const BenchDesktop &desktop, FakeScreenSaver &saver, Options options)
        : m_desktop(desktop), m_saver(saver), m_options(options)
    {}

    int run()
    {
        std::printf("%-36s %7s %9s %9s %8s %10s\n", "scenario", "cpu %", "frames/s", "engine %", "sound %",
                    "picture %");
        firstRun();
        return withWeights() ? 0 : 1;
    }

private:
    void measure(AppRun &app, const char *scenario, bool playing)
    {
        pump(m_options.settleSeconds * 1000);
        const CpuReading before = readCpu(app.pid());
        const long framesBefore = app.frames();
        pump(m_options.windowSeconds * 1000);
        const CpuReading after = readCpu(app.pid());
        const double frames = double(app.frames() - framesBefore) / (after.wallSeconds - before.wallSeconds);
        const CpuShares shares = sharesBetween(before, after, isEngineThread, isSoundThread);
        if (playing)
            std::printf("%-36s %7.1f %9.1f %9.1f %8.1f %10.1f\n", scenario, shares.processPercent, frames,
                        shares.enginePercent, shares.soundPercent,
                        shares.processPercent - shares.enginePercent - shares.soundPercent);
        else
            std::printf("%-36s %7.1f %9.1f %9s %8s %10s\n", scenario, shares.processPercent, frames, "-", "-", "-");
        if (m_options.threads) {
            std::printf("    threads:");
            for (const ThreadShare &thread : shares.byName)
                if (thread.percent >= 0.05) std::printf(" %s %.1f", qPrintable(thread.name), thread.percent);
            std::printf("\n");
        }
        std::fflush(stdout);
    }

    void click(int x, int y)
    {
        m_desktop.xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y)});
        pump(300);
        m_desktop.xdotool({QStringLiteral("click"), QStringLiteral("1")});
    }
    void restPointer()
    {
        m_desktop.xdotool({QStringLiteral("mousemove"), QString::number(kRestX), QString::number(kRestY)});
    }
    void key(const QString &keys) { m_desktop.xdotool({QStringLiteral("key"), keys}); }

    // Without weights the app opens only its first-run window.
    void firstRun()
    {
        AppRun app(m_desktop, m_options.app, false);
        restPointer();
        if (!app.start() || !pumpUntil([&] { return !app.windows().isEmpty(); }, 20000)) {
            std::printf("%-36s did not open\n", "first-run window");
            return;
        }
        measure(app, "first-run window", false);
    }

    bool withWeights()
    {
        AppRun app(m_desktop, m_options.app, true);
        restPointer();
        if (!app.start() || !pumpUntil([&] { return !app.windows().isEmpty(); }, 20000)) {
            std::printf("the app did not show its tab\n");
            return false;
        }
        measure(app, "collapsed, stopped", false);

        click(kScreenCentreX, kTabY);
        pump(1000);
        restPointer();
        measure(app, "expanded, stopped, pointer still", false);

        click(kRecordX, kRecordY);
        const bool playing = pumpUntil([&] { return engineRunning(app); }, 30000);
        restPointer();
        if (!playing) {
            std::printf("the music did not start\n");
            return false;
        }
        measure(app, "expanded, playing", true);

        key(QStringLiteral("Escape"));
        measure(app, "collapsed, playing", true);

        m_saver.setActive(true);
        measure(app, "collapsed, playing, screen locked", true);
        m_saver.setActive(false);
        pump(1000);

        {
            const CoverWindow cover(m_desktop.display());
            if (cover.shown())
                measure(app, "collapsed, playing, covered", true);
            else
                std::printf("%-36s could not open a window over it\n", "collapsed, playing, covered");
        }
        pump(1000);

        // Ctrl+, in the open panel opens the studio, and the panel folds away
        // behind it: the studio over the collapsed tab.
        const int windowsBefore = int(app.windows().size());
        click(kScreenCentreX, kTabY);
        pump(1500);
        restPointer();
        key(QStringLiteral("ctrl+comma"));
        if (!pumpUntil([&] { return int(app.windows().size()) > windowsBefore; }, 10000)) {
            std::printf("the studio did not open\n");
            return false;
        }
        restPointer();
        measure(app, "studio open, playing", true);

        // Lift the needle from the panel; the studio stays open.
        click(kScreenCentreX, kTabY);
        pump(1500);
        click(kRecordX, kRecordY);
        pumpUntil([&] { return !engineRunning(app); }, 10000);
        key(QStringLiteral("Escape"));
        restPointer();
        measure(app, "studio open, stopped", false);
        return true;
    }

    // The generation thread has run: the needle is down and the model plays.
    static bool engineRunning(AppRun &app)
    {
        for (const auto &[tid, thread] : readCpu(app.pid()).threads)
            if (thread.name.startsWith(QLatin1String("ql-generate")) && thread.seconds > 0) return true;
        return false;
    }

    // The record's centre in the expanded panel.
    static constexpr int kRecordX = 782;
    static constexpr int kRecordY = 90;

    const BenchDesktop &m_desktop;
    FakeScreenSaver &m_saver;
    Options m_options;
};

Options parse(const QStringList &arguments)
{
    Options options;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        if (a == QLatin1String("--threads"))
            options.threads = true;
        else if (a == QLatin1String("--settle") && i + 1 < arguments.size())
            options.settleSeconds = arguments[++i].toInt();
        else if (a == QLatin1String("--app") && i + 1 < arguments.size())
            options.app = arguments[++i];
        else if (a == QLatin1String("--window") && i + 1 < arguments.size())
            options.windowSeconds = std::max(1, arguments[++i].toInt());
        else
            std::fprintf(stderr, "ignored argument: %s\n", qPrintable(a));
    }
    return options;
}

}  // namespace

}  // namespace quietlume::bench

int main(int argc, char **argv)
{
    using namespace quietlume::bench;
    QCoreApplication app(argc, argv);
    const Options options = parse(app.arguments());
    BenchDesktop desktop;
    if (!desktop.start()) return 1;
    QDBusConnection bus = QDBusConnection::connectToBus(desktop.busAddress(), QStringLiteral("bench"));
    FakeScreenSaver saver;
    if (!saver.publish(bus)) {
        std::fprintf(stderr, "could not publish the screen saver on the private bus\n");
        return 1;
    }
    std::printf("desktop: Xvfb %s 1920x1080, window manager %s; %d s windows after %d s settling\n",
                qPrintable(desktop.display()),
                desktop.windowManager().isEmpty() ? "none" : qPrintable(desktop.windowManager()), options.windowSeconds,
                options.settleSeconds);
    return Bench(desktop, saver, options).run();
}
