/*
 * Pins how arrays copy, view and convert their elements, how half-precision values round, and how
 * the allocator counts and reuses blocks. Views are laid over another array's buffer with strides
 * and an offset, and data() is the step that puts them in row-major order. The allocator test
 * clears the cache first and measures active bytes against a starting figure, so earlier tests do
 * not disturb it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "qlmlx/array.h"

namespace qlmlx {
namespace {

TEST(Array, ConstructorsCopyDataAndInferDtype)
{
    std::vector<float> src{1, 2, 3, 4, 5, 6};
    array a(src.data(), {2, 3});
    src[0] = 99;  // the array owns a copy
    EXPECT_EQ(a.dtype(), float32);
    EXPECT_EQ(a.shape(), (Shape{2, 3}));
    EXPECT_EQ(a.shape(-1), 3);
    EXPECT_EQ(a.size(), 6u);
    EXPECT_EQ(a.nbytes(), 24u);
    EXPECT_EQ(a.data<float>()[0], 1.0f);

    array s(int32_t(7));
    EXPECT_EQ(s.ndim(), 0u);
    EXPECT_EQ(s.size(), 1u);
    EXPECT_EQ(s.item<int32_t>(), 7);
    EXPECT_EQ(s.item<float>(), 7.0f);

    array l({1u, 2u}, {2});
    EXPECT_EQ(l.dtype(), uint32);
    EXPECT_THROW(array({1, 2, 3}, {2, 2}), std::invalid_argument);

    const uint16_t half_one = 0x3c00;
    array h(&half_one, {1}, float16);
    EXPECT_EQ(h.item<float>(), 1.0f);
}

TEST(Array, DataChecksTheElementType)
{
    array a({1, 2}, {2});
    EXPECT_THROW(a.data<float>(), std::invalid_argument);
    // The element type matches here; item() throws because it needs exactly one element.
    EXPECT_THROW(array({1, 2}, {2}).item<int>(), std::invalid_argument);
}

TEST(Array, TransposedViewBecomesRowMajorOnDataAccess)
{
    array a({1, 2, 3, 4, 5, 6}, {2, 3});
    // With strides {1, 3}, element (r, c) sits at r + 3c, so row 0 reads offsets 0 and 3: the
    // values 1 and 4.
    array t = array::view(a.buffer(), {3, 2}, {1, 3}, 0, int32);
    EXPECT_FALSE(t.is_contiguous());
    const int32_t* d = t.data<int32_t>();
    EXPECT_EQ(std::vector<int32_t>(d, d + 6), (std::vector<int32_t>{1, 4, 2, 5, 3, 6}));
    EXPECT_TRUE(t.is_contiguous());
    EXPECT_EQ(a.data<int32_t>()[1], 2);  // the source is untouched

    // Stride 0 on the first axis repeats the same six elements.
    array b = array::view(a.buffer(), {2, 2, 3}, {0, 3, 1}, 0, int32);  // broadcast
    const int32_t* bd = b.data<int32_t>();
    EXPECT_EQ(std::vector<int32_t>(bd, bd + 12), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6}));
}

TEST(Half, ConvertsWithRoundToNearestEven)
{
    struct Case {
        float in;
        uint16_t f16;
        uint16_t bf16;
    };
    // 65504 is the largest finite f16. bf16 has fewer mantissa bits, so it rounds the same value
    // up to 65536, 0x4780.
    const Case cases[] = {
        {1.0f, 0x3c00, 0x3f80},
        {-2.5f, 0xc100, 0xc020},
        {65504.0f, 0x7bff, 0x4780},
        {1e6f, 0x7c00, 0x4974},                    // f16 overflows to inf
        {5.960464477539063e-08f, 0x0001, 0x3380},  // smallest f16 subnormal
        {1.00048828125f, 0x3c00, 0x3f80},          // halfway between f16 1 and next: ties to even
    };
    for (const auto& c : cases) {
        EXPECT_EQ(float16_t(c.in).bits, c.f16) << c.in;
        EXPECT_EQ(bfloat16_t(c.in).bits, c.bf16) << c.in;
    }
    // Between 0.25 and 0.5 f16 values are 1/4096 apart: 0.333333 * 4096 is about 1365.33, which
    // rounds to 1365/4096.
    EXPECT_EQ(float(float16_t(0.333333f)), 0.333251953125f);
    EXPECT_TRUE(std::isnan(float(float16_t(std::nanf("")))));
}

}  // namespace
}  // namespace qlmlx

namespace qlmlx {
namespace {

TEST(Allocator, ReportsActiveAndCachedBytesAndReusesFreedBlocks)
{
    allocator::clear_cache();
    const size_t active0 = allocator::active_bytes();
    const void* first = nullptr;
    {
        array a = array::empty({1000}, float32);
        first = a.raw();
        // A lower bound, since a block may be larger than the 4000 bytes asked for.
        EXPECT_GE(allocator::active_bytes(), active0 + 4000);
        EXPECT_GE(allocator::peak_bytes(), allocator::active_bytes());
    }
    EXPECT_EQ(allocator::active_bytes(), active0);
    EXPECT_GE(allocator::cached_bytes(), 4000u);
    array b = array::empty({1000}, float32);
    EXPECT_EQ(b.raw(), first);  // the freed block came back
    {
        array big = array::empty({int32_t(80 << 20)}, uint8);  // too large to keep
    }
    EXPECT_LT(allocator::cached_bytes(), size_t(80) << 20);
    // b still holds its block, which counts as active, so nothing is left in the cache.
    allocator::clear_cache();
    EXPECT_EQ(allocator::cached_bytes(), 0u);
}

}  // namespace
}  // namespace qlmlx
