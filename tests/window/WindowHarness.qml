import QtQuick
import QtTest
import Qt.labs.settings
import vorn

// Creates the real main window as its own active window over the test's
// store, and offers what the window tests share.
QtObject {
    id: harness

    property var testCase: null
    property var window: null
    property var _released: []
    // The stored window geometry, read and written by key as the window does.
    readonly property Settings geometry: Settings {
        category: "WindowGeometry"
    }

    readonly property Component mainComponent: Component {
        Main {}
    }

    // A window as the application opens it; with a size, resized once its
    // geometry restore has settled.
    function open(width, height) {
        window = mainComponent.createObject(null)
        testCase.verify(window !== null, "Main was created")
        testCase.tryVerify(() => !window.windowGeometryRestoreInProgress, 3000, "the restore settled")
        if (width !== undefined)
            resize(width, height)
        activate()
        return window
    }

    // Sizes change once the platform has applied them.
    function resize(width, height) {
        window.width = width
        window.height = height
        testCase.tryCompare(window.contentItem, "width", width)
        testCase.tryCompare(window.contentItem, "height", height)
    }

    // The narrow layout's stack takes no input while a page slides in or out.
    function stackIdle() {
        const stack = child("mobileStack")
        testCase.tryCompare(stack, "busy", false)
        return stack
    }

    function activate() {
        window.requestActivate()
        testCase.tryVerify(() => window.active, 3000, "the window is active")
    }

    // Closes the window as the user does and lets it go.
    function close() {
        if (!window)
            return
        if (window.visible)
            window.close()
        // Held until Qt has deleted it: a window the script engine collects
        // first is deleted twice, with its popups' contexts.
        _released.push(window)
        window.destroy()
        window = null
        testCase.wait(0)
    }

    // A second device in the window's workspace, pinned both ways and
    // connected to the window over loopback; the caller destroys it.
    function connectPeer() {
        const controller = window.appSyncController
        controller.stopSync()
        testCase.verify(controller.configure("Loopback Team", "Vorn Device"))
        testCase.verify(controller.startSync())
        const own = syncPeers.identityOf(controller)
        testCase.verify(own.deviceId.length > 0)
        testCase.verify(own.port > 0)
        const peer = syncPeers.create("Peer Device", "Loopback Team")
        testCase.verify(peer.controller.startSync())
        DataStore.savePairedDevice(peer.deviceId(), "Peer Device", "Loopback Team", peer.publicKey())
        peer.store.savePairedDevice(own.deviceId, "Vorn Device", "Loopback Team", own.publicKey)
        peer.controller.connectToPeer(own.deviceId, "127.0.0.1", own.port)
        testCase.tryVerify(() => controller.peerCount > 0 && peer.controller.peerCount > 0, 10000,
                           "the paired peer was approved without a dialog")
        testCase.compare(child("incomingPairDialog").visible, false)
        return peer
    }

    function child(name) {
        const item = testCase.findChild(window, name)
        testCase.verify(item !== null, "found " + name)
        return item
    }

    function newPage(title) {
        DataStore.initialize()
        return DataStore.createPage(title, "", DataStore.defaultNotebookId(), 1, 0)
    }

    function pageTitle(pageId) {
        return DataStore.getPage(pageId).title
    }

    // Waits for the trees' deferred reloads.
    function settle() {
        testCase.wait(80)
    }

    function clearGeometry() {
        for (const key of ["x", "y", "width", "height"])
            geometry.setValue(key, undefined)
    }
}
