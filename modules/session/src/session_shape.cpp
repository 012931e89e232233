#include "quietlume/session/session_shape.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <algorithm>
#include <cmath>

namespace quietlume {

namespace {

// JSON numbers arrive as doubles; an integer entry must hold a whole value.
std::optional<int> integerEntry(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    if (d != std::trunc(d) || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(d);
}

} // namespace

SessionShape::SessionShape(int focus, int breakLength)
    : focusMinutes(std::clamp(focus, focusMin, focusMax)),
      breakMinutes(std::clamp(breakLength, breakMin, breakMax))
{
}

std::array<SessionShape, SessionShape::slotCount> SessionShape::defaults()
{
    return {SessionShape(25, 5), SessionShape(50, 10), SessionShape(90, 0)};
}

QString SessionShape::name() const
{
    if (breakMinutes != 0)
        return QString::number(focusMinutes) + QChar(0x00B7) + QString::number(breakMinutes);
    return QString::number(focusMinutes) + QStringLiteral(" solo");
}

SessionConfig SessionShape::config() const
{
    const double windDown = focusMinutes >= 75 ? 120 : focusMinutes >= 45 ? 60 : 30;
    std::optional<double> breakSeconds;
    if (breakMinutes != 0)
        breakSeconds = breakMinutes * 60.0;
    return SessionConfig(std::max(focusMinutes * 60.0, 1.0), breakSeconds, windDown);
}

std::vector<SessionShape> SessionShape::resolve(const std::optional<std::vector<SessionShape>> &stored,
                                                std::optional<int> legacyFocusMinutes,
                                                std::optional<int> legacyBreakMinutes)
{
    if (stored)
        return normalised(*stored);
    const auto d = defaults();
    std::vector<SessionShape> result(d.begin(), d.end());
    if (legacyFocusMinutes || legacyBreakMinutes)
        result[0] = SessionShape(legacyFocusMinutes.value_or(25), legacyBreakMinutes.value_or(5));
    return result;
}

std::vector<SessionShape> SessionShape::normalised(const std::vector<SessionShape> &shapes)
{
    const auto d = defaults();
    std::vector<SessionShape> result(d.begin(), d.end());
    std::copy_n(shapes.begin(), std::min<size_t>(shapes.size(), slotCount), result.begin());
    return result;
}

QJsonObject SessionShape::toJson() const
{
    return QJsonObject{{QStringLiteral("focusMinutes"), focusMinutes},
                       {QStringLiteral("breakMinutes"), breakMinutes}};
}

std::optional<SessionShape> SessionShape::fromJson(const QJsonObject &object)
{
    const auto focus = integerEntry(object, "focusMinutes");
    const auto breakLength = integerEntry(object, "breakMinutes");
    if (!focus || !breakLength)
        return std::nullopt;
    return SessionShape(*focus, *breakLength);
}

QString SessionShape::encodeList(const std::vector<SessionShape> &shapes)
{
    QJsonArray array;
    for (const SessionShape &s : shapes)
        array.append(s.toJson());
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

std::optional<std::vector<SessionShape>> SessionShape::decodeList(const QString &json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
    if (!doc.isArray())
        return std::nullopt;
    std::vector<SessionShape> shapes;
    for (const QJsonValue &v : doc.array()) {
        // One bad record makes the whole list unreadable, as a typed decoder would.
        const auto shape = v.isObject() ? fromJson(v.toObject()) : std::nullopt;
        if (!shape)
            return std::nullopt;
        shapes.push_back(*shape);
    }
    return shapes;
}

std::array<SessionChoice, 4> SessionChoice::allCases()
{
    return {shape(0), shape(1), shape(2), endless()};
}

std::optional<SessionChoice> SessionChoice::fromStorageKey(const QString &key)
{
    if (key == QLatin1String("endless") || key == QLatin1String("solo"))
        return endless();
    if (key == QLatin1String("custom"))
        return shape(0);
    if (key == QLatin1String("fiftyTen"))
        return shape(1);
    if (key == QLatin1String("ninety"))
        return shape(2);
    const QLatin1String prefix("shape");
    if (!key.startsWith(prefix))
        return std::nullopt;
    // Optional sign and at least one decimal digit, nothing else.
    QStringView rest = QStringView(key).mid(prefix.size());
    if (!rest.isEmpty() && (rest.front() == u'+' || rest.front() == u'-'))
        rest = rest.mid(1);
    if (rest.isEmpty() || !std::all_of(rest.begin(), rest.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    bool ok = false;
    const qlonglong n = QStringView(key).mid(prefix.size()).toLongLong(&ok);
    // A number too long for 64 bits is certainly not a slot.
    if (!ok || n < 0 || n >= SessionShape::slotCount)
        return std::nullopt;
    return shape(static_cast<int>(n));
}

QString SessionChoice::storageKey() const
{
    return m_slot ? QStringLiteral("shape") + QString::number(*m_slot) : QStringLiteral("endless");
}

QString SessionChoice::help() const
{
    return m_slot ? QStringLiteral("One of your three shapes, edit them in the studio")
                  : QStringLiteral("No pomodoro, no end, the clock counts up until you stop");
}

SessionConfig SessionChoice::config(const std::vector<SessionShape> &shapes) const
{
    if (m_slot && *m_slot >= 0 && static_cast<size_t>(*m_slot) < shapes.size())
        return shapes[static_cast<size_t>(*m_slot)].config();
    return endlessConfig();
}

} // namespace quietlume
