#pragma once

// The notch panel's decisions that are not words: the surface's shape per mode,
// what the expanded panel shows, when a start must wait for today's tasks, when
// the zones are open, which keys the panel takes, and how a typed prompt or task
// is received.

#include "quietlume/session/rest_lock.h"

#include <QSizeF>
#include <QString>

#include <optional>

namespace quietlume {

// The three things the one notch surface can be.
enum class NotchMode { Collapsed, Whisper, Expanded };

// The drawn surface: its size and the two radii of its outline.
struct SurfaceGeometry {
    double width = 0;
    double height = 0;
    double shoulder = 0;
    double flare = 0;
    friend bool operator==(const SurfaceGeometry &, const SurfaceGeometry &) = default;
};

// Size from the presenter; the shoulder rises when the bar is hovered and opens
// wide when the panel is expanded.
SurfaceGeometry targetGeometry(NotchMode mode, bool hovering, QSizeF contentSize);
// The collapse spring overshoots: for a few frames it asks for negative sizes.
SurfaceGeometry clampedGeometry(const SurfaceGeometry &geometry);

// Which spring carries the surface to a new geometry: a change of mode swoops
// down (or retracts into the bar), a new measured height swoops unless motion is
// reduced or the presenter asked for a jump, hovering the bar breathes.
enum class SurfaceMotion { None, Breath, SwoopDown, Retract };
struct SurfaceChange {
    NotchMode from = NotchMode::Collapsed;
    NotchMode to = NotchMode::Collapsed;
    bool hoverChanged = false;
    bool heightChanged = false;
    bool animateHeight = true;
    bool reduceMotion = false;
};
SurfaceMotion surfaceMotion(const SurfaceChange &change);

// What the expanded surface shows, most urgent first.
enum class ExpandedContent { Summary, OpeningMoment, WorkingPanel };
ExpandedContent expandedContent(bool summaryPending, bool startParked);

// The measured height of the expanded content, as the presenter wants it: less
// the top inset; nothing for a height that is not a layout yet. Only the working
// panel's height is worth remembering across launches.
struct HeightReport {
    double height = 0;
    bool persist = false;
    friend bool operator==(const HeightReport &, const HeightReport &) = default;
};
double expandedTopPadding(bool hasNotch, double notchHeight);
std::optional<HeightReport> heightReport(double measured, bool hasNotch, double notchHeight, ExpandedContent shown);

// Whether a start must first ask for today's tasks.
struct TaskEntryInputs {
    bool pomodoroFilterOn = true;
    bool isRunning = false;
    bool sessionActive = false;
    bool restLocked = false;
    bool summaryPending = false;
    int taskCount = 0;  // done tasks count too
};
bool needsTaskEntry(const TaskEntryInputs &in);

// The presenter's hover flag: the pointer is over the drawn surface while it is
// the collapsed bar. The surface outlives every mode, so its hover report is
// never lost with a face that goes away while hovered.
bool barHovered(bool pointerOnSurface, NotchMode mode);

// The zones open while any of their reasons holds.
bool promptZoneOpen(bool held, bool clicked, bool focused, bool recalling);
bool taskZoneOpen(bool held, bool clicked, bool focused, bool hasCursor);

// The task cursor listens only while the pointer is over the open task zone of
// the expanded panel and no text field of the panel has focus; so an arrow key
// never both recalls a prompt and moves the cursor.
bool taskCursorActive(bool areaHovered, bool zoneOpen, bool anyFieldFocused, bool expanded);

// A typed prompt: ignored when blank, refused with the lock's words while the
// user must rest, otherwise submitted as typed.
struct PromptSubmission {
    enum class Kind { Ignore, Refuse, Submit };
    Kind kind = Kind::Ignore;
    QString status;  // the refusal's status line
    friend bool operator==(const PromptSubmission &, const PromptSubmission &) = default;
};
PromptSubmission promptSubmission(const QString &typed, std::optional<RestLock> lock);

// What the add row's Return means once the store has answered.
enum class TaskEntry { Accepted, Refused, Ignored };
TaskEntry taskEntry(bool added, const QString &typed);

}  // namespace quietlume
