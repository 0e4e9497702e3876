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

    component GlyphButton: ToolButton {
        id: button
        property string glyph: ""
        hoverEnabled: true
        Layout.preferredWidth: root.compact ? 24 : implicitWidth
        Layout.preferredHeight: root.compact ? 24 : implicitHeight
        contentItem: Text {
            text: button.glyph
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: root.compact ? ThemeManager.textSecondary : ThemeManager.text
            font.pixelSize: root.compact ? ThemeManager.fontSizeNormal : 20
        }
        background: Rectangle {
            radius: ThemeManager.radiusSmall
            // Compact lights up on hover only; the other variant shows the press only.
            color: root.compact ? (button.hovered ? ThemeManager.surfaceHover : "transparent")
                                : (button.pressed ? ThemeManager.surfaceActive : "transparent")
        }
    }

    GlyphButton {
        objectName: "manualSyncButton"
        glyph: "🔄"
        visible: !root.autoSyncEnabled
        onClicked: root.manualSyncRequested()
    }

    GlyphButton {
        objectName: "settingsButton"
        glyph: "⚙"
        onClicked: root.settingsRequested()
    }
}
