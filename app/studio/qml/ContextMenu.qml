pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design

// A one-item menu opened by a secondary click, closed by any click elsewhere in
// its owner or by leaving it.
Item {
    id: root

    required property string itemText
    signal chosen()

    function openAt(position) {
        x = position.x
        y = position.y
        visible = true
    }

    visible: false
    z: 1001
    width: label.implicitWidth + 28
    height: label.implicitHeight + 10

    Rectangle {
        anchors.fill: parent
        radius: 6
        color: hover.hovered ? Qlm.plasterLit : Qlm.plaster
        border.color: Qlm.brass
        border.width: 1
    }
    Text {
        id: label
        x: 14
        anchors.verticalCenter: parent.verticalCenter
        text: root.itemText
        color: Qlm.ember
        font: Qlm.font.ui(12, Font.Normal)
    }
    HoverHandler {
        id: hover
        onHoveredChanged: if (!hovered) root.visible = false
    }
    TapHandler {
        onTapped: {
            root.visible = false
            root.chosen()
        }
    }
}
