/*
 * Drives the realtime runner over a scripted source whose frames carry known constant values, so a
 * test can tell from a sample which take and which frame it belongs to. In the fixture's tests the
 * runner's generation thread takes frames from the source into the stereo rings, and the test
 * plays the audio callback by reading them back. Sample values show the order and mixing of the
 * audio, while the source's atomic counters show what the thread has done. Since the thread runs
 * on its own time, tests poll for a state before they check it, or stop the runner first so that
 * the queue no longer changes. Most rely on the small ring: once it is full, the thread waits
 * until a read makes room.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "realtime_runner.h"
#include "scripted_source.h"

namespace magentart::core {
namespace {

using testing::eventually;
using testing::ScriptedSource;

// Fixture frames are valued 1000 times the take plus the frame's number in it, negated on the
// right: the second frame of the first take is 1002 on the left and -1002 on the right.
class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        runner = std::make_unique<RealtimeRunner>(source);
        runner->set_buffer_size(kMinFillTarget);  // three frames: the rings fill at once
    }
    void TearDown() override { runner.reset(); }

    // Compares with the size given in SetUp, so it does not mean "full" once a test sets another
    // buffer size. The match is exact: after a read it holds again only when the thread has
    // refilled what was taken.
    bool wait_until_full()
    {
        return eventually([&] { return runner->get_metrics().samples_available == kMinFillTarget; });
    }

    // Reads count samples per channel as the audio callback would.
    bool read(std::vector<float>& left, std::vector<float>& right, std::size_t count)
    {
        // The fill value occurs in no expected output, so a sample the runner fails to write shows
        // up instead of passing for silence.
        left.assign(count, -7.0f);
        right.assign(count, -7.0f);
        return runner->read_audio_stereo(left.data(), right.data(), count, false);
    }

    // Reads count samples in callbacks of 512 as soon as each is queued, as a
    // running audio device would; true when no callback came up short.
    bool play(std::vector<float>& left, std::vector<float>& right, std::size_t count)
    {
        // The outputs gather the whole run, while l and r hold one callback. The last callback may
        // be smaller: a count of 1000 is read as 512 and then 488.
        left.clear();
        right.clear();
        std::vector<float> l, r;
        bool ok = true;
        while (left.size() < count) {
            const std::size_t n = std::min<std::size_t>(512, count - left.size());
            // Waiting for the samples first means that a short read is the runner's doing and not
            // the test running ahead. A wait that times out returns at once, leaving the outputs
            // shorter than count.
            if (!eventually([&] { return runner->get_metrics().samples_available >= static_cast<std::int64_t>(n); }))
                return false;
            // The read stands before ok so that it still runs after an earlier short one; the
            // other way round, && would skip it and the old l and r would be appended again.
            ok = read(l, r, n) && ok;
            left.insert(left.end(), l.begin(), l.end());
            right.insert(right.end(), r.begin(), r.end());
        }
        return ok;
    }

    // Declared before the runner, so it is destroyed after it: the generation thread calls into
    // the source for as long as it runs.
    ScriptedSource source;
    std::unique_ptr<RealtimeRunner> runner;
};

TEST(RunnerLayout, IsCacheLineAlignedWithIndicesOnSeparateLines)
{
    EXPECT_EQ(alignof(RealtimeRunner), 64u);
    EXPECT_EQ(alignof(AudioRing), 64u);
    // Allocated on the heap because the alignment must hold there too; since C++17, new honours an
    // alignment above the default.
    auto runner = std::make_unique<RealtimeRunner>();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(runner.get()) % 64, 0u);
}

TEST_F(RunnerTest, StartWithoutAModelCreatesNoThread)
{
    source.loaded = false;
    runner->start();
    EXPECT_FALSE(runner->is_running());
    EXPECT_FALSE(runner->model_ready());
    // Stop must also return when no thread was ever created.
    runner->stop();
    EXPECT_EQ(source.frames.load(), 0);
    EXPECT_EQ(source.resets.load(), 0);
}

TEST_F(RunnerTest, StartReturnsBeforeThePrerollWhichRunsOnTheGenerationThread)
{
    // Frames block until released: a start that pre-rolled on the caller's
    // thread would never return here.
    source.hold_frames = true;
    runner->start();
    EXPECT_TRUE(runner->is_running());
    // Read without a wait: the reset has to be done by the time start returns, even though no
    // frame can finish yet.
    EXPECT_EQ(source.resets.load(), 1);
    source.hold_frames = false;
    ASSERT_TRUE(wait_until_full());
    EXPECT_EQ(source.thread_ids().count(std::this_thread::get_id()), 0u);

    std::vector<float> left, right;
    ASSERT_TRUE(read(left, right, kFrameSamples * 2));
    // The three pre-rolled frames come first, in order, on both channels.
    EXPECT_NEAR(left[0], 1001.0f, 0.01f);
    EXPECT_NEAR(left[kFrameSamples], 1002.0f, 0.01f);
    EXPECT_NEAR(right[kFrameSamples], -1002.0f, 0.01f);
}

TEST_F(RunnerTest, ShortReadZeroFillsCountsOneUnderrunAndReadsWhatWasThere)
{
    runner->start();
    ASSERT_TRUE(wait_until_full());
    // With the thread stopped nothing refills the rings, so exactly 300 samples are left after the
    // next read.
    runner->stop();
    std::vector<float> left, right;
    ASSERT_TRUE(read(left, right, kMinFillTarget - 300));
    EXPECT_EQ(runner->get_metrics().dropped_frames, 0u);

    // The read takes the 300 samples left and zeroes the other 212. The counter goes up by one for
    // the read, not by the number of missing samples.
    EXPECT_FALSE(read(left, right, 512));
    EXPECT_NEAR(left[299], 1003.0f, 0.01f);
    for (std::size_t i = 300; i < 512; ++i) ASSERT_EQ(left[i], 0.0f) << i;
    EXPECT_EQ(runner->get_metrics().dropped_frames, 1u);
    EXPECT_EQ(runner->get_metrics().samples_available, 0);

    // Asking for nothing is a full read even on an empty ring, so it adds no underrun.
    EXPECT_TRUE(read(left, right, 0));
    EXPECT_EQ(runner->get_metrics().dropped_frames, 1u);
}

TEST_F(RunnerTest, FullRingHoldsTheFinishedFrameUntilThereIsRoom)
{
    runner->start();
    ASSERT_TRUE(wait_until_full());
    // The thread has made a fourth frame and waits with it.
    ASSERT_TRUE(eventually([&] { return source.frames.load() == 4; }));
    std::vector<float> left, right;
    read(left, right, kFrameSamples);
    ASSERT_TRUE(wait_until_full());
    // The queue is now frames 2, 3 and 4. Had the waiting frame been dropped and made anew, the
    // last sample would be 1005.
    ASSERT_TRUE(read(left, right, kMinFillTarget));
    EXPECT_NEAR(left[kMinFillTarget - 1], 1004.0f, 0.01f);
    EXPECT_NEAR(right[kMinFillTarget - 1], -1004.0f, 0.01f);
}

TEST_F(RunnerTest, ReseedKeepsTheQueuedAudioAndCrossfadesIntoTheNewTake)
{
    // A small ring, whose whole queue becomes the tail, and the default ring,
    // whose queue passes the 96000-sample tail and the 84000-sample fade.
    for (const std::uint64_t target : {kMinFillTarget, kDefaultFillTarget}) {
        SCOPED_TRACE(target);
        // The counters make up the sample values, so both go back to zero for the first take of
        // each ring size to start at 1001 again.
        source.resets = 0;
        source.frames = 0;
        runner->set_buffer_size(target);
        runner->start();
        // Only whole frames are queued, so a target that is no multiple of a frame is rounded
        // down. One more frame is then finished and held by the thread, hence the + 1 below.
        const int queued_frames = static_cast<int>(target / kFrameSamples);
        const std::uint64_t queued = static_cast<std::uint64_t>(queued_frames) * kFrameSamples;
        ASSERT_TRUE(eventually([&] { return source.frames.load() == queued_frames + 1; }));
        // Two requests before the thread looks collapse into one reseed.
        runner->request_reseed();
        runner->request_reseed();
        std::vector<float> left, right;
        read(left, right, kFrameSamples);  // room for the frame the thread holds
        ASSERT_TRUE(eventually([&] { return source.resets.load() == 2; }));

        // Tail: the first take from its second frame on; underneath, the new take.
        const std::uint64_t tail = std::min<std::uint64_t>(queued, kTailCapacity);
        // For the large ring the fade ends before the tail does: from sample 84000 to 96000 the
        // old audio is still in the tail, but its gain is already zero. For the small ring, fade
        // and tail are both the whole queue.
        const float fade = static_cast<float>(std::min<std::uint64_t>(queued, kMaxFadeSamples));
        ASSERT_TRUE(play(left, right, queued));
        for (std::size_t i = 0; i < queued; i += 97) {
            const float old_value = i < tail ? 1002.0f + static_cast<float>(i / kFrameSamples) : 0.0f;
            const float new_value = 2001.0f + static_cast<float>(i / kFrameSamples);
            // An equal-power fade: the angle runs from 0 to a quarter turn, and the squares of the
            // two gains add up to 1. Halfway through the small ring the old value is 1003 and the
            // new one 2002, both at gain 0.7071, which gives about 2124.9.
            const float theta = std::min(static_cast<float>(i) / fade, 1.0f) * 1.5707964f;
            const float expected = i < tail ? old_value * std::cos(theta) + new_value * std::sin(theta) : new_value;
            ASSERT_NEAR(left[i], expected, 0.05f) << i;
            ASSERT_NEAR(right[i], -expected, 0.05f) << i;
        }
        // One reset from start and one from the reseed; a second reseed for the repeated request
        // would make it 3.
        EXPECT_EQ(source.resets.load(), 2);
        runner->stop();
    }
}

// The reset count tells the steps apart: 1 after start, 2 after the first reseed, 3 after the
// second. The second request must stay pending while the old tail plays, neither acted on early
// nor lost.
TEST_F(RunnerTest, SecondReseedWaitsUntilTheFirstCrossfadeHasPlayed)
{
    runner->start();
    ASSERT_TRUE(eventually([&] { return source.frames.load() == 4; }));
    runner->request_reseed();
    std::vector<float> left, right;
    read(left, right, kFrameSamples);
    ASSERT_TRUE(eventually([&] { return source.resets.load() == 2; }));
    ASSERT_TRUE(play(left, right, kFrameSamples));  // a third of the first tail: room for a frame

    runner->request_reseed();
    // Room for the thread to act, were it to write a new tail under the old one.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The sleep can only catch a reseed that comes too early; a slow machine does not make this
    // check fail.
    EXPECT_EQ(source.resets.load(), 2);
    ASSERT_TRUE(play(left, right, kMinFillTarget - kFrameSamples));  // the rest of the first tail
    EXPECT_TRUE(eventually([&] { return source.resets.load() == 3; }));
}

TEST_F(RunnerTest, RepeatedExceptionsStopTheThreadWithOneLineAndAReadableState)
{
    source.throw_frames = true;
    runner->start();
    // Nobody calls stop here: the thread has to end by itself and report that it no longer runs.
    ASSERT_TRUE(eventually([&] { return !runner->is_running(); }));
    const RunnerMetrics metrics = runner->get_metrics();
    EXPECT_TRUE(metrics.generation_failed);
    const std::vector<std::string> log = source.log();
    // The 25 failures leave one message between them, followed by the line about stopping.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "[MagentaRT] Frame generation failed: scripted failure");
    EXPECT_EQ(log[1], "[MagentaRT] Generation stopped after 25 failed frames in a row.");

    // A later start runs again and clears the failure.
    source.throw_frames = false;
    // Start is called with no stop in between, so it has to cope with a thread that ended by
    // itself. The failure flag must be clear by the time it returns.
    runner->start();
    EXPECT_FALSE(runner->get_metrics().generation_failed);
    ASSERT_TRUE(wait_until_full());
}

TEST_F(RunnerTest, BlendWeightsFillSixSlotsAndRaiseTheGenerationOncePerCall)
{
    const float two[] = {0.25f, 0.75f};
    // Slots beyond the given count become zero, and weights beyond the sixth are ignored.
    runner->set_blend_weights(two, 2);
    EXPECT_EQ(runner->blend_generation(), 1);
    EXPECT_EQ(runner->blend_weights(), (std::array<float, 6>{0.25f, 0.75f, 0, 0, 0, 0}));
    const float eight[] = {1, 2, 3, 4, 5, 6, 7, 8};
    runner->set_blend_weights(eight, 8);
    EXPECT_EQ(runner->blend_generation(), 2);
    EXPECT_EQ(runner->blend_weights(), (std::array<float, 6>{1, 2, 3, 4, 5, 6}));
    // A null pointer or a count of zero changes nothing, so the generation stays at 2 and no
    // re-blend is asked for.
    runner->set_blend_weights(nullptr, 3);
    runner->set_blend_weights(eight, 0);
    EXPECT_EQ(runner->blend_generation(), 2);
}

TEST_F(RunnerTest, RefusedReblendIsRetriedOnLaterPassesUntilApplied)
{
    runner->start();
    ASSERT_TRUE(wait_until_full());
    source.refuse_reblends = 3;  // the prompt lock is busy for three passes
    const float weights[] = {0.0f, 1.0f};
    runner->set_blend_weights(weights, 2);
    std::vector<float> left, right;
    // Each poll also plays a frame, because the thread waits while the ring is full and would make
    // no further passes to retry in.
    ASSERT_TRUE(eventually([&] {
        read(left, right, kFrameSamples);
        return source.reblend_successes.load() == 2;  // the start's, then this one
    }));
    EXPECT_EQ(source.last_weights(), (std::vector<float>{0, 1, 0, 0, 0, 0}));
    const int calls = source.reblend_calls.load();
    // One call from the start, three refused and one applied make five.
    EXPECT_GE(calls, 5);
    // Once applied, no further re-blends happen.
    const int frames = source.frames.load();
    ASSERT_TRUE(eventually([&] {
        read(left, right, kFrameSamples);
        return source.frames.load() >= frames + 3;
    }));
    EXPECT_EQ(source.reblend_calls.load(), calls);
}

TEST_F(RunnerTest, UnloadWhileTheAudioThreadReadsGivesSilenceNotACrash)
{
    runner->start();
    ASSERT_TRUE(wait_until_full());
    std::atomic<bool> done{false};
    std::thread audio([&] {
        // The loop goes on until unload has returned, so that reads can fall at any point of it.
        // What they return is not checked here.
        std::vector<float> l(512), r(512);
        while (!done) runner->read_audio_stereo(l.data(), r.data(), 512, false);
    });
    runner->unload();
    EXPECT_FALSE(runner->model_ready());
    EXPECT_FALSE(runner->is_running());
    done = true;
    audio.join();
}

TEST_F(RunnerTest, FailedAssetReloadLeavesGenerationStopped)
{
    runner->start();
    ASSERT_TRUE(wait_until_full());
    // The load stops generation before it fails, and the failure does not start it again.
    EXPECT_FALSE(runner->load_musiccoca_model("/nonexistent-quietlume", "musiccoca"));
    EXPECT_FALSE(runner->is_running());
}

TEST_F(RunnerTest, VolumeIsSmoothedOverAboutTenMilliseconds)
{
    runner->start();
    ASSERT_TRUE(wait_until_full());
    runner->stop();
    runner->set_volume_db(-6.0f);
    std::vector<float> left, right;
    ASSERT_TRUE(read(left, right, 480));
    const float target = std::pow(10.0f, -0.3f);
    // The gain approaches its target exponentially with a time constant of 480 samples, 10 ms at
    // 48 kHz. From 1 towards 0.501, after 480 samples it is 0.501 + 0.499 * 0.368, about 0.685.
    // Dividing the sample by its frame value, 1001, gives the gain back.
    const float expected_gain = target + (1.0f - target) * std::exp(-1.0f);
    EXPECT_NEAR(left[479] / 1001.0f, expected_gain, 0.003f);
}

TEST_F(RunnerTest, RecordingKeepsWhatWasPlayedWithBoundsThatDoNotWrap)
{
    runner->start();
    ASSERT_TRUE(wait_until_full());
    runner->stop();
    runner->start_recording();
    std::vector<float> left, right;
    read(left, right, 1000);
    read(left, right, 24);
    runner->stop_recording();
    read(left, right, 100);
    // The two reads during the recording give 1000 + 24 samples; the 100 read after it ended are
    // not kept.
    ASSERT_EQ(runner->recorded_samples(), 1024u);

    std::vector<float> l(1024), r(1024);
    EXPECT_TRUE(runner->get_recorded_audio(l.data(), r.data(), 0, 1024));
    EXPECT_NEAR(l[1023], 1001.0f, 0.01f);
    EXPECT_NEAR(r[0], -1001.0f, 0.01f);
    struct Case {
        std::uint64_t offset, count;
        bool ok;
    };
    // Adding offset and count in 64 bits would wrap: the largest value plus 2 is 1, and the last
    // row's sum is 9, both of which look like they fit in 1024. An empty range is accepted at the
    // very end, 1024, but not past it.
    const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
    for (const Case& c : {Case{1000, 24, true}, Case{1000, 25, false}, Case{1024, 0, true}, Case{1025, 0, false},
                          Case{huge, 2, false}, Case{2, huge, false}, Case{huge - 10, 20, false}})
        EXPECT_EQ(runner->get_recorded_audio(l.data(), r.data(), c.offset, c.count), c.ok)
            << c.offset << "+" << c.count;
    EXPECT_FALSE(runner->get_recorded_audio(nullptr, r.data(), 0, 1));
}

TEST_F(RunnerTest, WaveformPeaksUseWholeBucketsOfTheRecording)
{
    runner->start();
    ASSERT_TRUE(wait_until_full());
    runner->stop();
    runner->start_recording();
    std::vector<float> left, right;
    read(left, right, 10);
    // Ten samples do not divide evenly by four, yet exactly four peaks come back. The recording is
    // still on when they are read.
    const std::vector<float> peaks = runner->get_waveform_peaks(4);
    ASSERT_EQ(peaks.size(), 4u);
    for (float p : peaks) EXPECT_NEAR(p, 1001.0f, 0.01f);
    EXPECT_TRUE(runner->get_waveform_peaks(0).empty());
    // A negative count ends in the exception std::vector throws for a size beyond its maximum.
    EXPECT_THROW(runner->get_waveform_peaks(-1), std::length_error);
}

TEST_F(RunnerTest, EitherPauseFlagIdlesTheThreadAndSilencesTheRead)
{
    struct Case {
        const char* name;
        bool paused, held;
    };
    for (const Case& c : {Case{"paused", true, false}, Case{"held", false, true}}) {
        SCOPED_TRACE(c.name);
        source.frames = 0;
        // In the small ring the pre-roll alone takes up the space, and the thread would idle
        // whether paused or not.
        runner->set_buffer_size(kDefaultFillTarget);  // room for many frames
        runner->set_pause_flags(c.paused, c.held);
        runner->start();
        // The pre-roll still runs; then no pass generates.
        ASSERT_TRUE(eventually([&] { return source.frames.load() == kPrerollFrames; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(source.frames.load(), kPrerollFrames);
        std::vector<float> left, right;
        // A paused read counts as full and leaves the queue alone, which is why the queued samples
        // and the underrun count below are unchanged by it.
        EXPECT_TRUE(read(left, right, 512));
        EXPECT_EQ(left, std::vector<float>(512, 0.0f));
        EXPECT_EQ(right, std::vector<float>(512, 0.0f));
        EXPECT_EQ(runner->get_metrics().samples_available, std::int64_t{kPrerollFrames} * kFrameSamples);
        EXPECT_EQ(runner->get_metrics().dropped_frames, 0u);

        runner->set_pause_flags(false, false);
        ASSERT_TRUE(eventually([&] { return source.frames.load() > kPrerollFrames; }));
        ASSERT_TRUE(read(left, right, 512));
        EXPECT_NE(left[0], 0.0f) << "the queued audio plays on";
        runner->stop();
    }
}

TEST(RunnerHistory, ReseedPrimesTheFreshStateWithTheLastFramesTokensOldestFirst)
{
    // Twelve tokens that name their frame and position: frame 1004 gives 100400 to 100411.
    const auto tokens_of = [](std::int32_t value) {
        std::vector<std::int32_t> t;
        for (std::int32_t j = 0; j < 12; ++j) t.push_back(value * 100 + j);
        return t;
    };
    // Both frames in one flat list of 24 tokens, the older one first.
    std::vector<std::int32_t> last_two = tokens_of(1004);
    for (std::int32_t v : tokens_of(1005)) last_two.push_back(v);
    struct Case {
        const char* name;
        std::int32_t reprime_frames;
        std::vector<std::vector<std::int32_t>> primes;
    };
    const Case cases[] = {
        {"history off (the default)", 0, {}},
        {"the last two frames", 2, {last_two}},
        {"more frames asked than kept", 5, {last_two}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSource source;
        RealtimeRunner runner(source);
        runner.set_buffer_size(kMinFillTarget);
        runner.set_reprime_frames(c.reprime_frames);
        runner.start();
        std::vector<float> left(kFrameSamples), right(kFrameSamples);
        // Frames 1004 and 1005 come from normal passes; the thread then holds 1005.
        ASSERT_TRUE(eventually([&] { return source.frames.load() == 4; }));
        runner.read_audio_stereo(left.data(), right.data(), kFrameSamples, false);
        ASSERT_TRUE(eventually([&] { return source.frames.load() == 5; }));
        // The request comes before the read that makes room: the thread then pushes frame 1005 and
        // finds the request on its next pass. In the reverse order it could make frame 1006 first,
        // and the history would end with that.
        runner.request_reseed();
        runner.read_audio_stereo(left.data(), right.data(), kFrameSamples, false);
        ASSERT_TRUE(eventually([&] { return source.resets.load() == 2; }));
        // Five frames of the first take and three of the new take's pre-roll make eight.
        ASSERT_TRUE(eventually([&] { return source.frames.load() >= 8; }));  // the reseed pass is over
        EXPECT_EQ(source.primes(), c.primes);
        runner.stop();
    }
}

TEST(RunnerAudioPrompts, ForwardToTheEngineAndAPathSetsThePlaceholder)
{
    RealtimeRunner runner;
    std::vector<float> embedding(768, 0.25f), got(768);
    runner.set_audio_embedding(2, embedding.data());
    ASSERT_TRUE(runner.engine().get_audio_embedding(2, got.data()));
    EXPECT_EQ(got, embedding);
    // A null embedding clears the slot, after which the getter reports that there is none.
    runner.set_audio_embedding(2, nullptr);
    EXPECT_FALSE(runner.engine().get_audio_embedding(2, got.data()));

    runner.set_audio_prompt(1, "/no/such/clip.wav");  // never opened
    ASSERT_TRUE(runner.engine().get_audio_embedding(1, got.data()));
    // The placeholder repeats 0.0 to 0.9 every ten values, so index 37 holds 0.7. Steps of 37
    // still reach each of the ten values.
    for (std::size_t i = 0; i < got.size(); i += 37) EXPECT_FLOAT_EQ(got[i], static_cast<float>(i % 10) * 0.1f) << i;
    runner.set_audio_prompt(1, "");
    EXPECT_FALSE(runner.engine().get_audio_embedding(1, got.data()));
}

TEST(OutputShaper, HeldNotesAreCountedOncePerNote)
{
    OutputShaper shaper;
    shaper.note_on(60);
    shaper.note_on(60);
    // Note 200 is not counted, and neither is the repeated 60, so one note is held. A single
    // note_off then releases 60 despite its two note_ons, and a further one does not take the
    // count below zero.
    shaper.note_on(200);
    EXPECT_EQ(shaper.held_count(), 1);
    shaper.note_off(60);
    EXPECT_EQ(shaper.held_count(), 0);
    shaper.note_off(60);
    EXPECT_EQ(shaper.held_count(), 0);
}

}  // namespace
}  // namespace magentart::core
