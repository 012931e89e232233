// Every fixture in tests/data/mlx against MLX's own outputs: integers, booleans
// and sampled codes exactly, floats within 1e-4 + 1e-4 * |reference|.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <string>

#include "qlmlx/elementwise.h"
#include "qlmlx/mlx.h"
#include "qlmlx/thread_pool.h"

namespace qlmlx {
namespace {

// The result ends in a slash, so callers append a bare file name: "mlx-0.32" gives a path ending
// in /mlx/mlx-0.32/.
std::string dir_of(const std::string& version) { return std::string(QL_TEST_DATA_DIR) + "/mlx/" + version + "/"; }

// Empty when equal within tolerance, else the first difference.
std::string compare(const array& got, const array& ref)
{
    // Type and shape are settled first, because the loops below index both arrays by ref's element
    // count and read them as one common type.
    if (got.dtype() != ref.dtype())
        return std::string("dtype ") + dtype_name(got.dtype()) + " vs " + dtype_name(ref.dtype());
    if (got.shape() != ref.shape())
        return "shape " + shape_to_string(got.shape()) + " vs " + shape_to_string(ref.shape());
    if (is_floating(ref.dtype())) {
        const array g = astype(got, float64), r = astype(ref, float64);
        const double* gp = g.data<double>();
        const double* rp = r.data<double>();
        for (size_t i = 0; i < ref.size(); ++i) {
            const bool same_inf = std::isinf(rp[i]) && gp[i] == rp[i];
            // The test is written as a negated <= so that NaN counts as a difference: a comparison
            // with NaN is false, even when both sides are NaN. For a reference of 2.0 the allowed
            // gap is 1e-4 + 2e-4 = 3e-4.
            if (!same_inf && !(std::abs(gp[i] - rp[i]) <= 1e-4 + 1e-4 * std::abs(rp[i])))
                return "element " + std::to_string(i) + ": " + std::to_string(gp[i]) + " vs " + std::to_string(rp[i]);
        }
        return {};
    }
    // memcmp knows nothing of strides, so both arrays are laid out in element order first.
    const array g = got.contiguous(), r = ref.contiguous();
    if (std::memcmp(g.raw(), r.raw(), ref.nbytes()) != 0) {
        // The byte comparison has already found a mismatch; widening to int64 serves only to name
        // the element and print both values whatever the integer type.
        const array gi = astype(g, int64), ri = astype(r, int64);
        for (size_t i = 0; i < ref.size(); ++i)
            if (gi.data<int64_t>()[i] != ri.data<int64_t>()[i])
                return "element " + std::to_string(i) + ": " + std::to_string(gi.data<int64_t>()[i]) + " vs " +
                       std::to_string(ri.data<int64_t>()[i]);
    }
    return {};
}

// Walks the keys prefix + "output_0", "output_1" and so on until one is absent, so the reference
// file decides how many outputs are expected. A gap in the numbering would end the walk early, and
// the count check at the end then reports the surplus.
void expect_outputs(const std::vector<array>& got, const SafetensorsMap& io, const std::string& prefix)
{
    size_t j = 0;
    for (; io.count(prefix + "output_" + std::to_string(j)); ++j) {
        // ASSERT_LT returns from this helper alone, which stops the read past the end of got; the
        // calling test carries on.
        ASSERT_LT(j, got.size()) << prefix << ": too few outputs";
        const std::string diff = compare(got[j], io.at(prefix + "output_" + std::to_string(j)));
        EXPECT_TRUE(diff.empty()) << prefix << "output_" << j << ": " << diff;
    }
    // Catches extra outputs. It also fails when a wrong prefix matches no key, since j is then 0
    // while got still holds arrays.
    EXPECT_EQ(j, got.size()) << prefix << ": output count";
}

struct Case {
    std::string version;
    std::string name;
};

// GoogleTest finds this by argument-dependent lookup and prints the parameter as version/name when
// a case fails.
void PrintTo(const Case& c, std::ostream* os) { *os << c.version << "/" << c.name; }

class Fixture : public ::testing::TestWithParam<Case> {};

TEST_P(Fixture, ReproducesMlxOutputs)
{
    const auto& [version, name] = GetParam();
    const auto io = load_safetensors(dir_of(version) + name + "_io.safetensors").first;
    const ImportedFunction fn = import_function(dir_of(version) + name + ".mlxfn");
    const IoCall call = gather_call(fn.program_file(), io, "");
    // The imported function runs directly first, with keyword arguments if the fixture has them.
    // This checks the graph apart from the compiled plan used below.
    expect_outputs(fn(call.args, call.kwargs), io, "");
    // The planned form gives the same results, twice in a row (buffers reused).
    if (call.kwargs.empty()) {
        // The compiled form is called with positional arguments alone, so fixtures with keyword
        // arguments stop at the direct check.
        const CompiledFunction compiled = compile(fn);
        expect_outputs(compiled(call.args), io, "");
        expect_outputs(compiled(call.args), io, "");
    }
}

INSTANTIATE_TEST_SUITE_P(All, Fixture, ::testing::ValuesIn([] {
                             // Crosses two versions with five names, ten cases in all. A new name
                             // needs both its .mlxfn and its _io.safetensors file in each
                             // version's directory.
                             std::vector<Case> cases;
                             for (const char* v : {"mlx-0.31.1", "mlx-0.32"})
                                 for (const char* n :
                                      {"a_elementwise_matmul", "a2_multitrace_kwargs", "d_fused_primitives_cpu_stream",
                                       "d_fused_primitives_gpu_stream", "c_transformer_sampling_quant"})
                                     cases.push_back({v, n});
                             return cases;
                         }()),
                         [](const auto& param_info) {
                             std::string s = param_info.param.version + "_" + param_info.param.name;
                             // GoogleTest accepts only letters, digits and underscores in
                             // parameter names, so "mlx-0.31.1" becomes "mlx_0_31_1". The cast to
                             // unsigned char matters because isalnum is undefined for negative
                             // char values.
                             for (char& c : s)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return s;
                         });

class ToyMusic : public ::testing::TestWithParam<std::string> {};

TEST_P(ToyMusic, ThreeChainedFramesAndPriming)
{
    const std::string dir = dir_of(GetParam());
    const auto io = load_safetensors(dir + "toy_music_io.safetensors").first;
    const ImportedFunction fn = import_function(dir + "toy_music.mlxfn");
    const CompiledFunction compiled = compile(fn);

    // Frames: inputs 0-8 from the file, the state fed back from our own outputs.
    IoCall call = gather_call(fn.program_file(), io, "frame0_");
    // Arguments from index 9 onward are the state. Only frame 0 takes them from the file.
    std::vector<array> state(call.args.begin() + 9, call.args.end());
    for (int f = 0; f < 3; ++f) {
        const std::string prefix = "frame" + std::to_string(f) + "_";
        IoCall frame = gather_call(fn.program_file(), io, prefix);
        // The file's own state for this frame is dropped here and replaced by what the previous
        // call returned, so an error in one frame's state carries into the next comparison.
        std::vector<array> args(frame.args.begin(), frame.args.begin() + 9);
        args.insert(args.end(), state.begin(), state.end());
        const std::vector<array> out = compiled(args);
        expect_outputs(out, io, prefix);
        // out[0] is not part of the state. The remaining outputs must keep the order of the
        // arguments from index 9, since they are passed back by position.
        state.assign(out.begin() + 1, out.end());
    }
    // After the last assignment state[3] is out[4] of frame 2, and it must read 3 once three
    // frames have run.
    EXPECT_EQ(state[3].item<int32_t>(), 3);

    // Priming takes the second trace (four forced rows).
    const IoCall prime = gather_call(fn.program_file(), io, "prime4_");
    expect_outputs(compiled(prime.args), io, "prime4_");
    const int32_t* codes = compiled(prime.args)[2].data<int32_t>();
    EXPECT_EQ(codes[0] - 6, 409);
    // Element 11 carries an offset of 6 + 1024 * 11 = 11270, so the raw value expected is 12086.
    // Element 0 carries just the 6, for a raw value of 415.
    EXPECT_EQ(codes[11] - 6 - 1024 * 11, 816);
}

INSTANTIATE_TEST_SUITE_P(Both, ToyMusic, ::testing::Values("mlx-0.31.1", "mlx-0.32"), [](const auto& param_info) {
    std::string s = param_info.param;
    for (char& c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return s;
});

}  // namespace
}  // namespace qlmlx

namespace qlmlx {
namespace {

// Copies each array's bytes into vectors of their own. A snapshot therefore keeps its contents if
// the array's buffer is later overwritten, which is what lets the tests below compare before and
// after.
std::vector<std::vector<uint8_t>> bytes_of(const std::vector<array>& arrays)
{
    std::vector<std::vector<uint8_t>> out;
    for (const array& a : arrays) {
        const array c = a.contiguous();
        const auto* p = static_cast<const uint8_t*>(c.raw());
        out.emplace_back(p, p + c.nbytes());
    }
    return out;
}

// The engine keeps three copies of the state that share buffers; a call must
// never write into an array its caller still holds.
TEST(Compiled, NeverWritesIntoTheCallersArrays)
{
    const std::string dir = dir_of("mlx-0.32");
    const auto io = load_safetensors(dir + "toy_music_io.safetensors").first;
    const ImportedFunction fn = import_function(dir + "toy_music.mlxfn");
    const CompiledFunction compiled = compile(fn);
    const std::vector<array> args = gather_call(fn.program_file(), io, "frame0_").args;
    const std::vector<array> base_state(args.begin() + 9, args.end());  // shares every buffer with args
    // Must be taken before the first call, or a write made by that call would be part of the
    // baseline.
    const auto before = bytes_of(args);
    const auto first = compiled(args);
    const auto first_bytes = bytes_of(first);
    // These results are discarded at once while `first` is still held, giving the plan three
    // chances to reuse a buffer it should leave alone.
    for (int i = 0; i < 3; ++i) compiled(args);
    EXPECT_EQ(bytes_of(args), before);
    EXPECT_EQ(bytes_of(base_state), bytes_of(std::vector<array>(args.begin() + 9, args.end())));
    EXPECT_EQ(bytes_of(first), first_bytes);  // earlier results are not recycled either
}

// One compiled function called from several threads at once (the engine's
// generation thread and a prompt worker may overlap) gives every caller the
// same results as a lone call.
TEST(Compiled, ConcurrentCallsAgreeWithASingleCall)
{
    const std::string dir = dir_of("mlx-0.32");
    const auto io = load_safetensors(dir + "c_transformer_sampling_quant_io.safetensors").first;
    const ImportedFunction fn = import_function(dir + "c_transformer_sampling_quant.mlxfn");
    const CompiledFunction compiled = compile(fn);
    const std::vector<array> args = gather_call(fn.program_file(), io, "").args;
    // The reference comes from a call made before any thread starts, so it cannot be affected by
    // overlap.
    const auto expected = bytes_of(compiled(args));
    std::vector<std::thread> threads;
    // The threads only count mismatches, out of 4 * 20 = 80 calls, and the assertion is made once
    // on the main thread.
    std::atomic<int> mismatches = 0;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i)
                if (bytes_of(compiled(args)) != expected) ++mismatches;
        });
    // The lambdas capture locals by reference, so the threads must be joined before those locals
    // go out of scope and before the counter is read.
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// Rows are split across threads without changing any bit of the result: an
// odd count splits ranges unevenly, and eight threads cut the most ranges.
TEST(Compiled, SameBitsOnOneThreadAndOnMany)
{
    const std::string dir = dir_of("mlx-0.31.1");
    // A flat list with three graphs per thread count: the run for counts[c] and graph i sits at c
    // * 3 + i.
    std::vector<std::vector<std::vector<uint8_t>>> runs;
    const unsigned counts[] = {1u, 3u, 4u, 8u};
    for (unsigned threads : counts) {
        // The pool size is shared by the whole process, so it is set before each batch of graphs
        // and put to 4 after the loop for tests that run later.
        ThreadPool::set_shared_size(threads);
        for (const char* name : {"toy_music", "c_transformer_sampling_quant", "d_fused_primitives_gpu_stream"}) {
            const auto io = load_safetensors(dir + name + "_io.safetensors").first;
            const ImportedFunction fn = import_function(dir + name + ".mlxfn");
            // The toy_music file groups its calls under prefixes, so one has to be chosen; the
            // other two graphs store a single call with no prefix.
            const IoCall call = gather_call(fn.program_file(), io, std::string(name) == "toy_music" ? "prime4_" : "");
            runs.push_back(bytes_of(fn(call.args, call.kwargs)));
        }
    }
    ThreadPool::set_shared_size(4);
    // The single-thread runs, at c = 0, are the reference. With 8 threads (c = 3) and graph 1,
    // runs[10] is compared with runs[1]. The 3 must match the number of names in the loop above.
    for (size_t c = 1; c < std::size(counts); ++c)
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(runs[i], runs[c * 3 + i]) << counts[c] << " threads, graph " << i;
}

}  // namespace
}  // namespace qlmlx
