/*
 * Checks how style codes and MIDI note state become the condition's tokens. The build helper
 * writes the style first and then the notes and drums, after which the tests compare single
 * positions with literal numbers. Token 6 means masked, and an unmasked value v is stored as v +
 * 7. The tracker outlives a build and is changed by it, so two builds over one tracker stand for
 * two successive frames, and their order matters.
 */
#include <gtest/gtest.h>

#include <vector>

#include "condition_tokens.h"
#include "midi_note_tracker.h"

namespace magentart::core {
namespace {

const std::vector<std::int32_t> kPiano = {325, 98, 979, 657, 802, 453, 475, 622, 729, 934, 567, 782};

// Takes the tracker by non-const reference because a build uses up note transitions: a struck note
// reads as held in the next build. Calling this an extra time in a test shifts the later
// expectations by a frame.
ConditionTokens build(MidiNoteTracker& tracker, NoteSettings settings, const std::vector<std::int32_t>& style = kPiano)
{
    ConditionTokens c{};
    write_style_tokens(c, style);
    populate_condition_tokens(c, tracker, settings);
    return c;
}

// Twelve codes go in but only the first six show: 325 becomes 332 at position 0, while positions 6
// to 11 stay at 6 like the notes.
TEST(ConditionTokens, DefaultsConditionSixStyleLevelsAndMaskEverythingElse)
{
    MidiNoteTracker tracker;
    const ConditionTokens c = build(tracker, {});
    for (int i = 0; i < 6; ++i) EXPECT_EQ(c[i], kPiano[i] + 7) << i;
    for (int i = 6; i < kConditionLength; ++i) EXPECT_EQ(c[i], 6) << i;

    const ConditionTokens masked_style = without_style(c);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(masked_style[i], 6);
    // A masked style level (-1) reads as the masked token too.
    const ConditionTokens masked = build(tracker, {}, std::vector<std::int32_t>(12, -1));
    // The masked value agrees with the offset, since -1 + 7 = 6.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(masked[i], 6);
}

TEST(ConditionTokens, DrumlessShowsInTheConditionAndBothMaskedCopies)
{
    MidiNoteTracker tracker;
    const ConditionTokens c = build(tracker, {0, 0, true});
    EXPECT_EQ(c[kDrumsPosition], 7);
    EXPECT_EQ(without_style(c)[kDrumsPosition], 7);
    EXPECT_EQ(without_notes(c)[kDrumsPosition], 7);
}

// Note n sits at 12 + n, so note 60 is position 72. With onset mode 0 a sounding note gets value
// 3, stored as 10, whether it was just struck or not.
TEST(ConditionTokens, HeldNoteWithZeroWidthUnmasksOnlyItself)
{
    MidiNoteTracker tracker;
    tracker.noteOn(60);
    const ConditionTokens c = build(tracker, {0, 0, false});
    for (int n = 0; n < 128; ++n) EXPECT_EQ(c[12 + n], n == 60 ? 10 : 6) << n;
    const ConditionTokens no_notes = without_notes(c);
    for (int n = 0; n < 128; ++n) EXPECT_EQ(no_notes[12 + n], 6);
}

// Width 2 around note 60 unmasks 58 to 62. The neighbours read 7 (off), and 57 and 63 stay masked.
// Onset mode 1 tells the strike (2 + 7 = 9) from the hold (1 + 7 = 8).
TEST(ConditionTokens, StruckNoteWithOnsetModeIsStruckForOneFrameThenHeld)
{
    MidiNoteTracker tracker;
    tracker.noteOn(60);
    const ConditionTokens first = build(tracker, {2, 1, false});
    const ConditionTokens second = build(tracker, {2, 1, false});
    for (int n : {58, 59, 61, 62}) {
        EXPECT_EQ(first[12 + n], 7) << n;
        EXPECT_EQ(second[12 + n], 7) << n;
    }
    EXPECT_EQ(first[12 + 57], 6);
    EXPECT_EQ(first[12 + 63], 6);
    EXPECT_EQ(first[72], 9);
    EXPECT_EQ(second[72], 8);
}

// No note is on here, so at width 127 the unmasking cannot depend on a held note nearby.
TEST(ConditionTokens, FullWidthUnmasksEveryNote)
{
    MidiNoteTracker tracker;
    const ConditionTokens c = build(tracker, {127, 0, false});
    for (int n = 0; n < 128; ++n) EXPECT_EQ(c[12 + n], 7) << n;
}

// A note shorter than a frame must still sound once. Afterwards the width decides what off looks
// like: masked 6 at width 0, unmasked 7 at width 127.
TEST(ConditionTokens, NoteReleasedBeforeAFrameIsReportedOnceThenOff)
{
    struct Case {
        std::int32_t width;
        std::int32_t onset_mode;
        std::int32_t first;
        std::int32_t after;
    };
    for (const Case& k : {Case{0, 1, 9, 6}, Case{0, 0, 10, 6}, Case{127, 1, 9, 7}, Case{127, 0, 10, 7}}) {
        MidiNoteTracker tracker;
        tracker.noteOn(60);
        tracker.noteOff(60);
        EXPECT_EQ(build(tracker, {k.width, k.onset_mode, false})[72], k.first) << k.width << "/" << k.onset_mode;
        EXPECT_EQ(build(tracker, {k.width, k.onset_mode, false})[72], k.after) << k.width << "/" << k.onset_mode;
    }
}

TEST(MidiNoteTracker, TransitionsFollowTheStateTable)
{
    MidiNoteTracker tracker;
    EXPECT_EQ(tracker.evaluateAndUpdate(5), MidiNoteTracker::kOff);
    tracker.noteOff(5);  // off stays off
    EXPECT_EQ(tracker.evaluateAndUpdate(5), MidiNoteTracker::kOff);
    tracker.noteOn(5);
    EXPECT_EQ(tracker.evaluateAndUpdate(5), MidiNoteTracker::kStruck);
    EXPECT_EQ(tracker.evaluateAndUpdate(5), MidiNoteTracker::kHeld);
    tracker.noteOff(5);
    EXPECT_EQ(tracker.evaluateAndUpdate(5), MidiNoteTracker::kOff);
    // Out-of-range notes are ignored rather than written past the table.
    tracker.noteOn(132);
    tracker.noteOn(-1);
    EXPECT_EQ(tracker.evaluateAndUpdate(132), MidiNoteTracker::kOff);
    // These are the values before the offset of 7, so 0, 1, 2 and 3 appear in a condition as 7, 8,
    // 9 and 10.
    EXPECT_EQ(calculate_token(MidiNoteTracker::kOff, 1), 0);
    EXPECT_EQ(calculate_token(MidiNoteTracker::kHeld, 1), 1);
    EXPECT_EQ(calculate_token(MidiNoteTracker::kStruck, 1), 2);
    EXPECT_EQ(calculate_token(MidiNoteTracker::kStruckAndReleased, 0), 3);
}

}  // namespace
}  // namespace magentart::core
