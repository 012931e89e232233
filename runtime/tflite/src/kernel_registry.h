// The one table of operators this interpreter runs.
#pragma once

#include "kernel_context.h"

namespace quietlume::tflite {

using PrepareFn = void (*)(OpContext&);
using EvalFn = void (*)(OpContext&);

struct KernelDef {
  int code;
  // Expected `builtin_options_type` tag; -1 when any (or none) is accepted.
  int options_type;
  PrepareFn prepare;
  EvalFn eval;
};

// Null when no kernel exists for the builtin code.
const KernelDef* findKernel(int code);

}  // namespace quietlume::tflite
