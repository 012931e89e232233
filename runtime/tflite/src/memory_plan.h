// Places every activation in one arena, letting tensors whose lifetimes do not
// overlap share bytes.
#pragma once

#include <cstddef>
#include <vector>

namespace quietlume::tflite {

struct Lifetime {
    size_t bytes = 0;
    int first = 0;  // step that writes it
    int last = 0;   // last step that reads it (inclusive)
};

struct MemoryPlan {
    std::vector<size_t> offsets;  // one per lifetime, aligned
    size_t total = 0;
};

MemoryPlan planMemory(const std::vector<Lifetime>& lifetimes, size_t alignment);

}  // namespace quietlume::tflite
