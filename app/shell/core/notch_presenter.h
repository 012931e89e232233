#pragma once

// The state behind the notch window: which of its three faces shows (the
// collapsed bar, a whisper, the expanded panel), the size of the drawn shape,
// the measured height of the expanded content, and the whispers.

#include "notch_metrics.h"
#include "shell_clock.h"

#include <QObject>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QSettings;

namespace quietlume {

class NotchPresenter : public QObject {
    Q_OBJECT
    // `mode` and `whisperText` change together: a whisper of another line is a
    // change of mode.
    Q_PROPERTY(Mode mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(QString whisperText READ whisperText NOTIFY modeChanged)
    Q_PROPERTY(bool collapsed READ isCollapsed NOTIFY modeChanged)
    Q_PROPERTY(bool whispering READ isWhispering NOTIFY modeChanged)
    Q_PROPERTY(bool expanded READ isExpanded NOTIFY modeChanged)
    Q_PROPERTY(bool isHovering READ isHovering WRITE setHovering NOTIFY isHoveringChanged)
    Q_PROPERTY(bool cursorInCrate READ cursorInCrate WRITE setCursorInCrate NOTIFY cursorInCrateChanged)
    Q_PROPERTY(qreal measuredExpandedHeight READ measuredExpandedHeight NOTIFY measuredExpandedHeightChanged)
    // Set just before the height it describes, so a reader of the new height sees it.
    Q_PROPERTY(bool animateHeightChange READ animateHeightChange NOTIFY measuredExpandedHeightChanged)
    Q_PROPERTY(QSizeF contentSize READ contentSize NOTIFY contentSizeChanged)
    // Distance from the screen's top edge to where the panel's content begins.
    Q_PROPERTY(qreal topInset READ topInset CONSTANT)
    Q_PROPERTY(QRectF screenFrame READ screenFrame NOTIFY metricsChanged)
    Q_PROPERTY(qreal menuBarHeight READ menuBarHeight NOTIFY metricsChanged)

public:
    enum class Mode { Collapsed, Whisper, Expanded };
    Q_ENUM(Mode)

    static constexpr qreal kDefaultExpandedHeight = 312;
    static constexpr qreal kStoredHeightMin = 200, kStoredHeightMax = 460;
    static constexpr double kWhisperSeconds = 6.5;
    static constexpr int kWhisperGapMinSeconds = 600, kWhisperGapMaxSeconds = 900;
    static constexpr const char *heightKey = "notchExpandedHeight";

    // `settings` holds the remembered panel height and must outlive the presenter.
    // Without a clock or random source the system's are used.
    explicit NotchPresenter(QSettings *settings, std::shared_ptr<ShellClock> clock = {}, UniformInt random = {},
                            QObject *parent = nullptr);
    ~NotchPresenter() override;

    Mode mode() const { return m_mode; }
    QString whisperText() const { return m_whisperText; }
    bool isCollapsed() const { return m_mode == Mode::Collapsed; }
    bool isWhispering() const { return m_mode == Mode::Whisper; }
    bool isExpanded() const { return m_mode == Mode::Expanded; }
    // A whisper needs its line: setMode(Mode::Whisper) with none is ignored.
    void setMode(Mode mode, const QString &whisper = {});
    Q_INVOKABLE void expand() { setMode(Mode::Expanded); }
    Q_INVOKABLE void collapse() { setMode(Mode::Collapsed); }

    const NotchMetrics &metrics() const { return m_metrics; }
    void setMetrics(const NotchMetrics &metrics);
    QRectF screenFrame() const { return m_metrics.screenFrame; }
    qreal menuBarHeight() const { return m_metrics.menuBarHeight; }

    bool isHovering() const { return m_hovering; }
    void setHovering(bool hovering);
    bool cursorInCrate() const { return m_cursorInCrate; }
    void setCursorInCrate(bool inCrate);

    qreal measuredExpandedHeight() const { return m_measuredHeight; }
    bool animateHeightChange() const { return m_animateHeightChange; }

    // The size of the drawn notch shape for the current state; the window takes
    // clicks only inside it.
    QSizeF contentSize() const;
    qreal topInset() const { return 5; }

    // The thickness of the desktop's tray strip, the collapsed bar's least height.
    qreal statusBarThickness() const { return m_statusBarThickness; }
    void setStatusBarThickness(qreal thickness);

    // The expanded panel's natural content height. Reports within 0.5 of the
    // current height are dropped; heights in 200...460 are remembered when
    // `persist` is true.
    Q_INVOKABLE void reportMeasuredHeight(qreal height, bool persist);

    // Starts (or restarts) the loop that whispers a line every 10 to 15 minutes
    // while the bar is collapsed; `nextLine` may give nothing to skip a turn.
    void startWhispering(std::function<std::optional<QString>()> nextLine);
    // Shows `line` at once, whatever shows now, and collapses it after 6.5 s
    // unless a later whisper or another mode has taken its place.
    Q_INVOKABLE void whisperNow(const QString &line);
    // Like whisperNow(), but never over the expanded panel the user is working
    // in: the line waits until the panel has collapsed, then shows if
    // `stillWanted` (when given) agrees. A newer waiting line replaces an older one.
    void whisperAfterPanel(const QString &line, std::function<bool()> stillWanted = {});

    // Called whenever the drawn size may have changed (the window's hit region).
    void setOnModeChange(std::function<void()> action) { m_onModeChange = std::move(action); }
    // The panel's gear button opens the settings through this.
    void setOnOpenOptions(std::function<void()> action) { m_onOpenOptions = std::move(action); }
    Q_INVOKABLE void openOptions();

signals:
    void modeChanged();
    void metricsChanged();
    void isHoveringChanged();
    void cursorInCrateChanged();
    void measuredExpandedHeightChanged();
    void contentSizeChanged();

private:
    void drawnSizeMayHaveChanged();
    void noteContentSize();
    void scheduleNextWhisperTurn(quint64 loop);
    void whisperTurn(quint64 loop);
    void showWhisper(const QString &line, std::function<void()> afterEnding = {});
    void showWaitingWhisper();

    QSettings *m_settings;
    std::shared_ptr<ShellClock> m_clock;
    UniformInt m_random;

    Mode m_mode = Mode::Collapsed;
    QString m_whisperText;
    NotchMetrics m_metrics = NotchMetrics::placeholder();
    bool m_hovering = false;
    bool m_cursorInCrate = false;
    qreal m_measuredHeight = kDefaultExpandedHeight;
    bool m_animateHeightChange = true;
    std::optional<double> m_lastHeightReport;
    qreal m_statusBarThickness = 24;
    QSizeF m_lastContentSize;

    std::function<void()> m_onModeChange;
    std::function<void()> m_onOpenOptions;
    std::function<std::optional<QString>()> m_nextLine;
    struct WaitingWhisper {
        QString line;
        std::function<bool()> stillWanted;
    };
    std::optional<WaitingWhisper> m_waitingWhisper;
    quint64 m_whisperLoop = 0;   // bumped to cancel the running loop
    quint64 m_whisperToken = 0;  // bumped by every whisper shown
};

}  // namespace quietlume
