/*
 * Stages edits to the session shapes and the cutoff until they are applied. A table of rules pairs
 * each number field with a read and a write on the draft. Field commits and the deadline switch go
 * through setDraft, which notifies the fields and QML and then recomputes the dirty flag. Applying
 * copies the draft to the preferences and the app model, and reverting reloads it from the
 * preferences. Rules and fields share one index, so the order of the rule table must match the
 * field accessors.
 */
#include "shape_draft_model.h"

#include "numeral_rules.h"
#include "service_slot.h"
#include "studio_texts.h"

#include "app_preferences.h"
#include "quietlume/appmodel/app_model.h"

namespace quietlume {
namespace {

// Fills up a short list before indexing, so a write to a slot the draft lacks has somewhere to
// land. The index is unchecked: slot must lie in 0 to slotCount - 1, and normalised must return at
// least slotCount shapes.
SessionShape &shapeAt(ShapeDraft &draft, int slot)
{
    if (draft.shapes.size() < SessionShape::slotCount) draft.shapes = SessionShape::normalised(draft.shapes);
    return draft.shapes[static_cast<size_t>(slot)];
}

// A slot the draft lacks reads as 0; the list is not filled up here, since the draft is const.
int shapeValue(const ShapeDraft &draft, int slot, int SessionShape::*field)
{
    return slot < static_cast<int>(draft.shapes.size()) ? draft.shapes[static_cast<size_t>(slot)].*field : 0;
}

}  // namespace

std::vector<ShapeDraftModel::FieldRule> ShapeDraftModel::fieldRules()
{
    std::vector<FieldRule> rules;
    // Two rules per slot, focus then break, with hour and minute after them: slot 1 sits at
    // indexes 2 and 3. The constants kHourIndex and kMinuteIndex, 6 and 7, fit only while
    // slotCount is 3.
    for (int slot = 0; slot < SessionShape::slotCount; ++slot) {
        rules.push_back({[slot](const ShapeDraft &d) { return shapeValue(d, slot, &SessionShape::focusMinutes); },
                         [slot](ShapeDraft &d, int v) { shapeAt(d, slot).focusMinutes = v; }, SessionShape::kFocusMin,
                         SessionShape::kFocusMax, false});
        rules.push_back({[slot](const ShapeDraft &d) { return shapeValue(d, slot, &SessionShape::breakMinutes); },
                         [slot](ShapeDraft &d, int v) { shapeAt(d, slot).breakMinutes = v; }, SessionShape::kBreakMin,
                         SessionShape::kBreakMax, false});
    }
    rules.push_back({[](const ShapeDraft &d) { return d.deadlineHour(); },
                     [](ShapeDraft &d, int v) { d.setDeadlineHour(v); }, 0, 23, true});
    rules.push_back({[](const ShapeDraft &d) { return d.deadlineMinute(); },
                     [](ShapeDraft &d, int v) { d.setDeadlineMinute(v); }, 0, 59, true});
    return rules;
}

ShapeDraftModel::ShapeDraftModel(QObject *parent) : QObject(parent), m_rules(fieldRules())
{
    for (const FieldRule &rule : m_rules) {
        auto *field = new NumeralEdit([this, read = rule.read] { return read(m_draft); },
                                      [this, write = rule.write](int value) {
                                          // The write goes to a copy because setDraft compares its
                                          // argument with m_draft; changed in place, the two would
                                          // be equal and nobody would be notified.
                                          ShapeDraft next = m_draft;
                                          write(next, value);
                                          setDraft(next);
                                      },
                                      rule.minimum, rule.maximum, rule.pad, this);
        // Typing and focus alter the result of draftWithTyping without touching m_draft, so both
        // have to trigger the comparison.
        connect(field, &NumeralEdit::textChanged, this, &ShapeDraftModel::refreshDirty);
        connect(field, &NumeralEdit::focusedChanged, this, &ShapeDraftModel::refreshDirty);
        m_fields.push_back(field);
    }
}

QObject *ShapeDraftModel::preferencesObject() const { return m_preferences; }

void ShapeDraftModel::setPreferencesObject(QObject *preferences)
{
    // Handing over the current object again stops here, so the connections below are not made
    // twice.
    if (!rebindService(m_preferences, preferences, this)) return;
    if (AppPreferences *typed = m_preferences.data()) {
        for (auto signal : {&AppPreferences::shapesChanged, &AppPreferences::deadlineEnabledChanged,
                            &AppPreferences::deadlineMinutesChanged})
            connect(typed, signal, this, &ShapeDraftModel::refreshDirty);
        connect(typed, &AppPreferences::lastSessionChoiceChanged, this, &ShapeDraftModel::activeChoiceChanged);
    }
    emit preferencesChanged();
    emit activeChoiceChanged();
    // The new service changes what the draft is compared with, but the draft itself stays as it is
    // until it is reverted or the studio is shown.
    refreshDirty();
}

QObject *ShapeDraftModel::appModelObject() const { return m_model; }

void ShapeDraftModel::setAppModelObject(QObject *model)
{
    if (!rebindService(m_model, model, this)) return;
    emit appModelChanged();
}

void ShapeDraftModel::setClock(Now now, QTimeZone zone)
{
    m_now = std::move(now);
    m_zone = std::move(zone);
}

ShapeDraft ShapeDraftModel::draftWithTyping() const
{
    // Works on a copy, so asking does not commit anything. An hour field in focus with "99" in it
    // counts as 23; one with empty text counts as the hour already in the draft.
    ShapeDraft draft = m_draft;
    for (size_t i = 0; i < m_fields.size(); ++i) {
        const NumeralEdit *field = m_fields[i];
        const FieldRule &rule = m_rules[i];
        if (field->focused())
            rule.write(draft, numeral::committed(field->text(), rule.read(draft), rule.minimum, rule.maximum));
    }
    return draft;
}

ShapeDraft ShapeDraftModel::stored() const
{
    const AppPreferences *prefs = m_preferences.data();
    if (!prefs) return ShapeDraft::initial();
    return ShapeDraft{prefs->shapes(), prefs->deadlineEnabled(), prefs->deadlineMinutes()};
}

QStringList ShapeDraftModel::previewNames() const
{
    QStringList names;
    for (const SessionChoice &choice : SessionChoice::allCases())
        names.append(choice.slot() ? m_draft.shapeName(*choice.slot()) : QStringLiteral("endless"));
    return names;
}

// The result is a position in SessionChoice::allCases(), the order previewNames also follows, so
// it picks the matching name. It is -1 without preferences or when the choice is not listed.
int ShapeDraftModel::activeChoice() const
{
    const AppPreferences *prefs = m_preferences.data();
    if (!prefs) return -1;
    const SessionChoice chosen = prefs->lastSessionChoice();
    const auto choices = SessionChoice::allCases();
    for (size_t i = 0; i < choices.size(); ++i)
        if (choices[i] == chosen) return static_cast<int>(i);
    return -1;
}

QString ShapeDraftModel::applyStatus() const { return studio_texts::applyStatus(m_dirty); }

QString ShapeDraftModel::applyHelp() const { return studio_texts::applyHelp(m_dirty); }

NumeralEdit *ShapeDraftModel::focusField(int slot) const
{
    // Focus fields take the even indexes: slot 2 is at 4, with its break field at 5. A slot out of
    // range gives null.
    return slot >= 0 && slot < SessionShape::slotCount ? m_fields[static_cast<size_t>(slot * 2)] : nullptr;
}

NumeralEdit *ShapeDraftModel::breakField(int slot) const
{
    return slot >= 0 && slot < SessionShape::slotCount ? m_fields[static_cast<size_t>(slot * 2 + 1)] : nullptr;
}

void ShapeDraftModel::shown() { revert(); }

void ShapeDraftModel::flipDeadline()
{
    ShapeDraft next = m_draft;
    next.deadlineEnabled = !next.deadlineEnabled;
    setDraft(next);
}

void ShapeDraftModel::apply()
{
    // Typed numbers must reach the draft before the comparison below, or an edit still in a
    // focused field would pass for no change.
    for (NumeralEdit *field : m_fields) field->commitTyping();
    AppPreferences *prefs = m_preferences.data();
    if (!prefs || m_draft == stored()) return;
    // Copied so that the three setters write one consistent draft, even if a slot run by their
    // change signals alters m_draft.
    const ShapeDraft staged = m_draft;
    prefs->setShapes(staged.shapes);
    prefs->setDeadlineEnabled(staged.deadlineEnabled);
    prefs->setDeadlineMinutes(staged.deadlineMinutes);
    if (AppModel *model = m_model.data()) {
        const QDateTime now = m_now();
        // The preferences work out today's cutoff, so they must already hold the new values. One
        // clock reading serves both calls.
        model->setWallClockDeadline(prefs->deadlineToday(now, m_zone));
        model->updateDeadline(now);
    }
    // Reads the values back, so if the preferences adjusted one, the draft takes it over and does
    // not stay dirty.
    setDraft(stored());
}

void ShapeDraftModel::revert()
{
    setDraft(stored());
    // setDraft returns early when the draft already equals the stored values, so leftover typing
    // is dropped and the flag recomputed here in either case.
    for (NumeralEdit *field : m_fields) field->discardTyping();
    refreshDirty();
}

void ShapeDraftModel::setDraft(const ShapeDraft &draft)
{
    if (draft == m_draft) return;
    // Assigned before the notifications, so whoever reads the draft in response sees the new one.
    m_draft = draft;
    for (NumeralEdit *field : m_fields) field->valueChanged();
    emit draftChanged();
    refreshDirty();
}

void ShapeDraftModel::refreshDirty()
{
    const bool dirty = draftWithTyping() != stored();
    if (dirty == m_dirty) return;
    m_dirty = dirty;
    emit dirtyChanged();
}

}  // namespace quietlume
