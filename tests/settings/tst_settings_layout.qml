// The settings dialog sized to its content within the window: pages lay out once (no binding loop), combo boxes and fields show their entries whole, rows stay inside their page, and the preference pages need no scrolling at 1200 x 800.
import QtQuick
import QtQuick.Controls
import QtTest
import vorn

TestCase {
    id: testCase
    name: "SettingsLayout"
    when: windowShown
    width: 200
    height: 200

    SettingsHarness {
        id: harness
        testCase: testCase
    }

    FontMetrics {
        id: metrics
    }

    readonly property var desktopPages: [
        "desktopGeneralSettingsPage", "desktopEditorSettingsPage", "desktopKeyboardShortcutsSettingsPage",
        "desktopSyncSettingsPage", "desktopDevicesSettingsPage", "desktopDataSettingsPage",
        "desktopAboutSettingsPage"
    ]
    // The pages of preferences, as against the lists of shortcuts and
    // devices, which grow with what they list.
    readonly property var preferencePages: [
        "desktopGeneralSettingsPage", "desktopEditorSettingsPage", "desktopSyncSettingsPage",
        "desktopDataSettingsPage", "desktopAboutSettingsPage"
    ]

    function init() {
        DataStore.initialize()
        DataStore.setStartupPageMode(1)
    }

    function cleanup() {
        harness.close()
        DataStore.setStartupPageMode(0)
        ThemeManager.setMode(ThemeManager.Dark)
        ThemeManager.setFontScale(ThemeManager.Medium)
    }

    function showTab(index) {
        harness.dialog.currentIndex = index
        const page = harness.child(desktopPages[index])
        tryVerify(() => page.visible)
        harness.settleLayout(harness.childOf(page, "pageColumn"))
        waitForRendering(harness.window.contentItem)
        return page
    }

    function textWidth(font, text) {
        metrics.font = font
        return metrics.advanceWidth(text)
    }

    function openWithPages(theme, scale) {
        ThemeManager.setMode(theme)
        ThemeManager.setFontScale(scale)
        harness.newPage("Weekly planning and review notes")
        const dialog = harness.open(1200, 800)
        showTab(0)
        return dialog
    }

    function test_pagesLayOutOnceWhileUsed() {
        failOnWarning(/Binding loop/)
        harness.newPage("A page with a rather long title")
        harness.open(1200, 800)
        for (let i = 0; i < desktopPages.length; ++i)
            showTab(i)
        showTab(0)
        harness.chooseEntry(harness.child("themeCombo"), "Light")
        compare(ThemeManager.currentMode, ThemeManager.Light)
        harness.chooseEntry(harness.child("fontCombo"), "Large")
        compare(ThemeManager.fontSizeScale, ThemeManager.Large)
        for (let i = desktopPages.length - 1; i >= 0; --i)
            showTab(i)
        showTab(0)
        harness.chooseEntry(harness.child("fontCombo"), "Small")
        harness.chooseEntry(harness.child("themeCombo"), "Dark")
        compare(ThemeManager.fontSizeScale, ThemeManager.Small)
        showTab(5)
    }

    function layouts_data() {
        const rows = []
        for (const theme of [{ name: "dark", mode: ThemeManager.Dark }, { name: "light", mode: ThemeManager.Light }]) {
            for (const scale of [{ name: "small", value: ThemeManager.Small },
                                 { name: "medium", value: ThemeManager.Medium },
                                 { name: "large", value: ThemeManager.Large }])
                rows.push({ tag: theme.name + " " + scale.name, theme: theme.mode, scale: scale.value })
        }
        return rows
    }

    function test_combosShowEveryEntryWhole_data() {
        return layouts_data()
    }

    function test_combosShowEveryEntryWhole(data) {
        openWithPages(data.theme, data.scale)
        for (const name of ["themeCombo", "fontCombo", "pageTreeTitleDisplayCombo", "startupModeCombo",
                            "startupPageCombo"]) {
            const combo = harness.child(name)
            verify(combo.visible, name + " shows")
            const text = combo.contentItem
            // The page box lines up with the mode box; page titles show
            // whole in its list.
            for (let i = 0; i < combo.count && name !== "startupPageCombo"; ++i) {
                const needed = textWidth(text.font, combo.textAt(i))
                verify(needed <= text.width, name + ": \"" + combo.textAt(i) + "\" needs " + needed
                       + " px, the box gives " + text.width)
            }
            harness.clickItem(combo)
            tryCompare(combo.popup, "opened", true)
            const list = combo.popup.contentItem
            for (let i = 0; i < combo.count; ++i) {
                list.positionViewAtIndex(i, ListView.Contain)
                tryVerify(() => list.itemAtIndex(i) !== null)
                const entry = list.itemAtIndex(i).contentItem
                verify(!entry.truncated, name + ": \"" + combo.textAt(i) + "\" is cut in the list")
            }
            const popupLeft = combo.popup.contentItem.mapToItem(harness.window.contentItem, 0, 0).x
            verify(popupLeft >= 0 && popupLeft + combo.popup.contentItem.width <= harness.window.width,
                   name + ": the list lies inside the window")
            combo.popup.close()
            tryCompare(combo.popup, "visible", false)
        }
    }

    function test_preferencePagesFitTheDialog_data() {
        return layouts_data()
    }

    // At 1200 x 800 every row of a preference page is inside the page and
    // the page shows whole: the dialog took the size its pages need.
    function test_preferencePagesFitTheDialog(data) {
        const dialog = openWithPages(data.theme, data.scale)
        const window = harness.window
        const frame = dialog.contentItem.mapToItem(window.contentItem, 0, 0)
        verify(frame.x >= 0 && frame.y >= 0, "the dialog starts inside the window")
        verify(dialog.x + dialog.width <= window.width && dialog.y + dialog.height <= window.height,
               "the dialog ends inside the window")
        for (const name of preferencePages) {
            const page = showTab(desktopPages.indexOf(name))
            const column = harness.childOf(page, "pageColumn")
            verify(page.contentHeight <= page.height + 0.5,
                   name + " scrolls: needs " + page.contentHeight + " px, shows " + page.height)
            const overflow = widestOverflow(column, column)
            verify(overflow.by <= 0.5, name + ": " + overflow.what + " reaches " + overflow.by
                   + " px past the page's column")
            for (const label of labelsIn(column)) {
                const row = label.parent.parent
                verify(Math.abs(label.height - label.implicitHeight) < 1
                       && Math.abs(row.height - Math.max(label.implicitHeight, 32)) < 1,
                       name + ": the row \"" + label.text + "\" is " + row.height + " px high for "
                       + label.implicitHeight + " px of label, laid out as " + label.height)
            }
        }
    }

    // The item that reaches furthest past the right edge of the column.
    function widestOverflow(node, column) {
        let result = { by: -Infinity, what: "" }
        const visit = item => {
            if (!item.visible || item.width === undefined)
                return
            if (item !== column && item.width > 0) {
                const right = item.mapToItem(column, item.width, 0).x - column.width
                if (right > result.by)
                    result = { by: right, what: (item.objectName || String(item)) }
            }
            for (let i = 0; i < item.children.length; ++i)
                visit(item.children[i])
        }
        visit(node)
        return result
    }

    function labelsIn(node) {
        let found = []
        if (node.objectName === "rowLabel" && node.parent.parent.visible)
            found.push(node)
        for (let i = 0; i < node.children.length; ++i)
            found = found.concat(labelsIn(node.children[i]))
        return found
    }

    function test_fieldsAndPathShowWhole_data() {
        return layouts_data()
    }

    function test_fieldsAndPathShowWhole(data) {
        openWithPages(data.theme, data.scale)
        const location = harness.child("logLocationText")
        verify(location.text.length > 0)
        compare(location.lineCount, 1)

        showTab(3)
        const workspace = harness.child("workspaceNameField")
        compare(workspace.text, "")
        const placeholder = textWidth(workspace.font, workspace.placeholderText)
        verify(placeholder <= workspace.width - workspace.leftPadding - workspace.rightPadding,
               "\"" + workspace.placeholderText + "\" needs " + placeholder + " px, the field is " + workspace.width)

    }

    function test_listOpensOnTheCurrentEntry_data() {
        return [
            { tag: "theme", combo: "themeCombo", set: () => ThemeManager.setMode(ThemeManager.System), current: 2 },
            { tag: "font size", combo: "fontCombo", set: () => ThemeManager.setFontScale(ThemeManager.Large), current: 2 },
            { tag: "title display", combo: "pageTreeTitleDisplayCombo",
              set: () => { GeneralPreferences.pageTreeTitleDisplayMode = "truncate" }, current: 1 },
        ]
    }

    // A click on a box opens its list with the chosen entry highlighted,
    // whatever lies under the pointer as the list appears.
    function test_listOpensOnTheCurrentEntry(data) {
        data.set()
        harness.newPage("Weekly planning and review notes")
        harness.open(1200, 800)
        showTab(0)
        const combo = harness.child(data.combo)
        compare(combo.currentIndex, data.current)
        harness.clickItem(combo)
        tryCompare(combo.popup, "opened", true)
        waitForRendering(harness.window.contentItem)
        // The hand that clicked is still there and twitches.
        mouseMove(combo, combo.width / 2 + 1, combo.height / 2)
        waitForRendering(harness.window.contentItem)
        const list = combo.popup.contentItem
        compare(combo.highlightedIndex, data.current)
        tryVerify(() => list.itemAtIndex(data.current) !== null)
        verify(list.itemAtIndex(data.current).highlighted)
        for (let i = 0; i < combo.count; ++i) {
            if (i !== data.current && list.itemAtIndex(i))
                verify(!list.itemAtIndex(i).highlighted, "entry " + i + " is highlighted too")
        }
        if (testScreenshotDir.length > 0)
            grabImage(harness.window.contentItem).save(testScreenshotDir + "/settings-open-list-" + data.combo + ".png")
        keyClick(Qt.Key_Escape)
        tryCompare(combo.popup, "visible", false)
        compare(combo.currentIndex, data.current)
        GeneralPreferences.pageTreeTitleDisplayMode = "wrap"
    }

    function test_screenshots_data() {
        return [
            { tag: "dark", theme: ThemeManager.Dark },
            { tag: "light", theme: ThemeManager.Light },
        ]
    }

    function test_screenshots(data) {
        if (testScreenshotDir.length === 0)
            skip("screenshots only on the X server run")
        openWithPages(data.theme, ThemeManager.Medium)
        for (const index of [0, 3, 5]) {
            showTab(index)
            grabImage(harness.window.contentItem).save(testScreenshotDir + "/settings-layout-" + data.tag + "-"
                                                       + index + ".png")
        }
    }
}
