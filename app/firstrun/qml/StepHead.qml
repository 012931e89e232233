pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design

// The two-line heading of a first-run step: the title, and a tagline in capitals.
Column {
    property alias title: titleText.text
    property alias tagline: taglineText.text

    spacing: 4
    Text {
        id: titleText
        textFormat: Text.PlainText
        color: Qlm.ink
        font: Qlm.font.serif(24, Font.Medium)
    }
    Eyebrow {
        id: taglineText
        textFormat: Text.PlainText
        color: Qlm.brass
    }
}
