// The flat C interface: every function tolerates a null handle, and no
// exception leaves it.
#include "quietlume/quietlume_core.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "prompt_status.h"
#include "realtime_runner.h"

// The opaque handle of the C interface. It holds the runner by value, so pointers from runner_of
// are good only until ql_destroy frees the handle.
struct ql_runner {
    magentart::core::RealtimeRunner runner;
};

namespace {

using magentart::core::MLXEngine;
using magentart::core::RealtimeRunner;

RealtimeRunner* runner_of(ql_handle handle) { return handle == nullptr ? nullptr : &handle->runner; }

// Takes a count of floats, not bytes, and tolerates a null buffer, so callers can clear left and
// right without testing each.
void zero_fill(float* buffer, std::uint64_t count)
{
    if (buffer != nullptr && count > 0) std::memset(buffer, 0, count * sizeof(float));
}

// Runs op on the handle's runner; a null handle or an exception gives fallback.
template <typename Result, typename Op>
Result guarded(ql_handle handle, Result fallback, Op&& op) noexcept
{
    RealtimeRunner* runner = runner_of(handle);
    if (runner == nullptr) return fallback;
    try {
        // The value is converted to Result, the type of the fallback. This is why callers spell
        // out int32_t{0} or uint64_t{0}: a plain 0 would make it int.
        return op(*runner);
    } catch (...) {
        return fallback;
    }
}

// The form for calls without a result: an exception is swallowed, and the caller cannot tell that
// the operation failed.
template <typename Op>
void guarded_void(ql_handle handle, Op&& op) noexcept
{
    RealtimeRunner* runner = runner_of(handle);
    if (runner == nullptr) return;
    try {
        op(*runner);
    } catch (...) {
    }
}

}  // namespace

extern "C" {

// ---- Lifecycle and model ------------------------------------------------------

ql_handle ql_create(void)
{
    try {
        // Every field has its starting value; operator new honours the 64-byte alignment.
        return new ql_runner{};
    } catch (...) {
        // Failure, including lack of memory, is reported as null, which the other functions accept
        // as a handle.
        return nullptr;
    }
}

// Stops the runner, unloads the model and frees the handle, in that order. The handle must not be
// used afterwards, and no other call may still be working with it.
void ql_destroy(ql_handle handle)
{
    if (handle == nullptr) return;
    try {
        handle->runner.stop();
        handle->runner.unload();
    } catch (...) {
        return;  // never free a half-stopped runner
    }
    delete handle;
}

bool ql_load(ql_handle handle, const char* resource_dir, const char* model_path)
{
    return guarded(handle, false, [&](RealtimeRunner& runner) {
        // Both paths are required; a null one fails the load before the runner is touched.
        if (resource_dir == nullptr || model_path == nullptr) return false;
        return runner.load(resource_dir, "musiccoca", model_path);
    });
}

bool ql_is_loaded(ql_handle handle)
{
    return guarded(handle, false, [](RealtimeRunner& runner) { return runner.engine().is_loaded(); });
}

void ql_unload(ql_handle handle)
{
    guarded_void(handle, [](RealtimeRunner& runner) { runner.unload(); });
}

bool ql_release_encoders(ql_handle handle)
{
    return guarded(handle, false, [](RealtimeRunner& runner) { return runner.engine().release_encoders(); });
}

// Loads the encoders ahead of time. Encoding a prompt asks for them anyway, so this call is
// optional and only moves the loading out of the first prompt.
bool ql_prewarm_encoders(ql_handle handle)
{
    return guarded(handle, false, [](RealtimeRunner& runner) { return runner.engine().ensure_encoders_loaded(); });
}

void ql_start(ql_handle handle)
{
    guarded_void(handle, [](RealtimeRunner& runner) { runner.start(); });
}

void ql_stop(ql_handle handle)
{
    guarded_void(handle, [](RealtimeRunner& runner) { runner.stop(); });
}

// ---- Prompts and blend --------------------------------------------------------

int32_t ql_set_prompts(ql_handle handle, const char* const* texts, const float* weights, int32_t count)
{
    return guarded(handle, int32_t{0}, [&](RealtimeRunner& runner) -> int32_t {
        // The result 1 means that the request was accepted, not that it is encoded;
        // ql_prompt_status tells how it goes. Null arrays or a count below 1 give 0.
        if (texts == nullptr || weights == nullptr || count < 1) return 0;
        std::vector<std::string> text_list;
        std::vector<float> weight_list;
        text_list.reserve(static_cast<std::size_t>(count));
        weight_list.reserve(static_cast<std::size_t>(count));
        for (int32_t i = 0; i < count; ++i) {
            // One null text refuses the whole call before the engine sees any of it. An empty
            // string is allowed and leaves its slot without a text.
            if (texts[i] == nullptr) return 0;
            // Texts and weights are copied, so the caller may free its arrays once the call
            // returns.
            text_list.emplace_back(texts[i]);
            weight_list.push_back(weights[i]);
        }
        runner.engine().set_text_prompts(text_list, weight_list);
        return 1;
    });
}

// Gives 0 for idle, 1 for working, 2 for ready and 3 for failed; a null handle counts as failed. A
// ready text side with a working quantizer still reads as 1.
int32_t ql_prompt_status(ql_handle handle)
{
    return guarded(handle, int32_t{3}, [](RealtimeRunner& runner) {
        MLXEngine& engine = runner.engine();
        // The text side first: the worker publishes the quantizer side before
        // it marks the text side ready, so this order never reads "ready"
        // for a pass that has not committed its tokens.
        const std::int32_t text = engine.get_text_encoder_status();
        const std::int32_t quantizer = engine.get_quantizer_status();
        return magentart::core::combined_prompt_status(text, quantizer);
    });
}

void ql_set_blend_weights(ql_handle handle, const float* weights, int32_t count)
{
    guarded_void(handle, [&](RealtimeRunner& runner) { runner.set_blend_weights(weights, count); });
}

int32_t ql_set_audio_prompt_samples(ql_handle handle, uint32_t slot, const char* name, const float* samples,
                                    uint64_t count)
{
    return guarded(handle, int32_t{0}, [&](RealtimeRunner& runner) -> int32_t {
        // Slots run from 0 to 5. The parameter is unsigned, so a negative number passed by a
        // caller arrives as a huge one and is refused too.
        if (slot > 5) return 0;
        runner.engine().set_audio_prompt_samples(slot, name == nullptr ? "audio" : name, samples, count);
        return 1;
    });
}

void ql_clear_prompt_slot(ql_handle handle, uint32_t slot)
{
    guarded_void(handle, [&](RealtimeRunner& runner) {
        if (slot > 5) return;
        // Clearing is the setting call with no samples and an empty name.
        runner.engine().set_audio_prompt_samples(slot, "", nullptr, 0);
    });
}

// ---- Audio and metrics --------------------------------------------------------

bool ql_read_audio(ql_handle handle, float* left, float* right, uint64_t frames)
{
    // Does not go through guarded, because a failure here must also fill the buffers: the caller
    // gets silence instead of whatever they held before.
    RealtimeRunner* runner = runner_of(handle);
    if (runner == nullptr || left == nullptr || right == nullptr || !runner->model_ready()) {
        zero_fill(left, frames);
        zero_fill(right, frames);
        return false;
    }
    try {
        return runner->read_audio_stereo(left, right, frames, false);
    } catch (...) {
        // The exception may come after part of the audio was written, so both buffers are cleared
        // in full.
        zero_fill(left, frames);
        zero_fill(right, frames);
        return false;
    }
}

uint64_t ql_dropped_frames(ql_handle handle)
{
    // The fallback 0 looks the same as no dropped frames, so this value does not reveal a null
    // handle.
    return guarded(handle, uint64_t{0}, [](RealtimeRunner& runner) { return runner.get_metrics().dropped_frames; });
}

void ql_set_buffer_size(ql_handle handle, uint64_t samples)
{
    guarded_void(handle, [&](RealtimeRunner& runner) { runner.set_buffer_size(samples); });
}

uint64_t ql_get_buffer_size(ql_handle handle)
{
    return guarded(handle, uint64_t{0}, [](RealtimeRunner& runner) { return runner.buffer_size(); });
}

float ql_frame_ms(ql_handle handle)
{
    // The fallback is a float literal so that the result type is float as well.
    return guarded(handle, 0.0f, [](RealtimeRunner& runner) { return runner.get_metrics().frame_ms; });
}

uint64_t ql_buffer_available(ql_handle handle)
{
    return guarded(handle, uint64_t{0}, [](RealtimeRunner& runner) {
        // The cast gives the lambda the type of the fallback, whatever type the metric has.
        return static_cast<uint64_t>(runner.get_metrics().samples_available);
    });
}

void ql_set_volume_db(ql_handle handle, float gain_db)
{
    guarded_void(handle, [&](RealtimeRunner& runner) { runner.set_volume_db(gain_db); });
}

// ---- Sampling and seeds ---------------------------------------------------------

void ql_set_temperature(ql_handle handle, float temperature)
{
    guarded_void(handle, [&](RealtimeRunner& runner) { runner.engine().set_temperature(temperature); });
}

void ql_set_top_k(ql_handle handle, int32_t top_k)
{
    guarded_void(handle, [&](RealtimeRunner& runner) { runner.engine().set_top_k(top_k); });
}

void ql_set_cfg_musiccoca(ql_handle handle, float weight)
{
    guarded_void(handle, [&](RealtimeRunner& runner) { runner.engine().set_cfg_musiccoca(weight); });
}

void ql_set_seed_rotation(ql_handle handle, int32_t rotation)
{
    guarded_void(handle, [&](RealtimeRunner& runner) { runner.engine().set_seed_rotation(rotation); });
}

int32_t ql_get_seed_rotation(ql_handle handle)
{
    return guarded(handle, int32_t{0}, [](RealtimeRunner& runner) { return runner.engine().get_seed_rotation(); });
}

void ql_reseed(ql_handle handle)
{
    guarded_void(handle, [](RealtimeRunner& runner) { runner.request_reseed(); });
}

// ---- Recording ----------------------------------------------------------------

void ql_start_recording(ql_handle handle)
{
    // Nothing is reported back here, not even an exception from the runner.
    guarded_void(handle, [](RealtimeRunner& runner) { runner.start_recording(); });
}

void ql_stop_recording(ql_handle handle)
{
    guarded_void(handle, [](RealtimeRunner& runner) { runner.stop_recording(); });
}

uint64_t ql_recorded_samples(ql_handle handle)
{
    // Zero stands both for an empty recording and for a null handle.
    return guarded(handle, uint64_t{0}, [](RealtimeRunner& runner) { return runner.recorded_samples(); });
}

bool ql_get_recorded_audio(ql_handle handle, float* left, float* right, uint64_t offset, uint64_t count)
{
    // Unlike ql_read_audio, a null handle or an exception leaves left and right as they were, so
    // the result must be checked before the buffers are used.
    return guarded(handle, false,
                   [&](RealtimeRunner& runner) { return runner.get_recorded_audio(left, right, offset, count); });
}

}  // extern "C"
