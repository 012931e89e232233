/* Quietlume generation engine: the flat C interface.
 *
 * This header is the whole contract between the application and the music
 * generator. Every function accepts a null handle and returns a neutral result
 * for it (false, 0, nothing; ql_prompt_status answers 3). No C++ exception
 * ever crosses these functions: failures become false, 0, a null handle or
 * zero-filled audio, and the engine writes its own diagnostic lines to the
 * standard output and error streams.
 *
 * Audio is 48 000 Hz, two channels, 32-bit float, planar (one buffer per
 * channel). The engine generates 40 ms frames of 1920 samples on its own
 * thread into two lock-free rings; ql_read_audio drains them from the audio
 * thread without taking a lock or allocating.
 *
 * Threads:
 *  - control calls (ql_load, ql_unload, ql_start, ql_stop, ql_destroy and the
 *    recording control) come from one thread at a time;
 *  - ql_read_audio comes from the audio thread only;
 *  - the setters (blend weights, sampling, volume, buffer size, reseed) may be
 *    called from any thread; they are plain stores read before the next frame.
 *
 * Teardown order: stop the audio stream (so that no callback can still call
 * ql_read_audio with this handle), then call ql_destroy. ql_destroy frees the
 * handle; a callback still running on another thread would read freed memory.
 * ql_unload and ql_stop, by contrast, are safe while the audio callback runs:
 * it then reads silence.
 */
#ifndef QUIETLUME_QUIETLUME_CORE_H
#define QUIETLUME_QUIETLUME_CORE_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque engine handle; valid from ql_create until ql_destroy. */
typedef struct ql_runner* ql_handle;

/* ---- Lifecycle and model ------------------------------------------------ */

/* A new engine with no model loaded and no thread running, or null when it
 * cannot be allocated. Free it with ql_destroy. */
ql_handle ql_create(void);

/* Stops generation, unloads everything and frees the handle. When stopping or
 * unloading fails the handle is left allocated rather than freed half-stopped.
 * The audio callback must no longer use the handle (see Teardown order). */
void ql_destroy(ql_handle handle);

/* Loads the prompt assets from <resource_dir>/musiccoca, then the model graph
 * at model_path and its state (model_path with ".mlxfn" replaced by
 * "_state.safetensors"). A running generation thread is stopped first. On
 * success the generation thread already runs. False when a string is null,
 * the assets fail (the current model is then left loaded and resumes) or the
 * model fails. Slow: call it off the UI thread. */
bool ql_load(ql_handle handle, const char* resource_dir, const char* model_path);

/* Whether a model graph is loaded. */
bool ql_is_loaded(ql_handle handle);

/* Stops generation and frees model, state, encoders and quantizer. The handle
 * stays valid and can be loaded again. */
void ql_unload(ql_handle handle);

/* Frees the prompt encoder stack when no prompt work runs; true when it was
 * free (also when nothing was loaded), false when busy (try again later). */
bool ql_release_encoders(ql_handle handle);

/* Reloads a released encoder stack; true when it is loaded afterwards. After
 * ql_unload it does nothing and answers false: only ql_load brings the
 * assets back. */
bool ql_prewarm_encoders(ql_handle handle);

/* Fresh generation state, then a new generation thread that first pre-rolls
 * three frames into the emptied rings. Returns without waiting for the frames,
 * so it is safe on the UI thread. Without a model it does nothing. */
void ql_start(ql_handle handle);

/* Stops the generation thread; model, state and queued audio stay. */
void ql_stop(ql_handle handle);

/* ---- Prompts and blend --------------------------------------------------- */

/* Hands count texts and count weights (all copied) to the prompt worker.
 * 1 when accepted; 0 when texts or weights is null, count < 1 or one of the
 * first count texts is null (nothing is handed on then). */
int32_t ql_set_prompts(ql_handle handle, const char* const* texts, const float* weights, int32_t count);

/* Combined prompt status: 0 idle, 1 working, 2 ready, 3 failed (also for a
 * null handle, so that a caller polling for readiness stops waiting). */
int32_t ql_prompt_status(ql_handle handle);

/* Weight of prompt slot i := weights[i] for i < min(count, 6), 0 for the other
 * slots; the generation thread re-mixes the style before its next frame.
 * Ignored when weights is null or count < 1. */
void ql_set_blend_weights(ql_handle handle, const float* weights, int32_t count);

/* Puts count samples (48 kHz mono, copied) as an audio prompt into slot
 * 0..5; a null name becomes "audio". 1 when accepted, 0 for a slot above 5. */
int32_t ql_set_audio_prompt_samples(ql_handle handle, uint32_t slot, const char* name, const float* samples,
                                    uint64_t count);

/* Clears slot 0..5 (samples, name and embedding); other slots are ignored. */
void ql_clear_prompt_slot(ql_handle handle, uint32_t slot);

/* ---- Audio and metrics --------------------------------------------------- */

/* Audio thread only: fills left and right with the next frames samples each,
 * never waiting. True when both rings held enough, or, after a reseed, when
 * the audio queued before it covered what they lacked; otherwise the missing
 * part is zeros and the underrun count rises by one. Without a model, or with a
 * null buffer, every given buffer is zero-filled and the result is false. */
bool ql_read_audio(ql_handle handle, float* left, float* right, uint64_t frames);

/* Number of reads that could not be served in full (underruns). */
uint64_t ql_dropped_frames(ql_handle handle);

/* How many samples per channel the generation thread keeps queued. Clamped to
 * 5760 (three frames) .. 131072; the default and the usual value is 98304. */
void ql_set_buffer_size(ql_handle handle, uint64_t samples);
uint64_t ql_get_buffer_size(ql_handle handle);

/* Duration of the last generated frame in milliseconds. */
float ql_frame_ms(ql_handle handle);

/* Samples per channel queued for the audio thread. */
uint64_t ql_buffer_available(ql_handle handle);

/* Output gain in decibels, smoothed per sample over about 10 ms. */
void ql_set_volume_db(ql_handle handle, float gain_db);

/* ---- Sampling and seeds -------------------------------------------------- */

void ql_set_temperature(ql_handle handle, float temperature);
void ql_set_top_k(ql_handle handle, int32_t top_k);
void ql_set_cfg_musiccoca(ql_handle handle, float weight);

/* Offset of the random keys planted at the next state reset (a start or a
 * reseed). Rotation 0 keeps the model's stored keys, so it repeats a take. */
void ql_set_seed_rotation(ql_handle handle, int32_t rotation);
int32_t ql_get_seed_rotation(ql_handle handle);

/* Asks the generation thread for a fresh take with the current seed rotation;
 * the audio still queued crossfades into the new stream. */
void ql_reseed(ql_handle handle);

/* ---- Recording ----------------------------------------------------------- */

/* Starts recording what ql_read_audio delivers, from zero, for up to 300 s. */
void ql_start_recording(ql_handle handle);

/* Stops recording; the recorded samples stay readable. */
void ql_stop_recording(ql_handle handle);

/* Samples recorded per channel since the last ql_start_recording. */
uint64_t ql_recorded_samples(ql_handle handle);

/* Copies count recorded samples per channel from offset into left and right.
 * False when a buffer is null or offset + count passes the recorded count. */
bool ql_get_recorded_audio(ql_handle handle, float* left, float* right, uint64_t offset, uint64_t count);

#ifdef __cplusplus
}
#endif

#endif /* QUIETLUME_QUIETLUME_CORE_H */
