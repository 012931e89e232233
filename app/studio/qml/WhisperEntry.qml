pragma ComponentBehavior: Bound
import QtQuick

// One place in the whisper list: the line's row, or its editor while it is the
// line being rewritten. The editor starts afresh from the line each time it opens.
Item {
    id: root

    required property string line
    required property int lineId
    required property bool editing
    signal edit()
    signal remove()
    signal commit(string text)
    signal cancel()

    objectName: "whisper-" + lineId
    implicitHeight: editing ? field.implicitHeight : row.implicitHeight

    WhisperRow {
        id: row
        width: root.width
        visible: !root.editing
        line: root.line
        onEdit: root.edit()
        onRemove: root.remove()
    }
    WhisperField {
        id: field
        width: root.width
        visible: root.editing
        line: root.line
        onCommit: (text) => root.commit(text)
        onCancel: root.cancel()
    }
}
