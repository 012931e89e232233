#pragma once

#include "quietlume/session/session_config.h"

#include <QJsonObject>
#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace quietlume {

// One editable pair of focus and break minutes. Only the constructor and
// decoding clamp; fields set directly stay as set.
struct SessionShape {
    int focusMinutes = 25;
    int breakMinutes = 5;  // 0: no breaks

    static constexpr int kFocusMin = 5, kFocusMax = 120;
    static constexpr int kBreakMin = 0, kBreakMax = 45;
    static constexpr int slotCount = 3;

    SessionShape(int focus, int breakLength);

    static std::array<SessionShape, slotCount> defaults();

    // "25·5" with breaks, "90 solo" without.
    QString name() const;
    SessionConfig config() const;

    // Stored shapes win over the values of older versions; an empty stored list
    // still counts as stored.
    static std::vector<SessionShape> resolve(const std::optional<std::vector<SessionShape>> &stored,
                                             std::optional<int> legacyFocusMinutes,
                                             std::optional<int> legacyBreakMinutes);
    // Exactly three shapes: extra ones dropped, missing slots taken from defaults().
    static std::vector<SessionShape> normalised(const std::vector<SessionShape> &shapes);

    // The keyed record {"focusMinutes", "breakMinutes"}; both keys must be integers.
    QJsonObject toJson() const;
    static std::optional<SessionShape> fromJson(const QJsonObject &object);
    // The stored form: a JSON array of records. Unreadable text gives no list.
    static QString encodeList(const std::vector<SessionShape> &shapes);
    static std::optional<std::vector<SessionShape>> decodeList(const QString &json);

    friend bool operator==(const SessionShape &, const SessionShape &) = default;
};

// The user's pick: one of the three shape slots, or the endless mode.
class SessionChoice {
public:
    static SessionChoice shape(int slot) { return SessionChoice(slot); }
    static SessionChoice endless() { return SessionChoice(std::nullopt); }
    static std::array<SessionChoice, 4> allCases();

    // Also reads the keys earlier versions stored ("solo", "custom", ...).
    static std::optional<SessionChoice> fromStorageKey(const QString &key);

    bool isEndless() const { return !m_slot; }
    std::optional<int> slot() const { return m_slot; }
    QString storageKey() const;
    QString id() const { return storageKey(); }
    QString help() const;

    static SessionConfig endlessConfig() { return SessionConfig(28800, std::nullopt, 120); }
    // The config a session starts with: a missing slot falls back to endless.
    SessionConfig config(const std::vector<SessionShape> &shapes) const;

    friend bool operator==(const SessionChoice &, const SessionChoice &) = default;

private:
    explicit SessionChoice(std::optional<int> slot) : m_slot(slot) {}
    std::optional<int> m_slot;
};

}  // namespace quietlume

template <>
struct std::hash<quietlume::SessionChoice> {
    size_t operator()(const quietlume::SessionChoice &c) const noexcept
    {
        return c.slot() ? std::hash<int>{}(*c.slot()) : size_t(-1);
    }
};
