import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import vorn

// The themed button of the settings pages and their dialogs. Its label is
// plain text: the style's label reads markup and eats "&" as a mnemonic.
Button {
    id: root

    property color textColor: ThemeManager.text
    // Keyboard focus however it came, by Tab, a click or a call.
    readonly property bool focusVisible: visualFocus || activeFocus

    // A layout beside a filling neighbour (a long path) would squeeze the
    // label to an ellipsis: the button keeps the width its label needs.
    Layout.minimumWidth: implicitWidth

    background: Rectangle {
        implicitHeight: 36
        radius: ThemeManager.radiusSmall
        color: root.pressed ? ThemeManager.surfaceActive : ThemeManager.surfaceHover
        border.width: root.focusVisible ? 2 : 1
        border.color: root.focusVisible ? ThemeManager.accent : ThemeManager.border
    }

    contentItem: Text {
        text: root.text
        textFormat: Text.PlainText
        color: root.enabled ? root.textColor : ThemeManager.textMuted
        font.pixelSize: ThemeManager.fontSizeNormal
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
}
