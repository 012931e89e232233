pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Studio

// The studio's last card: the version, the model's credit, and the way to the
// licences of everything Quietlume is built on.
StudioCard {
    id: root

    signal showLicenses()

    title: "About"
    subtitle: "Version, credits, and the licenses of the software Quietlume is built on."

    Text {
        objectName: "versionLine"
        text: AboutInfo.versionLine
        textFormat: Text.PlainText
        color: Qlm.ink
        font: Qlm.font.ui(12, Font.Medium)
    }
    Text {
        width: parent.width
        text: AboutInfo.attribution
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Qlm.inkSoft
        font: Qlm.font.ui(11, Font.Normal)
    }
    Pressable {
        objectName: "licensesButton"
        onClicked: root.showLicenses()
        Text {
            text: "Acknowledgements & licenses"
            color: Qlm.brass
            font: Qlm.font.ui(11, Font.Normal)
        }
    }
}
