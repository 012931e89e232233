/*
 * Picks the sub-command from the first argument and returns its result as the exit status.
 * Command-line mistakes end here with status 2, which keeps them apart from the 1 that inspect and
 * run return on failure.
 */
#include <cstdio>
#include <string>

#include "commands.h"

namespace {

constexpr const char* kUsage =
    "usage: qlm-tflite inspect FILE\n"
    "       qlm-tflite run FILE --inputs IN.safetensors --output OUT.safetensors\n"
    "  inspect  lists the model's tensors, operators and buffers\n"
    "  run      copies arrays input_<i> into the model's inputs, invokes it once and\n"
    "           writes its outputs as output_<i>\n";

}  // namespace

int main(int argc, char** argv)
{
    // With no arguments the command is empty, matches nothing below and ends at the usage text on
    // stderr.
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "-h" || command == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == "inspect" && argc == 3) return quietlume::tflite::tool::inspect(argv[2]);
    if (command == "run" && argc >= 3) {
        std::string inputs, output;
        for (int i = 3; i < argc; ++i) {
            const std::string arg = argv[i];
            // Must come before the argv[++i] reads below, which rely on a following argument. A
            // repeated option overwrites the earlier value.
            if ((arg == "--inputs" || arg == "--output") && i + 1 == argc) {
                std::fprintf(stderr, "qlm-tflite: option '%s' needs a value\n", arg.c_str());
                return 2;
            }
            if (arg == "--inputs")
                inputs = argv[++i];
            else if (arg == "--output")
                output = argv[++i];
            else {
                std::fprintf(stderr, "qlm-tflite: unknown argument '%s'\n%s", arg.c_str(), kUsage);
                return 2;
            }
        }
        // An option given as an empty string counts as missing too.
        if (inputs.empty() || output.empty()) {
            std::fprintf(stderr, "qlm-tflite: run needs --inputs and --output\n%s", kUsage);
            return 2;
        }
        return quietlume::tflite::tool::run(argv[2], inputs, output);
    }
    std::fputs(kUsage, stderr);
    return 2;
}
