#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_ring.h"
#include "mlx_engine.h"
#include "output_shaper.h"
#include "reseed_crossfade.h"
#include "thread_demand.h"

namespace magentart::core {

struct RunnerMetrics {
    float engine_ms = 0.0f;
    float frame_ms = 0.0f;
    std::int64_t samples_available = 0;
    std::uint64_t ring_target = 0;
    std::int32_t reserved = -1;
    std::uint64_t dropped_frames = 0;
    // The generation thread gave up after repeated exceptions; a start clears it.
    bool generation_failed = false;
};

inline constexpr int kBlendSlots = 6;
inline constexpr std::uint64_t kRecordingCapacity = 14'400'000;
inline constexpr int kPrerollFrames = 3;
// Consecutive frames that threw before the generation thread stops itself.
inline constexpr int kMaxFailedFrames = 25;
// Frames of generated tokens kept for re-priming after a reseed.
inline constexpr int kHistoryFrames = 150;
inline constexpr int kTokensPerFrame = 12;

// The object behind an engine handle: owns the engine, the two output rings,
// the generation thread and everything the audio thread reads.
//
// Threads: control operations (load, unload, start, stop, recording control)
// take the runner lock; the generation thread never takes it; the audio thread
// only calls read_audio_stereo, which takes no lock and allocates nothing.
class alignas(64) RealtimeRunner {
public:
    RealtimeRunner();
    // Runs frames from another source (tests); the source outlives the runner.
    explicit RealtimeRunner(FrameSource& source);
    ~RealtimeRunner();
    RealtimeRunner(const RealtimeRunner&) = delete;
    RealtimeRunner& operator=(const RealtimeRunner&) = delete;

    MLXEngine& engine() { return engine_; }

    // Lifecycle (runner lock).
    void start();
    void stop();
    bool load_model(const std::string& path);
    // The prompt assets, then the model. Generation stops first so that no
    // frame runs on a quantizer being replaced; when the assets fail the
    // current model is kept and resumes.
    bool load(const std::string& resource_folder, const std::string& sub_folder, const std::string& model_path);
    void unload();
    void reset();
    // Reloads the prompt assets, pausing generation around the load when it
    // runs; after a failure generation stays stopped.
    bool load_musiccoca_model(const std::string& folder, const std::string& sub_folder);
    bool is_running() const { return running_.load(std::memory_order_acquire); }

    // Generation state files and priming, with the generation thread stopped
    // around the engine's work (runner lock).
    bool save_state(const std::string& path);
    bool load_state(const std::string& path);
    void reset_to_factory();
    bool load_prefill_model(const std::string& encoder_path, const std::string& unused_path);
    bool prefill_state(const float* samples, std::int32_t sample_count, const MLXEngine::Progress& progress);
    bool prefill_silence(std::int32_t frame_count, const MLXEngine::Progress& progress);
    // Whether the audio thread may read: a model is loaded and not being replaced.
    bool model_ready() const { return model_ready_.load(std::memory_order_acquire); }

    // Requests read by the generation thread at its next pass (any thread).
    void set_blend_weights(const float* weights, std::int32_t count);
    void request_reseed();
    // Either flag idles the generation thread and silences the audio read.
    void set_pause_flags(bool paused, bool held);
    bool paused() const;
    // How many of the last generated frames (up to kHistoryFrames) a reseed
    // primes the fresh state with; at 0 no history is kept.
    void set_reprime_frames(std::int32_t frames);

    // Audio prompts (forwarded to the engine). A non-empty path stands for a
    // fixed placeholder embedding: the file itself is not read.
    void set_audio_embedding(std::int32_t slot, const float* embedding);
    void set_audio_prompt(std::int32_t slot, const std::string& path);
    std::int32_t blend_generation() const { return blend_generation_.load(std::memory_order_acquire); }
    std::array<float, kBlendSlots> blend_weights() const;

    // Audio side.
    bool read_audio_stereo(float* left, float* right, std::uint64_t count, bool wait);
    void set_buffer_size(std::uint64_t samples);
    std::uint64_t buffer_size() const { return left_ring_.fill_target(); }
    void set_volume_db(float db) { shaper_.set_volume_db(db); }
    void set_note_on(std::int32_t note);
    void set_note_off(std::int32_t note);

    // Recording (control thread).
    void start_recording();
    void stop_recording() { recording_on_.store(false, std::memory_order_release); }
    void clear_recording() { recorded_count_.store(0, std::memory_order_release); }
    std::uint64_t recorded_samples() const { return recorded_count_.load(std::memory_order_acquire); }
    bool get_recorded_audio(float* left, float* right, std::uint64_t offset, std::uint64_t count) const;
    std::vector<float> get_waveform_peaks(std::int32_t buckets) const;

    RunnerMetrics get_metrics() const;

private:
    explicit RealtimeRunner(FrameSource* source);
    void start_locked(bool keep_state);
    void stop_locked();
    void inference_loop();
    void preroll();
    void run_pass();
    void reseed_pass();
    void normal_pass();
    void apply_blend(std::int32_t generation);
    bool generate_guarded(std::int32_t* tokens_out);
    void note_frame_exception(const char* what);
    void push_frame();
    void remember_tokens();
    void reprime_from_history();
    void capture_tail();
    void start_thread_demand();
    void record_frame_time(float ms);
    void record(const float* left, const float* right, std::uint64_t count);

    MLXEngine engine_;
    FrameSource* source_ = nullptr;

    std::array<float, kFrameSamples> left_frame_{};
    std::array<float, kFrameSamples> right_frame_{};
    std::array<std::int32_t, kTokensPerFrame> tokens_out_{};

    std::vector<float> left_recording_;
    std::vector<float> right_recording_;
    std::atomic<bool> recording_on_{false};
    std::atomic<std::uint64_t> recorded_count_{0};

    AudioRing left_ring_;
    AudioRing right_ring_;

    OutputShaper shaper_;
    alignas(64) std::atomic<std::uint64_t> dropped_frames_{0};
    std::atomic<float> last_frame_ms_{0.0f};

    std::atomic<bool> model_ready_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> generation_failed_{false};
    int failed_frames_ = 0;  // generation thread only
    std::thread thread_;
    std::mutex mutex_;

    std::array<std::atomic<float>, kBlendSlots> blend_weights_{};
    std::array<float, kBlendSlots> pca_coefficients_{};
    std::atomic<std::int32_t> blend_generation_{0};
    std::int32_t applied_generation_ = 0;

    std::atomic<std::int32_t> reseed_request_{0};
    std::atomic<bool> keep_tail_{false};
    std::atomic<bool> primed_{false};
    std::atomic<bool> paused_{false};
    std::atomic<bool> held_{false};

    // Token history, a ring of frames (generation thread only).
    std::array<std::int32_t, kHistoryFrames * kTokensPerFrame> token_history_{};
    std::array<std::int32_t, kHistoryFrames * kTokensPerFrame> history_scratch_{};
    std::int32_t history_index_ = 0;
    std::int32_t history_count_ = 0;
    std::atomic<std::int32_t> reprime_frames_{0};

    ReseedCrossfade crossfade_;

    // Threads by need: fed by the normal passes' frame times (generation
    // thread), started afresh for each model (runner lock, thread stopped).
    ThreadDemand demand_{1};
    unsigned frame_threads_ = 0;
};

}  // namespace magentart::core
