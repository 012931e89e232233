#include "download_texts.h"

#include <algorithm>
#include <cmath>

namespace quietlume::download_texts {

QString formatted(qint64 bytes)
{
    const double megabytes = static_cast<double>(bytes) / 1048576.0;
    if (megabytes < 1024.0) return QString::asprintf("%.0f MB", megabytes);
    return QString::asprintf("%.2f GB", megabytes / 1024.0);
}

QString rate(double bytesPerSecond)
{
    if (!(bytesPerSecond > 0.0)) return QString();
    // Far past any real link, but a double that large must not overflow the count.
    const double whole = std::min(std::trunc(bytesPerSecond), 9.0e18);
    return formatted(static_cast<qint64>(whole)) + QStringLiteral("/s");
}

QString consentCopy(qint64 totalBytes, WeightsSource source)
{
    // Copied from beside the program, nothing crosses a network; and the user should
    // know that what plays is a stand-in, not the music model.
    const QString from = source == WeightsSource::DemoWeights
                             ? QStringLiteral(
                                   " file, copied from the demo weights that came with this program: a small "
                                   "stand-in model that shows the app working, not the music model. ")
                             : QStringLiteral(" file, fetched from Hugging Face. Wi-Fi recommended. ");
    return QStringLiteral("Quietlume generates music entirely on your computer. To do that, it downloads ") +
           QStringLiteral("its music model once: a ") + formatted(totalBytes) + from +
           QStringLiteral("After this, the music is made right here.");
}

}  // namespace quietlume::download_texts
