#pragma once

// The crate row's state and decisions: which sleeves stand in it and in what order,
// which one is in hand, whether the crate is open, the settle onto the rest sleeve,
// the drift back four seconds after the pointer leaves, choosing, and the naming
// field that keeps the sound that plays. The row in QML only lays the cards out,
// reports where they stand and scrolls when asked.

#include "crate_rules.h"

#include <QAbstractListModel>
#include <QTimer>

#include <functional>

namespace quietlume {

class CrateModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(bool open READ isOpen NOTIFY openChanged)
    Q_PROPERTY(bool hovering READ hovering NOTIFY hoveringChanged)
    Q_PROPERTY(bool naming READ naming NOTIFY namingChanged)
    Q_PROPERTY(QString newName READ newName WRITE setNewName NOTIFY newNameChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY sourceChanged)
    Q_PROPERTY(bool applying READ applying NOTIFY sourceChanged)
    Q_PROPERTY(bool settling READ settling NOTIFY settlingChanged)
    Q_PROPERTY(int inHandIndex READ inHandIndex NOTIFY inHandChanged)
    Q_PROPERTY(int restIndex READ restIndex NOTIFY sourceChanged)

public:
    enum Role {
        KeyRole = Qt::UserRole + 1,
        NameRole,
        HouseRole,
        ActiveRole,
        HelpRole,
        HandRole,
        HoveredRole,
        ScaleRole,
        OpacityRole,
        HittableRole,
        NameStrongRole,
        ShowsHandleRole,
    };

    // What the crate does to the world, given by whoever binds it to the app model.
    struct Actions {
        std::function<void(const QString &themeId)> applyTheme;
        std::function<void(const QUuid &presetId)> applyPreset;
        // Either runs `action` at once or parks the start named by `slot`.
        std::function<void(const CrateSlot &slot, std::function<void()> action)> gate;
        std::function<void()> crateOpened;
        std::function<void(const QString &name)> saveCurrent;
        std::function<void(bool inRow)> cursorInRow;
    };

    static constexpr int kSettleStepMs = 40;
    static constexpr int kSettleTries = 25;
    static constexpr int kDriftBackMs = 4000;

    explicit CrateModel(QObject *parent = nullptr);

    void setActions(Actions actions) { m_actions = std::move(actions); }
    // Tests shorten the drift back; the row always uses kDriftBackMs.
    void setDriftBackInterval(int ms) { m_driftTimer.setInterval(ms); }
    // A fresh reading of the sound model; the list, the rest sleeve and the open state
    // follow. `applying` dims the row while a theme or kept sound is being encoded.
    void setSource(const CrateSource &source, bool applying);
    const CrateSource &source() const { return m_source; }
    const QList<Sleeve> &sleeves() const { return m_sleeves; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool isOpen() const;
    bool hovering() const { return m_hovering; }
    bool naming() const { return m_naming; }
    QString newName() const { return m_newName; }
    void setNewName(const QString &name);
    bool canSave() const { return m_source.isRunning || !m_source.currentIdentity.isEmpty(); }
    bool applying() const { return m_applying; }
    bool settling() const { return m_settling; }
    int inHandIndex() const { return indexOf(m_inHand); }
    int restIndex() const { return indexOf(CrateRules::restSlot(m_source)); }
    std::optional<CrateSlot> inHand() const { return m_inHand; }

    // The panel opened or closed: the naming field is dropped either way; opening
    // brings the rest sleeve to the front, closing forgets the pointer.
    Q_INVOKABLE void setPanelOpen(bool open);
    bool panelOpen() const { return m_panelOpen; }
    // A wheel event over the row while the panel is open and the pointer is in the
    // row: the new scroll position; otherwise the old one.
    Q_INVOKABLE double riffle(double contentX, double maxContentX, double angleX, double angleY, double pixelX,
                              double pixelY) const;
    Q_INVOKABLE void setHovering(bool hovering);
    Q_INVOKABLE void hoverAt(double x);
    Q_INVOKABLE void hoverEnded();
    Q_INVOKABLE void clickAt(double x);
    Q_INVOKABLE void choose(int index);
    // The row's visible range and each card's extent, in the row's own coordinates;
    // `bounds` holds lower and upper of every card in list order.
    Q_INVOKABLE void reportViewport(double lower, double upper);
    Q_INVOKABLE void reportEdges(const QList<qreal> &bounds);
    Q_INVOKABLE void beginNaming();
    Q_INVOKABLE void save();
    Q_INVOKABLE void cancelNaming();

signals:
    void openChanged();
    void hoveringChanged();
    void namingChanged();
    void newNameChanged();
    void sourceChanged();
    void settlingChanged();
    void inHandChanged();
    // Scroll the card at `index` to the row's leading edge, gliding or at once.
    void scrollRequested(int index, bool animated);

private:
    int indexOf(const std::optional<CrateSlot> &slot) const;
    CrateRules::HitState hitState() const;
    void setInHand(const std::optional<CrateSlot> &slot);
    void setHoveredSlot(const std::optional<CrateSlot> &slot);
    void setSettling(bool settling);
    void setNaming(bool naming);
    void refreshCards();
    void reach(const std::optional<CrateSlot> &slot, bool animated);
    void presentAtRest();
    void settleStep();
    void settleIfArmed(const std::optional<CrateSlot> &nearest);
    void restartDrift();
    void openMayHaveChanged(bool wasOpen);

    Actions m_actions;
    CrateSource m_source;
    bool m_applying = false;
    QList<Sleeve> m_sleeves;

    std::optional<CrateSlot> m_inHand;
    std::optional<CrateSlot> m_hovered;
    EdgeTable m_edges;
    std::optional<EdgeRange> m_viewport;
    bool m_panelOpen = false;
    bool m_hovering = false;
    bool m_settling = true;
    bool m_naming = false;
    QString m_newName;

    QTimer m_settleTimer;
    int m_settleTry = 0;
    struct DriftKey {
        std::optional<CrateSlot> slot;
        bool hovering = false;
        bool operator==(const DriftKey &) const = default;
    };
    std::optional<DriftKey> m_driftKey;
    QTimer m_driftTimer;
};

}  // namespace quietlume
