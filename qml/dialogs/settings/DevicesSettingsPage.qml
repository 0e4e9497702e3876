import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import vorn

// The "Devices" tab as the settings dialog hosts it: the devices seen on the
// network with Connect and Endpoint…, the paired devices with Rename…, and
// "+ Pair New Device". The lists and every action come from the dialog.
SettingsPage {
    id: root

    property var syncController: null
    property var pairedDevicesModel: null
    property var availableDevicesModel: null
    property var refreshPairedDevices: null
    property var refreshAvailableDevices: null
    property var connectToPeer: null
    property var openEndpointEditor: null
    property var openRenameDeviceDialog: null

    signal pairDevice()

    function focusFirstControl() {
        if (!pairNewDeviceButton.visible || !pairNewDeviceButton.enabled) {
            console.log("DevicesSettingsPage focus: pairNewDeviceButton unavailable visible=",
                        pairNewDeviceButton.visible, "enabled=", pairNewDeviceButton.enabled)
            return false
        }
        console.log("DevicesSettingsPage focus: focusing pairNewDeviceButton")
        pairNewDeviceButton.forceActiveFocus()
        return true
    }

    // The stored name, else the announced one, else the id.
    function resolvedDeviceName(deviceId, discoveredName, pairedName) {
        if (pairedName)
            return pairedName
        if (discoveredName)
            return discoveredName
        return deviceId ? deviceId : ""
    }

    function _endpointText(host, port) {
        return host && port > 0 ? host + ":" + port : "unknown"
    }

    function _refresh() {
        if (typeof refreshPairedDevices === "function")
            refreshPairedDevices()
        if (typeof refreshAvailableDevices === "function")
            refreshAvailableDevices()
    }

    Component.onCompleted: _refresh()
    onVisibleChanged: {
        if (visible)
            _refresh()
    }

    component DeviceLine: Text {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        elide: Text.ElideRight
        maximumLineCount: 1
        color: ThemeManager.textSecondary
        font.pixelSize: ThemeManager.fontSizeSmall
    }

    component DeviceRow: Rectangle {
        default property alias content: rowLayout.children
        Layout.fillWidth: true
        implicitHeight: rowLayout.implicitHeight + 2 * ThemeManager.spacingSmall
        radius: ThemeManager.radiusSmall
        color: ThemeManager.surfaceHover
        border.width: 1
        border.color: ThemeManager.border
        RowLayout {
            id: rowLayout
            anchors.fill: parent
            anchors.margins: ThemeManager.spacingSmall
            spacing: ThemeManager.spacingSmall
        }
    }

    SettingsSection {
        title: "Available Devices"

        Text {
            visible: root.availableDevicesModel !== null && root.availableDevicesModel.count === 0
            text: "No devices discovered"
            textFormat: Text.PlainText
            color: ThemeManager.textSecondary
            font.pixelSize: ThemeManager.fontSizeNormal
        }

        Repeater {
            model: root.availableDevicesModel
            delegate: DeviceRow {
                id: availableRow
                required property string deviceId
                required property string deviceName
                required property string pairedDeviceName
                required property string host
                required property int port
                readonly property string displayName: root.resolvedDeviceName(deviceId, deviceName, pairedDeviceName)
                objectName: "availableDeviceRow_" + deviceId

                ColumnLayout {
                    Layout.fillWidth: true
                    clip: true
                    spacing: 2
                    DeviceLine {
                        objectName: "availableDeviceName"
                        text: availableRow.displayName
                        color: ThemeManager.text
                        font.pixelSize: ThemeManager.fontSizeNormal
                        font.weight: Font.Medium
                    }
                    DeviceLine {
                        text: root._endpointText(availableRow.host, availableRow.port)
                    }
                }
                SettingsButton {
                    objectName: "endpointButton"
                    Layout.preferredWidth: 92
                    Layout.minimumWidth: 92
                    Layout.preferredHeight: 28
                    text: "Endpoint…"
                    font.pixelSize: ThemeManager.fontSizeSmall
                    enabled: availableRow.deviceId.length > 0
                    onClicked: {
                        if (typeof root.openEndpointEditor === "function")
                            root.openEndpointEditor(availableRow.deviceId, availableRow.displayName, availableRow.host,
                                                    availableRow.port > 0 ? String(availableRow.port) : "")
                    }
                }
                SettingsButton {
                    objectName: "connectButton"
                    Layout.preferredWidth: 80
                    Layout.minimumWidth: 80
                    Layout.preferredHeight: 28
                    text: "Connect"
                    enabled: root.syncController !== null && root.syncController.syncing === true
                             && availableRow.deviceId.length > 0 && availableRow.host.length > 0
                             && availableRow.port > 0
                    onClicked: {
                        console.log("SettingsDialog: connect to discovered peer", availableRow.deviceId,
                                    availableRow.host, availableRow.port)
                        if (typeof root.connectToPeer === "function")
                            root.connectToPeer(availableRow.deviceId, availableRow.displayName, availableRow.host,
                                               availableRow.port)
                    }
                }
            }
        }
    }

    SettingsSection {
        title: "Paired Devices"

        Text {
            visible: root.pairedDevicesModel !== null && root.pairedDevicesModel.count === 0
            text: "No devices paired"
            textFormat: Text.PlainText
            color: ThemeManager.textSecondary
            font.pixelSize: ThemeManager.fontSizeNormal
        }

        Repeater {
            model: root.pairedDevicesModel
            delegate: DeviceRow {
                id: pairedRow
                required property string deviceId
                required property string deviceName
                required property string workspaceId
                objectName: "pairedDeviceRow_" + deviceId

                ColumnLayout {
                    Layout.fillWidth: true
                    clip: true
                    spacing: 2
                    DeviceLine {
                        objectName: "pairedDeviceName"
                        text: pairedRow.deviceName
                        color: ThemeManager.text
                        font.pixelSize: ThemeManager.fontSizeNormal
                        font.weight: Font.Medium
                    }
                    DeviceLine {
                        text: pairedRow.workspaceId
                        color: ThemeManager.textMuted
                    }
                }
                SettingsButton {
                    objectName: "renameButton"
                    Layout.preferredWidth: 84
                    Layout.preferredHeight: 28
                    text: "Rename…"
                    font.pixelSize: ThemeManager.fontSizeSmall
                    onClicked: {
                        if (typeof root.openRenameDeviceDialog === "function")
                            root.openRenameDeviceDialog(pairedRow.deviceId, pairedRow.deviceName)
                    }
                }
            }
        }

        SettingsButton {
            id: pairNewDeviceButton
            objectName: "pairNewDeviceButton"
            Layout.fillWidth: true
            implicitHeight: 44
            text: "+ Pair New Device"
            onClicked: root.pairDevice()
        }
    }
}
