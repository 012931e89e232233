#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quietlume {

// Two channels of equal length, oldest sample first.
struct StereoSamples {
    std::vector<float> left;
    std::vector<float> right;
};

// A kept sound's clip: RIFF/WAVE, 32-bit IEEE float, two channels, 48 kHz, one "fmt "
// and one "data" chunk, 44 header bytes then interleaved frames.
namespace WAVFile {

inline constexpr int sampleRate = 48000;
inline constexpr int channels = 2;

// The most frames a clip can hold before the RIFF size field would wrap.
inline constexpr std::uint64_t kMaxFrames = (0xFFFFFFFFull - 36) / 8;

// The clip's bytes. Frames beyond the shorter channel (and beyond kMaxFrames) are
// dropped; a NaN or infinite sample is written as 0, so a clip never carries a value
// that would poison the music encoder when the sound is applied again.
QByteArray encode(std::span<const float> left, std::span<const float> right);

// Both channels of a 32-bit float stereo clip, or nothing when the bytes are not one
// (too short, wrong magic, a chunk past the end, a short "fmt " body, another sample
// format, no data chunk). The sample rate is not checked. Non-finite samples read as 0.
std::optional<StereoSamples> decode(QByteArrayView bytes);

}  // namespace WAVFile

}  // namespace quietlume
