/*
 * Supplies the version, credit and licence texts as free functions that keep no state. Failures
 * come back as text to display, so callers have no error to handle.
 */
#include "about_texts.h"

#include <QFile>
#include <QStringDecoder>

namespace quietlume::about {
namespace {

// Nothing is converted: a build number stored as the integer 212 reads "0".
QString stringEntry(const QVariantMap &info, const char *key)
{
    const QVariant value = info.value(QString::fromLatin1(key));
    return value.typeId() == QMetaType::QString ? value.toString() : QStringLiteral("0");
}

}  // namespace

QString versionString(const std::optional<QVariantMap> &info)
{
    if (!info) return QStringLiteral("0 (0)");
    return stringEntry(*info, kShortVersionKey) + QStringLiteral(" (") + stringEntry(*info, kBuildKey) +
           QStringLiteral(")");
}

QVariantMap buildInfo()
{
    // QStringLiteral needs the build to define both macros as quoted string literals.
    return {{QString::fromLatin1(kShortVersionKey), QStringLiteral(QL_SHORT_VERSION)},
            {QString::fromLatin1(kBuildKey), QStringLiteral(QL_BUILD_NUMBER)}};
}

QString licenseText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return missingLicensesLine();
    const QByteArray bytes = file.readAll();
    // A read that breaks off midway would otherwise pass as a shorter licence text.
    if (file.error() != QFileDevice::NoError) return missingLicensesLine();
    QStringDecoder decoder(QStringDecoder::Utf8);
    // Storing the result in a QString runs the decoding, so hasError() is meaningful only
    // afterwards.
    QString text = decoder(bytes);
    if (decoder.hasError()) return missingLicensesLine();
    return text;
}

QString missingLicensesLine()
{
    return QStringLiteral(
        "THIRD-PARTY-LICENSES was not bundled in this build. "
        "See app/studio/licenses/packages.txt in the source tree.");
}

QStringList chunks(const QString &text, int maxLines)
{
    QStringList pieces;
    qsizetype start = 0;
    int lines = 0;
    for (qsizetype at = 0; at < text.size(); ++at) {
        // With a limit of 2, "a\nb\nc" is cut after the second break, giving "a\nb\n" and then
        // "c".
        if (text[at] != u'\n' || ++lines < maxLines) continue;
        pieces << text.mid(start, at + 1 - start);
        start = at + 1;
        lines = 0;
    }
    // Adds an unfinished last piece; empty text still gives one empty piece.
    if (start < text.size() || pieces.isEmpty()) pieces << text.mid(start);
    return pieces;
}

QString modelCredit()
{
    return QStringLiteral(
        "Music generation is powered on-device by the Magenta RealTime 2 model by "
        "Google DeepMind (huggingface.co/google/magenta-realtime-2), model weights "
        "licensed under CC BY 4.0. Modified: converted and quantized for on-device "
        "Apple Silicon inference. Quietlume is not affiliated with, or endorsed by, "
        "Google.");
}

}  // namespace quietlume::about
