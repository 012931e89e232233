#pragma once

// A desktop of the bench's own: an X server (Xvfb, 1920 x 1080) with a window
// manager when one is installed, a session bus and a PulseAudio server with a
// null sink that a reader keeps draining as a sound card would. Everything it
// starts it stops again.

#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace quietlume::bench {

class BenchDesktop {
public:
    BenchDesktop();
    ~BenchDesktop();
    BenchDesktop(const BenchDesktop &) = delete;
    BenchDesktop &operator=(const BenchDesktop &) = delete;

    // Starts the services; false (with a line on stderr) when a needed one fails.
    bool start();

    QString display() const { return m_display; }
    QString busAddress() const { return m_busAddress; }
    QString windowManager() const { return m_windowManager; }
    // What every program on this desktop needs: display, bus, sound server.
    QProcessEnvironment environment() const;

    // xdotool on this desktop; returns what it printed.
    QString xdotool(const QStringList &arguments) const;
    // Visible windows of one process, as X window ids.
    QStringList windowsOf(qint64 pid) const;
    QRect geometryOf(const QString &windowId) const;

private:
    QProcess *spawn(const QString &program, const QStringList &arguments);

    QTemporaryDir m_dir;
    QString m_display;
    QString m_busAddress;
    qint64 m_busPid = 0;
    QString m_pulseServer;
    QString m_windowManager;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

}  // namespace quietlume::bench
