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
    // Eval shrinks the output's first dimension to what the values give; the output is
    // planned at its largest size, and no operator may read it while that size is open.
    bool shape_from_data = false;
};

// Null when no kernel exists for the builtin code.
const KernelDef* findKernel(int code);

}  // namespace quietlume::tflite
