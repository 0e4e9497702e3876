// The shortcuts page's capture of key chords, what Set and Cancel store, and the help dialog that lists the sequences in force.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "SettingsShortcuts"
    when: windowShown
    width: 200
    height: 200

    SettingsHarness {
        id: harness
        testCase: testCase
    }

    readonly property var defaults: ({
        "newPageShortcut": "Ctrl+N", "findShortcut": "Ctrl+F", "toggleSidebarShortcut": "Ctrl+\\",
        "focusPageTreeShortcut": "Ctrl+E", "openSettingsShortcut": "Ctrl+Alt+S",
        "showShortcutHelpShortcut": "Ctrl+Shift+?", "focusDocumentEndShortcut": "Ctrl+End",
        "boldShortcut": "Ctrl+B", "italicShortcut": "Ctrl+I", "underlineShortcut": "Ctrl+U",
        "linkShortcut": "Ctrl+L", "toggleFormatBarShortcut": "Ctrl+Shift+M"
    })

    function cleanup() {
        harness.close()
        for (const key in defaults)
            ShortcutPreferences[key] = defaults[key]
    }

    function shortcutsPage() {
        return harness.child("desktopKeyboardShortcutsSettingsPage")
    }

    function captureDialog(page) {
        return page.shortcutCaptureDialogInstance
    }

    // Opens the capture dialog from a row's Change button by a click.
    function openCapture(key) {
        const dialog = harness.open(900, 700)
        dialog.currentIndex = 2
        const page = shortcutsPage()
        const row = harness.childOf(page, "shortcutRow_" + key)
        const change = row.children[0].children[2]
        compare(change.text, "Change")
        harness.clickItem(change)
        const capture = captureDialog(page)
        tryCompare(capture, "opened", true)
        tryVerify(() => harness.childOf(capture.contentItem, "shortcutCaptureField").activeFocus)
        return capture
    }

    function keyText(row) {
        return harness.childOf(row, "shortcutKeyText").text
    }

    function test_capturedTexts_data() {
        const all = Qt.ControlModifier | Qt.AltModifier | Qt.ShiftModifier | Qt.MetaModifier
        return [
            { tag: "Ctrl+Shift+M after the modifiers alone",
              presses: [[Qt.Key_Control, Qt.ControlModifier], [Qt.Key_Shift, Qt.ControlModifier | Qt.ShiftModifier]],
              key: Qt.Key_M, modifiers: Qt.ControlModifier | Qt.ShiftModifier, text: "Ctrl+Shift+M" },
            { tag: "F5 alone", key: Qt.Key_F5, modifiers: 0, text: "F5" },
            { tag: "F35", key: Qt.Key_F35, modifiers: 0, text: "F35" },
            { tag: "A alone", key: Qt.Key_A, modifiers: 0, text: "A" },
            { tag: "Shift with a letter", key: Qt.Key_K, modifiers: Qt.ShiftModifier, text: "Shift+K" },
            { tag: "four modifiers, Meta first",
              presses: [[Qt.Key_Meta, Qt.MetaModifier], [Qt.Key_Shift, Qt.MetaModifier | Qt.ShiftModifier],
                        [Qt.Key_Alt, Qt.MetaModifier | Qt.ShiftModifier | Qt.AltModifier]],
              key: Qt.Key_Z, modifiers: all, text: "Ctrl+Alt+Shift+Meta+Z" },
            { tag: "four modifiers, Alt first",
              presses: [[Qt.Key_Alt, Qt.AltModifier], [Qt.Key_Control, Qt.AltModifier | Qt.ControlModifier]],
              key: Qt.Key_Z, modifiers: all, text: "Ctrl+Alt+Shift+Meta+Z" },
            { tag: "Delete leaves the text", key: Qt.Key_Delete, modifiers: Qt.ControlModifier, text: "Ctrl+L" },
            { tag: "Backspace leaves the text", key: Qt.Key_Backspace, modifiers: 0, text: "Ctrl+L" },
            { tag: "Insert leaves the text", key: Qt.Key_Insert, modifiers: 0, text: "Ctrl+L" },
            { tag: "Tab", key: Qt.Key_Tab, modifiers: 0, text: "Tab" },
            { tag: "Return", key: Qt.Key_Return, modifiers: 0, text: "Enter" },
            { tag: "keypad Enter", key: Qt.Key_Enter, modifiers: Qt.KeypadModifier, text: "Enter" },
            { tag: "keypad digit", key: Qt.Key_7, modifiers: Qt.KeypadModifier | Qt.ControlModifier, text: "Ctrl+7" },
            { tag: "Ctrl with plus", key: Qt.Key_Plus, modifiers: Qt.ControlModifier, text: "Ctrl++" },
            { tag: "backslash", key: Qt.Key_Backslash, modifiers: Qt.ControlModifier, text: "Ctrl+\\" },
            { tag: "page down", key: Qt.Key_PageDown, modifiers: Qt.AltModifier, text: "Alt+PgDown" },
            { tag: "space", key: Qt.Key_Space, modifiers: Qt.ControlModifier, text: "Ctrl+Space" },
            { tag: "question mark", key: Qt.Key_Question, modifiers: Qt.ControlModifier | Qt.ShiftModifier,
              text: "Ctrl+Shift+?" },
        ]
    }

    function test_capturedTexts(data) {
        const capture = openCapture("linkShortcut")
        compare(capture.capturedSequence, "Ctrl+L")
        const field = harness.childOf(capture.contentItem, "shortcutCaptureField")
        for (const press of (data.presses || [])) {
            keyPress(press[0], press[1])
            compare(capture.capturedSequence, "Ctrl+L")
        }
        keyClick(data.key, data.modifiers)
        for (const press of (data.presses || []).reverse())
            keyRelease(press[0], 0)
        compare(capture.capturedSequence, data.text)
        verify(capture.visible)
        verify(field.activeFocus, "focus stays in the capture field")
        compare(harness.childOf(capture.contentItem, "capturedSequenceText").text, data.text)
        compare(ShortcutPreferences.linkShortcut, "Ctrl+L") // nothing stored before Set
    }

    function test_escapeClosesWithoutStoring_data() {
        return [
            { tag: "Escape", modifiers: 0 },
            { tag: "Ctrl+Escape", modifiers: Qt.ControlModifier },
        ]
    }

    function test_escapeClosesWithoutStoring(data) {
        const capture = openCapture("boldShortcut")
        keyClick(Qt.Key_J, Qt.ControlModifier)
        compare(capture.capturedSequence, "Ctrl+J")
        keyClick(Qt.Key_Escape, data.modifiers)
        tryCompare(capture, "visible", false)
        compare(ShortcutPreferences.boldShortcut, "Ctrl+B")
        verify(harness.dialog.visible, "the settings dialog stays open")
    }

    function test_setShowsAtOnceEverywhere() {
        const capture = openCapture("findShortcut")
        const desktopRow = harness.childOf(shortcutsPage(), "shortcutRow_findShortcut")
        const mobileRow = harness.childOf(harness.child("mobileKeyboardShortcutsSettingsPage"), "shortcutRow_findShortcut")
        keyClick(Qt.Key_K, Qt.ControlModifier | Qt.AltModifier)
        harness.clickItem(harness.childOf(capture.contentItem, "shortcutCaptureSetButton"))
        tryCompare(capture, "visible", false)
        compare(ShortcutPreferences.findShortcut, "Ctrl+Alt+K")
        compare(keyText(desktopRow), "Ctrl+Alt+K")
        compare(keyText(mobileRow), "Ctrl+Alt+K")
        const help = harness.window.help
        compare(help.shortcuts[1].key, "Ctrl+Alt+K")
        compare(shortcutsPage().editingShortcutKey, "findShortcut")
        compare(capture.capturedSequence, "Ctrl+Alt+K") // kept after closing
    }

    function test_cancelStoresNothing() {
        const capture = openCapture("underlineShortcut")
        keyClick(Qt.Key_F9)
        harness.clickItem(harness.childOf(capture.contentItem, "shortcutCaptureCancelButton"))
        tryCompare(capture, "visible", false)
        compare(ShortcutPreferences.underlineShortcut, "Ctrl+U")
    }

    function test_duplicateSequenceIsStored() {
        const capture = openCapture("italicShortcut")
        keyClick(Qt.Key_B, Qt.ControlModifier)
        harness.clickItem(harness.childOf(capture.contentItem, "shortcutCaptureSetButton"))
        compare(ShortcutPreferences.italicShortcut, "Ctrl+B")
        compare(ShortcutPreferences.boldShortcut, "Ctrl+B")
    }

    function test_setWithoutAKeyKeepsTheSequence() {
        const capture = openCapture("newPageShortcut")
        const set = harness.childOf(capture.contentItem, "shortcutCaptureSetButton")
        verify(set.enabled)
        harness.clickItem(set)
        compare(ShortcutPreferences.newPageShortcut, "Ctrl+N")
    }

    function test_emptySequenceWaitsForKeys() {
        ShortcutPreferences.linkShortcut = ""
        const capture = openCapture("linkShortcut")
        compare(keyText(harness.childOf(shortcutsPage(), "shortcutRow_linkShortcut")), "")
        compare(harness.childOf(capture.contentItem, "capturedSequenceText").text, "Waiting for keys...")
        const set = harness.childOf(capture.contentItem, "shortcutCaptureSetButton")
        verify(!set.enabled)
        keyClick(Qt.Key_Delete)
        verify(!set.enabled)
        keyClick(Qt.Key_L, Qt.ControlModifier)
        verify(set.enabled)
    }

    function test_pageLookupsCoverTheTwelveNamesOnly() {
        harness.open(900, 700)
        const page = shortcutsPage()
        compare(page.shortcutRows.length, 12)
        compare(page.sequenceForKey("toggleSidebarShortcut"), "Ctrl+\\")
        compare(page.sequenceForKey("objectName"), "")
        page.setSequenceForKey("objectName", "Ctrl+Q")
        compare(ShortcutPreferences.objectName, "")
        compare(page.keyToString(Qt.Key_Escape), "")
        verify(!page.focusFirstControl(), "a hidden page offers no control")
        harness.dialog.currentIndex = 2
        verify(page.focusFirstControl())
        compare(harness.focusItem().objectName, "keyboardShortcutFirstChangeButton")
        compare(page.firstChangeButton.objectName, "keyboardShortcutFirstChangeButton")
    }

    // ---- Help dialog ----

    function test_helpListsThirteenRowsInOrder() {
        harness.create(900, 700)
        const help = harness.window.help
        help.open()
        tryCompare(help, "opened", true)
        const expected = [
            ["Ctrl+N", "New page"], ["Ctrl+F", "Find"], ["Ctrl+\\", "Toggle sidebar"], ["Ctrl+E", "Focus page tree"],
            ["Ctrl+Alt+S", "Open settings"], ["Ctrl+B", "Bold (hybrid editor)"], ["Ctrl+I", "Italic (hybrid editor)"],
            ["Ctrl+U", "Underline (hybrid editor)"], ["Ctrl+L", "Insert link (hybrid editor)"],
            ["Ctrl+Shift+M", "Toggle formatting bar (hybrid editor)"], ["Ctrl+Shift+?", "Show this screen"],
            ["Shift+Enter", "Insert newline in text blocks"], ["Alt+\u2191 / Alt+\u2193", "Move block up/down"]
        ]
        compare(help.shortcuts.length, expected.length)
        for (let i = 0; i < expected.length; ++i) {
            const row = harness.childOf(help.contentItem, "shortcutHelpRow_" + i)
            compare(harness.childOf(row, "shortcutHelpKey").text, expected[i][0])
            compare(harness.childOf(row, "shortcutHelpDescription").text, expected[i][1])
        }
        ShortcutPreferences.focusDocumentEndShortcut = "Ctrl+Home"
        for (const entry of help.shortcuts)
            verify(entry.key !== "Ctrl+Home" && entry.desc !== "Focus document end")
        ShortcutPreferences.showShortcutHelpShortcut = "F1"
        compare(harness.childOf(harness.childOf(help.contentItem, "shortcutHelpRow_10"), "shortcutHelpKey").text, "F1")
        compare(help.shortcuts[11].key, "Shift+Enter")
        keyClick(Qt.Key_Escape)
        tryCompare(help, "visible", false)
    }

    function test_helpSizing_data() {
        return [
            { tag: "599 px", width: 599, height: 700, mobile: true, w: 599 * 0.95, h: 700 * 0.9, border: 0 },
            { tag: "600 px", width: 600, height: 700, mobile: false, w: 540, h: 520, border: 1 },
            { tag: "wide and short", width: 1200, height: 500, mobile: false, w: 560, h: 425, border: 1 },
        ]
    }

    function test_helpSizing(data) {
        harness.create(data.width, data.height)
        const help = harness.window.help
        help.open()
        tryCompare(help, "opened", true)
        compare(help.isMobile, data.mobile)
        compare(help.width, data.w)
        compare(help.height, data.h)
        compare(help.background.border.width, data.border)
        const scroll = harness.childOf(help.contentItem, "shortcutsScroll")
        verify(scroll.contentHeight > scroll.height || data.height > 600, "the list scrolls when taller")
    }
}
