/*
 * Runs a generative audio model on a background thread and feeds its stereo frames into two rings
 * for an audio reader. Control calls serialize on one mutex and stop the thread before they touch
 * the model, then start it again. Other threads leave requests in atomics (blend weights, reseed,
 * pause), which the loop picks up at its next pass. Each pass either idles, reseeds with a fresh
 * state, or generates one frame, remembers its tokens and waits for ring room before pushing.
 * Repeated exceptions make the thread end itself, and a later start clears that condition.
 */
#include "realtime_runner.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>

#include <pthread.h>

#include "engine_log.h"
#include "time_slice.h"

namespace magentart::core {

namespace {

using namespace std::chrono_literals;

// Floats in a style embedding.
constexpr std::size_t kEmbeddingFloats = 768;

float elapsed_ms(std::chrono::steady_clock::time_point since)
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - since);
    // Dividing nanoseconds keeps the fraction of a millisecond: 2,500,000 ns gives 2.5, where a
    // cast to whole milliseconds would give 2.
    return static_cast<float>(ns.count()) / 1'000'000.0f;
}

}  // namespace

RealtimeRunner::RealtimeRunner() : RealtimeRunner(nullptr) {}

RealtimeRunner::RealtimeRunner(FrameSource& source) : RealtimeRunner(&source) {}

RealtimeRunner::RealtimeRunner(FrameSource* source)
{
    // Without an outside source the runner's own engine makes the frames. Slots 0 and 1 then share
    // the blend equally, and the other slots stay at zero.
    source_ = source != nullptr ? source : &engine_;
    blend_weights_[0].store(0.5f);
    blend_weights_[1].store(0.5f);
}

RealtimeRunner::~RealtimeRunner()
{
    // The thread's lambda uses this object, and destroying a joinable std::thread terminates the
    // process, so it must be joined before the members go.
    std::lock_guard lock(mutex_);
    stop_locked();
}

// ---- Lifecycle ------------------------------------------------------------------

void RealtimeRunner::start()
{
    std::lock_guard lock(mutex_);
    start_locked(false);
}

void RealtimeRunner::stop()
{
    std::lock_guard lock(mutex_);
    stop_locked();
}

bool RealtimeRunner::load_model(const std::string& path)
{
    std::lock_guard lock(mutex_);
    stop_locked();
    // Cleared only once the thread is joined. If the load fails it stays false and generation
    // stays stopped; on success start_locked sets it again.
    model_ready_.store(false, std::memory_order_release);
    const bool ok = engine_.load_model(path);
    if (ok) {
        start_thread_demand();
        start_locked(false);
    }
    return ok;
}

bool RealtimeRunner::load(const std::string& resource_folder, const std::string& sub_folder,
                          const std::string& model_path)
{
    std::lock_guard lock(mutex_);
    // Read before stop_locked, which clears the flag.
    const bool was_running = running_.load(std::memory_order_acquire);
    stop_locked();
    if (!engine_.init_assets(resource_folder, sub_folder)) {
        // The model was not touched, so the start keeps its state and the music goes on from
        // there. A runner that was idle stays idle.
        if (was_running) start_locked(true);
        return false;
    }
    model_ready_.store(false, std::memory_order_release);
    const bool ok = engine_.load_model(model_path);
    if (ok) {
        start_thread_demand();
        start_locked(false);
    }
    return ok;
}

void RealtimeRunner::unload()
{
    std::lock_guard lock(mutex_);
    stop_locked();
    model_ready_.store(false, std::memory_order_release);
    engine_.unload();
}

void RealtimeRunner::reset()
{
    std::lock_guard lock(mutex_);
    const bool was_running = running_.load();
    stop_locked();
    // Done here as well as in start_locked, because a runner that was not running is not restarted
    // and would otherwise keep its old state and queued audio.
    source_->reset_state();
    left_ring_.flush();
    right_ring_.flush();
    if (was_running) start_locked(false);
}

bool RealtimeRunner::load_musiccoca_model(const std::string& folder, const std::string& sub_folder)
{
    if (!running_.load(std::memory_order_acquire)) return engine_.init_assets(folder, sub_folder);
    {
        std::lock_guard lock(mutex_);
        stop_locked();
    }
    if (!engine_.init_assets(folder, sub_folder)) return false;
    std::lock_guard lock(mutex_);
    start_locked(false);
    return true;
}

void RealtimeRunner::stop_locked()
{
    running_.store(false, std::memory_order_release);
    // The join is needed even when running_ was already false: after too many failures the thread
    // ends by itself but stays joinable, and assigning a new thread over it would terminate the
    // process. Joining under the lock cannot deadlock, since the generation thread never takes it.
    if (thread_.joinable()) thread_.join();
}

void RealtimeRunner::start_locked(bool keep_state)
{
    stop_locked();
    if (!source_->is_loaded()) return;
    model_ready_.store(true, std::memory_order_release);
    generation_failed_.store(false, std::memory_order_relaxed);
    // A plain int, written here only because the old thread is joined and the new one does not
    // exist yet.
    failed_frames_ = 0;
    if (!keep_state) source_->reset_state();
    // The generation number is read before the weights. A change that lands in between leaves the
    // numbers unequal, so normal_pass applies the blend again.
    apply_blend(blend_generation_.load(std::memory_order_acquire));
    // With the generation thread stopped this thread is the rings' producer.
    left_ring_.flush();
    right_ring_.flush();
    // Must be set before the thread exists: the pre-roll and the loop both end as soon as they see
    // false.
    running_.store(true, std::memory_order_release);
    try {
        // The pre-roll runs on the new thread so that a start never holds the
        // caller (the UI thread in the application) for three model frames.
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "ql-generate");
            // Refused, frames take the kernel's usual slices: no worse than before.
            (void)request_time_slice(kGenerationSlice);
            preroll();
            inference_loop();
        });
    } catch (...) {
        // With no thread behind it, a flag left at true would report a running generator and keep
        // a waiting audio read looping for samples that never come.
        running_.store(false, std::memory_order_release);
        throw;
    }
}

// ---- Requests from other threads -------------------------------------------------

void RealtimeRunner::set_blend_weights(const float* weights, std::int32_t count)
{
    if (weights == nullptr || count < 1) return;
    const std::int32_t used = std::min(count, kBlendSlots);
    // Slots past the given count are cleared, so no older weight lingers: a count of 2 sets slots
    // 0 and 1 and zeroes 2 to 5.
    for (std::int32_t i = 0; i < kBlendSlots; ++i)
        blend_weights_[static_cast<std::size_t>(i)].store(i < used ? weights[i] : 0.0f, std::memory_order_relaxed);
    // Bumped after the weights are stored. The increment publishes them, so a thread that acquires
    // the new number also sees these weights.
    blend_generation_.fetch_add(1, std::memory_order_acq_rel);
}

std::array<float, kBlendSlots> RealtimeRunner::blend_weights() const
{
    std::array<float, kBlendSlots> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = blend_weights_[i].load(std::memory_order_relaxed);
    return out;
}

void RealtimeRunner::request_reseed()
{
    // Stored before the request. In the other order a pass could take the request, find no tail
    // wanted, and flush the queued audio without a crossfade.
    keep_tail_.store(true, std::memory_order_release);
    reseed_request_.store(1, std::memory_order_release);
}

void RealtimeRunner::set_pause_flags(bool paused, bool held)
{
    paused_.store(paused, std::memory_order_release);
    held_.store(held, std::memory_order_release);
}

bool RealtimeRunner::paused() const
{
    return paused_.load(std::memory_order_acquire) || held_.load(std::memory_order_acquire);
}

void RealtimeRunner::set_reprime_frames(std::int32_t frames)
{
    // Bounded by the history's size: 200 becomes 150, and a negative value becomes 0, which turns
    // the history off.
    reprime_frames_.store(std::clamp(frames, 0, kHistoryFrames), std::memory_order_release);
}

void RealtimeRunner::set_audio_embedding(std::int32_t slot, const float* embedding)
{
    engine_.set_audio_embedding(slot, embedding);
}

void RealtimeRunner::set_audio_prompt(std::int32_t slot, const std::string& path)
{
    if (path.empty()) {
        engine_.set_audio_embedding(slot, nullptr);
        return;
    }
    std::array<float, kEmbeddingFloats> placeholder{};
    // A repeating ramp from 0.0 to 0.9, the same for every non-empty path.
    for (std::size_t i = 0; i < placeholder.size(); ++i) placeholder[i] = static_cast<float>(i % 10) * 0.1f;
    engine_.set_audio_embedding(slot, placeholder.data());
}

void RealtimeRunner::set_buffer_size(std::uint64_t samples)
{
    // Both rings get the same target; buffer_size and get_metrics report only the left one.
    left_ring_.set_fill_target(samples);
    right_ring_.set_fill_target(samples);
}

void RealtimeRunner::set_note_on(std::int32_t note)
{
    engine_.set_note_on(note);
    shaper_.note_on(note);
}

void RealtimeRunner::set_note_off(std::int32_t note)
{
    engine_.set_note_off(note);
    shaper_.note_off(note);
}

// ---- Generation thread -------------------------------------------------------------

void RealtimeRunner::apply_blend(std::int32_t generation)
{
    const std::array<float, kBlendSlots> weights = blend_weights();
    const std::array<float, kBlendSlots> coefficients = pca_coefficients_;
    // The number is recorded only on success. After a refusal it still differs from a newer
    // request, so normal_pass tries again on its next pass.
    if (source_->reblend_musiccoca_tokens(weights.data(), kBlendSlots, coefficients.data(), kBlendSlots))
        applied_generation_ = generation;
}

void RealtimeRunner::preroll()
{
    // The flag is checked before each frame, so a stop waits for at most the frame in progress.
    // These frames pass no token buffer and so never enter the history.
    for (int i = 0; i < kPrerollFrames && running_.load(std::memory_order_acquire); ++i) {
        generate_guarded(nullptr);
        push_frame();
    }
}

void RealtimeRunner::inference_loop()
{
    while (running_.load(std::memory_order_acquire)) run_pass();
}

void RealtimeRunner::run_pass()
{
    // Checked before the request is taken, so a reseed asked for during a pause is carried out
    // after the resume.
    if (paused()) {
        std::this_thread::sleep_for(10ms);
        return;
    }
    try {
        // The exchange takes and clears the request in one step; several requests made before this
        // pass result in one reseed.
        const std::int32_t request = reseed_request_.exchange(0, std::memory_order_acq_rel);
        const bool reseed = request == 1 || (request == 2 && !primed_.exchange(false, std::memory_order_acq_rel));
        if (reseed)
            reseed_pass();
        else
            normal_pass();
    } catch (const std::exception& e) {
        // Frame exceptions are already caught in generate_guarded. This catches those from
        // blending, resetting or priming, which would otherwise leave the thread function and
        // terminate the process; they count towards the same limit.
        note_frame_exception(e.what());
        std::this_thread::sleep_for(10ms);
    } catch (...) {
        note_frame_exception("unknown exception");
        std::this_thread::sleep_for(10ms);
    }
}

void RealtimeRunner::reseed_pass()
{
    const bool kept_tail = keep_tail_.exchange(false, std::memory_order_acq_rel);
    if (kept_tail) {
        // The audio thread has yet to take the previous tail or still plays it:
        // a new one must not be written under it. The fade ends after at most
        // two seconds of audio.
        while (!crossfade_.idle() && running_.load(std::memory_order_acquire)) std::this_thread::sleep_for(1ms);
        if (!running_.load(std::memory_order_acquire)) return;  // a start makes a fresh state anyway
        capture_tail();
    }
    source_->reset_state();
    reprime_from_history();
    // With a tail kept, capture_tail has already emptied the rings. Otherwise the old take's audio
    // is dropped here so the new one follows at once.
    if (!kept_tail) {
        left_ring_.flush();
        right_ring_.flush();
    }
    for (int i = 0; i < kPrerollFrames; ++i) {
        generate_guarded(nullptr);
        push_frame();
    }
}

void RealtimeRunner::normal_pass()
{
    const std::int32_t generation = blend_generation_.load(std::memory_order_acquire);
    if (generation != applied_generation_) apply_blend(generation);

    const auto started = std::chrono::steady_clock::now();
    const bool ok = generate_guarded(tokens_out_.data());
    // Measured before the wait for ring room, so the figure covers generation alone and the thread
    // demand is not fed idle time.
    const float ms = elapsed_ms(started);
    last_frame_ms_.store(ms, std::memory_order_relaxed);
    // A failed frame is not pushed, remembered or counted in the thread demand. The sleep keeps a
    // source that fails at once from spinning the loop.
    if (!ok) {
        std::this_thread::sleep_for(10ms);
        return;
    }
    record_frame_time(ms);
    remember_tokens();
    // Both rings must have room: between its two pops the reader has freed
    // the left ring and not yet the right one, and a frame that fitted only
    // the left ring would set the channels a frame apart.
    while (std::min(left_ring_.free_space(), right_ring_.free_space()) < kFrameSamples &&
           running_.load(std::memory_order_acquire))
        std::this_thread::sleep_for(5ms);
    if (running_.load(std::memory_order_acquire)) push_frame();
}

bool RealtimeRunner::generate_guarded(std::int32_t* tokens_out)
{
    try {
        const bool ok = source_->generate_frame(left_frame_.data(), right_frame_.data(), tokens_out);
        // Only a good frame ends a run of failures; a plain false return leaves the count as it
        // is.
        if (ok) failed_frames_ = 0;
        return ok;
    } catch (const std::exception& e) {
        note_frame_exception(e.what());
    } catch (...) {
        note_frame_exception("unknown exception");
    }
    return false;
}

void RealtimeRunner::note_frame_exception(const char* what)
{
    // Only the first exception of a run is logged, so a source that keeps throwing does not flood
    // the log.
    if (failed_frames_ == 0) {
        const std::string line = std::string("[MagentaRT] Frame generation failed: ") + what;
        print_err(line);
        source_->add_log(line);
    }
    // With a limit of 25, the first 24 exceptions return here and the 25th stops generation.
    if (++failed_frames_ < kMaxFailedFrames) return;
    const std::string line =
        "[MagentaRT] Generation stopped after " + std::to_string(failed_frames_) + " failed frames in a row.";
    print_err(line);
    source_->add_log(line);
    // Set before running_ is cleared, so whoever sees the stop through an acquire load also sees
    // its cause.
    generation_failed_.store(true, std::memory_order_release);
    running_.store(false, std::memory_order_release);
}

// A new model starts on one thread and takes more as its frames need them.
void RealtimeRunner::start_thread_demand()
{
    // Called with the thread joined, since demand_ and frame_threads_ otherwise belong to the
    // generation thread.
    demand_ = ThreadDemand(source_->most_frame_threads());
    frame_threads_ = demand_.threads();
    source_->set_frame_threads(frame_threads_);
}

void RealtimeRunner::record_frame_time(float ms)
{
    const unsigned threads = demand_.record(ms);
    // The source is told only when the count changes, not on every frame.
    if (threads == frame_threads_) return;
    frame_threads_ = threads;
    source_->set_frame_threads(threads);
}

void RealtimeRunner::remember_tokens()
{
    if (reprime_frames_.load(std::memory_order_acquire) <= 0) return;
    std::copy(tokens_out_.begin(), tokens_out_.end(),
              token_history_.begin() + static_cast<std::ptrdiff_t>(history_index_) * kTokensPerFrame);
    // The index is the slot to write next, and so the oldest frame once the ring is full. It wraps
    // from 149 to 0, while the count stops at 150.
    history_index_ = (history_index_ + 1) % kHistoryFrames;
    history_count_ = std::min(history_count_ + 1, kHistoryFrames);
}

// The last m frames of the history, oldest first, prime the fresh state.
void RealtimeRunner::reprime_from_history()
{
    const std::int32_t m = std::min(history_count_, reprime_frames_.load(std::memory_order_acquire));
    if (m < 1) return;
    for (std::int32_t k = 0; k < m; ++k) {
        // Counts back m slots from the next write position; adding kHistoryFrames keeps the sum
        // from going negative. With m = 3 and history_index_ = 2 the slots are 149, 0 and 1,
        // oldest first.
        const std::int32_t slot = (kHistoryFrames - m + k + history_index_) % kHistoryFrames;
        std::copy_n(token_history_.begin() + static_cast<std::ptrdiff_t>(slot) * kTokensPerFrame, kTokensPerFrame,
                    history_scratch_.begin() + static_cast<std::ptrdiff_t>(k) * kTokensPerFrame);
    }
    source_->prime_from_tokens(history_scratch_.data(), m);
}

void RealtimeRunner::push_frame()
{
    // Right first: the reader takes left first, so whatever it finds in the
    // left ring is already in the right one, and the channels never part.
    right_ring_.push(right_frame_.data(), kFrameSamples);
    left_ring_.push(left_frame_.data(), kFrameSamples);
}

void RealtimeRunner::capture_tail()
{
    crossfade_.copy_tail(left_ring_, right_ring_);
    crossfade_.publish();
    // Emptied only now, so that a read which finds the rings empty also finds
    // the crossfade that continues the audio it would have read.
    left_ring_.flush();
    right_ring_.flush();
}

// ---- Metrics ---------------------------------------------------------------------------

RunnerMetrics RealtimeRunner::get_metrics() const
{
    const FrameTimes engine_times = source_->last_metrics();
    const float own_ms = last_frame_ms_.load(std::memory_order_relaxed);
    RunnerMetrics m;
    m.engine_ms = engine_times.engine_ms;
    // The runner's own time is zero until a normal pass has been timed; until then the source's
    // figure is used.
    m.frame_ms = own_ms > 0.0f ? own_ms : engine_times.frame_ms;
    // The left ring is filled last and read first, so its count does not promise samples the right
    // ring lacks.
    m.samples_available = static_cast<std::int64_t>(left_ring_.available());
    m.ring_target = left_ring_.fill_target();
    m.reserved = -1;
    m.dropped_frames = dropped_frames_.load(std::memory_order_relaxed);
    m.generation_failed = generation_failed_.load(std::memory_order_acquire);
    return m;
}

}  // namespace magentart::core
