#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame_source.h"

namespace magentart::core {

// The engine's public face: a thin facade over its implementation. Setters
// store values unchanged (no clamping); the generation thread reads them before
// its next frame, except the seed rotation, read by the next state reset.
class MLXEngine final : public FrameSource {
public:
    class Impl;

    MLXEngine();
    ~MLXEngine() override;
    MLXEngine(MLXEngine&& other) noexcept;
    MLXEngine& operator=(MLXEngine&& other) noexcept;
    MLXEngine(const MLXEngine&) = delete;
    MLXEngine& operator=(const MLXEngine&) = delete;

    // Assets: the prompt-side models under <folder>/<sub_folder>.
    bool init_assets(const std::string& folder, const std::string& sub_folder);
    bool release_encoders();
    bool ensure_encoders_loaded();

    // Model graph and generation state.
    bool load_model(const std::string& graph_path);
    void unload();
    bool is_loaded() const override;
    void reset_state() override;
    bool generate_frame(float* left, float* right, std::int32_t* tokens_out) override;
    FrameTimes last_metrics() const override;
    bool prime_from_tokens(const std::int32_t* codes, std::int32_t frame_count) override;
    unsigned most_frame_threads() const override;
    void set_frame_threads(unsigned threads) override;

    // Prompts and style.
    void set_text_prompt(const std::string& text);
    void set_text_prompts(const std::vector<std::string>& texts, const std::vector<float>& weights);
    void set_musiccoca_tokens_masked();
    bool reblend_musiccoca_tokens(const float* weights, std::int32_t weight_count, const float* coefficients,
                                  std::int32_t coefficient_count) override;
    std::int32_t get_text_encoder_status() const;
    std::int32_t get_quantizer_status() const;
    std::int32_t get_prompt_status(std::int32_t slot) const;
    std::int32_t get_active_prompt_count() const;
    std::string get_cached_text(std::int32_t slot) const;
    static constexpr std::int32_t get_rvq_depth() { return 12; }
    void set_audio_prompt_samples(std::uint32_t slot, const std::string& name, const float* samples,
                                  std::uint64_t count);
    std::vector<std::int32_t> style_tokens() const;
    void set_audio_embedding(std::int32_t slot, const float* embedding);
    bool get_audio_embedding(std::int32_t slot, float* out) const;

    // Steering: principal components and named centroids.
    bool load_pca_file(const std::string& path);
    // The corpus mean is taken for the steering file's layout; mixes never use it.
    bool load_pca_data(const float* corpus_mean, const float* components, std::int32_t count);
    bool is_pca_loaded() const;
    std::int32_t pca_component_count() const;
    std::int32_t pca_centroid_count() const;

    // Priming (the runner stops generation around these).
    using Progress = std::function<void(const std::string&)>;
    // The second path is not read: the encoder graph alone primes the state.
    bool load_prefill_model(const std::string& encoder_path, const std::string& unused_path);
    bool prefill_state(const float* samples, std::int32_t sample_count, std::int32_t trim_front, std::int32_t trim_back,
                       const Progress& progress, std::vector<float>* left, std::vector<float>* right, bool mask_style);
    bool prefill_state_from_tokens(const std::int32_t* codes, std::int32_t frame_count, const Progress& progress,
                                   std::vector<float>* left, std::vector<float>* right, bool mask_style);
    bool prefill_silence(std::int32_t frame_count, bool reset_first, const Progress& progress, std::vector<float>* left,
                         std::vector<float>* right);

    // Generation state files.
    bool save_state(const std::string& path);
    bool load_state(const std::string& path);
    void reset_to_factory();

    // Log.
    void add_log(const std::string& line) override;
    std::vector<std::string> get_logs();

    // Sampling and conditioning parameters.
    void set_temperature(float value);
    float get_temperature() const;
    void set_top_k(std::int32_t value);
    std::int32_t get_top_k() const;
    void set_cfg_musiccoca(float value);
    float get_cfg_musiccoca() const;
    void set_cfg_notes(float value);
    float get_cfg_notes() const;
    void set_cfg_drums(float value);
    float get_cfg_drums() const;
    void set_unmask_width(std::int32_t value);
    std::int32_t get_unmask_width() const;
    void set_seed_rotation(std::int32_t value);
    std::int32_t get_seed_rotation() const;
    void set_drumless(bool value);
    bool get_drumless() const;
    void set_onset_mode(std::int32_t value);
    std::int32_t get_onset_mode() const;

    void set_note_on(std::int32_t note);
    void set_note_off(std::int32_t note);

    // The implementation, for the engine's own parts (the prompt side commits
    // through it); null in a moved-from engine.
    Impl* impl() { return impl_.get(); }

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace magentart::core
