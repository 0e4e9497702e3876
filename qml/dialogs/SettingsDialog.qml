import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import vorn

// The settings dialog, in its first form: the outside that the main window
// uses, with the theme and font-size choices only.
Dialog {
    id: root

    property var syncController: null
    readonly property bool isMobile: Qt.platform.os === "android" || (parent ? parent.width < 600 : false)
    property int currentIndex: 0

    signal pairDeviceRequested()
    signal manualDeviceAddRequested(string host, int port, string deviceId, string deviceName)

    function openDevicesTab() {
        currentIndex = 4
    }

    // The "Add via Hostname" dialog comes with the devices page.
    function openManualAddDialog() {
    }

    title: "Settings"
    modal: true
    anchors.centerIn: parent
    standardButtons: Dialog.Close
    width: parent ? Math.min(640, parent.width * 0.95) : 640
    height: parent ? Math.min(480, parent.height * 0.9) : 480

    background: Rectangle {
        color: ThemeManager.surface
        radius: ThemeManager.radiusLarge
        border.width: 1
        border.color: ThemeManager.border
    }

    GridLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        columns: 2
        columnSpacing: ThemeManager.spacingMedium
        rowSpacing: ThemeManager.spacingMedium

        Label {
            text: "Theme"
            textFormat: Text.PlainText
            color: ThemeManager.text
        }
        ComboBox {
            objectName: "themeModeCombo"
            Layout.fillWidth: true
            model: ["Dark", "Light", "System"]
            currentIndex: ThemeManager.currentMode >= 0 && ThemeManager.currentMode <= 2 ? ThemeManager.currentMode : 0
            onActivated: index => ThemeManager.setMode(index)
        }
        Label {
            text: "Font size"
            textFormat: Text.PlainText
            color: ThemeManager.text
        }
        ComboBox {
            objectName: "fontScaleCombo"
            Layout.fillWidth: true
            model: ["Small", "Medium", "Large"]
            currentIndex: ThemeManager.fontSizeScale >= 0 && ThemeManager.fontSizeScale <= 2 ? ThemeManager.fontSizeScale : 1
            onActivated: index => ThemeManager.setFontScale(index)
        }
    }
}
