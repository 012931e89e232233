pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design

// The frame of every card of the studio and the guide: a brass eyebrow title, a
// faint wrapping subtitle, then the card's content, on the plaster card surface.
Item {
    id: root

    required property string title
    required property string subtitle
    // Extra room between the header and the content (the guide's cards have it).
    property real contentGap: 0
    default property alias content: body.data
    property alias spacing: body.spacing

    implicitHeight: column.implicitHeight + 34

    PlasterCard {
        anchors.fill: parent
        dark: Theme.dark
    }
    Column {
        id: column
        x: 17
        y: 17
        width: root.width - 34
        spacing: 11
        Column {
            width: parent.width
            spacing: 4
            Eyebrow {
                text: root.title
                textFormat: Text.PlainText
                color: Qlm.brass
            }
            Text {
                width: parent.width
                text: root.subtitle
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Qlm.inkFaint
                font: Qlm.font.ui(11, Font.Normal)
            }
        }
        Item { width: 1; height: root.contentGap; visible: root.contentGap > 0 }
        Column {
            id: body
            width: parent.width
            spacing: 11
        }
    }
}
