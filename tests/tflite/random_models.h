// Small random models, one operator family each with random shapes and options, for
// comparing our interpreter with the reference runtime.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "quietlume/tflite_writer.h"

namespace quietlume::tflite::test_support {

struct RandomCase {
    std::string name;
    ModelWriter writer;
    std::vector<std::vector<uint8_t>> inputs;  // raw bytes per graph input
    // Allowed max |ours - reference| as a fraction of max |reference| per output.
    float tolerance = 1e-5f;
};

// Case `index` of the sequence for `seed`: cycles through the operator families.
RandomCase randomCase(uint32_t seed, int index);
int randomFamilyCount();

}  // namespace quietlume::tflite::test_support
