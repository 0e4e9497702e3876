import QtQuick
import QtQuick.Controls
import vorn

// The themed check box of the settings pages, their dialogs and the date
// picker: box, mark and label drawn in the theme's colours, which the
// style's check box, reading a popup's palette, shows nearly invisible on
// the dark theme. The label is plain text.
CheckBox {
    id: root

    spacing: ThemeManager.spacingSmall
    font.pixelSize: ThemeManager.fontSizeNormal

    indicator: Rectangle {
        implicitWidth: 18
        implicitHeight: 18
        x: root.leftPadding
        y: root.topPadding + (root.availableHeight - height) / 2
        radius: ThemeManager.radiusSmall
        color: root.checked ? ThemeManager.accent : ThemeManager.background
        border.width: root.visualFocus ? 2 : 1
        border.color: root.checked || root.visualFocus ? ThemeManager.accent : ThemeManager.textMuted
        opacity: root.enabled ? 1.0 : 0.5
        Text {
            anchors.centerIn: parent
            visible: root.checked
            text: "\u2713"
            textFormat: Text.PlainText
            color: "#ffffff"
            font.pixelSize: 13
            font.bold: true
        }
    }

    contentItem: Text {
        leftPadding: root.indicator.width + root.spacing
        text: root.text
        textFormat: Text.PlainText
        font: root.font
        color: root.enabled ? ThemeManager.text : ThemeManager.textMuted
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
}
