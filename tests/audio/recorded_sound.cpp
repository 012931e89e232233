/*
 * Turns the WAV files written by parec into samples and looks for sound and silence in them. A
 * file can be decoded whole after parec has stopped, or polled while it is still growing, with the
 * caller's `checked` offset carrying the position between polls.
 */
#include "recorded_sound.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quietlume::testing {

std::optional<StereoSamples> stopAndReadRecording(QProcess &parec, const QString &wavPath)
{
    parec.terminate();
    // The file is read only once parec has exited and writes no more.
    if (!parec.waitForFinished(5000)) return std::nullopt;
    QFile file(wavPath);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return WAVFile::decode(file.readAll());
}

bool recordingSoFarIsAudible(const QString &wavPath, float threshold, qint64 &checked)
{
    QFile file(wavPath);
    if (!file.open(QIODevice::ReadOnly)) return false;
    if (checked == 0) {
        // The chunks after "RIFF....WAVE" up to "data", whose samples run to the end.
        const QByteArray head = file.read(4096);
        // A 16-byte chunk at 12 leads to 36; odd sizes have one padding byte.
        qsizetype at = 12;
        while (at + 8 <= head.size() && head.mid(at, 4) != "data") {
            quint32 size = 0;
            std::memcpy(&size, head.constData() + at + 4, 4);
            at += 8 + qsizetype(size) + qsizetype(size % 2);
        }
        // The header is not complete yet; `checked` stays 0, so the next poll parses again.
        if (at + 8 > head.size()) return false;
        checked = at + 8;
    }
    file.seek(checked);
    const QByteArray fresh = file.readAll();
    const qsizetype count = fresh.size() / qsizetype(sizeof(float));
    std::vector<float> samples(static_cast<std::size_t>(count));
    std::memcpy(samples.data(), fresh.constData(), samples.size() * sizeof(float));
    // Ten new bytes advance this by 8; the cut-off float waits for the next poll.
    checked += count * qsizetype(sizeof(float));
    return firstAudibleSample(samples, threshold) < samples.size();
}

std::size_t longestSilentRun(const std::vector<float> &left, const std::vector<float> &right)
{
    std::size_t longest = 0, run = 0;
    for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
        run = (std::fabs(left[i]) < 1e-3f && std::fabs(right[i]) < 1e-3f) ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

std::size_t firstAudibleSample(const std::vector<float> &samples, float threshold)
{
    const auto first = std::find_if(samples.begin(), samples.end(), [&](float x) { return std::fabs(x) > threshold; });
    return std::size_t(first - samples.begin());
}

}  // namespace quietlume::testing
