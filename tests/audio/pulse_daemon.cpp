/*
 * Runs a private PulseAudio server as a child process and questions it through pactl and parec.
 * All three programs get the same environment, built from the daemon's temporary folder, so they
 * meet on its socket and not on the user's server. start() has to succeed before recordings or
 * latency reads mean anything. The two free functions at the end give tests an event loop and a
 * way to wait on it.
 */
#include "pulse_daemon.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <chrono>

#include <signal.h>

namespace quietlume::testing {

namespace {

QProcessEnvironment environmentFor(const QString &folder, const QString &server)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder);
    // Keeps the user's own PulseAudio settings and cookie out of the private server and its
    // clients.
    env.insert(QStringLiteral("HOME"), folder + QStringLiteral("/home"));
    env.insert(QStringLiteral("PULSE_SERVER"), server);
    // A daemon on a session bus claims its names there and quits when another one
    // already holds them; without an address, libdbus would start a shared bus on the
    // X display. Each private daemon stays off every bus.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    env.remove(QStringLiteral("DISPLAY"));
    return env;
}

}  // namespace

QString PulseDaemon::missingTools()
{
    QStringList missing;
    for (const char *tool : {"pulseaudio", "pactl", "parec"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            missing.append(QString::fromLatin1(tool));
    }
    // With two tools absent this reads "pactl, parec not installed".
    return missing.isEmpty() ? QString() : missing.join(", ") + " not installed";
}

PulseDaemon::PulseDaemon()
{
    // The socket accepts anyone who can reach it (auth-anonymous=1), so the folder is what keeps
    // other users out.
    QFile::setPermissions(m_folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

PulseDaemon::~PulseDaemon() { kill(); }

QString PulseDaemon::serverAddress() const
{
    return QStringLiteral("unix:") + m_folder.path() + QStringLiteral("/native");
}

bool PulseDaemon::start()
{
    m_daemon.setProcessEnvironment(environmentFor(m_folder.path(), serverAddress()));
    m_daemon.setStandardOutputFile(m_folder.path() + QStringLiteral("/daemon.log"), QIODevice::Append);
    m_daemon.setStandardErrorFile(m_folder.path() + QStringLiteral("/daemon.log"), QIODevice::Append);
    // "-n" skips the default startup script, so only the two modules named here are loaded.
    // Without forking, the daemon stays the direct child that kill() and freeze() signal, and the
    // idle time of -1 keeps it up with no client connected.
    m_daemon.start(
        QStringLiteral("pulseaudio"),
        {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
         QStringLiteral("--use-pid-file=no"), QStringLiteral("--disable-shm=yes"),
         QStringLiteral("--log-target=stderr"), QStringLiteral("--log-level=error"),
         QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=%1/native").arg(m_folder.path()),
         QStringLiteral("--load=module-null-sink sink_name=%1 rate=48000 format=float32le channels=2")
             .arg(QString::fromLatin1(kSink))});
    if (!m_daemon.waitForStarted(5000)) return false;
    // A started process may not have opened its socket yet, so pactl is asked up to 100 times,
    // with 50 ms between tries.
    for (int i = 0; i < 100; ++i) {
        if (pactl({QStringLiteral("info")}).contains(QStringLiteral("Server Name"))) return true;
        QThread::msleep(50);
    }
    return false;
}

void PulseDaemon::kill()
{
    // Lets the destructor follow an explicit kill().
    if (m_daemon.state() == QProcess::NotRunning) return;
    thaw();
    m_daemon.kill();
    m_daemon.waitForFinished(5000);
}

void PulseDaemon::freeze()
{
    // The id is 0 when no daemon runs, and ::kill with 0 would signal the whole process group, the
    // test included.
    if (m_daemon.processId() > 0) ::kill(pid_t(m_daemon.processId()), SIGSTOP);
}

void PulseDaemon::thaw()
{
    if (m_daemon.processId() > 0) ::kill(pid_t(m_daemon.processId()), SIGCONT);
}

QString PulseDaemon::pactl(const QStringList &arguments) const
{
    QProcess process;
    process.setProcessEnvironment(environmentFor(m_folder.path(), serverAddress()));
    process.start(QStringLiteral("pactl"), arguments);
    // A frozen server never answers, so pactl is given up after 5 s. Callers see an empty string,
    // which sinkLatencyMicros turns into -1.
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// True means that parec was started, not that sound has reached the file. The caller owns the
// process and ends it.
bool PulseDaemon::startRecording(QProcess &parec, const QString &wavPath) const
{
    parec.setProcessEnvironment(environmentFor(m_folder.path(), serverAddress()));
    parec.start(QStringLiteral("parec"), {QStringLiteral("-d"), QString::fromLatin1(kSink) + QStringLiteral(".monitor"),
                                          QStringLiteral("--latency-msec=10"), QStringLiteral("--file-format=wav"),
                                          QStringLiteral("--format=float32le"), QStringLiteral("--rate=48000"),
                                          QStringLiteral("--channels=2"), wavPath});
    return parec.waitForStarted(5000);
}

bool PulseDaemon::startSteadyRecording(QProcess &parec, const QString &wavPath) const
{
    if (!startRecording(parec, wavPath)) return false;
    waitUntil(
        [&] {
            const long long us = sinkLatencyMicros();
            // The lower bound is needed because -1, no reading, would otherwise count as low
            // latency. A sink that has not settled after 6 s does not fail the call.
            return us >= 0 && us < 50000;
        },
        std::chrono::seconds(6));
    return true;
}

long long PulseDaemon::sinkLatencyMicros() const
{
    static const QRegularExpression latency(QStringLiteral("Latency: (\\d+) usec"));
    const QRegularExpressionMatch match = latency.match(pactl({QStringLiteral("list"), QStringLiteral("sinks")}));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        // Asks once more, so a condition that came true during the last sleep still counts.
        if (std::chrono::steady_clock::now() > deadline) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    return true;
}

void ensureCoreApplication()
{
    static int argc = 1;
    static char name[] = "audio_output_tests";
    static char *argv[] = {name, nullptr};
    // QCoreApplication keeps references to argc and argv, so they are static like the object
    // itself. An application that already exists is used as it is, and later calls do nothing.
    static QCoreApplication *app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

}  // namespace quietlume::testing
