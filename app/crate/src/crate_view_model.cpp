/*
 * Joins the crate's rules to a live app model. The constructor hands the base class callbacks that
 * look up the model and presenter when they run, so one set of callbacks serves whichever objects
 * are bound later. In the other direction, changes in the model trigger a refresh that rebuilds
 * the whole source snapshot. Starts pass through an optional QML gate, which can hold them back.
 */
#include "crate_view_model.h"

#include "quietlume/appmodel/app_model.h"

#include <QJSEngine>

namespace quietlume {

CrateViewModel::CrateViewModel(QObject *parent) : CrateModel(parent)
{
    Actions actions;
    actions.applyTheme = [this](const QString &id) {
        if (m_model) m_model->applyThemeAsync(id);
    };
    actions.applyPreset = [this](const QUuid &id) {
        if (m_model) m_model->applyPresetAsync(uuidText(id));
    };
    // The start arrives as a continuation. When the gate answers true the action is dropped here,
    // and only the kind and id given to the gate remain to resume it from.
    actions.gate = [this](const CrateSlot &slot, std::function<void()> action) {
        if (!parkedByGate(slot)) action();
    };
    actions.crateOpened = [this] {
        if (m_model) m_model->crateOpened();
    };
    actions.saveCurrent = [this](const QString &name) {
        if (m_model) m_model->saveCurrentAsPreset(name);
    };
    actions.cursorInRow = [this](bool inRow) {
        if (m_presenter) m_presenter->setProperty("cursorInCrate", inRow);
    };
    setActions(std::move(actions));
}

QObject *CrateViewModel::appModelObject() const { return m_model; }

void CrateViewModel::setAppModelObject(QObject *object)
{
    // An object of another type casts to null and so counts as having no model.
    auto *model = qobject_cast<AppModel *>(object);
    if (model == m_model) return;
    // Without this the previous model would keep triggering refreshes after the switch.
    if (m_model) disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (m_model) {
        for (auto signal :
             {&AppModel::isRunningChanged, &AppModel::currentIdentityChanged, &AppModel::presetsChanged,
              &AppModel::activeSelectionChanged, &AppModel::applyingPresetChanged, &AppModel::anchorsChanged})
            connect(m_model, signal, this, &CrateViewModel::refresh);
    }
    // Refreshed before the notification, so listeners already find the new model's sounds.
    refresh();
    emit appModelChanged();
}

void CrateViewModel::setPresenter(QObject *presenter)
{
    if (presenter == m_presenter) return;
    m_presenter = presenter;
    emit presenterChanged();
}

void CrateViewModel::setGate(const QJSValue &gate)
{
    m_gate = gate;
    emit gateChanged();
}

void CrateViewModel::setPanelOpenProperty(bool open)
{
    if (open == panelOpen()) return;
    setPanelOpen(open);
    emit panelOpenChanged();
}

void CrateViewModel::refresh()
{
    CrateSource source;
    const AppModel *model = m_model.data();
    if (!model) {
        setSource(source, false);
        return;
    }
    source.isRunning = model->isRunning();
    source.currentIdentity = model->currentIdentity();
    for (const CuratedTheme &theme : AppModel::themes())
        source.themes.append({theme.id, theme.name, theme.blurb, model->isActive(theme)});
    for (const Preset &preset : model->presets()) source.kept.append({preset.id, preset.name, model->isActive(preset)});
    setSource(source, model->applyingPreset());
}

bool CrateViewModel::parkedByGate(const CrateSlot &slot)
{
    if (!m_gate.isCallable()) return false;
    QJSEngine *engine = qjsEngine(this);
    // An object without a QML engine cannot build the argument, so the start runs ungated.
    if (!engine) return false;
    QJSValue start = engine->newObject();
    const bool theme = slot.kind == CrateSlot::Kind::Theme;
    start.setProperty(QStringLiteral("kind"), theme ? QStringLiteral("theme") : QStringLiteral("preset"));
    start.setProperty(QStringLiteral("id"), theme ? slot.themeId : uuidText(slot.presetId));
    return m_gate.call({start}).toBool();
}

}  // namespace quietlume
