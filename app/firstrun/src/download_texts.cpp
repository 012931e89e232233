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

QString consentCopy(qint64 totalBytes)
{
    return QStringLiteral("Quietlume generates music entirely on your computer. To do that, it downloads ") +
           QStringLiteral("its music model once: a ") + formatted(totalBytes) +
           QStringLiteral(" file, fetched from Hugging Face. ") +
           QStringLiteral("Wi-Fi recommended. After this, the music is made right here.");
}

}  // namespace quietlume::download_texts
