/*
 * Writes and reads stereo clips as little-endian 32-bit float WAV. Encoding lays down a fixed
 * header and then interleaved frames, shortening the input where needed rather than failing.
 * Decoding walks the chunks, so it tolerates extra ones and another order, but it accepts only the
 * sample format that encoding writes. Both directions replace non-finite samples with zero.
 */
#include "quietlume/presets/wav_file.h"

#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace quietlume::WAVFile {

namespace {

constexpr std::uint16_t kFormatIeeeFloat = 3;
constexpr std::uint16_t kBitsPerSample = 32;
// The sample loops put left at byte 0 and right at byte 4 of a frame, so this must come to 8.
constexpr std::uint32_t kBlockAlign = channels * kBitsPerSample / 8;
constexpr qsizetype kHeaderSize = 44;

float finiteOrZero(float sample) { return std::isfinite(sample) ? sample : 0.0f; }

// A four-letter literal has five chars with its terminating zero, which is not copied.
void putTag(char *at, const char (&tag)[5]) { std::memcpy(at, tag, 4); }

std::uint16_t u16At(const char *data, std::uint64_t offset) { return qFromLittleEndian<std::uint16_t>(data + offset); }

std::uint32_t u32At(const char *data, std::uint64_t offset) { return qFromLittleEndian<std::uint32_t>(data + offset); }

float floatAt(const char *data, std::uint64_t offset)
{
    return finiteOrZero(std::bit_cast<float>(u32At(data, offset)));
}

bool tagIs(const char *data, std::uint64_t offset, const char (&tag)[5])
{
    return std::memcmp(data + offset, tag, 4) == 0;
}

}  // namespace

QByteArray encode(std::span<const float> left, std::span<const float> right)
{
    // The shorter channel decides and the surplus is dropped: 1000 left and 998 right samples give
    // 998 frames, 7984 data bytes and a file of 8028.
    const std::uint64_t frames = std::min<std::uint64_t>({left.size(), right.size(), kMaxFrames});
    // The narrowing is exact only while kMaxFrames frames, plus the 36 added below, fit in 32
    // bits.
    const auto dataBytes = std::uint32_t(frames * kBlockAlign);

    // Left uninitialized, so the header fields and the frame loop must together write each byte.
    QByteArray out(kHeaderSize + qsizetype(dataBytes), Qt::Uninitialized);
    char *p = out.data();
    putTag(p + 0, "RIFF");
    // The RIFF size leaves out its own tag and size field: 44 - 8 = 36.
    qToLittleEndian<std::uint32_t>(36 + dataBytes, p + 4);
    putTag(p + 8, "WAVE");
    putTag(p + 12, "fmt ");
    qToLittleEndian<std::uint32_t>(16, p + 16);
    qToLittleEndian<std::uint16_t>(kFormatIeeeFloat, p + 20);
    qToLittleEndian<std::uint16_t>(channels, p + 22);
    qToLittleEndian<std::uint32_t>(sampleRate, p + 24);
    qToLittleEndian<std::uint32_t>(sampleRate * kBlockAlign, p + 28);
    qToLittleEndian<std::uint16_t>(kBlockAlign, p + 32);
    qToLittleEndian<std::uint16_t>(kBitsPerSample, p + 34);
    putTag(p + 36, "data");
    qToLittleEndian<std::uint32_t>(dataBytes, p + 40);

    char *frame = p + kHeaderSize;
    for (std::uint64_t i = 0; i < frames; ++i, frame += kBlockAlign) {
        qToLittleEndian<std::uint32_t>(std::bit_cast<std::uint32_t>(finiteOrZero(left[i])), frame);
        qToLittleEndian<std::uint32_t>(std::bit_cast<std::uint32_t>(finiteOrZero(right[i])), frame + 4);
    }
    return out;
}

std::optional<StereoSamples> decode(QByteArrayView bytes)
{
    const char *data = bytes.data();
    const auto length = std::uint64_t(bytes.size());
    // The length test comes first so that the tag reads stay inside the data.
    if (length < kHeaderSize || !tagIs(data, 0, "RIFF") || !tagIs(data, 8, "WAVE")) return std::nullopt;

    std::uint16_t formatTag = 0;
    std::uint16_t channelCount = 0;
    std::uint16_t bitsPerSample = 0;
    std::optional<std::uint64_t> dataStart;
    std::uint64_t dataEnd = 0;

    // Offsets are 64-bit, so a chunk size near 4 GiB cannot wrap past the length check.
    std::uint64_t p = 12;
    while (p + 8 <= length) {
        const std::uint32_t size = u32At(data, p + 4);
        const std::uint64_t body = p + 8;
        const std::uint64_t end = body + size;
        if (end > length) return std::nullopt;
        if (tagIs(data, p, "fmt ")) {
            // A chunk declaring fewer than 16 bytes passes the check above, so the fields read
            // here need their own bound.
            if (body + 16 > length) return std::nullopt;
            formatTag = u16At(data, body);
            channelCount = u16At(data, body + 2);
            bitsPerSample = u16At(data, body + 14);
        } else if (tagIs(data, p, "data")) {
            // Only the position is noted, so the format chunk may come later. With several data
            // chunks the last one counts.
            dataStart = body;
            dataEnd = end;
        }
        // An odd-sized chunk is followed by a pad byte that its size omits: a body at 20 with size
        // 5 ends at 25, and the next chunk starts at 26.
        p = end + (size % 2);
    }

    if (formatTag != kFormatIeeeFloat || channelCount != channels || bitsPerSample != kBitsPerSample || !dataStart)
        return std::nullopt;

    StereoSamples clip;
    // Bytes that do not fill a frame are dropped, so 20 bytes give 2 frames. An empty data chunk
    // gives an empty clip, not a failure.
    const std::uint64_t frames = (dataEnd - *dataStart) / kBlockAlign;
    clip.left.resize(frames);
    clip.right.resize(frames);
    for (std::uint64_t i = 0; i < frames; ++i) {
        const std::uint64_t at = *dataStart + i * kBlockAlign;
        clip.left[i] = floatAt(data, at);
        clip.right[i] = floatAt(data, at + 4);
    }
    return clip;
}

}  // namespace quietlume::WAVFile
