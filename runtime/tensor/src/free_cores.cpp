/*
 * Reads how many threads the Linux kernel counts as runnable at this moment. read_runnable_threads
 * fetches the text and runnable_in_loadavg parses it; any failure gives nullopt instead of an
 * exception.
 */
#include "qlmlx/free_cores.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>

namespace qlmlx {

std::optional<int> runnable_in_loadavg(std::string_view text)
{
    // Three load averages, then "running/total".
    size_t at = 0;
    // Skips three space-separated fields: in "0.20 0.18 0.12 1/80 11206", at ends on the 1 and the
    // result is 1.
    for (int field = 0; field < 3; ++field) {
        at = text.find(' ', at);
        if (at == std::string_view::npos) return std::nullopt;
        ++at;
    }
    const size_t slash = text.find('/', at);
    if (slash == std::string_view::npos || slash == at) return std::nullopt;
    int running = 0;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + slash, running);
    // The number must reach exactly to the slash, so "1x/80" is rejected.
    if (error != std::errc() || end != text.data() + slash || running < 0) return std::nullopt;
    return running;
}

std::optional<int> read_runnable_threads()
{
    // Plain system calls: this runs between the loops of a graph call.
    const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[128];
    const ssize_t size = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (size <= 0) return std::nullopt;
    // read adds no terminating zero, so the view carries the byte count.
    return runnable_in_loadavg(std::string_view(buffer, size_t(size)));
}

}  // namespace qlmlx
