#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cmath>
#include <limits>
#include <optional>

namespace quietlume {

// Typed reads of one key of a JSON record; a missing key or another type gives
// nothing, as a typed decoder would.
inline std::optional<double> jsonNumber(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = o.value(key);
    if (!v.isDouble())
        return std::nullopt;
    return v.toDouble();
}

// JSON numbers arrive as doubles; an integer entry must hold a whole value in range.
inline std::optional<int> jsonInteger(const QJsonObject &o, const QString &key)
{
    const auto d = jsonNumber(o, key);
    if (!d || *d != std::trunc(*d) || *d < std::numeric_limits<int>::min() || *d > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*d);
}

inline std::optional<QString> jsonString(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = o.value(key);
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

} // namespace quietlume
