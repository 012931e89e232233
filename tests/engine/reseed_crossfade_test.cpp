// The handover from the rings to a reseed's tail, one step at a time on one
// thread: wherever the audio thread's read falls among the generation thread's
// steps, the output is the old audio continued sample for sample through the
// tail, the new take rises under it from its first sample, and no read the
// tail covered counts as short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "reseed_crossfade.h"

namespace magentart::core {
namespace {

constexpr std::size_t kCall = 512;

// Ramps, so that a repeated or skipped sample shows: the old audio at ring
// index j, and the new take's k-th sample. The right channel is the negative.
float old_sample(std::uint64_t j) { return 1.0f + static_cast<float>(j); }
float new_sample(std::uint64_t k) { return 20000.0f + static_cast<float>(k); }

enum class Step {
    pop,      // the audio thread's two pops
    look,     // the audio thread's look at the crossfade, after its pops
    read,     // pop and look together: a whole callback
    copy,     // the generation thread copies the tail
    publish,  // ...publishes it as pending
    flush,    // ...empties the rings
    preroll,  // ...pushes the new take's first three frames
};

struct Interleaving {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const Interleaving& row, std::ostream* os) { *os << row.name; }

class CrossfadeHandover : public ::testing::TestWithParam<Interleaving> {
protected:
    void SetUp() override
    {
        for (AudioRing* ring : {left_ring.get(), right_ring.get()}) ring->set_fill_target(kMinFillTarget);
        // Three frames of old audio, of which the audio thread has played two callbacks.
        for (int f = 0; f < 3; ++f) push([](std::uint64_t j) { return old_sample(j); }, old_written);
        for (int i = 0; i < 2; ++i) read();
    }

    template <typename Sample>
    bool push(Sample sample, std::uint64_t& written)
    {
        std::vector<float> l(kFrameSamples), r(kFrameSamples);
        for (std::size_t i = 0; i < kFrameSamples; ++i) {
            l[i] = sample(written + i);
            r[i] = -l[i];
        }
        if (right_ring->free_space() < kFrameSamples || left_ring->free_space() < kFrameSamples) return false;
        right_ring->push(r.data(), kFrameSamples);
        left_ring->push(l.data(), kFrameSamples);
        written += kFrameSamples;
        return true;
    }
    bool push_new()
    {
        return push([](std::uint64_t k) { return new_sample(k); }, new_written);
    }

    void pop()
    {
        call_start = out_left.size();
        left.assign(kCall, -1.0f);
        right.assign(kCall, -1.0f);
        popped = pop_stereo(*left_ring, *right_ring, left.data(), right.data(), kCall);
        if (preroll_pushed && first_new < 0) first_new = static_cast<std::int64_t>(call_start);
    }
    void look()
    {
        if (!crossfade->play(*left_ring, *right_ring, popped, left.data(), right.data(), kCall)) ++short_reads;
        if (published && handover_at < 0) handover_at = static_cast<std::int64_t>(call_start);
        out_left.insert(out_left.end(), left.begin(), left.end());
        out_right.insert(out_right.end(), right.begin(), right.end());
    }
    void read()
    {
        pop();
        look();
    }

    void run(Step step)
    {
        switch (step) {
            case Step::pop: return pop();
            case Step::look: return look();
            case Step::read: return read();
            case Step::copy:
                tail_start = std::min(left_ring->oldest_unread(), right_ring->oldest_unread());
                return crossfade->copy_tail(*left_ring, *right_ring);
            case Step::publish: published = true; return crossfade->publish();
            case Step::flush:
                left_ring->flush();
                right_ring->flush();
                return;
            case Step::preroll:
                for (int f = 0; f < 3; ++f) ASSERT_TRUE(push_new());
                preroll_pushed = true;
                return;
        }
    }

    // The old audio up to the first read that saw the crossfade (or the tail's
    // start, when that read's pops were older), then the tail mixed over the new
    // take from the first read that reached it, then the new take alone.
    float expected(std::size_t m) const
    {
        const std::uint64_t s = tail_start;
        const std::uint64_t queued = old_written - s;
        const std::uint64_t length = std::min<std::uint64_t>(queued, kTailCapacity);
        const float fade = static_cast<float>(std::min<std::uint64_t>(queued, kMaxFadeSamples));
        const std::size_t mixed_from = std::max<std::size_t>(s, static_cast<std::size_t>(handover_at));
        const float fresh = static_cast<std::int64_t>(m) >= first_new ? new_sample(m - first_new) : 0.0f;
        if (m < mixed_from) return old_sample(m);
        if (m >= s + length) return fresh;
        const float theta = std::min(static_cast<float>(m - s) / fade, 1.0f) * 1.5707964f;
        return old_sample(m) * std::cos(theta) + fresh * std::sin(theta);
    }

    std::unique_ptr<AudioRing> left_ring = std::make_unique<AudioRing>();
    std::unique_ptr<AudioRing> right_ring = std::make_unique<AudioRing>();
    std::unique_ptr<ReseedCrossfade> crossfade = std::make_unique<ReseedCrossfade>();
    std::uint64_t old_written = 0;
    std::uint64_t new_written = 0;
    std::vector<float> left, right, out_left, out_right;
    StereoRead popped;
    std::size_t call_start = 0;
    int short_reads = 0;
    bool published = false;
    bool preroll_pushed = false;
    std::uint64_t tail_start = 0;
    std::int64_t handover_at = -1;
    std::int64_t first_new = -1;
};

TEST_P(CrossfadeHandover, ContinuesTheOldAudioThroughTheTailIntoTheNewTake)
{
    for (const Step step : GetParam().steps) ASSERT_NO_FATAL_FAILURE(run(step));
    // Callbacks go on, and the generation thread keeps the rings full.
    while (out_left.size() < old_written + 3 * kFrameSamples) {
        while (push_new()) {
        }
        read();
    }
    ASSERT_LT(tail_start, old_written);
    ASSERT_GE(handover_at, 0);
    ASSERT_GE(first_new, static_cast<std::int64_t>(tail_start));
    for (std::size_t m = 0; m < out_left.size(); ++m) {
        ASSERT_NEAR(out_left[m], expected(m), 0.01f) << "sample " << m;
        ASSERT_EQ(out_right[m], -out_left[m]) << "sample " << m;
    }
    EXPECT_EQ(short_reads, 0);
    // The crossfade has ended: a new one may be captured.
    EXPECT_TRUE(crossfade->idle());
}

using S = Step;
INSTANTIATE_TEST_SUITE_P(
    Reseed, CrossfadeHandover,
    ::testing::Values(Interleaving{"ReadBeforeTheCapture", {S::read, S::copy, S::publish, S::flush, S::preroll}},
                      Interleaving{"PopBeforeTheCopyLookAfterThePublish",
                                   {S::pop, S::copy, S::publish, S::look, S::flush, S::preroll}},
                      Interleaving{"ReadBetweenTheCopyAndThePublish",
                                   {S::copy, S::read, S::publish, S::flush, S::preroll}},
                      Interleaving{"ReadsBetweenThePublishAndTheFlush",
                                   {S::copy, S::publish, S::read, S::read, S::flush, S::preroll}},
                      Interleaving{"PopBeforeTheFlushLookAfterThePreroll",
                                   {S::copy, S::publish, S::pop, S::flush, S::preroll, S::look}},
                      Interleaving{"ReadsAfterTheFlushBeforeThePreroll",
                                   {S::copy, S::publish, S::flush, S::read, S::read, S::read, S::preroll}},
                      Interleaving{"PopAfterTheFlushLookAfterThePreroll",
                                   {S::copy, S::publish, S::flush, S::pop, S::preroll, S::look}},
                      Interleaving{"ReadAfterThePreroll", {S::copy, S::publish, S::flush, S::preroll, S::read}}),
    [](const ::testing::TestParamInfo<Interleaving>& row) { return row.param.name; });

// The generation thread fills the right ring first: a read that comes between
// its two pushes finds a frame on the right that the left lacks yet.
TEST(StereoRead, TheRightChannelTakesNoMoreThanTheLeftSoAShortReadKeepsThemTogether)
{
    auto left_ring = std::make_unique<AudioRing>();
    auto right_ring = std::make_unique<AudioRing>();
    std::vector<float> frame(kFrameSamples);
    for (std::size_t i = 0; i < kFrameSamples; ++i) frame[i] = old_sample(i);
    for (AudioRing* ring : {right_ring.get(), left_ring.get()}) ring->push(frame.data(), kFrameSamples);
    std::vector<float> left(kFrameSamples), right(kFrameSamples);
    pop_stereo(*left_ring, *right_ring, left.data(), right.data(), kFrameSamples - 300);

    right_ring->push(frame.data(), kFrameSamples);
    StereoRead read = pop_stereo(*left_ring, *right_ring, left.data(), right.data(), kCall);
    EXPECT_EQ(read.left.taken, 300u);
    EXPECT_EQ(read.right.taken, 300u);
    EXPECT_EQ(right[300], 0.0f);

    left_ring->push(frame.data(), kFrameSamples);
    read = pop_stereo(*left_ring, *right_ring, left.data(), right.data(), kCall);
    EXPECT_EQ(read.right.taken, kCall);
    EXPECT_EQ(left, right);
}

}  // namespace
}  // namespace magentart::core
