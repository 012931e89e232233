#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace magentart::core {

inline constexpr std::size_t kFrameSamples = 1920;
inline constexpr std::size_t kRingCapacity = 131072;
inline constexpr std::uint64_t kRingMask = kRingCapacity - 1;
inline constexpr std::uint64_t kDefaultFillTarget = 98304;
// Below three frames the producer could never fit a frame beside what the
// reader leaves queued between callbacks, and the output would stay silent.
inline constexpr std::uint64_t kMinFillTarget = 3 * kFrameSamples;

static_assert((kRingCapacity & kRingMask) == 0, "ring capacity must be a power of two");

// Clamps a requested fill target to what the ring can serve.
constexpr std::uint64_t clamp_fill_target(std::uint64_t samples)
{
    return std::clamp<std::uint64_t>(samples, kMinFillTarget, kRingCapacity);
}

// One channel's single-producer, single-consumer ring of float samples.
//
// Every index has exactly one writer. The producer (the generation thread, or
// the control thread while that thread is stopped) owns the write index and
// the flush point; the audio thread owns the read index. To empty the ring the
// producer does not touch the read index: it publishes a flush point equal to
// its write index, and the reader skips forward to it on its next read (a read
// already under way finishes with the samples it started on). Indices count
// samples ever written and never wrap in practice (2^64).
class alignas(64) AudioRing {
public:
    // Producer: samples the producer must treat as still queued.
    std::uint64_t queued_for_producer() const
    {
        const std::uint64_t w = write_index_.load(std::memory_order_relaxed);
        return w - oldest_unread(w);
    }

    // Producer: room left below the fill target (0 when above it). While a
    // read is under way, samples it may still be copying (from its read index
    // on, even past a flush it has not seen) are never overwritten.
    std::uint64_t free_space() const
    {
        const std::uint64_t target = fill_target_.load(std::memory_order_relaxed);
        const std::uint64_t queued = queued_for_producer();
        const std::uint64_t below_target = queued >= target ? 0 : target - queued;
        if (!reader_busy_.load(std::memory_order_seq_cst)) return below_target;
        const std::uint64_t w = write_index_.load(std::memory_order_relaxed);
        const std::uint64_t unread = w - std::min(read_index_.load(std::memory_order_acquire), w);
        const std::uint64_t in_buffer = unread >= kRingCapacity ? 0 : kRingCapacity - unread;
        return std::min(below_target, in_buffer);
    }

    // Producer: appends one frame when it fits below the fill target; a frame
    // that does not fit is dropped. Returns whether it was appended.
    bool push(const float* frame, std::size_t count)
    {
        if (free_space() < count) return false;
        const std::uint64_t w = write_index_.load(std::memory_order_relaxed);
        copy_in(w, frame, count);
        write_index_.store(w + count, std::memory_order_release);
        return true;
    }

    // Producer: the index the next push writes at.
    std::uint64_t write_position() const { return write_index_.load(std::memory_order_relaxed); }

    // Producer: the oldest sample the reader may still read. A read under way
    // may already have copied past it without having said so yet.
    std::uint64_t oldest_unread() const { return oldest_unread(write_index_.load(std::memory_order_relaxed)); }

    // Producer: copies count samples from index on without moving any index.
    // Only samples written and not yet overwritten may be asked for; the
    // producer is the one who overwrites, so they stay put while it copies.
    void copy_written(std::uint64_t index, float* out, std::size_t count) const { copy_out(index, out, count); }

    // Producer: moves up to max_count of the oldest queued samples into out and
    // empties the ring. Returns how many were moved.
    std::size_t drain_into(float* out, std::size_t max_count)
    {
        const std::uint64_t w = write_position();
        const std::uint64_t start = oldest_unread(w);
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(w - start, max_count));
        copy_written(start, out, count);
        flush();
        return count;
    }

    // Producer: discards everything queued.
    void flush() { flush_index_.store(write_index_.load(std::memory_order_relaxed), std::memory_order_seq_cst); }

    // Consumer: copies up to count samples into out and zero-fills the rest.
    // Returns how many were available (before any shortfall), never waits.
    // started_at, when given, receives the index the copy began at (past any
    // flush point the read honoured).
    std::uint64_t pop(float* out, std::size_t count, std::uint64_t* started_at = nullptr)
    {
        // Announced before the flush point is read: a producer that then sees no
        // read under way knows the next one starts at its latest flush point.
        reader_busy_.store(true, std::memory_order_seq_cst);
        const std::uint64_t r =
            std::max(read_index_.load(std::memory_order_relaxed), flush_index_.load(std::memory_order_seq_cst));
        const std::uint64_t available = write_index_.load(std::memory_order_acquire) - r;
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(available, count));
        copy_out(r, out, take);
        if (take < count) std::memset(out + take, 0, (count - take) * sizeof(float));
        read_index_.store(r + take, std::memory_order_release);
        reader_busy_.store(false, std::memory_order_release);
        if (started_at != nullptr) *started_at = r;
        return available;
    }

    // Consumer: where the next read starts unless a flush point lies past it.
    std::uint64_t read_position() const { return read_index_.load(std::memory_order_relaxed); }

    // Consumer: moves the read index forward to index, over samples it has no
    // use for. Never backwards, and never past what has been written.
    void skip_to(std::uint64_t index)
    {
        const std::uint64_t r = read_index_.load(std::memory_order_relaxed);
        const std::uint64_t to = std::min(index, write_index_.load(std::memory_order_acquire));
        if (to > r) read_index_.store(to, std::memory_order_release);
    }

    // Any thread: samples queued for the reader.
    std::uint64_t available() const
    {
        const std::uint64_t w = write_index_.load(std::memory_order_acquire);
        return w - oldest_unread(w);
    }

    void set_fill_target(std::uint64_t samples)
    {
        fill_target_.store(clamp_fill_target(samples), std::memory_order_relaxed);
    }
    std::uint64_t fill_target() const { return fill_target_.load(std::memory_order_relaxed); }

private:
    std::uint64_t oldest_unread(std::uint64_t w) const
    {
        const std::uint64_t r =
            std::max(read_index_.load(std::memory_order_acquire), flush_index_.load(std::memory_order_acquire));
        return std::min(r, w);
    }

    void copy_in(std::uint64_t index, const float* src, std::size_t count)
    {
        const std::size_t pos = static_cast<std::size_t>(index & kRingMask);
        const std::size_t first = std::min(count, kRingCapacity - pos);
        std::memcpy(samples_.data() + pos, src, first * sizeof(float));
        std::memcpy(samples_.data(), src + first, (count - first) * sizeof(float));
    }

    void copy_out(std::uint64_t index, float* dst, std::size_t count) const
    {
        const std::size_t pos = static_cast<std::size_t>(index & kRingMask);
        const std::size_t first = std::min(count, kRingCapacity - pos);
        std::memcpy(dst, samples_.data() + pos, first * sizeof(float));
        std::memcpy(dst + first, samples_.data(), (count - first) * sizeof(float));
    }

    std::array<float, kRingCapacity> samples_{};
    alignas(64) std::atomic<std::uint64_t> write_index_{0};
    std::atomic<std::uint64_t> flush_index_{0};
    std::atomic<std::uint64_t> fill_target_{kDefaultFillTarget};
    alignas(64) std::atomic<std::uint64_t> read_index_{0};
    std::atomic<bool> reader_busy_{false};
};

}  // namespace magentart::core
