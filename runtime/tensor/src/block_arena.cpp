#include "block_arena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace qlmlx::detail {
namespace {

constexpr size_t kPage = 4096;

size_t round_up(size_t n, size_t to) { return (n + to - 1) / to * to; }

// A mapping of `bytes` (a multiple of kHugePage) starting on a 2 MB boundary:
// mapped larger, then trimmed at both ends.
char* map_aligned(size_t bytes)
{
    const size_t padded = bytes + BlockArena::kHugePage;
    void* raw = ::mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = round_up(start, BlockArena::kHugePage);
    if (aligned > start) ::munmap(raw, aligned - start);
    if (const size_t tail = start + padded - (aligned + bytes); tail > 0)
        ::munmap(reinterpret_cast<void*>(aligned + bytes), tail);
    char* base = reinterpret_cast<char*>(aligned);
    // Only advice: where huge pages are off, the region keeps 4 KB pages.
    (void)::madvise(base, bytes, MADV_HUGEPAGE);
    return base;
}

}  // namespace

BlockArena::~BlockArena()
{
    for (auto& [base, region] : regions_) ::munmap(base, region.size);
}

bool BlockArena::carve(Region& region, size_t bytes, size_t& offset)
{
    for (auto it = region.spans.begin(); it != region.spans.end(); ++it) {
        if (it->second < bytes) continue;
        offset = it->first;
        const size_t left = it->second - bytes;
        region.spans.erase(it);
        if (left > 0) region.spans.emplace(offset + bytes, left);
        region.in_use += bytes;
        return true;
    }
    return false;
}

void* BlockArena::take(size_t bytes)
{
    std::lock_guard lock(mutex_);
    size_t offset = 0;
    for (auto& [base, region] : regions_)
        if (carve(region, bytes, offset)) return base + offset;
    const size_t size = std::max(kRegionBytes, round_up(bytes, kHugePage));
    char* base = map_aligned(size);
    if (base == nullptr) return nullptr;
    Region& region = regions_[base];
    region.size = size;
    region.spans.emplace(0, size);
    mapped_ += size;
    carve(region, bytes, offset);
    return base + offset;
}

void BlockArena::give_back(void* block, size_t bytes)
{
    std::lock_guard lock(mutex_);
    char* const p = static_cast<char*>(block);
    auto owner = regions_.upper_bound(p);
    --owner;  // the region starting at or before the block: every block came from one
    char* const base = owner->first;
    Region& region = owner->second;
    region.in_use -= bytes;
    if (region.in_use == 0) {
        ::munmap(base, region.size);
        mapped_ -= region.size;
        regions_.erase(owner);
        return;
    }
    // Joined with the free spans on either side.
    size_t start = size_t(p - base), length = bytes;
    auto next = region.spans.lower_bound(start);
    if (next != region.spans.end() && next->first == start + length) {
        length += next->second;
        next = region.spans.erase(next);
    }
    if (next != region.spans.begin()) {
        auto before = std::prev(next);
        if (before->first + before->second == start) {
            start = before->first;
            length += before->second;
            region.spans.erase(before);
        }
    }
    region.spans.emplace(start, length);
    if (length < kReleaseBytes) return;
    // Only the whole pages this block covered, so that freeing many blocks next
    // to a large span costs a short call each; pieces freed while their span was
    // smaller keep their pages, at most kReleaseBytes a span.
    const size_t freed = size_t(p - base);
    const size_t from = std::max(round_up(start, kPage), freed / kPage * kPage);
    const size_t to = std::min((start + length) / kPage * kPage, round_up(freed + bytes, kPage));
    if (to > from) (void)::madvise(base + from, to - from, MADV_DONTNEED);
}

size_t BlockArena::mapped_bytes() const
{
    std::lock_guard lock(mutex_);
    return mapped_;
}

}  // namespace qlmlx::detail
