pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Studio

// Between the deadline and the presets: "apply", "revert" while something waits,
// and what applying will do.
Item {
    id: root

    required property ShapeDraftModel draft

    implicitHeight: Math.max(capsule.implicitHeight, status.implicitHeight)

    ApplyCapsule {
        id: capsule
        objectName: "applyCapsule"
        x: 17
        dirty: root.draft.dirty
        help: root.draft.applyHelp
        onApply: root.draft.apply()
    }
    Item {
        id: revert
        anchors.left: capsule.right
        anchors.leftMargin: 11
        anchors.verticalCenter: parent.verticalCenter
        implicitWidth: revertButton.implicitWidth
        implicitHeight: revertButton.implicitHeight
        visible: opacity > 0
        opacity: root.draft.dirty ? 1 : 0
        Behavior on opacity { MotionAnimation { motion: Qlm.motion.breath } }
        Pressable {
            id: revertButton
            objectName: "revertButton"
            onClicked: root.draft.revert()
            Text {
                text: "revert"
                color: Qlm.inkFaint
                font: Qlm.font.ui(11, Font.Normal)
            }
        }
        HoverHandler { id: revertHover }
        HelpTip { text: "Put these two cards back the way they were"; shown: revertHover.hovered }
    }
    Text {
        id: status
        objectName: "applyStatus"
        anchors.left: revert.right
        anchors.leftMargin: 11
        horizontalAlignment: Text.AlignRight
        wrapMode: Text.Wrap
        anchors.right: parent.right
        anchors.rightMargin: 17
        anchors.verticalCenter: parent.verticalCenter
        text: root.draft.applyStatus
        color: Qlm.inkFaint
        font: Qlm.font.ui(10, Font.Normal)
    }
}
