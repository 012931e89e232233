// The runner's side of saved states and priming: the engine's state has a
// single user while they run, so the generation thread is stopped first.
#include "realtime_runner.h"

namespace magentart::core {

bool RealtimeRunner::save_state(const std::string& path)
{
    std::lock_guard lock(mutex_);
    const bool was_running = running_.load(std::memory_order_acquire);
    stop_locked();
    const bool saved = engine_.save_state(path);
    // Read back at once, so a file that cannot serve as a state is reported now.
    if (saved) engine_.load_state(path);
    if (was_running) start_locked(true);
    return saved;
}

bool RealtimeRunner::load_state(const std::string& path)
{
    std::lock_guard lock(mutex_);
    const bool was_running = running_.load(std::memory_order_acquire);
    stop_locked();
    const bool loaded = engine_.load_state(path);
    if (was_running) start_locked(false);
    return loaded;
}

void RealtimeRunner::reset_to_factory()
{
    std::lock_guard lock(mutex_);
    const bool was_running = running_.load(std::memory_order_acquire);
    stop_locked();
    engine_.reset_to_factory();
    left_ring_.flush();
    right_ring_.flush();
    if (was_running) start_locked(false);
}

bool RealtimeRunner::load_prefill_model(const std::string& encoder_path, const std::string& unused_path)
{
    std::lock_guard lock(mutex_);
    return engine_.load_prefill_model(encoder_path, unused_path);
}

bool RealtimeRunner::prefill_state(const float* samples, std::int32_t sample_count, const MLXEngine::Progress& progress)
{
    std::lock_guard lock(mutex_);
    stop_locked();
    if (!engine_.prefill_state(samples, sample_count, 25, 25, progress, nullptr, nullptr, false)) return false;
    primed_.store(true, std::memory_order_release);
    start_locked(true);
    return true;
}

bool RealtimeRunner::prefill_silence(std::int32_t frame_count, const MLXEngine::Progress& progress)
{
    std::lock_guard lock(mutex_);
    stop_locked();
    if (!engine_.prefill_silence(frame_count, true, progress, nullptr, nullptr)) return false;
    primed_.store(true, std::memory_order_release);
    start_locked(true);
    return true;
}

}  // namespace magentart::core
