import QtQuick
import QtQuick.Controls
import vorn

// The themed text field of the settings pages: every part bound to the theme
// itself. The style's field takes its colours from the palette, which a
// popup that stays open over a change of theme keeps old.
TextField {
    id: root

    // The width that shows the placeholder whole; typed text longer than
    // that scrolls inside the field, as in any field.
    readonly property real fittingWidth: {
        placeholderMetrics.font // measured again when the font changes
        return Math.ceil(placeholderMetrics.advanceWidth(placeholderText)) + 1 + leftPadding + rightPadding
    }

    color: root.enabled ? ThemeManager.text : ThemeManager.textMuted
    placeholderTextColor: ThemeManager.textMuted
    selectionColor: ThemeManager.accent
    selectedTextColor: "#ffffff"
    leftPadding: 8
    rightPadding: 8
    verticalAlignment: TextInput.AlignVCenter

    FontMetrics {
        id: placeholderMetrics
        font: root.font
    }

    background: Rectangle {
        implicitWidth: 120
        implicitHeight: 32
        radius: ThemeManager.radiusSmall
        color: ThemeManager.background
        border.width: root.activeFocus ? 2 : 1
        border.color: root.activeFocus ? ThemeManager.accent : ThemeManager.border
    }
}
