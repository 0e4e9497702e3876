import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import vorn

// The manual-sync button (only while automatic sync is off) and the settings
// button. It only emits requests.
RowLayout {
    id: root

    required property bool autoSyncEnabled
    property bool compact: false

    signal manualSyncRequested()
    signal settingsRequested()

    spacing: compact ? ThemeManager.spacingTiny : ThemeManager.spacingSmall

    component GlyphButton: ToolButton {
        id: button
        Layout.preferredWidth: root.compact ? 24 : implicitWidth
        Layout.preferredHeight: root.compact ? 24 : implicitHeight
        contentItem: Text {
            text: button.text
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: root.compact ? ThemeManager.textSecondary : ThemeManager.text
            font.pixelSize: root.compact ? ThemeManager.fontSizeNormal : 20
        }
        background: Rectangle {
            radius: ThemeManager.radiusSmall
            color: button.pressed ? ThemeManager.surfaceActive
                 : button.hovered ? ThemeManager.surfaceHover : "transparent"
        }
    }

    GlyphButton {
        objectName: "manualSyncButton"
        text: "🔄"
        visible: !root.autoSyncEnabled
        onClicked: root.manualSyncRequested()
    }

    GlyphButton {
        objectName: "settingsButton"
        text: "⚙"
        onClicked: root.settingsRequested()
    }
}
