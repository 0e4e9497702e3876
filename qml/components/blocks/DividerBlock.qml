import QtQuick
import vorn

// A horizontal rule across the row. It has no content and no keys; a drag
// that starts on it selects across blocks like one that starts in text.
Item {
    id: root

    property var editor: null

    property alias selectionDelayTimer: selectionDrag.selectionDelayTimer

    implicitHeight: 24

    Rectangle {
        objectName: "dividerLine"
        anchors.centerIn: parent
        width: root.width
        height: 1
        color: ThemeManager.border
    }

    BlockSelectionDrag {
        id: selectionDrag
        editor: root.editor
    }
}
