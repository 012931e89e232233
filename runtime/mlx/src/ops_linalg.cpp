// Matrix factorizations and inverses through LAPACK.
#include "kernels.h"

namespace qlmlx::detail {

void register_linalg_kernels(KernelRegistry&) {}

}  // namespace qlmlx::detail
