#pragma once
// Where array blocks live: carved from large mappings aligned to 2 MB and
// offered to the kernel for transparent huge pages. A frame reads tens of MB of
// weights and writes rows of its caches scattered over them; on 4 KB pages each
// page costs a page-table walk, and after the generation thread has slept
// between frames those walks miss the caches (under a hypervisor each is a
// nested walk). On 2 MB pages the frame needs a few dozen translations.
//
// Blocks are carved next to one another rather than rounded to 2 MB, so small
// and odd-sized blocks cost no more memory than from malloc. A freed block's
// span is reused first-fit; its whole pages go back to the system once the
// free span around it is large, and a mapping is returned whole as soon as
// none of its blocks is in use, so an unloaded model gives its memory back.
#include <cstddef>
#include <map>
#include <mutex>

namespace qlmlx::detail {

class BlockArena {
public:
    // The transparent huge page size this arena aligns to.
    static constexpr size_t kHugePage = size_t(2) << 20;
    // A new mapping holds at least this much, so that loading a model's many
    // weights maps a few regions rather than one per weight.
    static constexpr size_t kRegionBytes = size_t(32) << 20;
    // Free spans at least this large give their whole pages back at once.
    static constexpr size_t kReleaseBytes = size_t(64) << 10;

    BlockArena() = default;
    ~BlockArena();
    BlockArena(const BlockArena&) = delete;
    BlockArena& operator=(const BlockArena&) = delete;

    // A block of `bytes` (a multiple of 64), aligned to 64; null when the
    // system has no memory for it.
    void* take(size_t bytes);
    // `bytes` as given to take.
    void give_back(void* block, size_t bytes);

    size_t mapped_bytes() const;

private:
    struct Region {
        size_t size = 0;
        size_t in_use = 0;               // bytes in live blocks
        std::map<size_t, size_t> spans;  // free: offset -> length, apart and not touching
    };
    static bool carve(Region& region, size_t bytes, size_t& offset);

    mutable std::mutex mutex_;
    std::map<char*, Region> regions_;  // by base address
    size_t mapped_ = 0;
};

}  // namespace qlmlx::detail
