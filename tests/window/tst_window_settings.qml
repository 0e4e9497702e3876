// The settings dialog in the main window: a reset keeps no unsaved edit, the shortcut capture takes chords ahead of the window's shortcuts, and a host-name add reaches the sync controller.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "WindowSettings"
    when: windowShown
    width: 200
    height: 200

    WindowHarness {
        id: harness
        testCase: testCase
    }

    Component {
        id: fakeControllerComponent
        QtObject {
            property var remoteCursors: []
            property bool remoteAutoSyncEnabled: false
            property bool syncing: true
            property string remoteCursorPageId: ""
            property int remoteCursorBlockIndex: -1
            property int remoteCursorPos: -1
            property string workspaceName: "Home"
            property string workspaceId: "Home"
            property string deviceName: "Desk"
            property var discoveredPeers: []
            property var pairCalls: []
            function notifyLocalContentChanged() {}
            function resetSyncSessionState() {}
            function requestManualSync() {}
            function isPeerConnected(deviceId) { return false }
            function pairToHostWithPort(host, port) { pairCalls = pairCalls.concat([{ "host": host, "port": port }]) }
        }
    }

    function cleanup() {
        harness.close()
        ShortcutPreferences.newPageShortcut = "Ctrl+N"
    }

    function childOf(node, name) {
        const item = findChild(node, name)
        verify(item !== null, "found " + name)
        return item
    }

    function openSettings() {
        keyClick(Qt.Key_S, Qt.ControlModifier | Qt.AltModifier)
        const settings = harness.child("settingsDialog")
        tryCompare(settings, "opened", true)
        wait(0)
        return settings
    }

    function test_resetRightAfterAnEditKeepsNoTrace() {
        const pageId = harness.newPage("Edited before reset")
        const win = harness.open(900, 700)
        verify(win.navigateToPage(pageId, {}))
        const editor = harness.child("blockEditor")
        tryCompare(editor, "pageId", pageId)
        const text = "typed a moment before the reset"
        editor.blocksModel.setProperty(0, "content", text)
        editor.scheduleAutosave()
        verify(editor.dirty)

        const settings = openSettings()
        compare(settings.flushEditors, win.flushEditors)
        settings.currentIndex = 5
        const dataPage = harness.child("desktopDataSettingsPage")
        const reset = childOf(dataPage, "resetAllDataButton")
        // The danger zone is the page's last section: scrolled into view.
        const flick = dataPage.contentItem
        flick.contentY = Math.max(0, flick.contentHeight - flick.height)
        waitForRendering(dataPage)
        mouseClick(reset)
        const confirm = childOf(harness.child("settingsDialog"), "resetConfirmDialog")
        tryCompare(confirm, "opened", true)
        mouseClick(childOf(confirm.contentItem, "resetConfirmButton"))
        tryCompare(settings, "visible", false)
        verify(!editor.dirty)

        wait(2500) // past every autosave deadline
        verify(DataStore.isReady())
        for (const page of DataStore.getAllPages()) {
            verify(page.title !== "Edited before reset")
            verify(DataStore.getPageContentMarkdown(page.pageId).indexOf(text) < 0, "no page holds the edit")
        }
    }

    function test_captureTakesTheNewPageChord() {
        const win = harness.open(900, 700)
        const count = DataStore.getAllPages().length
        const settings = openSettings()
        settings.currentIndex = 2
        const page = harness.child("desktopKeyboardShortcutsSettingsPage")
        const change = childOf(page, "keyboardShortcutFirstChangeButton")
        for (let node = change; node; node = node.parent) {
            if (isPolishScheduled(node))
                waitForItemPolished(node)
        }
        mouseClick(change)
        const capture = page.shortcutCaptureDialogInstance
        tryCompare(capture, "opened", true)
        tryVerify(() => childOf(capture.contentItem, "shortcutCaptureField").activeFocus)
        keyClick(Qt.Key_N, Qt.ControlModifier)
        compare(capture.capturedSequence, "Ctrl+N")
        keyClick(Qt.Key_F, Qt.ControlModifier)
        compare(capture.capturedSequence, "Ctrl+F")
        verify(!harness.child("searchDialog").visible)
        wait(50)
        compare(DataStore.getAllPages().length, count, "no page was created")
        mouseClick(childOf(capture.contentItem, "shortcutCaptureSetButton"))
        compare(ShortcutPreferences.newPageShortcut, "Ctrl+F")
    }

    function test_hostNameAddReachesTheController() {
        const win = harness.open(900, 700)
        const controller = fakeControllerComponent.createObject(testCase)
        win.appSyncController = controller
        const settings = openSettings()
        compare(settings.syncController, controller)
        settings.manualDeviceAddRequested("  laptop.lan ", 0, "", "")
        settings.manualDeviceAddRequested("   ", 5000, "", "")
        settings.manualDeviceAddRequested("10.0.0.5", 41000, "11111111-1111-4111-8111-111111111111", "Laptop")
        compare(controller.pairCalls.length, 2)
        compare(controller.pairCalls[0].host, "laptop.lan")
        compare(controller.pairCalls[0].port, 47888)
        compare(controller.pairCalls[1].host, "10.0.0.5")
        compare(controller.pairCalls[1].port, 41000)
        win.appSyncController = null
        controller.destroy()
    }
}
