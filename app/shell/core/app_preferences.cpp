/*
 * Keeps the user's settings in memory and mirrors them to the QSettings store. The constructor
 * loads through the same setters that views use, so a stored value passes the same comparison as
 * an edit. A setter returns early when nothing changed; otherwise it updates the member, emits its
 * signal and writes the key. Shapes and the chosen session together decide the selected config,
 * which has a signal of its own. Whisper and prompt edits build a new list and hand it to one
 * setter.
 */
#include "app_preferences.h"

#include "settings_values.h"

#include "quietlume/session/deadline_rule.h"

#include <QSettings>

#include <algorithm>

namespace quietlume {

namespace {

namespace key {
// These strings are the stored format: under a changed key, a value the user saved earlier is no
// longer found and the default returns.
const QString kAppearanceMode = QStringLiteral("appearanceMode");
const QString kSessionShapes = QStringLiteral("sessionShapes");
// The two pomodoro keys are read in load() and passed to SessionShape::resolve beside the stored
// list; this class does not write them.
const QString kLegacyFocusMinutes = QStringLiteral("pomodoroFocusMinutes");
const QString kLegacyBreakMinutes = QStringLiteral("pomodoroBreakMinutes");
const QString kLastSessionChoice = QStringLiteral("lastSessionChoice");
const QString kDeadlineEnabled = QStringLiteral("deadlineEnabled");
const QString kDeadlineMinutes = QStringLiteral("deadlineMinutes");
const QString kCustomWhispers = QStringLiteral("customWhispers");
const QString kPromptHistory = QStringLiteral("promptHistory");
const QString kWhispersSeeded = QStringLiteral("whispersSeeded");
// Read once while seeding and not written by this class. A missing value counts as true.
const QString kIncludeBuiltinWhispers = QStringLiteral("includeBuiltinWhispers");
}  // namespace key

// Spaces and tabs only: a whisper line is kept as written, its ends included.
bool hasVisibleText(const QString &line)
{
    // False for an empty line too, since there is no character to find.
    return std::any_of(line.begin(), line.end(), [](QChar c) { return c != u' ' && c != u'\t'; });
}

}  // namespace

QString appearanceModeName(AppearanceMode mode)
{
    switch (mode) {
        case AppearanceMode::Light: return QStringLiteral("light");
        case AppearanceMode::Dark: return QStringLiteral("dark");
        // System leaves the switch and shares the final return, so a value outside the enum also
        // reads as "system".
        case AppearanceMode::System: break;
    }
    return QStringLiteral("system");
}

std::optional<AppearanceMode> appearanceModeFromName(const QString &name)
{
    // Searches by way of appearanceModeName, so the spelling of each mode lives in one place. The
    // match is exact: "Dark" gives nothing.
    for (AppearanceMode mode : {AppearanceMode::System, AppearanceMode::Light, AppearanceMode::Dark}) {
        if (appearanceModeName(mode) == name) return mode;
    }
    return std::nullopt;
}

const QStringList &builtinWhisperLines()
{
    // Built on the first call and shared from then on, which is why a reference can be returned.
    // Seeding and restoring keep this order.
    static const QStringList lines{
        QStringLiteral("You know your worth. Show it."),
        QStringLiteral("It's just you in the zone. Keep going."),
        QStringLiteral("Just keep grooving and you'll get through it."),
        QStringLiteral("Nothing else exists. Lock. In."),
        QStringLiteral("This is the boring bit. It's also the bit that works."),
        QStringLiteral("This is just another day in the journey. Relish it."),
        QStringLiteral("Don't drop off... make the most of every minute."),
        QStringLiteral("You know your goals. You know what it takes to achieve them."),
    };
    return lines;
}

AppPreferences::AppPreferences(QSettings *settings, std::function<void(AppearanceMode)> applyAppearance,
                               QObject *parent)
    : QObject(parent), m_settings(settings), m_applyAppearance(std::move(applyAppearance))
{
    // The defaults must be in place before load(): setShapes compares against them, so a store
    // that resolves to the same shapes is not written. Signals emitted during load() reach nobody,
    // as nothing can be connected yet, but the appearance callback may already run here and must
    // not rely on this object being finished.
    const auto defaults = SessionShape::defaults();
    m_shapes.assign(defaults.begin(), defaults.end());
    load();
}

void AppPreferences::load()
{
    using namespace settings;
    const QSettings &s = *m_settings;

    if (const auto name = readString(s, key::kAppearanceMode)) {
        // An unknown stored name leaves the mode at System and the stored text untouched.
        if (const auto mode = appearanceModeFromName(*name)) setAppearanceMode(*mode);
    }

    std::optional<std::vector<SessionShape>> stored;
    // Without a stored list, `stored` stays empty and resolve has only the two older minute values
    // to go on, each of which may be missing as well.
    if (const auto json = readString(s, key::kSessionShapes)) stored = SessionShape::decodeList(*json);
    setShapes(
        SessionShape::resolve(stored, readInt(s, key::kLegacyFocusMinutes), readInt(s, key::kLegacyBreakMinutes)));

    if (const auto enabled = readBool(s, key::kDeadlineEnabled)) setDeadlineEnabled(*enabled);
    // A cutoff outside the day would label nonsense ("25:00", "00:-5").
    if (const auto minutes = readInt(s, key::kDeadlineMinutes))
        setDeadlineMinutes(std::clamp(*minutes, 0, kLastMinuteOfDay));

    if (const auto lines = readStringList(s, key::kCustomWhispers)) setCustomWhispers(*lines);
    // Has to follow the loading of the user's own lines: seeding merges with them, and on an empty
    // member it would write a list without them.
    seedBuiltinWhispers();

    if (const auto history = readStringList(s, key::kPromptHistory)) setPromptHistory(*history);

    if (const auto storageKey = readString(s, key::kLastSessionChoice)) {
        if (const auto choice = SessionChoice::fromStorageKey(*storageKey)) setLastSessionChoice(*choice);
    }
}

void AppPreferences::seedBuiltinWhispers()
{
    // Once per store: a user who removes the built-in lines keeps them removed.
    if (settings::readBool(*m_settings, key::kWhispersSeeded).value_or(false)) return;
    // Turning the built-in lines off skips only the merge. The store is still marked below, so a
    // later launch does not bring them in.
    if (settings::readBool(*m_settings, key::kIncludeBuiltinWhispers).value_or(true)) {
        QStringList seeded;
        for (const QString &line : builtinWhisperLines()) {
            // Only missing lines are put in front. A user with one line of their own ends up with
            // nine, theirs last; if that line equals a built-in one exactly, the list has eight.
            if (!m_customWhispers.contains(line)) seeded.append(line);
        }
        setCustomWhispers(seeded + m_customWhispers);
    }
    m_settings->setValue(key::kWhispersSeeded, true);
}

void AppPreferences::setAppearanceMode(AppearanceMode mode)
{
    // Repeating the current mode neither writes nor calls the applier; applyAppearance() is the
    // way to apply it again.
    if (mode == m_appearanceMode) return;
    m_appearanceMode = mode;
    emit appearanceModeChanged();
    m_settings->setValue(key::kAppearanceMode, quietlume::appearanceModeName(mode));
    applyAppearance();
}

void AppPreferences::setAppearanceModeName(const QString &name)
{
    if (const auto mode = appearanceModeFromName(name)) setAppearanceMode(*mode);
}

QStringList AppPreferences::appearanceModeNames()
{
    return {QStringLiteral("system"), QStringLiteral("light"), QStringLiteral("dark")};
}

void AppPreferences::applyAppearance() const
{
    if (m_applyAppearance) m_applyAppearance(m_appearanceMode);
}

void AppPreferences::setShapes(const std::vector<SessionShape> &shapes)
{
    // Normalised before the comparison, so a list that differs only in what normalising evens out
    // causes no signal and no write.
    const std::vector<SessionShape> normalised = SessionShape::normalised(shapes);
    if (normalised == m_shapes) return;
    // Taken while the old shapes are still in place. With the first shape chosen, an edit to the
    // third emits shapesChanged but not selectedConfigChanged.
    const SessionConfig before = selectedConfig();
    m_shapes = normalised;
    emit shapesChanged();
    m_settings->setValue(key::kSessionShapes, SessionShape::encodeList(m_shapes));
    noteSelectedConfig(before);
}

QVariantList AppPreferences::shapesVariant() const
{
    QVariantList list;
    for (const SessionShape &shape : m_shapes) {
        // The name is for display only: setShapesVariant reads just the two lengths, so a changed
        // name is ignored on the way back.
        list.append(QVariantMap{{QStringLiteral("focusMinutes"), shape.focusMinutes},
                                {QStringLiteral("breakMinutes"), shape.breakMinutes},
                                {QStringLiteral("name"), shape.name()}});
    }
    return list;
}

void AppPreferences::setShapesVariant(const QVariantList &shapes)
{
    std::vector<SessionShape> list;
    for (const QVariant &entry : shapes) {
        const QVariantMap map = entry.toMap();
        // A missing key yields an invalid variant, and toInt then returns 0 with the flag false.
        // Without the flags, a missing length would pass as a real 0.
        bool focusOk = false, breakOk = false;
        const int focus = map.value(QStringLiteral("focusMinutes")).toInt(&focusOk);
        const int breakLength = map.value(QStringLiteral("breakMinutes")).toInt(&breakOk);
        if (focusOk && breakOk) list.emplace_back(focus, breakLength);
    }
    setShapes(list);
}

void AppPreferences::setLastSessionChoice(const SessionChoice &choice)
{
    if (choice == m_lastSessionChoice) return;
    // Two choices can resolve to equal configs. Switching between them emits
    // lastSessionChoiceChanged alone.
    const SessionConfig before = selectedConfig();
    m_lastSessionChoice = choice;
    emit lastSessionChoiceChanged();
    m_settings->setValue(key::kLastSessionChoice, choice.storageKey());
    noteSelectedConfig(before);
}

void AppPreferences::setLastSessionChoiceKey(const QString &storageKey)
{
    if (const auto choice = SessionChoice::fromStorageKey(storageKey)) setLastSessionChoice(*choice);
}

void AppPreferences::noteSelectedConfig(const SessionConfig &before)
{
    // Must run after the member has changed, because it works out the config anew and compares it
    // with the one the caller took before.
    if (!(selectedConfig() == before)) emit selectedConfigChanged();
}

QString AppPreferences::label(const SessionChoice &choice) const
{
    const auto slot = choice.slot();
    // The same bounds test as in selectedShape(), so the label and the config used agree: a choice
    // with no slot, or with one past the list, is endless in both.
    if (slot && *slot >= 0 && size_t(*slot) < m_shapes.size()) return m_shapes[size_t(*slot)].name();
    return QStringLiteral("endless");
}

QString AppPreferences::label(const QString &choiceKey) const
{
    const auto choice = SessionChoice::fromStorageKey(choiceKey);
    // An unknown key is labelled as endless, whereas setLastSessionChoiceKey ignores it and keeps
    // the current choice.
    return label(choice.value_or(SessionChoice::endless()));
}

std::optional<SessionShape> AppPreferences::selectedShape() const
{
    const auto slot = m_lastSessionChoice.slot();
    if (slot && *slot >= 0 && size_t(*slot) < m_shapes.size()) return m_shapes[size_t(*slot)];
    return std::nullopt;
}

SessionConfig AppPreferences::selectedConfig() const
{
    if (const auto shape = selectedShape()) return shape->config();
    return SessionChoice::endlessConfig();
}

QVariantMap AppPreferences::selectedConfigVariant() const
{
    const SessionConfig config = selectedConfig();
    QVariantMap map{{QStringLiteral("focusSeconds"), config.focusSeconds},
                    {QStringLiteral("windDownSeconds"), config.windDownSeconds}};
    // The key is left out and not set to 0, so a reader can tell a session without breaks from one
    // with a length.
    if (config.breakSeconds) map.insert(QStringLiteral("breakSeconds"), *config.breakSeconds);
    return map;
}

void AppPreferences::setDeadlineEnabled(bool enabled)
{
    if (enabled == m_deadlineEnabled) return;
    m_deadlineEnabled = enabled;
    emit deadlineEnabledChanged();
    m_settings->setValue(key::kDeadlineEnabled, enabled);
}

void AppPreferences::setDeadlineMinutes(int minutes)
{
    if (minutes == m_deadlineMinutes) return;
    m_deadlineMinutes = minutes;
    emit deadlineMinutesChanged();
    m_settings->setValue(key::kDeadlineMinutes, minutes);
}

QString AppPreferences::deadlineLabel() const
{
    // Hours and minutes are padded to two digits: 545 gives 9 and 5, shown as "09:05".
    return QString::asprintf("%02d:%02d", m_deadlineMinutes / 60, m_deadlineMinutes % 60);
}

std::optional<QDateTime> AppPreferences::deadlineToday(const QDateTime &now, const QTimeZone &zone) const
{
    if (!m_deadlineEnabled) return std::nullopt;
    // Only the minute of the day is stored; the date comes from `now` and `zone` on each call, so
    // the cutoff needs no daily reset.
    return DeadlineRule::deadline(m_deadlineMinutes, now, zone);
}

void AppPreferences::setCustomWhispers(const QStringList &lines)
{
    if (lines == m_customWhispers) return;
    m_customWhispers = lines;
    emit customWhispersChanged();
    settings::writeStringList(*m_settings, key::kCustomWhispers, lines);
}

bool AppPreferences::isMissingBuiltinWhispers() const
{
    const QStringList &builtin = builtinWhisperLines();
    // Compares whole lines exactly, so a built-in line the user has reworded counts as missing and
    // restoring adds the original beside it.
    return std::any_of(builtin.begin(), builtin.end(),
                       [this](const QString &line) { return !m_customWhispers.contains(line); });
}

QStringList AppPreferences::whisperPool() const
{
    QStringList pool;
    // Blank lines stay in the user's list and are left out only here. A position in the pool can
    // therefore differ from the index that updateWhisper and removeWhisper expect.
    std::copy_if(m_customWhispers.begin(), m_customWhispers.end(), std::back_inserter(pool), hasVisibleText);
    return pool;
}

void AppPreferences::restoreBuiltinWhispers()
{
    QStringList lines = m_customWhispers;
    for (const QString &line : builtinWhisperLines()) {
        // Adds at the end, unlike the first seeding, so the user's lines keep their places and
        // indexes.
        if (!m_customWhispers.contains(line)) lines.append(line);
    }
    setCustomWhispers(lines);
}

void AppPreferences::addWhisper(const QString &text)
{
    const QString line = text.trimmed();
    // Text that trims to nothing is ignored. A line already in the list is added again, and the
    // two are then told apart by index.
    if (!line.isEmpty()) setCustomWhispers(m_customWhispers + QStringList{line});
}

void AppPreferences::updateWhisper(int index, const QString &text)
{
    if (index < 0 || index >= m_customWhispers.size()) return;
    // The edit goes into a copy because setCustomWhispers compares with the member: changed in
    // place, the lists would be equal and nothing would be saved or announced.
    QStringList lines = m_customWhispers;
    const QString line = text.trimmed();
    if (line.isEmpty())
        lines.removeAt(index);
    else
        lines[index] = line;
    setCustomWhispers(lines);
}

void AppPreferences::removeWhisper(int index)
{
    if (index < 0 || index >= m_customWhispers.size()) return;
    QStringList lines = m_customWhispers;
    lines.removeAt(index);
    setCustomWhispers(lines);
}

void AppPreferences::setPromptHistory(const QStringList &history)
{
    if (history == m_promptHistory) return;
    m_promptHistory = history;
    emit promptHistoryChanged();
    settings::writeStringList(*m_settings, key::kPromptHistory, history);
}

void AppPreferences::rememberPrompt(const QString &text)
{
    const QString prompt = text.trimmed();
    // Only the newest entry is checked. Typing A, B, A keeps all three, while typing A twice in a
    // row keeps one.
    if (prompt.isEmpty() || (!m_promptHistory.isEmpty() && m_promptHistory.first() == prompt)) return;
    QStringList history = m_promptHistory;
    history.prepend(prompt);
    // The newest stands first, so cutting from the front drops the oldest: a 21st prompt pushes
    // out the first one typed.
    if (history.size() > kPromptHistoryLimit) history = history.mid(0, kPromptHistoryLimit);
    setPromptHistory(history);
}

}  // namespace quietlume
