/*
 * Turns SIGTERM and SIGINT into a call of `quit` from the event loop. The handler writes a byte
 * into one end of a socket pair, and a notifier on the other end drains it and calls `quit`. The
 * pair is made before the handlers are installed, because the handler writes to it unchecked.
 */
#include "quit_signals.h"

#include "shell_log.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quietlume {

namespace {

int g_pipe[2] = {-1, -1};

// Only write() is used, as it is async-signal-safe; errno is restored because the interrupted code
// may be about to read it.
void onSignal(int signal)
{
    const int saved = errno;
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[0], &byte, 1);
    errno = saved;
}

}  // namespace

bool quitOnTerminationSignals(std::function<void()> quit)
{
    // A later call reports success but drops its `quit`; the first one stays in force.
    if (g_pipe[0] >= 0) return true;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0) {
        qCWarning(lcShell) << "cannot watch for SIGTERM and SIGINT:" << strerror(errno);
        return false;
    }
    ::fcntl(g_pipe[0], F_SETFL, O_NONBLOCK);
    ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
    auto *notifier = new QSocketNotifier(g_pipe[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [quit = std::move(quit)] {
        char byte = 0;
        // Empties the non-blocking socket, so signals that piled up lead to one `quit`.
        while (::read(g_pipe[1], &byte, 1) == 1) {
        }
        quit();
    });

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    return true;
}

}  // namespace quietlume
