pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Guide
import Quietlume.Studio

// The guide: how the app works, in its own voice. No controls; only scrolling
// moves it, over a still groove echo.
ScrollPage {
    id: root

    property QtObject appModel: null
    property QtObject preferences: null
    property QtObject delegate: null
    property QtObject download: null

    implicitWidth: 480
    implicitHeight: 620
    energy: 0.35

    Column {
        spacing: 4
        bottomPadding: 4
        Text {
            text: "How Quietlume works"
            color: Qlm.ink
            font: Qlm.font.serif(22, Font.Medium)
        }
        Eyebrow { text: "the short version"; color: Qlm.inkFaint }
    }

    Repeater {
        model: GuideCopy.cards
        delegate: StudioCard {
            id: card
            required property var modelData
            width: parent ? parent.width : 0
            title: modelData.title
            subtitle: modelData.subtitle
            contentGap: 4
            Repeater {
                model: card.modelData.rows
                delegate: GuideRow { width: card.width - 34 }
            }
        }
    }
}
