// The four encoders over generated models: what goes into each model, what is
// read back, and models of the wrong shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "demo_assets.h"
#include "mlx_engine_impl.h"
#include "numpy_random_state.h"

namespace magentart::core {
namespace {

using quietlume::tflite::ModelWriter;
using quietlume::tflite::Options;
namespace ops = quietlume::tflite::ops;
using quietlume_test::DemoAssets;

// A text encoder that returns its own inputs: ids (as floats) in values
// 0..127, the mask in 128..255, zeros after.
ModelWriter probe_text_encoder(bool mask_first)
{
    ModelWriter w;
    int ids = -1, mask = -1;
    // The order of the w.input calls fixes the input indices, so the flag swaps the position of
    // ids and mask. An engine that relied on position would fail one of the two variants.
    if (mask_first) mask = w.input("mask", kTfLiteFloat32, {1, 128});
    ids = w.input("ids", kTfLiteInt32, {1, 128});
    if (!mask_first) mask = w.input("mask", kTfLiteFloat32, {1, 128});
    // Concatenation needs operands of one type, so the integer ids become floats before they are
    // joined with the mask.
    const int ids_f = w.tensor("ids_f", kTfLiteFloat32, {1, 128});
    w.op(ops::kCast, {ids}, {ids_f});
    const int both = w.tensor("both", kTfLiteFloat32, {1, 256});
    w.op(ops::kConcatenation, {ids_f, mask}, {both}, Options(10).i32(0, 1));
    // One row of {before, after} per dimension. 512 zeros after the 256 values bring the output to
    // the 768 floats an embedding holds.
    const int paddings = w.constantI32("paddings", {2, 2}, {0, 0, 0, 512});
    const int out = w.tensor("out", kTfLiteFloat32, {1, 768});
    w.op(ops::kPad, {both, paddings}, {out});
    w.output(out);
    return w;
}

// A model of one float input and one output of the given type and size.
ModelWriter sized_model(int in_size, int out_size, TfLiteType out_type)
{
    ModelWriter w;
    const int x = w.input("x", kTfLiteFloat32, {1, in_size});
    // Every weight is 0.01, so all outputs have the same value. The tests that use these models
    // depend on sizes and types, not on what is computed.
    const int kernel = w.constantF32("w", {out_size, in_size},
                                     std::vector<float>(static_cast<std::size_t>(out_size * in_size), 0.01f));
    const int y = w.tensor("y", kTfLiteFloat32, {1, out_size});
    // The -1 marks the optional bias input as absent.
    w.op(ops::kFullyConnected, {x, kernel, -1}, {y}, Options(8));
    if (out_type == kTfLiteFloat32) {
        w.output(y);
    } else {
        const int codes = w.tensor("codes", out_type, {1, out_size});
        w.op(ops::kCast, {y}, {codes});
        w.output(codes);
    }
    return w;
}

// The assets are declared before the engine, so the engine is destroyed first, while its model
// files still exist. Tests replace or remove files before calling init, which hands the directory
// to the engine.
struct Loaded {
    explicit Loaded(const std::string& tag) : assets(tag) {}
    bool init() { return engine.init_assets(assets.resources(), "musiccoca"); }
    DemoAssets assets;
    MLXEngine::Impl engine;
};

TEST(PromptEncoders, TextEncoderGetsLowercasedIdsAfterTheStartIdAndTheMaskInEitherInputOrder)
{
    for (bool mask_first : {false, true}) {
        Loaded t("text" + std::to_string(mask_first));
        t.assets.replace("text_encoder.tflite", probe_text_encoder(mask_first));
        // Without the mapper the output is neither mixed with noise nor scaled, so ids and mask
        // can be read back as exact numbers.
        t.assets.remove("mapper.tflite");  // raw encoder output
        ASSERT_TRUE(t.init());

        Embedding empty{}, warm{}, lower{}, longest{};
        ASSERT_TRUE(t.engine.encode_single_prompt("", empty));
        // Empty text still produces the start id 1 at position 0. The mask is 0 for that position
        // and 1 for the 127 padding positions, so 1 means unused.
        EXPECT_EQ(empty[0], 1.0f);
        EXPECT_TRUE(std::all_of(empty.begin() + 1, empty.begin() + 128, [](float v) { return v == 0.0f; }));
        EXPECT_EQ(empty[128], 0.0f);
        EXPECT_TRUE(std::all_of(empty.begin() + 129, empty.begin() + 256, [](float v) { return v == 1.0f; }));

        ASSERT_TRUE(t.engine.encode_single_prompt("Warm RHODES", warm));
        ASSERT_TRUE(t.engine.encode_single_prompt("warm rhodes", lower));
        EXPECT_EQ(warm, lower);
        EXPECT_EQ(warm[0], 1.0f);
        EXPECT_GT(warm[1], 1.0f);

        std::string long_text;
        // 200 words are more than the 128 positions can take. The ids are cut to 127 after the
        // start id, no padding is left, and the mask is 0 throughout.
        for (int i = 0; i < 200; ++i) long_text += "piano ";
        ASSERT_TRUE(t.engine.encode_single_prompt(long_text, longest));
        EXPECT_EQ(longest[0], 1.0f);
        EXPECT_TRUE(std::all_of(longest.begin() + 1, longest.begin() + 128, [](float v) { return v > 1.0f; }));
        EXPECT_TRUE(std::all_of(longest.begin() + 128, longest.begin() + 256, [](float v) { return v == 0.0f; }));
    }
}

TEST(PromptEncoders, MapperAddsTheFixedNoiseAndNormalises)
{
    Loaded with_mapper("mapper");
    ASSERT_TRUE(with_mapper.init());
    Embedding raw_copy{};
    {
        Loaded without("nomapper");
        without.assets.remove("mapper.tflite");
        ASSERT_TRUE(without.init());
        // The same text through an engine without the mapper gives the vector the mapper starts
        // from.
        ASSERT_TRUE(without.engine.encode_single_prompt("calm piano", raw_copy));
    }
    Embedding first{}, second{};
    ASSERT_TRUE(with_mapper.engine.encode_single_prompt("calm piano", first));
    ASSERT_TRUE(with_mapper.engine.encode_single_prompt("calm piano", second));
    // Equal results show that the noise starts from the same seed for each prompt instead of
    // running on from the previous one.
    EXPECT_EQ(first, second);

    // The demo mapper adds noise / 20; the engine then scales to length 1.
    detail::NumpyRandomState random(0);
    Embedding expected{};
    float sum = 0.0f;
    for (int k = 0; k < kEmbeddingSize; ++k) {
        // One Gaussian is drawn per element in index order, so this loop must not skip or reorder
        // elements or the noise would no longer line up with the engine's.
        expected[k] = raw_copy[k] + static_cast<float>(random.next_gauss()) * 0.05f;
        sum += expected[k] * expected[k];
    }
    double norm = 0.0;
    for (int k = 0; k < kEmbeddingSize; ++k) {
        EXPECT_NEAR(first[k], expected[k] / std::sqrt(sum), 1e-5f) << k;
        norm += static_cast<double>(first[k]) * static_cast<double>(first[k]);
    }
    EXPECT_NEAR(norm, 1.0, 1e-5);
}

TEST(PromptEncoders, AudioPromptCodes)
{
    Loaded t("audio");
    ASSERT_TRUE(t.init());
    Embedding out{};
    // No samples at all has its own code, -5, distinct from the -4 for a wrong output size and the
    // -1 for a missing model further down.
    EXPECT_EQ(t.engine.encode_audio_prompt({}, out), -5);
    // Shorter than the preprocessor's input (zero-padded) and longer (cut).
    std::vector<float> tone(24000);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
    ASSERT_EQ(t.engine.encode_audio_prompt(tone, out), 0);
    std::vector<float> longer = tone;
    // The tone followed by zeros is what the engine's own padding produces, and the cut removes
    // zeros alone, so both lengths must give the same embedding.
    longer.resize(96000, 0.0f);
    Embedding padded{};
    ASSERT_EQ(t.engine.encode_audio_prompt(longer, padded), 0);
    EXPECT_EQ(out, padded);

    Loaded wrong("audio1024");
    // 1024 floats are 4096 bytes, where an embedding of 768 floats takes 3072.
    wrong.assets.replace("music_encoder.tflite", quietlume::demo::music_encoder(1024));
    ASSERT_TRUE(wrong.init());
    testing::internal::CaptureStderr();
    EXPECT_EQ(wrong.engine.encode_audio_prompt(tone, out), -4);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "[MLXEngine] Unexpected music_encoder output size: 4096 bytes, expected 3072"),
              std::string::npos);

    Loaded missing("audiomissing");
    missing.assets.remove("audio_preprocessor.tflite");
    // A missing preprocessor does not stop init. The failure appears when an audio prompt is
    // encoded.
    ASSERT_TRUE(missing.init());
    EXPECT_EQ(missing.engine.encode_audio_prompt(tone, out), -1);
}

TEST(PromptEncoders, ModelsOfTheWrongSizeFailInsteadOfBeingOverread)
{
    Loaded short_text("shorttext");
    short_text.assets.replace("text_encoder.tflite", sized_model(128, 512, kTfLiteFloat32));
    ASSERT_TRUE(short_text.init());
    Embedding out{};
    out.fill(7.0f);
    // The float input takes the 128 mask values; the output holds 512 floats, not 768.
    EXPECT_FALSE(short_text.engine.encode_single_prompt("calm", out));

    Loaded quantizers("quantizers");
    ASSERT_TRUE(quantizers.init());
    // Starts with one stale value to show that a successful call replaces the contents instead of
    // appending to them.
    std::vector<std::int32_t> tokens{5};
    Embedding mix{};
    mix[0] = 1.0f;
    ASSERT_TRUE(quantizers.engine.quantize_embedding(mix, tokens));
    EXPECT_EQ(tokens.size(), 12u);
    for (std::int32_t code : tokens) EXPECT_TRUE(code >= 0 && code < 1024);

    struct Case {
        const char* name;
        ModelWriter model;
    };
    // Each model departs from 768 floats in and 12 int32 codes out in a single respect: the number
    // of codes, their type or the input size.
    const std::vector<Case> wrong = {
        {"eight codes", sized_model(768, 8, kTfLiteInt32)},
        {"float codes", sized_model(768, 12, kTfLiteFloat32)},
        {"small input", sized_model(512, 12, kTfLiteInt32)},
    };
    for (const Case& c : wrong) {
        // The position in the vector, found by pointer subtraction, gives every case its own asset
        // tag.
        Loaded t(std::string("quantizer") + std::to_string(&c - wrong.data()));
        t.assets.replace("pretrained_vector_quantizer.tflite", c.model);
        ASSERT_TRUE(t.init()) << c.name;
        std::vector<std::int32_t> kept{9};
        EXPECT_FALSE(t.engine.quantize_embedding(mix, kept)) << c.name;
        // A failed call leaves the caller's tokens as they were.
        EXPECT_EQ(kept, std::vector<std::int32_t>{9}) << c.name;
    }
}

TEST(PromptEncoders, AudioSlotOperations)
{
    // No assets are loaded, so the samples set below cannot be encoded and the slot keeps the
    // embedding it was given directly.
    MLXEngine::Impl engine;
    Embedding value{};
    value.fill(0.25f);
    engine.set_audio_embedding(2, value.data());
    Embedding read{};
    EXPECT_TRUE(engine.get_audio_embedding(2, read.data()));
    EXPECT_EQ(read, value);
    EXPECT_EQ(engine.get_cached_text(2), "audio");
    EXPECT_FALSE(engine.get_audio_embedding(7, read.data()));
    EXPECT_FALSE(engine.get_audio_embedding(-1, read.data()));

    // Samples not yet encoded: the slot answers with its old embedding.
    const std::vector<float> samples(100, 0.1f);
    // Slot 7 does not exist. The call has no effect on slot 2, which is read back below.
    engine.set_audio_prompt_samples(7, "x", samples.data(), samples.size());
    engine.set_audio_prompt_samples(2, "preset", samples.data(), samples.size());
    // Waits for the background work to end, so the reads that follow cannot race with it.
    engine.join_worker();
    EXPECT_TRUE(engine.get_audio_embedding(2, read.data()));
    EXPECT_EQ(read, value);
    // A count of 0 clears the slot.
    engine.set_audio_prompt_samples(2, "preset", samples.data(), 0);
    EXPECT_FALSE(engine.get_audio_embedding(2, read.data()));
    // Clearing removes the label together with the embedding.
    EXPECT_EQ(engine.get_cached_text(2), "");
}

}  // namespace
}  // namespace magentart::core
