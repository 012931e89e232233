#include "log_lines.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cerrno>
#include <iostream>
#include <streambuf>
#include <string>

#include <unistd.h>

namespace quietlume {

namespace {

void writeAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;  // nowhere left to say it
        }
        data += written;
        size -= std::size_t(written);
    }
}

// What one thread has written to one descriptor since its last line ended. A line a
// thread leaves unfinished goes out, ended, when the thread does.
struct PendingText {
    int fd;
    std::string text;
    ~PendingText()
    {
        if (text.empty()) return;
        text.push_back('\n');
        writeAll(fd, text.data(), text.size());
    }
};

PendingText &pendingFor(int fd)
{
    thread_local PendingText out{STDOUT_FILENO, {}};
    thread_local PendingText err{STDERR_FILENO, {}};
    return fd == STDOUT_FILENO ? out : err;
}

// A stream buffer that writes only whole lines, each thread's own.
class WholeLines final : public std::streambuf {
public:
    explicit WholeLines(int fd) : m_fd(fd) {}

protected:
    int_type overflow(int_type ch) override
    {
        if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
        const char c = traits_type::to_char_type(ch);
        xsputn(&c, 1);
        return ch;
    }

    std::streamsize xsputn(const char *s, std::streamsize count) override
    {
        std::string &text = pendingFor(m_fd).text;
        text.append(s, std::size_t(count));
        const std::size_t end = text.rfind('\n');
        if (end != std::string::npos) {
            writeAll(m_fd, text.data(), end + 1);
            text.erase(0, end + 1);
        }
        return count;
    }

    // A flush (std::cerr flushes after every <<) waits for the end of the line.
    int sync() override { return 0; }

private:
    const int m_fd;
};

void writeMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString line = qFormatLogMessage(type, context, message);
    // A message pattern can leave nothing to print, as Qt's own handler knows.
    if (line.isNull()) return;
    QByteArray bytes = line.toLocal8Bit();
    bytes.append('\n');
    writeAll(STDERR_FILENO, bytes.constData(), std::size_t(bytes.size()));
}

}  // namespace

void writeLogLinesWhole()
{
    // Never destroyed: threads may still write while the program exits.
    static auto *const out = new WholeLines(STDOUT_FILENO);
    static auto *const err = new WholeLines(STDERR_FILENO);
    std::cout.flush();
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    std::clog.rdbuf(err);
    qInstallMessageHandler(writeMessage);
}

}  // namespace quietlume
