// A deterministic mutation fuzzer for the reader and interpreter, built with the
// address and undefined-behaviour sanitizers: damaged copies of the fixture models
// must load, prepare and run without any out-of-bounds access or crash. Errors are
// fine; they are what a damaged file should give.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "interpreter.h"
#include "model.h"

namespace {

using namespace quietlume::tflite;

constexpr size_t kMaxTensorBytes = size_t{16} << 20;
// QL_TFLITE_FUZZ_SECONDS and QL_TFLITE_FUZZ_SEED run longer or other searches by hand.
std::chrono::seconds budget()
{
    const char* v = std::getenv("QL_TFLITE_FUZZ_SECONDS");
    return std::chrono::seconds(v ? std::atoi(v) : 15);
}
uint32_t fuzzSeed()
{
    const char* v = std::getenv("QL_TFLITE_FUZZ_SEED");
    return v ? static_cast<uint32_t>(std::strtoul(v, nullptr, 10)) : 20261217u;
}

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    return {text.begin(), text.end()};
}

void mutate(std::vector<uint8_t>& bytes, std::mt19937& rng)
{
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    const int edits = static_cast<int>(pick(6)) + 1;
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
        switch (pick(5)) {
            case 0: bytes[pick(bytes.size())] = static_cast<uint8_t>(pick(256)); break;
            case 1: bytes[pick(bytes.size())] ^= static_cast<uint8_t>(1u << pick(8)); break;
            case 2: {  // a 32-bit field set to a value that tends to break bounds
                const uint32_t values[] = {0u,
                                           1u,
                                           0xffffffffu,
                                           0x7fffffffu,
                                           0x80000000u,
                                           static_cast<uint32_t>(bytes.size()),
                                           static_cast<uint32_t>(bytes.size() - 4),
                                           255u,
                                           65536u};
                const size_t at = pick(bytes.size()) & ~size_t{3};
                if (at + 4 <= bytes.size()) std::memcpy(bytes.data() + at, &values[pick(std::size(values))], 4);
                break;
            }
            case 3: bytes.resize(pick(bytes.size()) + 1); break;
            default: {  // copy a chunk over another place
                const size_t from = pick(bytes.size()), to = pick(bytes.size());
                const size_t n = std::min({pick(64) + 1, bytes.size() - from, bytes.size() - to});
                std::memmove(bytes.data() + to, bytes.data() + from, n);
            }
        }
    }
}

// Loads, prepares and runs; every failure must surface as an exception we own.
void exercise(const std::vector<uint8_t>& bytes)
{
    try {
        auto model = Model::fromBytes(bytes.data(), bytes.size());
        Interpreter interpreter(*model, kMaxTensorBytes);
        interpreter.allocate();
        if (interpreter.arenaBytes() > (size_t{64} << 20)) return;
        for (size_t i = 0; i < interpreter.inputCount(); ++i) {
            Tensor* t = interpreter.input(i);
            std::memset(t->data, 0, t->bytes);
        }
        interpreter.invoke();
    } catch (const ModelError&) {
    } catch (const InvokeError&) {
    }
}

TEST(Fuzz, MutatedModelsNeverCrash)
{
    const char* seeds[] = {
        "ops_elementwise",         "ops_shape",          "ops_reduce",           "ops_matmul", "ops_conv", "ops_signal",
        "audio_preprocessor_like", "audio_encoder_like", "unsupported_custom_op"};
    std::vector<std::vector<uint8_t>> corpus;
    for (const char* s : seeds) corpus.push_back(readFile(std::string(QL_TEST_DATA_DIR) + "/tflite/" + s + ".tflite"));
    for (const auto& c : corpus) ASSERT_FALSE(c.empty());
    for (const auto& c : corpus) exercise(c);

    std::mt19937 rng(fuzzSeed());
    const auto limit = budget();
    const auto start = std::chrono::steady_clock::now();
    int runs = 0;
    // Bounded by a time budget so slow (sanitized, loaded) machines still finish quickly.
    while (std::chrono::steady_clock::now() - start < limit) {
        std::vector<uint8_t> bytes = corpus[static_cast<size_t>(runs) % corpus.size()];
        mutate(bytes, rng);
        const auto run_start = std::chrono::steady_clock::now();
        exercise(bytes);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - run_start).count();
        // A damaged file should fail fast; a slow one points at a size nobody bounded.
        if (seconds > 1.0) std::printf("mutation %d took %.1f s\n", runs, seconds);
        ++runs;
    }
    RecordProperty("mutations", runs);
    std::printf("ran %d mutated models\n", runs);
}

}  // namespace
