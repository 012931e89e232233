// The TensorFlow Lite C functions the engine calls, served by our own CPU interpreter.
// Names, signatures and type numbers are TensorFlow Lite's, so engine code written
// against that library compiles and behaves the same against this one.
//
// Lifetimes: a model must outlive every interpreter created from it. Tensor handles
// belong to their interpreter and stay valid until it is deleted; tensor data pointers
// stay valid from a successful AllocateTensors until the interpreter is deleted.
// Every function accepts a null handle (it then does nothing, or returns 0 / null /
// kTfLiteError). No C++ exception crosses these functions.
#ifndef QUIETLUME_TFLITE_C_API_H
#define QUIETLUME_TFLITE_C_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum TfLiteStatus {
    kTfLiteOk = 0,
    kTfLiteError = 1,
    kTfLiteDelegateError = 2,
    kTfLiteApplicationError = 3,
    kTfLiteDelegateDataNotFound = 4,
    kTfLiteDelegateDataWriteError = 5,
    kTfLiteDelegateDataReadError = 6,
    kTfLiteUnresolvedOps = 7,
    kTfLiteCancelled = 8,
} TfLiteStatus;

// Element types, numbered as the C API numbers them (not as the file's schema does).
typedef enum TfLiteType {
    kTfLiteNoType = 0,
    kTfLiteFloat32 = 1,
    kTfLiteInt32 = 2,
    kTfLiteUInt8 = 3,
    kTfLiteInt64 = 4,
    kTfLiteString = 5,
    kTfLiteBool = 6,
    kTfLiteInt16 = 7,
    kTfLiteComplex64 = 8,
    kTfLiteInt8 = 9,
    kTfLiteFloat16 = 10,
    kTfLiteFloat64 = 11,
    kTfLiteComplex128 = 12,
    kTfLiteUInt64 = 13,
    kTfLiteResource = 14,
    kTfLiteVariant = 15,
    kTfLiteUInt32 = 16,
    kTfLiteUInt16 = 17,
    kTfLiteInt4 = 18,
    kTfLiteBFloat16 = 19,
} TfLiteType;

typedef struct TfLiteModel TfLiteModel;
typedef struct TfLiteInterpreterOptions TfLiteInterpreterOptions;
typedef struct TfLiteInterpreter TfLiteInterpreter;
typedef struct TfLiteTensor TfLiteTensor;

// Reads and verifies a .tflite file. Returns null (with a line on stderr) when the file
// is missing, unreadable or malformed. Release with TfLiteModelDelete.
TfLiteModel* TfLiteModelCreateFromFile(const char* model_path);
void TfLiteModelDelete(TfLiteModel* model);

// Release with TfLiteInterpreterOptionsDelete.
TfLiteInterpreterOptions* TfLiteInterpreterOptionsCreate(void);
void TfLiteInterpreterOptionsDelete(TfLiteInterpreterOptions* options);
// Kernels always run on the calling thread; the count is kept for the caller's sake.
void TfLiteInterpreterOptionsSetNumThreads(TfLiteInterpreterOptions* options, int32_t num_threads);

// Returns null (with a line on stderr naming the operator) when the model uses an
// operator this interpreter has no kernel for. `optional_options` may be null and may
// be deleted right after this call. Release with TfLiteInterpreterDelete.
TfLiteInterpreter* TfLiteInterpreterCreate(const TfLiteModel* model, const TfLiteInterpreterOptions* optional_options);
void TfLiteInterpreterDelete(TfLiteInterpreter* interpreter);

// Works out every shape, folds constant work (dequantized weights) and plans all memory.
TfLiteStatus TfLiteInterpreterAllocateTensors(TfLiteInterpreter* interpreter);
// Runs the graph. Allocates nothing.
TfLiteStatus TfLiteInterpreterInvoke(TfLiteInterpreter* interpreter);

int32_t TfLiteInterpreterGetInputTensorCount(const TfLiteInterpreter* interpreter);
int32_t TfLiteInterpreterGetOutputTensorCount(const TfLiteInterpreter* interpreter);
// Null when the index is out of range. Owned by the interpreter.
TfLiteTensor* TfLiteInterpreterGetInputTensor(const TfLiteInterpreter* interpreter, int32_t input_index);
const TfLiteTensor* TfLiteInterpreterGetOutputTensor(const TfLiteInterpreter* interpreter, int32_t output_index);

TfLiteType TfLiteTensorType(const TfLiteTensor* tensor);
int32_t TfLiteTensorNumDims(const TfLiteTensor* tensor);
// -1 when the index is out of range.
int32_t TfLiteTensorDim(const TfLiteTensor* tensor, int32_t dim_index);
size_t TfLiteTensorByteSize(const TfLiteTensor* tensor);
// Null before AllocateTensors.
void* TfLiteTensorData(const TfLiteTensor* tensor);
// Owned by the tensor; never null for a valid tensor (may be empty).
const char* TfLiteTensorName(const TfLiteTensor* tensor);
// Both fail unless the size equals TfLiteTensorByteSize and tensors are allocated.
TfLiteStatus TfLiteTensorCopyFromBuffer(TfLiteTensor* tensor, const void* input_data, size_t input_data_size);
TfLiteStatus TfLiteTensorCopyToBuffer(const TfLiteTensor* output_tensor, void* output_data, size_t output_data_size);

#ifdef __cplusplus
}
#endif

#endif
