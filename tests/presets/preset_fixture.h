#pragma once

#include "quietlume/presets/preset.h"

#include <QTimeZone>

namespace quietlume::testing {

// A preset as the app model makes one, with a creation time on a whole second.
inline Preset samplePreset(const QString &name = QStringLiteral("Warm Jazz Piano"),
                           const QDateTime &createdAt = QDateTime(QDate(2026, 12, 14), QTime(23, 19, 34),
                                                                  QTimeZone::utc()))
{
    Preset preset;
    preset.id = QUuid::createUuid();
    preset.name = name;
    preset.createdAt = createdAt;
    preset.anchors = {QStringLiteral("Dusty Warm Vinyl Jazz Piano, Sparse and Slow"),
                      QStringLiteral("Warm Vinyl Jazz Piano Trio, Relaxed Brushed Groove")};
    preset.temperature = 1.1;
    preset.topK = 40;
    preset.cfgMusicCoca = 4.5;
    preset.seedRotation = 3;
    preset.instrumentalLock = true;
    return preset;
}

}  // namespace quietlume::testing
