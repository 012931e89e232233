#pragma once

// A scripted stand-in for the engine's C functions, linked instead of the engine into
// the tests of the audio-engine object's rules: it answers what a test sets and keeps
// a log of what the object asked, in order.
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace quietlume::testing {

struct FakeEngine {
    // ---- Answers ----
    std::int32_t setPromptsAnswer = 1;
    std::int32_t promptStatus = 2;
    // Status reads answer these first, then promptStatus.
    std::deque<std::int32_t> statusScript;
    bool loadAnswer = true;
    std::uint64_t recordedSamples = 0;
    bool recordedAudioAnswer = true;
    std::uint64_t droppedFrames = 0;
    std::uint64_t ringQueued = 0;  // what ql_read_audio finds, per channel
    // While set, ql_load waits (on the object's load thread) until it is cleared.
    std::atomic<bool> holdLoads{false};
    // ql_release_encoders answers these first, then true.
    std::deque<bool> releaseAnswers;

    // ---- What the object asked, in order: "start", "clear_slot 4", ... ----
    // (status reads and blend vectors are kept apart, they come in numbers)
    std::vector<std::string> calls;
    std::vector<std::vector<std::string>> promptTexts;
    std::vector<std::vector<float>> promptWeights;
    std::vector<std::vector<float>> blends;
    std::vector<std::uint64_t> recordedCopies;  // offset of each ql_get_recorded_audio
    int statusReads = 0;
    std::atomic<int> releaseCalls{0};
    std::atomic<int> prewarmCalls{0};
    std::atomic<int> loadCalls{0};
    std::string loadedResources, loadedModel;
    std::vector<const void *> destroyedHandles;  // never reset

    // Calls from the object's worker threads (load, release, prewarm) go through this.
    std::mutex lock;

    // Whether ql_destroy was called with this handle (each ql_create makes a new one,
    // so a handle let go late by an earlier test tells nothing about this one).
    bool destroyed(const void *handle);

    void reset();
    // Calls whose text starts with `prefix`.
    std::vector<std::string> callsStartingWith(const std::string &prefix) const;
};

// The one the C functions use.
FakeEngine &fakeEngine();

}  // namespace quietlume::testing
