// WHERE with one input: the row-major coordinates of the condition's true (nonzero)
// elements. How many there are is only known from the values, so the output is planned
// at its largest size, [elements, rank], and Invoke shrinks its first dimension in place:
// the shape's storage already exists, so nothing is allocated while running.
#include "kernels.h"

namespace quietlume::tflite::kernels {
namespace {

template <class T>
int64_t writeCoordinates(const Tensor& cond, Tensor& out)
{
    const T* values = cond.as<T>();
    int64_t* coords = out.as<int64_t>();
    const size_t rank = cond.shape.size();
    std::array<int64_t, 8> index{};
    int64_t found = 0;
    for (int64_t i = 0, n = cond.numel(); i < n; ++i) {
        if (values[i] != T{0}) {
            for (size_t d = 0; d < rank; ++d) coords[static_cast<size_t>(found) * rank + d] = index[d];
            ++found;
        }
        for (size_t d = rank; d-- > 0;) {
            if (++index[d] < cond.shape[d]) break;
            index[d] = 0;
        }
    }
    return found;
}

}  // namespace

void prepareWhere(OpContext& ctx)
{
    ctx.expectInputs(1, 1);
    ctx.expectOutputs(1);
    const Tensor& cond = ctx.in(0);
    ctx.expectType(cond, {kTfLiteBool, kTfLiteFloat32, kTfLiteInt32, kTfLiteInt64, kTfLiteInt8, kTfLiteUInt8},
                   "the condition");
    if (cond.rank() > 8) ctx.fail("condition rank " + std::to_string(cond.rank()) + " exceeds 8");
    const int64_t count = cond.numel();
    if (count > INT32_MAX) ctx.fail("the condition has too many elements");
    ctx.setOutput(0, kTfLiteInt64, Shape{static_cast<int32_t>(count), static_cast<int32_t>(cond.rank())});
}

void evalWhere(OpContext& ctx)
{
    const Tensor& cond = ctx.in(0);
    Tensor& out = ctx.out(0);
    int64_t found = 0;
    switch (cond.type) {
        case kTfLiteBool: found = writeCoordinates<bool>(cond, out); break;
        case kTfLiteFloat32: found = writeCoordinates<float>(cond, out); break;
        case kTfLiteInt32: found = writeCoordinates<int32_t>(cond, out); break;
        case kTfLiteInt64: found = writeCoordinates<int64_t>(cond, out); break;
        case kTfLiteInt8: found = writeCoordinates<int8_t>(cond, out); break;
        case kTfLiteUInt8: found = writeCoordinates<uint8_t>(cond, out); break;
        default: throw InvokeError(ctx.label() + ": unsupported condition type");
    }
    out.shape[0] = static_cast<int32_t>(found);
    out.bytes = static_cast<size_t>(found) * cond.shape.size() * sizeof(int64_t);
}

}  // namespace quietlume::tflite::kernels
