import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import vorn

// The "Sync" tab: sync on or off, the workspace name (saved through the
// sync controller), automatic sync and how many page tombstones are kept.
SettingsPage {
    id: root

    property var syncController: null
    // The name as the field shows it; saved only by saveIdentity().
    property string pendingWorkspaceName: ""
    property string statusMessage: ""

    // One width for the control slots of every row, that of the workspace
    // field's placeholder, so that the controls line up.
    readonly property real controlColumnWidth: Math.max(110, workspaceNameField.fittingWidth)

    function syncFromController() {
        pendingWorkspaceName = syncController ? String(syncController.workspaceName || "") : ""
    }

    function saveIdentity() {
        if (!syncController || typeof syncController.saveIdentity !== "function") {
            statusMessage = "Sync controller unavailable"
            return
        }
        if (!syncController.saveIdentity(pendingWorkspaceName, syncController.deviceName)) {
            statusMessage = "Failed to save workspace"
            return
        }
        syncFromController()
        statusMessage = syncController.syncing ? "Workspace saved and sync restarted." : "Workspace saved."
    }

    function focusFirstControl() {
        if (!syncEnabledSwitch.visible || !syncEnabledSwitch.enabled) {
            console.log("SyncSettingsPage focus: syncEnabledSwitch unavailable visible=", syncEnabledSwitch.visible,
                        "enabled=", syncEnabledSwitch.enabled)
            return false
        }
        console.log("SyncSettingsPage focus: focusing syncEnabledSwitch")
        syncEnabledSwitch.forceActiveFocus()
        return true
    }

    function _syncRunning() {
        return syncController !== null && syncController.syncing === true
    }

    Component.onCompleted: syncFromController()
    onVisibleChanged: {
        if (visible) {
            syncFromController()
            statusMessage = ""
        }
    }

    SettingsSection {
        title: "Sync Settings"

        SettingsRow {
            label: "Enable sync"
            controlWidth: root.controlColumnWidth
            SettingsSwitch {
                id: syncEnabledSwitch
                objectName: "syncEnabledSwitch"
                checked: root._syncRunning()
                onToggled: {
                    const wanted = checked
                    if (root.syncController) {
                        if (wanted)
                            root.syncController.startSync()
                        else
                            root.syncController.stopSync()
                    }
                    // Shows what the controller did, not the click.
                    checked = Qt.binding(() => root._syncRunning())
                }
            }
        }
        SettingsRow {
            label: "Workspace name"
            controlWidth: root.controlColumnWidth
            SettingsTextField {
                id: workspaceNameField
                objectName: "workspaceNameField"
                width: parent.width
                text: root.pendingWorkspaceName
                placeholderText: "Unnamed workspace"
                color: ThemeManager.text
                font.pixelSize: ThemeManager.fontSizeSmall
                onTextEdited: root.pendingWorkspaceName = text
                onAccepted: root.saveIdentity()
            }
        }
        Flow {
            Layout.fillWidth: true
            spacing: ThemeManager.spacingSmall

            SettingsButton {
                id: saveWorkspaceButton
                objectName: "saveWorkspaceButton"
                text: "Save Workspace"
                enabled: root.pendingWorkspaceName.trim().length > 0
                onClicked: root.saveIdentity()
            }
            Text {
                objectName: "syncStatusText"
                height: saveWorkspaceButton.height
                visible: root.statusMessage.length > 0
                text: root.statusMessage
                textFormat: Text.PlainText
                color: ThemeManager.textSecondary
                font.pixelSize: ThemeManager.fontSizeSmall
                verticalAlignment: Text.AlignVCenter
            }
        }
        SettingsRow {
            label: "Auto sync"
            controlWidth: root.controlColumnWidth
            SettingsSwitch {
                id: autoSyncSwitch
                objectName: "autoSyncSwitch"
                checked: SyncPreferences.autoSyncEnabled
                onToggled: SyncPreferences.autoSyncEnabled = checked
            }
        }
        SettingsRow {
            label: "Deleted pages history"
            controlWidth: root.controlColumnWidth
            SettingsSpinBox {
                id: deletedPagesRetentionSpin
                objectName: "deletedPagesRetentionSpin"
                from: 0
                to: 10000
                editable: true
                // Read once: the store has no change notification for it.
                Component.onCompleted: value = DataStore ? DataStore.deletedPagesRetentionLimit() : 100
                onValueModified: {
                    if (DataStore)
                        DataStore.setDeletedPagesRetentionLimit(value)
                }
            }
        }
    }
}
