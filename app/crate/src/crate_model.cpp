/*
 * Keeps the crate row's list, pointer state and scroll requests in step. A new source rebuilds the
 * sleeves, while edge reports from the view decide which sleeve is in hand. That sleeve, the hover
 * flag and the rest slot decide whether the crate is open, so the setters note the open state
 * before a change and compare it afterwards. One timer repeats the jump to the rest sleeve after
 * the panel opens, and another glides back there once the pointer has left. Choices leave through
 * the supplied callbacks.
 */
#include "crate_model.h"

namespace quietlume {

namespace {
// Keys are collected in list order, so comparing two results reveals a sleeve added, removed or
// moved.
QStringList slotKeys(const QList<Sleeve> &sleeves)
{
    QStringList keys;
    keys.reserve(sleeves.size());
    for (const Sleeve &s : sleeves) keys << s.slot.key();
    return keys;
}
}  // namespace

CrateModel::CrateModel(QObject *parent) : QAbstractListModel(parent)
{
    m_settleTimer.setSingleShot(true);
    m_settleTimer.setTimerType(Qt::PreciseTimer);
    // The first step runs directly, and the timer adds up to 24 more at 40 ms intervals. The 25th
    // timeout gives up, so settling ends after about one second even if the rest sleeve never
    // arrives.
    connect(&m_settleTimer, &QTimer::timeout, this, [this] {
        if (++m_settleTry >= kSettleTries) {
            setSettling(false);
            return;
        }
        settleStep();
    });
    m_driftTimer.setSingleShot(true);
    m_driftTimer.setInterval(kDriftBackMs);
    connect(&m_driftTimer, &QTimer::timeout, this, [this] { reach(CrateRules::restSlot(m_source), true); });
}

void CrateModel::setSource(const CrateSource &source, bool applying)
{
    // The old values must be read before m_source is replaced, because the open state and the
    // active slot are both derived from it.
    const bool wasOpen = isOpen();
    const bool firstReading = m_sleeves.isEmpty() && m_source.themes.isEmpty();
    const std::optional<CrateSlot> oldActive = CrateRules::activeSlot(m_source);
    const QStringList oldKeys = slotKeys(m_sleeves);

    m_source = source;
    m_applying = applying;
    const QList<Sleeve> next = CrateRules::sleeves(m_source);
    const QStringList newKeys = slotKeys(next);
    if (newKeys != oldKeys) {
        // A changed set or order needs a full reset, with the list swapped between the begin and
        // end calls as Qt requires. When just the contents differ, dataChanged below lets views
        // keep their delegates.
        beginResetModel();
        m_sleeves = next;
        endResetModel();
    } else if (next != m_sleeves) {
        m_sleeves = next;
        if (!m_sleeves.isEmpty()) emit dataChanged(index(0), index(int(m_sleeves.size()) - 1));
    }
    // Emitted on each reading, because canSave, applying and restIndex all notify through this
    // signal.
    emit sourceChanged();
    openMayHaveChanged(wasOpen);
    // A new sound in force or a new set of sleeves glides the row onto the rest
    // sleeve; the first reading is the row appearing, which the settle handles.
    if (!firstReading && (CrateRules::activeSlot(m_source) != oldActive || newKeys != oldKeys))
        reach(CrateRules::restSlot(m_source), true);
}

// A flat list: a valid parent is a card, and cards have no children.
int CrateModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_sleeves.size()); }

QVariant CrateModel::data(const QModelIndex &idx, int role) const
{
    if (!idx.isValid() || idx.row() >= m_sleeves.size()) return {};
    const Sleeve &s = m_sleeves[idx.row()];
    const bool hand = m_inHand == s.slot;
    const bool hovered = m_hovered == s.slot;
    switch (role) {
        case KeyRole: return s.slot.key();
        case Qt::DisplayRole:
        case NameRole: return s.name;
        case HouseRole: return s.house;
        case ActiveRole: return s.active;
        case HelpRole: return s.helpText();
        case HandRole: return hand;
        case HoveredRole: return hovered;
        // The look depends on the hand, the hover and the open state, so a change in one of them
        // has to go through refreshCards to reach the view.
        case ScaleRole: return CrateRules::inCrateLook(hand, hovered, isOpen()).scale;
        case OpacityRole: return CrateRules::inCrateLook(hand, hovered, isOpen()).opacity;
        case HittableRole: return CrateRules::inCrateLook(hand, hovered, isOpen()).hittable;
        case NameStrongRole: return CrateRules::nameStrong(hand, hovered, isOpen());
        case ShowsHandleRole: return CrateRules::showsHandle(hand, isOpen());
        default: return {};
    }
}

QHash<int, QByteArray> CrateModel::roleNames() const
{
    return {{KeyRole, "key"},
            {NameRole, "name"},
            {HouseRole, "house"},
            {ActiveRole, "active"},
            {HelpRole, "help"},
            {HandRole, "hand"},
            {HoveredRole, "hovered"},
            {ScaleRole, "cardScale"},
            {OpacityRole, "cardOpacity"},
            {HittableRole, "hittable"},
            {NameStrongRole, "nameStrong"},
            {ShowsHandleRole, "showsHandle"}};
}

bool CrateModel::isOpen() const
{
    return CrateRules::isOpenCrate(m_hovering, m_inHand, CrateRules::restSlot(m_source));
}

void CrateModel::setNewName(const QString &name)
{
    if (name == m_newName) return;
    m_newName = name;
    emit newNameChanged();
}

void CrateModel::setPanelOpen(bool open)
{
    m_panelOpen = open;
    setNaming(false);
    setNewName({});
    // A pending settle retry must not scroll a panel that has closed; opening starts a new series
    // below.
    m_settleTimer.stop();
    if (open) {
        presentAtRest();
        return;
    }
    // Taken before the hover flag is cleared, since hovering alone can hold the crate open.
    const bool wasOpen = isOpen();
    if (m_hovering) {
        m_hovering = false;
        emit hoveringChanged();
    }
    setHoveredSlot(std::nullopt);
    openMayHaveChanged(wasOpen);
    restartDrift();
    // Reported on closing even if the pointer was not in the row.
    if (m_actions.cursorInRow) m_actions.cursorInRow(false);
}

double CrateModel::riffle(double contentX, double maxContentX, double angleX, double angleY, double pixelX,
                          double pixelY) const
{
    if (!m_panelOpen || !m_hovering) return contentX;
    return CrateRules::riffledContentX(contentX, maxContentX, angleX, angleY, pixelX, pixelY);
}

void CrateModel::setHovering(bool hovering)
{
    if (hovering == m_hovering) return;
    const bool wasOpen = isOpen();
    m_hovering = hovering;
    emit hoveringChanged();
    if (hovering) {
        // Runs when the pointer enters, even if a sleeve away from rest already held the crate
        // open.
        if (m_actions.crateOpened) m_actions.crateOpened();
    } else {
        setHoveredSlot(std::nullopt);
    }
    openMayHaveChanged(wasOpen);
    restartDrift();
    if (m_actions.cursorInRow) m_actions.cursorInRow(hovering);
}

void CrateModel::hoverAt(double x)
{
    // While a name is being typed, the cards react to neither hover nor clicks.
    if (m_naming) {
        setHoveredSlot(std::nullopt);
        return;
    }
    const auto found = CrateRules::sleeveAt(x, hitState(), m_sleeves);
    setHoveredSlot(found ? std::optional<CrateSlot>(found->slot) : std::nullopt);
}

void CrateModel::hoverEnded() { setHoveredSlot(std::nullopt); }

void CrateModel::clickAt(double x)
{
    if (m_naming) return;
    // The click resolves to a slot first and then to its row; a slot missing from the list gives
    // -1, which choose ignores.
    if (const auto found = CrateRules::sleeveForClick(x, hitState(), m_sleeves)) choose(indexOf(found->slot));
}

void CrateModel::choose(int index)
{
    if (index < 0 || index >= m_sleeves.size()) return;
    // A copy, because the action may lead to a new source that replaces the list.
    const Sleeve sleeve = m_sleeves[index];
    if (sleeve.active) return;
    std::function<void()> action;
    switch (sleeve.slot.kind) {
        case CrateSlot::Kind::Current: return;
        case CrateSlot::Kind::Theme: {
            // The id must still be in the source. The action captures copies of the callback and
            // the id, so it can run after this method has returned.
            const auto known = std::any_of(m_source.themes.begin(), m_source.themes.end(),
                                           [&](const auto &t) { return t.id == sleeve.slot.themeId; });
            if (!known || !m_actions.applyTheme) return;
            action = [apply = m_actions.applyTheme, id = sleeve.slot.themeId] { apply(id); };
            break;
        }
        case CrateSlot::Kind::Preset: {
            const auto known = std::any_of(m_source.kept.begin(), m_source.kept.end(),
                                           [&](const auto &k) { return k.id == sleeve.slot.presetId; });
            if (!known || !m_actions.applyPreset) return;
            action = [apply = m_actions.applyPreset, id = sleeve.slot.presetId] { apply(id); };
            break;
        }
    }
    // Playing, the new sound crossfades in at once; stopped, the panel may first ask
    // for today's tasks and park the start.
    if (m_source.isRunning || !m_actions.gate)
        action();
    else
        m_actions.gate(sleeve.slot, action);
}

// An upper bound below the lower one collapses to an empty range: 50 and 10 become 50 to 50.
void CrateModel::reportViewport(double lower, double upper) { m_viewport = EdgeRange{lower, std::max(lower, upper)}; }

void CrateModel::reportEdges(const QList<qreal> &bounds)
{
    EdgeTable table;
    // Values are read in pairs, and an unpaired last value is ignored: five values describe two
    // cards. Pairs beyond the list are dropped too. Starting from an empty table forgets sleeves
    // that have left the row.
    for (qsizetype i = 0; 2 * i + 1 < bounds.size() && i < m_sleeves.size(); ++i) {
        const double lower = bounds[2 * i];
        mergeEdge(table, m_sleeves[i].slot, {lower, std::max(lower, bounds[2 * i + 1])});
    }
    m_edges = table;
    // Until the view has reported a viewport, the leading edge is taken as 0.
    const double lead = m_viewport ? m_viewport->lower : 0.0;
    const std::optional<CrateSlot> nearest = CrateRules::nearestSleeve(m_edges, lead);
    // With no edges known, the sleeve in hand stays as it is.
    if (!nearest) return;
    if (m_inHand != nearest) setInHand(nearest);
    settleIfArmed(nearest);
}

void CrateModel::beginNaming()
{
    if (canSave()) setNaming(true);
}

void CrateModel::save()
{
    // The name is handed over before the field is cleared.
    if (m_actions.saveCurrent) m_actions.saveCurrent(m_newName);
    setNewName({});
    setNaming(false);
}

void CrateModel::cancelNaming()
{
    setNaming(false);
    setNewName({});
}

int CrateModel::indexOf(const std::optional<CrateSlot> &slot) const
{
    if (!slot) return -1;
    for (int i = 0; i < m_sleeves.size(); ++i)
        if (m_sleeves[i].slot == *slot) return i;
    return -1;
}

// The hit state points at m_edges instead of copying it, so it is meant for immediate use and must
// not outlive the table.
CrateRules::HitState CrateModel::hitState() const { return {&m_edges, m_viewport, isOpen(), m_inHand, m_hovered}; }

void CrateModel::setInHand(const std::optional<CrateSlot> &slot)
{
    if (slot == m_inHand) return;
    // The sleeve in hand is part of the open test, so the old state is noted before the
    // assignment.
    const bool wasOpen = isOpen();
    m_inHand = slot;
    emit inHandChanged();
    refreshCards();
    openMayHaveChanged(wasOpen);
    restartDrift();
}

void CrateModel::setHoveredSlot(const std::optional<CrateSlot> &slot)
{
    if (slot == m_hovered) return;
    m_hovered = slot;
    refreshCards();
}

void CrateModel::setSettling(bool settling)
{
    if (settling == m_settling) return;
    m_settling = settling;
    emit settlingChanged();
}

void CrateModel::setNaming(bool naming)
{
    if (naming == m_naming) return;
    m_naming = naming;
    // Drops the highlight at once instead of waiting for the next pointer move.
    if (naming) setHoveredSlot(std::nullopt);
    emit namingChanged();
}

void CrateModel::refreshCards()
{
    if (!m_sleeves.isEmpty())
        emit dataChanged(
            index(0), index(int(m_sleeves.size()) - 1),
            {HandRole, HoveredRole, ScaleRole, OpacityRole, HittableRole, NameStrongRole, ShowsHandleRole});
}

void CrateModel::reach(const std::optional<CrateSlot> &slot, bool animated)
{
    // A slot that is absent or not in the list asks for no scroll.
    const int at = indexOf(slot);
    if (at < 0) return;
    if (animated) {
        emit scrollRequested(at, true);
        return;
    }
    // The row answers a scroll with a fresh edge report, which may ask for another
    // scroll: let each round finish first.
    QMetaObject::invokeMethod(
        this, [this, at] { emit scrollRequested(at, false); }, Qt::QueuedConnection);
}

void CrateModel::presentAtRest()
{
    // The flag must be set before the first step, which returns at once when settling is off.
    setSettling(true);
    m_settleTry = 0;
    settleStep();
}

void CrateModel::settleStep()
{
    if (!m_settling) return;
    const std::optional<CrateSlot> rest = CrateRules::restSlot(m_source);
    // An edge report may finish the settle between two timeouts. The pending timeout then reaches
    // the settling check above and does not start the timer again.
    if (CrateRules::restArrived(m_edges, rest, m_viewport)) {
        setSettling(false);
        return;
    }
    reach(rest, false);
    m_settleTimer.start(kSettleStepMs);
}

void CrateModel::settleIfArmed(const std::optional<CrateSlot> &nearest)
{
    if (!m_settling) return;
    const std::optional<CrateSlot> rest = CrateRules::restSlot(m_source);
    // Arrival cannot be judged without a rest slot and a viewport, so settling stays on and a
    // later report tries again.
    if (!rest || !m_viewport) return;
    if (nearest == rest && CrateRules::restArrived(m_edges, rest, m_viewport))
        setSettling(false);
    else
        reach(rest, false);
}

void CrateModel::restartDrift()
{
    // The drift task belongs to one (sleeve in hand, hovering) pair: only a change
    // of either restarts it.
    const DriftKey key{m_inHand, m_hovering};
    // Repeated calls with the same pair leave a running timer alone, so they do not push the four
    // seconds back.
    if (m_driftKey && *m_driftKey == key) return;
    m_driftKey = key;
    m_driftTimer.stop();
    // A drift is needed only when the pointer is away and a sleeve other than the rest one is in
    // hand.
    if (m_hovering || !m_inHand || m_inHand == CrateRules::restSlot(m_source)) return;
    m_driftTimer.start();
}

void CrateModel::openMayHaveChanged(bool wasOpen)
{
    // The caller passes the state from before its change; cards are redrawn and the signal sent
    // just when the result differs.
    if (isOpen() == wasOpen) return;
    refreshCards();
    emit openChanged();
}

}  // namespace quietlume
