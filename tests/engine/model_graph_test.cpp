// The engine's handling of a model graph and its state, with a small graph
// written in C++ that keeps the product's calling convention: nine fixed inputs
// and the state in, the audio frame and the new state out.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "mlx_engine_impl.h"
#include "model_graph.h"
#include "qlmlx/mlx.h"

namespace magentart::core {
namespace {

namespace fs = std::filesystem;
using qlmlx::array;
using qlmlx::Shape;

// State: key uint32 [.., 2], previous codes int32 [1,1,12] (code + 6 + 1024 * level),
// counter int32 [1]. Frame: codes (condition + counter + last key word) mod 1024;
// left = counter + 1, right = the last key word; new key words + 1000.
struct FakeGraph {
    // The inputs of every call, kept in call order. The copies share buffers with the engine's
    // arrays, so a test can look at calls.back() after a frame to see exactly what the engine
    // passed.
    std::vector<std::vector<array>> calls;
    // Per call: whether each state input had no owner besides the graph.
    std::vector<std::vector<bool>> state_handed_over;
    qlmlx::Dtype audio_dtype = qlmlx::float32;
    bool fail = false;
    // Values of 0 and of 2 or more are usable: the altered element sits at index 15, which exists
    // only once there is a second slice of 12.
    int previous_slices = 0;  // > 0: previous codes as [1, S, 1, 12], slice 1 off by one at level 3

    std::vector<array> operator()(const std::vector<array>& inputs)
    {
        std::vector<bool> sole;
        // The ownership count has to be read before calls.push_back(inputs) below, because that
        // copy adds an owner to each buffer and every entry would then read false. Index 9 is the
        // first state tensor after the nine fixed inputs.
        for (std::size_t k = 9; k < inputs.size(); ++k) sole.push_back(inputs[k].buffer().use_count() == 1);
        state_handed_over.push_back(sole);
        calls.push_back(inputs);
        // The failure comes after the recording, so a failed call still appears in calls and in
        // state_handed_over.
        if (fail) throw std::runtime_error("graph failure");
        const std::int32_t* condition = inputs[0].data<std::int32_t>();
        const array& key = inputs[9];
        std::vector<std::uint32_t> words(key.data<std::uint32_t>(), key.data<std::uint32_t>() + key.size());
        const std::int32_t counter = inputs[11].data<std::int32_t>()[0];
        // Read before the words are advanced further down, so the frame reflects the key it was
        // given and the 1000 shows up one frame later.
        const std::uint32_t last_word = words.back();

        std::vector<std::int32_t> previous(12);
        // Uses the first 12 condition values. The sum is taken modulo 1024 before the level offset
        // goes on, so level j stays within 6 + 1024 * j and 1029 + 1024 * j. Code 10 at level 3
        // becomes 10 + 6 + 3072 = 3088.
        for (int j = 0; j < 12; ++j)
            previous[j] =
                static_cast<std::int32_t>((static_cast<std::uint32_t>(condition[j] + counter) + last_word) % 1024) + 6 +
                1024 * j;
        for (auto& w : words) w += 1000;
        const std::int32_t next_counter = counter + 1;

        std::vector<array> out;
        if (audio_dtype == qlmlx::int16) {
            // The 3840 samples are 1920 for the left channel followed by 1920 for the right. 16384
            // is half of the int16 scale, and the first sample is the lowest int16 value, so
            // scaling by 32768 gives 0.5 and -1.0.
            std::vector<std::int16_t> audio(3840, 16384);
            audio[0] = -32768;
            out.emplace_back(audio.data(), Shape{3840});
        } else if (audio_dtype == qlmlx::float32) {
            std::vector<float> audio(3840);
            // Each channel holds one constant, which lets a test read the counter and the key word
            // back from a single sample of the left and right output.
            std::fill(audio.begin(), audio.begin() + 1920, static_cast<float>(counter + 1));
            std::fill(audio.begin() + 1920, audio.end(), static_cast<float>(last_word));
            out.emplace_back(audio.data(), Shape{3840});
        } else {
            // The fives are deliberately not zero: a copied or converted int32 frame would differ
            // from the silence that the dtype test expects.
            std::vector<std::int32_t> audio(3840, 5);
            out.emplace_back(audio.data(), Shape{3840});
        }
        out.emplace_back(words.data(), key.shape());
        if (previous_slices > 0) {
            std::vector<std::int32_t> slices;
            for (int k = 0; k < previous_slices; ++k) slices.insert(slices.end(), previous.begin(), previous.end());
            // Index 12 + 3 is level 3 of slice 1. Slice 0 keeps the correct codes, so the two
            // slices disagree in exactly one place.
            slices[12 + 3] += 1;
            out.emplace_back(slices.data(), Shape{1, previous_slices, 1, 12});
        } else {
            out.emplace_back(previous.data(), Shape{1, 1, 12});
        }
        out.emplace_back(&next_counter, Shape{1});
        // State tensors past the third go back untouched. The result therefore has one audio array
        // plus as many state arrays as came in: 12 inputs give 4 outputs.
        for (std::size_t k = 12; k < inputs.size(); ++k) out.push_back(inputs[k]);
        return out;
    }
};

// Gives each test its own directory, one fake graph and an engine built around it. A test writes
// the state file first, then calls make_engine and load_model, and may go on changing the graph
// afterwards because the engine calls the same object.
class ModelGraphTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name keep tests that run at the same time out of each
        // other's state files.
        dir = fs::temp_directory_path() / ("ql-model-graph-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        // No file is created at this path. The importer from make_engine ignores its argument, and
        // the path serves to locate the state file next to it.
        graph_path = (dir / "fake.mlxfn").string();
    }
    void TearDown() override
    {
        // The engine is destroyed before the directory it loaded from is deleted.
        impl.reset();
        fs::remove_all(dir);
    }

    void write_state(const qlmlx::SafetensorsMap& tensors)
    {
        // The file name has to agree with what state_path_for derives from graph_path: fake.mlxfn
        // leads to fake_state.safetensors.
        qlmlx::save_safetensors((dir / "fake_state.safetensors").string(), tensors);
    }
    static qlmlx::SafetensorsMap standard_state(Shape key_shape = {1, 2})
    {
        // Every second word is 42 and the others are 0, so a {4, 2} key reads 0, 42 four times
        // over. The last word, which the fake graph puts in its right channel, is 42 for both
        // shapes in use.
        std::vector<std::uint32_t> key(qlmlx::shape_size(key_shape), 0);
        for (std::size_t i = 1; i < key.size(); i += 2) key[i] = 42;
        std::vector<std::int32_t> previous(12, 6);
        const std::int32_t counter = 0;
        return {{"state_0", array(key.data(), key_shape)},
                {"state_1", array(previous.data(), Shape{1, 1, 12})},
                {"state_2", array(&counter, Shape{1})}};
    }
    MLXEngine::Impl& make_engine()
    {
        // The lambdas hold a shared pointer of their own instead of the fixture. They reach the
        // same FakeGraph as the tests, so a change to audio_dtype or fail takes effect on the next
        // frame without a new engine.
        auto graph_ptr = graph;
        impl = std::make_unique<MLXEngine::Impl>([graph_ptr](const std::string&) -> GraphFunction {
            return [graph_ptr](const std::vector<array>& inputs) { return (*graph_ptr)(inputs); };
        });
        return *impl;
    }
    struct Frame {
        float left = 0, right = 0;
        std::vector<std::int32_t> tokens;
    };
    Frame frame()
    {
        std::vector<float> l(1920), r(1920);
        // Codes lie in 0..1023, so a slot still holding -99 was not written by the engine.
        std::vector<std::int32_t> tokens(12, -99);
        // EXPECT rather than ASSERT, since a fatal assertion returns without a value and cannot
        // stand in a function that returns a Frame.
        EXPECT_TRUE(impl->generate_frame(l.data(), r.data(), tokens.data()));
        return {l[0], r[0], tokens};
    }
    bool log_has(const std::string& line)
    {
        const std::vector<std::string> lines = impl->log.take();
        // Whole lines are compared, so the prefix, the numbers and the punctuation of a message
        // must all match.
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    fs::path dir;
    std::string graph_path;
    std::shared_ptr<FakeGraph> graph = std::make_shared<FakeGraph>();
    std::unique_ptr<MLXEngine::Impl> impl;
};

TEST(ModelFiles, StatePathSitsBesideTheGraph)
{
    EXPECT_EQ(state_path_for("x/model.mlxfn"), "x/model_state.safetensors");
    // Just a trailing ".mlxfn" is replaced. Another extension stays in the name, and so does
    // ".mlxfn" when something follows it, as in the next case.
    EXPECT_EQ(state_path_for("x/model.bin"), "x/model.bin_state.safetensors");
    EXPECT_EQ(state_path_for("x/model.mlxfn.bak"), "x/model.mlxfn.bak_state.safetensors");
}

TEST_F(ModelGraphTest, LoadsFindsTheSpecialSlotsAndChainsTheStateFromFrameToFrame)
{
    write_state(standard_state());
    MLXEngine::Impl& engine = make_engine();
    ASSERT_TRUE(engine.load_model(graph_path));
    EXPECT_TRUE(engine.is_loaded());
    EXPECT_TRUE(log_has("[MLXEngine] Seed tensor index identified dynamically: 0"));

    for (int counter = 0; counter < 3; ++counter) {
        const Frame f = frame();
        EXPECT_EQ(f.left, static_cast<float>(counter + 1));
        // The graph adds 1000 to the key per frame, so the three frames see 42, 1042 and 2042. A
        // state that was not carried over would repeat 42.
        const std::uint32_t key_word = 42 + 1000 * static_cast<std::uint32_t>(counter);
        EXPECT_EQ(f.right, static_cast<float>(key_word));
        for (int j = 0; j < 12; ++j) {
            // Levels 0 to 5 carry the style token plus 7 and the remaining levels carry 6. At
            // level 6 the frames give 6 + 0 + 42 = 48, then 1049 mod 1024 = 25, then 2050 mod 1024
            // = 2. The engine has already taken the 6 + 1024 * level offset off again.
            const std::int32_t condition = j < 6 ? kDefaultMusicCoCaTokensPiano[j] + 7 : 6;
            EXPECT_EQ(f.tokens[j], static_cast<std::int32_t>((condition + counter + key_word) % 1024)) << j;
        }
    }
    // The fixed inputs: the condition, the defaults, the two masked copies and
    // empty forced tokens, followed by the working state.
    const std::vector<array>& inputs = graph->calls.back();
    // Nine fixed inputs plus the three tensors of standard_state.
    ASSERT_EQ(inputs.size(), 12u);
    EXPECT_EQ(inputs[0].shape(), (Shape{1, 1, 141}));
    EXPECT_EQ(inputs[1].data<float>()[0], 1.0f);
    EXPECT_EQ(inputs[2].data<std::int32_t>()[0], 100);
    EXPECT_EQ(inputs[3].data<float>()[0], 3.0f);
    EXPECT_EQ(inputs[4].data<float>()[0], 5.0f);
    EXPECT_EQ(inputs[5].data<float>()[0], 1.0f);
    // The first position is 6 in this copy, while input 7 still has the token plus 7 there, so the
    // two copies mask different parts of the condition.
    EXPECT_EQ(inputs[6].data<std::int32_t>()[0], 6);
    EXPECT_EQ(inputs[7].data<std::int32_t>()[0], kDefaultMusicCoCaTokensPiano[0] + 7);
    EXPECT_EQ(inputs[8].shape(), (Shape{1, 0, 12}));
    // The third call receives counter 2, the value the second call returned.
    EXPECT_EQ(inputs[11].data<std::int32_t>()[0], 2);
}

TEST_F(ModelGraphTest, RotationZeroRepeatsATakeAndAnotherRotationPlantsNewKeys)
{
    write_state(standard_state({4, 2}));
    MLXEngine::Impl& engine = make_engine();
    ASSERT_TRUE(engine.load_model(graph_path));
    const Frame first = frame();
    // A second frame moves the counter and the key further on, so the repeat below has to come
    // from the reset.
    frame();
    // Both statuses are set to something other than idle, so the checks below can pass only if
    // reset_state changes them.
    engine.text_encoder_status = kStatusFailed;
    engine.quantizer_status = kStatusWorking;
    engine.reset_state();
    // No prompt is in place, so a fresh state leaves the prompt side idle.
    EXPECT_EQ(engine.text_encoder_status.load(), kStatusIdle);
    EXPECT_EQ(engine.quantizer_status.load(), kStatusIdle);
    const Frame again = frame();
    EXPECT_EQ(again.tokens, first.tokens);
    EXPECT_EQ(again.left, first.left);

    engine.seed_rotation = 5;
    engine.reset_state();
    const Frame rotated = frame();
    // The graph uses the last key word, now 50 instead of 42, with the counter back at 0. Each
    // code thus moves by 8 modulo 1024.
    EXPECT_NE(rotated.tokens, first.tokens);
    const array& key = graph->calls.back()[9];
    EXPECT_EQ(key.shape(), (Shape{4, 2}));
    const std::uint32_t* words = key.data<std::uint32_t>();
    // The second word of row i is 42 + 5 + i, which gives 47 to 50, and the first word is 0. The
    // rows were equal in the file and differ after the rotation. The graph advances a copy of the
    // words, so this input still shows what the engine planted.
    EXPECT_EQ(std::vector<std::uint32_t>(words, words + 8), (std::vector<std::uint32_t>{0, 47, 0, 48, 0, 49, 0, 50}));
}

TEST_F(ModelGraphTest, AmbiguousKeyDisablesRotationWithItsLines)
{
    qlmlx::SafetensorsMap state = standard_state();
    const std::uint32_t other[] = {1, 2};
    // Also uint32 with a last dimension of 2, so state_0 and state_3 both qualify as the key and
    // neither can be picked.
    state.emplace("state_3", array(other, Shape{2}));
    write_state(state);
    MLXEngine::Impl& engine = make_engine();
    ASSERT_TRUE(engine.load_model(graph_path));
    EXPECT_TRUE(
        log_has("[MLXEngine] WARNING: Expected exactly one uint32 array of shape [..., 2] in model state "
                "(RNG key), but found 2. Seed rotation will be disabled."));
    engine.seed_rotation = 3;
    engine.reset_state();
    EXPECT_TRUE(
        log_has("[MLXEngine] ERROR: Seed rotation requested mx.random.key(3), but no unique RNG key tensor "
                "was identified in the model state. Rotation was not applied."));
    frame();
    // The frame still runs, with the key from the file: 42 instead of a rotated value.
    EXPECT_EQ(graph->calls.back()[9].data<std::uint32_t>()[1], 42u);
}

TEST_F(ModelGraphTest, StateTensorsAreReadUpToTheFirstMissingIndex)
{
    qlmlx::SafetensorsMap state = standard_state();
    const std::int32_t extra = 9;
    // state_3 is absent, so the reading ends after state_2 and this tensor is not picked up. Nine
    // fixed inputs and three state tensors make the 12 expected below.
    state.emplace("state_4", array(&extra, Shape{1}));
    state.emplace("unrelated", array(&extra, Shape{1}));
    write_state(state);
    MLXEngine::Impl& engine = make_engine();
    ASSERT_TRUE(engine.load_model(graph_path));
    frame();
    EXPECT_EQ(graph->calls.back().size(), 12u);
}

TEST_F(ModelGraphTest, FailedLoadsLeaveNothingThatLooksLoaded)
{
    const std::int32_t value = 1;
    // The state file exists and can be read but has no state_0, which is a different failure from
    // the missing file further down.
    write_state({{"not_state", array(&value, Shape{1})}});
    MLXEngine::Impl& engine = make_engine();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(engine.load_model(graph_path));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("[MLXEngine] Failed to load any state arrays"),
              std::string::npos);
    EXPECT_FALSE(engine.is_loaded());
    std::vector<float> l(1920), r(1920);
    EXPECT_FALSE(engine.generate_frame(l.data(), r.data(), nullptr));

    // A loaded model replaced by a graph whose state file is missing.
    write_state(standard_state());
    // Loading a good model first shows that the failed replacement also discards the old one,
    // instead of leaving it to answer for the new path.
    ASSERT_TRUE(engine.load_model(graph_path));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(engine.load_model((dir / "elsewhere.mlxfn").string()));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("[MLXEngine] Failed to load model: "), std::string::npos);
    EXPECT_FALSE(engine.is_loaded());
}

TEST_F(ModelGraphTest, AudioDtypesAreConvertedOrSilenced)
{
    write_state(standard_state());
    MLXEngine::Impl& engine = make_engine();
    ASSERT_TRUE(engine.load_model(graph_path));
    // Filled with 9.0 so that a sample the engine leaves unwritten cannot pass for converted audio
    // or for silence.
    std::vector<float> l(1920, 9.0f), r(1920, 9.0f);
    graph->audio_dtype = qlmlx::int16;
    ASSERT_TRUE(engine.generate_frame(l.data(), r.data(), nullptr));
    EXPECT_EQ(l[0], -1.0f);
    EXPECT_EQ(l[1], 0.5f);
    // The last right sample is element 3839 of the graph's output, which checks the far end of the
    // second half.
    EXPECT_EQ(r[1919], 0.5f);
    graph->audio_dtype = qlmlx::int32;
    // An audio type without a conversion still counts as a generated frame: the call returns true
    // and overwrites the previous 0.5 samples with zeros.
    ASSERT_TRUE(engine.generate_frame(l.data(), r.data(), nullptr));
    EXPECT_EQ(l, std::vector<float>(1920, 0.0f));
    EXPECT_EQ(r, std::vector<float>(1920, 0.0f));
}

TEST_F(ModelGraphTest, ParametersReachTheGraphUnchangedAndGraphErrorsPropagate)
{
    write_state(standard_state());
    MLXEngine::Impl& engine = make_engine();
    ASSERT_TRUE(engine.load_model(graph_path));
    // 0 and -1 are unusual settings, chosen to show that the engine passes them on without
    // clamping.
    engine.top_k = 0;
    engine.temperature = -1.0f;
    engine.drumless = true;
    engine.commit_style_tokens({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    frame();
    const std::vector<array>& inputs = graph->calls.back();
    EXPECT_EQ(inputs[2].data<std::int32_t>()[0], 0);
    EXPECT_EQ(inputs[1].data<float>()[0], -1.0f);
    // Token 1 arrives as 1 + 7 = 8. Index 140 in the next check is the last of the 141 condition
    // values.
    EXPECT_EQ(inputs[0].data<std::int32_t>()[0], 8);
    EXPECT_EQ(inputs[0].data<std::int32_t>()[140], 7);

    graph->fail = true;
    std::vector<float> l(1920), r(1920);
    EXPECT_THROW(engine.generate_frame(l.data(), r.data(), nullptr), std::runtime_error);
    // The state handed to the failed call is gone; the next frame starts from the base state.
    graph->fail = false;
    // The failed call was given counter 1. Going on from it would put 2.0 in the left channel,
    // whereas 1.0 means counter 0, the base state.
    EXPECT_EQ(frame().left, 1.0f);
    EXPECT_EQ(graph->calls.back().size(), 12u);
}

// The graph is the only owner of the state it is handed, so it may update it in
// place; the state a reset shares with the base state is never handed over alone.
TEST_F(ModelGraphTest, TheWorkingStateIsHandedToTheGraph)
{
    write_state(standard_state());
    MLXEngine::Impl& engine = make_engine();
    ASSERT_TRUE(engine.load_model(graph_path));
    for (int i = 0; i < 3; ++i) frame();
    engine.reset_state();
    frame();
    const std::vector<bool> shared(3, false), sole(3, true);
    ASSERT_EQ(graph->state_handed_over.size(), 4u);
    // Right after loading, the working state shares its buffers with the base state. The second
    // and third calls get arrays the graph itself returned, which have no other owner, and the
    // reset brings the sharing back for the fourth.
    EXPECT_EQ(graph->state_handed_over[0], shared);
    EXPECT_EQ(graph->state_handed_over[1], sole);
    EXPECT_EQ(graph->state_handed_over[2], sole);
    EXPECT_EQ(graph->state_handed_over[3], shared);
}

TEST_F(ModelGraphTest, GuidanceSlicesThatDisagreeAreReportedAndSliceZeroIsUsed)
{
    qlmlx::SafetensorsMap state = standard_state();
    std::vector<std::int32_t> previous(24, 6);
    // emplace does not replace an existing key, so the one-slice tensor has to be erased before
    // the two-slice one can go in.
    state.erase("state_1");
    state.emplace("state_1", array(previous.data(), Shape{1, 2, 1, 12}));
    write_state(state);
    graph->previous_slices = 2;
    MLXEngine::Impl& engine = make_engine();
    ASSERT_TRUE(engine.load_model(graph_path));
    ::testing::internal::CaptureStderr();
    const Frame f = frame();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The reported code comes from slice 0 with its offset removed. The warning shows raw values,
    // so both are rebuilt here: a code of 60 would be 3138 in slice 0 and 3139 in slice 1.
    const std::int32_t code3 = f.tokens[3];
    EXPECT_NE(err.find("[MLXEngine] WARNING: CFG-broadcast assumption violated in tokens_out \xE2\x80\x94 CFG slice 1 "
                       "codebook 3 differs from slice 0 (got " +
                       std::to_string(code3 + 6 + 3 * 1024 + 1) + " vs " + std::to_string(code3 + 6 + 3 * 1024) + ")."),
              std::string::npos)
        << err;
}

TEST(MLXEngineFacade, OutOfRangeSlotsAnswerNeutrallyAndMovesTransferTheImplementation)
{
    MLXEngine engine;
    // An index above or below the slots yields the neutral 0 or an empty text, not an exception.
    EXPECT_EQ(engine.get_prompt_status(6), 0);
    EXPECT_EQ(engine.get_prompt_status(-1), 0);
    EXPECT_EQ(engine.get_cached_text(7), "");
    EXPECT_EQ(engine.get_cached_text(-1), "");
    EXPECT_EQ(MLXEngine::get_rvq_depth(), 12);
    engine.set_top_k(0);
    engine.set_temperature(-1.0f);
    MLXEngine moved(std::move(engine));
    // The move leaves the source without an implementation, while the parameters set before it are
    // found in the new object.
    EXPECT_EQ(engine.impl(), nullptr);  // NOLINT(bugprone-use-after-move): checking the moved-from state
    EXPECT_EQ(moved.get_top_k(), 0);
    EXPECT_EQ(moved.get_temperature(), -1.0f);
}

TEST_F(ModelGraphTest, UnloadFreesTheModelButKeepsParameters)
{
    write_state(standard_state());
    MLXEngine::Impl& engine = make_engine();
    ASSERT_TRUE(engine.load_model(graph_path));
    // 7 differs from the default of 100, so the check after unload can tell a kept value from a
    // restored default.
    engine.top_k = 7;
    engine.unload();
    EXPECT_FALSE(engine.is_loaded());
    EXPECT_EQ(engine.top_k.load(), 7);
    std::vector<float> l(1920), r(1920);
    EXPECT_FALSE(engine.generate_frame(l.data(), r.data(), nullptr));
}

}  // namespace
}  // namespace magentart::core
