#include "reseed_crossfade.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace magentart::core {

namespace {

constexpr float kQuarterTurn = 1.5707964f;

// One channel at the handover: keeps the old audio ahead of the tail, moves
// whatever the pop read of the new take to follow it, zeros the rest (the tail
// plays the old audio from there) and moves the read index to the new take.
// Returns how many leading samples of out the ring supplied.
std::size_t take_over(AudioRing& ring, const ChannelRead& read, std::uint64_t old_end, std::size_t lead, float* out,
                      std::size_t count)
{
    std::size_t from = 0;
    std::size_t fresh = 0;
    std::size_t supplied = lead;
    if (read.start >= old_end) {
        fresh = read.taken;
        // Another channel's pop stood before the tail: this one has no old audio to lead with.
        if (lead > 0) {
            std::memmove(out + lead, out, std::min(fresh, count - lead) * sizeof(float));
            std::fill(out, out + lead, 0.0f);
            supplied = 0;
        }
    } else {
        ring.skip_to(old_end);
        const std::uint64_t old = old_end - read.start;
        if (read.taken > old) {
            from = static_cast<std::size_t>(old);
            fresh = read.taken - from;
        }
        if (read.taken < lead) supplied = read.taken;
    }
    fresh = std::min(fresh, count - lead);
    if (from > 0) std::memmove(out + lead, out + from, fresh * sizeof(float));
    std::fill(out + lead + fresh, out + count, 0.0f);
    return supplied == lead ? lead + fresh : supplied;
}

}  // namespace

ReseedCrossfade::ReseedCrossfade() : left_tail_(kTailCapacity, 0.0f), right_tail_(kTailCapacity, 0.0f) {}

void ReseedCrossfade::copy_tail(const AudioRing& left_ring, const AudioRing& right_ring)
{
    // The right ring is read second, so its reader may be behind the left one's.
    const std::uint64_t start = std::min(left_ring.oldest_unread(), right_ring.oldest_unread());
    const std::uint64_t end = left_ring.write_position();
    const std::uint64_t queued = end - std::min(start, end);
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(queued, kTailCapacity));
    left_ring.copy_written(start, left_tail_.data(), length);
    right_ring.copy_written(start, right_tail_.data(), length);
    span_ = TailSpan{start, end, length, std::min(queued, kMaxFadeSamples)};
}

bool ReseedCrossfade::play(AudioRing& left_ring, AudioRing& right_ring, const StereoRead& read, float* left,
                           float* right, std::size_t count)
{
    const Phase phase = phase_.load(std::memory_order_acquire);
    if (phase == Phase::idle) return read.left.available >= count && read.right.available >= count;

    std::size_t lead = 0;
    std::size_t from_rings = std::min(read.left.taken, read.right.taken);
    if (phase == Phase::pending) {
        const Handover handover = plan_handover(span_, read.left, count);
        lead = handover.lead;
        position_ = handover.position;
        const std::size_t left_supplied = take_over(left_ring, read.left, span_.old_end, lead, left, count);
        const std::size_t right_supplied = take_over(right_ring, read.right, span_.old_end, lead, right, count);
        from_rings = std::min(left_supplied, right_supplied);
    }

    const float fade = span_.fade == 0 ? 1.0f : static_cast<float>(span_.fade);
    const std::uint64_t remaining = span_.length - std::min(position_, span_.length);
    const std::size_t tail_end = lead + static_cast<std::size_t>(std::min<std::uint64_t>(remaining, count - lead));
    std::uint64_t position = position_;
    for (std::size_t i = lead; i < tail_end; ++i, ++position) {
        const float theta = std::min(static_cast<float>(position) / fade, 1.0f) * kQuarterTurn;
        const float out_gain = std::cos(theta);
        const float in_gain = std::sin(theta);
        left[i] = left_tail_[position] * out_gain + left[i] * in_gain;
        right[i] = right_tail_[position] * out_gain + right[i] * in_gain;
    }
    position_ = position;
    phase_.store(position >= span_.length ? Phase::idle : Phase::active, std::memory_order_release);
    // The rings supply a leading run and the tail the run from `lead` on.
    return from_rings >= lead && std::max(from_rings, tail_end) >= count;
}

}  // namespace magentart::core
