// Small models written with the test writer, shared by several tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quietlume/tflite_writer.h"

namespace quietlume::tflite::test_support {

// x [1,4,4,2] -> CONV_2D 3x3 SAME (fp16 weights behind DEQUANTIZE) -> RELU -> FC (int8
// per-channel weights, keep_num_dims) -> SOFTMAX; also an int32 GATHER output.
ModelWriter smallConvModel();

// i (int32 [1]) and x (float32 [2, 3]) in; WHILE i < `limit`: i += 1, x = x * 1.5 + 0.25;
// returns both loop values.
ModelWriter whileLoopModel(int32_t limit);

// c (bool [1]) and x (float32 [4]) in; IF c: x + 1, else: -x.
ModelWriter ifModel();

// Writes `bytes` to a fresh file under the test's temporary folder and returns its path.
std::string writeTemp(const std::string& name, const std::vector<uint8_t>& bytes);

}  // namespace quietlume::tflite::test_support
