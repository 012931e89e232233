#pragma once
// The work one call of a trace cannot avoid: its products' multiply-adds and
// the bytes of weights and inputs it must read. Against a machine's rates
// this gives the fastest a call could possibly run.
#include "machine_rates.h"
#include "qlmlx/mlxfn_file.h"

namespace qlmlx::tool {

struct FrameWork {
    // Of the matrix products, convolutions and attention. A convolution over a
    // dilated input (a transposed convolution) counts only the products with
    // real input values, not with the zeros between them.
    double multiply_adds = 0;
    // Each constant and input a node reads, once; what a gather reads from a
    // table counts as the rows it picks.
    double bytes_read = 0;
};

FrameWork count_frame_work(const MlxfnFile& file, const Trace& trace);

// The call's time if the products ran at `fma_rate` multiply-adds a second
// and the reads at `read_rate` bytes a second, whichever takes longer.
double frame_limit_ms(const FrameWork& work, double fma_rate, double read_rate);

}  // namespace qlmlx::tool
