pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design

// A button's look: its content shrinks a little while pressed (not when motion is
// reduced), with the breath spring.
Item {
    id: root

    default property alias content: holder.data
    readonly property alias pressed: tap.pressed
    signal clicked()

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    Item {
        id: holder
        anchors.fill: parent
        scale: tap.pressed ? Qlm.pressedScale : 1
        Behavior on scale { MotionAnimation { motion: Qlm.motion.breath } }
    }
    TapHandler {
        id: tap
        onTapped: root.clicked()
    }
}
