/*
 * Scales stereo samples in place by the smoothed volume, a fade-in and, with the gate on, an
 * envelope that rises while notes are held. note_on() and note_off() keep the count that apply()
 * reads once per block. Both followers step by compare-exchange, so a value stored by another
 * thread is not overwritten.
 */
#include "output_shaper.h"

#include <cmath>

namespace magentart::core {

namespace {

float advance_fade_in(EnvelopeFollower& follower)
{
    float v = follower.value.load(std::memory_order_relaxed);
    while (v < 1.0f) {
        const float next = v + (1.0f - v) * follower.attack;
        if (follower.value.compare_exchange_weak(v, next, std::memory_order_relaxed)) return next;
    }
    return v;
}

float advance_envelope(EnvelopeFollower& follower, float target)
{
    float e = follower.value.load(std::memory_order_relaxed);
    for (;;) {
        const float rate = target > e ? follower.attack : follower.release;
        const float next = e + (target - e) * rate;
        if (follower.value.compare_exchange_weak(e, next, std::memory_order_relaxed)) return next;
    }
}

}  // namespace

void OutputShaper::note_on(std::int32_t note)
{
    if (note < 0 || note > 127) return;
    // exchange() yields the old flag, so a repeated note_on counts once and one note_off releases
    // it.
    if (!held_[static_cast<std::size_t>(note)].exchange(true)) held_count_.fetch_add(1);
}

void OutputShaper::note_off(std::int32_t note)
{
    if (note < 0 || note > 127) return;
    if (held_[static_cast<std::size_t>(note)].exchange(false)) held_count_.fetch_sub(1);
}

void OutputShaper::apply(float* left, float* right, std::uint64_t count)
{
    const float volume = volume_db_.load(std::memory_order_relaxed);
    // At 0 dB the gain settles at 0.0020811558 / (1 - 0.99791884), about 1.0; at -20 dB it settles
    // near 0.1.
    const float target = mute_ ? 0.0f : std::pow(10.0f, volume / 20.0f) * kSmoothingInput;
    const bool gate = note_gate_on_.load(std::memory_order_relaxed);
    const float note_target = held_count_.load(std::memory_order_relaxed) > 0 ? 1.0f : 0.0f;
    float gain = smoothed_gain_;
    for (std::uint64_t i = 0; i < count; ++i) {
        gain = gain * kSmoothing + target;
        float f = advance_fade_in(fade_in_);
        if (gate) f *= advance_envelope(note_envelope_, note_target);
        left[i] *= gain * f;
        right[i] *= f * gain;
    }
    smoothed_gain_ = gain;
}

}  // namespace magentart::core
