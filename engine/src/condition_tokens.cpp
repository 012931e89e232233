/*
 * Builds the tokens that condition one frame: style levels first, then one token per note, then
 * drums. write_style_tokens and populate_condition_tokens fill separate ranges of the same array,
 * so their order does not matter. The two without_ functions take a finished array and return a
 * copy with one group masked.
 */
#include "condition_tokens.h"

#include <algorithm>

#include "midi_note_tracker.h"

namespace magentart::core {

namespace {

std::int32_t note_token(std::uint8_t state, std::int32_t onset_mode)
{
    if (state == MidiNoteTracker::kOff) return kTokenOff;
    // Outside onset mode 1 a sounding note gives 10 whether struck or held. In mode 1 a note
    // struck and released before the frame also gets 9, so a short tap still counts as an onset.
    if (onset_mode != 1) return 10;
    return state == MidiNoteTracker::kHeld ? 8 : 9;
}

}  // namespace

std::int32_t calculate_token(std::uint8_t note_state, std::int32_t onset_mode)
{
    return note_token(note_state, onset_mode) - kTokenOff;
}

void write_style_tokens(ConditionTokens& condition, std::span<const std::int32_t> style_tokens)
{
    for (int level = 0; level < kStyleLevels; ++level) {
        const bool conditioned =
            level < kConditionedStyleLevels && static_cast<std::size_t>(level) < style_tokens.size();
        condition[level] = conditioned ? style_tokens[static_cast<std::size_t>(level)] + kStyleTokenBase : kTokenMasked;
    }
}

void populate_condition_tokens(ConditionTokens& condition, MidiNoteTracker& tracker, const NoteSettings& settings)
{
    const std::int32_t width = settings.unmask_width;
    if (width >= kNoteCount - 1) {
        for (int n = 0; n < kNoteCount; ++n)
            condition[kNoteOffset + n] = note_token(tracker.evaluateAndUpdate(n), settings.onset_mode);
    } else {
        std::array<std::uint8_t, kNoteCount> states{};
        std::array<int, kNoteCount> active{};
        int active_count = 0;
        for (int n = 0; n < kNoteCount; ++n) {
            condition[kNoteOffset + n] = kTokenMasked;
            // Evaluating uses up a strike, so each note is asked once and its state kept for the
            // last pass.
            states[n] = tracker.evaluateAndUpdate(n);
            if (states[n] != MidiNoteTracker::kOff) active[active_count++] = n;
        }
        // All windows go down before any note token: with width 3 and notes 60 and 62, the window
        // of 62 covers 59 to 65 and would overwrite the token of 60.
        for (int i = 0; i < active_count; ++i) {
            const int a = active[i];
            const int lo = std::max(a - width, 0);
            const int hi = std::min(a + width, kNoteCount - 1);
            for (int n = lo; n <= hi; ++n) condition[kNoteOffset + n] = kTokenOff;
        }
        for (int i = 0; i < active_count; ++i) {
            const int a = active[i];
            condition[kNoteOffset + a] = note_token(states[a], settings.onset_mode);
        }
    }
    condition[kDrumsPosition] = settings.drumless ? kTokenOff : kTokenMasked;
}

ConditionTokens without_style(const ConditionTokens& condition)
{
    ConditionTokens copy = condition;
    std::fill(copy.begin(), copy.begin() + kStyleLevels, kTokenMasked);
    return copy;
}

ConditionTokens without_notes(const ConditionTokens& condition)
{
    ConditionTokens copy = condition;
    // Stops at position 139, so the drums token at 140 is kept.
    std::fill(copy.begin() + kNoteOffset, copy.begin() + kNoteOffset + kNoteCount, kTokenMasked);
    return copy;
}

}  // namespace magentart::core
