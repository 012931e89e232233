// Any bytes given to the .mlxfn reader end in a file or in an exception.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "qlmlx/mlxfn_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        qlmlx::parse_mlxfn(data, size);
    } catch (const std::exception&) {
    }
    return 0;
}
