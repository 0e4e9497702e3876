// The window's dialogs take the theme from the window's palette, and keep it through a theme switch while they are open.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "WindowTheme"
    when: windowShown
    width: 200
    height: 200

    WindowHarness {
        id: harness
        testCase: testCase
    }

    readonly property var roles: ["window", "windowText", "base", "text", "button", "buttonText", "highlight",
                                  "highlightedText", "light", "mid", "dark", "placeholderText"]

    function cleanup() {
        harness.close()
        ThemeManager.setMode(ThemeManager.Dark)
    }

    function comparePalettes(actual, expected, what) {
        for (const role of roles)
            compare(String(actual[role]), String(expected[role]), what + " " + role)
    }

    function test_dialogsTakeTheWindowPalette_data() {
        const rows = []
        for (const start of [{ tag: "dark", mode: ThemeManager.Dark }, { tag: "light", mode: ThemeManager.Light }]) {
            for (const name of ["pairingDialog", "shortcutsDialog", "linkPagePicker", "syncConflictDialog"])
                rows.push({ tag: name + " from " + start.tag, name: name, mode: start.mode })
        }
        return rows
    }

    // These are modal over the whole window: the theme changes only while
    // they are closed, and each opening shows the theme of the moment.
    function test_dialogsTakeTheWindowPalette(data) {
        ThemeManager.setMode(data.mode)
        const window = harness.open(1200, 800)
        const dialog = harness.child(data.name)
        for (const mode of [data.mode, data.mode === ThemeManager.Dark ? ThemeManager.Light : ThemeManager.Dark]) {
            ThemeManager.setMode(mode)
            dialog.open()
            tryCompare(dialog, "opened", true)
            comparePalettes(dialog.palette, window.palette, "dialog")
            comparePalettes(dialog.contentItem.palette, window.palette, "content")
            dialog.close()
            tryCompare(dialog, "visible", false)
        }
    }
}
