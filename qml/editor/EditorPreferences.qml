pragma Singleton
import QtQuick
import "../preferences"

// The editor preferences, kept in the group "Editor".
Item {
    id: root

    readonly property bool settingsEnabled: Qt.application.name !== "vorn_qml_tests"

    // Horizontal shift of the block gutters; positive moves them right.
    property int gutterPositionPx: 0

    Loader {
        id: settingsLoader
        active: root.settingsEnabled
        sourceComponent: PreferenceSettings {
            category: "Editor"
        }
        onLoaded: root.gutterPositionPx = item.readInt("gutterPositionPx", 0)
    }

    Connections {
        target: root
        enabled: settingsLoader.item !== null
        function onGutterPositionPxChanged() {
            settingsLoader.item.writeInt("gutterPositionPx", root.gutterPositionPx)
        }
    }
}
