#pragma once

#include <QStringView>

#include <algorithm>
#include <optional>

namespace quietlume {

// A whole text that reads as a decimal integer: an optional + or - and at least
// one digit, nothing else (no spaces). Too long for 64 bits gives nothing.
inline std::optional<long long> strictInteger(QStringView text)
{
    QStringView digits = text;
    if (!digits.isEmpty() && (digits.front() == u'+' || digits.front() == u'-')) digits = digits.mid(1);
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    bool ok = false;
    const long long value = text.toLongLong(&ok);
    return ok ? std::optional<long long>(value) : std::nullopt;
}

}  // namespace quietlume
