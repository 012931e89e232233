#include "engine_log.h"

#include <cstdio>

namespace magentart::core {

namespace {
void print_line(std::FILE* stream, const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}
}  // namespace

void print_out(const std::string& line) { print_line(stdout, line); }
void print_err(const std::string& line) { print_line(stderr, line); }

}  // namespace magentart::core
