/*
 * Turns the text of a number field into a value and back. The filter keeps what may stand in the
 * field, the commit parses that text and clamps it to the field's range, and the formatter writes
 * a value out again. The filter admits more than the parser reads: a digit of another script can
 * stay in the field, but committing it keeps the current value.
 */
#include "numeral_rules.h"

#include <QChar>
#include <QList>

#include <algorithm>
#include <optional>

namespace quietlume::numeral {
namespace {

std::optional<long long> parsedInteger(const QString &text)
{
    qsizetype at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) {
        negative = text[at] == u'-';
        ++at;
    }
    if (at == text.size()) return std::nullopt;
    long long value = 0;
    constexpr long long kLimit = 1'000'000'000'000LL;  // far past any field's range
    for (; at < text.size(); ++at) {
        const char16_t c = text[at].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + (c - u'0');
        // Tested after each digit, so value never passes ten times the limit plus nine and a long
        // run of digits cannot overflow.
        if (value > kLimit) return std::nullopt;
    }
    return negative ? -value : value;
}

}  // namespace

QString filtered(const QString &text)
{
    QString kept;
    int count = 0;
    // Walks whole code points, so a digit stored as a surrogate pair counts once and is not split.
    for (const char32_t codePoint : text.toUcs4()) {
        if (count == kMaxCharacters) break;
        if (QChar::isNumber(codePoint)) {
            kept += QString::fromUcs4(&codePoint, 1);
            ++count;
        }
    }
    return kept;
}

int committed(const QString &text, int current, int lowest, int highest)
{
    long long value = current;
    if (!text.isEmpty()) value = parsedInteger(text).value_or(current);
    // Clamped while still a long long, so the cast narrows a number already in int range: "999"
    // within 0 to 59 gives 59.
    return static_cast<int>(std::clamp<long long>(value, lowest, highest));
}

QString formatted(int value, bool pad) { return pad ? QString::asprintf("%02d", value) : QString::number(value); }

}  // namespace quietlume::numeral
