/*
 * Connects callers to the native engine through the shared handle: it builds the output node,
 * reads buffer figures and peak levels, and sends sampling controls down. The seed rotation and
 * the dropped-frame total are also cached in the object, and their signals fire only when the
 * cached value changes. Setting a rotation only stores and sends it, while reseed() and
 * applyCurrentSeed() also reseed the engine and count a new take.
 */
#include "quietlume/audio/quietlume_audio_engine.h"

#include "quietlume/audio/engine_source_node.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace quietlume {

namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kPeakReadFrames = 4800;  // 100 ms
constexpr auto kPeakReadInterval = 100ms;
constexpr int kSeedRotations = 8;

}  // namespace

std::unique_ptr<EngineSourceNode> QuietlumeAudioEngine::makeSourceNode(AudioOutput::Options options) const
{
    return std::make_unique<EngineSourceNode>(m_handle, std::move(options));
}

void QuietlumeAudioEngine::refreshMetrics()
{
    const quint64 dropped = ql_dropped_frames(m_handle->raw);
    // The total is polled, so observers hear of drops only when a call here finds it changed.
    if (dropped == m_droppedFrames) return;
    m_droppedFrames = dropped;
    emit droppedFramesChanged(dropped);
}

std::int64_t QuietlumeAudioEngine::ringBufferSize() const { return std::int64_t(ql_get_buffer_size(m_handle->raw)); }

float QuietlumeAudioEngine::frameMs() const { return ql_frame_ms(m_handle->raw); }

std::int64_t QuietlumeAudioEngine::bufferAvailable() const { return std::int64_t(ql_buffer_available(m_handle->raw)); }

QCoro::Task<float> QuietlumeAudioEngine::pullPeak(double seconds)
{
    // Only locals after the first wait.
    const Handle handle = m_handle;
    const std::shared_ptr<TaskClock> clock = m_clock;
    // One read per 100 ms, with a partial one cut off: 0.25 s gives 2.5, so two reads.
    const double reads = std::trunc(seconds * 10.0);
    // NaN and negative spans read nothing; a day of reads is plenty for a meter.
    const int count = reads >= 1.0 ? int(std::min(reads, 864000.0)) : 0;
    std::vector<float> left(kPeakReadFrames), right(kPeakReadFrames);
    float peak = 0.0f;
    for (int read = 0; read < count; ++read) {
        (void)ql_read_audio(handle->raw, left.data(), right.data(), kPeakReadFrames);
        for (std::size_t i = 0; i < kPeakReadFrames; ++i)
            peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
        // Also waits after the last read, so two reads take about 200 ms.
        co_await clock->sleep(kPeakReadInterval);
    }
    co_return peak;
}

void QuietlumeAudioEngine::setTemperature(float temperature) { ql_set_temperature(m_handle->raw, temperature); }

void QuietlumeAudioEngine::setTopK(std::int64_t topK)
{
    // The engine takes 32 bits; beyond that range the nearest end means the same.
    const auto clamped = std::clamp<std::int64_t>(topK, std::numeric_limits<std::int32_t>::min(),
                                                  std::numeric_limits<std::int32_t>::max());
    ql_set_top_k(m_handle->raw, std::int32_t(clamped));
}

void QuietlumeAudioEngine::setCfgMusicCoca(float weight) { ql_set_cfg_musiccoca(m_handle->raw, weight); }

void QuietlumeAudioEngine::setSeedRotation(std::int64_t rotation)
{
    // The mask wraps into 0 to 7, negatives included: 9 becomes 1 and -1 becomes 7. It works only
    // while kSeedRotations is a power of two.
    setSeedRotationValue(rotation & (kSeedRotations - 1));
    ql_set_seed_rotation(m_handle->raw, std::int32_t(m_seedRotation));
}

std::int64_t QuietlumeAudioEngine::reseed()
{
    // Rotation 7 is followed by 0. The engine gets the new rotation before ql_reseed, so the
    // reseed happens with it already set.
    setSeedRotationValue((m_seedRotation + 1) % kSeedRotations);
    ql_set_seed_rotation(m_handle->raw, std::int32_t(m_seedRotation));
    ql_reseed(m_handle->raw);
    incrementTakeCount();
    return m_seedRotation;
}

void QuietlumeAudioEngine::applyCurrentSeed()
{
    ql_reseed(m_handle->raw);
    incrementTakeCount();
}

}  // namespace quietlume
