#include "model_files.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <unistd.h>

namespace quietlume::tflite::test_support {

ModelWriter smallConvModel() {
  ModelWriter w;
  const int x = w.input("x", kTfLiteFloat32, {1, 4, 4, 2});
  const int ids = w.input("ids", kTfLiteInt32, {3});
  std::vector<float> filter(3 * 3 * 3 * 2);
  for (size_t i = 0; i < filter.size(); ++i) filter[i] = 0.05f * static_cast<float>(static_cast<int>(i % 7) - 3);
  const int filter16 = w.constantF16("filter16", {3, 3, 3, 2}, filter);
  const int filter32 = w.tensor("filter", kTfLiteFloat32, {3, 3, 3, 2});
  w.op(ops::kDequantize, {filter16}, {filter32});
  const int bias = w.constantF32("bias", {3}, {0.1f, -0.2f, 0.3f});
  const int conv = w.tensor("conv", kTfLiteFloat32, {1, 4, 4, 3});
  w.op(ops::kConv2d, {x, filter32, bias}, {conv}, Options(1).i8(0, 0).i32(1, 1).i32(2, 1).i8(3, 1));
  std::vector<int8_t> weights(5 * 3);
  for (size_t i = 0; i < weights.size(); ++i) weights[i] = static_cast<int8_t>(static_cast<int>(i * 37 % 255) - 127);
  const int fc_w = w.constantI8("fc_w", {5, 3}, weights, {{0.01f, 0.02f, 0.015f, 0.005f, 0.03f}, {}, 0});
  const int fc = w.tensor("fc", kTfLiteFloat32, {1, 4, 4, 5});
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

std::string writeTemp(const std::string& name, const std::vector<uint8_t>& bytes) {
  // One folder per process: CTest may run several tests of this file at once.
  const auto dir = std::filesystem::temp_directory_path() / ("quietlume-tflite-tests-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / name).string();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

}  // namespace quietlume::tflite::test_support
