pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Panel

// The notch panel as it hangs from the top of a screen: the bar, a whisper and
// the expanded panel (idle, in a session, in a break, at rest after the cutoff,
// with today's list open after a change that could not be saved),
// on a plain desktop so the black bar and the plaster panel both show.
Rectangle {
    id: page

    required property string scene

    implicitWidth: 700
    implicitHeight: page.scene === "notch-bar" || page.scene === "notch-whisper" ? 120 : 560
    gradient: Gradient {
        GradientStop { position: 0; color: Theme.dark ? "#2d3440" : "#c9d3dd" }
        GradientStop { position: 1; color: Theme.dark ? "#1b1f27" : "#e9edf1" }
    }

    NotchRootView {
        // The list's problem shows with the task zone open, as after typing into it.
        Component.onCompleted: if (page.scene === "notch-tasks-unsaved") panel.state.taskZoneClicked = true
        anchors.fill: parent
        appModel: notchFixtures.appModel
        presenter: notchFixtures.presenter
        taskStore: notchFixtures.taskStore
        preferences: notchFixtures.preferences
    }
}
