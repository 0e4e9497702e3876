import QtQuick
import vorn

// The short bar that marks the local caret of a block row while the caret
// moves; the row places and shows it.
Rectangle {
    id: root

    required property Item row

    objectName: "localCursorIndicator"
    z: -1
    visible: false
    width: 2
    height: 0
    color: ThemeManager.text
}
