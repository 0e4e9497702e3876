import QtQuick
import QtQuick.Layouts
import vorn

// The "About" tab: product name, version and a one-line description.
SettingsPage {
    id: root

    function focusFirstControl() {
        console.log("AboutSettingsPage focus: no interactive control")
        return false
    }

    SettingsSection {
        title: "About Vorn"

        Text {
            text: "Vorn Notes"
            textFormat: Text.PlainText
            color: ThemeManager.text
            font.pixelSize: ThemeManager.fontSizeXLarge
            font.bold: true
        }
        Text {
            text: "Version 1.0.0"
            textFormat: Text.PlainText
            color: ThemeManager.textSecondary
            font.pixelSize: ThemeManager.fontSizeNormal
        }
        Text {
            Layout.fillWidth: true
            text: "A local-first, peer-to-peer note-taking app with real-time collaboration."
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            color: ThemeManager.textMuted
            font.pixelSize: ThemeManager.fontSizeSmall
        }
    }
}
