// The attention nodes of a frame: one query row per head over a key cache, and
// the rotations whose tables a thread keeps between calls. Against double
// references, and the same bits at any thread count.
#include <gtest/gtest.h>

#include <cstring>

#include "qlmlx/thread_pool.h"
#include "single_node.h"

namespace qlmlx {
namespace {

using namespace testing;

// Gives repeatable data without a random generator, bounded by the amplitude. The 0.3 phase keeps
// element 0 away from zero: with amplitude 2 it is about 0.59.
std::vector<float> wave(size_t n, float step, float amplitude = 2.0f)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = amplitude * std::sin(float(i) * step + 0.3f);
    return v;
}

// Stricter than ==: 0.0 and -0.0 differ, while NaNs with the same bits match. The sizes are
// compared first so that memcmp never reads past the shorter array.
bool same_bits(const array& a, const array& b)
{
    return a.nbytes() == b.nbytes() && std::memcmp(a.raw(), b.raw(), a.nbytes()) == 0;
}

TEST(FrameAttention, OneQueryRowPerHeadMatchesSoftmaxOverTheCache)
{
    struct Case {
        const char* name;
        // heads must be a multiple of kv_heads, because the reference below finds the shared key
        // head by integer division.
        int batch, heads, kv_heads, keys, width;
        int valid, last_visible;  // keys [valid, keys - last_visible) are masked out
        bool non_finite_masked_key;
    };
    const Case cases[] = {
        {"temporal layer: 8 heads, a 250-key cache partly filled", 1, 8, 8, 250, 64, 177, 0, false},
        {"a hidden stretch between visible keys", 1, 8, 8, 250, 64, 100, 37, false},
        {"depth level: 3 guided rows, 4 heads, 12 keys", 3, 4, 4, 12, 64, 12, 0, false},
        {"grouped heads", 1, 8, 2, 40, 64, 40, 0, false},
        {"values wider than a register block, with a tail", 1, 2, 2, 33, 77, 30, 0, false},
        {"values narrower than a register", 1, 3, 3, 9, 5, 9, 0, false},
        {"a masked key holding NaN and infinity adds nothing", 1, 2, 2, 20, 64, 15, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Shape qs{c.batch, c.heads, 1, c.width}, ks{c.batch, c.kv_heads, c.keys, c.width};
        auto qv = wave(size_t(shape_size(qs)), 0.37f);
        auto kv = wave(size_t(shape_size(ks)), 0.011f);
        auto vv = wave(size_t(shape_size(ks)), 0.023f, 3.0f);
        if (c.non_finite_masked_key) {
            // Both bad values go into key `valid` of the first key head, which must be a masked
            // one: here key 15, with 15 to 17 hidden. Giving it a weight of zero would not be
            // enough, since 0 * infinity is NaN; the key has to be left out of the sum.
            vv[size_t(c.valid) * size_t(c.width) + 1] = float(kInf);
            kv[size_t(c.valid) * size_t(c.width) + 2] = float(kNaN);
        }
        // Bytes are used because std::vector<bool> packs its bits and has no bool array to point
        // at.
        std::vector<uint8_t> mv(size_t(c.keys));
        // With 250 keys, valid 100 and last_visible 37, keys 0 to 99 and 213 to 249 are visible
        // and 100 to 212 are hidden.
        for (int j = 0; j < c.keys; ++j) mv[size_t(j)] = j < c.valid || j >= c.keys - c.last_visible;
        const array mask(reinterpret_cast<const bool*>(mv.data()), Shape{1, 1, 1, c.keys});
        const float scale = 0.125f;
        const std::vector<array> ops{array(qv.data(), qs), array(kv.data(), ks), array(vv.data(), ks), mask};
        const State state = State().f32(scale).boolean(false).boolean(false).boolean(false).boolean(false);
        // The same node runs on one thread and on eight. Only the first result is compared with
        // the reference; bit equality extends that check to the second. The size is then left at 4
        // for later tests.
        ThreadPool::set_shared_size(1);
        const array one = run_node("ScaledDotProductAttention", ops, state, qs, float32);
        ThreadPool::set_shared_size(8);
        const array eight = run_node("ScaledDotProductAttention", ops, state, qs, float32);
        ThreadPool::set_shared_size(4);
        EXPECT_TRUE(same_bits(one, eight));
        const auto got = values<float>(one);
        for (int b = 0; b < c.batch; ++b)
            for (int h = 0; h < c.heads; ++h) {
                // Maps a query head to the key head it shares: with 8 heads and 2 key heads, heads
                // 0 to 3 use key head 0 and 4 to 7 use key head 1.
                const int hk = h / (c.heads / c.kv_heads);
                const float* q = qv.data() + (b * c.heads + h) * c.width;
                // Start of this key head's block of keys * width floats. For batch 2, key head 1
                // of 4, 12 keys and width 64 it is (2 * 4 + 1) * 768 = 6912.
                const size_t kv_at = size_t(b * c.kv_heads + hk) * size_t(c.keys * c.width);
                std::vector<int> visible;
                for (int j = 0; j < c.keys; ++j)
                    if (mv[size_t(j)]) visible.push_back(j);
                std::vector<double> w;
                double top = -kInf, total = 0;
                for (int j : visible) {
                    double dot = 0;
                    for (int d = 0; d < c.width; ++d) dot += double(q[d]) * double(kv[kv_at + size_t(j * c.width + d)]);
                    w.push_back(dot * double(scale));
                    top = std::max(top, w.back());
                }
                // Subtracting the largest score makes the biggest exponent 0, so exp cannot
                // overflow and total is at least 1. Each score is replaced by its unnormalised
                // weight in the same pass.
                for (double& x : w) total += (x = std::exp(x - top));
                for (int d = 0; d < c.width; ++d) {
                    double want = 0;
                    // w is indexed by place in the visible list, not by key number, so visible[n]
                    // is needed to find the matching value row.
                    for (size_t n = 0; n < visible.size(); ++n)
                        want += w[n] / total * double(vv[kv_at + size_t(visible[n] * c.width + d)]);
                    const double g = got[size_t((b * c.heads + h) * c.width + d)];
                    // The tolerance is absolute up to magnitude 1 and relative above it.
                    ASSERT_NEAR(g, want, 1e-5 * std::max(1.0, std::fabs(want))) << "head " << h << " feature " << d;
                }
            }
    }
}

// Calls that differ in one parameter at a time, and more offsets than a thread
// keeps tables for, interleaved: each must turn by its own angles.
TEST(FrameAttention, RotationsMatchTheirOwnAnglesWhateverCameBefore)
{
    struct Case {
        const char* name;
        int dims, offset;
        float base, scale;
        bool traditional, forward;
    };
    std::vector<Case> cases = {
        {"a frame's layer", 64, 7, 10000.0f, 1.0f, false, true},
        {"same offset, inverse rotation", 64, 7, 10000.0f, 1.0f, false, false},
        {"same offset, other scale", 64, 7, 10000.0f, 0.5f, false, true},
        {"same offset, other base", 64, 7, 500.0f, 1.0f, false, true},
        {"same offset, fewer rotated dims", 32, 7, 10000.0f, 1.0f, true, true},
    };
    // Adds offsets 0 to 19 with the first case's other parameters, so offset 7 comes up again
    // after its variants have run.
    for (int offset = 0; offset < 20; ++offset)
        cases.push_back({"one of many offsets", 64, offset, 10000.0f, 1.0f, false, true});
    const Shape shape{3, 4, 2, 64};
    const auto xv = wave(size_t(shape_size(shape)), 0.07f);
    const array x(xv.data(), shape);
    // The second round returns to the early cases after the twenty offsets have gone by, so a
    // table that was replaced in between must be built again correctly.
    for (int round = 0; round < 2; ++round)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.offset) + " round " + std::to_string(round));
            const int32_t offset = c.offset;
            const auto got = values<float>(
                run_node("RoPE", {x, array(&offset, Shape{})},
                         State().i32(c.dims).boolean(c.traditional).f32(c.base).f32(c.scale).boolean(c.forward), shape,
                         float32));
            const int half = c.dims / 2;
            for (size_t row = 0; row < got.size() / 64; ++row) {
                // The second-last axis has length 2, so even rows sit at the offset and odd rows
                // one position later: row 5 with offset 7 is at position 8.
                const double position = double(c.offset) + double(row % 2);
                const float* p = xv.data() + row * 64;
                for (int i = 0; i < half; ++i) {
                    // With base 10000, half 32 and i = 16 the frequency is 10000^-0.5 = 0.01, so
                    // position 7 at scale 1 turns by 0.07, or by -0.07 for the inverse.
                    const double theta = position * double(c.scale) * std::pow(double(c.base), -double(i) / half) *
                                         (c.forward ? 1.0 : -1.0);
                    // The traditional layout pairs neighbours, the other pairs the two halves: i =
                    // 3 means features 6 and 7 in the first, 3 and 35 in the second when half is
                    // 32.
                    const int i1 = c.traditional ? 2 * i : i, i2 = c.traditional ? 2 * i + 1 : i + half;
                    const double a = p[i1], b = p[i2];
                    ASSERT_NEAR(got[row * 64 + size_t(i1)], a * std::cos(theta) - b * std::sin(theta), 1e-5);
                    ASSERT_NEAR(got[row * 64 + size_t(i2)], a * std::sin(theta) + b * std::cos(theta), 1e-5);
                }
                // Features past dims are not rotated and must come through exactly, hence
                // ASSERT_EQ. Only the 32-dim case reaches this loop body.
                for (int i = c.dims; i < 64; ++i) ASSERT_EQ(got[row * 64 + size_t(i)], p[i]);
            }
        }
}

}  // namespace
}  // namespace qlmlx
