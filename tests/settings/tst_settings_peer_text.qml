// Names and titles that come from peers show as plain text wherever the settings dialog shows them, and nothing they name is fetched; the dialog's look, emoji icons included, as a screenshot.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "SettingsPeerText"
    when: windowShown
    width: 200
    height: 200

    readonly property string deviceId: "55555555-5555-4555-8555-555555555555"
    readonly property string markup: "<b>x</b>&<img src='http://127.0.0.1:" + testLoopbackListener.port + "/'>"

    SettingsHarness {
        id: harness
        testCase: testCase
    }

    function init() {
        DataStore.initialize()
        DataStore.clearPairedDevices()
        for (const page of DataStore.getAllPages())
            DataStore.deletePage(page.pageId)
    }

    function cleanup() {
        harness.close()
    }

    function verifyLiteral(item, what) {
        compare(item.textFormat, Text.PlainText, what + " is plain text")
        compare(item.text, markup, what + " shows the text as it is")
    }

    function test_peerTextShowsLiterallyAndLoadsNothing() {
        verify(testLoopbackListener.port > 0)
        const pageId = DataStore.createPage(markup, "", DataStore.defaultNotebookId(), 0, 0)
        compare(DataStore.getPage(pageId).title, markup)
        DataStore.setStartupPageMode(1)
        DataStore.setStartupFixedPageId(pageId)
        harness.pairDevice(deviceId, markup, "Home")
        const dialog = harness.open(900, 700)
        harness.controller.syncing = true
        harness.controller.workspaceName = "Home"
        harness.controller.setDiscovered([{ "deviceId": deviceId, "deviceName": markup, "workspaceName": "Home",
                                            "host": "127.0.0.1", "port": 47888, "lastSeen": "" }])

        // The start-up page box and its list.
        const combo = harness.childOf(harness.child("desktopGeneralSettingsPage"), "startupPageCombo")
        compare(combo.currentText, markup)
        verifyLiteral(combo.contentItem, "the start-up page box")
        harness.clickItem(combo)
        tryCompare(combo.popup, "opened", true)
        tryVerify(() => combo.popup.contentItem.itemAtIndex(0) !== null)
        verifyLiteral(combo.popup.contentItem.itemAtIndex(0).contentItem, "the start-up page list")
        waitForRendering(combo.popup.contentItem)
        combo.popup.close()

        // The devices page and the result of Connect.
        dialog.openDevicesTab()
        const page = harness.child("desktopDevicesSettingsPage")
        verifyLiteral(harness.childOf(harness.childOf(page, "pairedDeviceRow_" + deviceId), "pairedDeviceName"),
                      "the paired row")
        verifyLiteral(harness.childOf(harness.childOf(page, "availableDeviceRow_" + deviceId), "availableDeviceName"),
                      "the available row")
        harness.clickItem(harness.childOf(harness.childOf(page, "availableDeviceRow_" + deviceId), "connectButton"))
        const result = harness.child("connectResultDialog")
        tryCompare(result, "opened", true)
        const resultText = harness.childOf(result.contentItem, "connectResultText")
        compare(resultText.textFormat, Text.PlainText)
        compare(resultText.text, "Trying " + markup + " at 127.0.0.1:47888\u2026")
        waitForRendering(resultText)
        harness.controller.pairingResponseReceived(deviceId, false, markup, "Home")
        harness.controller.peerConnected(deviceId)
        compare(result.title, "Device Reachable")
        result.close()

        // Rename.
        harness.clickItem(harness.childOf(harness.childOf(page, "pairedDeviceRow_" + deviceId), "renameButton"))
        const rename = harness.child("deviceNameEditDialog")
        tryCompare(rename, "opened", true)
        verifyLiteral(harness.childOf(rename.contentItem, "deviceNameEditCurrentName"), "the rename dialog")
        compare(harness.childOf(rename.contentItem, "deviceNameEditField").text, markup)
        waitForRendering(rename.contentItem)

        wait(200)
        compare(testLoopbackListener.connectionCount, 0, "nothing named in peer text was fetched")
        DataStore.setStartupPageMode(0)
    }

    // Whether the coloured emoji font draws: some pixel of the Sync tab's
    // icon has a clear hue, where a missing glyph draws a grey box or nothing.
    function test_screenshotAndEmojiIcons() {
        const dialog = harness.open(900, 700)
        dialog.currentIndex = 3
        const icon = harness.childOf(harness.child("desktopTab_3"), "tabIcon")
        compare(icon.text, "🔄")
        verify(icon.contentWidth > 0)
        waitForRendering(harness.window.contentItem)
        const shot = grabImage(harness.window.contentItem)
        if (testScreenshotDir.length > 0)
            shot.save(testScreenshotDir + "/settings-sync-" + testPlatformName + ".png")
        const origin = icon.mapToItem(harness.window.contentItem, 0, 0)
        let coloured = 0
        for (let y = Math.floor(origin.y); y < origin.y + icon.height; ++y) {
            for (let x = Math.floor(origin.x); x < origin.x + icon.contentWidth; ++x) {
                const c = shot.pixel(x, y)
                if (Math.max(c.r, c.g, c.b) - Math.min(c.r, c.g, c.b) > 0.15)
                    ++coloured
            }
        }
        verify(coloured > 3, "the 🔄 icon draws in colour (" + coloured + " coloured pixels)")
    }
}
