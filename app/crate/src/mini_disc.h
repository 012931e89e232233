#pragma once

// The little record at the start of every sleeve card and of the naming field: a
// black disc with one faint groove, a pale label and a brass spindle. The record and
// its groove follow the frame; label and spindle keep their sizes.

#include "design_item.h"

#include <QtQml/qqmlregistration.h>

namespace quietlume {

class MiniDisc : public DesignItem {
    Q_OBJECT
    QML_ELEMENT
public:
    static constexpr double kGrooveInset = 2.5;
    static constexpr double kLabelDiameter = 5.5;
    static constexpr double kSpindleDiameter = 1.6;

    explicit MiniDisc(QQuickItem *parent = nullptr);
    void paint(QPainter *painter) override;
};

}  // namespace quietlume
