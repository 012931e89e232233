/*
 * Changes what is played. A prompt becomes three anchor drafts, and applyAnchors() checks the
 * drafts, installs a new controller for them and, while music runs, has the engine encode them. If
 * the encoding fails, the earlier anchors, selection, identity and controller come back. When
 * nothing plays, only the model changes and the next start does the encoding. Calls can overlap,
 * and d->anchorGeneration lets the latest one alone settle the flag, the status and the loops.
 */
#include "app_model_impl.h"

#include "quietlume/controller/anchor_weights.h"
#include "quietlume/presets/genre_guard.h"
#include "quietlume/presets/musical_identity.h"

namespace quietlume {

namespace {

constexpr double kPromptTimeoutSeconds = 60;
constexpr double kAnchorCrossfade = 2.0;
constexpr float kAudioPromptWeight = QuietlumeAudioEngine::defaultAudioPromptWeight;

// Each suffix makes one anchor; fewer than two would have acceptableAnchors() refuse each prompt.
const QStringList kPromptSuffixes{QStringLiteral(", Sparse and Slow"), QStringLiteral(", Relaxed Groove"),
                                  QStringLiteral(", Bright and Lively")};

// Spaces, line breaks, commas and full stops off both ends: a prompt of nothing but
// those is no prompt.
QString trimPrompt(const QString &text)
{
    // Only the ends are cut: " jazz, piano. " becomes "jazz, piano". For " ., " the two indexes
    // meet and the result is empty.
    qsizetype start = 0, end = text.size();
    const auto edge = [](QChar c) { return c.isSpace() || c == u',' || c == u'.'; };
    while (start < end && edge(text[start])) ++start;
    while (end > start && edge(text[end - 1])) --end;
    return text.mid(start, end - start);
}

}  // namespace

QStringList AppModel::normalized(const QStringList &texts)
{
    QStringList result;
    for (const QString &text : texts) {
        // Blank drafts are dropped before the count is checked, so two drafts with one blank are
        // too few. Order and duplicates are kept.
        const QString trimmed = text.trimmed();
        if (!trimmed.isEmpty()) result.append(trimmed);
    }
    return result;
}

QStringList AppModel::promptAnchors(const QString &trimmedText)
{
    QStringList anchors;
    for (const QString &suffix : kPromptSuffixes) anchors.append(trimmedText + suffix);
    return anchors;
}

QCoro::Task<> AppModel::applyPrompt(QString text)
{
    const QPointer<AppModel> self(this);
    if (refusedByRestLock()) co_return;
    const QString trimmed = trimPrompt(text);
    if (trimmed.isEmpty()) co_return;
    setAnchorDrafts(promptAnchors(trimmed));
    auto applying = applyAnchors(std::nullopt);
    const bool accepted = co_await applying;
    if (!self || !accepted) co_return;
    // Replaces the name applyAnchors() took from the suffixed anchors with one from the prompt
    // itself.
    setIdentityFromName(MusicalIdentity::trim(trimmed));
    // Tested because toggle() would stop music that is already playing.
    if (!m_isRunning) {
        auto starting = toggle();
        co_await starting;
    }
}

void AppModel::applyPromptAsync(const QString &text)
{
    // applyPrompt() takes its text by value, so the caller's string may go away while the task
    // waits.
    auto task = applyPrompt(text);
    Q_UNUSED(task)
}

void AppModel::applyAnchorsAsync()
{
    auto task = applyAnchors(std::nullopt);
    Q_UNUSED(task)
}

bool AppModel::acceptableAnchors(const QStringList &anchors)
{
    if (anchors.size() < 2) {
        setStatus(QStringLiteral("need at least 2 non-empty anchors"));
        return false;
    }
    if (GenreGuard::isBlocked(anchors)) {
        setStatus(GenreGuard::rejectionMessage());
        return false;
    }
    return true;
}

void AppModel::setAudioPrompt(std::optional<std::vector<float>> samples)
{
    setPresetAudioActive(samples.has_value());
    // A copy is kept because the samples are moved into the engine next; applyAnchors() needs it
    // to restore the clip.
    d->audioPrompt = samples;
    d->engine->setAudioPrompt(std::move(samples), kAudioPromptWeight);
}

void AppModel::installController(std::shared_ptr<ReactiveController> controller)
{
    d->controller = std::move(controller);
    // A plain pointer to the object d->controller owns. Both must change together, or this one
    // would dangle.
    m_controller = d->controller.get();
}

QCoro::Task<bool> AppModel::applyAnchors(std::optional<ActiveSelection> selection)
{
    const QPointer<AppModel> self(this);
    const QStringList accepted = normalized(m_anchorDrafts);
    // Checked before anything changes, so a refused list leaves the current sound and its
    // controller in place.
    if (!acceptableAnchors(accepted)) co_return false;

    const quint64 generation = ++d->anchorGeneration;
    // What a refused encoding puts back.
    const QStringList previousAnchors = m_anchors;
    const std::shared_ptr<ReactiveController> previousController = d->controller;
    const std::optional<ActiveSelection> previousSelection = m_activeSelection;
    const QString previousIdentity = m_currentIdentity;
    const std::optional<std::vector<float>> previousAudio = d->audioPrompt;

    // An ordinary anchor change drops the preset's clip; while a preset is being applied, the clip
    // is left alone.
    if (!m_applyingPreset) setAudioPrompt(std::nullopt);
    setAnchors(accepted);
    setActiveSelection(selection);
    setIdentityFromName(MusicalIdentity::name(accepted));
    const std::shared_ptr<ReactiveController> controller = ReactiveController::create(accepted);
    installController(controller);

    // The new controller knows nothing of earlier choices, so the recorded switches are replayed
    // into it.
    for (const auto &[stimulus, on] : m_stimulusOn) {
        auto enabling = controller->setEnabled(stimulus, on);
        co_await enabling;
        if (!self) co_return false;
    }
    const PhaseSignal phase = currentPhaseSignal(false);
    // Told now, so the controller need not wait for the next clock pass to learn the phase.
    auto telling = controller->submit(phase);
    co_await telling;
    if (!self) co_return false;
    publishPhase();

    if (!m_isRunning) co_return true;

    // Holds off reseeds until the encoding has settled.
    setApplyingAnchors(true);
    setStatus(QStringLiteral("encoding new anchors…"));
    condition(anchorWeights(m_slider, int(accepted.size())), accepted, kAnchorCrossfade);
    auto waiting = d->engine->waitUntilPromptsReady(kPromptTimeoutSeconds);
    const bool ready = co_await waiting;
    // If call 1 is waiting when call 2 arrives, call 1 wakes to find generation 2 and leaves the
    // clean-up to call 2.
    if (!self) co_return false;
    // A later call owns the flag, the status and the loops now.
    if (generation != d->anchorGeneration) co_return ready;
    setApplyingAnchors(false);
    if (ready) {
        setStatus(QStringLiteral("idle"));
        // Music may have stopped during the wait. Restarting moves the loops from the old
        // controller to the new one.
        if (m_isRunning) startLoops();
        co_return true;
    }

    // The engine could not encode the new sound, so it still plays the old one: the
    // model goes back to naming and steering that.
    setStatus(QStringLiteral("anchor encoding failed"));
    setAnchors(previousAnchors);
    setActiveSelection(previousSelection);
    setCurrentIdentity(previousIdentity);
    installController(previousController);
    if (!m_applyingPreset)  // a kept sound puts its own clip back
        setAudioPrompt(previousAudio);
    if (m_isRunning) {
        // The failed anchors were the last ones sent, so the old ones are sent again, and the
        // loops restart on the restored controller.
        condition(anchorWeights(m_slider, int(previousAnchors.size())), previousAnchors, kAnchorCrossfade);
        startLoops();
    }
    co_return false;
}

void AppModel::setInstrumentalLock(bool on)
{
    setInstrumentalLockValue(on);
    // The same anchors are sent again because condition() adds or omits the suffix as it sends.
    // When stopped, the next start picks up the change.
    if (m_isRunning) condition(anchorWeights(m_slider, int(m_anchors.size())), m_anchors, kAnchorCrossfade);
}

}  // namespace quietlume
