/*
 * Works out element counts, strides and broadcast results on plain dimension vectors.
 * broadcastShapes finds the common shape of two operands, and broadcastStrides turns one operand's
 * shape into steps over that result. Dimensions are matched from the last one backwards.
 */
#include "shape.h"

#include <limits>

namespace quietlume::tflite {

std::string shapeText(const Shape& shape)
{
    std::string text = "(";
    for (size_t i = 0; i < shape.size(); ++i) {
        if (i) text += ",";
        text += std::to_string(shape[i]);
    }
    return text + ")";
}

int64_t checkedCount(const Shape& shape)
{
    int64_t n = 1;
    for (int32_t d : shape) {
        if (d < 0) return -1;
        // Dividing first keeps the test itself from overflowing, and the factor 16 leaves room to
        // multiply the count by element sizes up to 16 bytes.
        if (d != 0 && n > std::numeric_limits<int64_t>::max() / 16 / d) return -1;
        n *= d;
    }
    return n;
}

bool broadcastShapes(const Shape& a, const Shape& b, Shape& out)
{
    const size_t rank = std::max(a.size(), b.size());
    out.assign(rank, 1);
    for (size_t i = 0; i < rank; ++i) {
        // Missing leading dimensions count as 1: {4} against {2,3,4} reads 1, 1, then a[0].
        const int32_t da = i < rank - a.size() ? 1 : a[i - (rank - a.size())];
        const int32_t db = i < rank - b.size() ? 1 : b[i - (rank - b.size())];
        if (da != db && da != 1 && db != 1) return false;
        out[i] = da == 1 ? db : da;
    }
    return true;
}

std::vector<int64_t> broadcastStrides(const Shape& shape, const Shape& out)
{
    std::vector<int64_t> strides(out.size(), 0);
    int64_t stride = 1;
    for (size_t k = 0; k < shape.size(); ++k) {
        const size_t src = shape.size() - 1 - k;
        const size_t dst = out.size() - 1 - k;
        // {3,1} laid onto {2,3,4} gives {0,1,0}.
        strides[dst] = shape[src] == 1 ? 0 : stride;
        stride *= shape[src];
    }
    return strides;
}

int normalizeAxis(int64_t axis, int rank)
{
    if (axis < 0) axis += rank;
    if (axis < 0 || axis >= rank) return -1;
    return static_cast<int>(axis);
}

int64_t product(const Shape& shape, int begin, int end)
{
    int64_t n = 1;
    for (int i = begin; i < end; ++i) n *= shape[static_cast<size_t>(i)];
    return n;
}

}  // namespace quietlume::tflite
