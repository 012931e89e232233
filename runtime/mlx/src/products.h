#pragma once
// Pieces shared by the products that pick or mask their operand matrices.
#include <vector>

#include "program.h"

namespace qlmlx::detail {

// Matrix `index` of the stack a [..., R, C] (flat over the leading dims), as a view.
array matrix_at(const array& a, int64_t index);
// Matrices in a stack [..., R, C]: the product of the leading dims.
int64_t matrix_count(const array& a);

void block_masked_mm_kernel(OpContext& ctx);

}  // namespace qlmlx::detail
