import QtQuick
import QtQuick.Controls
import QtTest
import vorn

// Creates a window of the given size holding the real settings dialog over
// the test's store, with a stand-in sync controller, as its own active
// window; and offers what the settings tests share.
QtObject {
    id: harness

    property var testCase: null
    property var window: null
    property var dialog: null
    property var controller: null

    readonly property Component windowComponent: Component {
        ApplicationWindow {
            property alias dialog: settingsDialog
            property alias help: shortcutsDialog
            visible: true
            color: ThemeManager.background
            SettingsDialog {
                id: settingsDialog
                objectName: "settingsDialog"
            }
            ShortcutsDialog {
                id: shortcutsDialog
                objectName: "shortcutsDialog"
            }
        }
    }
    readonly property Component controllerComponent: Component {
        FakeSyncController {}
    }

    // A window with the dialog, not yet open; no controller when asked.
    function create(width, height, withoutController) {
        DataStore.initialize()
        controller = withoutController ? null : controllerComponent.createObject(null)
        window = windowComponent.createObject(null, { "width": width, "height": height })
        testCase.verify(window !== null, "window created")
        testCase.tryCompare(window.contentItem, "width", width)
        dialog = window.dialog
        dialog.syncController = controller
        window.requestActivate()
        testCase.tryVerify(() => window.active, 3000, "the window is active")
        return dialog
    }

    // Opens it and waits for the deferred focus of the tab list or menu.
    function open(width, height, withoutController) {
        create(width === undefined ? 900 : width, height === undefined ? 700 : height, withoutController)
        dialog.open()
        testCase.tryCompare(dialog, "opened", true)
        // The opening's deferred focus runs on the next turn.
        testCase.wait(0)
        if (!dialog.isMobile)
            testCase.tryVerify(() => child("desktopTabList").activeFocus, 2000, "the tab list has focus")
        return dialog
    }

    function close() {
        if (window) {
            window.destroy()
            window = null
            dialog = null
        }
        if (controller) {
            controller.destroy()
            controller = null
        }
        testCase.wait(0)
    }

    function child(name) {
        return childOf(window, name)
    }

    // For items made by a view on its next layout pass.
    function waitChild(name) {
        testCase.tryVerify(() => find(window, name) !== null, 2000, "found " + name)
        return find(window, name)
    }

    function childOf(parentItem, name) {
        const item = find(parentItem, name)
        testCase.verify(item !== null, "found " + name)
        return item
    }

    // Depth first through visual and object children, popups' items
    // included (they live in the overlay, not under their declarer).
    function find(node, name) {
        const seen = new Set()
        const visit = item => {
            if (!item || typeof item !== "object" || seen.has(item))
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

    function focusItem() {
        return window ? window.activeFocusItem : null
    }

    // True when the window's focus item is the item or lies inside it.
    function focusIsIn(item) {
        for (let node = focusItem(); node; node = node.parent) {
            if (node === item)
                return true
        }
        return false
    }

    // Clicks the item's centre once the layouts above it have placed it
    // and its page has scrolled it into view.
    function clickItem(item) {
        settleLayout(item)
        scrollIntoView(item)
        testCase.mouseClick(item, item.width / 2, item.height / 2)
    }

    function scrollIntoView(item) {
        for (let node = item.parent; node; node = node.parent) {
            if (node.contentY === undefined || node.contentItem === undefined || node.flick === undefined)
                continue
            const top = item.mapToItem(node.contentItem, 0, 0).y
            const maxY = Math.max(0, node.contentHeight - node.height)
            if (top < node.contentY || top + item.height > node.contentY + node.height)
                node.contentY = Math.min(maxY, Math.max(0, top - 20))
        }
    }

    // Opens the combo box by a click and clicks the entry with that text.
    function chooseEntry(combo, text) {
        clickItem(combo)
        testCase.tryCompare(combo.popup, "opened", true)
        const index = combo.find(text)
        testCase.verify(index >= 0, "the entry " + text + " exists")
        const list = combo.popup.contentItem
        list.positionViewAtIndex(index, 0) // ListView.Contain
        testCase.tryVerify(() => list.itemAtIndex(index) !== null)
        clickItem(list.itemAtIndex(index))
        testCase.tryCompare(combo.popup, "visible", false)
    }

    function settleLayout(item) {
        for (let node = item; node; node = node.parent) {
            if (testCase.isPolishScheduled(node))
                testCase.waitForItemPolished(node)
        }
    }

    function newPage(title, parentId) {
        return DataStore.createPage(title, parentId ? parentId : "", DataStore.defaultNotebookId(), 1, 0)
    }

    function pairDevice(deviceId, name, workspace) {
        DataStore.savePairedDevice(deviceId, name, workspace ? workspace : "Home")
    }
}
