// Lists inside dialogs that stay closed while their rows are rebuilt, then
// the window is resized: the shortcut help after a changed sequence, the
// device lists of the settings after a refill. Each used to crash on the
// resize (a layout in a closed popup kept the removed rows).
import QtQuick
import QtQuick.Controls
import QtTest
import vorn

TestCase {
    id: testCase
    name: "ClosedPopupLists"
    when: windowShown
    visible: true
    width: 1500
    height: 800

    Item {
        id: host
        width: testCase.width
        height: testCase.height
    }

    ListModel { id: pairedModel }
    ListModel { id: availableModel }

    Component {
        id: helpComponent
        ShortcutsDialog {}
    }

    Component {
        id: devicesDialogComponent
        Dialog {
            width: Math.min(550, parent.width * 0.9)
            height: Math.min(500, parent.height * 0.85)
            DevicesSettingsPage {
                anchors.fill: parent
                pairedDevicesModel: pairedModel
                availableDevicesModel: availableModel
                refreshPairedDevices: function() {}
                refreshAvailableDevices: function() {}
            }
        }
    }

    property string savedFind: ""

    function init() {
        savedFind = ShortcutPreferences.findShortcut
        host.width = 1500
    }

    function cleanup() {
        ShortcutPreferences.findShortcut = savedFind
        pairedModel.clear()
        availableModel.clear()
    }

    function resizeBackAndForth() {
        for (const width of [500, 1500, 599, 1200]) {
            host.width = width
            wait(20)
        }
    }

    function rowTexts(node, name, out) {
        if (!node)
            return out
        if (node.objectName === name && node.visible !== false)
            out.push(node.text)
        for (let i = 0; i < node.children.length; ++i)
            rowTexts(node.children[i], name, out)
        return out
    }

    function test_shortcutHelpAfterSequenceChange() {
        const dialog = createTemporaryObject(helpComponent, host)
        verify(dialog)
        wait(20)
        for (const sequence of ["Ctrl+J", "Ctrl+Shift+J", "Ctrl+J"]) {
            ShortcutPreferences.findShortcut = sequence
            wait(20)
            resizeBackAndForth()
        }
        dialog.open()
        tryCompare(dialog, "opened", true)
        tryVerify(() => rowTexts(dialog.contentItem, "shortcutHelpKey", []).indexOf("Ctrl+J") >= 0)
        ShortcutPreferences.findShortcut = "Ctrl+K"
        resizeBackAndForth()
        tryVerify(() => rowTexts(dialog.contentItem, "shortcutHelpKey", []).indexOf("Ctrl+K") >= 0)
        dialog.close()
        tryCompare(dialog, "visible", false)
        ShortcutPreferences.findShortcut = "Ctrl+L"
        resizeBackAndForth()
        const row = findChild(dialog.contentItem, "shortcutHelpRow_1")
        verify(row)
        compare(row.width, findChild(dialog.contentItem, "shortcutHelpRow_0").width)
        verify(row.width > 0)
    }

    function fill(model, ids) {
        model.clear()
        for (const id of ids) {
            model.append({ "deviceId": id, "deviceName": "Device " + id, "pairedDeviceName": "",
                           "workspaceId": "ws", "workspaceName": "ws", "host": "127.0.0.1", "port": 4000,
                           "lastSeen": "" })
        }
    }

    function test_deviceListsRefilledWhileClosed() {
        const dialog = createTemporaryObject(devicesDialogComponent, host)
        verify(dialog)
        fill(availableModel, ["a", "b", "c"])
        fill(pairedModel, ["p", "q"])
        wait(20)
        resizeBackAndForth()
        // Once shown, the lists are laid out; then peers come and go while
        // the settings are closed again.
        dialog.open()
        tryCompare(dialog, "opened", true)
        dialog.close()
        tryCompare(dialog, "visible", false)
        fill(availableModel, ["b"])
        fill(pairedModel, [])
        wait(20)
        resizeBackAndForth()
        fill(availableModel, ["d", "e"])
        fill(pairedModel, ["q"])
        resizeBackAndForth()
        dialog.open()
        tryCompare(dialog, "opened", true)
        const row = findChild(dialog.contentItem, "availableDeviceRow_e")
        verify(row)
        tryVerify(() => row.width > 100)
        verify(findChild(dialog.contentItem, "pairedDeviceRow_q"))
    }
}
