/*
 * Forwards the public engine interface to the implementation object behind impl_, which holds the
 * model, prompts, parameters, note tracker and log. Most calls pass straight through with their
 * arguments and result unchanged. The sampling and note parameters are instead read and written
 * here as single atomics, so setting one takes no lock. The few methods that add something of
 * their own choose default arguments, check a slot or consult the shared thread pool.
 */
#include "mlx_engine.h"

#include "mlx_engine_impl.h"
#include "qlmlx/thread_pool.h"

namespace magentart::core {

MLXEngine::MLXEngine() : impl_(std::make_unique<Impl>()) {}
// Defaulted here and not in the class, because destroying impl_ needs the complete Impl type,
// which mlx_engine_impl.h supplies.
MLXEngine::~MLXEngine() = default;
// Moving hands over the pointer, so running state, prompts and parameters go along untouched. The
// source is left without an implementation: it may be destroyed or assigned to, but any method
// that goes through impl_ needs a live one.
MLXEngine::MLXEngine(MLXEngine&& other) noexcept = default;
MLXEngine& MLXEngine::operator=(MLXEngine&& other) noexcept = default;

bool MLXEngine::init_assets(const std::string& folder, const std::string& sub_folder)
{
    return impl_->init_assets(folder, sub_folder);
}
bool MLXEngine::release_encoders() { return impl_->release_encoders(); }
bool MLXEngine::ensure_encoders_loaded() { return impl_->ensure_encoders_loaded(); }

bool MLXEngine::load_model(const std::string& graph_path) { return impl_->load_model(graph_path); }
void MLXEngine::unload() { impl_->unload(); }
bool MLXEngine::is_loaded() const { return impl_->is_loaded(); }
void MLXEngine::reset_state() { impl_->reset_state(); }
bool MLXEngine::generate_frame(float* left, float* right, std::int32_t* tokens_out)
{
    return impl_->generate_frame(left, right, tokens_out);
}
FrameTimes MLXEngine::last_metrics() const { return impl_->last_metrics(); }
bool MLXEngine::prime_from_tokens(const std::int32_t* codes, std::int32_t frame_count)
{
    // Same path as the public token prefill, with a default progress argument, no buffers to
    // receive audio, and the style left unmasked.
    return impl_->prefill_state_from_tokens(codes, frame_count, {}, nullptr, nullptr, false);
}
// A count the user gave (QLMLX_THREADS) is kept as it is.
unsigned MLXEngine::most_frame_threads() const
{
    // Returning 1 tells the caller there is nothing to tune, even when the fixed pool has more
    // threads than that.
    return qlmlx::ThreadPool::shared_size_fixed() ? 1u : qlmlx::ThreadPool::shared().size();
}
void MLXEngine::set_frame_threads(unsigned threads)
{
    // The wanted count belongs to the shared pool and not to this engine, so it affects whatever
    // else runs on that pool. With a fixed size the request is dropped, which matches the 1 that
    // most_frame_threads reports.
    if (!qlmlx::ThreadPool::shared_size_fixed()) qlmlx::ThreadPool::shared().set_wanted(threads);
}

// A single prompt is a blend of one with weight 1, so both entry points share the same code.
void MLXEngine::set_text_prompt(const std::string& text) { impl_->set_text_prompts({text}, {1.0f}); }
void MLXEngine::set_text_prompts(const std::vector<std::string>& texts, const std::vector<float>& weights)
{
    impl_->set_text_prompts(texts, weights);
}
void MLXEngine::set_musiccoca_tokens_masked() { impl_->set_musiccoca_tokens_masked(); }
bool MLXEngine::reblend_musiccoca_tokens(const float* weights, std::int32_t weight_count, const float* coefficients,
                                         std::int32_t coefficient_count)
{
    return impl_->reblend_musiccoca_tokens(weights, weight_count, coefficients, coefficient_count);
}
std::int32_t MLXEngine::get_text_encoder_status() const { return impl_->text_encoder_status.load(); }
std::int32_t MLXEngine::get_quantizer_status() const { return impl_->quantizer_status.load(); }
std::int32_t MLXEngine::get_prompt_status(std::int32_t slot) const
{
    // The check comes before the cast, since a negative slot would turn into a huge index. An
    // unknown slot reads as 0, so 0 alone does not prove that the slot exists.
    if (slot < 0 || slot >= kPromptSlots) return 0;
    return impl_->slot_status[static_cast<std::size_t>(slot)].load();
}
std::int32_t MLXEngine::get_active_prompt_count() const { return impl_->active_prompt_count.load(); }
std::string MLXEngine::get_cached_text(std::int32_t slot) const { return impl_->get_cached_text(slot); }
void MLXEngine::set_audio_prompt_samples(std::uint32_t slot, const std::string& name, const float* samples,
                                         std::uint64_t count)
{
    impl_->set_audio_prompt_samples(slot, name, samples, count);
}
std::vector<std::int32_t> MLXEngine::style_tokens() const { return impl_->style_tokens(); }
void MLXEngine::set_audio_embedding(std::int32_t slot, const float* embedding)
{
    impl_->set_audio_embedding(slot, embedding);
}
bool MLXEngine::get_audio_embedding(std::int32_t slot, float* out) const
{
    return impl_->get_audio_embedding(slot, out);
}

bool MLXEngine::load_pca_file(const std::string& path) { return impl_->load_pca_file(path); }
bool MLXEngine::load_pca_data(const float* corpus_mean, const float* components, std::int32_t count)
{
    return impl_->load_pca_data(corpus_mean, components, count);
}
bool MLXEngine::is_pca_loaded() const { return impl_->is_pca_loaded(); }
std::int32_t MLXEngine::pca_component_count() const { return impl_->pca_component_count(); }
std::int32_t MLXEngine::pca_centroid_count() const { return impl_->pca_centroid_count(); }

bool MLXEngine::load_prefill_model(const std::string& encoder_path, const std::string& unused_path)
{
    return impl_->load_prefill_model(encoder_path, unused_path);
}
bool MLXEngine::prefill_state(const float* samples, std::int32_t sample_count, std::int32_t trim_front,
                              std::int32_t trim_back, const Progress& progress, std::vector<float>* left,
                              std::vector<float>* right, bool mask_style)
{
    return impl_->prefill_state(samples, sample_count, trim_front, trim_back, progress, left, right, mask_style);
}
bool MLXEngine::prefill_state_from_tokens(const std::int32_t* codes, std::int32_t frame_count, const Progress& progress,
                                          std::vector<float>* left, std::vector<float>* right, bool mask_style)
{
    return impl_->prefill_state_from_tokens(codes, frame_count, progress, left, right, mask_style);
}
bool MLXEngine::prefill_silence(std::int32_t frame_count, bool reset_first, const Progress& progress,
                                std::vector<float>* left, std::vector<float>* right)
{
    return impl_->prefill_silence(frame_count, reset_first, progress, left, right);
}

bool MLXEngine::save_state(const std::string& path) { return impl_->save_state(path); }
bool MLXEngine::load_state(const std::string& path) { return impl_->load_state(path); }
void MLXEngine::reset_to_factory() { impl_->reset_to_factory(); }

void MLXEngine::add_log(const std::string& line) { impl_->log.add(line); }
// Reading empties the log: a second call returns only lines added since the first, so two readers
// would each get part of the lines.
std::vector<std::string> MLXEngine::get_logs() { return impl_->log.take(); }

namespace {
// T is deduced from both the field and the value, so a setter whose type differs from its field
// fails to compile instead of converting silently. Relaxed order makes each store whole but gives
// no order between fields: after setting temperature and then top_k, another thread may briefly
// see the new top_k with the old temperature.
template <typename T>
void store(std::atomic<T>& field, T value)
{
    field.store(value, std::memory_order_relaxed);
}
// Counterpart of store: the value read is never torn, but it says nothing about whether other
// parameters set around the same time are visible yet.
template <typename T>
T load(const std::atomic<T>& field)
{
    return field.load(std::memory_order_relaxed);
}
}  // namespace

// The parameter setters below keep the value as given, without clamping, so each getter returns
// exactly what was last set.
void MLXEngine::set_temperature(float value) { store(impl_->temperature, value); }
float MLXEngine::get_temperature() const { return load(impl_->temperature); }
void MLXEngine::set_top_k(std::int32_t value) { store(impl_->top_k, value); }
std::int32_t MLXEngine::get_top_k() const { return load(impl_->top_k); }
void MLXEngine::set_cfg_musiccoca(float value) { store(impl_->cfg_musiccoca, value); }
float MLXEngine::get_cfg_musiccoca() const { return load(impl_->cfg_musiccoca); }
void MLXEngine::set_cfg_notes(float value) { store(impl_->cfg_notes, value); }
float MLXEngine::get_cfg_notes() const { return load(impl_->cfg_notes); }
void MLXEngine::set_cfg_drums(float value) { store(impl_->cfg_drums, value); }
float MLXEngine::get_cfg_drums() const { return load(impl_->cfg_drums); }
void MLXEngine::set_unmask_width(std::int32_t value) { store(impl_->unmask_width, value); }
std::int32_t MLXEngine::get_unmask_width() const { return load(impl_->unmask_width); }
void MLXEngine::set_seed_rotation(std::int32_t value) { store(impl_->seed_rotation, value); }
std::int32_t MLXEngine::get_seed_rotation() const { return load(impl_->seed_rotation); }
void MLXEngine::set_drumless(bool value) { store(impl_->drumless, value); }
bool MLXEngine::get_drumless() const { return load(impl_->drumless); }
void MLXEngine::set_onset_mode(std::int32_t value) { store(impl_->onset_mode, value); }
std::int32_t MLXEngine::get_onset_mode() const { return load(impl_->onset_mode); }

// Takes effect when a frame next evaluates the tracker. An on and an off that both arrive before
// then still give one frame with the note struck, so short taps are not lost.
void MLXEngine::set_note_on(std::int32_t note) { impl_->note_tracker.noteOn(note); }
// Releasing a note that is not sounding changes nothing, so a repeated or stray note-off is
// harmless.
void MLXEngine::set_note_off(std::int32_t note) { impl_->note_tracker.noteOff(note); }

}  // namespace magentart::core
