/*
 * Maps a TensorFlow Lite builtin operator code to the pair of functions that prepares and runs it.
 * The mapping is one constexpr table, checked at build time for strictly rising codes, so there is
 * no registration step at start-up and nothing to lock. findKernel hands out pointers into that
 * table, and they stay valid for the life of the program. Several codes can share one kernel
 * family: ADD and MUL both lead to prepareBinary and evalBinary, which tell them apart again
 * through ctx.op().code. An operator added to such a family needs a row here and a matching case
 * in the family's own code.
 */
#include "kernel_registry.h"

#include <array>

#include "kernels/kernels.h"

namespace quietlume::tflite {
namespace {

using namespace kernels;

// Pastes the family name onto prepare and eval, so K(0, 11, Binary) becomes KernelDef{0, 11,
// prepareBinary, evalBinary}. Both functions must be declared in the kernels namespace, or the row
// does not compile. The macro fills four fields and leaves shape_from_data at its default of
// false. WHERE needs that flag set, which is why its row is written out by hand instead of going
// through K.
#define K(code, opt, family) \
    KernelDef { code, opt, prepare##family, eval##family }

// builtin code, options table tag, kernel family. Codes are TensorFlow Lite's.
constexpr KernelDef kKernels[] = {
    K(0, 11, Binary),                                   // ADD
    K(1, 5, Pool),                                      // AVERAGE_POOL_2D
    K(2, 10, Concat),                                   // CONCATENATION
    K(3, 1, Conv2d),                                    // CONV_2D
    K(4, 2, DepthwiseConv2d),                           // DEPTHWISE_CONV_2D
    K(5, 94, DepthToSpace),                             // DEPTH_TO_SPACE
    K(6, -1, Dequantize),                               // DEQUANTIZE
    K(7, -1, EmbeddingLookup),                          // EMBEDDING_LOOKUP
    K(8, -1, Unary),                                    // FLOOR
    K(9, 8, FullyConnected),                            // FULLY_CONNECTED
    K(11, 12, L2Norm),                                  // L2_NORMALIZATION
    K(14, -1, Unary),                                   // LOGISTIC
    K(17, 5, Pool),                                     // MAX_POOL_2D
    K(18, 21, Binary),                                  // MUL
    K(19, -1, Unary),                                   // RELU
    K(20, -1, Unary),                                   // RELU_N1_TO_1
    K(21, -1, Unary),                                   // RELU6
    K(22, 17, Reshape),                                 // RESHAPE
    K(23, 15, Resize),                                  // RESIZE_BILINEAR
    K(25, 9, Softmax),                                  // SOFTMAX
    K(28, -1, Unary),                                   // TANH
    K(34, -1, Pad),                                     // PAD
    K(36, 23, Gather),                                  // GATHER
    K(39, -1, Transpose),                               // TRANSPOSE
    K(40, 27, Reduce),                                  // MEAN
    K(41, 28, Binary),                                  // SUB
    K(42, 29, Binary),                                  // DIV
    K(43, 30, Reshape),                                 // SQUEEZE
    K(45, 32, StridedSlice),                            // STRIDED_SLICE
    K(47, -1, Unary),                                   // EXP
    K(49, 35, Split),                                   // SPLIT
    K(50, -1, Softmax),                                 // LOG_SOFTMAX
    K(53, -1, Cast),                                    // CAST
    K(54, -1, Prelu),                                   // PRELU
    K(55, -1, Binary),                                  // MAXIMUM
    K(56, 40, ArgMinMax),                               // ARG_MAX
    K(57, -1, Binary),                                  // MINIMUM
    K(58, -1, Binary),                                  // LESS
    K(59, -1, Unary),                                   // NEG
    K(60, -1, Pad),                                     // PADV2
    K(61, -1, Binary),                                  // GREATER
    K(62, -1, Binary),                                  // GREATER_EQUAL
    K(63, -1, Binary),                                  // LESS_EQUAL
    K(64, -1, Select),                                  // SELECT
    K(65, -1, Slice),                                   // SLICE
    K(66, -1, Unary),                                   // SIN
    K(67, 49, TransposeConv),                           // TRANSPOSE_CONV
    K(69, -1, Tile),                                    // TILE
    K(70, -1, Reshape),                                 // EXPAND_DIMS
    K(71, -1, Binary),                                  // EQUAL
    K(72, -1, Binary),                                  // NOT_EQUAL
    K(73, -1, Unary),                                   // LOG
    K(74, 27, Reduce),                                  // SUM
    K(75, -1, Unary),                                   // SQRT
    K(76, -1, Unary),                                   // RSQRT
    K(77, -1, ShapeOf),                                 // SHAPE
    K(78, -1, Binary),                                  // POW
    K(79, 57, ArgMinMax),                               // ARG_MIN
    K(81, 27, Reduce),                                  // REDUCE_PROD
    K(82, 27, Reduce),                                  // REDUCE_MAX
    K(83, 59, Pack),                                    // PACK
    K(84, -1, Binary),                                  // LOGICAL_OR
    K(85, 61, OneHot),                                  // ONE_HOT
    K(86, -1, Binary),                                  // LOGICAL_AND
    K(87, -1, Unary),                                   // LOGICAL_NOT
    K(88, 64, Unpack),                                  // UNPACK
    K(89, 27, Reduce),                                  // REDUCE_MIN
    K(90, -1, Binary),                                  // FLOOR_DIV
    K(92, -1, Unary),                                   // SQUARE
    K(93, -1, Unary),                                   // ZEROS_LIKE
    K(94, -1, Fill),                                    // FILL
    K(95, -1, Binary),                                  // FLOOR_MOD
    K(96, -1, Range),                                   // RANGE
    K(97, 74, Resize),                                  // RESIZE_NEAREST_NEIGHBOR
    K(98, 75, Unary),                                   // LEAKY_RELU
    K(99, -1, Binary),                                  // SQUARED_DIFFERENCE
    K(100, 77, MirrorPad),                              // MIRROR_PAD
    K(101, -1, Unary),                                  // ABS
    K(102, 79, Split),                                  // SPLIT_V
    K(104, -1, Unary),                                  // CEIL
    K(106, -1, AddN),                                   // ADD_N
    K(107, -1, GatherNd),                               // GATHER_ND
    K(108, -1, Unary),                                  // COS
    KernelDef{109, 85, prepareWhere, evalWhere, true},  // WHERE
    K(116, -1, Unary),                                  // ROUND
    K(117, -1, Unary),                                  // HARD_SWISH
    K(118, 92, If),                                     // IF
    K(119, 93, While),                                  // WHILE
    K(123, -1, Select),                                 // SELECT_V2
    K(126, 101, BatchMatmul),                           // BATCH_MATMUL
    K(128, 102, Cumsum),                                // CUMSUM
    K(129, 103, CallOnce),                              // CALL_ONCE
    K(130, -1, BroadcastTo),                            // BROADCAST_TO
    K(131, -1, Rfft2d),                                 // RFFT2D
    K(133, -1, ComplexPart),                            // IMAG
    K(134, -1, ComplexPart),                            // REAL
    K(135, -1, ComplexPart),                            // COMPLEX_ABS
    K(150, 116, Unary),                                 // GELU
    K(151, -1, DynamicUpdateSlice),                     // DYNAMIC_UPDATE_SLICE
    K(158, -1, Unary),                                  // SIGN
};
#undef K

// Runs at compile time for the static_assert below. Comparing each code with its neighbour is
// enough to prove both properties: if every step rises strictly, no code can repeat anywhere in
// the table. Codes 9, 11, 14 pass; 9, 9 or 11, 9 fail.
constexpr bool sortedAndUnique()
{
    // Starting at 1 gives each entry a predecessor to compare with. Equal codes have to fail too,
    // hence >= and not >: a second row for a code would never be reached by findKernel, which
    // stops at the first match.
    for (size_t i = 1; i < std::size(kKernels); ++i)
        if (kKernels[i - 1].code >= kKernels[i].code) return false;
    return true;
}
// A misplaced or doubled row stops the build here, before any model is loaded. Gaps between codes
// are allowed, as from 9 to 11.
static_assert(sortedAndUnique(), "keep the kernel table sorted by code, one line per code");

}  // namespace

// Scans from the front and returns the address of the matching row, so the caller must not free
// it. The lookup itself does not depend on the sorting; what it needs is one row per code, because
// a duplicate would be hidden behind the first.
const KernelDef* findKernel(int code)
{
    for (const KernelDef& k : kKernels)
        if (k.code == code) return &k;
    // Null is the ordinary answer for an operator without a row, such as code 10, and also for
    // negative codes or ones past the end of the table. Callers have to test for it before using
    // prepare or eval.
    return nullptr;
}

}  // namespace quietlume::tflite
