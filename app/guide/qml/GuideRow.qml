pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Guide

// One row of a guide card, drawn by its kind: a paragraph, a named paragraph, a
// sample prompt in a well, a set-off rule, or the reactive filters' list.
Loader {
    id: root

    required property var modelData

    sourceComponent: {
        switch (root.modelData.kind) {
        case "named": return namedRow
        case "example": return exampleRow
        case "rule": return ruleRow
        case "filters": return filtersRow
        }
        return lineRow
    }

    component Paragraph: Text {
        width: root.width
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        lineHeightMode: Text.FixedHeight
        lineHeight: font.pixelSize * 1.3 + 2
        color: Qlm.inkSoft
        font: Qlm.font.ui(12, Font.Normal)
    }

    // Term and sentence flow on as one text, the term in the serif.
    component Named: Text {
        required property string term
        required property string sentence
        wrapMode: Text.Wrap
        textFormat: Text.StyledText
        lineHeightMode: Text.FixedHeight
        lineHeight: font.pixelSize * 1.3 + 2
        color: Qlm.inkSoft
        font: Qlm.font.ui(12, Font.Normal)
        text: GuideCopy.namedText(term, sentence, Qlm.ink)
    }

    Component {
        id: lineRow
        Paragraph { text: root.modelData.text }
    }
    Component {
        id: namedRow
        Named { width: root.width; term: root.modelData.term; sentence: root.modelData.text }
    }
    Component {
        id: exampleRow
        Item {
            width: root.width
            implicitHeight: sample.implicitHeight + 14
            Niche { anchors.fill: parent; radius: 13; depth: 0.75; dark: Theme.dark }
            Text {
                id: sample
                x: 11
                y: 7
                width: parent.width - 22
                text: root.modelData.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Qlm.ink
                font: Qlm.font.serif(13, Font.Normal)
            }
        }
    }
    Component {
        id: ruleRow
        Row {
            width: root.width
            spacing: 11
            Rectangle {
                width: 2
                height: statement.height
                radius: 1
                color: Qlm.brass
                opacity: 0.45
            }
            Paragraph {
                id: statement
                width: root.width - 13
                text: root.modelData.text
                color: Qlm.ink
            }
        }
    }
    Component {
        id: filtersRow
        Column {
            width: root.width
            leftPadding: 11
            spacing: 7
            Repeater {
                model: root.modelData.items
                delegate: Named {
                    required property var modelData
                    width: root.width - 11
                    term: modelData.term
                    sentence: modelData.text
                }
            }
        }
    }
}
