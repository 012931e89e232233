#pragma once

#include "quietlume/presets/wav_file.h"

#include <QProcess>
#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

namespace quietlume::testing {

// Ends a parec recording (SIGTERM leaves a valid WAV) and reads both channels back;
// nothing when parec did not end or wrote no float stereo WAV.
std::optional<StereoSamples> stopAndReadRecording(QProcess &parec, const QString &wavPath);

// The longest stretch where both channels are silent, in samples.
std::size_t longestSilentRun(const std::vector<float> &left, const std::vector<float> &right);

// The first sample louder than `threshold` on the left, or the size when there is none.
std::size_t firstAudibleSample(const std::vector<float> &samples, float threshold);

}  // namespace quietlume::testing
