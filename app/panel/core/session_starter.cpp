/*
 * Passes clicks, prompts and parked starts to the app model, then brings the focus session in line
 * with the music. A start that has to wait runs as a coroutine holding a Road: it awaits the app
 * model's call, then finish() applies the session rule to the state of that later moment and emits
 * settled(). A parked start is first sorted by kind and, for a preset or theme, matched to an
 * entry that still exists. The services are weak pointers, so they are checked before use.
 */
#include "session_starter.h"

#include "task_store.h"

#include "app_preferences.h"
#include "quietlume/appmodel/app_model.h"
#include "quietlume/presets/curated_themes.h"
#include "quietlume/session/rest_lock.h"

#include <qcoro/qcorotask.h>

namespace quietlume {

namespace {

// The session rule, on the state the app model is in right now.
void applySessionRule(AppModel &model, const AppPreferences *preferences)
{
    // With this stimulus off, a session is neither started nor paused here.
    if (!model.isStimulusOn(Stimulus::pomodoroPhase)) return;
    switch (NeedleRule::action(model.isRunning(), model.sessionPhaseKind(), model.restLock().has_value())) {
        case NeedleAction::startOrResume:
            // The session's config comes from the preferences, so without them none is started or
            // resumed.
            if (preferences) model.startOrResumeSession(preferences->selectedConfig());
            break;
        case NeedleAction::pause: model.pauseSession(); break;
        case NeedleAction::none: break;
    }
}

// The starter may be gone by the time the app model's call returns (views make
// one on the spot), so the coroutines hold everything weakly and by value.
struct Road {
    // A QPointer turns null when its object is destroyed, which finish() checks after the wait.
    QPointer<SessionStarter> starter;
    QPointer<AppModel> model;
    QPointer<AppPreferences> preferences;
};

void finish(const Road &road)
{
    // The rule runs even if the starter is gone; only the signal needs it.
    if (AppModel *model = road.model.data()) applySessionRule(*model, road.preferences.data());
    if (SessionStarter *starter = road.starter.data()) emit starter->settled();
}

QCoro::Task<> toggleThenSync(Road road)
{
    // A QCoro task starts at once, so the model its caller has just checked is still there. After
    // the co_await that no longer holds, and finish() looks again. Dropping the returned task does
    // not stop the coroutine.
    auto toggled = road.model.data()->toggle();
    co_await toggled;
    finish(road);
}

QCoro::Task<> promptThenSync(Road road, QString text)
{
    // The text is a by-value parameter, so it lives in the coroutine's frame and does not depend
    // on the caller's string.
    auto applied = road.model.data()->applyPrompt(std::move(text));
    co_await applied;
    finish(road);
}

QCoro::Task<> presetThenSync(Road road, Preset preset)
{
    auto applied = road.model.data()->apply(std::move(preset));
    co_await applied;
    finish(road);
}

QCoro::Task<> themeThenSync(Road road, CuratedTheme theme)
{
    auto applied = road.model.data()->apply(std::move(theme));
    co_await applied;
    finish(road);
}

}  // namespace

SessionStarter::SessionStarter(QObject *parent) : QObject(parent) {}

SessionStarter::SessionStarter(AppModel *model, AppPreferences *preferences, TaskStore *tasks, QObject *parent)
    : QObject(parent), m_model(model), m_preferences(preferences), m_tasks(tasks)
{}

void SessionStarter::proceedFromParkedStart()
{
    AppModel *model = m_model.data();
    if (!model) return;
    const std::optional<AppModel::ParkedStart> parked = model->takeParkedStart();
    if (!parked) return;
    const Road road{this, model, m_preferences};
    switch (parked->kind) {
        case AppModel::ParkedStart::Kind::needle:
            if (AppPreferences *preferences = m_preferences.data()) preferences->setLastSessionChoice(parked->choice);
            // With music already playing a toggle would stop it, so only the rule is applied.
            if (model->isRunning()) {
                applySessionRule(*model, m_preferences.data());
                emit settled();
            } else {
                toggleThenSync(road);
            }
            return;
        case AppModel::ParkedStart::Kind::prompt: promptThenSync(road, parked->text); return;
        case AppModel::ParkedStart::Kind::preset: {
            const QList<Preset> presets = model->presets();
            for (const Preset &preset : presets) {
                if (preset.id == parked->presetId) {
                    presetThenSync(road, preset);
                    return;
                }
            }
            break;
        }
        // A theme's id travels in parked->text, the field that holds the words of a parked prompt.
        case AppModel::ParkedStart::Kind::theme:
            for (const CuratedTheme &theme : CuratedThemes::all()) {
                if (theme.id == parked->text) {
                    themeThenSync(road, theme);
                    return;
                }
            }
            break;
    }
    // The kept sound or theme is gone: the start is dropped without a word.
    emit settled();
}

void SessionStarter::dropNeedle()
{
    if (AppModel *model = m_model.data()) toggleThenSync({this, model, m_preferences});
}

void SessionStarter::playPrompt(const QString &text)
{
    if (AppModel *model = m_model.data()) promptThenSync({this, model, m_preferences}, text);
}

void SessionStarter::rolloverIfIdle()
{
    AppModel *model = m_model.data();
    TaskStore *tasks = m_tasks.data();
    if (model && tasks && !model->sessionActive() && !model->hasPendingSummary()) tasks->rolloverIfNeeded(false);
}

void SessionStarter::syncSessionToNeedle()
{
    // Nothing is awaited here, so the rule has run on return and settled() is not emitted.
    if (AppModel *model = m_model.data()) applySessionRule(*model, m_preferences.data());
}

// Defined here because the conversion to QObject needs the full types, which the header only
// declares.
QObject *SessionStarter::appModelObject() const { return m_model; }
QObject *SessionStarter::preferencesObject() const { return m_preferences; }
QObject *SessionStarter::taskStoreObject() const { return m_tasks; }

namespace {

// QML hands the services over as plain objects; one of another type clears the slot.
template <typename T>
bool assignService(QPointer<T> &slot, QObject *object)
{
    T *typed = qobject_cast<T *>(object);
    // Compared after the cast: an object of the wrong type against an empty slot counts as no
    // change, and no signal follows.
    if (typed == slot) return false;
    slot = typed;
    return true;
}

}  // namespace

void SessionStarter::setAppModelObject(QObject *model)
{
    if (assignService(m_model, model)) emit servicesChanged();
}

void SessionStarter::setPreferencesObject(QObject *preferences)
{
    if (assignService(m_preferences, preferences)) emit servicesChanged();
}

void SessionStarter::setTaskStoreObject(QObject *tasks)
{
    if (assignService(m_tasks, tasks)) emit servicesChanged();
}

}  // namespace quietlume
