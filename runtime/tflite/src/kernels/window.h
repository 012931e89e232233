// Output size and padding of a sliding window (convolutions, pooling).
#pragma once

#include <cstdint>

#include "kernel_context.h"

namespace quietlume::tflite {

enum class Padding { Same = 0, Valid = 1 };

// Limits that keep a damaged file's window arithmetic inside int32.
constexpr int64_t kMaxWindowExtent = int64_t{1} << 24;
constexpr int32_t kMaxStride = 1 << 16;

struct WindowDim {
    int32_t out = 0;
    int32_t pad_before = 0;
};

// SAME: out = ceil(in / stride), the odd padding cell goes after.
// VALID: windows that fit entirely.
WindowDim windowDim(const OpContext& ctx, Padding padding, int32_t in, int32_t kernel, int32_t stride,
                    int32_t dilation);
Padding paddingOption(const OpContext& ctx, int field_id);
// Reads a stride or dilation option; zero or negative values mean a damaged file.
int32_t positiveOption(const OpContext& ctx, int field_id, int32_t fallback, const char* what);

}  // namespace quietlume::tflite
