// The audio side of the runner: the lock-free read (through the reseed
// crossfade) and the recording buffers.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "realtime_runner.h"

namespace magentart::core {

bool RealtimeRunner::read_audio_stereo(float* left, float* right, std::uint64_t count, bool wait)
{
    if (paused()) {
        // Silence by request: the rings keep their audio for the resume.
        std::fill_n(left, count, 0.0f);
        std::fill_n(right, count, 0.0f);
        return true;
    }
    if (wait) {
        const std::uint64_t need = std::min(left_ring_.fill_target(), count);
        while (left_ring_.available() < need && running_.load(std::memory_order_acquire))
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const std::size_t n = static_cast<std::size_t>(count);
    const StereoRead popped = pop_stereo(left_ring_, right_ring_, left, right, n);
    // A reseed's tail covers what the rings lack while the fresh take starts:
    // only a read that neither supplied in full is an underrun.
    const bool ok = crossfade_.play(left_ring_, right_ring_, popped, left, right, n);
    if (!wait && !ok) dropped_frames_.fetch_add(1, std::memory_order_relaxed);

    shaper_.apply(left, right, count);
    record(left, right, count);
    return ok;
}

void RealtimeRunner::record(const float* left, const float* right, std::uint64_t count)
{
    if (!recording_on_.load(std::memory_order_acquire)) return;
    const std::uint64_t at = recorded_count_.load(std::memory_order_acquire);
    const std::uint64_t capacity = left_recording_.size();
    if (at > capacity || count > capacity - at) return;
    std::memcpy(left_recording_.data() + at, left, count * sizeof(float));
    std::memcpy(right_recording_.data() + at, right, count * sizeof(float));
    // A restart of the recording meanwhile set the count back to 0: these
    // samples belong to the old recording, so they are not counted in the new one.
    std::uint64_t expected = at;
    recorded_count_.compare_exchange_strong(expected, at + count, std::memory_order_acq_rel);
}

void RealtimeRunner::start_recording()
{
    std::lock_guard lock(mutex_);
    // Resized only while recording is off; once sized, the buffers stay.
    if (left_recording_.size() != kRecordingCapacity) {
        left_recording_.resize(kRecordingCapacity, 0.0f);
        right_recording_.resize(kRecordingCapacity, 0.0f);
    }
    recorded_count_.store(0, std::memory_order_release);
    recording_on_.store(true, std::memory_order_release);
}

bool RealtimeRunner::get_recorded_audio(float* left, float* right, std::uint64_t offset, std::uint64_t count) const
{
    if (left == nullptr || right == nullptr) return false;
    const std::uint64_t recorded = recorded_count_.load(std::memory_order_acquire);
    // Written so that no offset, however large, can wrap around the check.
    if (offset > recorded || count > recorded - offset) return false;
    if (count == 0) return true;
    std::memcpy(left, left_recording_.data() + offset, count * sizeof(float));
    std::memcpy(right, right_recording_.data() + offset, count * sizeof(float));
    return true;
}

std::vector<float> RealtimeRunner::get_waveform_peaks(std::int32_t buckets) const
{
    if (buckets < 0) throw std::length_error("get_waveform_peaks: negative bucket count");
    std::vector<float> peaks(static_cast<std::size_t>(buckets), 0.0f);
    const std::uint64_t recorded = recorded_count_.load(std::memory_order_acquire);
    if (buckets == 0 || recorded == 0) return peaks;
    const std::uint64_t n = static_cast<std::uint64_t>(buckets);
    const std::uint64_t step = recorded >= n ? recorded / n : 1;
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t end = std::min(step * (i + 1), recorded);
        float peak = 0.0f;
        for (std::uint64_t k = step * i; k < end; ++k)
            peak = std::max({peak, std::fabs(left_recording_[k]), std::fabs(right_recording_[k])});
        peaks[i] = peak;
    }
    return peaks;
}

}  // namespace magentart::core
