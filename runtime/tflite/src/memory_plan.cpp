/*
 * Assigns arena offsets greedily: taking blocks by falling size, it puts each in the lowest gap
 * that fits among placed blocks with overlapping lifetimes. Offsets are returned in the caller's
 * order.
 */
#include "memory_plan.h"

#include <algorithm>
#include <numeric>

namespace quietlume::tflite {

MemoryPlan planMemory(const std::vector<Lifetime>& lifetimes, size_t alignment)
{
    MemoryPlan plan;
    plan.offsets.assign(lifetimes.size(), 0);
    std::vector<size_t> order(lifetimes.size());
    std::iota(order.begin(), order.end(), 0);
    // Largest first: big blocks get low offsets and small ones fill the gaps between them.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return lifetimes[a].bytes > lifetimes[b].bytes; });
    struct Placed {
        size_t offset, end;
        int first, last;
    };
    std::vector<Placed> placed;
    for (size_t idx : order) {
        const Lifetime& l = lifetimes[idx];
        // Rounded sizes keep later offsets aligned too: 100 bytes at alignment 64 take 128.
        // Alignment must not be zero.
        const size_t size = (l.bytes + alignment - 1) / alignment * alignment;
        std::vector<std::pair<size_t, size_t>> busy;
        // Both ends are inclusive, so a tensor last read at step 3 conflicts with one written at
        // step 3.
        for (const Placed& p : placed)
            if (p.first <= l.last && l.first <= p.last) busy.emplace_back(p.offset, p.end);
        std::sort(busy.begin(), busy.end());
        size_t offset = 0;
        for (const auto& [start, end] : busy) {
            if (offset + size <= start) break;
            // Busy ranges may overlap one another, so a later one can end lower; max stops offset
            // from moving back.
            offset = std::max(offset, end);
        }
        plan.offsets[idx] = offset;
        plan.total = std::max(plan.total, offset + size);
        placed.push_back({offset, offset + size, l.first, l.last});
    }
    return plan;
}

}  // namespace quietlume::tflite
