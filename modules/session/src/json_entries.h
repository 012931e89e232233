#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <limits>
#include <optional>

namespace quietlume {

// Typed reads of one key of a JSON record; a missing key or another type gives
// nothing, as a typed decoder would.
inline std::optional<double> jsonNumber(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = o.value(key);
    if (!v.isDouble()) return std::nullopt;
    return v.toDouble();
}

// An integer entry of type T (64-bit unless a record says otherwise). Qt keeps a
// JSON integer that fits 64 bits exactly (a double would round past 2^53); a
// fraction, or a number outside T's range, is no such integer.
template <typename T = qint64>
std::optional<T> jsonInteger(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = o.value(key);
    if (!v.isDouble()) return std::nullopt;
    constexpr qint64 kSentinel = std::numeric_limits<qint64>::min();
    const qint64 value = v.toInteger(kSentinel);
    if (value == kSentinel && v.toDouble() != static_cast<double>(kSentinel)) return std::nullopt;
    if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) return std::nullopt;
    return static_cast<T>(value);
}

inline std::optional<QString> jsonString(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = o.value(key);
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

}  // namespace quietlume
