pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Panel

// Carries the notch surface's four measures along one curve: give it target
// measures and the motion to travel with (null jumps), and lay the surface out
// from surfaceWidth, surfaceHeight, shoulder and flare, which move in step.
// Springs overshoot, so the measures never go below zero.
Item {
    id: root

    default property alias content: holder.data
    property real targetWidth: 0
    property real targetHeight: 0
    property real targetShoulder: 0
    property real targetFlare: 0
    property QtObject motion: null

    readonly property real surfaceWidth: Math.max(0, root.animatedWidth)
    readonly property real surfaceHeight: Math.max(0, root.animatedHeight)
    readonly property real shoulder: Math.max(0, root.animatedShoulder)
    readonly property real flare: Math.max(0, root.animatedFlare)

    property real animatedWidth: root.targetWidth
    property real animatedHeight: root.targetHeight
    property real animatedShoulder: root.targetShoulder
    property real animatedFlare: root.targetFlare

    Behavior on animatedWidth { enabled: root.motion !== null; MotionAnimation { motion: root.motion ?? Qlm.motion.breath } }
    Behavior on animatedHeight { enabled: root.motion !== null; MotionAnimation { motion: root.motion ?? Qlm.motion.breath } }
    Behavior on animatedShoulder { enabled: root.motion !== null; MotionAnimation { motion: root.motion ?? Qlm.motion.breath } }
    Behavior on animatedFlare { enabled: root.motion !== null; MotionAnimation { motion: root.motion ?? Qlm.motion.breath } }

    width: root.surfaceWidth
    height: root.surfaceHeight

    Item {
        id: holder
        anchors.fill: parent
    }
}
