/*
 * Turns the state of four services (app model, presenter, task store, preferences) into property
 * maps for the QML surface, and turns the surface's taps and keys into calls on them. rewire ties
 * the services' notify signals to refresh, which recomputes the groups and announces those whose
 * values differ; it publishes nothing until all four services are set. Prompt and needle starts
 * pass through gate first, which either lets them go ahead or parks them and opens the panel for
 * task entry. Mode changes also drive hover, the zones and the task cursor.
 */
#include "notch_panel.h"

#include "app_preferences.h"
#include "notch_presenter.h"
#include "panel_clock.h"
#include "panel_labels.h"
#include "quietlume/appmodel/app_model.h"
#include "quietlume/controller/stimulus.h"
#include "session_starter.h"
#include "sight_watch.h"
#include "spin_visibility.h"
#include "task_store.h"
#include "theme.h"

#include <QLoggingCategory>
#include <QMetaProperty>
#include <QQuickItem>

namespace quietlume {

Q_LOGGING_CATEGORY(lcPanel, "com.tovik.quietlume.panel")

namespace {

constexpr double kExtendSeconds = 300;

// Replaces `stored` and notifies when the group's values changed.
template <typename Signal>
void publish(QVariantMap &stored, QVariantMap fresh, NotchPanel *panel, Signal signal)
{
    // The maps compare by value, so a refresh that leaves this group as it was sends no signal and
    // QML does not evaluate its bindings again.
    if (stored == fresh) return;
    // Stored before the signal goes out, so a handler that reads the property already gets the new
    // values.
    stored = std::move(fresh);
    emit(panel->*signal)();
}

QString barRightStyle(BarRight::Style style)
{
    switch (style) {
        case BarRight::Style::Rest: return QStringLiteral("rest");
        case BarRight::Style::Playing: return QStringLiteral("playing");
        case BarRight::Style::Idle: break;
    }
    return QStringLiteral("idle");
}

QString motionName(SurfaceMotion motion)
{
    switch (motion) {
        case SurfaceMotion::Breath: return QStringLiteral("breath");
        case SurfaceMotion::SwoopDown: return QStringLiteral("swoopDown");
        case SurfaceMotion::Retract: return QStringLiteral("retract");
        case SurfaceMotion::None: break;
    }
    return QStringLiteral("none");
}

// Each task's place on the board: its column (todo, in progress, done) and its
// row within that column, so a card can glide when its status changes.
QVariantMap cardSlots(const QList<FocusTask> &tasks, int *deepest)
{
    QVariantMap places;
    int rows[3] = {0, 0, 0};
    for (const FocusTask &task : tasks) {
        // The status's numeric value is the column and also the index into rows, so it has to stay
        // within 0 to 2. Tasks in columns 0, 2, 0 get the places [0, 0], [2, 0] and [0, 1], and
        // deepest becomes 2.
        const int column = static_cast<int>(task.status);
        // Map keys are case-sensitive: whoever looks up a card must spell its id the same way, in
        // upper case and without braces.
        places.insert(task.id.toString(QUuid::WithoutBraces).toUpper(), QVariantList{column, rows[column]++});
    }
    *deepest = std::max({rows[0], rows[1], rows[2]});
    return places;
}

QString contentName(ExpandedContent content)
{
    switch (content) {
        case ExpandedContent::Summary: return QStringLiteral("summary");
        case ExpandedContent::OpeningMoment: return QStringLiteral("opening");
        case ExpandedContent::WorkingPanel: break;
    }
    return QStringLiteral("working");
}

}  // namespace

// The state and the starter are children of this object and are destroyed with it. The connections
// made here last as long as the panel; those to the services are kept apart in m_connections,
// because they are replaced whenever a service changes.
NotchPanel::NotchPanel(QObject *parent)
    : QObject(parent), m_state(new PanelState(this)), m_starter(new SessionStarter(this))
{
    connect(m_state, &PanelState::promptChanged, this, &NotchPanel::refresh);
    connect(m_state, &PanelState::taskAreaHoveredChanged, this, &NotchPanel::refreshCursorActive);
    connect(m_state, &PanelState::taskZoneOpenChanged, this, &NotchPanel::refreshCursorActive);
    connect(SpinVisibility::instance(), &SpinVisibility::screensAwakeChanged, this, &NotchPanel::refresh);
}

NotchPanel::~NotchPanel() = default;

void NotchPanel::setSightItem(QQuickItem *item)
{
    if (m_sightItem == item) return;
    delete m_sight;  // owned by the item it watched
    m_sightItem = item;
    // Without an item there is no watch, and refresh then takes the panel as uncovered, leaving
    // only the state of the screens to hold the clocks.
    m_sight = item ? new SightWatch(item) : nullptr;
    if (m_sight) connect(m_sight, &SightWatch::changed, this, &NotchPanel::refresh);
    emit sightItemChanged();
    refresh();
}

QObject *NotchPanel::appModelObject() const { return m_model; }
QObject *NotchPanel::presenterObject() const { return m_presenter; }
QObject *NotchPanel::taskStoreObject() const { return m_taskStore; }
QObject *NotchPanel::preferencesObject() const { return m_prefs; }
QObject *NotchPanel::starterObject() const { return m_starter; }

void NotchPanel::setAppModelObject(QObject *model)
{
    if (m_model == model) return;
    // An object of another type casts to null and counts as no service. rewire runs even then, so
    // the connections to the previous model are dropped.
    m_model = qobject_cast<AppModel *>(model);
    rewire();
}

void NotchPanel::setPresenterObject(QObject *presenter)
{
    if (m_presenter == presenter) return;
    m_presenter = qobject_cast<NotchPresenter *>(presenter);
    rewire();
}

void NotchPanel::setTaskStoreObject(QObject *tasks)
{
    if (m_taskStore == tasks) return;
    m_taskStore = qobject_cast<TaskStore *>(tasks);
    rewire();
}

void NotchPanel::setPreferencesObject(QObject *preferences)
{
    if (m_prefs == preferences) return;
    m_prefs = qobject_cast<AppPreferences *>(preferences);
    rewire();
}

void NotchPanel::rewire()
{
    // All four services are connected afresh below. Without this step, the ones that stayed the
    // same would be connected twice, and each of their changes would run refresh twice.
    for (const auto &c : std::as_const(m_connections)) disconnect(c);
    m_connections.clear();
    // The starter works on the same services as the panel, so it is handed them on every rewire,
    // nulls included, before the signals and the refresh at the end can lead to a use of it.
    m_starter->setAppModelObject(m_model);
    m_starter->setPreferencesObject(m_prefs);
    m_starter->setTaskStoreObject(m_taskStore);

    // Every observed value of the services may change some word or shape.
    const QMetaMethod refreshSlot = metaObject()->method(metaObject()->indexOfMethod("refresh()"));
    for (QObject *service : {static_cast<QObject *>(m_model), static_cast<QObject *>(m_presenter),
                             static_cast<QObject *>(m_taskStore), static_cast<QObject *>(m_prefs)}) {
        if (!service) continue;
        const QMetaObject *meta = service->metaObject();
        QSet<int> seen;
        for (int i = 0; i < meta->propertyCount(); ++i) {
            const QMetaMethod notify = meta->property(i).notifySignal();
            // Several properties may share one notify signal. Connecting once per signal index
            // keeps a single emission from running refresh once for each of those properties.
            if (notify.isValid() && !seen.contains(notify.methodIndex())) {
                seen.insert(notify.methodIndex());
                m_connections << connect(service, notify, this, refreshSlot);
            }
        }
    }
    if (m_presenter)
        m_connections << connect(m_presenter, &NotchPresenter::modeChanged, this, &NotchPanel::onModeChanged);
    if (TaskStore *const store = m_taskStore) {
        m_connections << connect(store, &TaskStore::tasksChanged, this, &NotchPanel::onTasksChanged);
        // The store's present content becomes the baseline, so the next tasksChanged passes on to
        // the panel state only what differs from it.
        m_openIds = store->openTaskIds();
        m_taskCount = store->count();
    }
    emit servicesChanged();
    emit modeChanged();
    refresh();
}

NotchMode NotchPanel::notchMode() const
{
    NotchPresenter *const presenter = m_presenter;
    if (!presenter) return NotchMode::Collapsed;
    switch (presenter->mode()) {
        case NotchPresenter::Mode::Expanded: return NotchMode::Expanded;
        case NotchPresenter::Mode::Whisper: return NotchMode::Whisper;
        case NotchPresenter::Mode::Collapsed: break;
    }
    return NotchMode::Collapsed;
}

QString NotchPanel::modeName() const
{
    switch (notchMode()) {
        case NotchMode::Expanded: return QStringLiteral("expanded");
        case NotchMode::Whisper: return QStringLiteral("whisper");
        case NotchMode::Collapsed: break;
    }
    return QStringLiteral("collapsed");
}

void NotchPanel::onModeChanged()
{
    // Hover depends on the mode as well as on the pointer, so it is worked out again first: a
    // pointer that has not moved may now give another answer.
    applyHover();
    if (notchMode() == NotchMode::Expanded) {
        // An idle panel opened on a new day starts with a fresh list.
        m_starter->rolloverIfIdle();
    } else {
        // Whisper takes this branch as well as Collapsed: in any mode but Expanded the parked
        // start is cancelled and the zones are closed.
        if (AppModel *const model = m_model) model->cancelParkedStart();
        m_state->closeZones();
    }
    emit modeChanged();
    refreshCursorActive();
    refresh();
}

void NotchPanel::onTasksChanged()
{
    TaskStore *const store = m_taskStore;
    if (!store) return;
    const QStringList open = store->openTaskIds();
    // The ids are saved before the state is told, so a cursor move made in response already steps
    // through the new list. Edits that leave the open ids and the count alone pass through here
    // without effect.
    if (open != m_openIds) {
        m_openIds = open;
        m_state->openTasksChanged(m_openIds);
    }
    // Checked apart from the open ids, since a task can leave the open list while the total stays
    // the same.
    if (store->count() != m_taskCount) {
        m_taskCount = store->count();
        m_state->taskCountChanged(m_taskCount);
    }
}

bool NotchPanel::needsTaskEntry() const
{
    AppModel *const model = m_model;
    TaskStore *const store = m_taskStore;
    if (!model || !store) return false;
    // The qualified name is needed: inside this method a plain needsTaskEntry would find the
    // member, which takes no arguments, and not the free function that holds the rule.
    return quietlume::needsTaskEntry({model->isStimulusOn(Stimulus::pomodoroPhase), model->isRunning(),
                                      model->sessionActive(), model->restLock().has_value(), model->hasPendingSummary(),
                                      store->count()});
}

void NotchPanel::refresh()
{
    AppModel *const model = m_model;
    NotchPresenter *const presenter = m_presenter;
    TaskStore *const store = m_taskStore;
    AppPreferences *const prefs = m_prefs;
    if (!model || !presenter || !store || !prefs) return;
    const NotchMode mode = notchMode();
    const std::optional<RestLock> lock = model->restLock();
    const bool running = model->isRunning();
    const bool active = model->sessionActive();
    const bool endless = prefs->lastSessionChoice().isEndless();
    const ClockInputs clocks{active, endless, model->hudPhase(), prefs->selectedConfig().focusSeconds};
    // Behind the lock screen, on sleeping displays or under windows that cover the
    // panel whole the clocks hold still, so the panel draws nothing there; they
    // catch up the moment it can be seen again.
    const bool seen = SpinVisibility::instance()->screensAwake() && (!m_sight || m_sight->windowUncovered());
    // While the panel cannot be seen, this hands back the clock text already in the map, so a
    // passing second alone does not make the group differ. Before the first publish there is no
    // such text, and the current one is used even when unseen.
    const auto shownClock = [seen](const QVariantMap &published, const QString &now) {
        return seen || !published.contains(QStringLiteral("clock")) ? QVariant(now)
                                                                    : published.value(QStringLiteral("clock"));
    };

    const SurfaceGeometry g = targetGeometry(mode, presenter->isHovering(), presenter->contentSize());
    // Compares with what the previous refresh saw, so it must be built before the m_last fields
    // are overwritten below. Built after them, from and to would be equal and no change of mode or
    // hover would ever start a motion.
    const SurfaceChange change{m_lastMode,
                               mode,
                               presenter->isHovering() != m_lastHover,
                               presenter->measuredExpandedHeight() != m_lastHeight,
                               presenter->animateHeightChange(),
                               Theme::instance()->reduceMotion()};
    // A refresh for any other reason keeps the spring that is carrying the surface.
    if (change.from != change.to || change.hoverChanged || change.heightChanged) m_motion = surfaceMotion(change);
    m_lastMode = mode;
    m_lastHover = presenter->isHovering();
    m_lastHeight = presenter->measuredExpandedHeight();
    publish(m_geometry,
            {{"width", g.width},
             {"height", g.height},
             {"shoulder", g.shoulder},
             {"flare", g.flare},
             {"motion", motionName(m_motion)},
             {"hasNotch", presenter->metrics().hasNotch},
             {"notchWidth", presenter->metrics().notchSize.width()},
             {"notchHeight", presenter->metrics().notchSize.height()}},
            this, &NotchPanel::geometryChanged);

    const BarRight right = barRight(lock, running, model->currentIdentity());
    publish(m_bar,
            {{"clock", shownClock(m_bar, barClock(clocks))},
             {"clockActive", active},
             {"rightText", right.text},
             {"rightStyle", barRightStyle(right.style)},
             {"energy", running ? model->slider() : 0.0},
             {"spinning", running},
             {"whisper", presenter->whisperText()},
             {"restLocked", lock.has_value()}},
            this, &NotchPanel::barChanged);

    // The chips are part of the head group, so a changed label or selection is enough to announce
    // the whole head again. Rebuilding the list costs no signal by itself, because its entries are
    // compared by value.
    QVariantList chips;
    for (const SessionChoice &choice : SessionChoice::allCases())
        chips << QVariantMap{{"key", choice.storageKey()},
                             {"label", prefs->label(choice)},
                             {"selected", choice == prefs->lastSessionChoice()},
                             {"help", choice.help()}};
    const PanelClock big = panelClock(clocks);
    publish(m_head,
            {{"sessionActive", active},
             {"phaseLabel", phaseLabel({active, model->hudPhase(), endless, prefs->label(prefs->lastSessionChoice()),
                                        model->sessionsToday()})},
             {"clock", shownClock(m_head, big.text)},
             {"clockSize", big.pixelSize},
             {"clockDimmed", big.dimmed},
             {"clockMonospaced", big.monospaced},
             {"showExtend", model->canExtendSession() && !endless},
             {"hint", recordHint(running, lock.has_value())},
             {"chips", chips},
             {"restLocked", lock.has_value()}},
            this, &NotchPanel::headChanged);

    const ExpandedContent content = expandedContent(model->hasPendingSummary(), model->hasPendingTaskEntry());
    const StatusLine status = statusLine(model->status(), store->problem());
    publish(m_panel,
            {{"content", contentName(content)},
             {"topPadding", expandedTopPadding(presenter->metrics().hasNotch, presenter->metrics().notchSize.height())},
             {"deadlineShown", prefs->deadlineEnabled()},
             {"deadlineText", deadlineLine(prefs->deadlineLabel())},
             {"deadlineNear", model->deadlineProximity() > 0},
             {"statusText", status.text},
             {"statusShown", status.shown},
             {"recordEnergy", lock ? 0.0 : model->slider()},
             {"recordSpinning", running},
             {"recordBusy", model->busy()},
             {"recordHelp", running ? QStringLiteral("Lift the needle") : QStringLiteral("Drop the needle")},
             {"ceilingLit", running && !lock},
             {"restLocked", lock.has_value()}},
            this, &NotchPanel::panelChanged);

    // An empty field gives the faint glyph even during a rest lock; with text the lock gives
    // "rest", and otherwise it is "ember". The text is not trimmed here, so a single space already
    // counts as typed.
    const QString typed = m_state->prompt();
    const QStringList history = prefs->promptHistory();
    const bool named = identityWords(model->currentIdentity()).has_value();
    publish(m_prompt,
            {{"restText", promptRestText(model->currentIdentity())},
             {"named", named},
             {"dotLit", running && !lock},
             {"dotBreathing", !named},
             {"recallHint", recallHint(history)},
             {"recallShown", !history.isEmpty()},
             {"glyph", typed.isEmpty() ? QStringLiteral("faint")
                       : lock          ? QStringLiteral("rest")
                                       : QStringLiteral("ember")}},
            this, &NotchPanel::promptChanged);

    const int count = store->count(), done = store->doneCount();
    // Filled by cardSlots with the length of the longest column; with no tasks it stays 0.
    int deepest = 0;
    const QVariantMap places = cardSlots(store->tasks(), &deepest);
    publish(m_tasks,
            {{"places", places},
             {"rows", deepest},
             {"restLine", taskRestLine(done, count)},
             {"hasTasks", count > 0},
             {"todoCaption", columnCaption(QStringLiteral("todo"), store->todoCount())},
             {"doingCaption", columnCaption(QStringLiteral("in progress"), store->doingCount())},
             {"doneCaption", columnCaption(QStringLiteral("done"), done)},
             {"hasDone", done > 0},
             {"full", store->isFull()}},
            this, &NotchPanel::tasksChanged);
}

void NotchPanel::barTapped()
{
    if (NotchPresenter *const presenter = m_presenter)
        presenter->setMode(presenter->isExpanded() ? NotchPresenter::Mode::Collapsed : NotchPresenter::Mode::Expanded);
}

void NotchPanel::whisperTapped() { collapse(); }

void NotchPanel::setPointerOnSurface(bool inside)
{
    // The raw pointer state is kept, not just the resulting hover, so that onModeChanged can apply
    // the rule again without waiting for another pointer event.
    m_pointerOnSurface = inside;
    applyHover();
}

void NotchPanel::applyHover()
{
    if (NotchPresenter *const presenter = m_presenter)
        presenter->setHovering(barHovered(m_pointerOnSurface, notchMode()));
}

void NotchPanel::collapse()
{
    if (NotchPresenter *const presenter = m_presenter) presenter->setMode(NotchPresenter::Mode::Collapsed);
}

void NotchPanel::reportHeight(double measured)
{
    NotchPresenter *const presenter = m_presenter;
    AppModel *const model = m_model;
    if (!presenter || !model) return;
    // Picked by the same rule refresh uses for the panel's content, so the measured height is
    // judged against the content that is due on the surface.
    const ExpandedContent content = expandedContent(model->hasPendingSummary(), model->hasPendingTaskEntry());
    const NotchMetrics &metrics = presenter->metrics();
    // heightReport may give nothing for a measurement, and then the presenter keeps the height it
    // has.
    if (const auto report = heightReport(measured, metrics.hasNotch, metrics.notchSize.height(), content))
        presenter->reportMeasuredHeight(report->height, report->persist);
}

void NotchPanel::openOptions()
{
    if (NotchPresenter *const presenter = m_presenter) presenter->openOptions();
}

std::optional<AppModel::ParkedStart> NotchPanel::parkedStart(const QString &kind, const QString &payload) const
{
    // Any kind other than these three falls through to the needle, which ignores the payload and
    // takes the last session choice. Only that case needs the preferences; without them it yields
    // nothing, and gate turns the start down. A payload that is not a valid UUID makes a null id
    // for a preset.
    if (kind == QLatin1String("prompt")) return AppModel::ParkedStart::prompt(payload);
    if (kind == QLatin1String("preset")) return AppModel::ParkedStart::preset(QUuid(payload));
    if (kind == QLatin1String("theme")) return AppModel::ParkedStart::theme(payload);
    if (AppPreferences *const prefs = m_prefs) return AppModel::ParkedStart::needle(prefs->lastSessionChoice());
    return std::nullopt;
}

bool NotchPanel::gate(const QString &kind, const QString &payload)
{
    // True means the caller may start right away. False covers two cases: a service or the start
    // itself is absent and nothing has happened, or the start is parked and the panel is opened
    // for task entry.
    AppModel *const model = m_model;
    NotchPresenter *const presenter = m_presenter;
    const auto start = parkedStart(kind, payload);
    if (!model || !presenter || !start) return false;
    // The rollover comes before the question because it can change the task list, and
    // needsTaskEntry depends on the task count.
    m_starter->rolloverIfIdle();
    if (!needsTaskEntry()) return true;
    // Parked before the mode changes, so whatever the switch sets off already finds it. The switch
    // to Expanded does not cancel it; leaving Expanded later does.
    model->parkStart(*start);
    presenter->setMode(NotchPresenter::Mode::Expanded);
    return false;
}

void NotchPanel::toggleNeedle()
{
    // The payload is empty because a needle start takes its choice from the preferences.
    if (gate(QStringLiteral("needle"), {})) m_starter->dropNeedle();
}

void NotchPanel::proceedFromParkedStart() { m_starter->proceedFromParkedStart(); }

void NotchPanel::dismissSummary()
{
    if (AppModel *const model = m_model) model->dismissSummary();
}

void NotchPanel::chooseSession(const QString &choiceKey)
{
    if (AppPreferences *const prefs = m_prefs) prefs->setLastSessionChoiceKey(choiceKey);
}

void NotchPanel::extendSession()
{
    if (AppModel *const model = m_model) model->extendSession(kExtendSeconds);
}

void NotchPanel::endSession()
{
    if (AppModel *const model = m_model) model->endSessionEarly();
}

void NotchPanel::submitPrompt()
{
    AppModel *const model = m_model;
    AppPreferences *const prefs = m_prefs;
    if (!model || !prefs) return;
    const QString text = m_state->prompt();
    const PromptSubmission submission = promptSubmission(text, model->restLock());
    switch (submission.kind) {
        case PromptSubmission::Kind::Ignore: return;
        case PromptSubmission::Kind::Refuse:
            // The app model answers a prompt during a rest lock with exactly the
            // lock's words in the status line, and changes nothing else.
            model->applyPromptAsync(text);
            return;
        case PromptSubmission::Kind::Submit: break;
    }
    // The prompt enters the history before the gate is asked, so it can be recalled even if its
    // start is only parked. text is a copy made earlier, and the calls below keep using it
    // whatever promptSubmitted does to the field.
    prefs->rememberPrompt(text);
    m_state->promptSubmitted();
    if (gate(QStringLiteral("prompt"), text)) m_starter->playPrompt(text);
}

void NotchPanel::advanceTask(const QString &id)
{
    if (TaskStore *const store = m_taskStore) {
        store->advance(id);
        // Sent whenever there is a store, after the store has handled the id. Removing a task and
        // clearing the completed ones do not send it.
        emit taskMoved();
    }
}

void NotchPanel::sendTaskToTodo(const QString &id)
{
    if (TaskStore *const store = m_taskStore) {
        store->send(id, QStringLiteral("todo"));
        emit taskMoved();
    }
}

void NotchPanel::removeTask(const QString &id)
{
    if (TaskStore *const store = m_taskStore) store->remove(id);
}

void NotchPanel::clearCompleted()
{
    if (TaskStore *const store = m_taskStore) store->clearCompleted();
}

bool NotchPanel::isTextField(const QObject *item)
{
    // The class names are compared as strings, which needs no private Qt headers and also covers
    // derived types such as the Controls' TextField and TextArea. A null item is no text field.
    return item && (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit"));
}

void NotchPanel::setFocusItem(QObject *item)
{
    if (m_focusItem == item) return;
    m_focusItem = item;
    emit focusItemChanged();
    refreshCursorActive();
}

void NotchPanel::refreshCursorActive()
{
    // Hover, the open zone, the focus item and the mode decide together, so a change to any of
    // them has to lead here. The signal goes out only when the combined answer flips.
    const bool active = quietlume::taskCursorActive(m_state->taskAreaHovered(), m_state->taskZoneOpen(),
                                                    isTextField(m_focusItem), notchMode() == NotchMode::Expanded);
    if (active == m_taskCursorActive) return;
    m_taskCursorActive = active;
    emit taskCursorActiveChanged();
}

bool NotchPanel::recallOlderPrompt()
{
    AppPreferences *const prefs = m_prefs;
    // The result tells a key handler whether the key was used. Without preferences it is false,
    // and the key stays with the field.
    return prefs && m_state->recallOlder(prefs->promptHistory());
}

bool NotchPanel::recallNewerPrompt()
{
    AppPreferences *const prefs = m_prefs;
    return prefs && m_state->recallNewer(prefs->promptHistory());
}

// Steps through the cached ids that onTasksChanged last passed to the state, so the cursor and the
// state work on the same list.
bool NotchPanel::moveTaskCursor(int step) { return m_state->moveTaskCursor(step, m_openIds); }

bool NotchPanel::confirmTaskCursor()
{
    const QString id = m_state->cursorTask(m_openIds);
    // An empty id means the cursor rests on no open task; returning false then leaves the confirm
    // key unused.
    if (id.isEmpty()) return false;
    advanceTask(id);
    return true;
}

}  // namespace quietlume
