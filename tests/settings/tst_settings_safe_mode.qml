// In safe mode the settings dialog opens without moving focus: its deferred calls are dropped.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "SettingsSafeMode"
    when: windowShown
    width: 200
    height: 200

    SettingsHarness {
        id: harness
        testCase: testCase
    }

    function cleanup() {
        harness.close()
    }

    function test_openingMovesNoFocus_data() {
        return [
            { tag: "wide", width: 900, index: 0 },
            { tag: "narrow", width: 500, index: -1 },
        ]
    }

    function test_openingMovesNoFocus(data) {
        verify(dududAdeSafeMode)
        const dialog = harness.create(data.width, 700)
        let ran = false
        dialog.scheduleLater(() => { ran = true })
        dialog.open()
        compare(dialog.currentIndex, data.index)
        wait(100)
        verify(!ran)
        verify(!harness.child("settingsMenuList").activeFocus)
    }
}
