#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace magentart::core {

// One-pole follower whose value may be moved by more than one thread.
struct EnvelopeFollower {
    std::atomic<float> value;
    float attack;
    float release;
};

// Per-sample output gain on the audio thread: the smoothed volume, the fade-in
// follower and the optional note gate. Allocation-free and lock-free.
class OutputShaper {
public:
    static constexpr float kSmoothing = 0.99791884f;
    static constexpr float kSmoothingInput = 0.0020811558f;
    static constexpr float kAttack = 0.0023956299f;
    static constexpr float kGateRelease = 0.000095963478f;

    void set_volume_db(float db) { volume_db_.store(db, std::memory_order_relaxed); }
    float smoothed_gain() const { return smoothed_gain_; }

    void note_on(std::int32_t note);
    void note_off(std::int32_t note);
    std::int32_t held_count() const { return held_count_.load(std::memory_order_acquire); }

    // Audio thread: scales count samples of both channels in place.
    void apply(float* left, float* right, std::uint64_t count);

private:
    std::atomic<float> volume_db_{0.0f};
    bool mute_ = false;
    float smoothed_gain_ = 1.0f;  // audio thread only
    std::atomic<bool> note_gate_on_{false};
    std::array<std::atomic<bool>, 128> held_{};
    std::atomic<std::int32_t> held_count_{0};
    EnvelopeFollower fade_in_{{1.0f}, kAttack, 0.0f};
    EnvelopeFollower note_envelope_{{0.0f}, kAttack, kGateRelease};
};

}  // namespace magentart::core
