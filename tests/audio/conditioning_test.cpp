// The conditioning rules of the audio-engine object against a scripted engine and a
// clock the test moves by hand.
#include "engine_test_support.h"
#include "fake_engine.h"
#include "pulse_daemon.h"
#include "virtual_clock.h"

#include "quietlume/audio/quietlume_audio_engine.h"

#include <QSignalSpy>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

using namespace std::chrono_literals;
using quietlume::QuietlumeAudioEngine;
using quietlume::testing::FakeEngine;
using quietlume::testing::keepAnswer;
using quietlume::testing::VirtualClock;
using quietlume::testing::waitUntil;
using ::testing::ElementsAre;
using ::testing::FloatEq;
using ::testing::Pointwise;

namespace {

// Both sets hold three texts and share none, so going from one to the other is a prompt change
// that keeps the count.
const QStringList kAnchors = {"rain, Sparse and Slow", "rain, Relaxed Groove", "rain, Bright and Lively"};
const QStringList kOtherAnchors = {"tape, Sparse and Slow", "tape, Relaxed Groove", "tape, Bright and Lively"};
// The length matters more than the content: the fake's call log shows it as the 4800 in
// "audio_prompt 3 preset 4800".
const std::vector<float> kClip(4800, 0.1f);

// Every test drives one engine object whose sleeps go to the virtual clock, then reads what
// reached the fake engine. Members are built before SetUp runs, so the reset also drops whatever
// the fake recorded while the engine object was constructed.
class Conditioning : public ::testing::Test {
protected:
    void SetUp() override
    {
        quietlume::testing::ensureCoreApplication();
        fake.reset();
    }

    // Counts sleeps of exactly this length. The length tells the waits apart: 40 ms between ramp
    // steps, 25 ms between status reads, 45 s before the encoder release and 5 s between its
    // tries.
    long sleepsOf(std::chrono::milliseconds duration) const
    {
        return std::count(clock->sleeps.begin(), clock->sleeps.end(), duration);
    }

    // Moves the clock in single steps instead of one jump, so that the engine can ask for its next
    // sleep after each wake-up.
    void advanceSteps(int steps, std::chrono::milliseconds step)
    {
        for (int i = 0; i < steps; ++i) clock->advance(step);
    }

    // A reference to a fake that outlives the fixture, which is why SetUp has to reset it for each
    // test.
    FakeEngine &fake = quietlume::testing::fakeEngine();
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    QuietlumeAudioEngine engine{clock};
};

TEST_F(Conditioning, ACrossfadeGlidesInFortyMillisecondStepsToTheTarget)
{
    engine.setConditioning({1, 0, 0}, kAnchors, 0);
    ASSERT_EQ(fake.promptTexts.size(), 1u);
    EXPECT_THAT(fake.promptTexts[0],
                ElementsAre(kAnchors[0].toStdString(), kAnchors[1].toStdString(), kAnchors[2].toStdString()));
    ASSERT_EQ(fake.blends.size(), 1u) << "no crossfade: the target at once";
    EXPECT_THAT(fake.blends[0], ElementsAre(1, 0, 0, 0, 0, 0));

    // The same anchors: nothing goes to the encoders, the blend glides.
    const auto sleepsBefore = clock->sleeps.size();
    // Two seconds are 50 steps. The first blend goes out within this call, at 49/50 and 1/50, and
    // the other 49 need one 40 ms sleep each, which makes 51 blends with the one sent before.
    engine.setConditioning({0, 0, 1}, kAnchors, 2.0);
    EXPECT_EQ(fake.promptTexts.size(), 1u);
    ASSERT_EQ(fake.blends.size(), 2u);
    EXPECT_THAT(fake.blends[1], Pointwise(FloatEq(), std::vector<float>{49.0f / 50, 0, 1.0f / 50, 0, 0, 0}));
    advanceSteps(49, 40ms);
    ASSERT_EQ(fake.blends.size(), 51u);
    EXPECT_THAT(fake.blends.back(), Pointwise(FloatEq(), std::vector<float>{0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(sleepsOf(40ms), 49);
    EXPECT_EQ(clock->sleeps.size(), sleepsBefore + 49);
    EXPECT_EQ(sleepsOf(45s), 1) << "a ramp alone does not re-arm the encoder release";
}

TEST_F(Conditioning, NewAnchorsStartFromTheCurrentMixOnlyWhenTheCountsMatch)
{
    engine.setConditioning({1, 0, 0}, kAnchors, 0);
    // Same count: the engine gets the weights it plays now, then the ramp glides.
    engine.setConditioning({0, 0, 1}, kOtherAnchors, 0.08);
    // The new texts arrive with the old mix, not the target, so the change of texts causes no jump
    // in weights. The 0.08 s ramp then has two steps: halfway at once, the target after 40 ms.
    EXPECT_THAT(fake.promptWeights[1], ElementsAre(1, 0, 0));
    clock->advance(40ms);
    EXPECT_THAT(fake.blends, ElementsAre(ElementsAre(1, 0, 0, 0, 0, 0), ElementsAre(0.5f, 0, 0.5f, 0, 0, 0),
                                         ElementsAre(0, 0, 1, 0, 0, 0)));

    // Another count: no glide, every step sends the target.
    fake.blends.clear();
    const QStringList two = {"drone, Sparse and Slow", "drone, Bright and Lively"};
    // Three weights cannot be interpolated to two, so the target also serves as the start. The
    // ramp still runs its 0.2 s: one blend at once and four after 40 ms sleeps, all alike.
    engine.setConditioning({0.5f, 0.5f}, two, 0.2);
    EXPECT_THAT(fake.promptWeights[2], ElementsAre(0.5f, 0.5f));
    advanceSteps(4, 40ms);
    ASSERT_EQ(fake.blends.size(), 5u);
    for (const auto &blend : fake.blends) EXPECT_THAT(blend, ElementsAre(0.5f, 0.5f, 0, 0, 0, 0));
}

TEST_F(Conditioning, AKeptSoundsAudioTakesTheSlotAfterTheTexts)
{
    QSignalSpy active(&engine, &QuietlumeAudioEngine::audioPromptActiveChanged);
    // Setting the clip before any texts sends nothing by itself; the log below starts with
    // set_prompts. Three texts fill slots 0 to 2, the clip goes to 3, and the unused slots 4 and 5
    // are cleared first.
    engine.setAudioPrompt(kClip, 0.25f);
    engine.setConditioning({0.2f, 0.5f, 0.3f}, kAnchors, 0);
    EXPECT_THAT(fake.calls, ElementsAre("set_prompts", "clear_slot 4", "clear_slot 5", "audio_prompt 3 preset 4800"));
    EXPECT_TRUE(engine.audioPromptActive());
    EXPECT_EQ(active.count(), 1);
    EXPECT_THAT(fake.blends.back(), ElementsAre(0.2f, 0.5f, 0.3f, 0.25f, 0, 0));

    // Six texts leave no slot for it (of eight, the first six are used); the samples
    // stay for later.
    fake.calls.clear();
    const QStringList eight = {"a", "b", "c", "d", "e", "f", "g", "h"};
    engine.setConditioning(std::vector<float>(8, 0.5f), eight, 0);
    EXPECT_THAT(fake.calls, ElementsAre("set_prompts"));
    EXPECT_THAT(fake.promptTexts.back(), ElementsAre("a", "b", "c", "d", "e", "f"));
    EXPECT_FALSE(engine.audioPromptActive());
    EXPECT_THAT(fake.blends.back(), ElementsAre(0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f));

    fake.calls.clear();
    engine.setConditioning({0.2f, 0.5f, 0.3f}, kOtherAnchors, 0);
    EXPECT_THAT(fake.callsStartingWith("audio_prompt"), ElementsAre("audio_prompt 3 preset 4800"));
    EXPECT_TRUE(engine.audioPromptActive());

    // Dropped: inactive at once, and the next ramp gives its slot nothing.
    engine.setAudioPrompt(std::nullopt, 0.25f);
    EXPECT_FALSE(engine.audioPromptActive());
    // The anchors are unchanged, so this is a ramp without a prompt change. The dropped clip loses
    // its weight all the same, without waiting for new texts.
    engine.setConditioning({0.2f, 0.5f, 0.3f}, kOtherAnchors, 0);
    EXPECT_THAT(fake.blends.back(), ElementsAre(0.2f, 0.5f, 0.3f, 0, 0, 0));
    // The four changes are on with the first texts, off with eight, on again with three, and off
    // when the clip is dropped.
    EXPECT_EQ(active.count(), 4);
}

TEST_F(Conditioning, EmptySamplesClearTheAudioSlotAtTheNextPromptChange)
{
    engine.setAudioPrompt(kClip, 0.25f);
    engine.setConditioning({1, 0, 0}, kAnchors, 0);
    ASSERT_TRUE(engine.audioPromptActive());

    // Empty samples differ from nullopt, which turns the prompt inactive at once. Here the state
    // holds until new anchors arrive, and then slot 3 is cleared where the clip would have been
    // sent.
    engine.setAudioPrompt(std::vector<float>{}, 0.25f);
    EXPECT_TRUE(engine.audioPromptActive()) << "empty samples are only looked at by the next prompt change";
    fake.calls.clear();
    engine.setConditioning({1, 0, 0}, kOtherAnchors, 0);
    EXPECT_THAT(fake.calls, ElementsAre("set_prompts", "clear_slot 4", "clear_slot 5", "clear_slot 3"));
    EXPECT_FALSE(engine.audioPromptActive());
}

TEST_F(Conditioning, AnAudioPromptThatIsNotReadyInTenSecondsGetsNoWeight)
{
    // The texts are ready; the audio encoding never is.
    fake.statusScript = {2, 2};
    fake.promptStatus = 1;
    engine.setAudioPrompt(kClip, 0.25f);
    engine.setConditioning({1, 0, 0}, kAnchors, 0);
    EXPECT_TRUE(fake.blends.empty()) << "the ramp waits for the audio slot";
    // The limit is 400 status reads 25 ms apart, which is 10 s. After 399 sleeps the blend is
    // still held back; the last one gives up on the clip, and the ramp goes out with 0 in slot 3
    // instead of 0.25.
    advanceSteps(399, 25ms);
    EXPECT_TRUE(fake.blends.empty());
    clock->advance(25ms);
    EXPECT_EQ(sleepsOf(25ms), 400);
    EXPECT_FALSE(engine.audioPromptActive());
    EXPECT_THAT(fake.blends, ElementsAre(ElementsAre(1, 0, 0, 0, 0, 0)));
}

TEST_F(Conditioning, AFailedPromptChangeIsSentAgainByTheNextConditioning)
{
    // A way for a prompt change to fail: the engine's answer to the texts, where 0 is a refusal,
    // and the encoder statuses it reports afterwards. In these tests 0 is idle, 1 working, 2 ready
    // and 3 failed.
    struct Failure {
        const char *name;
        std::int32_t setPromptsAnswer;
        std::deque<std::int32_t> statuses;
    };
    const std::vector<Failure> failures = {
        {"prompts refused", 0, {}},
        {"encoders failed", 1, {1, 3, 3}},
        {"encoders went idle", 1, {1, 0, 0}},
    };
    for (const Failure &failure : failures) {
        SCOPED_TRACE(failure.name);
        fake.reset();
        // A clock per case keeps the sleep counts apart; the fixture's own engine stays idle here,
        // so the shared fake records only this one.
        auto failClock = std::make_shared<VirtualClock>();
        QuietlumeAudioEngine failing(failClock);
        fake.setPromptsAnswer = failure.setPromptsAnswer;
        fake.statusScript = failure.statuses;
        failing.setConditioning({1, 0, 0}, kAnchors, 0);
        failClock->advance(25ms);
        EXPECT_TRUE(fake.blends.empty()) << "the engine plays on what it had";
        // A failed change must not arm the encoder release either.
        EXPECT_EQ(std::count(failClock->sleeps.begin(), failClock->sleeps.end(), 45s), 0);

        // The engine never got these texts: the next conditioning sends them again.
        fake.setPromptsAnswer = 1;
        // These are the same anchors as before, which after a success would only start a ramp. A
        // second entry in promptTexts proves that the failed texts were not remembered as sent.
        failing.setConditioning({0, 1, 0}, kAnchors, 0);
        EXPECT_EQ(fake.promptTexts.size(), 2u);
        ASSERT_FALSE(fake.blends.empty());
        EXPECT_THAT(fake.blends.back(), ElementsAre(0, 1, 0, 0, 0, 0));
    }
}

TEST_F(Conditioning, TheSameAnchorsDuringAPromptChangeLetItFinishAndMoveItsTarget)
{
    // Status 1 keeps the encoders working, so the first change is still polling every 25 ms when
    // the second conditioning arrives.
    fake.promptStatus = 1;
    engine.setAudioPrompt(kClip, 0.25f);
    engine.setConditioning({1, 0, 0}, kAnchors, 0);
    clock->advance(25ms);
    // A controller tick with the same anchors while the encoders still work.
    engine.setConditioning({0, 1, 0}, kAnchors, 0.08);
    clock->advance(25ms);
    fake.promptStatus = 2;
    clock->advance(25ms);

    EXPECT_EQ(fake.promptTexts.size(), 1u);
    EXPECT_THAT(fake.callsStartingWith("audio_prompt"), ElementsAre("audio_prompt 3 preset 4800"));
    EXPECT_TRUE(engine.audioPromptActive());
    EXPECT_EQ(sleepsOf(45s), 1) << "the encoder release is armed";
    clock->advance(40ms);
    // The second call's target and duration win: 0.08 s gives two steps from {1, 0, 0} to {0, 1,
    // 0}. The audio weight is not ramped and stands at 0.25 from the first step.
    EXPECT_THAT(fake.blends, ElementsAre(ElementsAre(0.5f, 0.5f, 0, 0.25f, 0, 0), ElementsAre(0, 1, 0, 0.25f, 0, 0)));
}

TEST_F(Conditioning, NewAnchorsDuringAPromptChangeReplaceIt)
{
    fake.promptStatus = 1;
    engine.setConditioning({1, 0, 0}, kAnchors, 0);
    clock->advance(25ms);
    // Different anchors cannot share the running change, so it is abandoned: it sends no blend,
    // touches no slot and arms no release. The weights of the first call still serve as the start
    // for the second.
    engine.setConditioning({0, 0, 1}, kOtherAnchors, 0);
    fake.promptStatus = 2;
    clock->advance(25ms);

    ASSERT_EQ(fake.promptTexts.size(), 2u);
    EXPECT_EQ(fake.promptTexts[1][0], kOtherAnchors[0].toStdString());
    EXPECT_THAT(fake.promptWeights[1], ElementsAre(1, 0, 0)) << "from where the first one started";
    EXPECT_EQ(fake.callsStartingWith("clear_slot 4").size(), 1u) << "only the second reconciles";
    EXPECT_THAT(fake.blends, ElementsAre(ElementsAre(0, 0, 1, 0, 0, 0)));
    EXPECT_EQ(sleepsOf(45s), 1);
}

TEST_F(Conditioning, WaitingForTheEncodersEndsOnReadyFailedOrTheDeadline)
{
    std::optional<bool> answer;
    fake.promptStatus = 1;
    // The answer comes through keepAnswer, so an empty optional means the wait is still going on.
    keepAnswer(engine.waitUntilPromptsReady(0), answer);
    EXPECT_EQ(answer, false);
    EXPECT_EQ(fake.statusReads, 0) << "no time at all: the status is not read";

    answer.reset();
    keepAnswer(engine.waitUntilPromptsReady(60), answer);
    clock->advance(25ms);
    EXPECT_FALSE(answer.has_value());
    fake.promptStatus = 2;
    clock->advance(25ms);
    EXPECT_EQ(answer, true);

    answer.reset();
    fake.promptStatus = 3;
    // A failure is answered on the first read, with no need to move the clock.
    keepAnswer(engine.waitUntilPromptsReady(60), answer);
    EXPECT_EQ(answer, false);

    answer.reset();
    fake.promptStatus = 1;
    keepAnswer(engine.waitUntilPromptsReady(1), answer);
    // One second is 40 polls of 25 ms: after 39 of them, at 975 ms, there is no answer yet, and
    // the 40th reaches the deadline.
    advanceSteps(39, 25ms);
    EXPECT_FALSE(answer.has_value());
    clock->advance(25ms);
    EXPECT_EQ(answer, false);
}

TEST_F(Conditioning, EncodersAreReleased45SecondsAfterPromptWorkWithTwelveTries)
{
    // Refuses all twelve tries, so the retry limit ends the series and not a success.
    fake.releaseAnswers = std::deque<bool>(12, false);
    engine.setConditioning({1, 0, 0}, kAnchors, 0);
    clock->advance(45s - 1ms);
    EXPECT_EQ(fake.releaseCalls, 0);
    clock->advance(1ms);
    for (int tries = 1; tries <= 12; ++tries) {
        // Waits in real time until the engine has asked for its next 5 s sleep, and only then
        // moves the clock. The twelfth refusal is followed by a sleep too, but by no further try.
        ASSERT_TRUE(waitUntil([&] { return sleepsOf(5s) == tries; }, 5s)) << "try " << tries;
        EXPECT_EQ(fake.releaseCalls, tries);
        clock->advance(5s);
    }
    // The condition never holds, so this is a plain 50 ms pause in which a late release call could
    // still show up.
    waitUntil([] { return false; }, 50ms);
    clock->advance(60s);
    EXPECT_EQ(fake.releaseCalls, 12) << "gives up until the next arming";

    // Every new prompt change starts the 45 s again, and the first arming is gone.
    fake.releaseAnswers.clear();
    engine.setConditioning({1, 0, 0}, kOtherAnchors, 0);
    clock->advance(30s);
    engine.setConditioning({1, 0, 0}, kAnchors, 0);
    // The first arming is now 74 s old and would have fired at 45 s, but the second is only 44 s
    // old. The count must stay at 12 until one more second passes.
    clock->advance(44s);
    waitUntil([] { return false; }, 50ms);
    EXPECT_EQ(fake.releaseCalls, 12);
    clock->advance(1s);
    EXPECT_TRUE(waitUntil([&] { return fake.releaseCalls == 13; }, 5s));
}

TEST_F(Conditioning, WarmingTheEncodersNeedsALoadedModelAndArmsTheirRelease)
{
    // No model has been loaded in this test, so the request must come to nothing: no call to the
    // engine and no sleep of any length.
    engine.prewarmEncoders();
    waitUntil([] { return false; }, 50ms);
    EXPECT_EQ(fake.prewarmCalls, 0);
    EXPECT_TRUE(clock->sleeps.empty()) << "no release timer either";
}

}  // namespace
