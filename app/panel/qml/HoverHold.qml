pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Panel

// Keeps a zone open a moment after the pointer leaves it: `held` turns true the
// instant the pointer enters and false `delay` ms after it left, unless it came
// back. rawHover tells of every entering and leaving. The host animates the
// zone on `held` (and may set it false itself, e.g. when the panel closes).
Item {
    id: root

    default property alias content: holder.data
    property int delay: 250
    property bool held: false
    readonly property bool inside: hover.hovered

    signal rawHover(bool inside)

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    Component.onCompleted: if (!hover.hovered) release.restart()

    HoverHandler {
        id: hover
        onHoveredChanged: {
            if (hover.hovered) {
                release.stop()
                root.held = true
            } else {
                release.restart()
            }
            root.rawHover(hover.hovered)
        }
    }
    Timer {
        id: release
        interval: root.delay
        onTriggered: if (!hover.hovered) root.held = false
    }
    Item {
        id: holder
        anchors.fill: parent
    }
}
