#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace quietlume {

// What the controller asks of the engine: move the blend to these weights (one per
// anchor, in anchor order) over crossfadeSeconds.
struct ConditioningCommand {
    std::vector<float> weights;
    QStringList anchors;
    double crossfadeSeconds = 0;
    QString reason;  // "initial", "winddown", "lift", "settle" or a stimulus's raw value

    friend bool operator==(const ConditioningCommand &, const ConditioningCommand &) = default;
};

}  // namespace quietlume
