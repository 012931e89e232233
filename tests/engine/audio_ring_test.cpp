#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "audio_ring.h"

namespace magentart::core {
namespace {

std::vector<float> ramp(std::size_t count, float start)
{
    std::vector<float> v(count);
    for (std::size_t i = 0; i < count; ++i) v[i] = start + static_cast<float>(i);
    return v;
}

TEST(AudioRing, ShortReadDeliversWhatIsThereThenZeros)
{
    auto ring = std::make_unique<AudioRing>();
    const std::vector<float> frame = ramp(300, 1.0f);
    ASSERT_TRUE(ring->push(frame.data(), frame.size()));
    std::vector<float> out(512, -1.0f);
    EXPECT_EQ(ring->pop(out.data(), out.size()), 300u);
    for (std::size_t i = 0; i < 300; ++i) EXPECT_EQ(out[i], frame[i]);
    for (std::size_t i = 300; i < 512; ++i) EXPECT_EQ(out[i], 0.0f);
    EXPECT_EQ(ring->available(), 0u);
    // A read of nothing changes nothing.
    EXPECT_EQ(ring->pop(out.data(), 0), 0u);
}

TEST(AudioRing, FrameIsDroppedWhenItDoesNotFitBelowTheTarget)
{
    auto ring = std::make_unique<AudioRing>();
    ring->set_fill_target(kMinFillTarget);
    const std::vector<float> frame = ramp(kFrameSamples, 0.0f);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(ring->push(frame.data(), frame.size()));
    EXPECT_FALSE(ring->push(frame.data(), frame.size()));
    EXPECT_EQ(ring->available(), kMinFillTarget);
}

TEST(AudioRing, FillTargetIsClampedToAtLeastThreeFramesAndAtMostTheRing)
{
    auto ring = std::make_unique<AudioRing>();
    EXPECT_EQ(ring->fill_target(), 98304u);
    for (auto [asked, kept] : {std::pair<std::uint64_t, std::uint64_t>{200000, 131072},
                               {131072, 131072},
                               {98304, 98304},
                               {1919, 5760},
                               {0, 5760}}) {
        ring->set_fill_target(asked);
        EXPECT_EQ(ring->fill_target(), kept) << asked;
    }
}

TEST(AudioRing, WrapsAroundTheEndOfTheBuffer)
{
    auto ring = std::make_unique<AudioRing>();
    ring->set_fill_target(kRingCapacity);
    std::vector<float> out(kFrameSamples);
    float next = 0.0f;
    // 70 frames pass the 131072-sample end once; every sample comes back in order.
    for (int f = 0; f < 70; ++f) {
        const std::vector<float> frame = ramp(kFrameSamples, next);
        ASSERT_TRUE(ring->push(frame.data(), frame.size()));
        ASSERT_EQ(ring->pop(out.data(), out.size()), kFrameSamples);
        ASSERT_EQ(out, frame) << f;
        next += static_cast<float>(kFrameSamples);
    }
}

TEST(AudioRing, FlushEmptiesTheRingForBothSidesWithoutTheReader)
{
    // A ring filled to its whole capacity, then flushed while no read runs.
    auto ring = std::make_unique<AudioRing>();
    ring->set_fill_target(kRingCapacity);
    const std::uint64_t frames = kRingCapacity / kFrameSamples;
    const std::vector<float> stale = ramp(kFrameSamples, 1.0f);
    for (std::uint64_t i = 0; i < frames; ++i) ASSERT_TRUE(ring->push(stale.data(), stale.size()));
    ring->flush();
    // The producer can fill the whole target again before the reader has read...
    EXPECT_EQ(ring->free_space(), kRingCapacity);
    const std::vector<float> fresh = ramp(kFrameSamples, 10000.0f);
    for (std::uint64_t i = 0; i < frames; ++i) ASSERT_TRUE(ring->push(fresh.data(), fresh.size())) << i;
    // ...and the reader skips straight to the fresh samples.
    std::vector<float> out(kFrameSamples);
    EXPECT_EQ(ring->pop(out.data(), out.size()), frames * kFrameSamples);
    EXPECT_EQ(out, fresh);
}

TEST(AudioRing, DrainMovesTheOldestQueuedSamplesOutAndEmptiesTheRing)
{
    auto ring = std::make_unique<AudioRing>();
    const std::vector<float> a = ramp(kFrameSamples, 1.0f);
    const std::vector<float> b = ramp(kFrameSamples, 5000.0f);
    ring->push(a.data(), a.size());
    ring->push(b.data(), b.size());
    std::vector<float> out(512);
    ring->pop(out.data(), out.size());
    std::vector<float> tail(3000, -1.0f);
    EXPECT_EQ(ring->drain_into(tail.data(), tail.size()), 3000u);
    EXPECT_EQ(tail[0], a[512]);
    EXPECT_EQ(tail[kFrameSamples - 512], b[0]);
    EXPECT_EQ(ring->available(), 0u);
}

// A producer that pushes numbered samples and flushes now and then, against a
// reader on another thread: the reader must never see a sample twice or out of
// order, which is what goes wrong when a flush rewinds an index another thread
// owns.
TEST(AudioRing, ConcurrentFlushesNeverReplayOldSamples)
{
    auto ring = std::make_unique<AudioRing>();
    ring->set_fill_target(4 * kFrameSamples);
    std::atomic<bool> done{false};
    std::atomic<bool> ordered{true};
    std::thread reader([&] {
        std::vector<float> out(512);
        float last = 0.0f;
        while (!done.load()) {
            ring->pop(out.data(), out.size());
            for (float v : out) {
                if (v == 0.0f) continue;
                if (v <= last) ordered = false;
                last = v;
            }
        }
    });
    float next = 1.0f;
    for (int f = 0; f < 4000; ++f) {
        const std::vector<float> frame = ramp(kFrameSamples, next);
        if (ring->push(frame.data(), frame.size())) next += static_cast<float>(kFrameSamples);
        if (f % 7 == 0) ring->flush();
        if (next > 8e6f) break;  // stay where floats count exactly
        std::this_thread::yield();
    }
    done = true;
    reader.join();
    EXPECT_TRUE(ordered.load());
}

}  // namespace
}  // namespace magentart::core
