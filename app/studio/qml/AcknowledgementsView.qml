pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Studio

// The licences of everything the program links and ships, under the model's
// credit. The file is read again each time the window is shown.
Rectangle {
    id: root

    property QtObject appModel: null
    property QtObject preferences: null
    property QtObject delegate: null
    property QtObject download: null
    property var licenseChunks: AboutInfo.licenseChunks()

    implicitWidth: 620
    implicitHeight: 560
    color: Qlm.ground

    // A window kept by its owner is shown again, not built again.
    readonly property bool windowShown: Window.window ? Window.window.visible : false
    onWindowShownChanged: if (windowShown) root.licenseChunks = AboutInfo.licenseChunks()

    Item {
        id: header
        width: parent.width
        height: title.implicitHeight + 34
        Text {
            id: title
            x: 17
            anchors.verticalCenter: parent.verticalCenter
            text: "Acknowledgements"
            color: Qlm.ink
            font: Qlm.font.serif(18, Font.Medium)
        }
        Pressable {
            objectName: "doneButton"
            anchors.right: parent.right
            anchors.rightMargin: 17
            anchors.verticalCenter: parent.verticalCenter
            onClicked: if (root.delegate) root.delegate.closeAcknowledgements()
            Text { text: "Done"; color: Qlm.inkSoft; font: Qlm.font.ui(12, Font.Normal) }
        }
    }
    Rectangle {
        id: divider
        anchors.top: header.bottom
        width: parent.width
        height: 1
        color: Qlm.inkFaint
        opacity: 0.3
    }
    ListView {
        id: flick
        objectName: "licenseList"
        anchors.top: divider.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        topMargin: 17
        bottomMargin: 17
        spacing: 0
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        // The credit first, then the licences.
        model: [AboutInfo.attribution].concat(root.licenseChunks)
        delegate: TextEdit {
            required property string modelData
            required property int index
            readonly property bool credit: index === 0
            x: 17
            width: flick.width - 34
            bottomPadding: credit ? 17 : 0
            text: modelData
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            readOnly: true
            selectByMouse: true
            selectionColor: Qlm.ember
            color: credit ? Qlm.inkSoft : Qlm.ink
            font: credit ? Qlm.font.ui(12, Font.Normal) : StudioLook.mono(11)
        }
    }
    Rectangle {
        visible: flick.contentHeight > flick.height
        x: root.width - 7
        width: 4
        radius: 2
        color: Qlm.inkFaint
        opacity: 0.5
        y: flick.y + flick.visibleArea.yPosition * flick.height
        height: Math.max(24, flick.visibleArea.heightRatio * flick.height)
    }
}
