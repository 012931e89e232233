// Damaged .mlxfn files: every cut and every single-byte corruption of a real
// file either loads or fails with a message; nothing crashes, and whatever loads
// either runs or reports an error.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qlmlx/mlx.h"

namespace qlmlx {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector, not an error. The binary mode keeps the
// bytes unchanged on platforms that translate line ends.
std::vector<uint8_t> fixture_bytes(const std::string& rel)
{
    std::ifstream in(std::string(QL_TEST_DATA_DIR) + "/mlx/" + rel, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Returns the error text, or an empty string when the bytes parse. Only std::runtime_error and its
// subclasses are caught: another exception, such as std::out_of_range, escapes and fails the
// calling test.
std::string parse_error(const std::vector<uint8_t>& bytes)
{
    try {
        parse_mlxfn(bytes.data(), bytes.size());
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return {};
}

// Works on its own copy and overwrites without changing the length. at() throws if a patch would
// run past the end.
std::vector<uint8_t> patched(std::vector<uint8_t> b, size_t at, std::initializer_list<uint8_t> bytes)
{
    for (uint8_t x : bytes) b.at(at++) = x;
    return b;
}

TEST(MalformedMlxfn, EveryCutIsAnError)
{
    for (const char* rel : {"mlx-0.31.1/a_elementwise_matmul.mlxfn", "mlx-0.32/d_fused_primitives_gpu_stream.mlxfn"}) {
        const auto good = fixture_bytes(rel);
        ASSERT_FALSE(good.empty());
        // Starts at the empty file and stops one byte short of the whole one, so even losing the
        // final byte must be reported.
        for (size_t n = 0; n < good.size(); ++n) {
            const std::vector<uint8_t> cut(good.begin(), good.begin() + long(n));
            ASSERT_FALSE(parse_error(cut).empty()) << rel << " cut at " << n;
        }
    }
}

TEST(MalformedMlxfn, NamedDefectsGiveTheirMessage)
{
    const auto good = fixture_bytes("mlx-0.31.1/a_elementwise_matmul.mlxfn");
    // Header: u64 6, "0.31.1", i32 count at 14, bool shapeless at 18, kwarg count at 19, input count at 27.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    const std::string matmul = "Matmul";
    // The name is searched for because its offset depends on the graph before it. If it were
    // absent, name_at would be the file size and patched would throw.
    const size_t name_at = size_t(std::search(good.begin(), good.end(), matmul.begin(), matmul.end()) - good.begin());
    std::vector<uint8_t> trailing = good;
    trailing.resize(good.size() + 3, 1);
    // Fields are little-endian: ff ff ff 7f is 2147483647, the largest int32, and a final 0x10 in
    // eight bytes is 2^60. Patching byte 5 of "Matmul" turns the l into an x, so the length stored
    // before the name still holds.
    const std::vector<Case> cases = {
        {"absurd trace count", patched(good, 14, {0xff, 0xff, 0xff, 0x7f}), "trace count"},
        {"absurd kwarg count", patched(good, 19, {0, 0, 0, 0, 0, 0, 0, 0x10}), "exceeds"},
        {"absurd input count", patched(good, 27, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), "exceeds"},
        {"bad shapeless flag", patched(good, 18, {7}), "not a boolean"},
        {"trailing bytes", trailing, "3 bytes follow the last trace"},
        {"unknown primitive", patched(good, name_at + 5, {'x'}), "unknown primitive \"Matmux\""},
    };
    for (const auto& c : cases) {
        const std::string err = parse_error(c.bytes);
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": \"" << err << "\"";
    }
}

TEST(MalformedMlxfn, CorruptedBytesNeverCrashTheReaderOrTheRun)
{
    for (const std::string name : {"a_elementwise_matmul", "d_fused_primitives_gpu_stream"}) {
        const auto good = fixture_bytes("mlx-0.31.1/" + name + ".mlxfn");
        const auto io =
            load_safetensors(std::string(QL_TEST_DATA_DIR) + "/mlx/mlx-0.31.1/" + name + "_io.safetensors").first;
        int loaded = 0;
        for (size_t at = 0; at < good.size(); ++at) {
            for (uint8_t value : {uint8_t(0xff), uint8_t(0x01)}) {
                // Writing the value already there would leave a good file, which would load and
                // inflate the count.
                if (good[at] == value) continue;
                const auto bad = patched(good, at, {value});
                try {
                    const ImportedFunction fn = import_function(parse_mlxfn(bad.data(), bad.size()), name);
                    // Counted after the import and before the run, so a file that loads but fails
                    // when called still counts as loaded.
                    ++loaded;
                    const IoCall call = gather_call(fn.program_file(), io, "");
                    fn(call.args, call.kwargs);
                } catch (const std::exception&) {
                    // An error with a message is the expected outcome for most corruptions.
                }
            }
        }
        EXPECT_GT(loaded, 0) << name;  // ids and float constants can change without breaking the structure
    }
}

TEST(ImportFunction, ReportsUnreadableFiles)
{
    try {
        import_function("/nonexistent/model.mlxfn");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // The message must name the path, so that a user can tell which file failed.
        EXPECT_NE(std::string(e.what()).find("/nonexistent/model.mlxfn"), std::string::npos);
    }
}

}  // namespace
}  // namespace qlmlx
