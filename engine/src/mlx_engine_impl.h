#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine_log.h"
#include "frame_source.h"
#include "midi_note_tracker.h"
#include "mlx_engine.h"
#include "model_graph.h"
#include "tflite_model.h"

namespace quietlume {
class Tokenizer;
}

namespace magentart::core {

inline constexpr int kPromptSlots = 6;
inline constexpr int kEmbeddingSize = 768;
inline constexpr std::size_t kEmbeddingBytes = kEmbeddingSize * sizeof(float);
inline constexpr int kMaxComponents = 6;
using Embedding = std::array<float, kEmbeddingSize>;

// Principal components added to every mix and named centroids a prompt can
// stand for (":name"). Replaced whole, never edited, so that a prompt pass
// holding one sees it unchanged while a new file loads.
struct SteeringData {
    bool loaded = false;
    std::int32_t component_count = 0;
    std::array<Embedding, kMaxComponents> components{};
    std::unordered_map<std::string, Embedding> centroids;
};

// Prompt status codes shared with the flat interface.
enum PromptStatus : std::int32_t { kStatusIdle = 0, kStatusWorking = 1, kStatusReady = 2, kStatusFailed = 3 };

inline const std::vector<std::int32_t> kDefaultMusicCoCaTokensPiano = {325, 98,  979, 657, 802, 453,
                                                                       475, 622, 729, 934, 567, 782};

// One prompt slot: the text, audio clip or centroid it stands for, and its
// cached style embedding.
struct PromptSlot {
    Embedding embedding{};
    std::string label;
    bool embedding_valid = false;
    bool is_audio = false;
    std::vector<float> audio_samples;
};

class MLXEngine::Impl {
public:
    Impl();
    // Loads model graphs through importer instead of the .mlxfn importer.
    explicit Impl(GraphImporter importer);
    // Also imports the priming encoder through prime_importer.
    Impl(GraphImporter importer, GraphImporter prime_importer);
    ~Impl();

    // Model graph and generation state.
    bool load_model(const std::string& graph_path);
    void reset_state();
    void unload();
    bool is_loaded() const;
    bool generate_frame(float* left, float* right, std::int32_t* tokens_out);
    FrameTimes last_metrics() const;

    // Assets.
    bool init_assets(const std::string& folder, const std::string& sub_folder);
    bool release_encoders();
    bool ensure_encoders_loaded();
    bool encoders_loaded();
    bool quantizer_loaded() const;

    // Encoders: each runs one model under its lock.
    bool encode_single_prompt(const std::string& text, Embedding& out);
    bool apply_mapper(Embedding& embedding);
    std::int32_t encode_audio_prompt(const std::vector<float>& samples, Embedding& out);
    bool quantize_embedding(const Embedding& embedding, std::vector<std::int32_t>& tokens);
    void set_audio_embedding(std::int32_t slot, const float* embedding);
    bool get_audio_embedding(std::int32_t slot, float* out) const;

    // Steering.
    bool load_pca_file(const std::string& path);
    // The corpus mean is taken for the steering file's layout; mixes never use it.
    bool load_pca_data(const float* corpus_mean, const float* components, std::int32_t count);
    bool is_pca_loaded() const;
    std::int32_t pca_component_count() const;
    std::int32_t pca_centroid_count() const;

    // Priming: put the model where it would be after playing given music.
    using Progress = std::function<void(const std::string&)>;
    // The second path is not read: the encoder graph alone primes the state.
    bool load_prefill_model(const std::string& encoder_path, const std::string& unused_path);
    bool prefill_state(const float* samples, std::int32_t sample_count, std::int32_t trim_front, std::int32_t trim_back,
                       const Progress& progress, std::vector<float>* left, std::vector<float>* right, bool mask_style);
    bool prefill_state_from_tokens(const std::int32_t* codes, std::int32_t frame_count, const Progress& progress,
                                   std::vector<float>* left, std::vector<float>* right, bool mask_style);
    // codes: frame_count rows of 12 raw codes.
    bool prefill_with_token_array(const std::vector<std::int32_t>& codes, std::int32_t frame_count,
                                  const Progress& progress, std::vector<float>* left, std::vector<float>* right,
                                  bool mask_style);
    bool ensure_silent_tokens(std::vector<std::int32_t>& out, const Progress& progress);
    bool prefill_silence(std::int32_t frame_count, bool reset_first, const Progress& progress, std::vector<float>* left,
                         std::vector<float>* right);

    // Generation state files.
    bool save_state(const std::string& path);
    bool load_state(const std::string& path);
    void reset_to_factory();

    // Prompts.
    void fetch_musiccoca_tokens(const std::vector<std::string>& texts, const std::vector<float>& weights);
    void set_text_prompts(const std::vector<std::string>& texts, const std::vector<float>& weights);
    void set_musiccoca_tokens_masked();
    bool reblend_musiccoca_tokens(const float* weights, std::int32_t weight_count, const float* coefficients,
                                  std::int32_t coefficient_count);
    void set_audio_prompt_samples(std::uint32_t slot, const std::string& name, const float* samples,
                                  std::uint64_t count);
    std::string get_cached_text(std::int32_t slot) const;
    // Replaces the style tokens that condition the next frames (prompt lock).
    void commit_style_tokens(const std::vector<std::int32_t>& tokens);
    std::vector<std::int32_t> style_tokens() const;

    EngineLog log;

    // Parameters: single values written by the application and read by the
    // generation thread before each frame, without a lock.
    std::atomic<float> temperature{1.0f};
    std::atomic<std::int32_t> seed_rotation{0};
    std::atomic<std::int32_t> top_k{100};
    std::atomic<float> cfg_musiccoca{3.0f};
    std::atomic<float> cfg_notes{5.0f};
    std::atomic<float> cfg_drums{1.0f};
    std::atomic<std::int32_t> unmask_width{0};
    MidiNoteTracker note_tracker;
    std::atomic<bool> drumless{false};
    std::atomic<std::int32_t> onset_mode{0};

    // Prompt side.
    mutable std::mutex prompt_mutex;
    std::atomic<bool> busy{false};
    bool dirty = false;
    std::atomic<std::int32_t> text_encoder_status{kStatusIdle};
    std::array<std::atomic<std::int32_t>, kPromptSlots> slot_status{};
    std::atomic<std::int32_t> quantizer_status{kStatusIdle};
    std::vector<std::string> pending_texts;
    std::vector<float> pending_weights;
    std::array<PromptSlot, kPromptSlots> slots;
    std::atomic<std::int32_t> active_prompt_count{0};
    std::array<float, kPromptSlots> steering_coefficients{};

    void start_inference_thread_if_needed();
    // Waits for a running prompt worker to finish its requests.
    void join_worker();

private:
    bool any_slot_in_use() const;
    // A fresh state has consumed nothing: the statuses say whether prompts are in place.
    void refresh_statuses_after_reset();
    void worker_loop();
    // Ends a request with the given statuses, or keeps "working" showing when a
    // newer request is already waiting (prompt lock taken here).
    void finish_request(std::int32_t text_status, std::int32_t quantizer_status);
    bool load_encoders_locked();
    void destroy_encoders_locked();
    std::shared_ptr<const SteeringData> steering() const;

    std::vector<std::int32_t> style_tokens_;
    std::unique_ptr<ModelGraph> model_;
    GraphImporter prime_importer_;
    GraphFunction prime_encoder_;
    std::vector<std::int32_t> silent_tokens_;
    bool silent_tokens_ready_ = false;
    std::thread worker_;
    std::mutex worker_start_mutex_;

    // Assets: the quantizer stays with the model; the rest is the encoder
    // stack, released while idle and reloaded on demand (encoder lock).
    mutable std::mutex quantizer_mutex_;
    TfliteModel quantizer_;
    // Read without the lock, so that the generation thread's re-mix never
    // waits for a quantizer run.
    std::atomic<bool> quantizer_ready_{false};
    std::mutex encoder_mutex_;
    std::unique_ptr<quietlume::Tokenizer> tokenizer_;
    TfliteModel text_encoder_;
    TfliteModel mapper_;
    TfliteModel audio_preprocessor_;
    TfliteModel music_encoder_;
    std::string resource_folder_;
    std::string sub_folder_;

    // Used by the prompt worker alone.
    std::unordered_map<std::string, Embedding> text_cache_;
    std::shared_ptr<const SteeringData> steering_ = std::make_shared<SteeringData>();
    std::atomic<float> last_engine_ms_{0.0f};
    std::atomic<float> last_frame_ms_{0.0f};
};

}  // namespace magentart::core
