/*
 * Turns the user's focus and break lengths, or the endless choice, into session configurations,
 * and converts both to and from stored text. Defaults, legacy settings and JSON all build shapes
 * through the clamping constructor, so minutes from any of them start out in range. resolve makes
 * a full list of shapes from whatever was stored; a SessionChoice holds just a slot number or
 * none, and finds its shape in the list given to config.
 */
#include "quietlume/session/session_shape.h"

#include "json_entries.h"
#include "strict_integer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <algorithm>

namespace quietlume {

SessionShape::SessionShape(int focus, int breakLength)
    : focusMinutes(std::clamp(focus, kFocusMin, kFocusMax)), breakMinutes(std::clamp(breakLength, kBreakMin, kBreakMax))
{}

std::array<SessionShape, SessionShape::slotCount> SessionShape::defaults()
{
    return {SessionShape(25, 5), SessionShape(50, 10), SessionShape(90, 0)};
}

QString SessionShape::name() const
{
    // A break of 0 means no break: 50 and 10 give the two numbers with a middle dot between, 90
    // and 0 give "90 solo".
    if (breakMinutes != 0) return QString::number(focusMinutes) + QChar(0x00B7) + QString::number(breakMinutes);
    return QString::number(focusMinutes) + QStringLiteral(" solo");
}

SessionConfig SessionShape::config() const
{
    // The wind-down grows with the focus length: 25 minutes give 30 seconds, 50 give 60 and 90
    // give 120.
    const double windDown = focusMinutes >= 75 ? 120 : focusMinutes >= 45 ? 60 : 30;
    std::optional<double> breakSeconds;
    // Without a break the optional stays empty, and the state machine goes straight to the next
    // focus phase; a 0 here would make it enter and report an empty break.
    if (breakMinutes != 0) breakSeconds = breakMinutes * 60.0;
    return SessionConfig(std::max(focusMinutes * 60.0, 1.0), breakSeconds, windDown);
}

std::vector<SessionShape> SessionShape::resolve(const std::optional<std::vector<SessionShape>> &stored,
                                                std::optional<int> legacyFocusMinutes,
                                                std::optional<int> legacyBreakMinutes)
{
    // A stored list wins outright. The legacy values count only without one and replace just the
    // first slot: a focus of 40 with no break value becomes 40 and 5.
    if (stored) return normalised(*stored);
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
    // The result is a full set whatever the input: a list of two keeps the default 90 and 0 in the
    // third slot, and surplus entries are dropped.
    std::copy_n(shapes.begin(), std::min<size_t>(shapes.size(), slotCount), result.begin());
    return result;
}

QJsonObject SessionShape::toJson() const
{
    return QJsonObject{{QStringLiteral("focusMinutes"), focusMinutes}, {QStringLiteral("breakMinutes"), breakMinutes}};
}

std::optional<SessionShape> SessionShape::fromJson(const QJsonObject &object)
{
    const auto focus = jsonInteger<int>(object, QStringLiteral("focusMinutes"));
    const auto breakLength = jsonInteger<int>(object, QStringLiteral("breakMinutes"));
    if (!focus || !breakLength) return std::nullopt;
    // Minutes out of range are clamped, not refused; a missing or non-integer value has already
    // failed above.
    return SessionShape(*focus, *breakLength);
}

QString SessionShape::encodeList(const std::vector<SessionShape> &shapes)
{
    QJsonArray array;
    for (const SessionShape &s : shapes) array.append(s.toJson());
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

std::optional<std::vector<SessionShape>> SessionShape::decodeList(const QString &json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
    if (!doc.isArray()) return std::nullopt;
    std::vector<SessionShape> shapes;
    for (const QJsonValue &v : doc.array()) {
        // One bad record makes the whole list unreadable, as a typed decoder would.
        const auto shape = v.isObject() ? fromJson(v.toObject()) : std::nullopt;
        if (!shape) return std::nullopt;
        shapes.push_back(*shape);
    }
    return shapes;
}

std::array<SessionChoice, 4> SessionChoice::allCases() { return {shape(0), shape(1), shape(2), endless()}; }

// Accepts what storageKey writes and also some word keys: "fiftyTen" and "shape1" both give slot
// 1.
std::optional<SessionChoice> SessionChoice::fromStorageKey(const QString &key)
{
    if (key == QLatin1String("endless") || key == QLatin1String("solo")) return endless();
    if (key == QLatin1String("custom")) return shape(0);
    if (key == QLatin1String("fiftyTen")) return shape(1);
    if (key == QLatin1String("ninety")) return shape(2);
    const QLatin1String prefix("shape");
    if (!key.startsWith(prefix)) return std::nullopt;
    const auto n = strictInteger(QStringView(key).mid(prefix.size()));
    if (!n || *n < 0 || *n >= SessionShape::slotCount) return std::nullopt;
    return shape(static_cast<int>(*n));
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
    // A slot past the end of a short list falls back to the endless configuration.
    if (m_slot && *m_slot >= 0 && static_cast<size_t>(*m_slot) < shapes.size())
        return shapes[static_cast<size_t>(*m_slot)].config();
    return endlessConfig();
}

}  // namespace quietlume
