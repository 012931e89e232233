pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design

// The first-run window: asks once before fetching the music model, then gives
// the window over to the download screen. There is no way back to the question.
Rectangle {
    id: root

    required property QtObject delegate
    required property QtObject download
    property QtObject appModel: null
    property QtObject preferences: null
    // Set once "Download" is clicked.
    property bool consented: false

    implicitWidth: 460
    implicitHeight: 320
    color: Qlm.ground

    Item {
        id: consent
        anchors.fill: parent
        anchors.margins: 45
        opacity: root.consented ? 0 : 1
        visible: opacity > 0
        Behavior on opacity { MotionAnimation { motion: Qlm.motion.breath } }

        Column {
            width: parent.width
            spacing: 17
            StepHead { title: "Quietlume"; tagline: "One download, then it is yours offline" }
            Text {
                objectName: "consentCopy"
                width: parent.width
                text: root.download ? root.download.consentCopy : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                lineHeightMode: Text.FixedHeight
                lineHeight: font.pixelSize + 3 + 4
                color: Qlm.ink
                font: Qlm.font.serif(14, Font.Normal)
            }
        }
        Row {
            anchors.bottom: parent.bottom
            spacing: 11
            CapsuleAction {
                objectName: "downloadButton"
                label: "Download"
                help: "Fetch the music model once, then generate everything on this computer"
                onClicked: root.consented = true
            }
            Pressable {
                objectName: "quitButton"
                anchors.verticalCenter: parent.verticalCenter
                onClicked: root.delegate.quit()
                Text { text: "Quit"; color: Qlm.inkFaint; font: Qlm.font.ui(11, Font.Normal) }
            }
        }
    }

    OnboardingView {
        objectName: "downloadScreen"
        anchors.fill: parent
        download: root.download
        visible: opacity > 0
        opacity: root.consented ? 1 : 0
        Behavior on opacity { MotionAnimation { motion: Qlm.motion.breath } }
        onEnterApp: root.delegate.enterApp()
    }
}
