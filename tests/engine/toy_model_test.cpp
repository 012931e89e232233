// The engine on the toy music model exported by MLX: its first frames' codes
// are known, and its audio is a closed form of the codes.
#include <gtest/gtest.h>

#include <vector>

#include "mlx_engine_impl.h"
#include "toy_weights.h"

namespace magentart::core {
namespace {

using quietlume_test::toy_left;
using quietlume_test::toy_right;
using quietlume_test::ToyWeights;

// The style the fixture's frames were made with (condition positions 0..5 are
// these + 7: 108, 257, 340, 519, 14, 1007).
const std::vector<std::int32_t> kFixtureStyle = {101, 250, 333, 512, 7, 1000, 0, 0, 0, 0, 0, 0};
// Row k belongs to frame k of a take that starts from the model's first state, with the style
// above and the seed rotation left alone.
const std::vector<std::vector<std::int32_t>> kFixtureCodes = {
    {2, 0, 126, 771, 900, 985, 702, 758, 574, 448, 661, 932},
    {779, 86, 259, 987, 37, 741, 326, 742, 132, 468, 896, 615},
    {785, 84, 259, 43, 284, 285, 328, 744, 589, 461, 353, 618},
};

// The codes start at -1, a value absent from the fixture, so a code the engine failed to write
// cannot pass for a right one.
struct ToyFrame {
    std::vector<float> left = std::vector<float>(1920);
    std::vector<float> right = std::vector<float>(1920);
    std::vector<std::int32_t> codes = std::vector<std::int32_t>(12, -1);
};

// Continues from wherever the engine's take stands, so the first result is the take's opening
// frame only after a load or a reset.
std::vector<ToyFrame> generate(MLXEngine::Impl& engine, int count)
{
    std::vector<ToyFrame> frames(static_cast<std::size_t>(count));
    for (ToyFrame& f : frames) EXPECT_TRUE(engine.generate_frame(f.left.data(), f.right.data(), f.codes.data()));
    return frames;
}

TEST(ToyModel, FirstFramesHaveTheFixtureCodesAndTheirClosedFormAudio)
{
    ToyWeights weights("engine");
    MLXEngine::Impl engine;
    ASSERT_TRUE(engine.load_model(weights.graph()));
    engine.commit_style_tokens(kFixtureStyle);
    const std::vector<ToyFrame> frames = generate(engine, 3);
    for (std::size_t k = 0; k < frames.size(); ++k) {
        EXPECT_EQ(frames[k].codes, kFixtureCodes[k]) << "frame " << k;
        const auto& c = kFixtureCodes[k];
        for (int i = 0; i < 1920; ++i) {
            // Left follows codes 0 and 1, right follows codes 0 and 2: for frame 0 that is (2, 0)
            // and (2, 126). The assertion ends the test at the first wrong sample instead of
            // reporting thousands.
            ASSERT_NEAR(frames[k].left[i], toy_left(c[0], c[1], i), 1e-4f) << k << ":" << i;
            ASSERT_NEAR(frames[k].right[i], toy_right(c[0], c[2], i), 1e-4f) << k << ":" << i;
        }
    }
}

TEST(ToyModel, RotationZeroRepeatsTheTakeAndAnotherRotationChangesIt)
{
    ToyWeights weights("rotation");
    MLXEngine::Impl engine;
    ASSERT_TRUE(engine.load_model(weights.graph()));
    engine.commit_style_tokens(kFixtureStyle);
    // Moves the take on, so that the reset has something to undo. The style is not committed again
    // and must survive the reset.
    generate(engine, 2);
    engine.reset_state();
    EXPECT_EQ(generate(engine, 1)[0].codes, kFixtureCodes[0]);

    engine.seed_rotation = 3;
    engine.reset_state();
    const std::vector<ToyFrame> rotated = generate(engine, 3);
    EXPECT_NE(rotated[0].codes, kFixtureCodes[0]);
    engine.reset_state();
    // Comparing the third frame shows that the repeat holds beyond the opening one.
    EXPECT_EQ(generate(engine, 3)[2].codes, rotated[2].codes);
}

}  // namespace
}  // namespace magentart::core
