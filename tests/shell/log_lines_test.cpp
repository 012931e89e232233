/*
 * Checks that a line written to std::cerr in pieces by one thread comes out whole while another
 * thread logs through Qt and std::clog. Standard error is sent to a temporary file during the
 * writing, and two promises fix the order of the threads, so the expected file is the same on
 * every run.
 */
#include "log_lines.h"

#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <future>
#include <iostream>
#include <thread>

#include <unistd.h>

namespace {

Q_LOGGING_CATEGORY(lcLines, "com.tovik.quietlume.lines-test", QtInfoMsg)

// Standard error into a file for as long as the object lives.
class CapturedStderr {
public:
    explicit CapturedStderr(const QString &path) : m_saved(::dup(STDERR_FILENO))
    {
        m_file.setFileName(path);
        if (m_file.open(QIODevice::WriteOnly)) ::dup2(m_file.handle(), STDERR_FILENO);
    }
    // Descriptor 2 is pointed back at the saved copy before that copy is closed; m_file closes its
    // own handle after this body.
    ~CapturedStderr()
    {
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
    }

private:
    int m_saved;
    QFile m_file;
};

TEST(LogLines, ALineWrittenInPiecesIsNotSplitByAnotherThreadsLine)
{
    quietlume::writeLogLinesWhole();
    qSetMessagePattern(QStringLiteral("%{category}: %{message}"));
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    {
        const CapturedStderr captured(file.fileName());
        // As RtAudio's stream thread writes its scheduling line: one piece at a time.
        std::promise<void> begun, answered;
        // The first piece is out before begun lets the main thread log, and the second waits for
        // answered, so both whole lines fall inside the unfinished one.
        std::thread audio([&] {
            std::cerr << "RtAudio pulse: ";
            begun.set_value();
            answered.get_future().wait();
            std::cerr << "running realtime scheduling" << std::endl;
            std::cerr << "left unfinished";
        });
        begun.get_future().wait();
        qCInfo(lcLines) << "sound output on PulseAudio";
        std::clog << "a whole line\n";
        answered.set_value();
        audio.join();
    }
    qSetMessagePattern(QString());
    const QStringList lines = QString::fromLocal8Bit(file.readAll()).split('\n');
    // The pieced line comes third, where it was completed, not where it began. The last empty
    // entry shows that "left unfinished" got a line end although the thread wrote none.
    EXPECT_EQ(lines, QStringList({"com.tovik.quietlume.lines-test: sound output on PulseAudio", "a whole line",
                                  "RtAudio pulse: running realtime scheduling", "left unfinished", ""}));
}

}  // namespace
