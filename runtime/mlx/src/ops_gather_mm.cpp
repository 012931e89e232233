// Matrix products that pick their operands by index or by block mask.
#include "kernels.h"

namespace qlmlx::detail {

void register_gather_mm_kernels(KernelRegistry&) {}

}  // namespace qlmlx::detail
