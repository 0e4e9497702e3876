import QtQuick
import QtQuick.Controls
import vorn

// The themed spin box of the settings pages and the date picker: every part
// bound to the theme itself. The style's spin box takes its colours from the
// palette, which a popup that stays open over a change of theme keeps old.
SpinBox {
    id: root

    implicitHeight: 32
    font.pixelSize: ThemeManager.fontSizeNormal

    contentItem: TextInput {
        z: 2
        text: root.displayText
        font: root.font
        color: root.enabled ? ThemeManager.text : ThemeManager.textMuted
        selectionColor: ThemeManager.accent
        selectedTextColor: "#ffffff"
        horizontalAlignment: Qt.AlignHCenter
        verticalAlignment: Qt.AlignVCenter
        readOnly: !root.editable
        validator: root.validator
        inputMethodHints: root.inputMethodHints
        selectByMouse: true
    }

    up.indicator: Rectangle {
        x: root.mirrored ? 0 : root.width - width
        height: root.height
        implicitWidth: 24
        implicitHeight: 32
        color: root.up.pressed ? ThemeManager.surfaceActive : ThemeManager.surfaceHover
        border.width: 1
        border.color: ThemeManager.border
        Text {
            anchors.centerIn: parent
            text: "+"
            textFormat: Text.PlainText
            color: root.enabled ? ThemeManager.text : ThemeManager.textMuted
            font.pixelSize: ThemeManager.fontSizeNormal
        }
    }

    down.indicator: Rectangle {
        x: root.mirrored ? root.width - width : 0
        height: root.height
        implicitWidth: 24
        implicitHeight: 32
        color: root.down.pressed ? ThemeManager.surfaceActive : ThemeManager.surfaceHover
        border.width: 1
        border.color: ThemeManager.border
        Text {
            anchors.centerIn: parent
            text: "\u2212"
            textFormat: Text.PlainText
            color: root.enabled ? ThemeManager.text : ThemeManager.textMuted
            font.pixelSize: ThemeManager.fontSizeNormal
        }
    }

    background: Rectangle {
        implicitWidth: 120
        radius: ThemeManager.radiusSmall
        color: ThemeManager.background
        border.width: root.activeFocus ? 2 : 1
        border.color: root.activeFocus ? ThemeManager.accent : ThemeManager.border
    }
}
