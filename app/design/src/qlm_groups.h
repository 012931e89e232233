#pragma once

// The groups of the Qlm singleton as QML sees them: Qlm.space.base,
// Qlm.motion.settle.duration, Qlm.dark.ink and so on. All read-only. The token
// groups are generated (qlm_token_objects.h); the fonts are made here.

#include "qlm_token_objects.h"
#include "qlm_tokens.h"

#include <QFont>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace quietlume {

// Design sizes are in logical pixels (what the design calls points); fonts take
// whole pixel sizes so that text matches the layout whatever the screen's DPI.
int designPixels(qreal size);

class QlmFonts : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QFont eyebrow READ eyebrow CONSTANT)
    Q_PROPERTY(qreal eyebrowTracking MEMBER m_tracking CONSTANT)
public:
    using QObject::QObject;
    // Weights are QFont's (Font.Medium in QML).
    Q_INVOKABLE QFont clock(qreal size) const;
    Q_INVOKABLE QFont serif(qreal size, int weight) const;
    Q_INVOKABLE QFont ui(qreal size, int weight) const;
    QFont eyebrow() const;

private:
    qreal m_tracking = qlm::font::kEyebrowTracking;
};

}  // namespace quietlume
