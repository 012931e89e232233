#include "mlx_engine_impl.h"

#include <chrono>
#include <fstream>

#include "condition_tokens.h"
#include "model_graph.h"

namespace magentart::core {

MLXEngine::Impl::Impl() : Impl(default_graph_importer()) {}

MLXEngine::Impl::Impl(GraphImporter importer)
    : style_tokens_(kDefaultMusicCoCaTokensPiano), model_(std::make_unique<ModelGraph>(log, std::move(importer))) {}

MLXEngine::Impl::~Impl() {
    try {
        unload();
    } catch (...) {
        // Destruction must not throw; the runtime's memory goes with the process.
    }
}

// ---- Model graph and generation state ----------------------------------------

bool MLXEngine::Impl::load_model(const std::string& graph_path) {
    const bool ok = model_->load(graph_path, seed_rotation.load(std::memory_order_relaxed));
    if (ok) refresh_statuses_after_reset();
    return ok;
}

bool MLXEngine::Impl::is_loaded() const { return model_->is_loaded(); }

void MLXEngine::Impl::reset_state() {
    if (model_->reset(seed_rotation.load(std::memory_order_relaxed))) refresh_statuses_after_reset();
}

void MLXEngine::Impl::refresh_statuses_after_reset() {
    const std::int32_t status = any_slot_in_use() ? kStatusReady : kStatusIdle;
    text_encoder_status.store(status, std::memory_order_release);
    quantizer_status.store(status, std::memory_order_release);
}

bool MLXEngine::Impl::any_slot_in_use() const {
    std::lock_guard lock(prompt_mutex);
    for (const PromptSlot& slot : slots)
        if (slot.embedding_valid || !slot.label.empty()) return true;
    return false;
}

void MLXEngine::Impl::unload() {
    {
        std::lock_guard lock(encoder_mutex_);
        // The encoder stack is freed here once the prompt encoders exist.
    }
    quantizer_loaded_ = false;
    model_->unload();
}

bool MLXEngine::Impl::generate_frame(float* left, float* right, std::int32_t* tokens_out) {
    if (!model_->is_loaded()) return false;
    const auto started = std::chrono::steady_clock::now();

    std::vector<std::int32_t> style;
    {
        std::lock_guard lock(prompt_mutex);
        style = style_tokens_;
    }
    ConditionTokens condition{};
    write_style_tokens(condition, style);
    populate_condition_tokens(condition, note_tracker,
                              NoteSettings{unmask_width.load(std::memory_order_relaxed),
                                           onset_mode.load(std::memory_order_relaxed),
                                           drumless.load(std::memory_order_relaxed)});
    const FrameParameters parameters{temperature.load(std::memory_order_relaxed),
                                     top_k.load(std::memory_order_relaxed),
                                     cfg_musiccoca.load(std::memory_order_relaxed),
                                     cfg_notes.load(std::memory_order_relaxed),
                                     cfg_drums.load(std::memory_order_relaxed)};
    if (!model_->run_frame(condition, parameters, left, right, tokens_out)) return false;

    const auto elapsed = std::chrono::steady_clock::now() - started;
    const float ms = static_cast<float>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) /
                     1'000'000.0f;
    last_engine_ms_.store(ms, std::memory_order_relaxed);
    last_frame_ms_.store(ms, std::memory_order_relaxed);
    return true;
}

FrameTimes MLXEngine::Impl::last_metrics() const {
    return {last_engine_ms_.load(std::memory_order_relaxed), last_frame_ms_.load(std::memory_order_relaxed)};
}

// ---- Assets ---------------------------------------------------------------------

bool MLXEngine::Impl::init_assets(const std::string& folder, const std::string& sub_folder) {
    try {
        {
            std::lock_guard lock(encoder_mutex_);
            resource_folder_ = folder;
            sub_folder_ = sub_folder;
        }
        quantizer_loaded_ = false;
        log.add("[MLXEngine] init_assets called. dir=" + folder + ", sub=" + sub_folder);
        const std::string quantizer_path = folder + "/" + sub_folder + "/pretrained_vector_quantizer.tflite";
        log.add("[MLXEngine] Loading quantizer from: " + quantizer_path);
        if (!std::ifstream(quantizer_path, std::ios::binary).good()) {
            const std::string line = "[MLXEngine] Failed to load quantizer model from " + quantizer_path;
            print_err(line);
            log.add(line);
            return false;
        }
        // The quantizer interpreter and the encoder stack are built here by the
        // prompt encoders; until then prompts fail cleanly for want of them.
        commit_style_tokens(kDefaultMusicCoCaTokensPiano);
        return true;
    } catch (const std::exception& e) {
        print_err(std::string("[MLXEngine] Failed to init assets: ") + e.what());
    } catch (...) {
        print_err("[MLXEngine] Failed to init assets: unknown exception");
    }
    return false;
}

bool MLXEngine::Impl::release_encoders() {
    std::unique_lock lock(encoder_mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    return !busy.load(std::memory_order_acquire);
}

bool MLXEngine::Impl::ensure_encoders_loaded() {
    std::lock_guard lock(encoder_mutex_);
    if (resource_folder_.empty()) {
        log.add("[MLXEngine] load_encoders: no resource dir retained.");
        return false;
    }
    return true;
}

// ---- Prompts --------------------------------------------------------------------

void MLXEngine::Impl::set_text_prompts(const std::vector<std::string>& texts, const std::vector<float>& weights) {
    if (texts.empty()) return;
    {
        std::lock_guard lock(prompt_mutex);
        dirty = true;
        pending_texts = texts;
        pending_weights = weights;
    }
    start_inference_thread_if_needed();
}

void MLXEngine::Impl::start_inference_thread_if_needed() {
    log.add("[MagentaRT] start_inference_thread_if_needed called.");
    if (busy.exchange(true)) {
        log.add("[MagentaRT] Thread already running, returning.");
        return;
    }
    log.add("[MagentaRT] Starting new inference thread.");
    text_encoder_status.store(kStatusWorking, std::memory_order_release);
    quantizer_status.store(kStatusIdle, std::memory_order_release);
    // Without a quantizer no request can become style tokens: the request is
    // answered as failed at once, as the prompt worker would answer it.
    {
        std::lock_guard lock(prompt_mutex);
        dirty = false;
    }
    log.add("[MagentaRT] fetch_musiccoca_tokens started.");
    log.add("[MagentaRT] fetch_musiccoca_tokens failed: no inputs or quantizer missing.");
    text_encoder_status.store(kStatusFailed, std::memory_order_release);
    quantizer_status.store(kStatusFailed, std::memory_order_release);
    busy.store(false, std::memory_order_release);
}

void MLXEngine::Impl::set_musiccoca_tokens_masked() {
    std::lock_guard lock(prompt_mutex);
    style_tokens_.assign(12, -1);
    dirty = false;
    pending_texts.clear();
    pending_weights.clear();
    text_encoder_status.store(kStatusReady, std::memory_order_release);
    quantizer_status.store(kStatusReady, std::memory_order_release);
}

bool MLXEngine::Impl::reblend_musiccoca_tokens(const float*, std::int32_t, const float*, std::int32_t) {
    // Re-mixing ends in the quantizer; with none loaded there is nothing to do.
    return false;
}

void MLXEngine::Impl::set_audio_prompt_samples(std::uint32_t slot, const std::string& name, const float* samples,
                                               std::uint64_t count) {
    if (slot >= kPromptSlots) return;
    bool start_worker = false;
    {
        std::lock_guard lock(prompt_mutex);
        PromptSlot& target = slots[slot];
        target.embedding_valid = false;
        if (samples != nullptr && count > 0) {
            target.audio_samples.assign(samples, samples + count);
            target.is_audio = true;
            target.label = name;
            dirty = true;
            start_worker = true;
        } else {
            target.audio_samples.clear();
            target.is_audio = false;
            target.label.clear();
        }
    }
    if (start_worker) start_inference_thread_if_needed();
}

std::string MLXEngine::Impl::get_cached_text(std::int32_t slot) const {
    if (slot < 0 || slot >= kPromptSlots) return {};
    std::lock_guard lock(prompt_mutex);
    return slots[static_cast<std::size_t>(slot)].label;
}

void MLXEngine::Impl::commit_style_tokens(const std::vector<std::int32_t>& tokens) {
    std::lock_guard lock(prompt_mutex);
    style_tokens_ = tokens;
}

std::vector<std::int32_t> MLXEngine::Impl::style_tokens() const {
    std::lock_guard lock(prompt_mutex);
    return style_tokens_;
}

}  // namespace magentart::core
