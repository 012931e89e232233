/*
 * Holds the crate's decisions as functions of their arguments, so the model can ask without side
 * effects. The source determines the active slot, the sleeve order and the rest slot. Reported
 * card edges determine the sleeve nearest the leading edge, what lies under the pointer and
 * whether the rest sleeve has arrived. The remaining rules give a card's look and turn wheel
 * movement into a bounded scroll position.
 */
#include "crate_rules.h"

#include <algorithm>
#include <cmath>

namespace quietlume {

namespace {
// Tolerance for fractional positions: with the viewport starting at 100, a card at 99.6 counts as
// being at the edge.
constexpr double kEdgeSlack = 0.5;

// The pointer refers into the table and holds until the table changes; null means the slot has no
// edge.
const EdgeRange *findEdge(const EdgeTable &table, const CrateSlot &slot)
{
    for (const auto &entry : table)
        if (entry.first == slot) return &entry.second;
    return nullptr;
}

std::optional<Sleeve> sleeveWithSlot(const QList<Sleeve> &list, const CrateSlot &slot)
{
    for (const Sleeve &s : list)
        if (s.slot == slot) return s;
    return std::nullopt;
}
}  // namespace

QString CrateSlot::key() const
{
    switch (kind) {
        case Kind::Current: return QStringLiteral("current");
        // The prefixes keep a theme and a preset apart even if their ids have the same text.
        case Kind::Theme: return QStringLiteral("theme:") + themeId;
        case Kind::Preset: return QStringLiteral("preset:") + presetId.toString(QUuid::WithoutBraces);
    }
    return {};
}

void mergeEdge(EdgeTable &table, const CrateSlot &slot, EdgeRange range)
{
    // Replacing in place keeps one entry per slot and preserves the table's order.
    for (auto &entry : table) {
        if (entry.first == slot) {
            entry.second = range;
            return;
        }
    }
    table.append({slot, range});
}

namespace CrateRules {

std::optional<CrateSlot> activeSlot(const CrateSource &source)
{
    // Themes are searched before kept sounds, so if several are marked active the first theme
    // wins.
    for (const auto &theme : source.themes)
        if (theme.active) return CrateSlot::theme(theme.id);
    for (const auto &kept : source.kept)
        if (kept.active) return CrateSlot::preset(kept.id);
    return std::nullopt;
}

QList<Sleeve> sleeves(const CrateSource &source)
{
    QList<Sleeve> result;
    const std::optional<CrateSlot> active = activeSlot(source);
    // The extra sleeve stands for a playing sound that matches no theme or kept entry; it needs a
    // name to show.
    if (!active && source.isRunning && !source.currentIdentity.isEmpty())
        result.append(
            {CrateSlot::current(), source.currentIdentity, false, true, QStringLiteral("What's on the platter now")});

    QList<Sleeve> catalogue;
    for (const auto &theme : source.themes)
        catalogue.append({CrateSlot::theme(theme.id), theme.name, true, theme.active, theme.blurb});
    for (const auto &kept : source.kept)
        catalogue.append({CrateSlot::preset(kept.id), kept.name, false, kept.active, std::nullopt});

    if (active) {
        // The active sleeve moves to the front and the others keep their order: A, B, C with C
        // active becomes C, A, B. The loop ends after the removal because the indexes have
        // shifted.
        for (qsizetype i = 0; i < catalogue.size(); ++i) {
            if (catalogue[i].slot == *active) {
                result.append(catalogue.takeAt(i));
                break;
            }
        }
    }
    result.append(catalogue);
    return result;
}

std::optional<CrateSlot> restSlot(const CrateSource &source)
{
    // These cases mirror the order of the sleeves, so the rest slot is the first one listed. Kept
    // sounds alone, with none active, give no rest slot.
    if (auto active = activeSlot(source)) return active;
    if (source.isRunning && !source.currentIdentity.isEmpty()) return CrateSlot::current();
    if (!source.themes.isEmpty()) return CrateSlot::theme(source.themes.first().id);
    return std::nullopt;
}

bool isOpenCrate(bool hovering, const std::optional<CrateSlot> &inHand, const std::optional<CrateSlot> &rest)
{
    if (hovering) return true;
    return inHand.has_value() && inHand != rest;
}

std::optional<Sleeve> sleeveAt(double x, const HitState &state, const QList<Sleeve> &list)
{
    if (state.viewport && (x < state.viewport->lower || x > state.viewport->upper)) return std::nullopt;
    if (!state.edges) return std::nullopt;
    for (const auto &[slot, range] : *state.edges) {
        if (range.lower > x || range.upper < x) continue;
        // In a closed crate just the sleeve in hand can be hit.
        if (!state.open && state.inHand != slot) continue;
        // The overlap must be more than a shared edge: a card from 100 to 200 is not hit at 200
        // when the viewport starts there.
        if (state.viewport && !(range.lower < state.viewport->upper && state.viewport->lower < range.upper)) continue;
        return sleeveWithSlot(list, slot);
    }
    return std::nullopt;
}

std::optional<Sleeve> sleeveForClick(double x, const HitState &state, const QList<Sleeve> &list)
{
    // The highlighted sleeve takes the click even if the cards have moved under the pointer. If it
    // has left the list, the position decides.
    if (state.hovered)
        if (auto hovered = sleeveWithSlot(list, *state.hovered)) return hovered;
    return sleeveAt(x, state, list);
}

std::optional<CrateSlot> nearestSleeve(const EdgeTable &table, double x)
{
    const std::pair<CrateSlot, EdgeRange> *best = nullptr;
    // Prefers the leftmost card starting at or after x. With cards at -50, 70 and 190 and x at 0,
    // that is 70. At x 200 none qualifies, so the loop below takes the rightmost start, 190.
    for (const auto &entry : table)
        if (entry.second.lower >= x - kEdgeSlack && (!best || entry.second.lower < best->second.lower)) best = &entry;
    if (!best)
        for (const auto &entry : table)
            if (!best || entry.second.lower > best->second.lower) best = &entry;
    if (!best) return std::nullopt;
    return best->first;
}

bool restArrived(const EdgeTable &table, const std::optional<CrateSlot> &rest, const std::optional<EdgeRange> &viewport)
{
    if (!rest || !viewport) return false;
    const EdgeRange *edge = findEdge(table, *rest);
    return edge && std::abs(edge->lower - viewport->lower) <= kEdgeSlack;
}

InCrateLook inCrateLook(bool hand, bool hovered, bool open)
{
    InCrateLook look;
    look.scale = open ? 0.94 : 1.0;
    // Hover wins, then an open crate dims its cards to 0.7. When closed, the sleeve in hand is
    // fully visible and unhovered others vanish.
    look.opacity = hovered ? 1.0 : open ? 0.7 : hand ? 1.0 : 0.0;
    look.hittable = hand || open;
    return look;
}

}  // namespace CrateRules
}  // namespace quietlume

namespace quietlume::CrateRules {

namespace {
// One notch of a mouse wheel (120 eighths of a degree) moves the row by 60 points,
// about half a sleeve.
constexpr double kPointsPerAngleUnit = 0.5;

// Uses one axis instead of summing both, so a slanted gesture does not count twice; on a tie y
// wins.
double dominant(double x, double y) { return std::abs(x) > std::abs(y) ? x : y; }
}  // namespace

double riffledContentX(double contentX, double maxContentX, double angleX, double angleY, double pixelX, double pixelY)
{
    // Pixel deltas are used directly when present, otherwise the angle is scaled. An angleY of
    // -120 moves the row from 100 to 160, or to 150 if that is the maximum.
    const bool fromPoints = pixelX != 0 || pixelY != 0;
    const double delta = fromPoints ? dominant(pixelX, pixelY) : dominant(angleX, angleY) * kPointsPerAngleUnit;
    // A row shorter than its view can give a negative maximum; raising it to 0 keeps the clamp
    // bounds in order.
    return std::clamp(contentX - delta, 0.0, std::max(0.0, maxContentX));
}

}  // namespace quietlume::CrateRules
