// The devices page on a real store and sync controller: saving the name in each sync state, a blank name saved as the default one, the button label sizes, removals refreshing the rows (all of them only when confirmed), and the online state following the clock.
import QtQuick
import QtQuick.Controls
import QtTest
import vorn
import Vorn 1.0 as V

TestCase {
    id: testCase
    name: "DevicesSettingsPage"
    when: windowShown
    visible: true
    width: 720
    height: 900

    ListModel { id: pairedModel }
    ListModel { id: availableModel }

    function refillPaired() {
        pairedModel.clear()
        const devices = DataStore.getPairedDevices()
        for (let i = 0; i < devices.length; ++i) {
            const d = devices[i]
            pairedModel.append({ "deviceId": d.deviceId, "deviceName": d.deviceName, "workspaceId": d.workspaceId,
                                 "host": d.host ? d.host : "", "port": d.port ? Number(d.port) : 0,
                                 "lastSeen": d.lastSeen ? d.lastSeen : "" })
        }
    }

    Connections {
        target: DataStore
        function onPairedDevicesChanged() { testCase.refillPaired() }
    }

    Component {
        id: controllerComponent
        V.SyncController {}
    }

    Component {
        id: pageComponent
        DevicesSettingsPage {
            width: testCase.width
            height: testCase.height
            pairedDevicesModel: pairedModel
            availableDevicesModel: availableModel
            refreshPairedDevices: testCase.refillPaired
            refreshAvailableDevices: function() {}
        }
    }

    // Depth first through visual and object children, popups' items included.
    function find(node, name, shownOnly) {
        const seen = new Set()
        const visit = item => {
            if (!item || typeof item !== "object" || seen.has(item))
                return null
            // Rows of a refilled list linger a moment, hidden, before deletion.
            if (shownOnly && item.visible === false)
                return null
            seen.add(item)
            if (item.objectName === name)
                return item
            for (const key of ["contentItem", "header", "footer", "background", "popup"]) {
                let value = null
                try { value = item[key] } catch (e) { value = null }
                if (value && typeof value === "object" && value.objectName !== undefined) {
                    const found = visit(value)
                    if (found)
                        return found
                }
            }
            for (const key of ["children", "contentChildren", "data", "resources"]) {
                let list = null
                try { list = item[key] } catch (e) { list = null }
                if (!list || list.length === undefined)
                    continue
                for (let i = 0; i < list.length; ++i) {
                    const found = visit(list[i])
                    if (found)
                        return found
                }
            }
            return null
        }
        return visit(node)
    }

    function cleanup() {
        ThemeManager.setFontScale(ThemeManager.Medium)
    }

    function init() {
        verify(DataStore.initialize())
        DataStore.clearPairedDevices()
        refillPaired()
    }

    function makeController(name) {
        const controller = createTemporaryObject(controllerComponent, testCase)
        testSupport.prepareSyncController(controller, name)
        controller.dataStore = DataStore
        return controller
    }

    function makePage(controller) {
        return createTemporaryObject(pageComponent, testCase, { "syncController": controller })
    }

    function utcText(ms) {
        return new Date(ms).toISOString().slice(0, 19).replace("T", " ")
    }

    function pairedRow(page, id) {
        return find(page, "pairedDeviceRow_" + id, true)
    }

    function test_saveName_data() {
        return [
            { tag: "running", state: "running", status: "Device name saved and sync restarted.", saved: true },
            { tag: "stopped", state: "stopped", status: "Device name saved.", saved: true },
            { tag: "never configured", state: "unconfigured", status: "Failed to save device name", saved: false },
            { tag: "no controller", state: "none", status: "Sync controller unavailable", saved: false }
        ]
    }

    function test_saveName(data) {
        let controller = null
        if (data.state !== "none") {
            controller = makeController("save-" + data.state)
            if (data.state !== "unconfigured")
                verify(controller.saveIdentity("Home", "Old name"))
            if (data.state === "running") {
                verify(controller.startSync())
                verify(controller.syncing)
            }
        }
        const page = makePage(controller)
        const field = find(page, "deviceNameField")
        compare(field.text, data.state === "stopped" || data.state === "running" ? "Old name" : "")
        field.forceActiveFocus()
        field.selectAll()
        keyClick(Qt.Key_D)
        keyClick(Qt.Key_E)
        keyClick(Qt.Key_S)
        keyClick(Qt.Key_K)
        compare(page.pendingDeviceName, "desk")
        mouseClick(find(page, "saveNameButton"))
        compare(page.statusMessage, data.status)
        compare(find(page, "deviceStatusText").text, data.status)
        if (controller) {
            compare(controller.deviceName === "desk", data.saved)
            compare(controller.syncing, data.state === "running")
            if (data.state === "running")
                controller.stopSync()
        }
        // Shown again: the controller's name, no status.
        page.visible = false
        page.visible = true
        compare(page.statusMessage, "")
        compare(field.text, controller ? String(controller.deviceName) : "")
    }

    // Return saves a blank field too, although "Save Name" is off: the
    // controller names the device "This Device" and the field shows it.
    function test_blankReturnSavesTheDefaultName_data() {
        return [
            { tag: "blanks, Return", keys: [Qt.Key_Space, Qt.Key_Space], accept: Qt.Key_Return },
            { tag: "empty, Enter", keys: [Qt.Key_Backspace], accept: Qt.Key_Enter }
        ]
    }
    function test_blankReturnSavesTheDefaultName(data) {
        const controller = makeController("blank")
        verify(controller.saveIdentity("Home", "Desk"))
        const page = makePage(controller)
        const field = find(page, "deviceNameField")
        field.forceActiveFocus()
        field.selectAll()
        for (const key of data.keys)
            keyClick(key)
        verify(!find(page, "saveNameButton").enabled)
        keyClick(data.accept)
        compare(controller.deviceName, "This Device")
        compare(field.text, "This Device")
        compare(page.pendingDeviceName, "This Device")
        compare(page.statusMessage, "Device name saved.")
        keyClick(Qt.Key_End)
        keyClick(Qt.Key_X)
        keyClick(Qt.Key_Return)
        compare(controller.deviceName, "This Devicex")
    }

    // The two wide buttons at the foot take the normal size, the row
    // buttons the small one, and no label is cut at the large scale.
    function test_buttonLabelSizes_data() {
        return [
            { tag: "medium", scale: ThemeManager.Medium },
            { tag: "large", scale: ThemeManager.Large }
        ]
    }
    function test_buttonLabelSizes(data) {
        ThemeManager.setFontScale(data.scale)
        DataStore.savePairedDevice("dev-size", "Laptop", "Home")
        const page = makePage(makeController("sizes"))
        const sizes = { "pairNewDeviceButton": ThemeManager.fontSizeNormal,
                        "removeAllDevicesButton": ThemeManager.fontSizeNormal,
                        "renameButton": ThemeManager.fontSizeSmall, "removeButton": ThemeManager.fontSizeSmall }
        for (const name in sizes) {
            const button = find(page, name, true)
            verify(button, name)
            compare(button.contentItem.font.pixelSize, sizes[name], name)
            verify(button.contentItem.implicitWidth <= button.contentItem.width + 0.5,
                   name + " needs " + button.contentItem.implicitWidth + " px, has " + button.contentItem.width)
        }
    }

    function test_renameAndRemoveRefreshTheRows() {
        DataStore.savePairedDevice("dev-a", "Laptop", "Home")
        DataStore.savePairedDevice("dev-b", "<b>x</b><img src=\"http://127.0.0.1:1/a.png\">", "Home")
        const page = makePage(null)
        tryVerify(() => pairedRow(page, "dev-b") !== null)
        const name = find(pairedRow(page, "dev-b"), "pairedDeviceName")
        compare(name.text, "<b>x</b><img src=\"http://127.0.0.1:1/a.png\">")
        compare(name.textFormat, Text.PlainText)
        DataStore.setPairedDeviceName("dev-a", "Work laptop")
        tryCompare(find(pairedRow(page, "dev-a"), "pairedDeviceName"), "text", "Work laptop")
        compare(pairedRow(page, "dev-a").deviceId, "dev-a")
        waitForRendering(page)
        mouseClick(find(pairedRow(page, "dev-a"), "removeButton"))
        compare(pairedModel.count, 1)
        compare(pairedModel.get(0).deviceId, "dev-b")
        const stored = DataStore.getPairedDevices()
        compare(stored.length, 1)
        compare(stored[0].deviceId, "dev-b")
    }

    function test_removeAll_data() {
        return [
            { tag: "confirmed", button: "removeAllConfirmButton", left: 0 },
            { tag: "cancelled", button: "removeAllCancelButton", left: 2 }
        ]
    }

    function test_removeAll(data) {
        DataStore.savePairedDevice("dev-a", "Laptop", "Home")
        DataStore.savePairedDevice("dev-b", "Phone", "Home")
        const page = makePage(null)
        const removeAll = find(page, "removeAllDevicesButton")
        tryCompare(removeAll, "visible", true)
        mouseClick(removeAll)
        const confirm = page._removeAllConfirm
        tryCompare(confirm, "opened", true)
        compare(confirm.contentItem.text, "Remove all paired devices? They stop syncing until paired again.")
        compare(DataStore.getPairedDevices().length, 2, "nothing removed before the answer")
        mouseClick(find(confirm.footer, data.button))
        tryCompare(confirm, "visible", false)
        compare(DataStore.getPairedDevices().length, data.left)
        compare(pairedModel.count, data.left)
        compare(removeAll.visible, data.left > 0)
    }

    function test_isOnline_data() {
        const now = Date.UTC(2030, 4, 6, 10, 20, 30, 0)
        return [
            { tag: "empty", seen: "", now: now, online: false },
            { tag: "14,999 ms", seen: new Date(now - 14999).toISOString(), now: now, online: true },
            { tag: "15,000 ms", seen: new Date(now - 15000).toISOString(), now: now, online: false },
            { tag: "ahead of the clock", seen: new Date(now + 60000).toISOString(), now: now, online: true },
            { tag: "unreadable", seen: "yesterday-ish", now: now, online: false },
            { tag: "stored form is UTC", seen: "2030-05-06 10:20:20", now: now, online: true },
            { tag: "stored form 15 s", seen: "2030-05-06 10:20:15", now: now, online: false },
            { tag: "ISO without zone is UTC", seen: "2030-05-06T10:20:25", now: now, online: true },
            { tag: "other time zone", seen: "2030-05-06T12:20:25+02:00", now: now, online: true },
            { tag: "other time zone, stale", seen: "2030-05-06T10:20:25+02:00", now: now, online: false }
        ]
    }

    function test_isOnline(data) {
        const page = makePage(null)
        compare(page.isOnline(data.seen, data.now), data.online)
    }

    function test_stateLineFollowsTheClock() {
        const page = makePage(null)
        pairedModel.clear()
        pairedModel.append({ "deviceId": "dev-q", "deviceName": "Quiet", "workspaceId": "Home", "host": "10.0.0.9",
                             "port": 47888, "lastSeen": utcText(Date.now() - 12000) })
        const state = find(pairedRow(page, "dev-q"), "pairedDeviceState")
        compare(state.text, "Available (10.0.0.9:47888)")
        tryCompare(state, "text", "Offline (10.0.0.9:47888)", 10000)
    }

    function test_unknownEndpoint() {
        const page = makePage(null)
        pairedModel.clear()
        pairedModel.append({ "deviceId": "dev-u", "deviceName": "U", "workspaceId": "Home", "host": "",
                             "port": 0, "lastSeen": "" })
        compare(find(pairedRow(page, "dev-u"), "pairedDeviceState").text, "Offline (unknown)")
    }
}
