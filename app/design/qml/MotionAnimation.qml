pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design

// Plays one motion token of Qlm.motion on a number property: its delay, then its
// spring (or ease-out) curve. Use inside a Behavior or with target and property.
SequentialAnimation {
    id: root

    required property QtObject motion
    property alias target: curve.target
    property alias property: curve.property
    property alias to: curve.to

    PauseAnimation { duration: root.motion.delay }
    NumberAnimation {
        id: curve
        duration: root.motion.duration
        easing: root.motion.easing
    }
}
