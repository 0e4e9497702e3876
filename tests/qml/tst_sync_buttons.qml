// The sync buttons: the manual-sync button only while automatic sync is off, two requests, and each variant's colours.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "SyncButtons"
    when: windowShown
    visible: true
    width: 400
    height: 200

    Component {
        id: buttonsComponent
        SyncButtons {}
    }

    SignalSpy { id: syncSpy; signalName: "manualSyncRequested" }
    SignalSpy { id: settingsSpy; signalName: "settingsRequested" }

    function makeButtons(properties) {
        const row = createTemporaryObject(buttonsComponent, testCase, properties)
        syncSpy.target = row
        settingsSpy.target = row
        syncSpy.clear()
        settingsSpy.clear()
        return row
    }

    function test_autoSyncHidesTheManualButton() {
        const row = makeButtons({ autoSyncEnabled: true })
        waitForRendering(row)
        const sync = findChild(row, "manualSyncButton")
        const settings = findChild(row, "settingsButton")
        verify(!sync.visible)
        compare(settings.x, 0, "a hidden button takes no space")
        mouseClick(settings)
        compare(settingsSpy.count, 1)
        row.autoSyncEnabled = false
        waitForRendering(row)
        verify(sync.visible)
        verify(sync.x < settings.x)
        compare(findChild(row, "manualSyncButton"), sync, "the same button, not a new one")
        mouseClick(sync)
        compare(syncSpy.count, 1)
        compare(settingsSpy.count, 1)
    }

    function test_variants_data() {
        return [
            { tag: "compact", compact: true, size: 24, hover: "surfaceHover", press: "surfaceHover" },
            { tag: "not compact", compact: false, hover: "transparent", press: "surfaceActive" }
        ]
    }

    function colour(name) {
        return name === "transparent" ? Qt.rgba(0, 0, 0, 0) : ThemeManager[name]
    }

    function test_variants(data) {
        const row = makeButtons({ autoSyncEnabled: false, compact: data.compact })
        waitForRendering(row)
        for (const name of ["manualSyncButton", "settingsButton"]) {
            const button = findChild(row, name)
            if (data.size)
                compare([button.width, button.height], [data.size, data.size])
            mouseMove(button, button.width / 2, button.height / 2)
            tryCompare(button, "hovered", true)
            verify(Qt.colorEqual(button.background.color, colour(data.hover)), name + " hovered")
            mousePress(button)
            verify(Qt.colorEqual(button.background.color, colour(data.press)), name + " pressed")
            mouseRelease(button)
            mouseMove(row, row.width + 50, row.height + 50)
            compare(button.text, "", "the glyph is content, not the button's text")
        }
        compare([syncSpy.count, settingsSpy.count], [1, 1])
    }
}
