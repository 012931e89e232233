/*
 * Builds small graphs tensor by tensor and saves finished bytes where a test can load them. Each
 * model function declares tensors through the writer, passes the returned indices to op(), and
 * hands back the writer unfinished, so the caller decides when to turn it into bytes. Indices are
 * only meaningful in the subgraph where they were made, which is why the control flow models
 * declare their inputs and constants again in every branch. writeTemp() is independent of the
 * models and takes any byte vector.
 */
#include "model_files.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <unistd.h>

namespace quietlume::tflite::test_support {

ModelWriter smallConvModel()
{
    ModelWriter w;
    const int x = w.input("x", kTfLiteFloat32, {1, 4, 4, 2});
    const int ids = w.input("ids", kTfLiteInt32, {3});
    std::vector<float> filter(3 * 3 * 3 * 2);
    // The pattern runs through -3 to 3, so weights lie between -0.15 and 0.15; i = 9 gives 2 - 3 =
    // -1 and a weight of -0.05. The cast to int has to come before the subtraction, because 2 - 3
    // in size_t would wrap to a huge value.
    for (size_t i = 0; i < filter.size(); ++i) filter[i] = 0.05f * static_cast<float>(static_cast<int>(i % 7) - 3);
    const int filter16 = w.constantF16("filter16", {3, 3, 3, 2}, filter);
    const int filter32 = w.tensor("filter", kTfLiteFloat32, {3, 3, 3, 2});
    w.op(ops::kDequantize, {filter16}, {filter32});
    const int bias = w.constantF32("bias", {3}, {0.1f, -0.2f, 0.3f});
    const int conv = w.tensor("conv", kTfLiteFloat32, {1, 4, 4, 3});
    w.op(ops::kConv2d, {x, filter32, bias}, {conv}, Options(1).i8(0, 0).i32(1, 1).i32(2, 1).i8(3, 1));
    std::vector<int8_t> weights(5 * 3);
    // The remainder is 0 to 254, so values stay within -127 to 127 and -128 does not occur. For
    // example, i = 7 gives 259 % 255 = 4 and a weight of -123.
    for (size_t i = 0; i < weights.size(); ++i) weights[i] = static_cast<int8_t>(static_cast<int>(i * 37 % 255) - 127);
    // There are five scales because axis 0 of the 5x3 weights has five rows, one per output
    // channel.
    const int fc_w = w.constantI8("fc_w", {5, 3}, weights, {{0.01f, 0.02f, 0.015f, 0.005f, 0.03f}, {}, 0});
    const int fc = w.tensor("fc", kTfLiteFloat32, {1, 4, 4, 5});
    // Input -1 marks the optional bias as absent.
    w.op(ops::kFullyConnected, {conv, fc_w, -1}, {fc}, Options(8).boolean(2, true));
    const int probs = w.tensor("probs", kTfLiteFloat32, {1, 4, 4, 5});
    w.op(ops::kSoftmax, {fc}, {probs}, Options(9).f32(0, 1.0f));
    const int table = w.constantI32("table", {6}, {10, 11, 12, 13, 14, 15});
    const int picked = w.tensor("picked", kTfLiteInt32, {3});
    w.op(ops::kGather, {table, ids}, {picked}, Options(23).i32(0, 0));
    w.output(probs);
    w.output(picked);
    return w;
}

ModelWriter whileLoopModel(int32_t limit)
{
    ModelWriter w;
    const int i = w.input("i", kTfLiteInt32, {1});
    const int x = w.input("x", kTfLiteFloat32, {2, 3});
    const int i_out = w.tensor("i_out", kTfLiteInt32, {1});
    const int x_out = w.tensor("x_out", kTfLiteFloat32, {2, 3});
    // The options name the condition and body by subgraph index, 1 and 2, so the two subgraph()
    // calls below must keep their order. With limit 2 and i = 0 the body runs twice, and x becomes
    // 2.25 * x + 0.625.
    w.op(ops::kWhile, {i, x}, {i_out, x_out}, Options(93).i32(0, 1).i32(1, 2));
    w.output(i_out);
    w.output(x_out);

    w.subgraph();  // 1: condition
    const int ci = w.input("i", kTfLiteInt32, {1});
    // The condition does not read x, but it must still declare it, since WHILE passes all loop
    // values to both subgraphs.
    w.input("x", kTfLiteFloat32, {2, 3});
    const int n = w.constantI32("limit", {1}, {limit});
    const int go = w.tensor("go", kTfLiteBool, {1});
    w.op(ops::kLess, {ci, n}, {go});
    w.output(go);

    w.subgraph();  // 2: body
    const int bi = w.input("i", kTfLiteInt32, {1});
    const int bx = w.input("x", kTfLiteFloat32, {2, 3});
    const int one = w.constantI32("one", {1}, {1});
    const int next_i = w.tensor("next_i", kTfLiteInt32, {1});
    w.op(ops::kAdd, {bi, one}, {next_i}, Options(11));
    const int scale = w.constantF32("scale", {}, {1.5f});
    const int shift = w.constantF32("shift", {}, {0.25f});
    const int scaled = w.tensor("scaled", kTfLiteFloat32, {2, 3});
    w.op(ops::kMul, {bx, scale}, {scaled}, Options(21));
    const int next_x = w.tensor("next_x", kTfLiteFloat32, {2, 3});
    w.op(ops::kAdd, {scaled, shift}, {next_x}, Options(11));
    w.output(next_i);
    w.output(next_x);
    w.useSubgraph(0);
    return w;
}

ModelWriter ifModel()
{
    ModelWriter w;
    const int c = w.input("c", kTfLiteBool, {1});
    const int x = w.input("x", kTfLiteFloat32, {4});
    const int y = w.tensor("y", kTfLiteFloat32, {4});
    // Index 1 is the branch for a true condition and 2 the one for false, matching the order in
    // which they are added below.
    w.op(ops::kIf, {c, x}, {y}, Options(92).i32(0, 1).i32(1, 2));
    w.output(y);
    w.subgraph();  // 1: then
    const int tx = w.input("x", kTfLiteFloat32, {4});
    const int one = w.constantF32("one", {}, {1.0f});
    const int ty = w.tensor("y", kTfLiteFloat32, {4});
    w.op(ops::kAdd, {tx, one}, {ty}, Options(11));
    w.output(ty);
    w.subgraph();  // 2: else
    const int ex = w.input("x", kTfLiteFloat32, {4});
    const int ey = w.tensor("y", kTfLiteFloat32, {4});
    w.op(ops::kNeg, {ex}, {ey});
    w.output(ey);
    w.useSubgraph(0);
    return w;
}

std::string writeTemp(const std::string& name, const std::vector<uint8_t>& bytes)
{
    // One folder per process: CTest may run several tests of this file at once.
    const auto dir = std::filesystem::temp_directory_path() / ("quietlume-tflite-tests-" + std::to_string(::getpid()));
    // An existing directory is not an error here, so several calls in one process can share it.
    std::filesystem::create_directories(dir);
    const std::string path = (dir / name).string();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open is caught here too, because writing to a stream that did not open leaves it in
    // the failed state.
    if (!out) throw std::runtime_error("cannot write " + path);
    return path;
}

}  // namespace quietlume::tflite::test_support
