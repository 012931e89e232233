// OpenBLAS starts its threads while it initialises, before main: one per core
// unless OPENBLAS_NUM_THREADS said otherwise when the process started (a
// program cannot set it for itself in time: the C library takes the process's
// environment afresh after the executable's pre-initialisation functions).
// Every BLAS and LAPACK call here runs on the calling thread, so those threads
// would only look for work they never get, spinning for a while after the
// start. The executable's own initialisers run right after those of the
// libraries it uses, and this one stops them there. The stop is OpenBLAS's own
// (what it runs before a fork); builds without threads lack it, so it is
// looked for rather than required.
#include <cblas.h>

#include "matmul.h"

extern "C" int blas_thread_shutdown_(void) __attribute__((weak));

namespace qlmlx::detail {

void use_single_threaded_blas()
{
    static const bool done = [] {
        openblas_set_num_threads(1);
        return true;
    }();
    (void)done;
}

namespace {

// Linked into every program that runs graphs, with use_single_threaded_blas().
[[gnu::constructor]] void stop_blas_threads()
{
    // One thread first, so that nothing starts them again.
    use_single_threaded_blas();
    if (blas_thread_shutdown_ != nullptr) blas_thread_shutdown_();
}

}  // namespace
}  // namespace qlmlx::detail
