#pragma once
// What the loops a caller hands to the pool cost, so that each takes as many
// threads as its work pays for.
//
// A graph call repeats the same few hundred loops every frame: a kernel's loop
// over the same number of rows costs the same every time. A thread joining a
// loop costs a little (a few cache lines, the wait for the last range), and a
// sleeping one much more (a wake-up: microseconds of CPU on both sides and tens
// of microseconds before it runs); a loop of a few microseconds is cheapest on
// its caller alone. So the pool remembers, per kind of loop (the code it runs)
// and length, how long the loop took on one thread, estimated from the share
// the caller ran itself, and looks it up before the next one. The table is
// small and direct-mapped: a loop it has not seen, or whose entry another
// took, counts as unknown.
#include <array>
#include <cstdint>

namespace qlmlx {

class LoopCosts {
public:
    // The one-thread nanoseconds a loop of this kind and length took lately;
    // 0 when unknown.
    double expected_ns(uintptr_t kind, int64_t n) const
    {
        const Entry& e = entries_[slot(kind, n)];
        return e.kind == kind && e.n == n ? e.ns : 0.0;
    }

    // Records a loop's one-thread time. Recent loops weigh most, so a change
    // (the machine's load, the data's place in the caches) shows within a few
    // frames, and one slow moment moves the estimate by a quarter only.
    void record(uintptr_t kind, int64_t n, double ns)
    {
        Entry& e = entries_[slot(kind, n)];
        if (e.kind != kind || e.n != n) {
            e = {kind, n, ns};
            return;
        }
        e.ns += kWeight * (ns - e.ns);
    }

private:
    static constexpr std::size_t kSlots = 1024;
    static constexpr double kWeight = 0.25;

    struct Entry {
        uintptr_t kind = 0;
        int64_t n = -1;
        double ns = 0;
    };

    static std::size_t slot(uintptr_t kind, int64_t n)
    {
        uint64_t h = uint64_t(kind) * 0x9e3779b97f4a7c15ull ^ uint64_t(n) * 0xc2b2ae3d27d4eb4full;
        h ^= h >> 29;
        return std::size_t(h % kSlots);
    }

    std::array<Entry, kSlots> entries_{};
};

}  // namespace qlmlx
