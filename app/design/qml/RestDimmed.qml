pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design

// Content that fades back while the user must rest; the change eases with the
// settle spring.
Item {
    id: root

    default property alias content: holder.data
    property bool active: false

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    Item {
        id: holder
        anchors.fill: parent
        opacity: Qlm.restOpacity(root.active)
        Behavior on opacity { MotionAnimation { motion: Qlm.motion.settle } }
    }
}
