pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Studio

// The download step: starts the one-time download the first time it is shown and
// from then on only shows what the coordinator reports.
Item {
    id: root

    required property QtObject download
    signal enterApp()

    // Each showing asks; only the first starts the download.
    onVisibleChanged: if (visible) root.download.startOnce()
    Component.onCompleted: if (visible) root.download.startOnce()

    StepHead {
        id: head
        x: 45
        y: 45
        title: "Quietlume"
        tagline: root.download.headLine
    }

    // Equal room above and below the phase, between the head and the footnote.
    Item {
        id: middle
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 45
        anchors.top: head.bottom
        anchors.bottom: footnote.top
    }

    Column {
        id: phase
        anchors.left: middle.left
        anchors.right: middle.right
        anchors.verticalCenter: middle.verticalCenter
        spacing: 17

        Text {
            objectName: "statusLine"
            width: parent.width
            text: root.download.statusLine
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: root.download.statusIsFailure ? Qlm.ember : Qlm.ink
            font: root.download.statusIsFailure ? Qlm.font.ui(12, Font.Normal) : Qlm.font.serif(14, Font.Normal)
        }

        Item {
            objectName: "progressBar"
            visible: root.download.showsBar
            width: parent.width
            height: 6
            Rectangle {
                anchors.fill: parent
                radius: 3
                color: Qlm.ink
                opacity: 0.12
            }
            Rectangle {
                objectName: "progressFill"
                height: parent.height
                radius: 3
                color: Qlm.ember
                width: root.download.indeterminate ? parent.width * 0.3
                                                   : Math.max(2, parent.width * root.download.fraction)
                Behavior on width { MotionAnimation { motion: Qlm.motion.breath } }
            }
        }

        Row {
            objectName: "progressLine"
            visible: root.download.showsProgress
            width: parent.width
            Text {
                id: done
                text: root.download.progressDone
                color: Qlm.inkFaint
                font: Qlm.font.ui(11, Font.Normal)
            }
            Item { width: parent.width - done.width - right.width; height: 1 }
            Text {
                id: right
                objectName: "progressRight"
                text: root.download.progressRight
                color: Qlm.inkFaint
                font: Qlm.font.ui(11, Font.Normal)
            }
        }

        Item {
            visible: root.download.showsPlay
            width: parent.width
            height: play.height + 4
            CapsuleAction {
                id: play
                objectName: "playButton"
                y: 4
                label: "Play"
                help: "Drop the needle and start the clock"
                onClicked: root.enterApp()
            }
        }

        Row {
            objectName: "retryLine"
            visible: root.download.statusIsFailure
            width: parent.width
            spacing: 11
            Text {
                id: kept
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - retry.width - parent.spacing
                text: root.download.keptSoFar
                wrapMode: Text.Wrap
                color: Qlm.inkFaint
                font: Qlm.font.ui(10, Font.Normal)
            }
            Pressable {
                id: retry
                objectName: "retryButton"
                anchors.verticalCenter: parent.verticalCenter
                visible: root.download.showsRetry
                onClicked: root.download.retry()
                Text { text: "Try again"; color: Qlm.ink; font: Qlm.font.ui(12, Font.DemiBold) }
            }
        }
    }

    // One sentence a line: as wide as the longer one, so the wrap falls between
    // them and never leaves a word alone on the second line.
    TextMetrics {
        id: firstSentence
        font: footnote.font
        text: "Everything runs on your computer."
    }
    TextMetrics {
        id: secondSentence
        font: footnote.font
        text: "Nothing you type or play ever leaves it."
    }
    Text {
        id: footnote
        objectName: "footnote"
        anchors.left: middle.left
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 45
        width: Math.min(middle.width, Math.ceil(Math.max(firstSentence.advanceWidth, secondSentence.advanceWidth)) + 1)
        text: firstSentence.text + " " + secondSentence.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Qlm.inkFaint
        font: Qlm.font.ui(10, Font.Normal)
    }
}
