#include "unicode_text.h"

#include <unicode/ubrk.h>
#include <unicode/ustring.h>

namespace quietlume::unicode {

namespace {

const UChar *icuChars(const QString &text) { return reinterpret_cast<const UChar *>(text.utf16()); }

}  // namespace

QString lowercased(const QString &text)
{
    if (text.isEmpty()) return text;
    // Full case mapping can grow the text (one code point may become several), so
    // ask ICU for the length first when the first guess is too small.
    QString out(text.size() + 8, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = u_strToLower(reinterpret_cast<UChar *>(out.data()), int32_t(out.size()), icuChars(text),
                                  int32_t(text.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(length);
        status = U_ZERO_ERROR;
        length = u_strToLower(reinterpret_cast<UChar *>(out.data()), int32_t(out.size()), icuChars(text),
                              int32_t(text.size()), "", &status);
    }
    if (U_FAILURE(status)) return text.toLower();
    out.resize(length);
    return out;
}

QStringList graphemes(const QString &text)
{
    QStringList clusters;
    if (text.isEmpty()) return clusters;
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator *it = ubrk_open(UBRK_CHARACTER, "", icuChars(text), int32_t(text.size()), &status);
    if (U_FAILURE(status)) {
        // Without a break iterator every code point counts as a character.
        for (const char32_t cp : text.toUcs4()) clusters.append(QString::fromUcs4(&cp, 1));
        return clusters;
    }
    int32_t start = ubrk_first(it);
    for (int32_t end = ubrk_next(it); end != UBRK_DONE; start = end, end = ubrk_next(it))
        clusters.append(text.mid(start, end - start));
    ubrk_close(it);
    return clusters;
}

bool canonicallyEqual(const QString &a, const QString &b)
{
    if (a == b) return true;
    return a.normalized(QString::NormalizationForm_D) == b.normalized(QString::NormalizationForm_D);
}

}  // namespace quietlume::unicode
