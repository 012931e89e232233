// Times TfLiteInterpreterInvoke on every fixture model (inputs of its first reference
// case) and prints median and p95 next to LiteRT.js's figures for the same model and
// inputs, measured in the same run.
//   tflite_bench [--runs N] [--filter TEXT] [--litert DIR]
// DIR holds node_modules/@litertjs/core (the differential test installs it there).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "qlmlx/safetensors.h"
#include "quietlume/tflite_c_api.h"

namespace {

namespace fs = std::filesystem;

// Compares in-process inference with LiteRT.js on the same models and input bytes. For each
// selected model timeOurs measures the invokes and leaves the model and its raw inputs in a folder
// of its own; timeLiteRt then runs a Node script once over all those folders. main joins the two
// sets of results by model name and prints them as a table. The folders must therefore be written
// before the script starts and stay until it has finished.
struct Figures {
    double median_ms = 0, p95_ms = 0;
};

// Takes a copy because sorting reorders the samples. With 50 runs the median is element 25 and p95
// element 47 (47.5 cut down). The list must not be empty, which main ensures by keeping the run
// count at 1 or more.
Figures summarise(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) {
        return ms[std::min(ms.size() - 1, static_cast<size_t>(q * static_cast<double>(ms.size())))];
    };
    return {at(0.5), at(0.95)};
}

// Keeps the order of the text, since timeOurs uses a name's position as the index of the input
// tensor. An empty text gives an empty list.
std::vector<std::string> split(const std::string& text)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string p; std::getline(in, p, ',');) parts.push_back(p);
    return parts;
}

// Runs one model `runs` times after a warm-up; writes its case folder for LiteRT.js.
bool timeOurs(const std::string& name, int runs, const fs::path& case_dir, Figures& out, size_t& arena_hint)
{
    const std::string dir = std::string(QL_TEST_DATA_DIR) + "/tflite/";
    TfLiteModel* model = TfLiteModelCreateFromFile((dir + name + ".tflite").c_str());
    TfLiteInterpreterOptions* options = TfLiteInterpreterOptionsCreate();
    TfLiteInterpreterOptionsSetNumThreads(options, 1);
    // A model that did not load leaves the interpreter null, which makes ok false and skips the
    // whole measurement.
    TfLiteInterpreter* interpreter = model ? TfLiteInterpreterCreate(model, options) : nullptr;
    bool ok = interpreter && TfLiteInterpreterAllocateTensors(interpreter) == kTfLiteOk;
    if (ok) {
        auto [tensors, metadata] = qlmlx::load_safetensors(dir + name + ".safetensors");
        const auto names = split(metadata.at("inputs"));
        fs::create_directories(case_dir);
        fs::copy_file(dir + name + ".tflite", case_dir / "model.tflite", fs::copy_options::overwrite_existing);
        for (size_t i = 0; i < names.size(); ++i) {
            // The key joins case, position and name, as in case0.input0.NAME for the first input.
            // The contiguous form lets the tensor copy and the file below take the values as one
            // block of bytes.
            const qlmlx::array a = tensors.at("case0.input" + std::to_string(i) + "." + names[i]).contiguous();
            TfLiteTensorCopyFromBuffer(TfLiteInterpreterGetInputTensor(interpreter, static_cast<int32_t>(i)), a.raw(),
                                       a.nbytes());
            // The stream is a temporary, so the file is flushed and closed at the end of this
            // statement, well before the script reads it.
            std::ofstream(case_dir / ("in_" + std::to_string(i) + ".bin"), std::ios::binary)
                .write(static_cast<const char*>(a.raw()), static_cast<std::streamsize>(a.nbytes()));
        }
        // Three untimed invokes keep first-call costs out of the samples.
        for (int i = 0; i < 3; ++i) TfLiteInterpreterInvoke(interpreter);
        std::vector<double> ms;
        for (int i = 0; i < runs; ++i) {
            const auto start = std::chrono::steady_clock::now();
            // One failed invoke marks the whole model as failed, though the remaining runs still
            // go ahead.
            ok &= TfLiteInterpreterInvoke(interpreter) == kTfLiteOk;
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        out = summarise(std::move(ms));
        arena_hint = 0;
    }
    // Released in the reverse order of creation, the interpreter before the options and model it
    // was built from; this is reached on failure too.
    TfLiteInterpreterDelete(interpreter);
    TfLiteInterpreterOptionsDelete(options);
    TfLiteModelDelete(model);
    return ok;
}

// Returns the script's text for each model, keyed by model name. The map is empty when the package
// folder is absent or the command fails, and main then prints its fallback text in place of
// figures.
std::map<std::string, std::string> timeLiteRt(const std::string& litert_dir, const fs::path& cases, int runs)
{
    std::map<std::string, std::string> lines;
    if (!fs::exists(fs::path(litert_dir) / "node_modules" / "@litertjs" / "core")) return lines;
    const fs::path out = cases / "litert.txt";
    // The quotes keep paths with spaces in one piece. Standard output goes to a file inside the
    // cases folder, which main removes at the end, and error output is dropped.
    const std::string command = "node '" + std::string(QL_LITERT_BENCH_SCRIPT) + "' '" + litert_dir + "' '" +
                                cases.string() + "' " + std::to_string(runs) + " > '" + out.string() + "' 2>/dev/null";
    // A nonzero exit discards everything, including lines already written for some models.
    if (std::system(command.c_str()) != 0) return lines;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) {
        const size_t space = line.find(' ');
        // Splits at the first space only: "ops_conv 0.12 0.15" is stored under ops_conv as "0.12
        // 0.15". Lines without a space are skipped.
        if (space != std::string::npos) lines[line.substr(0, space)] = line.substr(space + 1);
    }
    return lines;
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 50;
    std::string filter, litert_dir = QL_LITERT_DIR;
    // Arguments are read in pairs, so a last flag without a value is ignored, and an unknown flag
    // is skipped together with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (arg == "--filter")
            filter = argv[i + 1];
        else if (arg == "--litert")
            litert_dir = argv[i + 1];
    }
    const char* models[] = {"face_detection_short_range",
                            "text_encoder_like",
                            "mapper_like",
                            "quantizer_like",
                            "audio_preprocessor_like",
                            "audio_encoder_like",
                            "ops_conv",
                            "ops_matmul",
                            "ops_elementwise",
                            "ops_shape",
                            "ops_reduce",
                            "ops_signal"};
    // The process id keeps benchmarks running at the same time out of each other's folders.
    const fs::path cases = fs::temp_directory_path() / ("quietlume-tflite-bench-" + std::to_string(::getpid()));
    std::map<std::string, Figures> ours;
    for (const char* m : models) {
        // The filter matches anywhere in the name: "ops_" selects six models, "encoder" two.
        if (!filter.empty() && std::string(m).find(filter) == std::string::npos) continue;
        Figures f;
        size_t arena = 0;
        // A failed model is reported here and gets no row in the table, because only successes
        // enter the map.
        if (!timeOurs(m, runs, cases / m, f, arena)) {
            std::printf("%-28s failed to run\n", m);
            continue;
        }
        ours[m] = f;
    }
    const auto litert = timeLiteRt(litert_dir, cases, runs);
    std::printf("per-invoke time over %d runs, one thread (ms)\n", runs);
    std::printf("%-28s %10s %10s   %12s %12s\n", "model", "median", "p95", "LiteRT.js med", "LiteRT.js p95");
    for (const auto& [name, f] : ours) {
        std::string reference = "not measured (LiteRT.js not installed in " + litert_dir + ")";
        if (const auto it = litert.find(name); it != litert.end()) {
            double med = 0, p95 = 0;
            // Two readable numbers are set in the column widths of the heading; any other text
            // from the script is shown as it came.
            reference = std::sscanf(it->second.c_str(), "%lf %lf", &med, &p95) == 2
                      ? [&] {
                          char text[64];
                          std::snprintf(text, sizeof text, "%12.4f %12.4f", med, p95);
                          return std::string(text);
                        }()
                      : it->second;
        }
        std::printf("%-28s %10.5f %10.5f   %s\n", name.c_str(), f.median_ms, f.p95_ms, reference.c_str());
    }
    fs::remove_all(cases);
    return 0;
}
