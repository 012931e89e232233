/*
 * Applies themes and kept sounds to the model, and saves, lists and deletes kept sounds. Both
 * apply() overloads set the drafts and the audio prompt and then share applyChosenSound(), which
 * waits for applyAnchors(), puts the earlier prompt back if the anchors are refused, and otherwise
 * starts playback if it is stopped. A sound the store can't write stays in unsavedPresets with its
 * clip; later saves and deletes try it again, and listedPresets() merges it into what is on disk.
 * m_applyingPreset keeps two applies from overlapping.
 */
#include "app_model_impl.h"

#include "quietlume/presets/genre_guard.h"
#include "quietlume/presets/musical_identity.h"
#include "quietlume/presets/wav_file.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>

namespace quietlume {

namespace {

constexpr double kClipSeconds = 10;
// The app writes clips of 10 s; a little more is allowed for a clip written by an
// older version, nothing near what a hostile or damaged file could claim.
constexpr double kLongestClipSeconds = 12;
constexpr qint64 kClipHeaderAllowance = 64 * 1024;
constexpr qint64 kLongestClipBytes =
    qint64(kLongestClipSeconds * WAVFile::sampleRate) * WAVFile::channels * qint64(sizeof(float)) +
    kClipHeaderAllowance;

const QChar kOpenQuote(0x201C);
const QChar kCloseQuote(0x201D);

std::optional<std::vector<float>> decodeClip(const QByteArray &bytes)
{
    const std::optional<StereoSamples> clip = WAVFile::decode(bytes);
    if (!clip) return std::nullopt;
    return AppModel::downmix(clip->left, clip->right);
}

// The clip of a kept sound as one channel, or nothing when it is missing, too long
// or not a clip.
std::optional<std::vector<float>> readClip(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    if (file.size() > kLongestClipBytes) {
        qCWarning(lcAppModel).noquote() << "kept sound clip too long, not used:" << path << file.size() << "bytes";
        return std::nullopt;
    }
    // Read one byte past the cap so a file that grew after the size check is refused.
    const QByteArray bytes = file.read(kLongestClipBytes + 1);
    if (bytes.size() > kLongestClipBytes) return std::nullopt;
    return decodeClip(bytes);
}

}  // namespace

// Averages the two channels, so full-scale input can't exceed full scale: 1.0 and 1.0 give 1.0,
// while 0.5 and -0.5 cancel to 0. If one channel is longer its tail is dropped, and an empty one
// gives an empty result.
std::vector<float> AppModel::downmix(const std::vector<float> &left, const std::vector<float> &right)
{
    const std::size_t length = std::min(left.size(), right.size());
    std::vector<float> mono(length);
    for (std::size_t i = 0; i < length; ++i) mono[i] = (left[i] + right[i]) * 0.5f;
    return mono;
}

QList<CuratedTheme> AppModel::themes() { return CuratedThemes::all(); }

std::optional<CuratedTheme> AppModel::themeWithId(const QString &id)
{
    for (const CuratedTheme &theme : CuratedThemes::all()) {
        if (theme.id == id) return theme;
    }
    return std::nullopt;
}

std::optional<Preset> AppModel::presetWithId(const QUuid &id) const
{
    for (const Preset &preset : m_presets) {
        if (preset.id == id) return preset;
    }
    return std::nullopt;
}

// The preset is taken by value because the coroutine may outlive the caller's copy;
// applyPresetAsync() can return while this is still waiting.
QCoro::Task<> AppModel::apply(Preset preset)
{
    // No co_await lies between this test and setApplyingPreset(true) in applyChosenSound(), so the
    // event loop can't start a second apply in between.
    if (m_applyingPreset) co_return;
    if (!acceptableAnchors(normalized(preset.anchors))) co_return;
    // Values the app never writes (a file edited by hand) must not reach the engine.
    if (const std::optional<QString> problem = samplingProblem(preset)) {
        PresetStore::printSkipping(uuidText(preset.id) + QStringLiteral(".json"), *problem);
        co_return;
    }
    // Taken before setAudioPrompt() replaces it, so a refusal can bring it back.
    const std::optional<std::vector<float>> previousAudio = d->audioPrompt;
    setTemperature(preset.temperature);
    setTopK(preset.topK);
    setCfgMusicCoca(preset.cfgMusicCoca);
    // Keeps the low three bits, so the value lands in 0 to 7: 9 becomes 1.
    setSeedRotationValue(int(preset.seedRotation & 7));
    applyParams();
    setInstrumentalLockValue(preset.instrumentalLock);
    setAnchorDrafts(preset.anchors);
    const auto unsaved = std::find_if(d->unsavedPresets.begin(), d->unsavedPresets.end(),
                                      [&](const Impl::UnsavedPreset &u) { return u.preset.id == preset.id; });
    const std::optional<QString> clipPath = d->presetStore.audioPromptPath(preset);
    // A sound still waiting to be written has its clip in memory, so that copy is used instead of
    // the disk. An empty or undecodable clip means no audio prompt.
    if (unsaved != d->unsavedPresets.end())
        setAudioPrompt(unsaved->clip.isEmpty() ? std::nullopt : decodeClip(unsaved->clip));
    else
        setAudioPrompt(clipPath ? readClip(*clipPath) : std::nullopt);
    auto applying = applyChosenSound(ActiveSelection::preset(preset.id), preset.name, previousAudio);
    co_await applying;
}

QCoro::Task<> AppModel::apply(CuratedTheme theme)
{
    if (m_applyingPreset) co_return;
    if (!acceptableAnchors(normalized(theme.anchors))) co_return;
    const std::optional<std::vector<float>> previousAudio = d->audioPrompt;
    setAnchorDrafts(theme.anchors);
    // A theme brings no clip, so one left by an earlier sound must go.
    setAudioPrompt(std::nullopt);
    auto applying = applyChosenSound(ActiveSelection::theme(theme.id), theme.name, previousAudio);
    co_await applying;
}

QCoro::Task<> AppModel::applyChosenSound(ActiveSelection selection, QString name,
                                         std::optional<std::vector<float>> previousAudio)
{
    const QPointer<AppModel> self(this);
    setApplyingPreset(true);
    auto applying = applyAnchors(selection);
    const bool accepted = co_await applying;
    // The model may have been destroyed during the wait; no member may be touched before this
    // test.
    if (!self) co_return;
    setApplyingPreset(false);
    if (!accepted) {
        setAudioPrompt(previousAudio);
        co_return;
    }
    setIdentityFromName(MusicalIdentity::trim(name));
    if (!m_isRunning) {
        auto starting = toggle();
        co_await starting;
    }
}

void AppModel::applyPresetAsync(const QString &presetId)
{
    // A string that is not a uuid parses to a null id, which matches no sound made by
    // saveCurrentAsPreset(), so nothing happens.
    if (const auto preset = presetWithId(QUuid(presetId))) {
        auto task = apply(*preset);
        Q_UNUSED(task)
    }
}

void AppModel::applyThemeAsync(const QString &themeId)
{
    if (const auto theme = themeWithId(themeId)) {
        auto task = apply(*theme);
        Q_UNUSED(task)
    }
}

// An explicit selection settles it. Only without one are the anchors compared, so a theme and a
// kept sound with equal anchors can then both count as active.
bool AppModel::isActive(const CuratedTheme &theme) const
{
    if (m_activeSelection) return *m_activeSelection == ActiveSelection::theme(theme.id);
    return normalized(theme.anchors) == normalized(m_anchors);
}

bool AppModel::isActive(const Preset &preset) const
{
    if (m_activeSelection) return *m_activeSelection == ActiveSelection::preset(preset.id);
    return normalized(preset.anchors) == normalized(m_anchors);
}

bool AppModel::isThemeActive(const QString &themeId) const
{
    const auto theme = themeWithId(themeId);
    return theme && isActive(*theme);
}

bool AppModel::isPresetActive(const QString &presetId) const
{
    const auto preset = presetWithId(QUuid(presetId));
    return preset && isActive(*preset);
}

void AppModel::saveCurrentAsPreset(const QString &name)
{
    if (GenreGuard::isBlocked(m_anchors)) {
        setStatus(GenreGuard::rejectionMessage());
        return;
    }
    QString presetName = name.trimmed();
    // With four sounds listed the default is Preset 5; names may repeat, as the id tells sounds
    // apart.
    if (presetName.isEmpty()) presetName = QStringLiteral("Preset %1").arg(m_presets.size() + 1);

    Preset preset;
    preset.id = QUuid::createUuid();
    QByteArray clip;
    if (m_isRunning) {
        if (const std::optional<CapturedClip> captured = d->engine->captureTrailingClip(kClipSeconds))
            clip = WAVFile::encode(captured->left, captured->right);
    }
    preset.name = presetName;
    preset.createdAt = d->wallNow();
    preset.anchors = m_anchors;
    preset.temperature = m_temperature;
    preset.topK = m_topK;
    preset.cfgMusicCoca = m_cfgMusicCoca;
    preset.seedRotation = m_seedRotation;
    preset.instrumentalLock = m_instrumentalLock;

    // Older failures are retried first, while the new sound is not yet among them, so one call
    // doesn't write it twice.
    const Status earlier = saveUnsavedPresets();
    const Status saved = keepPreset(preset, clip);
    if (!saved) {
        // Kept in memory and in the list, and written again at the next change.
        if (!clip.isEmpty()) preset.audioPromptFile = PresetStore::audioPromptFilename(preset.id);
        d->unsavedPresets.push_back({preset, clip});
    }
    setPresets(listedPresets());
    if (!saved || !earlier) {
        setStatus(QStringLiteral("couldn't save preset: ") + (saved ? earlier : saved).error());
        return;
    }
    setStatus(QStringLiteral("saved preset ") + kOpenQuote + presetName + kCloseQuote +
              (preset.audioPromptFile ? QStringLiteral(" (with sound)") : QString()));
}

// The clip is written first, so that the saved preset can name it. A failed clip is logged and the
// preset is saved without it; only a failure to save the preset itself is returned. The file name
// is also set on the caller's preset, where saveCurrentAsPreset() reads it for its status line.
Status AppModel::keepPreset(Preset &preset, const QByteArray &clip)
{
    preset.audioPromptFile.reset();
    if (!clip.isEmpty()) {
        const Result<QString> written = d->presetStore.saveAudioPrompt(clip, preset.id);
        if (written)
            preset.audioPromptFile = written.value();
        else
            qCWarning(lcAppModel).noquote() << "kept sound saved without its clip:" << written.error();
    }
    return d->presetStore.save(preset);
}

// Goes through the whole queue even after a failure and reports the first error. If A fails, B
// succeeds and C fails, A and C stay in order and A's error is returned. An empty queue succeeds.
Status AppModel::saveUnsavedPresets()
{
    Status result = succeeded();
    for (auto unsaved = d->unsavedPresets.begin(); unsaved != d->unsavedPresets.end();) {
        const Status saved = keepPreset(unsaved->preset, unsaved->clip);
        if (saved) {
            unsaved = d->unsavedPresets.erase(unsaved);
            continue;
        }
        if (result) result = saved;
        ++unsaved;
    }
    return result;
}

QList<Preset> AppModel::listedPresets() const
{
    QList<Preset> listed = d->presetStore.loadAll();
    for (const Impl::UnsavedPreset &unsaved : d->unsavedPresets) {
        // The sound goes before the first entry older than it, which suits a list with the newest
        // first: one from 11:00 lands between stored ones from 12:00 and 10:00. With none older it
        // goes to the end.
        const auto older = std::find_if(listed.begin(), listed.end(),
                                        [&](const Preset &p) { return p.createdAt < unsaved.preset.createdAt; });
        listed.insert(older, unsaved.preset);
    }
    return listed;
}

void AppModel::deletePreset(const Preset &preset)
{
    // Comes before the retry below, which would otherwise write the deleted sound to disk.
    std::erase_if(d->unsavedPresets, [&](const Impl::UnsavedPreset &u) { return u.preset.id == preset.id; });
    const Status earlier = saveUnsavedPresets();
    const Status removed = d->presetStore.remove(preset);
    setPresets(listedPresets());
    if (!removed) {
        setStatus(QStringLiteral("couldn't delete preset: ") + removed.error());
        return;
    }
    if (m_activeSelection && *m_activeSelection == ActiveSelection::preset(preset.id)) setActiveSelection(std::nullopt);
    if (!earlier) {
        setStatus(QStringLiteral("couldn't save preset: ") + earlier.error());
        return;
    }
    setStatus(QStringLiteral("deleted preset ") + kOpenQuote + preset.name + kCloseQuote);
}

void AppModel::deletePresetById(const QString &presetId)
{
    // presetWithId() returns a copy, so deletePreset() can replace m_presets while still using its
    // argument.
    if (const auto preset = presetWithId(QUuid(presetId))) deletePreset(*preset);
}

void AppModel::crateOpened() { d->engine->prewarmEncoders(); }

}  // namespace quietlume
