#pragma once

#include <cstdint>
#include <string>

namespace magentart::core {

// The two figures an engine keeps about its last frame, in milliseconds.
struct FrameTimes {
    float engine_ms = 0.0f;
    float frame_ms = 0.0f;
};

// What the realtime runner needs from whatever makes its frames. The engine
// implements it; runner tests substitute a scripted source.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    virtual bool is_loaded() const = 0;
    // Fresh generation state with the current seed rotation.
    virtual void reset_state() = 0;
    // One 40 ms frame of 1920 samples per channel; tokens_out (12 codes) may be null.
    virtual bool generate_frame(float* left, float* right, std::int32_t* tokens_out) = 0;
    // Re-mixes the cached prompt embeddings with new weights; true when new
    // style tokens were committed. Never waits for the prompt lock.
    virtual bool reblend_musiccoca_tokens(const float* weights, std::int32_t weight_count, const float* coefficients,
                                          std::int32_t coefficient_count) = 0;
    // Primes the fresh state with frame_count frames of 12 tokens, oldest first.
    virtual bool prime_from_tokens(const std::int32_t* codes, std::int32_t frame_count) = 0;
    virtual FrameTimes last_metrics() const = 0;
    // Appends a line to the engine's in-memory log.
    virtual void add_log(const std::string& line) = 0;
    // The most threads a frame may be split across: 1 for a source that does
    // not split its frames or whose thread count the user fixed.
    virtual unsigned most_frame_threads() const { return 1; }
    // How many of them the next frames use.
    virtual void set_frame_threads(unsigned /*threads*/) {}
};

}  // namespace magentart::core
