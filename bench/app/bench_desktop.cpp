/*
 * Brings up a private desktop for the bench and drives it with xdotool. start launches the
 * services in order of need: X server, session bus, window manager, sound server, then the reader
 * that drains the null sink. Each address is stored as soon as it is known, and environment()
 * hands the stored ones to whatever is launched next, so the order matters. Child processes
 * collect in m_processes, which the destructor stops in reverse, while the bus is tracked by its
 * pid.
 */
#include "bench_desktop.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <functional>
#include <cstdio>

namespace quietlume::bench {

namespace {

constexpr int kFirstDisplay = 150;  // clear of the test scripts' displays
constexpr int kLastDisplay = 199;
// Names both the null sink and, with ".monitor" added, the source that parec reads from.
const QString kSink = QStringLiteral("quietlume_null");

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds returns at once. A slow
    // condition can overrun the timeout, since the time is checked between calls.
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QThread::msleep(50);
    }
    return true;
}

// Blocks for up to 10 seconds and returns standard output alone. A program that fails to start
// gives an empty string, and the exit code is not reported.
QString run(const QString &program, const QStringList &arguments, const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

}  // namespace

BenchDesktop::BenchDesktop() = default;

BenchDesktop::~BenchDesktop()
{
    // Newest first: the reader before the sound server, the window manager before X.
    for (auto it = m_processes.rbegin(); it != m_processes.rend(); ++it) {
        QProcess &process = **it;
        if (process.state() == QProcess::NotRunning) continue;
        process.terminate();
        if (!process.waitForFinished(3000)) {
            process.kill();
            process.waitForFinished(1000);
        }
    }
    // The bus forked away from its QProcess, so it has to be signalled by pid. The test for a
    // positive value matters because kill treats 0 and negative numbers as process groups.
    if (m_busPid > 0) ::kill(pid_t(m_busPid), SIGTERM);
}

QProcess *BenchDesktop::spawn(const QString &program, const QStringList &arguments)
{
    auto process = std::make_unique<QProcess>();
    // Taken at the moment of the call, so a program sees just the services whose addresses are
    // stored by then.
    process->setProcessEnvironment(environment());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start(program, arguments);
    // Started means the program was launched, not that it is ready to serve; start waits
    // separately for X and PulseAudio to answer.
    if (!process->waitForStarted(5000)) {
        std::fprintf(stderr, "could not start %s\n", qPrintable(program));
        return nullptr;
    }
    // The vector holds pointers, so the QProcess returned here stays at its address when later
    // ones are added.
    m_processes.push_back(std::move(process));
    return m_processes.back().get();
}

bool BenchDesktop::start()
{
    for (int n = kFirstDisplay; n <= kLastDisplay && m_display.isEmpty(); ++n) {
        // A number counts as taken if either its socket or its lock file exists. The loop ends at
        // the first free one, and m_display stays empty if there is none.
        if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) &&
            !QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            m_display = QStringLiteral(":%1").arg(n);
    }
    if (m_display.isEmpty() ||
        !spawn(QStringLiteral("Xvfb"),
               {m_display, QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1920x1080x24"),
                QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")}))
        return false;
    // mid(1) drops the colon, so ":150" leads to /tmp/.X11-unix/X150.
    const QString socket = QStringLiteral("/tmp/.X11-unix/X") + m_display.mid(1);
    if (!waitFor([&] { return QFile::exists(socket); }, 10000)) {
        std::fprintf(stderr, "Xvfb did not come up on %s\n", qPrintable(m_display));
        return false;
    }

    QProcess bus;
    bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--fork"),
                                              QStringLiteral("--print-address=1"), QStringLiteral("--print-pid=1")});
    // With --fork the launched process exits once the daemon runs, so finishing with code 0 is the
    // success case. It prints the address and then the pid, one per line.
    if (!bus.waitForFinished(10000) || bus.exitCode() != 0) {
        std::fprintf(stderr, "could not start a session bus\n");
        return false;
    }
    const QStringList busLines = QString::fromUtf8(bus.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    if (busLines.size() < 2) return false;
    m_busAddress = busLines[0].trimmed();
    m_busPid = busLines[1].trimmed().toLongLong();

    // Openbox stands in for a desktop's window manager: it maps, places, focuses
    // and stacks the windows as a user's would.
    for (const QString &wm : {QStringLiteral("openbox"), QStringLiteral("xfwm4"), QStringLiteral("metacity")}) {
        if (QStandardPaths::findExecutable(wm).isEmpty()) continue;
        // The first manager found installed is the one tried. If it does not start,
        // m_windowManager stays empty and the desktop carries on without one.
        if (spawn(wm, wm == QLatin1String("openbox") ? QStringList{QStringLiteral("--sm-disable")} : QStringList{}))
            m_windowManager = wm;
        QThread::msleep(500);
        break;
    }

    const QString pulseDir = m_dir.filePath(QStringLiteral("pulse"));
    QDir().mkpath(pulseDir + QStringLiteral("/home"));
    QFile::setPermissions(pulseDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_pulseServer = QStringLiteral("unix:") + pulseDir + QStringLiteral("/native");
    {
        // Built by hand instead of through spawn because it needs its own runtime and home
        // folders. With -n the default startup script is skipped, leaving the two modules loaded
        // here, and --daemonize=no keeps it a child that the destructor can stop.
        auto pulse = std::make_unique<QProcess>();
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), pulseDir);
        env.insert(QStringLiteral("HOME"), pulseDir + QStringLiteral("/home"));
        pulse->setProcessEnvironment(env);
        pulse->setStandardOutputFile(QProcess::nullDevice());
        pulse->setStandardErrorFile(QProcess::nullDevice());
        pulse->start(QStringLiteral("pulseaudio"),
                     {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                      QStringLiteral("--use-pid-file=no"), QStringLiteral("--disable-shm=yes"),
                      QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + pulseDir +
                          QStringLiteral("/native"),
                      QStringLiteral("--load=module-null-sink sink_name=") + kSink +
                          QStringLiteral(" rate=48000 format=float32le channels=2")});
        if (!pulse->waitForStarted(5000)) {
            std::fprintf(stderr, "could not start PulseAudio\n");
            return false;
        }
        m_processes.push_back(std::move(pulse));
    }
    const auto pulseUp = [&] {
        QProcess info;
        info.setProcessEnvironment(environment());
        info.start(QStringLiteral("pactl"), {QStringLiteral("info")});
        return info.waitForFinished(2000) && info.exitCode() == 0;
    };
    if (!waitFor(pulseUp, 10000)) {
        std::fprintf(stderr, "PulseAudio did not answer\n");
        return false;
    }
    // An idle null sink renders in 2 s blocks; a reader at a short latency makes it
    // take audio steadily, as a sound card does.
    return spawn(QStringLiteral("parec"),
                 {QStringLiteral("--latency-msec=10"), QStringLiteral("-d"), kSink + QStringLiteral(".monitor")});
}

QProcessEnvironment BenchDesktop::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Settings inherited from the caller's session could send Qt programs to another display or
    // change their logging.
    for (const char *name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "QT_LOGGING_RULES", "QSG_RENDER_TIMING"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("DISPLAY"), m_display);
    if (!m_busAddress.isEmpty()) env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
    if (!m_pulseServer.isEmpty()) env.insert(QStringLiteral("PULSE_SERVER"), m_pulseServer);
    return env;
}

QString BenchDesktop::xdotool(const QStringList &arguments) const
{
    return run(QStringLiteral("xdotool"), arguments, environment());
}

QStringList BenchDesktop::windowsOf(qint64 pid) const
{
    // Empty parts are skipped so that no match gives an empty list instead of one blank id.
    return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                    QString::number(pid)})
        .split('\n', Qt::SkipEmptyParts);
}

QRect BenchDesktop::geometryOf(const QString &windowId) const
{
    QRect rect;
    for (const QString &line :
         xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), windowId}).split('\n')) {
        // Lines have the form KEY=number, so "WIDTH=640" gives 640. Other keys are ignored, and
        // with no output the rectangle stays null.
        const int value = line.section('=', 1).toInt();
        if (line.startsWith(QLatin1String("X=")))
            rect.moveLeft(value);
        else if (line.startsWith(QLatin1String("Y=")))
            rect.moveTop(value);
        else if (line.startsWith(QLatin1String("WIDTH=")))
            rect.setWidth(value);
        else if (line.startsWith(QLatin1String("HEIGHT=")))
            rect.setHeight(value);
    }
    return rect;
}

}  // namespace quietlume::bench
