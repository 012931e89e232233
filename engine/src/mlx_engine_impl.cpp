/*
 * Joins the prompt side to the model graph and runs the frames. For each frame it copies the style
 * tokens under the prompt lock, adds the notes and the parameters read from atomics, and has
 * ModelGraph compute the audio. The prompt setters change slots and style under that same lock and
 * leave encoding to a worker thread, which has to be joined before the models it uses are freed.
 * Loading or resetting the model also restates the prompt statuses, unless the worker is busy.
 */
#include "mlx_engine_impl.h"

#include <chrono>

#include "condition_tokens.h"
#include "quietlume/tokenizer.h"
#include "model_graph.h"

namespace magentart::core {

MLXEngine::Impl::Impl() : Impl(default_graph_importer()) {}

MLXEngine::Impl::Impl(GraphImporter importer) : Impl(std::move(importer), uncompiled_graph_importer()) {}

// The style starts as the default tokens, so frames have a style before any prompt is set. The
// graph keeps a reference to log, which is declared before model_ and therefore outlives it.
MLXEngine::Impl::Impl(GraphImporter importer, GraphImporter prime_importer)
    : style_tokens_(kDefaultMusicCoCaTokensPiano)
    , model_(std::make_unique<ModelGraph>(log, std::move(importer)))
    , prime_importer_(std::move(prime_importer))
{}

MLXEngine::Impl::~Impl()
{
    // Destroying a std::thread that is still joinable ends the process, so the worker is joined
    // before the members go.
    try {
        join_worker();
        unload();
    } catch (...) {
        // Destruction must not throw; the runtime's memory goes with the process.
    }
}

// ---- Model graph and generation state ----------------------------------------

bool MLXEngine::Impl::load_model(const std::string& graph_path)
{
    // The rotation is handed over because loading ends in a reset of its own, which applies it.
    const bool ok = model_->load(graph_path, seed_rotation.load(std::memory_order_relaxed));
    if (ok) refresh_statuses_after_reset();
    return ok;
}

bool MLXEngine::Impl::is_loaded() const { return model_->is_loaded(); }

void MLXEngine::Impl::reset_state()
{
    // With no graph or base state the reset does nothing and the statuses keep their values.
    if (model_->reset(seed_rotation.load(std::memory_order_relaxed))) refresh_statuses_after_reset();
}

void MLXEngine::Impl::refresh_statuses_after_reset()
{
    // The lock is taken here, so callers must not hold it.
    std::lock_guard lock(prompt_mutex);
    // A running worker owns the statuses; a reset must not report its request
    // as done or idle under it.
    if (busy.load(std::memory_order_acquire)) return;
    const std::int32_t status = any_slot_in_use() ? kStatusReady : kStatusIdle;
    text_encoder_status.store(status, std::memory_order_release);
    quantizer_status.store(status, std::memory_order_release);
}

// The caller holds the prompt lock. A slot counts as soon as it has a label, even while its
// embedding is still to be computed.
bool MLXEngine::Impl::any_slot_in_use() const
{
    for (const PromptSlot& slot : slots)
        if (slot.embedding_valid || !slot.label.empty()) return true;
    return false;
}

void MLXEngine::Impl::unload()
{
    // The worker runs the encoders and the quantizer freed below.
    join_worker();
    {
        std::lock_guard lock(encoder_mutex_);
        destroy_encoders_locked();
    }
    {
        std::lock_guard lock(quantizer_mutex_);
        // Lowered before the model is freed, for the readers that check it without the lock.
        quantizer_ready_.store(false, std::memory_order_release);
        quantizer_.unload();
    }
    model_->unload();
}

bool MLXEngine::Impl::generate_frame(float* left, float* right, std::int32_t* tokens_out)
{
    if (!model_->is_loaded()) return false;
    const auto started = std::chrono::steady_clock::now();

    std::vector<std::int32_t> style;
    {
        std::lock_guard lock(prompt_mutex);
        // Copied under a short lock: a prompt change made during the frame takes effect with the
        // next one, and the setters do not wait for the graph.
        style = style_tokens_;
    }
    ConditionTokens condition{};
    write_style_tokens(condition, style);
    populate_condition_tokens(
        condition, note_tracker,
        NoteSettings{unmask_width.load(std::memory_order_relaxed), onset_mode.load(std::memory_order_relaxed),
                     drumless.load(std::memory_order_relaxed)});
    // Filled by position, so the order here must follow the fields of FrameParameters. Each value
    // is loaded separately, so a change of several parameters can fall across two frames.
    const FrameParameters parameters{temperature.load(std::memory_order_relaxed), top_k.load(std::memory_order_relaxed),
                                     cfg_musiccoca.load(std::memory_order_relaxed),
                                     cfg_notes.load(std::memory_order_relaxed),
                                     cfg_drums.load(std::memory_order_relaxed)};
    // On failure the times below keep the values of the last good frame. An exception from the
    // graph passes through to the caller.
    if (!model_->run_frame(condition, parameters, left, right, tokens_out)) return false;

    const auto elapsed = std::chrono::steady_clock::now() - started;
    // Nanoseconds to milliseconds with the fraction kept: 12,500,000 ns gives 12.5.
    const float ms =
        static_cast<float>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / 1'000'000.0f;
    last_engine_ms_.store(ms, std::memory_order_relaxed);
    last_frame_ms_.store(ms, std::memory_order_relaxed);
    return true;
}

FrameTimes MLXEngine::Impl::last_metrics() const
{
    return {last_engine_ms_.load(std::memory_order_relaxed), last_frame_ms_.load(std::memory_order_relaxed)};
}

// ---- Prompts --------------------------------------------------------------------

void MLXEngine::Impl::set_musiccoca_tokens_masked()
{
    std::lock_guard lock(prompt_mutex);
    // One -1 for each of the 12 levels in place of the style. The waiting request is dropped with
    // it, while the slots and their cached embeddings stay.
    style_tokens_.assign(12, -1);
    dirty = false;
    pending_texts.clear();
    pending_weights.clear();
    text_encoder_status.store(kStatusReady, std::memory_order_release);
    quantizer_status.store(kStatusReady, std::memory_order_release);
}

void MLXEngine::Impl::set_audio_prompt_samples(std::uint32_t slot, const std::string& name, const float* samples,
                                               std::uint64_t count)
{
    // Slots run from 0 to 5; a higher number is ignored.
    if (slot >= kPromptSlots) return;
    bool start_worker = false;
    {
        std::lock_guard lock(prompt_mutex);
        PromptSlot& target = slots[slot];
        // Cleared in both cases, since the cached embedding belongs to the slot's former content.
        target.embedding_valid = false;
        if (samples != nullptr && count > 0) {
            // The samples are copied, so the caller may free its buffer after the call.
            target.audio_samples.assign(samples, samples + count);
            target.is_audio = true;
            target.label = name;
            dirty = true;
            text_encoder_status.store(kStatusWorking, std::memory_order_release);
            start_worker = true;
        } else {
            // Null or zero samples empty the slot. No worker is started, and the current style
            // tokens stay as they are.
            target.audio_samples.clear();
            target.is_audio = false;
            target.label.clear();
        }
    }
    // Started outside the prompt lock, which generate_frame needs for each frame.
    if (start_worker) start_inference_thread_if_needed();
}

std::string MLXEngine::Impl::get_cached_text(std::int32_t slot) const
{
    // An out-of-range slot gives the same empty string as an unused one.
    if (slot < 0 || slot >= kPromptSlots) return {};
    std::lock_guard lock(prompt_mutex);
    return slots[static_cast<std::size_t>(slot)].label;
}

void MLXEngine::Impl::commit_style_tokens(const std::vector<std::int32_t>& tokens)
{
    // The tokens are replaced whole under the lock, so a frame sees the old style or the new one,
    // never a mixture. Callers must not hold the lock already.
    std::lock_guard lock(prompt_mutex);
    style_tokens_ = tokens;
}

std::vector<std::int32_t> MLXEngine::Impl::style_tokens() const
{
    std::lock_guard lock(prompt_mutex);
    return style_tokens_;
}

}  // namespace magentart::core
