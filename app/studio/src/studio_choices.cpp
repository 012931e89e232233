#include "studio_choices.h"

#include "studio_texts.h"

#include "app_preferences.h"
#include "quietlume/appmodel/app_model.h"
#include "quietlume/presets/curated_themes.h"

namespace quietlume {

StudioChoices::StudioChoices(QObject *parent) : QObject(parent) {}

QObject *StudioChoices::preferencesObject() const
{
    return m_preferences;
}

void StudioChoices::setPreferencesObject(QObject *preferences)
{
    auto *typed = qobject_cast<AppPreferences *>(preferences);
    if (typed == m_preferences)
        return;
    if (m_preferences)
        disconnect(m_preferences, nullptr, this, nullptr);
    m_preferences = typed;
    if (typed)
        connect(typed, &AppPreferences::appearanceModeChanged, this, &StudioChoices::appearanceTilesChanged);
    emit preferencesChanged();
    emit appearanceTilesChanged();
}

QObject *StudioChoices::appModelObject() const
{
    return m_model;
}

void StudioChoices::setAppModelObject(QObject *model)
{
    auto *typed = qobject_cast<AppModel *>(model);
    if (typed == m_model)
        return;
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = typed;
    if (typed) {
        connect(typed, &AppModel::stimulusOnChanged, this, &StudioChoices::filtersChanged);
        connect(typed, &AppModel::presetsChanged, this, &StudioChoices::presetsChanged);
    }
    emit appModelChanged();
    emit filtersChanged();
    emit presetsChanged();
}

QVariantList StudioChoices::appearanceTiles() const
{
    const QString current = m_preferences ? m_preferences->appearanceModeName() : QStringLiteral("system");
    QVariantList tiles;
    for (const QString &mode : AppPreferences::appearanceModeNames())
        tiles.append(QVariantMap{{"mode", mode},
                                 {"label", studio_texts::appearanceLabel(mode)},
                                 {"glyph", studio_texts::appearanceGlyph(mode)},
                                 {"active", mode == current}});
    return tiles;
}

QVariantList StudioChoices::filters() const
{
    QVariantList list;
    for (Stimulus stimulus : kAllStimuli)
        list.append(QVariantMap{{"name", QString::fromLatin1(rawValue(stimulus).data())},
                                {"label", studio_texts::filterLabel(stimulus)},
                                {"explanation", studio_texts::filterExplanation(stimulus)},
                                {"on", m_model ? m_model->isStimulusOn(stimulus) : true}});
    return list;
}

QVariantList StudioChoices::presets() const
{
    QVariantList list;
    if (!m_model)
        return list;
    for (const Preset &preset : m_model->presets()) {
        const QString id = preset.id.toString(QUuid::WithoutBraces);
        list.append(QVariantMap{{"id", id}, {"name", preset.name}});
    }
    return list;
}

QVariantList StudioChoices::houseSounds()
{
    QVariantList list;
    for (const CuratedTheme &theme : CuratedThemes::all())
        list.append(QVariantMap{{"id", theme.id}, {"name", theme.name}, {"blurb", theme.blurb}});
    return list;
}

void StudioChoices::pickAppearance(const QString &mode)
{
    if (m_preferences)
        m_preferences->setAppearanceModeName(mode);
}

void StudioChoices::flipFilter(const QString &name)
{
    const auto stimulus = stimulusFromRaw(name.toStdString());
    if (m_model && stimulus)
        m_model->setStimulus(*stimulus, !m_model->isStimulusOn(*stimulus));
}

void StudioChoices::askDelete(const QString &presetId)
{
    setConfirmingDelete(presetId);
}

void StudioChoices::cancelDelete(const QString &presetId)
{
    if (m_confirmingDelete == presetId)
        setConfirmingDelete(QString());
}

void StudioChoices::confirmDelete(const QString &presetId)
{
    setConfirmingDelete(QString());
    if (!m_model)
        return;
    if (const auto preset = m_model->presetWithId(QUuid::fromString(presetId)))
        m_model->deletePreset(*preset);
}

void StudioChoices::setConfirmingDelete(const QString &id)
{
    if (id == m_confirmingDelete)
        return;
    m_confirmingDelete = id;
    emit confirmingDeleteChanged();
}

} // namespace quietlume
