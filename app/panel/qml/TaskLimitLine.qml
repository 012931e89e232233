pragma ComponentBehavior: Bound
import QtQuick
import Quietlume.Design
import Quietlume.Panel

// "be realistic. you're only human": shown by the host when a task is refused at
// the limit. It asks to be hidden (expired) 4 s after it came on screen or after
// the host's latest refusal (a new token), whichever is later.
Item {
    id: root

    required property bool showing
    property int token: 0

    signal expired()

    function restartClock() {
        if (root.showing)
            clock.restart()
        else
            clock.stop()
    }

    implicitWidth: line.implicitWidth + 14
    implicitHeight: line.implicitHeight

    onTokenChanged: root.restartClock()
    onShowingChanged: root.restartClock()
    Component.onCompleted: root.restartClock()

    Timer {
        id: clock
        interval: 4000
        onTriggered: if (root.showing) root.expired()
    }
    Text {
        id: line
        x: 7
        width: root.width - 14
        text: PanelRules.limitLineText(root.showing)
        textFormat: Text.PlainText
        maximumLineCount: 1
        elide: Text.ElideRight
        font: Qlm.font.ui(9, Font.Normal)
        color: root.showing ? Qlm.ember : Qlm.inkFaint
        opacity: root.showing ? 0.75 : 0
        Behavior on opacity { MotionAnimation { motion: Qlm.motion.breath } }
    }
}
