// Many small random models run by our interpreter and by LiteRT.js (TensorFlow Lite
// compiled to WebAssembly) must agree. The reference is installed from npm into the
// build folder on first use; without node/npm or network the test is skipped.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "random_models.h"
#include "run_model.h"

namespace {

namespace fs = std::filesystem;
using namespace quietlume::tflite;

// The version is pinned exactly, so the reference results cannot shift with a new release.
// installReference looks for the unpacked folder and not for a version, so a new value here takes
// effect in a build folder that does not hold the package yet.
constexpr const char* kLiteRtPackage = "@litertjs/core@2.5.3";
constexpr int kCases = 300;

// QL_TFLITE_DIFF_SEED and QL_TFLITE_DIFF_CASES widen the search by hand.
uint32_t seed()
{
    const char* v = std::getenv("QL_TFLITE_DIFF_SEED");
    // Text that does not start with a number parses as 0, which is then used as the seed.
    return v ? static_cast<uint32_t>(std::strtoul(v, nullptr, 10)) : 1234u;
}
int caseCount()
{
    const char* v = std::getenv("QL_TFLITE_DIFF_CASES");
    // A count of 0 cannot pass: no case folder gets created, so the shell has nowhere to open
    // oracle.log.
    return v ? std::atoi(v) : kCases;
}

// A file that cannot be opened comes back as an empty vector, with no error. The comparison relies
// on this: a missing reference output shows up there as a size mismatch.
std::vector<uint8_t> readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    return {text.begin(), text.end()};
}

// Truncating matters because each case writes model.tflite twice to the same path, first without
// the output shapes and then with them.
void writeBytes(const fs::path& path, const void* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// Path of the installed package's parent folder, or empty with `why` set.
std::string installReference(std::string& why)
{
    if (!shell("command -v node > /dev/null 2>&1") || !shell("command -v npm > /dev/null 2>&1")) {
        why = "node and npm are not installed";
        return {};
    }
    const fs::path dir = fs::path(QL_BINARY_DIR) / "litertjs";
    // An earlier install is reused as it stands, so later runs need no network.
    if (fs::exists(dir / "node_modules" / "@litertjs" / "core" / "wasm")) return dir.string();
    fs::create_directories(dir);
    // The redirect belongs to the npm command, which runs after the cd, so the log lands in the
    // install folder that the failure message points to.
    const std::string command =
        "cd '" + dir.string() +
        "' && npm install --no-audit --no-fund --silent --fetch-timeout=30000 --fetch-retries=1 " +
        std::string(kLiteRtPackage) + " > npm-install.log 2>&1";
    if (!shell(command)) {
        why = "npm could not install " + std::string(kLiteRtPackage) + " (see " + (dir / "npm-install.log").string() +
              ")";
        return {};
    }
    return dir.string();
}

// Holds a case and our results between the two passes, since the reference runs once over all the
// case folders after our interpreter has finished with every case.
struct Prepared {
    test_support::RandomCase c;
    std::vector<qlmlx::array> ours;
};

// The first loop writes one folder per case and keeps our outputs in memory. A single node process
// then works on the whole directory, and the second loop compares the out_N.bin files it left
// there with the kept arrays.
TEST(Differential, RandomModelsMatchTheReferenceRuntime)
{
    std::string why;
    const std::string reference = installReference(why);
    if (reference.empty()) GTEST_SKIP() << "LiteRT.js reference unavailable: " << why;

    const fs::path cases_dir = fs::path(QL_BINARY_DIR) / "tflite-differential";
    // Without this, an error.txt or out_N.bin left by an earlier run could be taken for a result
    // of this one.
    fs::remove_all(cases_dir);
    std::vector<Prepared> prepared;
    const int cases = caseCount();
    for (int i = 0; i < cases; ++i) {
        Prepared p{test_support::randomCase(seed(), i), {}};
        const fs::path dir = cases_dir / p.c.name;
        fs::create_directories(dir);
        // Our interpreter works out the output shapes; the file then carries them, as a
        // converter's file would.
        writeBytes(dir / "model.tflite", p.c.writer.finish().data(), p.c.writer.finish().size());
        test_support::LoadedModel probe((dir / "model.tflite").string());
        ASSERT_TRUE(probe.ok()) << p.c.name;
        for (int32_t o = 0; o < TfLiteInterpreterGetOutputTensorCount(probe.interpreter()); ++o) {
            const TfLiteTensor* t = TfLiteInterpreterGetOutputTensor(probe.interpreter(), o);
            std::vector<int32_t> shape;
            for (int32_t d = 0; d < TfLiteTensorNumDims(t); ++d) shape.push_back(TfLiteTensorDim(t, d));
            // Position o in the interpreter's output list is taken to be the same output as
            // position o in the writer's list.
            p.c.writer.setShape(p.c.writer.outputs()[static_cast<size_t>(o)], shape);
        }
        const std::vector<uint8_t> bytes = p.c.writer.finish();
        writeBytes(dir / "model.tflite", bytes.data(), bytes.size());
        // Loaded again from the final file, so our results come from the same bytes the reference
        // reads.
        test_support::LoadedModel model((dir / "model.tflite").string());
        ASSERT_TRUE(model.ok()) << p.c.name;
        std::vector<qlmlx::array> inputs;
        for (size_t k = 0; k < p.c.inputs.size(); ++k) {
            const TfLiteTensor* t = TfLiteInterpreterGetInputTensor(model.interpreter(), static_cast<int32_t>(k));
            std::vector<int32_t> shape;
            for (int32_t d = 0; d < TfLiteTensorNumDims(t); ++d) shape.push_back(TfLiteTensorDim(t, d));
            inputs.emplace_back(p.c.inputs[k].data(), shape, test_support::dtypeOf(TfLiteTensorType(t)));
            // Both sides get the same raw bytes; k is the position of the input in the graph.
            writeBytes(dir / ("in_" + std::to_string(k) + ".bin"), p.c.inputs[k].data(), p.c.inputs[k].size());
        }
        p.ours = model.run(inputs);
        bool empty_output = false;
        for (const auto& out : p.ours) empty_output |= out.size() == 0;
        if (empty_output) {
            fs::remove_all(dir);  // the reference cannot return empty tensors
            continue;
        }
        // Skipped cases never get here, so they count against the share required at the end.
        prepared.push_back(std::move(p));
    }

    const std::string command = "node '" + std::string(QL_ORACLE_SCRIPT) + "' '" + reference + "' '" +
                                cases_dir.string() + "' > '" + (cases_dir / "oracle.log").string() + "' 2>&1";
    ASSERT_TRUE(shell(command)) << "the reference runner failed: " << command;

    int compared = 0;
    for (const Prepared& p : prepared) {
        const fs::path dir = cases_dir / p.c.name;
        SCOPED_TRACE(p.c.name + " (model and inputs in " + dir.string() + ")");
        ASSERT_FALSE(fs::exists(dir / "error.txt")) << "reference refused it: " << readBytes(dir / "error.txt").data();
        for (size_t j = 0; j < p.ours.size(); ++j) {
            const std::vector<uint8_t> ref = readBytes(dir / ("out_" + std::to_string(j) + ".bin"));
            const qlmlx::array& got = p.ours[j];
            // A failed ASSERT leaves the whole test, so later cases go unchecked, while a failed
            // EXPECT below lets the loop go on.
            ASSERT_EQ(ref.size(), got.nbytes()) << "output " << j;
            if (got.dtype() != qlmlx::Dtype::Float32) {
                EXPECT_EQ(0, std::memcmp(ref.data(), got.raw(), ref.size())) << "output " << j;
                continue;
            }
            const float* g = got.data<float>();
            std::vector<float> r(got.size());
            std::memcpy(r.data(), ref.data(), ref.size());
            float scale = 0.0f, worst = 0.0f;
            for (size_t e = 0; e < r.size(); ++e) {
                scale = std::max(scale, std::fabs(r[e]));
                worst = std::max(worst, std::fabs(g[e] - r[e]));
            }
            // The error is judged against the largest magnitude in the whole output, not element
            // by element. With a tolerance of 1e-5 and a scale of 200, any element may be off by
            // 2e-3. The floor of 1e-6 keeps the limit above zero when the reference is all zeros.
            EXPECT_LE(worst, p.c.tolerance * std::max(scale, 1e-6f)) << "output " << j << ", scale " << scale;
        }
        ++compared;
    }
    // With the default 300 cases the limit is 270, so at least 271 must have been compared. This
    // stops the test from passing when most cases were dropped for empty outputs.
    EXPECT_GT(compared, cases * 9 / 10);
}

}  // namespace
