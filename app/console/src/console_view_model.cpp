/*
 * Derives the console's texts and enabled flags from the app model and its audio engine. Attaching
 * a model connects the signals of both objects to one refresh slot, which rebuilds the whole
 * state, swaps it in and announces the fields that differ. The session starters act on the
 * attached model and do nothing without one.
 */
#include "console_view_model.h"

#include "console_text.h"

#include "quietlume/appmodel/app_model.h"
#include "quietlume/audio/quietlume_audio_engine.h"

#include <QMetaMethod>

namespace quietlume {

ConsoleViewModel::ConsoleViewModel(QObject *parent) : QObject(parent) {}

QObject *ConsoleViewModel::model() const { return m_model; }

void ConsoleViewModel::setModel(QObject *model)
{
    // The cast gives null for null and for an object of another type, so either one detaches the
    // current model.
    auto *appModel = qobject_cast<AppModel *>(model);
    if (appModel == m_model) return;
    // Without this the previous model would go on triggering refreshes.
    if (m_model) disconnect(m_model, nullptr, this, nullptr);
    m_model = appModel;
    if (m_model) {
        // Every notify signal of the model and its engine may change a derived text.
        const QMetaMethod refreshSlot = metaObject()->method(metaObject()->indexOfMethod("refresh()"));
        for (QObject *source : {static_cast<QObject *>(m_model.data()), static_cast<QObject *>(&m_model->engine())}) {
            const QMetaObject *meta = source->metaObject();
            // Starting at methodOffset takes the signals declared by the object's own class and
            // leaves out inherited ones such as QObject's destroyed.
            for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
                // The slot takes no arguments, and Qt lets a slot ignore those a signal carries.
                if (meta->method(i).methodType() == QMetaMethod::Signal && meta->method(i).parameterCount() <= 1)
                    connect(source, meta->method(i), this, refreshSlot);
            }
        }
    }
    emit modelChanged();
    refresh();
}

QString ConsoleViewModel::instrumentalTooltip() const { return ConsoleText::instrumentalTooltip(); }

void ConsoleViewModel::startDemoSession()
{
    if (m_model) m_model->startSession(SessionConfig(120, 60, 30));
}

void ConsoleViewModel::startPomodoro()
{
    if (m_model) m_model->startSession(SessionConfig::pomodoro25());
}

void ConsoleViewModel::refresh()
{
    // With no model the last derived values stay as they are.
    if (!m_model) return;
    const AppModel &model = *m_model;
    const auto row = [](const QString &label, const QString &value) {
        return QVariantMap{{QStringLiteral("label"), label}, {QStringLiteral("value"), value}};
    };
    State next;
    next.hudRows = {
        row(QStringLiteral("activity"), ConsoleText::activityRow(model.hudActivity())),
        row(QStringLiteral("phase"), ConsoleText::phaseRow(model.hudPhase())),
        row(QStringLiteral("EMAs"), ConsoleText::emasRow(model.hudState())),
        row(QStringLiteral("last cmd"), ConsoleText::lastCommandRow(model.hudLastCommand(), model.hudLastCommandAgo())),
        row(QStringLiteral("dropped"), ConsoleText::droppedRow(model.engine().droppedFrames())),
        row(QStringLiteral("take"), ConsoleText::takeRow(model.engine().takeCount(), model.engine().seedRotation())),
        row(QStringLiteral("sensing"), ConsoleText::sensingRow()),
    };
    next.transportLabel = ConsoleText::transportLabel(model.isRunning());
    next.modeLine = ConsoleText::modeLine(model.manualMode());
    // The seed label reads the model's seed rotation, while the take row above reads the engine's.
    next.seedLabel = ConsoleText::seedLabel(model.seedRotation());
    next.vinylValue = ConsoleText::vinylValue(model.vinylReseedOn(), model.vinylTakeSeconds());
    next.applyLabel = ConsoleText::applyLabel(model.applyingPreset());
    next.applyAnchorsLabel = ConsoleText::applyAnchorsLabel(model.applyingAnchors());
    next.temperatureText = ConsoleText::parameterValue(model.temperature(), 2);
    next.topKText = ConsoleText::parameterValue(model.topK(), 0);
    next.cfgText = ConsoleText::parameterValue(model.cfgMusicCoca(), 1);
    next.sessionButtonsEnabled = model.isRunning();
    // Ending needs both a running model and an active session; the other session buttons need just
    // the running model.
    next.endSessionEnabled = model.isRunning() && model.sessionActive();

    // The new state goes in before the signals, so a handler that calls a getter already reads the
    // new value.
    const State before = std::exchange(m_state, next);
#define QL_NOTIFY(field, signal) \
    if (before.field != m_state.field) emit signal();
    // The rows are compared as one list: a dropped count going from 3 to 4 fires hudRowsChanged
    // once for the full list and leaves unchanged labels quiet.
    QL_NOTIFY(hudRows, hudRowsChanged)
    QL_NOTIFY(transportLabel, transportLabelChanged)
    QL_NOTIFY(modeLine, modeLineChanged)
    QL_NOTIFY(seedLabel, seedLabelChanged)
    QL_NOTIFY(vinylValue, vinylValueChanged)
    QL_NOTIFY(applyLabel, applyLabelChanged)
    QL_NOTIFY(applyAnchorsLabel, applyAnchorsLabelChanged)
    QL_NOTIFY(temperatureText, temperatureTextChanged)
    QL_NOTIFY(topKText, topKTextChanged)
    QL_NOTIFY(cfgText, cfgTextChanged)
    QL_NOTIFY(sessionButtonsEnabled, sessionButtonsEnabledChanged)
    QL_NOTIFY(endSessionEnabled, endSessionEnabledChanged)
#undef QL_NOTIFY
}

}  // namespace quietlume
