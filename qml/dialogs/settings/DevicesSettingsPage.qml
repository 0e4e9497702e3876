import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import vorn

// The "Devices" tab as the settings dialog hosts it: this device's name, the
// devices seen on the network with Connect and Endpoint…, the paired devices
// with their state, Rename… and Remove, and "+ Pair New Device". The lists and
// every action but the removals come from the dialog.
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

    property string pendingDeviceName: ""
    property string statusMessage: ""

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

    // Seen within the last 15 s. The stored form "yyyy-MM-dd HH:mm:ss" is UTC;
    // an ISO text without a zone is read as UTC too (Date.parse would take
    // local time). `nowMs` is for tests; the clock otherwise.
    function isOnline(lastSeen, nowMs) {
        if (lastSeen === undefined || lastSeen === null)
            return false
        let text = String(lastSeen).trim()
        if (text.length === 0)
            return false
        if (text.indexOf("T") < 0)
            text = text.replace(" ", "T") + "Z"
        else if (!/(Z|[+-]\d\d:?\d\d)$/i.test(text))
            text = text + "Z"
        const seenAt = Date.parse(text)
        if (isNaN(seenAt))
            return false
        const now = nowMs === undefined ? Date.now() : nowMs
        return now - seenAt < 15000
    }

    function syncFromController() {
        pendingDeviceName = syncController && syncController.deviceName !== undefined
                ? String(syncController.deviceName) : ""
    }

    function saveIdentity() {
        if (!syncController || typeof syncController.saveIdentity !== "function") {
            statusMessage = "Sync controller unavailable"
            return
        }
        if (!syncController.saveIdentity(syncController.workspaceName, pendingDeviceName)) {
            statusMessage = "Failed to save device name"
            return
        }
        syncFromController()
        statusMessage = syncController.syncing === true ? "Device name saved and sync restarted." : "Device name saved."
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

    // The state lines read the clock; this tick re-reads it while the page
    // shows, so a device that falls silent turns offline without a rebuild.
    property double _now: Date.now()
    property Timer _stateClock: Timer {
        interval: 5000
        repeat: true
        running: root.visible
        onTriggered: root._now = Date.now()
    }

    Component.onCompleted: {
        syncFromController()
        _refresh()
    }
    onVisibleChanged: {
        if (!visible)
            return
        _now = Date.now()
        syncFromController()
        statusMessage = ""
        _refresh()
    }

    component FramedButton: SettingsButton {
        id: framed
        property bool primary: false
        contentItem: Text {
            text: framed.text
            textFormat: Text.PlainText
            color: framed.primary ? "white" : ThemeManager.text
            font.pixelSize: framed.font.pixelSize
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        background: Rectangle {
            radius: ThemeManager.radiusSmall
            color: framed.primary ? (framed.pressed ? ThemeManager.accentHover : ThemeManager.accent)
                                  : (framed.pressed ? ThemeManager.surfaceActive : ThemeManager.surface)
            border.width: framed.primary ? 0 : 1
            border.color: framed.activeFocus ? ThemeManager.accent : ThemeManager.border
        }
    }

    component DeviceLine: Text {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        elide: Text.ElideRight
        maximumLineCount: 1
        color: ThemeManager.textSecondary
        font.pixelSize: ThemeManager.fontSizeSmall
    }

    // The rows of a list stand in a Column, not in the section's layout: the
    // lists are refilled while the dialog is closed, and a layout in a closed
    // popup keeps the removed rows and reads them again on the next resize.
    component DeviceList: Column {
        Layout.fillWidth: true
        spacing: ThemeManager.spacingSmall
    }

    component DeviceRow: Rectangle {
        default property alias content: rowLayout.children
        width: parent ? parent.width : 0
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
        title: "This Device"

        SettingsRow {
            label: "This device name"
            SettingsTextField {
                id: deviceNameField
                objectName: "deviceNameField"
                width: parent.width
                height: parent.height
                text: root.pendingDeviceName
                placeholderText: "This Device"
                color: ThemeManager.text
                placeholderTextColor: ThemeManager.textMuted
                font.pixelSize: ThemeManager.fontSizeNormal
                onTextEdited: root.pendingDeviceName = text
                // Also when blank: the controller then names the device
                // "This Device", which the field shows afterwards.
                onAccepted: root.saveIdentity()
            }
        }

        Flow {
            Layout.fillWidth: true
            spacing: ThemeManager.spacingSmall
            SettingsButton {
                objectName: "saveNameButton"
                text: "Save Name"
                enabled: root.pendingDeviceName.trim().length > 0
                onClicked: root.saveIdentity()
            }
            Text {
                objectName: "deviceStatusText"
                visible: root.statusMessage.length > 0
                height: 36
                text: root.statusMessage
                textFormat: Text.PlainText
                verticalAlignment: Text.AlignVCenter
                color: ThemeManager.textSecondary
                font.pixelSize: ThemeManager.fontSizeSmall
            }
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

        DeviceList {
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
                FramedButton {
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
                FramedButton {
                    objectName: "connectButton"
                    primary: true
                    Layout.preferredWidth: 80
                    Layout.minimumWidth: 80
                    Layout.preferredHeight: 28
                    text: "Connect"
                    font.pixelSize: ThemeManager.fontSizeSmall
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

        DeviceList {
        Repeater {
            model: root.pairedDevicesModel
            delegate: DeviceRow {
                id: pairedRow
                required property string deviceId
                required property string deviceName
                required property string workspaceId
                required property string host
                required property int port
                required property string lastSeen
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
                        objectName: "pairedDeviceWorkspace"
                        text: pairedRow.workspaceId
                        color: ThemeManager.textMuted
                    }
                    DeviceLine {
                        objectName: "pairedDeviceState"
                        text: (root._now, root.isOnline(pairedRow.lastSeen) ? "Available (" : "Offline (")
                              + root._endpointText(pairedRow.host, pairedRow.port) + ")"
                    }
                }
                RowLayout {
                    Layout.preferredWidth: 172
                    Layout.minimumWidth: 172
                    Layout.alignment: Qt.AlignVCenter
                    spacing: ThemeManager.spacingSmall
                    FramedButton {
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
                    FramedButton {
                        objectName: "removeButton"
                        Layout.preferredWidth: 80
                        Layout.preferredHeight: 28
                        text: "Remove"
                        font.pixelSize: ThemeManager.fontSizeSmall
                        onClicked: DataStore.removePairedDevice(pairedRow.deviceId)
                    }
                }
            }
        }
        }

        FramedButton {
            id: removeAllButton
            objectName: "removeAllDevicesButton"
            Layout.fillWidth: true
            implicitHeight: 44
            font.pixelSize: ThemeManager.fontSizeNormal
            visible: root.pairedDevicesModel !== null && root.pairedDevicesModel.count > 0
            text: "Remove All Devices"
            onClicked: removeAllConfirm.open()
        }

        FramedButton {
            id: pairNewDeviceButton
            objectName: "pairNewDeviceButton"
            primary: true
            Layout.fillWidth: true
            implicitHeight: 44
            font.pixelSize: ThemeManager.fontSizeNormal
            text: "+ Pair New Device"
            onClicked: root.pairDevice()
        }
    }

    // Removing every pairing stops all sync until devices pair again: asked first.
    property Dialog _removeAllConfirm: Dialog {
        id: removeAllConfirm
        objectName: "removeAllConfirmDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        width: Math.min(420, parent ? parent.width * 0.9 : 420)
        padding: ThemeManager.spacingMedium
        background: Rectangle {
            color: ThemeManager.surface
            radius: ThemeManager.radiusLarge
            border.width: 1
            border.color: ThemeManager.border
        }
        contentItem: Text {
            text: "Remove all paired devices? They stop syncing until paired again."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: ThemeManager.text
            font.pixelSize: ThemeManager.fontSizeNormal
        }
        footer: RowLayout {
            spacing: ThemeManager.spacingSmall
            SettingsButton {
                objectName: "removeAllConfirmButton"
                Layout.margins: ThemeManager.spacingSmall
                Layout.fillWidth: true
                text: "Remove All"
                onClicked: {
                    removeAllConfirm.close()
                    DataStore.clearPairedDevices()
                }
            }
            SettingsButton {
                objectName: "removeAllCancelButton"
                Layout.margins: ThemeManager.spacingSmall
                Layout.fillWidth: true
                text: "Cancel"
                onClicked: removeAllConfirm.close()
            }
        }
    }
}
