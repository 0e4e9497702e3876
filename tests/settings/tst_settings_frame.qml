// The settings dialog's frame: opening in both layouts, the tab list's keys, focus into and out of each page, the Devices tab, and shortcuts blocked by a dialog on top.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "SettingsFrame"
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

    function desktopPage(index) {
        return harness.dialog.settingsPageAt(index)
    }

    function test_wideOpeningSelectsGeneralAndFocusesTheTabList() {
        const dialog = harness.open(900, 700)
        compare(dialog.isMobile, false)
        compare(dialog.currentIndex, 0)
        compare(harness.child("settingsTabs").currentIndex, 0)
        compare(harness.child("settingsTitle").text, "Settings")
        compare(harness.child("settingsBackButton").visible, false)
        verify(desktopPage(0).visible)
        compare(desktopPage(0).objectName, "desktopGeneralSettingsPage")
        for (let i = 0; i < 6; ++i)
            keyClick(Qt.Key_Down)
        compare(dialog.currentIndex, 6)
        verify(desktopPage(6).visible)
        keyClick(Qt.Key_Down)
        compare(dialog.currentIndex, 6)
        for (let i = 0; i < 7; ++i)
            keyClick(Qt.Key_Up)
        compare(dialog.currentIndex, 0)
        verify(harness.child("desktopTabList").activeFocus)
    }

    function test_reopeningStartsOnGeneralAgain() {
        const dialog = harness.open(900, 700)
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Down)
        dialog.close()
        tryCompare(dialog, "visible", false)
        compare(dialog.currentIndex, 2)
        dialog.open()
        compare(dialog.currentIndex, 0)
    }

    function test_clickingATabSelectsItAndFocusesTheList() {
        const dialog = harness.open(900, 700)
        harness.child("desktopEditorSettingsPage") // exists
        desktopPage(0).focusFirstControl()
        verify(!harness.child("desktopTabList").activeFocus)
        harness.clickItem(harness.child("desktopTab_3"))
        compare(dialog.currentIndex, 3)
        verify(harness.child("desktopTabList").activeFocus)
    }

    function test_keysMoveFocusIntoEachPage_data() {
        const rows = []
        const firsts = ["themeCombo", "gutterPositionField", "keyboardShortcutFirstChangeButton", "syncEnabledSwitch",
                        "pairNewDeviceButton", "moveDatabaseButton", ""]
        const keys = [{ name: "Tab", key: Qt.Key_Tab }, { name: "Return", key: Qt.Key_Return },
                      { name: "Enter", key: Qt.Key_Enter }, { name: "Right", key: Qt.Key_Right }]
        for (let index = 0; index < 7; ++index) {
            for (const key of keys)
                rows.push({ tag: "tab " + index + " " + key.name, index: index, key: key.key, first: firsts[index] })
        }
        return rows
    }

    function test_keysMoveFocusIntoEachPage(data) {
        const dialog = harness.open(900, 700)
        for (let i = 0; i < data.index; ++i)
            keyClick(Qt.Key_Down)
        compare(dialog.currentIndex, data.index)
        keyClick(data.key)
        const page = desktopPage(data.index)
        if (data.first.length > 0) {
            const control = harness.childOf(page, data.first)
            tryVerify(() => control.activeFocus, 1000, data.first + " has focus")
        } else {
            // About has no control: the page itself takes focus.
            tryVerify(() => harness.focusItem() === page, 1000, "the About page has focus")
        }
    }

    function test_shiftTabFromALaterControlReturnsToTheTabList_data() {
        return [
            { tag: "Shift+Tab", key: Qt.Key_Tab, modifiers: Qt.ShiftModifier },
            { tag: "Backtab", key: Qt.Key_Backtab, modifiers: 0 },
            { tag: "Backtab with Shift, as a keyboard sends it", key: Qt.Key_Backtab, modifiers: Qt.ShiftModifier },
        ]
    }

    function test_shiftTabFromALaterControlReturnsToTheTabList(data) {
        const dialog = harness.open(900, 700)
        keyClick(Qt.Key_Tab)
        const theme = harness.childOf(desktopPage(0), "themeCombo")
        tryVerify(() => theme.activeFocus)
        keyClick(Qt.Key_Tab) // font size, inside the page
        verify(harness.focusIsIn(harness.child("settingsTabs")))
        verify(!theme.activeFocus)
        keyClick(data.key, data.modifiers)
        tryVerify(() => harness.child("desktopTabList").activeFocus)
        compare(dialog.currentIndex, 0)
    }

    function test_tabInsideAPageMovesToItsNextControl() {
        harness.open(900, 700)
        keyClick(Qt.Key_Down) // Editor
        keyClick(Qt.Key_Down) // Shortcuts
        keyClick(Qt.Key_Return)
        const page = desktopPage(2)
        const first = harness.childOf(page, "keyboardShortcutFirstChangeButton")
        tryVerify(() => first.activeFocus)
        keyClick(Qt.Key_Tab)
        verify(harness.focusIsIn(page))
        verify(!first.activeFocus)
        compare(harness.focusItem().text, "Change")
    }

    function test_narrowMenuLeadsToAPageAndBack() {
        const dialog = harness.open(500, 700)
        compare(dialog.isMobile, true)
        compare(dialog.currentIndex, -1)
        const menu = harness.child("settingsMenuList")
        verify(menu.visible)
        tryVerify(() => menu.activeFocus)
        compare(harness.child("settingsTitle").text, "Settings")
        compare(harness.child("settingsBackButton").visible, false)
        compare(harness.child("settingsDesktopLayout").visible, false)
        compare(dialog.width, 500 * 0.95)
        compare(dialog.height, 700 * 0.9)

        harness.clickItem(harness.waitChild("settingsMenuRow_4"))
        compare(dialog.currentIndex, 4)
        compare(harness.child("settingsTitle").text, "Devices")
        const back = harness.child("settingsBackButton")
        verify(back.visible)
        verify(!menu.visible)
        verify(harness.child("mobileDevicesSettingsPage").visible)
        verify(!harness.child("desktopDevicesSettingsPage").visible)
        harness.clickItem(back)
        compare(dialog.currentIndex, -1)
        verify(menu.visible)
        compare(harness.child("settingsTitle").text, "Settings")
    }

    function test_openThenDevicesTabShowsDevices_data() {
        return [
            { tag: "wide", width: 900, page: "desktopDevicesSettingsPage" },
            { tag: "narrow", width: 500, page: "mobileDevicesSettingsPage" },
        ]
    }

    function test_openThenDevicesTabShowsDevices(data) {
        const dialog = harness.create(data.width, 700)
        dialog.open()
        dialog.openDevicesTab()
        compare(dialog.currentIndex, 4)
        verify(harness.child(data.page).visible)
        wait(50) // the deferred focus of the opening does not undo the choice
        compare(dialog.currentIndex, 4)
        verify(harness.child(data.page).visible)
    }

    // At least 550 x 500, larger as its pages need, never closer than 16 px
    // to the window's edges: a small window gets all of that room.
    function test_wideSizing_data() {
        return [
            { tag: "large window", width: 1600, height: 1000, fills: false },
            { tag: "small window", width: 600, height: 500, fills: true },
        ]
    }

    function test_wideSizing(data) {
        const dialog = harness.open(data.width, data.height)
        compare(dialog.isMobile, false)
        if (data.fills) {
            compare(dialog.width, data.width - 32)
            compare(dialog.height, data.height - 32)
        } else {
            verify(dialog.width >= 550 && dialog.width < data.width - 32, "width " + dialog.width)
            verify(dialog.height >= 500 && dialog.height < data.height - 32, "height " + dialog.height)
        }
        compare(dialog.x, (data.width - dialog.width) / 2)
        compare(dialog.y, (data.height - dialog.height) / 2)
    }

    function test_layoutFlipKeepsTheIndex() {
        const dialog = harness.open(900, 700)
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Down)
        harness.window.width = 500
        tryCompare(dialog, "isMobile", true)
        compare(dialog.currentIndex, 2)
        verify(harness.child("mobileKeyboardShortcutsSettingsPage").visible)
        harness.clickItem(harness.child("settingsBackButton"))
        harness.window.width = 900
        tryCompare(dialog, "isMobile", false)
        compare(dialog.currentIndex, -1)
        compare(harness.child("settingsTabs").visible, true)
        for (let i = 0; i < 7; ++i)
            verify(!desktopPage(i).visible)
    }

    function test_renameDialogKeepsTabAndReturn() {
        const dialog = harness.open(900, 700)
        harness.pairDevice("11111111-1111-4111-8111-111111111111", "Laptop")
        dialog.openDevicesTab()
        dialog.openRenameDeviceDialog("11111111-1111-4111-8111-111111111111", "Laptop")
        const rename = harness.child("deviceNameEditDialog")
        tryCompare(rename, "opened", true)
        const field = harness.childOf(rename, "deviceNameEditField")
        field.forceActiveFocus()
        keyClick(Qt.Key_Tab)
        verify(harness.focusIsIn(rename.contentItem), "Tab stays in the rename dialog")
        field.forceActiveFocus()
        keyClick(Qt.Key_Return)
        verify(rename.visible, "Return presses no button")
        verify(field.activeFocus)
        compare(DataStore.getPairedDevices()[0].deviceName, "Laptop")
        verify(!harness.focusIsIn(harness.child("settingsTabs")))
        rename.close()
    }

    function test_focusQueriesFollowTheFocus() {
        const dialog = harness.open(900, 700)
        verify(dialog.activeFocusInDesktopTabList())
        verify(!dialog.activeFocusInSettingsContent())
        keyClick(Qt.Key_Tab)
        tryVerify(() => dialog.activeFocusInSettingsContent())
        verify(!dialog.activeFocusInDesktopTabList())
        verify(dialog.isDescendantOf(dialog.currentWindowFocusItem(), desktopPage(0)))
        compare(dialog.settingsPageAt(-1), null)
        compare(dialog.settingsPageAt(7), null)
    }
}
