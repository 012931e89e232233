/*
 * Runs the built application as a separate process and works its windows from outside, over X. An
 * AppHome supplies folders and an environment, an AppProcess starts the binary in it and collects
 * its stderr, and window ids found by windowsOfProcess() then go to windowGeometry() or
 * askWindowToClose(). Starting the process or asking a window to close returns before the
 * application has reacted, so callers follow up with waitUntil() or a wait on the process. An
 * AppHome must outlive its processes, because the temporary folder goes when it does.
 */
#include "app_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>

#include <csignal>
#include <cstring>
#include <xcb/xcb.h>

namespace quietlume::test {

QString appBinary() { return QStringLiteral(QL_BINARY_DIR "/app/quietlume"); }

AppHome::AppHome()
{
    QDir(m_dir.path()).mkpath(QStringLiteral("data"));
    QDir(m_dir.path()).mkpath(QStringLiteral("config"));
    QDir(m_dir.path()).mkpath(QStringLiteral("runtime"));
    // The XDG rules want the runtime folder open to its owner alone, mode 0700, which mkpath() by
    // itself does not ensure.
    QFile::setPermissions(runtimeFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QProcessEnvironment AppHome::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_dir.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataFolder());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder());
    // A platform inherited from the test run, such as offscreen, would leave the application
    // without X windows to find.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return env;
}

bool AppHome::installDemoWeights() const
{
    const QString target = dataFolder() + QStringLiteral("/Quietlume/magenta-rt-v2");
    QDir().mkpath(target);
    QProcess copy;
    // The trailing "/." makes cp copy the folder's contents into the existing target, not the
    // folder itself as a subfolder.
    copy.start(QStringLiteral("cp"), {QStringLiteral("-r"), QStringLiteral(QL_DEMO_WEIGHTS_DIR "/."), target});
    return copy.waitForFinished(30000) && copy.exitCode() == 0;
}

AppProcess::AppProcess(const AppHome &home, QProcessEnvironment extra)
{
    QProcessEnvironment env = home.environment();
    for (const QString &key : extra.keys()) env.insert(key, extra.value(key));
    m_process.setProcessEnvironment(env);
}

AppProcess::~AppProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

bool AppProcess::start()
{
    m_process.start(appBinary(), {});
    return m_process.waitForStarted(5000);
}

QString AppProcess::errors()
{
    // Without an event loop, QProcess reads its pipes only while it waits.
    if (m_process.state() == QProcess::Running) m_process.waitForReadyRead(20);
    // Reading empties the process's buffer, so the text is added to what came before; a caller
    // polling for a log line sees earlier lines too.
    m_errors += QString::fromUtf8(m_process.readAllStandardError());
    return m_errors;
}

bool AppProcess::terminateCleanly(int timeoutMs)
{
    ::kill(pid_t(m_process.processId()), SIGTERM);
    if (!m_process.waitForFinished(timeoutMs)) return false;
    // A process killed by the signal itself reports CrashExit, so true needs a program that
    // handled SIGTERM and ended with status 0.
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        // Without an application object there are no events to run, and the sleep alone paces the
        // polling.
        if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(50);
    }
    return true;
}

namespace {

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // A program that fails to start or prints nothing gives an empty string, which the callers
    // turn into an empty list or a null rectangle.
    process.waitForFinished(5000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

}  // namespace

QStringList windowsOfProcess(qint64 pid)
{
    return run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                           QStringLiteral("--pid"), QString::number(pid)})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString firstRunWindow(AppProcess &app)
{
    for (const QString &id : windowsOfProcess(app.process().processId())) {
        if (windowGeometry(id).size() == QSize(460, 320)) return id;
    }
    return {};
}

void xdotool(const QStringList &arguments) { run(QStringLiteral("xdotool"), arguments); }

QRect windowGeometry(const QString &windowId)
{
    const QString shell =
        run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), windowId});
    // Moving keeps the size and setting the width keeps the left edge, so the order of the lines
    // doesn't matter: X=730 and WIDTH=460 give left 730 and right 1189.
    QRect rect;
    for (const QString &line : shell.split(QLatin1Char('\n'))) {
        const QString value = line.section(QLatin1Char('='), 1);
        if (line.startsWith(QLatin1String("X=")))
            rect.moveLeft(value.toInt());
        else if (line.startsWith(QLatin1String("Y=")))
            rect.moveTop(value.toInt());
        else if (line.startsWith(QLatin1String("WIDTH=")))
            rect.setWidth(value.toInt());
        else if (line.startsWith(QLatin1String("HEIGHT=")))
            rect.setHeight(value.toInt());
    }
    return rect;
}

bool askWindowToClose(const QString &windowId)
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    auto atom = [connection](const char *name) {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    };
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = xcb_window_t(windowId.toULong());
    message.type = atom("WM_PROTOCOLS");
    message.data.data32[0] = atom("WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    // Checked: a request only flushed may be dropped when the connection closes
    // right after it, and the window never hears it.
    xcb_generic_error_t *error =
        xcb_request_check(connection, xcb_send_event_checked(connection, 0, message.window, XCB_EVENT_MASK_NO_EVENT,
                                                             reinterpret_cast<const char *>(&message)));
    // No error means the X server accepted the event, not that the window has closed.
    const bool sent = error == nullptr;
    std::free(error);
    xcb_disconnect(connection);
    return sent;
}

}  // namespace quietlume::test
