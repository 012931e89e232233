/*
 * Answers the engine's C functions from one scripted record shared by the whole process. A test
 * sets the answers, the object under test calls the functions, and they hand the script back while
 * noting what was asked: control calls as text in one ordered log, prompts and blends in lists of
 * their own, worker-thread calls in atomic counters. Handles carry no state, so two objects alive
 * at once share script and log. reset() belongs between tests, since nothing else clears the
 * record.
 */
#include "fake_engine.h"

#include "quietlume/quietlume_core.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace quietlume::testing {

namespace {
// A fresh address per handle; the fake never looks behind it, and never frees it so
// that no later handle can have the same address.
ql_handle fakeHandle() { return reinterpret_cast<ql_handle>(new int(0)); }
}  // namespace

FakeEngine &fakeEngine()
{
    // Built at the first call and kept to the end of the process, so tests and C functions meet
    // the same record.
    static FakeEngine engine;
    return engine;
}

void FakeEngine::reset()
{
    std::lock_guard guard(lock);
    setPromptsAnswer = 1;
    promptStatus = 2;
    statusScript.clear();
    loadAnswer = true;
    recordedSamples = 0;
    recordedAudioAnswer = true;
    droppedFrames = 0;
    ringQueued = 0;
    releaseAnswers.clear();
    calls.clear();
    promptTexts.clear();
    promptWeights.clear();
    blends.clear();
    recordedCopies.clear();
    statusReads = 0;
    // Frees a load still waiting in ql_load. It then blocks on the lock held here, so its paths
    // are written after the clearing below, not in the middle of it.
    holdLoads = false;
    releaseCalls = 0;
    prewarmCalls = 0;
    loadCalls = 0;
    loadedResources.clear();
    loadedModel.clear();
}

bool FakeEngine::destroyed(const void *handle)
{
    std::lock_guard guard(lock);
    return std::find(destroyedHandles.begin(), destroyedHandles.end(), handle) != destroyedHandles.end();
}

std::vector<std::string> FakeEngine::callsStartingWith(const std::string &prefix) const
{
    std::vector<std::string> found;
    // rfind from position 0 can match only at the start. "start" therefore finds "start_recording"
    // too, and an empty prefix finds every call.
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(found),
                 [&](const std::string &call) { return call.rfind(prefix, 0) == 0; });
    return found;
}

}  // namespace quietlume::testing

using quietlume::testing::fakeEngine;

namespace {
// Takes the lock itself, and std::mutex is not recursive, so a caller must not hold the lock
// already.
void log(std::string call)
{
    std::lock_guard guard(fakeEngine().lock);
    fakeEngine().calls.push_back(std::move(call));
}
}  // namespace

extern "C" {

ql_handle ql_create(void) { return quietlume::testing::fakeHandle(); }
void ql_destroy(ql_handle handle)
{
    std::lock_guard guard(fakeEngine().lock);
    fakeEngine().destroyedHandles.push_back(handle);
}

bool ql_load(ql_handle, const char *resource_dir, const char *model_path)
{
    auto &fake = fakeEngine();
    // Counted before the wait, so a test can see that a held load is under way. The wait comes
    // before the lock, or log() on another thread would block for as long as the load is held.
    ++fake.loadCalls;
    while (fake.holdLoads) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard guard(fake.lock);
    fake.loadedResources = resource_dir;
    fake.loadedModel = model_path;
    return fake.loadAnswer;
}

bool ql_is_loaded(ql_handle) { return false; }
void ql_unload(ql_handle) { log("unload"); }

bool ql_release_encoders(ql_handle)
{
    auto &fake = fakeEngine();
    ++fake.releaseCalls;
    std::lock_guard guard(fake.lock);
    if (fake.releaseAnswers.empty()) return true;
    // With {false} queued, the first call answers false and the later ones true.
    const bool answer = fake.releaseAnswers.front();
    fake.releaseAnswers.pop_front();
    return answer;
}

bool ql_prewarm_encoders(ql_handle)
{
    ++fakeEngine().prewarmCalls;
    return true;
}

void ql_start(ql_handle) { log("start"); }
void ql_stop(ql_handle) { log("stop"); }

int32_t ql_set_prompts(ql_handle, const char *const *texts, const float *weights, int32_t count)
{
    auto &fake = fakeEngine();
    log("set_prompts");
    std::vector<std::string> copied;
    // Copied because the pointers are the caller's, while a test looks at the texts after the call
    // has returned.
    for (int32_t i = 0; i < count; ++i) copied.emplace_back(texts[i]);
    fake.promptTexts.push_back(copied);
    fake.promptWeights.emplace_back(weights, weights + count);
    return fake.setPromptsAnswer;
}

int32_t ql_prompt_status(ql_handle)
{
    auto &fake = fakeEngine();
    ++fake.statusReads;
    if (fake.statusScript.empty()) return fake.promptStatus;
    const int32_t status = fake.statusScript.front();
    fake.statusScript.pop_front();
    return status;
}

void ql_set_blend_weights(ql_handle, const float *weights, int32_t count)
{
    fakeEngine().blends.emplace_back(weights, weights + count);
}

int32_t ql_set_audio_prompt_samples(ql_handle, uint32_t slot, const char *name, const float *, uint64_t count)
{
    log("audio_prompt " + std::to_string(slot) + " " + name + " " + std::to_string(count));
    // Slots 0 to 5 are accepted. A refused slot is still in the log, which is written first.
    return slot <= 5 ? 1 : 0;
}

void ql_clear_prompt_slot(ql_handle, uint32_t slot) { log("clear_slot " + std::to_string(slot)); }

// Reading does not drain the ring: each call finds the same ringQueued samples again. With 4800
// queued, a read of 4800 frames gives true and ends at 5.299 on the left; a read of 6000 fills the
// last 1200 with zeros and gives false.
bool ql_read_audio(ql_handle, float *left, float *right, uint64_t frames)
{
    // The queued samples count up from 0.5 on the left and down from -0.5 on the right.
    const uint64_t queued = std::min(frames, fakeEngine().ringQueued);
    for (uint64_t i = 0; i < frames; ++i) {
        left[i] = i < queued ? 0.5f + float(i) / 1000.0f : 0.0f;
        right[i] = i < queued ? -0.5f - float(i) / 1000.0f : 0.0f;
    }
    return queued == frames;
}

uint64_t ql_dropped_frames(ql_handle) { return fakeEngine().droppedFrames; }
void ql_set_buffer_size(ql_handle, uint64_t samples) { log("set_buffer_size " + std::to_string(samples)); }
uint64_t ql_get_buffer_size(ql_handle) { return 98304; }
float ql_frame_ms(ql_handle) { return 12.5f; }
uint64_t ql_buffer_available(ql_handle) { return fakeEngine().ringQueued; }
void ql_set_volume_db(ql_handle, float) {}

// std::to_string writes a float with six decimals, so 1.5 is logged as "temperature 1.500000".
void ql_set_temperature(ql_handle, float temperature) { log("temperature " + std::to_string(temperature)); }
void ql_set_top_k(ql_handle, int32_t top_k) { log("top_k " + std::to_string(top_k)); }
void ql_set_cfg_musiccoca(ql_handle, float weight) { log("cfg " + std::to_string(weight)); }
void ql_set_seed_rotation(ql_handle, int32_t rotation) { log("seed_rotation " + std::to_string(rotation)); }
int32_t ql_get_seed_rotation(ql_handle) { return 0; }
void ql_reseed(ql_handle) { log("reseed"); }

void ql_start_recording(ql_handle) { log("start_recording"); }
void ql_stop_recording(ql_handle) { log("stop_recording"); }
uint64_t ql_recorded_samples(ql_handle) { return fakeEngine().recordedSamples; }

bool ql_get_recorded_audio(ql_handle, float *left, float *right, uint64_t offset, uint64_t count)
{
    auto &fake = fakeEngine();
    // Noted before the answer is chosen, so a refused copy is listed too.
    fake.recordedCopies.push_back(offset);
    if (!fake.recordedAudioAnswer) return false;
    // Sample i of the capture holds i, so a test sees which stretch it got.
    for (uint64_t i = 0; i < count; ++i) left[i] = right[i] = float(offset + i);
    return true;
}

}  // extern "C"
