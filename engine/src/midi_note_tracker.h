#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace magentart::core {

// Per-note states shared between note senders (any thread) and the frame
// builder (generation thread), without a lock: every state is one atomic byte.
class MidiNoteTracker {
public:
    enum State : std::uint8_t {
        kOff = 0,
        kStruck = 1,            // note-on not yet seen by a frame
        kHeld = 2,              // on, already seen by a frame
        kStruckAndReleased = 3  // struck and released before a frame saw it
    };

    static constexpr int kSlots = 132;

    void noteOn(std::int32_t note);
    void noteOff(std::int32_t note);
    // Reports the state a frame should see and moves struck notes on, so that
    // every note-on is reported as struck to exactly one frame.
    std::uint8_t evaluateAndUpdate(std::int32_t note);

private:
    std::array<std::atomic<std::uint8_t>, kSlots> states_{};
};

}  // namespace magentart::core
