/*
 * Offers QML the settings that act at once, as lists of maps built afresh on each read. Clicks are
 * passed on to the preferences or the app model, whose change signals are relayed as this object's
 * own so that QML reads the lists again. Besides the two service pointers, the one state kept is
 * the id of the sound awaiting its confirming click, which asking sets and cancelling or
 * confirming clears.
 */
#include "studio_choices.h"

#include "service_slot.h"
#include "studio_texts.h"

#include "app_preferences.h"
#include "quietlume/appmodel/app_model.h"
#include "quietlume/presets/curated_themes.h"

namespace quietlume {

StudioChoices::StudioChoices(QObject *parent) : QObject(parent) {}

QObject *StudioChoices::preferencesObject() const { return m_preferences; }

void StudioChoices::setPreferencesObject(QObject *preferences)
{
    if (!rebindService(m_preferences, preferences, this)) return;
    if (AppPreferences *typed = m_preferences.data())
        connect(typed, &AppPreferences::appearanceModeChanged, this, &StudioChoices::appearanceTilesChanged);
    emit preferencesChanged();
    emit appearanceTilesChanged();
}

QObject *StudioChoices::appModelObject() const { return m_model; }

void StudioChoices::setAppModelObject(QObject *model)
{
    if (!rebindService(m_model, model, this)) return;
    if (AppModel *typed = m_model.data()) {
        connect(typed, &AppModel::stimulusOnChanged, this, &StudioChoices::filtersChanged);
        connect(typed, &AppModel::presetsChanged, this, &StudioChoices::presetsChanged);
    }
    // Sent for a null model too, because the lists change then as well: every filter reads as on
    // and the presets are empty.
    emit appModelChanged();
    emit filtersChanged();
    emit presetsChanged();
}

QVariantList StudioChoices::appearanceTiles() const
{
    const AppPreferences *prefs = m_preferences.data();
    // Without preferences the "system" tile is the one marked active.
    const QString current = prefs ? prefs->appearanceModeName() : QStringLiteral("system");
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
    const AppModel *model = m_model.data();
    // fromLatin1 gets a bare pointer and reads up to a null byte, so the raw name must be
    // null-terminated. That name is also the key flipFilter turns back into a stimulus.
    for (Stimulus stimulus : kAllStimuli)
        list.append(QVariantMap{{"name", QString::fromLatin1(rawValue(stimulus).data())},
                                {"label", studio_texts::filterLabel(stimulus)},
                                {"explanation", studio_texts::filterExplanation(stimulus)},
                                {"on", model ? model->isStimulusOn(stimulus) : true}});
    return list;
}

QVariantList StudioChoices::presets() const
{
    QVariantList list;
    const AppModel *model = m_model.data();
    if (!model) return list;
    for (const Preset &preset : model->presets()) {
        // QML hands this braceless form back to the delete methods, and confirmDelete parses it
        // into a QUuid again.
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
    if (AppPreferences *prefs = m_preferences.data()) prefs->setAppearanceModeName(mode);
}

void StudioChoices::flipFilter(const QString &name)
{
    // An unknown name yields no stimulus, and the click is then ignored, as it is without a model.
    const auto stimulus = stimulusFromRaw(name.toStdString());
    AppModel *model = m_model.data();
    if (model && stimulus) model->setStimulus(*stimulus, !model->isStimulusOn(*stimulus));
}

// Asking about a second sound replaces the first question, so at most one sound waits.
void StudioChoices::askDelete(const QString &presetId) { setConfirmingDelete(presetId); }

void StudioChoices::cancelDelete(const QString &presetId)
{
    if (m_confirmingDelete == presetId) setConfirmingDelete(QString());
}

void StudioChoices::confirmDelete(const QString &presetId)
{
    // Withdrawn before the model is consulted, so the question does not linger when there is no
    // model or the preset has already gone.
    setConfirmingDelete(QString());
    AppModel *model = m_model.data();
    if (!model) return;
    // Text that does not parse becomes a null QUuid; a deletion follows only if the model finds a
    // preset for the id.
    if (const auto preset = model->presetWithId(QUuid::fromString(presetId))) model->deletePreset(*preset);
}

void StudioChoices::setConfirmingDelete(const QString &id)
{
    if (id == m_confirmingDelete) return;
    m_confirmingDelete = id;
    emit confirmingDeleteChanged();
}

}  // namespace quietlume
