import QtQuick
import vorn

// The carets of peers in a block row, at the places the row worked out
// (activeRemoteCursors).
Item {
    id: root

    required property Item row

    objectName: "remoteCursorLayer"
    z: -2
    anchors.fill: parent

    Repeater {
        model: root.row.activeRemoteCursors
        delegate: Rectangle {
            required property var modelData
            x: modelData.x
            y: modelData.y
            width: 2
            height: modelData.height
            visible: modelData.height > 0
            color: ThemeManager.remoteCursor
        }
    }
}
