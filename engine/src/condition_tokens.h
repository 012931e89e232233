#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace magentart::core {

class MidiNoteTracker;

// Layout of the 141 condition tokens the model reads for every frame.
inline constexpr int kConditionLength = 141;
inline constexpr int kStyleLevels = 12;
inline constexpr int kConditionedStyleLevels = 6;
inline constexpr int kNoteOffset = 12;
inline constexpr int kNoteCount = 128;
inline constexpr int kDrumsPosition = 140;

// Token vocabulary of the condition.
inline constexpr std::int32_t kTokenMasked = 6;
inline constexpr std::int32_t kTokenOff = 7;
inline constexpr std::int32_t kStyleTokenBase = 7;

using ConditionTokens = std::array<std::int32_t, kConditionLength>;

struct NoteSettings {
    std::int32_t unmask_width = 0;
    std::int32_t onset_mode = 0;
    bool drumless = false;
};

// The note token minus 7 for a tracker state (0 off, 1 held, 2 struck, 3 on).
std::int32_t calculate_token(std::uint8_t note_state, std::int32_t onset_mode);

// Positions 0..11 from the style tokens: levels 0..5 conditioned, 6..11 masked.
void write_style_tokens(ConditionTokens& condition, std::span<const std::int32_t> style_tokens);

// Positions 12..140 from the note tracker and the note settings.
void populate_condition_tokens(ConditionTokens& condition, MidiNoteTracker& tracker, const NoteSettings& settings);

// The two copies that classifier-free guidance needs.
ConditionTokens without_style(const ConditionTokens& condition);
ConditionTokens without_notes(const ConditionTokens& condition);

}  // namespace magentart::core
