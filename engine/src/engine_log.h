#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace magentart::core {

// The engine's in-memory log: lines in order of arrival, no bound, no time
// stamps. Any thread may append.
class EngineLog {
public:
    void add(const std::string& line)
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
    }
    // Returns every line and empties the log.
    std::vector<std::string> take()
    {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        out.swap(lines_);
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Progress and success lines go to standard output, failures and warnings to
// standard error; one line per call, flushed so that it survives a crash.
void print_out(const std::string& line);
void print_err(const std::string& line);

}  // namespace magentart::core
