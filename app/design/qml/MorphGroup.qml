pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design

// Groups plaster surfaces that would morph into one another where the desktop
// offers a glass material; here the content is shown unchanged.
Item {
    id: root

    default property alias content: holder.data
    property real spacing: 0

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    Item {
        id: holder
        anchors.fill: parent
    }
}
