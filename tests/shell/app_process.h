#pragma once

// The application binary as a user starts it, on the test's X server, with its
// own home, data, settings and runtime folders.

#include <QDir>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace quietlume::test {

// A home of its own: data, settings and the runtime folder under it.
class AppHome {
public:
    AppHome();

    QString dataFolder() const { return m_dir.filePath(QStringLiteral("data")); }
    QString runtimeFolder() const { return m_dir.filePath(QStringLiteral("runtime")); }
    QProcessEnvironment environment() const;

    // Copies the build's demo weights where the app installs downloaded ones.
    bool installDemoWeights() const;

private:
    QTemporaryDir m_dir;
};

class AppProcess {
public:
    explicit AppProcess(const AppHome &home, QProcessEnvironment extra = {});
    ~AppProcess();

    bool start();
    QProcess &process() { return m_process; }
    // Everything it wrote to stderr so far.
    QString errors();

    // Sends SIGTERM and waits; true when it ended by itself with status 0.
    bool terminateCleanly(int timeoutMs = 10000);

private:
    QProcess m_process;
    QString m_errors;
};

// Polls until `done` holds or `timeoutMs` passed, letting events run meanwhile.
bool waitUntil(const std::function<bool()> &done, int timeoutMs);

QRect windowGeometry(const QString &windowId);
// Visible top-level windows of one process, as X window ids.
QStringList windowsOfProcess(qint64 pid);
void xdotool(const QStringList &arguments);
// The app's 460 x 320 first-run window, or empty. Other tests share the X server,
// and their apps open first-run windows too: only this app's own windows count.
QString firstRunWindow(AppProcess &app);
// Asks the window to close as a window manager does (WM_DELETE_WINDOW).
bool askWindowToClose(const QString &windowId);

QString appBinary();

}  // namespace quietlume::test
