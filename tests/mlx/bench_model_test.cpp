// The benchmark model's two recorded forms compute the same frames: the fused
// nodes and their primitive breakdown round differently, so values agree to a
// tolerance, while the sampled codes, the counter and the key agree exactly.
// Each form gives the same bits on one thread and on many.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "bench_model.h"
#include "qlmlx/mlx.h"
#include "qlmlx/thread_pool.h"

namespace qlmlx {
namespace {

using benchmodel::Form;

constexpr int kFrames = 3;

// The frame inputs as the engine fills them: a style, no notes, default sampling.
std::vector<array> frame_inputs()
{
    std::vector<int32_t> condition(141, 6), no_style(141, 6);
    const int32_t style[6] = {325, 98, 979, 657, 802, 453};
    for (int i = 0; i < 6; ++i) condition[size_t(i)] = style[i] + 7;
    const float temperature = 1.f, cfg_style = 3.f, cfg_notes = 5.f, cfg_drums = 1.f;
    const int32_t top_k = 40, none = 0;
    return {array(condition.data(), Shape{1, 1, 141}),
            array(&temperature, Shape{1}),
            array(&top_k, Shape{1}),
            array(&cfg_style, Shape{1}),
            array(&cfg_notes, Shape{1}),
            array(&cfg_drums, Shape{1}),
            array(no_style.data(), Shape{1, 1, 141}),
            array(condition.data(), Shape{1, 1, 141}),
            array(&none, Shape{1, 0, 12})};
}

// The outputs of kFrames calls, each fed the previous call's state.
std::vector<std::vector<array>> play(const benchmodel::Model& m, unsigned threads)
{
    const auto dir = std::filesystem::path(QL_BINARY_DIR) / "test-tmp" / "graphs";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / ("bench_model_" + std::to_string(::getpid()) + ".mlxfn")).string();
    write_mlxfn(path, m.file);
    const CompiledFunction call = compile(import_function(path));
    std::filesystem::remove(path);
    ThreadPool::set_shared_size(threads);
    std::vector<array> state;
    for (size_t i = 0; m.state.count("state_" + std::to_string(i)); ++i)
        state.push_back(m.state.at("state_" + std::to_string(i)));
    std::vector<std::vector<array>> frames;
    for (int f = 0; f < kFrames; ++f) {
        std::vector<array> args = frame_inputs();
        args.insert(args.end(), state.begin(), state.end());
        frames.push_back(call(args));
        state.assign(frames.back().begin() + 1, frames.back().end());
    }
    ThreadPool::set_shared_size(4);
    return frames;
}

std::vector<uint8_t> bytes(const array& a)
{
    const array c = a.contiguous();
    const auto* p = static_cast<const uint8_t*>(c.raw());
    return std::vector<uint8_t>(p, p + c.size() * size_of(c.dtype()));
}

class BenchModel : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fused_ = new benchmodel::Model(benchmodel::build(Form::Fused));
        cpu_ = new benchmodel::Model(benchmodel::build(Form::Breakdown));
    }
    static void TearDownTestSuite()
    {
        delete fused_;
        delete cpu_;
    }
    static benchmodel::Model* fused_;
    static benchmodel::Model* cpu_;
};
benchmodel::Model* BenchModel::fused_ = nullptr;
benchmodel::Model* BenchModel::cpu_ = nullptr;

TEST_F(BenchModel, BothFormsPlayTheSameFrames)
{
    ASSERT_EQ(fused_->parameters, cpu_->parameters);
    EXPECT_LT(fused_->nodes * 2, cpu_->nodes) << "the breakdown form should hold the fused nodes' primitives";
    const auto a = play(*fused_, 4), b = play(*cpu_, 4);
    for (int f = 0; f < kFrames; ++f) {
        ASSERT_EQ(a[size_t(f)].size(), b[size_t(f)].size());
        for (size_t o = 0; o < a[size_t(f)].size(); ++o) {
            const array& x = a[size_t(f)][o];
            const array& y = b[size_t(f)][o];
            ASSERT_EQ(x.shape(), y.shape()) << "frame " << f << " output " << o;
            ASSERT_EQ(x.dtype(), y.dtype()) << "frame " << f << " output " << o;
            if (x.dtype() != float32) {
                EXPECT_EQ(bytes(x), bytes(y)) << "frame " << f << " output " << o;
                continue;
            }
            const array xc = x.contiguous(), yc = y.contiguous();
            const float* p = xc.data<float>();
            const float* q = yc.data<float>();
            double worst = 0, scale = 0;
            for (size_t i = 0; i < xc.size(); ++i) {
                worst = std::max(worst, std::abs(double(p[i]) - double(q[i])));
                scale = std::max(scale, std::abs(double(p[i])));
            }
            EXPECT_LE(worst, 2e-5 * scale) << "frame " << f << " output " << o;
            if (o == 0) {
                EXPECT_GT(scale, 0.05) << "frame " << f << ": the audio should not be silent";
            }
        }
    }
    // The codes move from frame to frame, and the state carries them.
    EXPECT_NE(bytes(a[0][2]), bytes(a[1][2]));
}

TEST_F(BenchModel, EachFormGivesTheSameBitsOnOneThreadAndOnEight)
{
    for (const benchmodel::Model* m : {fused_, cpu_}) {
        const auto one = play(*m, 1), eight = play(*m, 8);
        for (int f = 0; f < kFrames; ++f)
            for (size_t o = 0; o < one[size_t(f)].size(); ++o)
                EXPECT_EQ(bytes(one[size_t(f)][o]), bytes(eight[size_t(f)][o]))
                    << (m == fused_ ? "fused" : "breakdown") << " frame " << f << " output " << o;
    }
}

}  // namespace
}  // namespace qlmlx
