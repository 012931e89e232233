/*
 * Reads recorded graph files from the test data directories of two MLX versions and checks the
 * reader and writer against them. One test parses each fixture, serializes it and compares the
 * result with the file's raw bytes, so a field that was dropped or reordered would show. The other
 * looks inside one model that holds two traces and checks the shapes and constant ids the reader
 * recovered.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "qlmlx/mlxfn_file.h"

namespace qlmlx {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> file_bytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<fs::path> fixtures()
{
    std::vector<fs::path> out;
    for (const char* dir : {"mlx-0.31.1", "mlx-0.32"})
        for (const auto& e : fs::directory_iterator(fs::path(QL_TEST_DATA_DIR) / "mlx" / dir))
            if (e.path().extension() == ".mlxfn") out.push_back(e.path());
    // Directory iteration order is unspecified; sorting keeps the run order stable.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(MlxfnFile, EveryFixtureParsesAndWritesBackTheSameBytes)
{
    const auto paths = fixtures();
    // Without the count, an empty list would let the loop pass unchecked.
    ASSERT_EQ(paths.size(), 12u);
    for (const auto& p : paths) {
        SCOPED_TRACE(p.string());
        const MlxfnFile f = read_mlxfn(p.string());
        EXPECT_EQ(f.has_metadata, p.parent_path().filename() == "mlx-0.32");
        EXPECT_FALSE(f.shapeless);
        EXPECT_EQ(serialize_mlxfn(f), file_bytes(p));
    }
}

TEST(MlxfnFile, ToyModelHeaderTracesAndSharedConstants)
{
    const MlxfnFile f = read_mlxfn(std::string(QL_TEST_DATA_DIR) + "/mlx/mlx-0.32/toy_music.mlxfn");
    EXPECT_EQ(f.version_text, "0.32.2");
    ASSERT_EQ(f.traces.size(), 2u);
    // The traces differ in a length: 0 entries in the first, 4 in the second.
    EXPECT_EQ(f.traces[0].input_sigs[8].shape, (Shape{1, 0, 12}));
    EXPECT_EQ(f.traces[1].input_sigs[8].shape, (Shape{1, 4, 12}));
    EXPECT_EQ(f.traces[0].output_ids.size(), 5u);
    // The second trace names 7 constants whose data the first trace stored.
    std::set<uint64_t> first;
    for (const auto& e : f.traces[0].tape)
        if (e.is_constant) first.insert(e.id);
    int shared = 0;
    for (const auto& e : f.traces[1].tape)
        if (e.is_constant && first.count(e.id)) ++shared;
    EXPECT_EQ(shared, 7);
}

}  // namespace
}  // namespace qlmlx
