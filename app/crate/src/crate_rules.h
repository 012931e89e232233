#pragma once

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace quietlume {

// The identity of one sleeve in the crate: the sound on the platter now (when no theme
// or kept sound is in force), a curated theme by id, or a kept sound by id.
struct CrateSlot {
    enum class Kind { Current, Theme, Preset };
    Kind kind = Kind::Current;
    QString themeId;
    QUuid presetId;

    static CrateSlot current() { return {}; }
    static CrateSlot theme(const QString &id) { return {Kind::Theme, id, {}}; }
    static CrateSlot preset(const QUuid &id) { return {Kind::Preset, {}, id}; }

    // A stable text form, so QML can name a sleeve without knowing the kinds.
    QString key() const;

    bool operator==(const CrateSlot &) const = default;
};

struct Sleeve {
    CrateSlot slot;
    QString name;
    bool house = false;   // a curated theme: its card carries a brass outline
    bool active = false;  // the sound in force: choosing it does nothing
    std::optional<QString> help;

    QString helpText() const { return help.value_or(name); }
    bool operator==(const Sleeve &) const = default;
};

// What the crate reads of the sound model, flattened so the rules stay pure.
struct CrateSource {
    struct Theme {
        QString id;
        QString name;
        QString blurb;
        bool active = false;
    };
    struct Kept {
        QUuid id;
        QString name;
        bool active = false;
    };
    bool isRunning = false;
    QString currentIdentity;
    QList<Theme> themes;  // in the curated order
    QList<Kept> kept;     // in the app model's order, newest first
};

// A closed range of x positions in the crate row's coordinates.
struct EdgeRange {
    double lower = 0;
    double upper = 0;
    bool operator==(const EdgeRange &) const = default;
};

// Sleeve extents as last reported, in report order; a later report for a slot
// replaces the earlier one (see mergeEdge).
using EdgeTable = QList<QPair<CrateSlot, EdgeRange>>;
void mergeEdge(EdgeTable &table, const CrateSlot &slot, EdgeRange range);

namespace CrateRules {

// The theme or kept sound in force: themes are asked first, so a theme wins a tie.
std::optional<CrateSlot> activeSlot(const CrateSource &source);

// Display order: the sound in force first (the platter's own sleeve, or the active theme
// or kept sound moved ahead), then the other themes in their order, then the kept sounds.
QList<Sleeve> sleeves(const CrateSource &source);

// Where the row returns to: the sound in force, else the first curated theme.
std::optional<CrateSlot> restSlot(const CrateSource &source);

// Open while the pointer is in the row, or while another sleeve than the rest sleeve
// is at the front.
bool isOpenCrate(bool hovering, const std::optional<CrateSlot> &inHand, const std::optional<CrateSlot> &rest);

struct HitState {
    const EdgeTable *edges = nullptr;
    std::optional<EdgeRange> viewport;
    bool open = false;
    std::optional<CrateSlot> inHand;
    std::optional<CrateSlot> hovered;
};

// The sleeve under x: only inside the visible range, and only the sleeve in hand while
// the crate is closed.
std::optional<Sleeve> sleeveAt(double x, const HitState &state, const QList<Sleeve> &list);

// A click takes the hovered sleeve when there is one, even if the pointer has moved a
// little since the last hover report.
std::optional<Sleeve> sleeveForClick(double x, const HitState &state, const QList<Sleeve> &list);

// The sleeve whose leading edge is nearest at or after x (half a point of slack); past
// every leading edge, the last one.
std::optional<CrateSlot> nearestSleeve(const EdgeTable &table, double x);

// True once the rest sleeve's leading edge sits within half a point of the visible
// range's leading edge.
bool restArrived(const EdgeTable &table, const std::optional<CrateSlot> &rest,
                 const std::optional<EdgeRange> &viewport);

// How a card looks in the row: closed, only the card in hand shows and takes the pointer.
struct InCrateLook {
    double scale = 1;
    double opacity = 1;
    bool hittable = true;
    bool operator==(const InCrateLook &) const = default;
};
InCrateLook inCrateLook(bool hand, bool hovered, bool open);

// The name reads at full strength under the pointer, or on the one sleeve a closed
// crate shows, which also carries the handle.
inline bool nameStrong(bool hand, bool hovered, bool open) { return hovered || (hand && !open); }
inline bool showsHandle(bool hand, bool open) { return hand && !open; }

}  // namespace CrateRules
}  // namespace quietlume

namespace quietlume::CrateRules {

// The row's new scroll position for one wheel event: a mouse wheel's vertical turn
// riffles the row sideways, a touchpad's horizontal swipe moves it as it is. Points
// from a touchpad win over wheel angles; the larger axis decides the direction.
double riffledContentX(double contentX, double maxContentX, double angleX, double angleY, double pixelX, double pixelY);

}  // namespace quietlume::CrateRules
