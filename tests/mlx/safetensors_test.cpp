/*
 * Checks that tensors written by save_safetensors come back from load_safetensors with the same
 * dtype, shape, bytes and metadata, and that damaged files are refused with a telling error. The
 * file tests share a fixture that gives each one an empty folder before it runs and removes the
 * folder afterwards. Good files come from the writer or from recorded test data, while bad ones
 * are assembled from a header text and a data block. The last test needs no file and pins how a
 * 64-bit seed becomes a key.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "qlmlx/mlx.h"

namespace qlmlx {
namespace {

namespace fs = std::filesystem;

class SafetensorsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder carries the running test's name, so two tests of this fixture do not write
        // into the same place.
        dir_ = fs::path(QL_BINARY_DIR) / "test-tmp" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // A run that died before TearDown leaves files behind, and they would upset the test that
        // counts the folder's entries.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string read_bytes(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void write_bytes(const fs::path& p, const std::string& bytes)
    {
        std::ofstream out(p, std::ios::binary);
        out << bytes;
    }
    // A file with the given header text and data bytes.
    static std::string file_with(const std::string& header, const std::string& data)
    {
        std::string out(8, '\0');
        // The fixed 64-bit type matches the 8 bytes copied below; the length covers the header
        // text alone, not the data after it.
        const uint64_t n = header.size();
        std::memcpy(out.data(), &n, 8);
        return out + header + data;
    }

    fs::path dir_;
};

TEST_F(SafetensorsTest, RoundTripsEveryDtypeShapeAndMetadata)
{
    SafetensorsMap tensors;
    for (int code = 0; code < kDtypeCount; ++code) {
        const Dtype d = Dtype(code);
        std::vector<uint8_t> bytes(size_of(d) * 6);
        // Adding the code shifts the pattern per dtype (code 3 starts 3, 10, 17), so tensors
        // swapped under each other's names would show.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + code);
        // A bool element is stored as a byte of 0 or 1, so the pattern is cut to its lowest bit.
        if (d == bool_)
            for (auto& b : bytes) b &= 1;
        tensors.emplace(dtype_name(d), array(bytes.data(), {2, 3}, d));
    }
    // A zero dimension means no data bytes, yet the shape itself must survive the trip.
    tensors.emplace("empty", array::empty({1, 0, 12}, int32));
    tensors.emplace("scalar", array(2.5f));
    const SafetensorsMetadata meta{{"format", "mlx"}, {"note", "ünïcode"}};
    save_safetensors((dir_ / "all").string(), tensors, meta);
    ASSERT_TRUE(fs::exists(dir_ / "all.safetensors"));  // suffix appended

    auto [loaded, loaded_meta] = load_safetensors((dir_ / "all.safetensors").string());
    EXPECT_EQ(loaded_meta, meta);
    ASSERT_EQ(loaded.size(), tensors.size());
    for (const auto& [name, a] : tensors) {
        const array& b = loaded.at(name);
        EXPECT_EQ(b.dtype(), a.dtype()) << name;
        EXPECT_EQ(b.shape(), a.shape()) << name;
        // Bytes are compared rather than values because the pattern can form NaNs, which never
        // equal themselves.
        EXPECT_EQ(std::memcmp(a.raw(), b.raw(), a.nbytes()), 0) << name;
    }
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

    // A path that already ends in the suffix is kept.
    save_safetensors((dir_ / "x.safetensors").string(), {{"a", array(1)}});
    EXPECT_TRUE(fs::exists(dir_ / "x.safetensors"));
    EXPECT_FALSE(fs::exists(dir_ / "x.safetensors.safetensors"));
}

TEST_F(SafetensorsTest, WritesViewsAsRowMajor)
{
    array a({1, 2, 3, 4, 5, 6}, {2, 3});
    // Element (r, c) of the view sits at r + 3c in the buffer, so its rows are 1 4, 2 5 and 3 6.
    // Writing the buffer as it lies would give 1 to 6 in order.
    array t = array::view(a.buffer(), {3, 2}, {1, 3}, 0, int32);
    save_safetensors((dir_ / "t.safetensors").string(), {{"t", t}});
    auto loaded = load_safetensors((dir_ / "t.safetensors").string()).first.at("t");
    const int32_t* d = loaded.data<int32_t>();
    EXPECT_EQ(std::vector<int32_t>(d, d + 6), (std::vector<int32_t>{1, 4, 2, 5, 3, 6}));
}

TEST_F(SafetensorsTest, ReadsTheFixtureState)
{
    auto [state, meta] =
        load_safetensors(std::string(QL_TEST_DATA_DIR) + "/mlx/mlx-0.31.1/toy_music_state.safetensors");
    ASSERT_EQ(state.count("state_0"), 1u);
    const array& key = state.at("state_0");
    EXPECT_EQ(key.dtype(), uint32);
    EXPECT_EQ(key.shape(), (Shape{1, 2}));
    EXPECT_EQ(key.data<uint32_t>()[1], 42u);
    EXPECT_EQ(state.at("state_2").shape(), (Shape{1, 16, 12}));
}

TEST_F(SafetensorsTest, RejectsMalformedFilesWithAMessage)
{
    const std::string good_header = R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})";
    // Eight bytes are exactly what two F32 values need, so each bad header below fails for its own
    // reason.
    const std::string good_data(8, '\1');
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    // As a length this is the largest 64-bit number; a check that added the 8 prefix bytes to it
    // would wrap round to 7 and let it pass.
    std::string huge_len(8, '\xff');
    // The second case keeps 20 bytes, which leaves 12 of the 54 header bytes declared. The size
    // mismatch asks for 3 * 4 = 12 bytes from a range of 8, and the product of the overflowing
    // shape does not fit in 64 bits.
    const Case cases[] = {
        {"empty file", "", "shorter than the 8-byte header length"},
        {"header length past the end", file_with(good_header, good_data).substr(0, 20), "exceeds the file size"},
        {"absurd header length", huge_len + "{}", "exceeds the file size"},
        {"not json", file_with("{nope", good_data), "not valid JSON"},
        {"not an object", file_with("[1,2]", ""), "not a JSON object"},
        {"unknown dtype", file_with(R"({"a":{"dtype":"F8","shape":[2],"data_offsets":[0,8]}})", good_data),
         "unknown safetensors dtype"},
        {"negative dim", file_with(R"({"a":{"dtype":"F32","shape":[-2],"data_offsets":[0,8]}})", good_data),
         "invalid dimension"},
        {"offsets past the end", file_with(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,80]}})", good_data),
         "outside the 8 data bytes"},
        {"reversed offsets", file_with(R"({"a":{"dtype":"F32","shape":[0],"data_offsets":[8,0]}})", good_data),
         "outside"},
        {"size mismatch", file_with(R"({"a":{"dtype":"F32","shape":[3],"data_offsets":[0,8]}})", good_data),
         "needs 12"},
        {"overflowing shape",
         file_with(R"({"a":{"dtype":"F32","shape":[2147483647,2147483647,2147483647],"data_offsets":[0,8]}})",
                   good_data),
         "too large"},
        {"missing offsets", file_with(R"({"a":{"dtype":"F32","shape":[2]}})", good_data), "data_offsets"},
        {"bad metadata", file_with(R"({"__metadata__":{"k":1}})", ""), "not a string"},
    };
    for (const auto& c : cases) {
        const fs::path p = dir_ / "bad.safetensors";
        write_bytes(p, c.bytes);
        // The error is caught by hand because both its reason and the file name in its text are
        // checked.
        try {
            load_safetensors(p.string());
            ADD_FAILURE() << c.name << ": no error";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find("bad.safetensors"), std::string::npos) << c.name;
        }
    }
    EXPECT_THROW(load_safetensors((dir_ / "missing.safetensors").string()), std::runtime_error);
}

TEST(RandomKey, SplitsTheSeedIntoTwoWords)
{
    // The high half of the seed comes first, giving the words 5 and 7; a small seed such as 42
    // leaves the first word 0.
    array k = random::key(0x0000000500000007ull);
    EXPECT_EQ(k.dtype(), uint32);
    EXPECT_EQ(k.shape(), (Shape{2}));
    EXPECT_EQ(k.data<uint32_t>()[0], 5u);
    EXPECT_EQ(k.data<uint32_t>()[1], 7u);
    EXPECT_EQ(random::key(42).data<uint32_t>()[1], 42u);
}

}  // namespace
}  // namespace qlmlx
