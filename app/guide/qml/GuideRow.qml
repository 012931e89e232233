pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Guide

// One row of a guide card, drawn by its kind: a paragraph, a named paragraph, a
// sample prompt in a well, a set-off rule, or the reactive filters' list.
Item {
    id: root

    required property var modelData
    readonly property string kind: modelData.kind

    implicitHeight: shown.implicitHeight
    readonly property Item shown: kind === "named" ? namedRow
                                : kind === "example" ? exampleRow
                                : kind === "rule" ? ruleRow
                                : kind === "filters" ? filtersRow : lineRow

    component Paragraph: Text {
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        lineHeightMode: Text.FixedHeight
        lineHeight: font.pixelSize * 1.3 + 2
        color: Qlm.inkSoft
        font: Qlm.font.ui(12, Font.Normal)
    }

    // Term and sentence flow on as one text, the term in the serif.
    component Named: NamedParagraph {
        objectName: "namedRow"
        termFont: Qlm.font.serif(13, Font.Medium)
        termColor: Qlm.ink
        sentenceFont: Qlm.font.ui(12, Font.Normal)
        sentenceColor: Qlm.inkSoft
        lineAdvance: sentenceFont.pixelSize * 1.3 + 2
        height: implicitHeight
    }

    Paragraph {
        id: lineRow
        width: root.width
        visible: root.shown === this
        text: root.kind === "line" ? root.modelData.text : ""
    }
    Named {
        id: namedRow
        width: root.width
        visible: root.shown === this
        term: root.kind === "named" ? root.modelData.term : ""
        sentence: root.kind === "named" ? root.modelData.text : ""
    }
    Item {
        id: exampleRow
        width: root.width
        visible: root.shown === this
        implicitHeight: sample.implicitHeight + 14
        Niche { anchors.fill: parent; radius: 13; depth: 0.75; dark: Theme.dark }
        Text {
            id: sample
            x: 11
            y: 7
            width: parent.width - 22
            text: root.kind === "example" ? root.modelData.text : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Qlm.ink
            font: Qlm.font.serif(13, Font.Normal)
        }
    }
    Row {
        id: ruleRow
        width: root.width
        visible: root.shown === this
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
            text: root.kind === "rule" ? root.modelData.text : ""
            color: Qlm.ink
        }
    }
    Column {
        id: filtersRow
        width: root.width
        visible: root.shown === this
        leftPadding: 11
        spacing: 7
        Repeater {
            model: root.kind === "filters" ? root.modelData.items : []
            delegate: Named {
                required property var modelData
                width: root.width - 11
                term: modelData.term
                sentence: modelData.text
            }
        }
    }
}
