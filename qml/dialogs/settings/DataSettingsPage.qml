import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import vorn

// The "Data" tab as the settings dialog hosts it: the database's path and
// schema with its status line, the move button that takes focus first, and
// the reset of all data, which the settings dialog confirms and runs.
SettingsPage {
    id: root

    property bool isMobile: false
    // Stores what the editors hold; the window hands it over before any
    // change of database.
    property var flushEditors: null
    property string databaseStatus: ""
    property bool databaseSucceeded: false

    signal resetAllDataRequested()

    function focusFirstControl() {
        if (!moveDatabaseButton.visible || !moveDatabaseButton.enabled) {
            console.log("DataSettingsPage focus: moveDatabaseButton unavailable visible=", moveDatabaseButton.visible,
                        "enabled=", moveDatabaseButton.enabled)
            return false
        }
        console.log("DataSettingsPage focus: focusing moveDatabaseButton")
        moveDatabaseButton.forceActiveFocus()
        return true
    }

    SettingsSection {
        title: "Database"

        Text {
            objectName: "databasePathText"
            Layout.fillWidth: true
            text: "Path: " + (DataStore ? DataStore.databasePath : "N/A")
            textFormat: Text.PlainText
            wrapMode: Text.WrapAnywhere
            color: ThemeManager.textSecondary
            font.pixelSize: ThemeManager.fontSizeSmall
        }
        Text {
            objectName: "databaseSchemaText"
            text: "Schema: " + (DataStore && DataStore.schemaVersion >= 0 ? "v" + DataStore.schemaVersion : "N/A")
            textFormat: Text.PlainText
            color: ThemeManager.textSecondary
            font.pixelSize: ThemeManager.fontSizeSmall
        }
        Text {
            objectName: "databaseStatusText"
            Layout.fillWidth: true
            visible: root.databaseStatus.length > 0
            text: root.databaseStatus
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: root.databaseSucceeded ? ThemeManager.success : ThemeManager.danger
            font.pixelSize: ThemeManager.fontSizeSmall
        }
        SettingsButton {
            id: moveDatabaseButton
            objectName: "moveDatabaseButton"
            Layout.fillWidth: true
            text: "Move Database…"
        }
    }

    SettingsSection {
        title: "⚠️ Danger Zone"

        SettingsButton {
            id: resetAllDataButton
            objectName: "resetAllDataButton"
            Layout.fillWidth: true
            implicitHeight: 44
            text: "Reset All Data"
            textColor: ThemeManager.danger
            background: Rectangle {
                radius: ThemeManager.radiusSmall
                color: resetAllDataButton.pressed ? "#7a2020" : "transparent"
                border.width: 2
                border.color: ThemeManager.danger
            }
            onClicked: root.resetAllDataRequested()
        }
    }
}
