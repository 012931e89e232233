// Shape arithmetic shared by the kernels.
#pragma once

#include <cstdint>
#include <string>

#include "tensor.h"

namespace quietlume::tflite {

std::string shapeText(const Shape& shape);
// Element count, or -1 when a dimension is negative or the count overflows.
int64_t checkedCount(const Shape& shape);
// numpy broadcasting; nullopt-like empty result signalled through `ok`.
bool broadcastShapes(const Shape& a, const Shape& b, Shape& out);
// Row-major strides of `shape` laid onto `out_rank` dims, 0 where `shape` broadcasts.
std::vector<int64_t> broadcastStrides(const Shape& shape, const Shape& out);
// Maps a possibly negative axis into [0, rank); -1 when out of range.
int normalizeAxis(int64_t axis, int rank);
int64_t product(const Shape& shape, int begin, int end);

}  // namespace quietlume::tflite
