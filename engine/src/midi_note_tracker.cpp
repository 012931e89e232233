/*
 * Moves each note through its states with atomic operations, so senders and the frame builder
 * never block each other. noteOn and noteOff record what was played, and evaluateAndUpdate reports
 * it and retires the strike. Notes outside the slots are ignored or read as off.
 */
#include "midi_note_tracker.h"

namespace magentart::core {

namespace {
bool in_range(std::int32_t note) { return note >= 0 && note < MidiNoteTracker::kSlots; }
}  // namespace

void MidiNoteTracker::noteOn(std::int32_t note)
{
    if (!in_range(note)) return;
    // A plain store, since a new strike replaces any earlier state: a held note struck again is
    // reported as struck once more.
    states_[static_cast<std::size_t>(note)].store(kStruck, std::memory_order_release);
}

void MidiNoteTracker::noteOff(std::int32_t note)
{
    if (!in_range(note)) return;
    auto& state = states_[static_cast<std::size_t>(note)];
    std::uint8_t current = state.load(std::memory_order_acquire);
    for (;;) {
        std::uint8_t next = current;
        if (current == kHeld)
            next = kOff;
        else if (current == kStruck)
            next = kStruckAndReleased;
        else
            return;
        // On failure the exchange reloads current, so the next round chooses again from the state
        // another thread has just set.
        if (state.compare_exchange_weak(current, next, std::memory_order_acq_rel)) return;
    }
}

std::uint8_t MidiNoteTracker::evaluateAndUpdate(std::int32_t note)
{
    if (!in_range(note)) return kOff;
    auto& state = states_[static_cast<std::size_t>(note)];
    std::uint8_t current = state.load(std::memory_order_acquire);
    for (;;) {
        std::uint8_t next = current;
        if (current == kStruck)
            next = kHeld;
        else if (current == kStruckAndReleased)
            next = kOff;
        else
            return current;
        if (state.compare_exchange_weak(current, next, std::memory_order_acq_rel)) return current;
    }
}

}  // namespace magentart::core
