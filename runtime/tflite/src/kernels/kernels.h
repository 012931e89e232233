// Prepare and eval entry points of every kernel family; wired up in kernel_registry.cpp.
#pragma once

#include "kernel_context.h"
#include "shape.h"
#include "util.h"

namespace quietlume::tflite::kernels {

#define QL_TFLITE_KERNEL(name)          \
    void prepare##name(OpContext& ctx); \
    void eval##name(OpContext& ctx);

// binary.cpp: arithmetic, comparison and logic with broadcasting; SELECT; ADD_N
QL_TFLITE_KERNEL(Binary)
QL_TFLITE_KERNEL(Select)
QL_TFLITE_KERNEL(AddN)
QL_TFLITE_KERNEL(Prelu)
// unary.cpp: element-wise maths, activations, CAST, ZEROS_LIKE
QL_TFLITE_KERNEL(Unary)
QL_TFLITE_KERNEL(Cast)
// reduce.cpp: MEAN, SUM, REDUCE_*, ARG_MAX/ARG_MIN, CUMSUM
QL_TFLITE_KERNEL(Reduce)
QL_TFLITE_KERNEL(ArgMinMax)
QL_TFLITE_KERNEL(Cumsum)
// softmax.cpp: SOFTMAX, LOG_SOFTMAX, L2_NORMALIZATION
QL_TFLITE_KERNEL(Softmax)
QL_TFLITE_KERNEL(L2Norm)
// matmul.cpp / hybrid.cpp: FULLY_CONNECTED, BATCH_MATMUL
QL_TFLITE_KERNEL(FullyConnected)
QL_TFLITE_KERNEL(BatchMatmul)
// conv.cpp
QL_TFLITE_KERNEL(Conv2d)
QL_TFLITE_KERNEL(DepthwiseConv2d)
QL_TFLITE_KERNEL(TransposeConv)
// pool.cpp
QL_TFLITE_KERNEL(Pool)
// resize.cpp
QL_TFLITE_KERNEL(Resize)
// layout.cpp: RESHAPE, SQUEEZE, EXPAND_DIMS, TRANSPOSE, CONCATENATION, PACK, UNPACK,
// SHAPE, BROADCAST_TO, TILE, DEPTH_TO_SPACE
QL_TFLITE_KERNEL(Reshape)
QL_TFLITE_KERNEL(Transpose)
QL_TFLITE_KERNEL(Concat)
QL_TFLITE_KERNEL(Pack)
QL_TFLITE_KERNEL(Unpack)
QL_TFLITE_KERNEL(ShapeOf)
QL_TFLITE_KERNEL(BroadcastTo)
QL_TFLITE_KERNEL(Tile)
QL_TFLITE_KERNEL(DepthToSpace)
// slicing.cpp: SLICE, STRIDED_SLICE, SPLIT, SPLIT_V, DYNAMIC_UPDATE_SLICE
QL_TFLITE_KERNEL(Slice)
QL_TFLITE_KERNEL(StridedSlice)
QL_TFLITE_KERNEL(Split)
QL_TFLITE_KERNEL(DynamicUpdateSlice)
// gather.cpp: GATHER, GATHER_ND, EMBEDDING_LOOKUP, ONE_HOT
QL_TFLITE_KERNEL(Gather)
QL_TFLITE_KERNEL(GatherNd)
QL_TFLITE_KERNEL(EmbeddingLookup)
QL_TFLITE_KERNEL(OneHot)
// pad.cpp: PAD, PADV2, MIRROR_PAD
QL_TFLITE_KERNEL(Pad)
QL_TFLITE_KERNEL(MirrorPad)
// sequence.cpp: FILL, RANGE
QL_TFLITE_KERNEL(Fill)
QL_TFLITE_KERNEL(Range)
// where.cpp: WHERE (output shape from the condition's values)
QL_TFLITE_KERNEL(Where)
// quantize.cpp: DEQUANTIZE
QL_TFLITE_KERNEL(Dequantize)
// signal.cpp: RFFT2D, COMPLEX_ABS, REAL, IMAG
QL_TFLITE_KERNEL(Rfft2d)
QL_TFLITE_KERNEL(ComplexPart)

// control_flow.cpp: IF, WHILE, CALL_ONCE
QL_TFLITE_KERNEL(If)
QL_TFLITE_KERNEL(While)
QL_TFLITE_KERNEL(CallOnce)

#undef QL_TFLITE_KERNEL

}  // namespace quietlume::tflite::kernels
