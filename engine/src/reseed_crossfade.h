#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio_ring.h"
#include "stereo_read.h"

namespace magentart::core {

inline constexpr std::size_t kTailCapacity = 96000;
inline constexpr std::uint64_t kMaxFadeSamples = 84000;

// Where a reseed's tail lies in the old audio, in ring indices (both rings
// hold the same frames at the same indices).
struct TailSpan {
    std::uint64_t start = 0;    // index of the tail's first sample
    std::uint64_t old_end = 0;  // write index at the capture: the new take starts here
    std::uint64_t length = 0;   // samples of tail
    std::uint64_t fade = 0;     // samples over which the new take fades in
};

// How the first read that sees a reseed joins the tail.
struct Handover {
    std::size_t lead = 0;        // leading samples of the read that are old audio the tail does not hold
    std::uint64_t position = 0;  // tail sample played at output sample `lead`
};

// The tail picks up where the read stood in the old audio when it began: the
// pop's own start when it read old audio, otherwise the reader's read index
// from before the flush. A read that stood before the tail (its pop finished
// before the tail was copied) keeps what it popped up to the tail's start.
constexpr Handover plan_handover(const TailSpan& span, const ChannelRead& read, std::size_t count)
{
    const std::uint64_t stood =
        read.start < span.old_end ? read.start : (read.read_before > span.start ? read.read_before : span.start);
    if (stood >= span.start) return {0, stood - span.start};
    const std::uint64_t lead = span.start - stood;
    return {lead < count ? static_cast<std::size_t>(lead) : count, 0};
}

// The crossfade that bridges a reseed: the audio still queued when the
// generation thread reseeds plays on from exactly where the audio thread was,
// and the fresh take rises under it.
//
// The generation thread (the rings' producer) copies the tail without moving
// the reader, publishes the crossfade as pending, and only then flushes the
// rings. The audio thread looks at it after its pops: the first read that
// finds it pending starts the tail where that read stood, drops what its pops
// returned of the old audio (the tail holds it) and moves its read indices to
// the new take. A read that sees the flushed rings therefore always sees the
// crossfade too, and no sample of the old audio is played twice or skipped.
class ReseedCrossfade {
public:
    ReseedCrossfade();

    // Generation thread: no crossfade is pending or playing, so the tail may
    // be written.
    bool idle() const { return phase_.load(std::memory_order_acquire) == Phase::idle; }
    // Generation thread, while idle: copies what the reader has not read yet.
    void copy_tail(const AudioRing& left_ring, const AudioRing& right_ring);
    // Generation thread: after copy_tail, before the rings are flushed.
    void publish() { phase_.store(Phase::pending, std::memory_order_seq_cst); }

    // Audio thread, after pop_stereo: hands over to the tail when a reseed is
    // pending and mixes the tail over the new take while it plays. True when
    // the rings or the tail supplied the whole read.
    bool play(AudioRing& left_ring, AudioRing& right_ring, const StereoRead& read, float* left, float* right,
              std::size_t count);

private:
    enum class Phase : std::uint8_t { idle, pending, active };

    std::vector<float> left_tail_;
    std::vector<float> right_tail_;
    TailSpan span_;               // written by the generation thread while idle
    std::uint64_t position_ = 0;  // audio thread only
    std::atomic<Phase> phase_{Phase::idle};
};

}  // namespace magentart::core
