#include "engine_log.h"

#include <cstdio>

namespace magentart::core {

namespace {
// One write with its newline: standard error is unbuffered, and a line written
// in two pieces could have another thread's line fall between them.
void print_line(std::FILE* stream, const std::string& line)
{
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line).push_back('\n');
    std::fwrite(whole.data(), 1, whole.size(), stream);
    std::fflush(stream);
}
}  // namespace

void print_out(const std::string& line) { print_line(stdout, line); }
void print_err(const std::string& line) { print_line(stderr, line); }

}  // namespace magentart::core
