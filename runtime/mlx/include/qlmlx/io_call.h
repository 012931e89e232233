#pragma once
// Builds a call of an exported function from a safetensors map whose names
// follow the fixtures' convention: "<prefix>input_<i>" for positional inputs and
// "<prefix>kwarg_<name>" for keywords.
#include <string>

#include "qlmlx/function.h"
#include "qlmlx/mlxfn_file.h"
#include "qlmlx/safetensors.h"

namespace qlmlx {

struct IoCall {
    Args args;
    Kwargs kwargs;
};

// Takes the first trace whose inputs are all present; an input missing from the
// map is made empty when that trace records it with zero elements (MLX 0.31
// cannot store empty tensors). Throws std::invalid_argument naming what is missing.
IoCall gather_call(const MlxfnFile& file, const SafetensorsMap& io, const std::string& prefix);

}  // namespace qlmlx
