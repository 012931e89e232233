pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design

// A window's scrolling column over the ground colour and the groove echo: the
// content is inset 45 on every side, 28 between its children, and scrolls whole.
Rectangle {
    id: root

    default property alias content: column.data
    property real energy: 0
    property bool lit: false
    property bool animated: false
    property alias flickable: flick

    color: Qlm.ground

    GrooveEcho {
        anchors.fill: parent
        strength: 0.4
        energy: root.energy
        lit: root.lit
        animated: root.animated
        dark: Theme.dark
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 90
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: column
            x: 45
            y: 45
            width: flick.width - 90
            spacing: 28
        }
    }

    // The scroll indicator, shown whenever the column is taller than the window.
    Rectangle {
        visible: flick.contentHeight > flick.height
        x: root.width - 7
        width: 4
        radius: 2
        color: Qlm.inkFaint
        opacity: 0.5
        y: flick.visibleArea.yPosition * root.height
        height: flick.visibleArea.heightRatio * root.height
    }
}
