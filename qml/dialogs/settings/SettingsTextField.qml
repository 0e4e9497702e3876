import QtQuick
import QtQuick.Controls
import vorn

// The themed text field of the settings pages: every part bound to the theme
// itself. The style's field takes its colours from the palette, which a
// popup that stays open over a change of theme keeps old.
TextField {
    id: root

    color: root.enabled ? ThemeManager.text : ThemeManager.textMuted
    placeholderTextColor: ThemeManager.textMuted
    selectionColor: ThemeManager.accent
    selectedTextColor: "#ffffff"
    leftPadding: 8
    rightPadding: 8
    verticalAlignment: TextInput.AlignVCenter

    background: Rectangle {
        implicitWidth: 120
        implicitHeight: 32
        radius: ThemeManager.radiusSmall
        color: ThemeManager.background
        border.width: root.activeFocus ? 2 : 1
        border.color: root.activeFocus ? ThemeManager.accent : ThemeManager.border
    }
}
