/*
 * Checks session shapes, which are pairs of focus and break minutes, and the choice that selects
 * one of three shapes or an endless session. Numbers are clamped when a shape is built or decoded,
 * lists of shapes are stored as JSON text and brought to exactly three entries, and a shape or
 * choice finally turns into a SessionConfig in seconds.
 */
#include "quietlume/session/session_shape.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

#include <unordered_set>

namespace quietlume {
namespace {

// Text that is not a JSON object turns into an empty object here, so any refusal comes from
// fromJson.
std::optional<SessionShape> decode(const char *json)
{
    return SessionShape::fromJson(QJsonDocument::fromJson(json).object());
}

// Builds through the clamping constructor, so a shape outside the ranges has to be made by setting
// a field afterwards.
std::vector<SessionShape> shapes(std::initializer_list<std::pair<int, int>> pairs)
{
    std::vector<SessionShape> out;
    for (auto [f, b] : pairs) out.emplace_back(f, b);
    return out;
}

TEST(SessionShape, ConstructorAndDecodingClampIntoTheRanges)
{
    // Focus is held to 5 to 120 minutes and the break to 0 to 45, so 3 and -2 become 5 and 0.
    EXPECT_EQ(SessionShape(3, -2), (SessionShape{5, 0}));
    EXPECT_EQ(SessionShape(500, 60), (SessionShape{120, 45}));
    SessionShape direct(25, 5);
    // Only construction clamps. Writing the field directly keeps the value 1, though it is below
    // the range.
    direct.focusMinutes = 1;
    EXPECT_EQ(direct.focusMinutes, 1);

    // Whole numbers out of range are pulled in, but a missing field, a string, a fraction or a
    // number far beyond an int refuses the shape altogether.
    EXPECT_EQ(decode(R"({"focusMinutes":200,"breakMinutes":50})"), SessionShape(120, 45));
    EXPECT_EQ(decode(R"({"focusMinutes":30,"breakMinutes":0})"), SessionShape(30, 0));
    for (const char *bad : {R"({"focusMinutes":30})", R"({"focusMinutes":30,"breakMinutes":"5"})",
                            R"({"focusMinutes":30.5,"breakMinutes":5})", R"({"focusMinutes":1e20,"breakMinutes":5})"})
        EXPECT_FALSE(decode(bad).has_value()) << bad;
}

TEST(SessionShape, StoredListRoundTripsAndRefusesDamage)
{
    const auto list = shapes({{25, 5}, {60, 0}, {120, 45}});
    EXPECT_EQ(SessionShape::decodeList(SessionShape::encodeList(list)), list);
    // A damaged entry refuses the list instead of being skipped, so a caller can tell damage from
    // a list that is merely short.
    EXPECT_FALSE(SessionShape::decodeList(QStringLiteral("[{\"focusMinutes\":30}]")).has_value());
    EXPECT_FALSE(SessionShape::decodeList(QStringLiteral("not json")).has_value());
}

TEST(SessionShape, NamesAndConfigs)
{
    EXPECT_EQ(SessionShape(25, 5).name(), QString::fromUtf8("25\u00B75"));
    // A break of 0 means no break at all, and the name says so instead of showing a zero.
    EXPECT_EQ(SessionShape(90, 0).name(), QStringLiteral("90 solo"));
    EXPECT_EQ(SessionShape(120, 45).name(), QString::fromUtf8("120\u00B745"));

    struct Case {
        int focus, brk;
        SessionConfig config;
    };
    // The wind-down grows with the focus length: 30 s below 45 minutes, 60 s from 45 to 74 and 120
    // s from 75 on. A break of 0 becomes an absent break, not one of zero seconds, which the state
    // machine would still pass through as a phase of its own.
    const Case table[] = {
        {25, 5, SessionConfig(1500, 300.0, 30)},   {44, 0, SessionConfig(2640, std::nullopt, 30)},
        {45, 10, SessionConfig(2700, 600.0, 60)},  {74, 0, SessionConfig(4440, std::nullopt, 60)},
        {75, 15, SessionConfig(4500, 900.0, 120)}, {90, 0, SessionConfig(5400, std::nullopt, 120)},
    };
    for (const Case &c : table) EXPECT_EQ(SessionShape(c.focus, c.brk).config(), c.config) << c.focus << "/" << c.brk;
}

TEST(SessionShape, ResolveAndNormalise)
{
    const auto defaults = shapes({{25, 5}, {50, 10}, {90, 0}});
    // Without a stored list, the two loose numbers replace the focus and break of the first
    // default only. Either may be missing, and both are clamped, so 200 and 99 become 120 and 45.
    EXPECT_EQ(SessionShape::resolve(std::nullopt, 40, std::nullopt), shapes({{40, 5}, {50, 10}, {90, 0}}));
    EXPECT_EQ(SessionShape::resolve(std::nullopt, std::nullopt, 8), shapes({{25, 8}, {50, 10}, {90, 0}}));
    EXPECT_EQ(SessionShape::resolve(std::nullopt, 200, 99), shapes({{120, 45}, {50, 10}, {90, 0}}));
    EXPECT_EQ(SessionShape::resolve(std::nullopt, std::nullopt, std::nullopt), defaults);
    // A list that is present wins even when empty, so 40 and 8 are ignored and the gaps are filled
    // with defaults.
    EXPECT_EQ(SessionShape::resolve(std::vector<SessionShape>{}, 40, 8), defaults);

    const auto five = shapes({{30, 0}, {31, 1}, {32, 2}, {33, 3}, {34, 4}});
    EXPECT_EQ(SessionShape::normalised(five), shapes({{30, 0}, {31, 1}, {32, 2}}));
    // Each missing place takes the default of the same position, so a single shape is followed by
    // the second and third defaults and not by the first.
    EXPECT_EQ(SessionShape::normalised(shapes({{30, 0}})), shapes({{30, 0}, {50, 10}, {90, 0}}));
    // Kept shapes are not clamped again.
    std::vector<SessionShape> odd{SessionShape(30, 0)};
    // Set after construction, because the constructor would have raised 2 to 5.
    odd[0].focusMinutes = 2;
    EXPECT_EQ(SessionShape::normalised(odd)[0].focusMinutes, 2);
}

TEST(SessionChoice, StorageKeysOldAndNew)
{
    // Named keys must match exactly, case included. After "shape" an integer from 0 to 2 is read,
    // with a leading zero or a plus sign allowed, while a trailing space, a missing digit or an
    // overflowing number is refused.
    const std::pair<const char *, std::optional<SessionChoice>> table[] = {
        {"endless", SessionChoice::endless()},
        {"solo", SessionChoice::endless()},
        {"custom", SessionChoice::shape(0)},
        {"fiftyTen", SessionChoice::shape(1)},
        {"ninety", SessionChoice::shape(2)},
        {"shape2", SessionChoice::shape(2)},
        {"shape01", SessionChoice::shape(1)},
        {"shape+1", SessionChoice::shape(1)},
        {"shape3", std::nullopt},
        {"shape-1", std::nullopt},
        {"shape", std::nullopt},
        {"shapex", std::nullopt},
        {"Shape0", std::nullopt},
        {"shape1 ", std::nullopt},
        {"shape+", std::nullopt},
        {"shape99999999999999999999", std::nullopt},
        {"Endless", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &[key, choice] : table)
        EXPECT_EQ(SessionChoice::fromStorageKey(QString::fromLatin1(key)), choice) << key;

    // Older keys can be read but are written back in the current form, so "solo" returns as
    // "endless" and "custom" as "shape0".
    EXPECT_EQ(SessionChoice::fromStorageKey(QStringLiteral("solo"))->storageKey(), QStringLiteral("endless"));
    EXPECT_EQ(SessionChoice::fromStorageKey(QStringLiteral("custom"))->storageKey(), QStringLiteral("shape0"));
    for (const SessionChoice &c : SessionChoice::allCases()) EXPECT_EQ(SessionChoice::fromStorageKey(c.id()), c);
    const auto all = SessionChoice::allCases();
    // A set of four shows that the choices, endless and three shapes, are distinct and that
    // hashing works alongside equality.
    EXPECT_EQ(std::unordered_set<SessionChoice>(all.begin(), all.end()).size(), 4u);
}

TEST(SessionChoice, ConfigHelpAndEndless)
{
    const auto three = SessionShape::resolve(std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(SessionChoice::shape(1).config(three), SessionShape(50, 10).config());
    // With no shape at that index the choice falls back to a single eight-hour phase (28800 s)
    // without a break, instead of reading past the end of the list.
    EXPECT_EQ(SessionChoice::shape(1).config({}), SessionConfig(28800, std::nullopt, 120));
    EXPECT_EQ(SessionChoice::endless().config(three), SessionChoice::endlessConfig());
    EXPECT_TRUE(SessionChoice::endless().isEndless());
    EXPECT_FALSE(SessionChoice::shape(0).isEndless());
    EXPECT_EQ(SessionChoice::endless().help(),
              QStringLiteral("No pomodoro, no end, the clock counts up until you stop"));
    EXPECT_EQ(SessionChoice::shape(2).help(), QStringLiteral("One of your three shapes, edit them in the studio"));
}

}  // namespace
}  // namespace quietlume
