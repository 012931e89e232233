// qlm-mlxfn: look inside an exported MLX function and run it on the CPU.
#include <cstring>
#include <iostream>
#include <string>

#include "bench.h"
#include "inspect.h"
#include "qlmlx/mlx.h"

namespace {

constexpr const char* kUsage =
    "usage: qlm-mlxfn inspect FILE\n"
    "       qlm-mlxfn run FILE --inputs IO.safetensors --output OUT.safetensors [--prefix P]\n"
    "       qlm-mlxfn bench FILE --state STATE.safetensors [--frames N] [--threads N] [--load N] [--pace MS]\n";

// Parses the options, imports the function, has gather_call build the arguments from the tensors
// in the inputs file, then calls it and saves the results. argv[2] is read unchecked, so the
// caller must ensure argc is at least 3. Bad options return 2 before any file is opened;
// exceptions pass through to main.
int run(int argc, char** argv)
{
    const std::string file = argv[2];
    std::string inputs, output, prefix;
    for (int i = 3; i < argc; ++i) {
        const std::string opt = argv[i];
        // Tested before the option's name, since each known option takes a value, and it keeps
        // argv[++i] below argc. An unknown option in last place is therefore reported as needing a
        // value.
        if (i + 1 >= argc) {
            std::cerr << "qlm-mlxfn: " << opt << " needs a value\n" << kUsage;
            return 2;
        }
        if (opt == "--inputs")
            inputs = argv[++i];
        else if (opt == "--output")
            output = argv[++i];
        else if (opt == "--prefix")
            prefix = argv[++i];
        else {
            std::cerr << "qlm-mlxfn: unknown option " << opt << "\n" << kUsage;
            return 2;
        }
    }
    if (inputs.empty() || output.empty()) {
        std::cerr << "qlm-mlxfn: run needs --inputs and --output\n" << kUsage;
        return 2;
    }
    const qlmlx::ImportedFunction fn = qlmlx::import_function(file);
    const auto io = qlmlx::load_safetensors(inputs).first;
    const qlmlx::IoCall call = qlmlx::gather_call(fn.program_file(), io, prefix);
    const std::vector<qlmlx::array> outs = fn(call.args, call.kwargs);
    qlmlx::SafetensorsMap result;
    for (size_t i = 0; i < outs.size(); ++i) result.emplace("output_" + std::to_string(i), outs[i]);
    qlmlx::save_safetensors(output, result);
    const std::string suffix = ".safetensors";
    // The file is already written, so this changes only the name printed below: out is shown as
    // out.safetensors. The length test comes first because a shorter name would wrap the unsigned
    // subtraction and make compare throw.
    if (output.size() < suffix.size() || output.compare(output.size() - suffix.size(), suffix.size(), suffix) != 0)
        output += suffix;  // the writer's own rule
    std::cout << "wrote " << outs.size() << " outputs to " << output << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // The argc test comes first, so argv[1] and argv[2] exist for everything after it.
    if (argc < 3 || (std::strcmp(argv[1], "inspect") != 0 && std::strcmp(argv[1], "run") != 0 &&
                     std::strcmp(argv[1], "bench") != 0)) {
        std::cerr << kUsage;
        return 2;
    }
    try {
        if (std::strcmp(argv[1], "inspect") == 0) {
            if (argc != 3) {
                std::cerr << kUsage;
                return 2;
            }
            std::cout << "file: " << argv[2] << "\n";
            qlmlx::tool::print_summary(qlmlx::read_mlxfn(argv[2]), std::cout);
            return 0;
        }
        if (std::strcmp(argv[1], "bench") == 0) return qlmlx::tool::bench_command(argc, argv, kUsage);
        return run(argc, argv);
    } catch (const std::exception& e) {
        // Standard exceptions from all three commands end here with status 1, which keeps them
        // apart from the 2 returned for bad usage.
        std::cerr << "qlm-mlxfn: " << e.what() << "\n";
        return 1;
    }
}
