#pragma once

#include "quietlume/session/session_shape.h"

#include <QString>

#include <vector>

namespace quietlume {

// The studio's staged copy of the session shapes and the daily cutoff. Nothing
// in it reaches the preferences until "apply"; whether anything waits is a
// comparison with the stored values, so editing a number away and back is clean.
struct ShapeDraft {
    std::vector<SessionShape> shapes;
    bool deadlineEnabled = false;
    int deadlineMinutes = 1350;  // minutes after midnight

    static constexpr int kLastMinuteOfDay = 1439;

    // What the studio holds before it is first shown: the default shapes, no cutoff, 22:30.
    static ShapeDraft initial();

    int deadlineHour() const { return deadlineMinutes / 60; }
    int deadlineMinute() const { return deadlineMinutes % 60; }
    // Writing one part clamps it to the clock and keeps the other part.
    void setDeadlineHour(int hour);
    void setDeadlineMinute(int minute);

    // "Down tools by 22:30"
    QString deadlineTitle() const;
    // The notch chip's text for slot i of the staged shapes, "-" for a missing slot.
    QString shapeName(int slot) const;

    bool operator==(const ShapeDraft &) const = default;
};

}  // namespace quietlume
