/*
 * Runs the built qlm-mlxfn binary as a child process and judges it by its exit status and printed
 * text. Each test joins fixture paths and options into one argument string, hands it to run_tool
 * and compares the returned Result with what it expects. The run test goes further and reads back
 * the safetensors file the tool wrote. Failures come in two kinds that the tests keep apart:
 * status 2, as for a missing option, and status 1, as for a file that cannot be used.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "qlmlx/mlx.h"

namespace qlmlx {
namespace {

namespace fs = std::filesystem;

struct Result {
    // Exit code of the tool, or -1 if the pipe could not be opened or the process did not exit
    // normally; no test expects -1.
    int status;
    std::string output;  // stdout and stderr
};

// The shell splits `args` at spaces, so callers write options and values as on a command line.
Result run_tool(const std::string& args)
{
    // popen with "r" captures stdout only; 2>&1 adds stderr, so error messages can be searched
    // too.
    const std::string cmd = std::string(QL_BINARY_DIR) + "/tools/mlxfn/qlm-mlxfn " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    Result r{-1, {}};
    if (!p) return r;
    // Reading goes on until fread returns 0, before pclose, so the child can write all its output.
    // The chunks carry no terminator, hence the append with a length.
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    const int st = pclose(p);
    // pclose returns a wait status, not the exit code: on Linux an exit with 2 arrives as 512, and
    // WEXITSTATUS turns it back into 2.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

const std::string kData = std::string(QL_TEST_DATA_DIR) + "/mlx/";

TEST(QlmMlxfnTool, InspectPrintsTheFileSummary)
{
    const Result r = run_tool("inspect " + kData + "mlx-0.32/a2_multitrace_kwargs.mlxfn");
    ASSERT_EQ(r.status, 0) << r.output;
    // Each fragment is searched for on its own, so their order is not checked. The two "inputs:"
    // lines differ only in the first dimension, 4 against 2, so both traces must be listed.
    for (const char* line :
         {"version: 0.32.2", "shapeless: false", "metadata: \"fixture a2: two traces, kwargs\"", "traces: 2",
          "inputs: float32 [4,8], float32 [8,16]", "inputs: float32 [2,8], float32 [8,16]",
          "kwargs: bias=float32 [16], gain=float32 []", "outputs: 2", "primitives:", "  Matmul 2", "constants: "})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
}

TEST(QlmMlxfnTool, RunWritesTheOutputsOfTheMatchingTrace)
{
    // A path without extension: the tool appends ".safetensors", as the load below shows.
    const fs::path out = fs::path(QL_BINARY_DIR) / "test-tmp" / "tool-frame0";
    fs::create_directories(out.parent_path());
    const Result r = run_tool("run " + kData + "mlx-0.31.1/toy_music.mlxfn --inputs " + kData +
                              "mlx-0.31.1/toy_music_io.safetensors --prefix frame0_ --output " + out.string());
    ASSERT_EQ(r.status, 0) << r.output;
    const auto got = load_safetensors(out.string() + ".safetensors").first;
    const auto io = load_safetensors(kData + "mlx-0.31.1/toy_music_io.safetensors").first;
    ASSERT_EQ(got.size(), 5u);
    const array& codes = got.at("output_2");
    // The fixture keeps inputs and expected outputs in one file under a prefix, so the tool's
    // output_2 is compared with frame0_output_2.
    const array& want = io.at("frame0_output_2");
    // memcmp below reads want.nbytes() bytes from both buffers, so the shapes must agree first.
    ASSERT_EQ(codes.shape(), want.shape());
    EXPECT_EQ(std::memcmp(codes.raw(), want.raw(), want.nbytes()), 0);
    fs::remove(out.string() + ".safetensors");
}

TEST(QlmMlxfnTool, ErrorsExitNonZeroWithAMessage)
{
    const fs::path wrong = fs::path(QL_BINARY_DIR) / "test-tmp" / "wrong-shapes.safetensors";
    fs::create_directories(wrong.parent_path());
    // Sixteen zeros fill each of the three arrays, since 2 x 8 = 16.
    const std::vector<float> zeros(16, 0.0f);
    save_safetensors(wrong.string(), {{"input_0", array(zeros.data(), {2, 8})},
                                      {"input_1", array(zeros.data(), {2, 8})},
                                      {"input_2", array(zeros.data(), {16})}});
    struct Case {
        std::string args;
        int status;
        const char* message;
    };
    // The third case leaves out --output. The fourth makes the tool look for input_0 as
    // zz_input_0. The fifth offers [2,8] where the trace takes [4,8], and the message must show
    // both.
    const Case cases[] = {
        {"", 2, "usage:"},
        {"inspect /nonexistent.mlxfn", 1, "/nonexistent.mlxfn"},
        {"run " + kData + "mlx-0.32/a_elementwise_matmul.mlxfn --inputs " + kData +
             "mlx-0.32/a_elementwise_matmul_io.safetensors",
         2, "needs --inputs and --output"},
        {"run " + kData + "mlx-0.32/a_elementwise_matmul.mlxfn --inputs " + kData +
             "mlx-0.32/a_elementwise_matmul_io.safetensors --prefix zz_ --output /tmp/x",
         1, "\"zz_input_0\" is missing"},
        {"run " + kData + "mlx-0.32/a_elementwise_matmul.mlxfn --inputs " + wrong.string() + " --output /tmp/x", 1,
         "no trace matches the call (float32 [2,8], float32 [2,8], float32 [16]). Traces:\n  (float32 [4,8]"},
    };
    for (const auto& c : cases) {
        const Result r = run_tool(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << "\n" << r.output;
    }
}

TEST(QlmMlxfnTool, BenchRunsFramesWithTheStateFedBackAndPrintsTheTimes)
{
    const Result r = run_tool("bench " + kData + "mlx-0.32/toy_music.mlxfn --state " + kData +
                              "mlx-0.32/toy_music_state.safetensors --frames 3 --threads 3 --load 2 --pace 5");
    ASSERT_EQ(r.status, 0) << r.output;
    // Measured times vary from run to run, so only their labels are matched; the values 3, 5 and 2
    // come from the options.
    for (const char* line :
         {"frames: 3, one every 5 ms\n", "threads: 3 (", "load: 2 busy threads\n", "first call: ", "median: ", "p95: ",
          "p99: ", "over 40 ms: ", "CPU per frame: ", "one thread, in blocks between them: median ",
          "small tier (p95 below 16.84 ms): ", "this core: FMA ", "frame work: ", " M multiply-adds, "})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
}

TEST(QlmMlxfnTool, BenchRefusesBadArgumentsAndGraphsOfAnotherConvention)
{
    const std::string toy = kData + "mlx-0.32/toy_music.mlxfn";
    EXPECT_EQ(run_tool("bench " + toy).status, 2);
    EXPECT_EQ(run_tool("bench " + toy + " --frames").status, 2);
    const std::string state = " --state " + kData + "mlx-0.32/toy_music_state.safetensors";
    // Text that is not a whole number, such as 3x, and zero threads give 2; the load and pace
    // values here are numbers out of range and give 1.
    const struct {
        const char* args;
        int status;
    } numbers[] = {{" --frames 3x", 2}, {" --threads 0", 2}, {" --threads many", 2}, {" --load -1", 1},
                   {" --load 65", 1},   {" --pace -1", 1},   {" --pace 1001", 1}};
    for (const auto& c : numbers) EXPECT_EQ(run_tool("bench " + toy + state + c.args).status, c.status) << c.args;
    EXPECT_EQ(run_tool("bench " + toy + " --state " + kData + "mlx-0.32/toy_music_state.safetensors --frames 0").status,
              1);
    // A state file without state_0, and a graph that does not take the frame inputs.
    EXPECT_EQ(run_tool("bench " + toy + " --state " + kData + "mlx-0.32/toy_music_io.safetensors").status, 1);
    // The state file is the one the toy graph accepts, so the refusal comes from the graph.
    const Result other = run_tool("bench " + kData + "mlx-0.32/a_elementwise_matmul.mlxfn --state " + kData +
                                  "mlx-0.32/toy_music_state.safetensors --frames 1");
    EXPECT_EQ(other.status, 1) << other.output;
}

// The benchmark model written at build time keeps the engine's calling
// convention and runs on this runtime.
TEST(QlmMlxfnTool, BenchRunsTheBenchmarkModel)
{
    const std::string dir = std::string(QL_BINARY_DIR) + "/bench/mlx/";
    const Result r =
        run_tool("bench " + dir + "bench_model.mlxfn --state " + dir + "bench_model_state.safetensors --frames 2");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("p95: "), std::string::npos) << r.output;
}

}  // namespace
}  // namespace qlmlx
