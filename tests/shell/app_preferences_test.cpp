/*
 * Checks what AppPreferences loads from a settings store, how it converts older values and what it
 * writes back when changed. The load tests plant raw keys in a TempSettings, reopen it so the
 * values pass through the INI file, and then build the preferences, whose constructor does the
 * reading. The later groups use the setters and compare the resulting state, the signals counted
 * by a QSignalSpy and what a second AppPreferences reads from the same store.
 */
#include "app_preferences.h"

#include "temp_settings.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace quietlume {
namespace {

using test::TempSettings;

QString middleDot(int focus, int breakLength)
{
    return QString::number(focus) + QChar(0x00B7) + QString::number(breakLength);
}

// Turns the shapes into plain pairs, in slot order, so one EXPECT_EQ compares the whole list; {90,
// 0} is 90 minutes of focus with no break.
std::vector<std::pair<int, int>> minutes(const AppPreferences &prefs)
{
    std::vector<std::pair<int, int>> out;
    for (const SessionShape &s : prefs.shapes()) out.emplace_back(s.focusMinutes, s.breakMinutes);
    return out;
}

TEST(AppPreferencesLoad, FreshStoreStartsWithTheDefaultsAndTheSeededLines)
{
    TempSettings settings;
    AppPreferences prefs(settings.get());
    EXPECT_EQ(prefs.appearanceMode(), AppearanceMode::System);
    EXPECT_EQ(minutes(prefs), (std::vector<std::pair<int, int>>{{25, 5}, {50, 10}, {90, 0}}));
    EXPECT_EQ(prefs.lastSessionChoice(), SessionChoice::shape(0));
    EXPECT_EQ(prefs.label(prefs.lastSessionChoice()), middleDot(25, 5));
    EXPECT_FALSE(prefs.deadlineEnabled());
    EXPECT_EQ(prefs.deadlineLabel(), QStringLiteral("22:30"));
    EXPECT_EQ(prefs.customWhispers(), builtinWhisperLines());
    EXPECT_EQ(builtinWhisperLines().size(), 8);
    EXPECT_EQ(builtinWhisperLines().at(6), QStringLiteral("Don't drop off... make the most of every minute."));
    EXPECT_TRUE(prefs.promptHistory().isEmpty());
    EXPECT_EQ(settings->value(QStringLiteral("whispersSeeded")).toBool(), true);
}

TEST(AppPreferencesLoad, ShapesFromStoredJsonOrOlderValues)
{
    struct Row {
        const char *name;
        QVariantMap stored;
        std::vector<std::pair<int, int>> expected;
        bool sessionShapesWritten;
    };
    // Stored JSON comes first, then the older focus and break keys, then the defaults. An older
    // value replaces just its half of the first shape: focus 40 gives {40, 5}, and break 60 is cut
    // to 45 to give {25, 45}. A list shorter than three is filled from the defaults by position,
    // so one stored shape {30, 6} is followed by {50, 10} and {90, 0}; a longer one loses its
    // tail.
    const Row rows[] = {
        {"olderFocusOnly", {{"pomodoroFocusMinutes", 40}}, {{40, 5}, {50, 10}, {90, 0}}, true},
        {"olderBreakOnly", {{"pomodoroBreakMinutes", 60}}, {{25, 45}, {50, 10}, {90, 0}}, true},
        {"olderBothClamped",
         {{"pomodoroFocusMinutes", 2}, {"pomodoroBreakMinutes", 3}},
         {{5, 3}, {50, 10}, {90, 0}},
         true},
        {"jsonWinsOverOlder",
         {{"sessionShapes", R"([{"focusMinutes":30,"breakMinutes":6}])"}, {"pomodoroFocusMinutes", 40}},
         {{30, 6}, {50, 10}, {90, 0}},
         true},
        {"fiveShapesKeepThree",
         {{"sessionShapes", R"([{"focusMinutes":10,"breakMinutes":1},{"focusMinutes":20,"breakMinutes":2},)"
                            R"({"focusMinutes":30,"breakMinutes":3},{"focusMinutes":40,"breakMinutes":4},)"
                            R"({"focusMinutes":45,"breakMinutes":5}])"}},
         {{10, 1}, {20, 2}, {30, 3}},
         true},
        {"undecodableCountsAsAbsent",
         {{"sessionShapes", "not json"}, {"pomodoroFocusMinutes", 40}},
         {{40, 5}, {50, 10}, {90, 0}},
         true},
        {"olderValueOfWrongKind", {{"pomodoroFocusMinutes", "forty"}}, {{25, 5}, {50, 10}, {90, 0}}, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TempSettings settings;
        for (auto it = row.stored.begin(); it != row.stored.end(); ++it) settings->setValue(it.key(), it.value());
        settings.reopen();  // numbers come back from the INI file as text
        AppPreferences prefs(settings.get());
        EXPECT_EQ(minutes(prefs), row.expected);
        // Text that is no number carries nothing over, so the check below, which relies on the
        // first load having written JSON, doesn't apply to that row.
        if (!row.sessionShapesWritten) continue;
        // Carried over once: the stored JSON rules from then on.
        settings->setValue(QStringLiteral("pomodoroFocusMinutes"), 100);
        AppPreferences later(settings.reopen());
        EXPECT_EQ(minutes(later), row.expected);
    }
}

TEST(AppPreferencesLoad, BuiltinWhispersSeededOncePerStore)
{
    struct Row {
        const char *name;
        QVariantMap stored;
        QStringList expected;
    };
    const QStringList builtin = builtinWhisperLines();
    // Seeding puts the missing built-in lines in front and leaves the stored ones in their order.
    // With "mine" and the built-in line at index 2 already stored, the other seven go first, then
    // "mine", then that line, nine in all. A stored opt-out seeds nothing, and a list with a
    // number in it is dropped whole, so "a" goes too.
    const Row rows[] = {
        {"olderOptOut", {{"includeBuiltinWhispers", false}}, {}},
        {"olderOptIn", {{"includeBuiltinWhispers", true}}, builtin},
        {"existingLineGoesAfter", {{"customWhispers", R"(["mine"])"}}, builtin + QStringList{"mine"}},
        {"presentLinesNotDoubled",
         {{"customWhispers", QStringLiteral(R"(["mine","%1"])").arg(builtin.at(2))}},
         builtin.mid(0, 2) + builtin.mid(3) + QStringList{"mine", builtin.at(2)}},
        {"alreadySeededKeepsRemovals", {{"whispersSeeded", true}, {"customWhispers", R"(["only"])"}}, {"only"}},
        {"listOfWrongKindIgnored", {{"customWhispers", R"(["a",2])"}}, builtin},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TempSettings settings;
        for (auto it = row.stored.begin(); it != row.stored.end(); ++it) settings->setValue(it.key(), it.value());
        AppPreferences prefs(settings.reopen());
        EXPECT_EQ(prefs.customWhispers(), row.expected);
        EXPECT_EQ(settings->value(QStringLiteral("whispersSeeded")).toBool(), true);
        // A second load must add nothing, or lines the user removed would come back.
        EXPECT_EQ(AppPreferences(settings.reopen()).customWhispers(), row.expected);
    }
}

TEST(AppPreferencesLoad, StoredDeadlineClampedIntoTheDay)
{
    struct Row {
        const char *name;
        QVariant stored;
        int minutes;
        const char *label;
    };
    // The value counts minutes from midnight, so 1439 is 23 * 60 + 59, the last one of the day.
    // Numbers outside 0 to 1439 move to the nearer end, while text that is no number falls back to
    // the default 1350, which is 22 * 60 + 30.
    const Row rows[] = {
        {"fiveAfterMidnight", 5, 5, "00:05"},
        {"lastMinute", 1439, 1439, "23:59"},
        {"pastTheDay", 2000, 1439, "23:59"},
        {"negative", -5, 0, "00:00"},
        {"notANumber", QStringLiteral("late"), 1350, "22:30"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TempSettings settings;
        settings->setValue(QStringLiteral("deadlineMinutes"), row.stored);
        AppPreferences prefs(settings.reopen());
        EXPECT_EQ(prefs.deadlineMinutes(), row.minutes);
        EXPECT_EQ(prefs.deadlineLabel(), QLatin1String(row.label));
    }
}

TEST(AppPreferencesLoad, EverySettingSurvivesTheIniFile)
{
    TempSettings settings;
    {
        AppPreferences prefs(settings.get());
        prefs.setAppearanceMode(AppearanceMode::Dark);
        prefs.setShapes({SessionShape(45, 0), SessionShape(30, 10)});
        prefs.setLastSessionChoice(SessionChoice::endless());
        prefs.setDeadlineEnabled(true);
        prefs.setDeadlineMinutes(75);
        // Lines that look like a boolean, a number or a comma-separated list must come back as the
        // same three strings, though an INI file keeps no types.
        prefs.setCustomWhispers({QStringLiteral("true"), QStringLiteral("12"), QStringLiteral("a, b")});
        prefs.rememberPrompt(QStringLiteral("rain on a tin roof"));
    }
    AppPreferences prefs(settings.reopen());
    EXPECT_EQ(prefs.appearanceMode(), AppearanceMode::Dark);
    EXPECT_EQ(minutes(prefs), (std::vector<std::pair<int, int>>{{45, 0}, {30, 10}, {90, 0}}));
    EXPECT_EQ(prefs.lastSessionChoice(), SessionChoice::endless());
    EXPECT_TRUE(prefs.deadlineEnabled());
    EXPECT_EQ(prefs.deadlineMinutes(), 75);
    EXPECT_EQ(prefs.customWhispers(), (QStringList{"true", "12", "a, b"}));
    EXPECT_EQ(prefs.promptHistory(), QStringList{"rain on a tin roof"});
}

TEST(AppPreferencesLoad, UnknownStoredWordsLeaveTheInitialValues)
{
    TempSettings settings;
    settings->setValue(QStringLiteral("appearanceMode"), QStringLiteral("sepia"));
    settings->setValue(QStringLiteral("lastSessionChoice"), QStringLiteral("forever"));
    settings->setValue(QStringLiteral("deadlineEnabled"), QStringLiteral("yes"));
    AppPreferences prefs(settings.reopen());
    EXPECT_EQ(prefs.appearanceMode(), AppearanceMode::System);
    EXPECT_EQ(prefs.lastSessionChoice(), SessionChoice::shape(0));
    EXPECT_FALSE(prefs.deadlineEnabled());

    settings->setValue(QStringLiteral("lastSessionChoice"), QStringLiteral("ninety"));  // an older word
    // The older word maps to the third slot, the 90-minute shape in the defaults.
    EXPECT_EQ(AppPreferences(settings.reopen()).lastSessionChoice(), SessionChoice::shape(2));
}

TEST(AppPreferencesAppearance, AppliedOnLoadAndOnChangeOnly)
{
    TempSettings settings;
    settings->setValue(QStringLiteral("appearanceMode"), QStringLiteral("light"));
    // Declared before the preferences because their callback holds a reference to it and must not
    // outlive it.
    std::vector<AppearanceMode> applied;
    AppPreferences prefs(settings.reopen(), [&](AppearanceMode m) { applied.push_back(m); });
    EXPECT_EQ(applied, std::vector<AppearanceMode>{AppearanceMode::Light});

    QSignalSpy spy(&prefs, &AppPreferences::appearanceModeChanged);
    // With the key gone, a needless write would show up as the key coming back.
    settings->remove(QStringLiteral("appearanceMode"));
    prefs.setAppearanceModeName(QStringLiteral("light"));  // equal: nothing written or applied
    prefs.setAppearanceModeName(QStringLiteral("neon"));   // unknown: ignored
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(settings->contains(QStringLiteral("appearanceMode")));
    prefs.setAppearanceModeName(QStringLiteral("dark"));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(applied.back(), AppearanceMode::Dark);
    EXPECT_EQ(settings->value(QStringLiteral("appearanceMode")).toString(), QStringLiteral("dark"));
}

TEST(AppPreferencesSessions, SelectedConfigFollowsTheChosenShape)
{
    struct Row {
        const char *name;
        SessionShape shape;
        double focus;
        std::optional<double> breakLength;
        double windDown;
    };
    // Minutes become seconds, 45 to 2700, and a break of 0 becomes no break at all. The wind-down
    // grows with the focus length: 44 minutes still gets 30 seconds, 45 gets 60 and 75 gets 120.
    const Row rows[] = {
        {"longSolo", SessionShape(45, 0), 2700, std::nullopt, 60},
        {"shortWithBreak", SessionShape(44, 5), 2640, 300, 30},
        {"long", SessionShape(75, 15), 4500, 900, 120},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TempSettings settings;
        AppPreferences prefs(settings.get());
        // A new store has shape 0 chosen, so the single shape set here is the one the config is
        // built from.
        prefs.setShapes({row.shape});
        EXPECT_EQ(prefs.selectedConfig(), SessionConfig(row.focus, row.breakLength, row.windDown));
    }
    TempSettings settings;
    AppPreferences prefs(settings.get());
    QSignalSpy spy(&prefs, &AppPreferences::selectedConfigChanged);
    prefs.setLastSessionChoiceKey(QStringLiteral("endless"));
    EXPECT_EQ(prefs.selectedConfig(), SessionConfig(28800, std::nullopt, 120));
    EXPECT_EQ(prefs.selectedConfigVariant().value(QStringLiteral("breakSeconds")), QVariant());
    prefs.setShapes({SessionShape(30, 5)});  // not the chosen one: the config stays
    // The one signal came from choosing endless. Changing shape 0 afterwards leaves the config
    // equal, so none follows.
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(prefs.label(SessionChoice::shape(5)), QStringLiteral("endless"));
    EXPECT_EQ(prefs.label(SessionChoice::shape(2)), QStringLiteral("90 solo"));
}

TEST(AppPreferencesWhispers, PoolKeepsWrittenLinesWithText)
{
    TempSettings settings;
    AppPreferences prefs(settings.get());
    prefs.setCustomWhispers({QStringLiteral("   "), QString(), QStringLiteral("\t"), QStringLiteral("  go on  ")});
    // Blank lines stay in the stored list and are left out of the pool alone. A line with text
    // keeps its outer spaces, because setting the whole list doesn't trim.
    EXPECT_EQ(prefs.whisperPool(), QStringList{"  go on  "});
    EXPECT_TRUE(prefs.isMissingBuiltinWhispers());
    prefs.restoreBuiltinWhispers();
    EXPECT_EQ(prefs.customWhispers().mid(4), builtinWhisperLines());
    EXPECT_FALSE(prefs.isMissingBuiltinWhispers());
}

TEST(AppPreferencesWhispers, EditsTrimAndGuardTheirIndex)
{
    TempSettings settings;
    AppPreferences prefs(settings.get());
    prefs.setCustomWhispers({"a", "b", "c"});
    QSignalSpy spy(&prefs, &AppPreferences::customWhispersChanged);
    prefs.addWhisper(QStringLiteral(" \n "));
    prefs.updateWhisper(99, QStringLiteral("x"));
    prefs.removeWhisper(-1);
    EXPECT_EQ(spy.count(), 0);
    prefs.addWhisper(QStringLiteral("  d\n"));
    prefs.addWhisper(QStringLiteral("a"));  // duplicates are allowed
    prefs.updateWhisper(0, QStringLiteral(" A "));
    prefs.updateWhisper(1, QStringLiteral("   "));  // blank removes
    prefs.removeWhisper(0);
    // Traced from a, b, c: the additions give a, b, c, d, a; the first update makes the leading
    // one A; the blank update drops b; removing index 0 drops A, which leaves c, d, a.
    EXPECT_EQ(prefs.customWhispers(), (QStringList{"c", "d", "a"}));
    EXPECT_EQ(AppPreferences(settings.reopen()).customWhispers(), (QStringList{"c", "d", "a"}));
}

TEST(AppPreferencesPrompts, HistoryKeepsTwentyNewestFirst)
{
    TempSettings settings;
    AppPreferences prefs(settings.get());
    prefs.rememberPrompt(QStringLiteral("warm tape hiss"));
    prefs.rememberPrompt(QStringLiteral("  warm tape hiss \n"));  // repeats the newest: ignored
    prefs.rememberPrompt(QStringLiteral(" \t"));
    // Prompts are trimmed before they are compared with the newest, so the padded repeat is no new
    // entry, and a blank one is dropped.
    EXPECT_EQ(prefs.promptHistory(), QStringList{"warm tape hiss"});
    prefs.rememberPrompt(QStringLiteral("slow piano"));
    prefs.rememberPrompt(QStringLiteral("warm tape hiss"));  // older copy stays
    EXPECT_EQ(prefs.promptHistory(), (QStringList{"warm tape hiss", "slow piano", "warm tape hiss"}));

    for (int i = 0; i < 25; ++i) prefs.rememberPrompt(QStringLiteral("prompt %1").arg(i));
    // Each new prompt goes in front and the oldest fall off: 3 + 25 = 28 entries are cut to 20,
    // leaving prompts 24 down to 5.
    EXPECT_EQ(prefs.promptHistory().size(), 20);
    EXPECT_EQ(prefs.promptHistory().first(), QStringLiteral("prompt 24"));
    EXPECT_EQ(prefs.promptHistory().last(), QStringLiteral("prompt 5"));
}

TEST(AppPreferencesPrompts, StoredHistoryLongerThanTwentyIsLoadedWhole)
{
    TempSettings settings;
    QStringList long25;
    for (int i = 0; i < 25; ++i) long25.append(QString::number(i));
    // The limit of twenty belongs to rememberPrompt(); neither setting the whole list nor loading
    // it cuts anything. The temporary object ends with this statement, before the store is
    // reopened.
    AppPreferences(settings.get()).setPromptHistory(long25);
    EXPECT_EQ(AppPreferences(settings.reopen()).promptHistory().size(), 25);
}

}  // namespace
}  // namespace quietlume
