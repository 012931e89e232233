/*
 * Checks the codec for stereo 32-bit float WAV clips, both the bytes it writes and the layouts it
 * reads. Encoded clips are inspected at fixed byte offsets and decoded again for a bitwise
 * comparison. For the other layouts a valid two-frame clip is cut into its chunks, which are
 * reordered, patched or mixed with foreign ones before decoding. A refused clip gives an empty
 * result, while a clip without frames is still a success.
 */
#include "quietlume/presets/wav_file.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

using namespace quietlume;

namespace {

// Reads at a byte offset without a bounds check, so the four bytes must exist; u16 likewise needs
// two.
std::uint32_t u32(const QByteArray &bytes, int at) { return qFromLittleEndian<std::uint32_t>(bytes.constData() + at); }

std::uint16_t u16(const QByteArray &bytes, int at) { return qFromLittleEndian<std::uint16_t>(bytes.constData() + at); }

// Overwrites bytes in place and never grows the array; putU32 works the same way.
void putU16(QByteArray &bytes, int at, std::uint16_t value) { qToLittleEndian(value, bytes.data() + at); }

void putU32(QByteArray &bytes, int at, std::uint32_t value) { qToLittleEndian(value, bytes.data() + at); }

// The declared size is separate from the body so that a test can state a false one. No pad byte is
// added after an odd body; the caller appends it.
QByteArray chunk(const char *id, const QByteArray &body, std::uint32_t declaredSize)
{
    QByteArray out(id, 4);
    // Makes room for the size field before putU32 writes into it.
    out.resize(8);
    putU32(out, 4, declaredSize);
    return out + body;
}

QByteArray chunk(const char *id, const QByteArray &body) { return chunk(id, body, std::uint32_t(body.size())); }

// A valid two-frame clip, and its pieces for building variants.
const std::vector<float> kLeft{0.25f, -0.5f};
const std::vector<float> kRight{1.0f, -0.0f};

QByteArray validClip() { return WAVFile::encode(kLeft, kRight); }

// The RIFF size field stays that of the two-frame clip even in longer variants, so the accepted
// ones show that decode does not insist on it.
QByteArray riffWave() { return validClip().left(12); }

// Eight bytes of chunk header and a 16-byte body, which puts the data chunk at offset 36.
QByteArray fmtChunk() { return validClip().mid(12, 24); }

QByteArray dataChunk() { return validClip().mid(36); }

TEST(WAVFile, EncodesTheHeaderAndSizes)
{
    // The header takes 44 bytes and a frame 8, two floats. Channels of 5 and 3 samples are cut to
    // 3 frames: 24 data bytes, 68 in the file, and a RIFF size of 60, which leaves out the first 8
    // bytes.
    const struct {
        size_t left, right;
        int fileSize;
        std::uint32_t riffSize, dataSize;
    } cases[] = {{0, 0, 44, 36, 0}, {5, 3, 68, 60, 24}, {480000, 480000, 44 + 8 * 480000, 36 + 8 * 480000, 8 * 480000}};
    for (const auto &c : cases) {
        const QByteArray bytes = WAVFile::encode(std::vector<float>(c.left, 0.5f), std::vector<float>(c.right, 0.5f));
        EXPECT_EQ(bytes.size(), c.fileSize);
        EXPECT_EQ(u32(bytes, 4), c.riffSize);
        EXPECT_EQ(u32(bytes, 40), c.dataSize);
    }
    const QByteArray header = WAVFile::encode({}, {});
    EXPECT_EQ(header.left(4), "RIFF");
    EXPECT_EQ(header.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(header, 16), 16u);
    // Format tag 3 is IEEE float, followed by the channel count.
    EXPECT_EQ(u16(header, 20), 3);
    EXPECT_EQ(u16(header, 22), 2);
    EXPECT_EQ(u32(header, 24), 48000u);
    // Bytes per second: 48000 frames of 8 bytes.
    EXPECT_EQ(u32(header, 28), 384000u);
    EXPECT_EQ(u16(header, 32), 8);
    EXPECT_EQ(u16(header, 34), 32);
    EXPECT_EQ(header.mid(36, 4), "data");
}

TEST(WAVFile, RoundTripsBitForBitCutToTheShorterChannel)
{
    // Eight samples against seven on the right, so the last one, 99, is dropped.
    const std::vector<float> left{
        0.0f,     -0.0f, 1.0f, -1.0f, std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max(),
        3.14159f, 99.0f};
    const std::vector<float> right{1e-30f, -2.5f, 0.125f, 7.0f, -std::numeric_limits<float>::min(), 0.5f, 2.0f};
    const auto decoded = WAVFile::decode(WAVFile::encode(left, right));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->left.size(), right.size());
    ASSERT_EQ(decoded->right.size(), right.size());
    for (size_t i = 0; i < right.size(); ++i) {
        // Compared as bits because 0.0f == -0.0f would hide a lost sign.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(decoded->left[i]), std::bit_cast<std::uint32_t>(left[i])) << i;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(decoded->right[i]), std::bit_cast<std::uint32_t>(right[i])) << i;
    }
    const auto empty = WAVFile::decode(WAVFile::encode({}, {}));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->left.empty());
    EXPECT_TRUE(empty->right.empty());
}

TEST(WAVFile, NonFiniteSamplesNeverLeaveTheCodecAsNonFinite)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Samples are interleaved from offset 44: left 0, right 0 at 48, left 1 at 52, right 1 at 56.
    // The three non-finite ones are written as zero.
    const QByteArray written = WAVFile::encode(std::vector<float>{nan, 0.5f}, std::vector<float>{-inf, inf});
    EXPECT_EQ(u32(written, 44), 0u);
    EXPECT_EQ(u32(written, 48), 0u);
    EXPECT_EQ(u32(written, 56), 0u);

    // A clip written by someone else may hold them; they must not reach the encoder.
    QByteArray foreign = written;
    // Patched in as raw bits, since encode would have replaced them.
    putU32(foreign, 44, std::bit_cast<std::uint32_t>(nan));
    putU32(foreign, 56, std::bit_cast<std::uint32_t>(-inf));
    const auto decoded = WAVFile::decode(foreign);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->left, (std::vector<float>{0.0f, 0.5f}));
    EXPECT_EQ(decoded->right, (std::vector<float>{0.0f, 0.0f}));
}

TEST(WAVFile, DecodesTheLayoutsOtherWritersUse)
{
    // The rate, the bytes per second and the frame size now contradict each other, yet the samples
    // must come out unchanged.
    QByteArray otherRate = validClip();
    putU32(otherRate, 24, 44100);
    putU32(otherRate, 28, 1);
    putU16(otherRate, 32, 3);

    // Dropping the 8-byte chunk header leaves the 16-byte body, to which two bytes are added.
    QByteArray extendedFmt = fmtChunk().mid(8) + QByteArray(2, '\0');  // cbSize of WAVEFORMATEX
    // Only whole frames count: 12 data bytes give one frame with 4 left over, and 7 give none
    // without being an error.
    const struct {
        const char *name;
        QByteArray bytes;
        size_t frames;
    } cases[] = {
        {"LIST chunk between fmt and data", riffWave() + fmtChunk() + chunk("LIST", "INFOabcd") + dataChunk(), 2},
        {"odd chunk with its pad byte",
         riffWave() + fmtChunk() + chunk("junk", "abc") + QByteArray(1, '\0') + dataChunk(), 2},
        {"data chunk of 12 bytes", riffWave() + fmtChunk() + chunk("data", QByteArray(12, '\0')), 1},
        {"data chunk of 7 bytes", riffWave() + fmtChunk() + chunk("data", QByteArray(7, '\0')), 0},
        {"another declared rate", otherRate, 2},
        {"fmt body of 18 bytes", riffWave() + chunk("fmt ", extendedFmt) + dataChunk(), 2},
        {"data before fmt", riffWave() + dataChunk() + fmtChunk(), 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = WAVFile::decode(c.bytes);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->left.size(), c.frames);
        EXPECT_EQ(decoded->right.size(), c.frames);
        // The two-frame cases all reuse the valid data chunk, so their samples can be compared
        // too.
        if (c.frames == 2) {
            EXPECT_EQ(decoded->left, kLeft);
            EXPECT_EQ(decoded->right, kRight);
        }
    }
}

TEST(WAVFile, RefusesWhatIsNotAFloatStereoClip)
{
    // Offsets count from the start of the clip: 20 is the format tag, 22 the channel count, 34 the
    // bits per sample.
    auto withFmt = [](int offset, std::uint16_t value) {
        QByteArray bytes = validClip();
        putU16(bytes, offset, value);
        return bytes;
    };
    QByteArray wrongRiff = validClip();
    wrongRiff[0] = 'X';
    QByteArray wrongWave = validClip();
    wrongWave[11] = 'X';
    QByteArray dataPastEnd = validClip();
    putU32(dataPastEnd, 40, 24);  // 3 frames declared, 2 present

    // The filler chunks keep the later cases longer than the 44-byte minimum, so length is not
    // what refuses them. In the last row 0xFFFFFFF8 plus the 8 header bytes wraps to 0 in 32 bits,
    // so a sum of that width would miss that the chunk runs past the end.
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"43 bytes", WAVFile::encode({}, {}).left(43)},
        {"not RIFF", wrongRiff},
        {"not WAVE", wrongWave},
        {"16-bit PCM", withFmt(20, 1)},
        {"extensible format tag", withFmt(20, 65534)},
        {"mono float", withFmt(22, 1)},
        {"64-bit float", withFmt(34, 64)},
        {"data chunk running past the end", dataPastEnd},
        {"no data chunk", riffWave() + fmtChunk() + chunk("LIST", QByteArray(16, 'x'))},
        {"no fmt chunk", riffWave() + chunk("LIST", QByteArray(16, 'x')) + dataChunk()},
        {"short fmt body", riffWave() + chunk("junk", QByteArray(20, 'x')) + chunk("fmt ", "ab")},
        {"chunk size near 4 GiB", riffWave() + chunk("junk", QByteArray(24, 'x'), 0xFFFFFFF8u) + dataChunk()},
    };
    for (const auto &c : cases) EXPECT_FALSE(WAVFile::decode(c.bytes)) << c.name;
}

}  // namespace
