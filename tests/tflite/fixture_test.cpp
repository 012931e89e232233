// Every fixture model reproduces the reference outputs LiteRT.js computed for it, at
// the tolerances the fixtures' README states per output. All cases of a file run on
// one interpreter, one after the other, so state leaking between invokes shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "qlmlx/safetensors.h"
#include "run_model.h"

namespace {

using quietlume::tflite::test_support::LoadedModel;

const std::string kDir = std::string(QL_TEST_DATA_DIR) + "/tflite/";

// Float outputs that only move or select values: LiteRT.js is bit-exact on them.
const std::set<std::string> kExact = {"maximum",
                                      "minimum_scalar",
                                      "abs",
                                      "neg",
                                      "relu",
                                      "relu6",
                                      "floor",
                                      "ceil",
                                      "round",
                                      "sign",
                                      "select_v2_bcast",
                                      "select_v2_cond_bcast",
                                      "cast_i32_to_f32",
                                      "reduce_max_12",
                                      "reduce_min_neg2_keep",
                                      "max_pool_2x2_s2_valid",
                                      "max_pool_3x3_s2_same",
                                      "resize_nearest_up"};
// Outputs of int8-weight ("hybrid") ops: the input quantization can land one step away.
const std::set<std::string> kHybrid = {"fc_int8_per_channel", "fc_int8_per_channel_asym",
                                       "fc_int8_per_tensor",  "conv_int8_per_channel",
                                       "embedding",           "refined"};

// The model name is the stem of both the .tflite file and the .safetensors file beside it, and
// also becomes the name of the test.
struct Fixture {
    const char* model;
    bool shape_outputs_exact;  // ops_shape: pure data movement is bit-exact
};

// Empty text gives no parts, and a separator at the end adds no empty part: "a,b," gives two. An
// empty part in the middle is kept, so "a,,b" gives three.
std::vector<std::string> split(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, sep);) parts.push_back(part);
    return parts;
}

class FixtureTest : public ::testing::TestWithParam<Fixture> {};

// The safetensors file drives the test: its metadata gives the number of cases and the input and
// output names in graph order, and its tensors hold the inputs to feed and the results to expect.
TEST_P(FixtureTest, MatchesReferenceOutputs)
{
    const std::string name = GetParam().model;
    LoadedModel model(kDir + name + ".tflite");
    ASSERT_TRUE(model.ok());
    auto [tensors, metadata] = qlmlx::load_safetensors(kDir + name + ".safetensors");
    // A missing metadata key or a count that is not a number throws, which gtest reports as a
    // failure of this fixture.
    const int cases = std::stoi(metadata.at("cases"));
    const auto input_names = split(metadata.at("inputs"), ',');
    const auto output_names = split(metadata.at("outputs"), ',');
    // Checked before any run because the loop below indexes our outputs by the positions of these
    // names.
    ASSERT_EQ(TfLiteInterpreterGetOutputTensorCount(model.interpreter()), static_cast<int32_t>(output_names.size()));
    for (int k = 0; k < cases; ++k) {
        std::vector<qlmlx::array> inputs;
        // Tensor keys join case, position and name, as in "case0.input1.ids", so a position and
        // its name must both match what the fixture was written with.
        for (size_t i = 0; i < input_names.size(); ++i)
            inputs.push_back(
                tensors.at("case" + std::to_string(k) + ".input" + std::to_string(i) + "." + input_names[i]));
        const std::vector<qlmlx::array> outputs = model.run(inputs);
        for (size_t j = 0; j < output_names.size(); ++j) {
            const std::string& out_name = output_names[j];
            SCOPED_TRACE(name + " case " + std::to_string(k) + " output " + std::to_string(j) + " " + out_name);
            const qlmlx::array ref =
                tensors.at("case" + std::to_string(k) + ".output" + std::to_string(j) + "." + out_name);
            const qlmlx::array& got = outputs[j];
            ASSERT_EQ(got.shape(), ref.shape());
            ASSERT_EQ(got.dtype(), ref.dtype());
            // Integers have no tolerance. Anything that is not Int32 is read as float from here
            // on, so a fixture with another output type needs its own branch.
            if (ref.dtype() == qlmlx::Dtype::Int32) {
                EXPECT_EQ(0, std::memcmp(got.raw(), ref.raw(), ref.nbytes()));
                continue;
            }
            const float* g = got.data<float>();
            const float* r = ref.data<float>();
            // The fixture flag covers all outputs of a model except the two names listed here,
            // which fall through to the tolerance check. For other fixtures the output name alone
            // decides.
            const bool exact =
                kExact.count(out_name) ||
                (GetParam().shape_outputs_exact && out_name != "cumsum_excl_rev" && out_name != "shape_col_plus_x");
            if (exact) {
                // Comparing bytes is stricter than comparing values: 0.0 and -0.0 count as
                // different, while NaNs with the same bits count as equal.
                EXPECT_EQ(0, std::memcmp(g, r, ref.nbytes()));
                continue;
            }
            // The scale is the largest magnitude in the reference, so a small element beside a
            // large one is allowed the error of the large one.
            float scale = 0.0f, worst = 0.0f;
            for (size_t e = 0; e < ref.size(); ++e) {
                scale = std::max(scale, std::fabs(r[e]));
                worst = std::max(worst, std::fabs(g[e] - r[e]));
            }
            // The order matters, since a later assignment replaces an earlier one. At a scale of
            // 50 the default allows 5e-4 and a hybrid output 1e-2. If the reference is all zeros
            // the scaled limits become 0, and our output must then be zero too.
            float tolerance = 1e-5f * scale;
            if (kHybrid.count(out_name)) tolerance = 2e-4f * scale;
            // This limit is absolute and ignores the scale, so it still leaves some room when the
            // reference values are close to zero.
            if (out_name == "final_residual") tolerance = 1e-6f;
            EXPECT_LE(worst, tolerance) << "max |got - ref| over " << ref.size() << " values, scale " << scale;
        }
    }
}

// gtest accepts only letters, digits and underscores in these generated names and needs them to be
// unique, which limits how a new fixture file can be named.
INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureTest,
                         ::testing::Values(Fixture{"face_detection_short_range", false},
                                           Fixture{"ops_elementwise", false}, Fixture{"ops_shape", true},
                                           Fixture{"ops_reduce", false}, Fixture{"ops_matmul", false},
                                           Fixture{"ops_conv", false}, Fixture{"ops_signal", false},
                                           Fixture{"text_encoder_like", false}, Fixture{"mapper_like", false},
                                           Fixture{"quantizer_like", false}, Fixture{"audio_preprocessor_like", false},
                                           Fixture{"audio_encoder_like", false}),
                         [](const auto& param_info) { return std::string(param_info.param.model); });

}  // namespace
