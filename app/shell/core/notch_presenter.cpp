/*
 * Keeps the notch's state and works out the size of the shape to draw from it. The setters drop
 * unchanged values; those that affect the drawn size then let it be recomputed and compared with
 * the last one announced. Whispers from the timed loop, from direct calls and from the waiting
 * slot all go through showWhisper(), which enters Whisper mode and arms a timer to leave it.
 * Collapsing by any route releases a waiting line. Timers can't be withdrawn here, so each carries
 * a counter value and does nothing to the mode or loop once that value is outdated.
 */
#include "notch_presenter.h"

#include "settings_values.h"

#include <QSettings>

#include <algorithm>
#include <cmath>

namespace quietlume {

namespace {

constexpr qreal kHeightDeadBand = 0.5;
constexpr qreal kAnimatedHeightStep = 4;
constexpr double kReportQuietSeconds = 0.07;

bool isStorableHeight(qreal height)
{
    return height >= NotchPresenter::kStoredHeightMin && height <= NotchPresenter::kStoredHeightMax;
}

}  // namespace

NotchPresenter::NotchPresenter(QSettings *settings, std::shared_ptr<ShellClock> clock, UniformInt random,
                               QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_clock(clock ? std::move(clock) : ShellClock::system())
    , m_random(random ? std::move(random) : systemUniformInt())
{
    // A missing or out-of-range stored height leaves the default of 312 in place.
    if (m_settings) {
        const auto stored = settings::readDouble(*m_settings, QString::fromLatin1(heightKey));
        if (stored && isStorableHeight(*stored)) m_measuredHeight = *stored;
    }
    // The baseline for noteContentSize(): without it the first check would announce a change even
    // when the size is the same.
    m_lastContentSize = contentSize();
}

NotchPresenter::~NotchPresenter() = default;

void NotchPresenter::setMode(Mode mode, const QString &whisper)
{
    if (mode == Mode::Whisper && whisper.isEmpty()) return;
    const QString text = mode == Mode::Whisper ? whisper : QString();
    if (mode == m_mode && text == m_whisperText) return;
    m_mode = mode;
    m_whisperText = text;
    // Cleared before modeChanged goes out, so its listeners never see the flag still set outside
    // the panel.
    if (mode != Mode::Expanded) setCursorInCrate(false);
    emit modeChanged();
    drawnSizeMayHaveChanged();
    // Last, because it may call setMode() again: listeners have been told of the collapse before
    // the whisper replaces it.
    if (mode == Mode::Collapsed) showWaitingWhisper();
}

void NotchPresenter::setMetrics(const NotchMetrics &metrics)
{
    if (metrics == m_metrics) return;
    m_metrics = metrics;
    emit metricsChanged();
    // The drawn size reads the menu-bar height; the window relays itself out
    // after a metrics change, so no hit-region callback here.
    noteContentSize();
}

void NotchPresenter::setHovering(bool hovering)
{
    if (hovering == m_hovering) return;
    m_hovering = hovering;
    emit isHoveringChanged();
    drawnSizeMayHaveChanged();
}

void NotchPresenter::setCursorInCrate(bool inCrate)
{
    if (inCrate == m_cursorInCrate) return;
    m_cursorInCrate = inCrate;
    emit cursorInCrateChanged();
}

void NotchPresenter::setStatusBarThickness(qreal thickness)
{
    if (thickness == m_statusBarThickness) return;
    m_statusBarThickness = thickness;
    drawnSizeMayHaveChanged();
}

QSizeF NotchPresenter::contentSize() const
{
    switch (m_mode) {
        case Mode::Expanded: return {560, topInset() + m_measuredHeight};
        case Mode::Whisper: return {430, 49};
        case Mode::Collapsed: break;
    }
    // The tallest wins: a 24 strip, a 30 menu bar and the inset of 5 give a bar 30 high.
    const qreal height = std::max({m_statusBarThickness, m_metrics.menuBarHeight, topInset()});
    return {m_hovering ? 250.0 : 240.0, height};
}

void NotchPresenter::noteContentSize()
{
    const QSizeF size = contentSize();
    if (size != m_lastContentSize) {
        m_lastContentSize = size;
        emit contentSizeChanged();
    }
}

void NotchPresenter::drawnSizeMayHaveChanged()
{
    noteContentSize();
    // Runs even when the size is equal, as when one whisper replaces another and both are 430 by
    // 49.
    if (m_onModeChange) m_onModeChange();
}

void NotchPresenter::reportMeasuredHeight(qreal height, bool persist)
{
    if (!std::isfinite(height)) return;
    const qreal diff = std::abs(height - m_measuredHeight);
    if (diff <= kHeightDeadBand) return;
    const double now = m_clock->now();
    // Only a jump after a quiet spell animates: 312 to 340 does, but 340 to 360 coming 0.03 s
    // later is applied at once. The first report counts as quiet.
    const bool quietBefore = !m_lastHeightReport || now - *m_lastHeightReport >= kReportQuietSeconds;
    m_animateHeightChange = quietBefore && diff >= kAnimatedHeightStep;
    m_lastHeightReport = now;
    m_measuredHeight = height;
    emit measuredExpandedHeightChanged();
    drawnSizeMayHaveChanged();
    // A height of 500 is still used for drawing, just not remembered.
    if (persist && isStorableHeight(height) && m_settings)
        m_settings->setValue(QString::fromLatin1(heightKey), double(height));
}

void NotchPresenter::startWhispering(std::function<std::optional<QString>()> nextLine)
{
    m_nextLine = std::move(nextLine);
    // The new number makes a timer of the earlier loop return without rescheduling, so restarting
    // never leaves two loops running.
    scheduleNextWhisperTurn(++m_whisperLoop);
}

void NotchPresenter::scheduleNextWhisperTurn(quint64 loop)
{
    const int gap = m_random(kWhisperGapMinSeconds * 1000, kWhisperGapMaxSeconds * 1000);
    m_clock->after(gap / 1000.0, this, [this, loop] { whisperTurn(loop); });
}

void NotchPresenter::whisperTurn(quint64 loop)
{
    if (loop != m_whisperLoop) return;
    // Never interrupt the panel or a whisper already showing, and do not even
    // ask for a line then.
    if (m_mode == Mode::Collapsed && m_nextLine) {
        if (const auto line = m_nextLine(); line && !line->isEmpty()) {
            // The next gap starts when this whisper's time is up, so the loop has one timer
            // pending at a time.
            showWhisper(*line, [this, loop] {
                if (loop == m_whisperLoop) scheduleNextWhisperTurn(loop);
            });
            return;
        }
    }
    scheduleNextWhisperTurn(loop);
}

void NotchPresenter::whisperNow(const QString &line) { showWhisper(line); }

void NotchPresenter::whisperAfterPanel(const QString &line, std::function<bool()> stillWanted)
{
    if (line.isEmpty()) return;
    if (m_mode != Mode::Expanded) {
        whisperNow(line);
        return;
    }
    // Held until the mode becomes Collapsed. If a whisper replaces the panel directly, the line
    // shows after that whisper ends.
    m_waitingWhisper = WaitingWhisper{line, std::move(stillWanted)};
}

void NotchPresenter::showWaitingWhisper()
{
    if (!m_waitingWhisper) return;
    // Taken out of the slot before the callback runs, so a line queued from inside it isn't
    // erased. A refused line is dropped, not kept for later.
    const WaitingWhisper waiting = std::move(*m_waitingWhisper);
    m_waitingWhisper.reset();
    if (!waiting.stillWanted || waiting.stillWanted()) whisperNow(waiting.line);
}

void NotchPresenter::showWhisper(const QString &line, std::function<void()> afterEnding)
{
    if (line.isEmpty()) return;
    // Each whisper ends only itself: an earlier one's timer must not cut a later
    // one short.
    const quint64 token = ++m_whisperToken;
    // Repeating the line already showing changes no mode, but the new token extends it: shown at 0
    // s and again at 4 s, it ends at 10.5 s.
    setMode(Mode::Whisper, line);
    m_clock->after(kWhisperSeconds, this, [this, token, afterEnding = std::move(afterEnding)] {
        if (m_mode == Mode::Whisper && token == m_whisperToken) setMode(Mode::Collapsed);
        // Called even if another whisper or the panel took over, otherwise the loop would stop
        // there.
        if (afterEnding) afterEnding();
    });
}

void NotchPresenter::openOptions()
{
    if (m_onOpenOptions) m_onOpenOptions();
}

}  // namespace quietlume
