#pragma once

#include <QString>

namespace quietlume::download_texts {

// The first-run screens' size text: "500 MB" below 1024 MiB, "1.00 GB" from
// there on. The unit is chosen before rounding, so 1023.6 MiB reads "1024 MB".
// (The download errors write gigabytes with one decimal; the two stay apart.)
QString formatted(qint64 bytes);

// "12 MB/s"; empty when nothing flows.
QString rate(double bytesPerSecond);

// Where the first run takes the weights from: the model hub, or the demo weights
// that came with this program (a stand-in that shows the app working).
enum class WeightsSource { ModelHub, DemoWeights };

// The consent paragraph, naming the size of the model file and where it comes from.
QString consentCopy(qint64 totalBytes, WeightsSource source = WeightsSource::ModelHub);

}  // namespace quietlume::download_texts
