// Steering files and generation-state files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "demo_assets.h"
#include "mlx_engine_impl.h"
#include "qlmlx/mlx.h"
#include "realtime_runner.h"

namespace magentart::core {
namespace {

// The facade forwards every parameter: its operations and the implementation's
// take the same arguments (a dropped one would show here, not at run time).
template <typename>
struct Signature;
// Strips the class from a member function pointer type, so that members of two different classes
// can be compared by return type and parameters alone. The primary template is left undefined: a
// member that fits neither specialisation stops the build.
template <typename C, typename R, typename... A>
struct Signature<R (C::*)(A...)> {
    using type = R(A...);
};
// Const methods need their own match. The const is kept in the resulting type, so a method that is
// const in one class and not in the other also counts as a difference.
template <typename C, typename R, typename... A>
struct Signature<R (C::*)(A...) const> {
    using type = R(A...) const;
};
// Taking the address of an overloaded method is ambiguous here, so each name passed in needs a
// single overload in both classes. Default arguments are not part of the type and are not
// compared.
#define QL_SAME_SIGNATURE(name)                                                      \
    static_assert(std::is_same_v<Signature<decltype(&MLXEngine::name)>::type,        \
                                 Signature<decltype(&MLXEngine::Impl::name)>::type>, \
                  #name " differs between the engine and its implementation")
QL_SAME_SIGNATURE(init_assets);
QL_SAME_SIGNATURE(load_model);
QL_SAME_SIGNATURE(load_pca_file);
QL_SAME_SIGNATURE(load_pca_data);
QL_SAME_SIGNATURE(load_prefill_model);
QL_SAME_SIGNATURE(prefill_state);
QL_SAME_SIGNATURE(prefill_state_from_tokens);
QL_SAME_SIGNATURE(prefill_silence);
QL_SAME_SIGNATURE(save_state);
QL_SAME_SIGNATURE(load_state);
QL_SAME_SIGNATURE(set_audio_embedding);
QL_SAME_SIGNATURE(get_audio_embedding);
QL_SAME_SIGNATURE(set_audio_prompt_samples);
QL_SAME_SIGNATURE(reblend_musiccoca_tokens);
QL_SAME_SIGNATURE(get_cached_text);
#undef QL_SAME_SIGNATURE

using quietlume_test::DemoAssets;

// Makes a tensor of count copies of value. An empty shape means one dimension, so floats(768,
// 0.1f) has shape {768}; a given shape has to hold exactly count elements, because the buffer
// behind it has that length.
qlmlx::array floats(std::size_t count, float value, qlmlx::Shape shape = {})
{
    std::vector<float> values(count, value);
    if (shape.empty()) shape = {static_cast<std::int32_t>(count)};
    return qlmlx::array(values.data(), shape);
}

// Each test starts with a new engine that has no steering data, and with assets whose name carries
// the test's own name, so no two tests here use the same one.
class Steering : public ::testing::Test {
protected:
    std::string write(const std::string& name, const qlmlx::SafetensorsMap& tensors)
    {
        const std::string path = assets.scratch(name + ".safetensors");
        qlmlx::save_safetensors(path, tensors);
        return path;
    }
    DemoAssets assets{"steering-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
    MLXEngine::Impl engine;
};

TEST_F(Steering, ComponentsAndCentroidsFromAFile)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The numbering has a gap at component_2, so component_3 is not counted and two components
    // remain. Of the other tensors only Dusk becomes a centroid: explained_variance is not taken
    // for one, and bad, with 10 values, is reported without failing the load.
    const std::string path = write("pca", {{"component_0", floats(768, 0.1f)},
                                           {"component_1", floats(768, 0.2f)},
                                           {"component_3", floats(768, 0.3f)},
                                           {"explained_variance", floats(4, 1.0f)},
                                           {"Dusk", floats(768, 0.5f)},
                                           {"bad", floats(10, 0.5f)}});
    ASSERT_TRUE(engine.load_pca_file(path));
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(engine.pca_component_count(), 2);
    EXPECT_EQ(engine.pca_centroid_count(), 1);
    // The key in the file is Dusk; the centroid is registered under its lower-case name.
    EXPECT_NE(out.find("[MagentaRT] Loaded custom named centroid: dusk\n"), std::string::npos);
    EXPECT_NE(out.find("[MagentaRT] Loaded PCA corpus mean and 2 components\n"), std::string::npos);
    EXPECT_NE(err.find("[MagentaRT] Custom centroid 'bad' has wrong size: 10 (expected 768)\n"), std::string::npos);

    // A half-precision 1 x 768 centroid is converted.
    std::vector<std::uint16_t> halves(768, 0x3C00);  // 1.0
    qlmlx::array half(halves.data(), qlmlx::Shape{1, 768}, qlmlx::Dtype::Float16);
    ASSERT_TRUE(engine.load_pca_file(write("half", {{"component_0", floats(768, 0.1f)}, {"Calm", half}})));
    // Both counts describe the second file alone. A successful load replaces what was there: Calm
    // does not join dusk to make two, and the two earlier components give way to one.
    EXPECT_EQ(engine.pca_centroid_count(), 1);
    EXPECT_EQ(engine.pca_component_count(), 1);
}

TEST_F(Steering, RefusedFilesKeepTheDataInUse)
{
    ASSERT_TRUE(engine.load_pca_file(write("good", {{"component_0", floats(768, 0.1f)}, {"dusk", floats(768, 1.0f)}})));
    testing::internal::CaptureStderr();
    // This file and the next hold a valid centroid, dawn. Merging it before the components are
    // checked would raise the centroid count to 2, and clearing the old data first would lose the
    // component, so the counts of 1 and 1 below show that a refusal changes neither.
    EXPECT_FALSE(engine.load_pca_file(write("nocomponent", {{"dawn", floats(768, 1.0f)}})));
    // A component shorter than an embedding would be read past its end.
    EXPECT_FALSE(
        engine.load_pca_file(write("short", {{"component_0", floats(100, 0.1f)}, {"dawn", floats(768, 1.0f)}})));
    EXPECT_FALSE(engine.load_pca_file(assets.scratch("missing.safetensors")));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[MagentaRT] PCA file missing required 'component_0' key (need at least one component)"),
              std::string::npos);
    EXPECT_NE(err.find("[MagentaRT] Failed to load PCA file: "), std::string::npos);
    EXPECT_EQ(engine.pca_component_count(), 1);
    EXPECT_EQ(engine.pca_centroid_count(), 1);

    // In-memory components: at most six; a count of 0 still marks the data loaded.
    const std::vector<float> nine(9 * 768, 0.5f);
    // Nine rows of 768 are offered and the first argument may be null. The count is cut to 6, and
    // the centroid that came from the file stays, since this call replaces components only.
    EXPECT_TRUE(engine.load_pca_data(nullptr, nine.data(), 9));
    EXPECT_EQ(engine.pca_component_count(), 6);
    EXPECT_EQ(engine.pca_centroid_count(), 1);
}

TEST_F(Steering, NamedCentroidStandsInForAPromptAndComponentsMoveTheMix)
{
    ASSERT_TRUE(engine.init_assets(assets.resources(), "musiccoca"));
    engine.set_text_prompts({":Dusk"}, {1.0f});
    // The style is worked out apart from the call that sets the prompts, so the cached text and
    // the tokens are read only after this join.
    engine.join_worker();
    EXPECT_EQ(engine.get_cached_text(0), ":Dusk");  // encoded as text without steering data
    const std::vector<std::int32_t> as_text = engine.style_tokens();

    ASSERT_TRUE(
        engine.load_pca_file(write("pca", {{"component_0", floats(768, 0.05f)}, {"Dusk", floats(768, 0.02f)}})));
    engine.log.take();
    // The same text and weight as before, so a difference in the tokens comes from the centroid
    // that has been loaded in between.
    engine.set_text_prompts({":Dusk"}, {1.0f});
    engine.join_worker();
    // The lower-case text shows which path was taken: the prompt matched the centroid whatever its
    // case, where the plain text path kept the capital.
    EXPECT_EQ(engine.get_cached_text(0), ":dusk");
    EXPECT_NE(engine.style_tokens(), as_text);
    const std::vector<std::int32_t> centroid = engine.style_tokens();

    // Only the first prompt has weight, and only component_0 is loaded, so the first entry of push
    // is the one that can move the mix.
    const float weights[6] = {1, 0, 0, 0, 0, 0};
    const float push[6] = {3.0f, 0, 0, 0, 0, 0};
    ASSERT_TRUE(engine.reblend_musiccoca_tokens(weights, 6, push, 6));
    EXPECT_NE(engine.style_tokens(), centroid);
    // Going back to zero offsets must give exactly the centroid's tokens again. Each reblend
    // therefore starts from the prompt's own embedding, not from the previous result; otherwise
    // the push of 3 would linger.
    const float none[6] = {};
    ASSERT_TRUE(engine.reblend_musiccoca_tokens(weights, 6, none, 6));
    EXPECT_EQ(engine.style_tokens(), centroid);
}

class StateFiles : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so the tests can rely on a loaded
    // model.
    void SetUp() override { ASSERT_TRUE(engine.load_model(quietlume_test::demo_graph())); }
    std::string path(const std::string& name) const { return assets.scratch(name); }
    DemoAssets assets{"state-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
    MLXEngine::Impl engine;
};

TEST_F(StateFiles, SaveAndLoadAgreeOnThePathAndTheLoadedStateIsWhereResetsReturn)
{
    float left[1920], right[1920];
    std::int32_t codes[12];
    ASSERT_TRUE(engine.generate_frame(left, right, codes));
    ASSERT_TRUE(engine.generate_frame(left, right, codes));
    // The name does not end in .safetensors. The file has to appear under exactly this name, with
    // nothing appended, or load_state would not find it under the path the caller used.
    const std::string saved = path("take.bin");
    ASSERT_TRUE(engine.save_state(saved));
    EXPECT_TRUE(std::filesystem::exists(saved));
    EXPECT_FALSE(std::filesystem::exists(saved + ".safetensors"));
    // The first frame after the save, and so the frame that the saved state must lead to.
    std::int32_t third[12];
    ASSERT_TRUE(engine.generate_frame(left, right, third));

    ASSERT_TRUE(engine.load_state(saved));
    // Not before the next reset...
    std::int32_t fourth[12];
    ASSERT_TRUE(engine.generate_frame(left, right, fourth));
    // The load alone did not move the running take; this reset does. The saved state follows two
    // frames, so the next frame must repeat the twelve codes of third, not continue after fourth.
    engine.reset_state();
    std::int32_t again[12];
    ASSERT_TRUE(engine.generate_frame(left, right, again));
    EXPECT_TRUE(std::equal(third, third + 12, again));

    // Factory reset returns to the model's own first frame.
    engine.reset_to_factory();
    // An engine that has never loaded a state file supplies the reference. Equal first codes show
    // that the factory reset has dropped the loaded state as the point to return to.
    MLXEngine::Impl fresh;
    ASSERT_TRUE(fresh.load_model(quietlume_test::demo_graph()));
    std::int32_t first[12], factory_first[12];
    ASSERT_TRUE(fresh.generate_frame(left, right, first));
    ASSERT_TRUE(engine.generate_frame(left, right, factory_first));
    EXPECT_TRUE(std::equal(first, first + 12, factory_first));
}

TEST_F(StateFiles, MismatchedFilesAreRefusedWithTheirLine)
{
    const qlmlx::SafetensorsMap model =
        qlmlx::load_safetensors(std::string(QL_DEMO_WEIGHTS_DIR) + "/models/mrt2_small/mrt2_small_state.safetensors")
            .first;
    // Removing state_1 makes a gap only if it exists, and state_0 has to remain for the file to
    // count as incomplete rather than empty.
    ASSERT_GE(model.size(), 2u);
    // Works on a copy, so the model's tensors stay whole for the other cases.
    auto without = [&](std::size_t skip) {
        qlmlx::SafetensorsMap copy = model;
        copy.erase("state_" + std::to_string(skip));
        return copy;
    };
    const qlmlx::array& first = model.at("state_0");

    qlmlx::SafetensorsMap reshaped = model;
    // Twice the elements in one dimension, so the shape differs whatever the rank of the model's
    // tensor.
    reshaped["state_0"] = floats(first.size() * 2, 0.0f);
    qlmlx::SafetensorsMap retyped = model;
    std::vector<std::int32_t> wrong_type(first.size(), 0);
    // Picks a type the model's tensor does not have, int32 for a float32 tensor and float32 for
    // others, and keeps the shape so that the type is the only difference.
    retyped["state_0"] = first.dtype() == qlmlx::Dtype::Float32 ? qlmlx::array(wrong_type.data(), first.shape())
                                                                : floats(first.size(), 0.0f, first.shape());

    // The line is the start of the expected message; the path of the refused file follows it
    // directly.
    struct Case {
        std::string name;
        qlmlx::SafetensorsMap tensors;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"gap", without(1), "State count mismatch in "},
        {"none", qlmlx::SafetensorsMap{{"other", floats(2, 0.0f)}}, "Failed to load any state arrays from "},
        {"shape", reshaped, "State[0] shape mismatch in "},
        {"type", retyped, "State[0] dtype mismatch in "},
    };
    for (const Case& c : cases) {
        const std::string file = path(c.name + ".safetensors");
        qlmlx::save_safetensors(file, c.tensors);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(engine.load_state(file)) << c.name;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("[MLXEngine] " + c.line + file), std::string::npos) << c.name << ": " << err;
    }
    // Both failures come back as false with a message, not as an exception. Saving does not create
    // a missing folder.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(engine.load_state(path("missing.safetensors")));
    EXPECT_FALSE(engine.save_state(path("no-such-folder/take.safetensors")));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[MLXEngine] Failed to load state: "), std::string::npos);
    EXPECT_NE(err.find("[MLXEngine] Failed to save state: "), std::string::npos);
}

TEST(RunnerStateFiles, SavingAndLoadingKeepGenerationRunningAndPrimingFailuresLeaveItStopped)
{
    DemoAssets assets("runner-state");
    RealtimeRunner runner;
    ASSERT_TRUE(runner.load(assets.resources(), "musiccoca", quietlume_test::demo_graph()));
    // Loading starts generation by itself; no call to start is needed.
    ASSERT_TRUE(runner.is_running());
    const std::string file = assets.scratch("running.state");
    ASSERT_TRUE(runner.save_state(file));
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_TRUE(runner.is_running());
    ASSERT_TRUE(runner.load_state(file));
    EXPECT_TRUE(runner.is_running());
    runner.reset_to_factory();
    EXPECT_TRUE(runner.is_running());

    // The capture only keeps the expected failure message out of the test output; its text is not
    // checked.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(runner.prefill_silence(10, {}));
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(runner.is_running());
}

}  // namespace
}  // namespace magentart::core
