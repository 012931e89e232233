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

// Whether a float stereo WAV file that parec is still writing holds a sample louder
// than `threshold` so far (its header's sizes are not final yet). `checked` keeps
// how far earlier calls read (start it at 0), so each call reads only what is new.
bool recordingSoFarIsAudible(const QString &wavPath, float threshold, qint64 &checked);

// The longest stretch where both channels are silent, in samples.
std::size_t longestSilentRun(const std::vector<float> &left, const std::vector<float> &right);

// The first sample louder than `threshold` on the left, or the size when there is none.
std::size_t firstAudibleSample(const std::vector<float> &samples, float threshold);

}  // namespace quietlume::testing
