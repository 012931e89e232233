#include "recorded_sound.h"

#include <QFile>

#include <algorithm>
#include <cmath>

namespace quietlume::testing {

std::optional<StereoSamples> stopAndReadRecording(QProcess &parec, const QString &wavPath)
{
    parec.terminate();
    if (!parec.waitForFinished(5000)) return std::nullopt;
    QFile file(wavPath);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return WAVFile::decode(file.readAll());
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
