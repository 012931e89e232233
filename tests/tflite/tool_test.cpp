// qlm-tflite as a user runs it: a real process, files in and out, exit statuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

#include "model_files.h"
#include "qlmlx/safetensors.h"
#include "run_model.h"

namespace {

namespace fs = std::filesystem;
using namespace quietlume::tflite;

// Runs the tool through the shell and returns its exit status. `args` is pasted in as is, so the
// shell splits it into words. A status that is not a normal exit becomes -1, a value the tests
// never expect.
int tool(const std::string& args, const std::string& log)
{
    // The order of the redirections matters: stdout goes to the log first, then stderr joins it,
    // so error messages land there too. `>` truncates the log, so it holds the last run only.
    const std::string command = std::string(QL_TFLITE_TOOL) + " " + args + " > " + log + " 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Tool, RunWritesTheSameOutputsAsTheInterpreter)
{
    const std::string model = test_support::writeTemp("tool_small.tflite", test_support::smallConvModel().finish());
    const fs::path dir = fs::path(model).parent_path();
    std::vector<float> x(32);
    // Thirty-two values fill the {1, 4, 4, 2} input, from -1.0 at i = 0 to about 2.1 at i = 31.
    for (size_t i = 0; i < x.size(); ++i) x[i] = 0.1f * static_cast<float>(i) - 1.0f;
    const std::vector<int32_t> ids = {5, 0, 3};
    const qlmlx::array xa(x.data(), {1, 4, 4, 2}), ia(ids.data(), {3});
    qlmlx::save_safetensors((dir / "in.safetensors").string(), {{"input_0", xa}, {"input_1", ia}});
    const std::string log = (dir / "tool.log").string();
    ASSERT_EQ(tool("run " + model + " --inputs " + (dir / "in.safetensors").string() + " --output " +
                       (dir / "out.safetensors").string(),
                   log),
              0)
        << slurp(log);
    auto [outs, meta] = qlmlx::load_safetensors((dir / "out.safetensors").string());
    const auto direct = test_support::LoadedModel(model).run({xa, ia});
    for (size_t o = 0; o < direct.size(); ++o) {
        // The outputs file is keyed by position. A missing output makes `at` throw, which fails
        // the test.
        const qlmlx::array& got = outs.at("output_" + std::to_string(o));
        // Must stop the test on a mismatch, since memcmp below reads got.nbytes() bytes from both
        // arrays.
        ASSERT_EQ(got.shape(), direct[o].shape());
        EXPECT_EQ(0, std::memcmp(got.raw(), direct[o].raw(), got.nbytes()));
    }
    EXPECT_EQ(tool("inspect " + model, log), 0);
    EXPECT_NE(slurp(log).find("FULLY_CONNECTED v1 (code 9, options 8)"), std::string::npos) << slurp(log);
}

TEST(Tool, ErrorsExitNonZeroWithAMessage)
{
    const std::string model = test_support::writeTemp("tool_small.tflite", test_support::smallConvModel().finish());
    const fs::path dir = fs::path(model).parent_path();
    const std::vector<float> x(32, 0.0f);
    qlmlx::save_safetensors((dir / "only_x.safetensors").string(), {{"input_0", qlmlx::array(x.data(), {1, 4, 4, 2})}});
    // Here input_1 has the three elements the model takes, but as floats instead of int32, so the
    // refusal is about the type and not the size.
    qlmlx::save_safetensors(
        (dir / "wrong_type.safetensors").string(),
        {{"input_0", qlmlx::array(x.data(), {1, 4, 4, 2})}, {"input_1", qlmlx::array(x.data(), {3})}});
    const std::string log = (dir / "tool_err.log").string();
    const std::string out = " --output " + (dir / "never.safetensors").string();
    // Status 2 goes with a bad command line, status 1 with a well-formed command that fails on its
    // files. `message` need only occur somewhere in the log.
    const struct {
        std::string args;
        int status;
        std::string message;
    } cases[] = {
        {"", 2, "usage: qlm-tflite"},
        {"run " + model + " --inputs", 2, "option '--inputs' needs a value"},
        {"run " + model + " --inputs x.safetensors", 2, "run needs --inputs and --output"},
        {"inspect /nonexistent.tflite", 1, "cannot open /nonexistent.tflite"},
        {"run " + model + " --inputs " + (dir / "only_x.safetensors").string() + out, 1,
         "has no array 'input_1' for input 'ids'"},
        {"run " + model + " --inputs " + (dir / "wrong_type.safetensors").string() + out, 1,
         "does not fit input 'ids'"},
        {"run " + std::string(QL_TEST_DATA_DIR) + "/tflite/unsupported_custom_op.tflite --inputs " +
             (dir / "only_x.safetensors").string() + out,
         1, "FancyNorm"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tool(c.args, log), c.status) << c.args;
        EXPECT_NE(slurp(log).find(c.message), std::string::npos) << c.args << "\n" << slurp(log);
    }
    // The failing runs that name an output share this path, so one check shows that none of them
    // left a file behind.
    EXPECT_FALSE(fs::exists(dir / "never.safetensors"));
}

}  // namespace
