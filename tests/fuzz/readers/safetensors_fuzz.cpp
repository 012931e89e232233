// Any bytes given to the safetensors reader end in tensors or in an exception.
// The reader takes a path, so each input goes through one scratch file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "qlmlx/safetensors.h"

namespace {

const std::string& scratch_path()
{
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/ql-safetensors-fuzz-" + std::to_string(getpid()) +
               ".safetensors";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(scratch_path().c_str(), "wb");
    if (!f) return 0;
    const bool written = std::fwrite(data, 1, size, f) == size;
    std::fclose(f);
    if (written) {
        try {
            qlmlx::load_safetensors(scratch_path());
        } catch (const std::exception&) {
        }
    }
    std::remove(scratch_path().c_str());
    return 0;
}
