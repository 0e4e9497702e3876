// Window geometry from one run to the next: the restore, its settle write, tracked moves, the preference and the closing write.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "WindowGeometry"
    when: windowShown
    width: 200
    height: 200

    WindowHarness {
        id: harness
        testCase: testCase
    }

    function init() {
        GeneralPreferences.rememberWindowPositionOnStartup = true
        harness.clearGeometry()
    }

    function cleanup() {
        harness.close()
        GeneralPreferences.rememberWindowPositionOnStartup = true
    }

    function stored(key) {
        return Number(harness.geometry.value(key, NaN))
    }

    function store(values) {
        for (const key in values)
            harness.geometry.setValue(key, values[key])
    }

    // A window whose restore has been applied but has not settled yet.
    function openUnsettled() {
        const win = harness.mainComponent.createObject(null)
        verify(win !== null)
        verify(win.windowGeometryRestoreInProgress)
        return win
    }

    function test_settleWritesTheFirstGeometry() {
        const win = harness.open()
        compare(stored("width"), 1200)
        compare(stored("height"), 800)
        verify(isFinite(stored("x")))
        compare(stored("x"), win.x)
    }

    function test_storedSizeIsRaisedToTheMinimum() {
        store({ "width": 300, "height": 500 })
        const win = harness.open()
        tryCompare(win.contentItem, "width", 400)
        tryCompare(win.contentItem, "height", 600)
    }

    function test_textInAKeyIsIgnored() {
        store({ "x": "x", "y": 30, "width": "700", "height": 650 })
        const win = harness.open()
        tryCompare(win.contentItem, "width", 700)
        tryCompare(win.contentItem, "height", 650)
        tryCompare(win, "y", 30)
    }

    function test_preferenceOffThenOn() {
        GeneralPreferences.rememberWindowPositionOnStartup = false
        store({ "width": 900, "height": 700 })
        const win = harness.open()
        wait(300)
        compare(win.width, 1200) // nothing restored
        harness.resize(1000, 650)
        wait(200)
        compare(stored("width"), 900) // nothing written
        GeneralPreferences.rememberWindowPositionOnStartup = true
        compare(stored("width"), 1000) // written at once
        compare(stored("height"), 650)
        GeneralPreferences.rememberWindowPositionOnStartup = false
        harness.resize(1100, 650)
        wait(200)
        compare(stored("width"), 1000) // kept, no longer written
    }

    function test_movesAndResizesWriteAfterAPause() {
        const win = harness.open()
        harness.resize(500, 700) // the narrow layout still writes its geometry
        compare(win.isMobile, true)
        tryVerify(() => stored("width") === 500, 1000)
        win.x = 40
        win.y = 50
        tryVerify(() => stored("x") === win.x && stored("y") === win.y, 1000)
    }

    function test_closeRightAfterAMoveStoresIt() {
        const win = harness.open()
        win.x = 25
        win.y = 35
        const movedX = win.x
        const movedY = win.y
        win.close()
        compare(stored("x"), movedX)
        compare(stored("y"), movedY)
    }

    function test_closeDuringTheRestoreWritesNothing() {
        store({ "x": 10, "y": 20, "width": 1000, "height": 700 })
        const win = openUnsettled()
        tryCompare(win.contentItem, "width", 1000)
        verify(win.windowGeometryRestoreInProgress)
        win.width = 1100 // a change in the restore phase schedules nothing
        win.close()
        win.destroy()
        wait(0)
        compare(stored("width"), 1000)
        compare(stored("height"), 700)
    }

    function test_moveDuringTheRestoreIsWrittenBySettling() {
        store({ "width": 1000, "height": 700 })
        const win = openUnsettled()
        tryCompare(win.contentItem, "width", 1000)
        win.width = 1050
        tryCompare(win, "windowGeometryRestoreInProgress", false, 1000)
        compare(stored("width"), 1050)
        win.destroy()
        wait(0)
    }

    function test_offScreenPositionIsNotRestored() {
        store({ "x": 5000, "y": 100, "width": 900, "height": 700 })
        const win = harness.open()
        tryCompare(win.contentItem, "width", 900) // the size is restored either way
        const screens = Qt.application.screens
        let onScreen = false
        for (let i = 0; i < screens.length; ++i) {
            const s = screens[i]
            if (win.x >= s.virtualX && win.x + 100 <= s.virtualX + s.width)
                onScreen = true
        }
        verify(onScreen, "x " + win.x)
        verify(win.x !== 5000)
    }

    function test_positionOnAScreenIsRestored() {
        store({ "x": 30, "y": 40, "width": 900, "height": 700 })
        const win = harness.open()
        tryCompare(win, "x", 30)
        tryCompare(win, "y", 40)
    }
}
