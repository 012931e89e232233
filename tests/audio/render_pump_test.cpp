/*
 * Drives a RenderPump by hand, with no audio device. The tests pass a planar buffer to process()
 * or to the static streamCallback(), then check the return code, the samples and the callback
 * counts. A render function writes opposite constants into the two channels and notes its
 * arguments in a Recorder, so a test can tell a rendered buffer from one the pump silenced by
 * itself. The last test also runs the static callbacks on threads of their own, because an error
 * finds its pump through the thread it is raised on.
 */
#include "quietlume/audio/render_pump.h"

#include <RtAudio.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using quietlume::RenderPump;

namespace {

// `calls` adds up over the pump's life, while the other fields hold the latest call only. The
// pointers are borrowed from the test's buffer.
struct Recorder {
    int calls = 0;
    std::uint32_t frames = 0;
    float *left = nullptr;
    float *right = nullptr;
};

// `context` is the Recorder given to the pump's constructor, so the Recorder must live as long as
// the pump renders.
void recordAndFill(void *context, float *left, float *right, std::uint32_t frames) noexcept
{
    auto *recorder = static_cast<Recorder *>(context);
    ++recorder->calls;
    recorder->frames = frames;
    recorder->left = left;
    recorder->right = right;
    for (std::uint32_t i = 0; i < frames; ++i) {
        left[i] = 1.0f;
        right[i] = -1.0f;
    }
}

TEST(RenderPump, HandsTheRenderFunctionTheTwoHalvesOfThePlanarBuffer)
{
    Recorder recorder;
    RenderPump pump(&recordAndFill, &recorder);
    // One block holds both channels: left at 0 to 511, right at 512 to 1023. The 9s would show up
    // as samples that nobody wrote.
    std::vector<float> buffer(2 * 512, 9.0f);
    EXPECT_EQ(RenderPump::streamCallback(buffer.data(), nullptr, 512, 0.0, 0, &pump), RenderPump::kContinue);
    EXPECT_EQ(recorder.left, buffer.data());
    EXPECT_EQ(recorder.right, buffer.data() + 512);
    EXPECT_EQ(recorder.frames, 512u);
    // The two samples on either side of the border show that neither half runs into the other.
    EXPECT_EQ(buffer[511], 1.0f);
    EXPECT_EQ(buffer[512], -1.0f);
    EXPECT_EQ(pump.callbacks(), 1u);

    // With no render function the pump clears the buffer itself, here wiping the 1 and -1 left
    // from above.
    RenderPump silent(nullptr, nullptr);
    EXPECT_EQ(silent.process(buffer.data(), 512), RenderPump::kContinue);
    EXPECT_EQ(buffer, std::vector<float>(2 * 512, 0.0f));
}

TEST(RenderPump, ALostOrSilencedPumpAbortsWithoutRendering)
{
    std::vector<float> buffer(2 * 64);
    for (const bool lose : {true, false}) {
        Recorder recorder;
        // The outside counter starts at 7 to show that the pump adds to it and does not reset it:
        // one rendered callback makes 8, and the aborted one adds nothing.
        std::atomic<std::uint64_t> shared{7};
        RenderPump pump(&recordAndFill, &recorder, &shared);
        ASSERT_EQ(pump.process(buffer.data(), 64), RenderPump::kContinue);
        if (lose)
            pump.markLost();
        else
            pump.silence();
        EXPECT_EQ(pump.process(buffer.data(), 64), RenderPump::kAbort);
        EXPECT_EQ(recorder.calls, 1);
        EXPECT_EQ(shared.load(), 8u);
        EXPECT_EQ(pump.lost(), lose);
    }
}

TEST(RenderPump, AFadeOutFallsSmoothlyToSilenceAndThenStopsAskingForSound)
{
    Recorder recorder;
    RenderPump pump(&recordAndFill, &recorder);
    std::vector<float> buffer(2 * 512);
    pump.process(buffer.data(), 512);
    pump.beginFadeOut();
    EXPECT_FALSE(pump.fadedOut()) << "nothing faded before a callback";
    std::vector<float> left, right;
    // The limit of 8 callbacks ends the loop if the fade never finishes, so the test fails instead
    // of hanging.
    while (!pump.fadedOut() && left.size() < 8 * 512) {
        pump.process(buffer.data(), 512);
        left.insert(left.end(), buffer.begin(), buffer.begin() + 512);
        right.insert(right.end(), buffer.begin() + 512, buffer.end());
    }
    ASSERT_TRUE(pump.fadedOut());
    // Three callbacks are 1536 samples, so kFadeFrames lies above 1024 and, being used as an index
    // below, under 1536.
    ASSERT_EQ(left.size(), 3 * 512u) << "the fade ends within the callback that reaches its length";
    EXPECT_EQ(left.front(), 1.0f);
    for (size_t i = 1; i < left.size(); ++i) {
        EXPECT_LE(left[i], left[i - 1]) << i;
        // An even ramp falls by 1 / kFadeFrames a sample; the extra 1% leaves room for float
        // rounding.
        EXPECT_LE(left[i - 1] - left[i], 1.01f / RenderPump::kFadeFrames) << "a step at " << i;
        EXPECT_EQ(right[i], -left[i]) << i;
    }
    EXPECT_EQ(left[RenderPump::kFadeFrames], 0.0f);
    EXPECT_EQ(left.back(), 0.0f);

    const int asked = recorder.calls;
    EXPECT_EQ(pump.process(buffer.data(), 512), RenderPump::kContinue);
    EXPECT_EQ(buffer, std::vector<float>(2 * 512, 0.0f));
    EXPECT_EQ(recorder.calls, asked) << "faded out, the engine is not asked";
    // One callback before the fade, three during it and one after it make 5.
    EXPECT_EQ(pump.callbacks(), 5u) << "silent callbacks still count";
}

// The error callback reaches the pump of the stream thread it runs on, and only a
// failure (not an underrun) marks it lost.
TEST(RenderPump, ErrorsReachOnlyThePumpOfTheirStreamThread)
{
    // The first two cases have the same type, so only the text can tell a lost connection from an
    // underrun.
    const struct {
        RtAudioError::Type type;
        const char *text;
        bool lost;
    } cases[] = {
        {RtAudioError::WARNING, "RtApiPulse::callbackEvent: audio write error, Connection terminated.", true},
        {RtAudioError::WARNING, "RtApiAlsa::callbackEvent: audio write error, underrun.", false},
        {RtAudioError::SYSTEM_ERROR, "RtApiPulse::abortStream: error flushing output device, Bad state.", true},
    };
    for (const auto &c : cases) {
        RenderPump streamPump(nullptr, nullptr);
        RenderPump otherPump(nullptr, nullptr);
        std::thread streamThread([&] {
            std::vector<float> buffer(2 * 16);
            // This call has to come first on the thread: errorCallback() is given no pump, and the
            // pump that last ran here is the one it marks.
            RenderPump::streamCallback(buffer.data(), nullptr, 16, 0.0, 0, &streamPump);
            RenderPump::errorCallback(c.type, c.text);
        });
        streamThread.join();
        // This thread never ran a stream callback, so the same error has no pump to reach.
        std::thread unrelated([&] { RenderPump::errorCallback(c.type, c.text); });
        unrelated.join();
        EXPECT_EQ(streamPump.lost(), c.lost) << c.text;
        EXPECT_FALSE(otherPump.lost());
    }
}

}  // namespace
