// The model's value types as QML reads them.
#include "app_model_impl.h"

#include "quietlume/presets/preset.h"

namespace quietlume {

namespace {

// Widens each float to double, the number type of QML, and gives a list that QML can index.
QVariantList floatList(const std::vector<float> &values)
{
    QVariantList list;
    for (float value : values) list.append(double(value));
    return list;
}

}  // namespace

// Without a reading the map is empty. An empty object still counts as true in JavaScript, so QML
// has to test a key, such as eventsPerSecond, and not the map itself.
QVariantMap AppModel::hudActivityMap() const
{
    if (!m_hudActivity) return {};
    return {{QStringLiteral("eventsPerSecond"), m_hudActivity->eventsPerSecond},
            {QStringLiteral("burstiness"), m_hudActivity->burstiness},
            {QStringLiteral("idleGapSeconds"), m_hudActivity->idleGapSeconds},
            {QStringLiteral("timestamp"), m_hudActivity->timestamp}};
}

// The phase kind crosses as its raw name, so QML compares strings and a renamed raw value breaks
// those comparisons without a compile error.
QVariantMap AppModel::hudPhaseMap() const
{
    if (!m_hudPhase) return {};
    return {{QStringLiteral("kind"), QString::fromLatin1(rawValue(m_hudPhase->kind))},
            {QStringLiteral("remainingInPhase"), m_hudPhase->remainingInPhase},
            {QStringLiteral("elapsedTotal"), m_hudPhase->elapsedTotal},
            {QStringLiteral("cycleIndex"), m_hudPhase->cycleIndex},
            {QStringLiteral("cutoffProximity"), m_hudPhase->cutoffProximity},
            {QStringLiteral("isWindingDown"), m_hudPhase->isWindingDown}};
}

// The state is a plain member and not an optional, so these three keys are present on every read.
QVariantMap AppModel::hudStateMap() const
{
    return {{QStringLiteral("energy"), m_hudState.energy},
            {QStringLiteral("warmth"), m_hudState.warmth},
            {QStringLiteral("tension"), m_hudState.tension}};
}

// Empty until there is a command. The weights go through floatList() because a QVariant does not
// take a std::vector<float> as a list.
QVariantMap AppModel::hudLastCommandMap() const
{
    if (!m_hudLastCommand) return {};
    return {{QStringLiteral("weights"), floatList(m_hudLastCommand->weights)},
            {QStringLiteral("anchors"), m_hudLastCommand->anchors},
            {QStringLiteral("crossfadeSeconds"), m_hudLastCommand->crossfadeSeconds},
            {QStringLiteral("reason"), m_hudLastCommand->reason}};
}

// No value becomes an invalid QVariant, which QML reads as undefined, so it stays distinct from a
// real value of zero.
QVariant AppModel::hudLastCommandAgoValue() const
{
    return m_hudLastCommandAgo ? QVariant(*m_hudLastCommandAgo) : QVariant();
}

QVariant AppModel::lastReseedAtValue() const { return m_lastReseedAt ? QVariant(*m_lastReseedAt) : QVariant(); }

// Only stimuli present in m_stimulusOn get a key; a missing one reads as undefined in QML, not as
// false. The keys come out sorted by name, whatever order the source had.
QVariantMap AppModel::stimulusOnMap() const
{
    QVariantMap map;
    for (const auto &[stimulus, on] : m_stimulusOn) map.insert(QString::fromLatin1(rawValue(stimulus)), on);
    return map;
}

// Builds a fresh copy on each call, in the order of m_presets; changes QML makes to it do not
// reach the model.
QVariantList AppModel::presetsList() const
{
    QVariantList list;
    for (const Preset &preset : m_presets) {
        list.append(QVariantMap{{QStringLiteral("id"), uuidText(preset.id)},
                                {QStringLiteral("name"), preset.name},
                                {QStringLiteral("createdAt"), preset.createdAt},
                                {QStringLiteral("anchors"), preset.anchors},
                                {QStringLiteral("temperature"), preset.temperature},
                                {QStringLiteral("topK"), preset.topK},
                                {QStringLiteral("cfgMusicCoca"), preset.cfgMusicCoca},
                                {QStringLiteral("seedRotation"), preset.seedRotation},
                                {QStringLiteral("instrumentalLock"), preset.instrumentalLock},
                                {QStringLiteral("hasClip"), preset.audioPromptFile.has_value()}});
    }
    return list;
}

QVariantList AppModel::themesList() const
{
    QVariantList list;
    for (const CuratedTheme &theme : themes()) {
        list.append(QVariantMap{{QStringLiteral("id"), theme.id},
                                {QStringLiteral("name"), theme.name},
                                {QStringLiteral("blurb"), theme.blurb},
                                {QStringLiteral("anchors"), theme.anchors}});
    }
    return list;
}

// The id is a theme id or a preset's UUID text depending on kind, so a reader must look at kind
// first.
QVariantMap AppModel::activeSelectionMap() const
{
    if (!m_activeSelection) return {};
    // Everything that is not a theme is taken as a preset, so a new kind needs its own branch
    // here.
    if (m_activeSelection->kind == ActiveSelection::Kind::theme)
        return {{QStringLiteral("kind"), QStringLiteral("theme")}, {QStringLiteral("id"), m_activeSelection->themeId}};
    return {{QStringLiteral("kind"), QStringLiteral("preset")},
            {QStringLiteral("id"), uuidText(m_activeSelection->presetId)}};
}

// Empty while no summary is waiting.
QVariantMap AppModel::pendingSummaryMap() const
{
    if (!m_pendingSummary) return {};
    const SessionSummary &s = *m_pendingSummary;
    QVariantMap map{{QStringLiteral("id"), s.id.toString(QUuid::WithoutBraces)},
                    {QStringLiteral("endedAt"), s.endedAt},
                    {QStringLiteral("focusSeconds"), s.focusSeconds},
                    {QStringLiteral("cyclesCompleted"), s.cyclesCompleted},
                    {QStringLiteral("peakEnergy"), s.peakEnergy},
                    {QStringLiteral("tasksDone"), s.tasksDone},
                    {QStringLiteral("outcome"), QString::fromLatin1(rawValue(s.outcome))},
                    {QStringLiteral("identity"), s.identity},
                    {QStringLiteral("schemaVersion"), s.schemaVersion}};
    // An unrated session has no rating key at all, which keeps "not rated" apart from any rating
    // value.
    if (s.rating) map.insert(QStringLiteral("rating"), *s.rating);
    return map;
}

// The key that carries the payload changes with kind: choice for a needle, text for a prompt, id
// for a preset or theme.
QVariantMap AppModel::pendingTaskEntryMap() const
{
    if (!m_pendingTaskEntry) return {};
    const ParkedStart &p = *m_pendingTaskEntry;
    switch (p.kind) {
        case ParkedStart::Kind::needle:
            return {{QStringLiteral("kind"), QStringLiteral("needle")},
                    {QStringLiteral("choice"), p.choice.storageKey()}};
        case ParkedStart::Kind::prompt:
            return {{QStringLiteral("kind"), QStringLiteral("prompt")}, {QStringLiteral("text"), p.text}};
        case ParkedStart::Kind::preset:
            return {{QStringLiteral("kind"), QStringLiteral("preset")}, {QStringLiteral("id"), uuidText(p.presetId)}};
        case ParkedStart::Kind::theme:
            // A parked theme keeps its id in the text field, the same one a prompt uses for its
            // words.
            return {{QStringLiteral("kind"), QStringLiteral("theme")}, {QStringLiteral("id"), p.text}};
    }
    // Reached only if kind holds a value outside the four cases; QML then sees the same empty map
    // as for no parked start.
    return {};
}

}  // namespace quietlume
