#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <functional>

// Skips the test where the PulseAudio programs are not installed.
#define SKIP_WITHOUT_PULSEAUDIO()                                                                        \
    do {                                                                                                 \
        if (const QString missing = quietlume::testing::PulseDaemon::missingTools(); !missing.isEmpty()) \
            GTEST_SKIP() << "PulseAudio test skipped: " << missing.toStdString();                        \
    } while (false)

namespace quietlume::testing {

// A private PulseAudio daemon with one null sink (48 kHz, float32, stereo), reachable
// on a socket in its own 0700 folder, so a test can record what it played and even kill
// the server without touching anybody else's.
class PulseDaemon {
public:
    static constexpr const char *kSink = "ql_test_null";

    // Empty when pulseaudio, pactl and parec are all installed; else why not.
    static QString missingTools();

    PulseDaemon();
    ~PulseDaemon();

    // Starts the daemon and waits until it answers.
    bool start();
    // SIGKILL, as a crashing server would go.
    void kill();
    // SIGSTOP and SIGCONT: a server that hangs, and one that recovers.
    void freeze();
    void thaw();

    QString serverAddress() const;  // for PULSE_SERVER
    QString folder() const { return m_folder.path(); }

    // Runs pactl with this daemon as the server; its standard output.
    QString pactl(const QStringList &arguments) const;

    // Starts parec on the sink's monitor writing a float32 stereo WAV file.
    bool startRecording(QProcess &parec, const QString &wavPath) const;

    // startRecording, then a wait until the sink renders steadily: an idle null sink
    // asks for sound in two-second blocks until a low-latency reader is on its monitor.
    bool startSteadyRecording(QProcess &parec, const QString &wavPath) const;

    // The sink's reported latency in microseconds, or -1.
    long long sinkLatencyMicros() const;

private:
    QTemporaryDir m_folder;
    QProcess m_daemon;
};

// PULSE_SERVER as this process found it, put back when the object goes, so that a
// test may point the process at a private daemon.
class SavedPulseServer {
public:
    SavedPulseServer() : m_saved(qgetenv("PULSE_SERVER")) {}
    ~SavedPulseServer() { qputenv("PULSE_SERVER", m_saved); }
    SavedPulseServer(const SavedPulseServer &) = delete;
    SavedPulseServer &operator=(const SavedPulseServer &) = delete;

private:
    QByteArray m_saved;
};

// Runs the Qt event loop until `done` holds or the timeout passes; the last answer.
bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout);

// A QCoreApplication for tests that need queued signals.
void ensureCoreApplication();

}  // namespace quietlume::testing
