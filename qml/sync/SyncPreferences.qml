pragma Singleton
import QtQuick
import "../preferences"

// The sync preferences, kept in the group "Sync".
Item {
    id: root

    readonly property bool settingsEnabled: Qt.application.name !== "vorn_qml_tests"

    // Local changes go to connected peers by themselves; off leaves it to
    // the manual-sync button.
    property bool autoSyncEnabled: true

    Loader {
        id: settingsLoader
        active: root.settingsEnabled
        sourceComponent: PreferenceSettings {
            category: "Sync"
        }
        onLoaded: root.autoSyncEnabled = item.readBool("autoSyncEnabled", true)
    }

    Connections {
        target: root
        enabled: settingsLoader.item !== null
        function onAutoSyncEnabledChanged() {
            settingsLoader.item.writeBool("autoSyncEnabled", root.autoSyncEnabled)
        }
    }
}
