#pragma once
#include <ostream>

#include "qlmlx/mlxfn_file.h"

namespace qlmlx::tool {

// Version, shapeless flag, each trace's signature and kwargs, output counts,
// the primitive histogram and the constant bytes, as plain text.
void print_summary(const MlxfnFile& file, std::ostream& out);

}  // namespace qlmlx::tool
