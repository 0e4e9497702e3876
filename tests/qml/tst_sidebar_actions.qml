// Both sidebar action bars: requests only, blocked creation, the sort menu's mark, label hiding and collapsing.
import QtQuick
import QtQuick.Controls
import QtTest
import vorn

TestCase {
    id: testCase
    name: "SidebarActions"
    when: windowShown
    visible: true
    width: 800
    height: 600

    Component {
        id: desktopComponent
        DesktopSidebarActions { width: 300 }
    }

    Component {
        id: mobileComponent
        MobileSidebarActions { width: 360 }
    }

    SignalSpy { id: newPageSpy; signalName: "newPageRequested" }
    SignalSpy { id: findSpy; signalName: "findRequested" }
    SignalSpy { id: newNotebookSpy; signalName: "newNotebookRequested" }
    SignalSpy { id: sortSpy; signalName: "sortModeRequested" }
    SignalSpy { id: collapseSpy; signalName: "collapseRequested" }

    function cleanup() {
        ThemeManager.fontSizeScale = ThemeManager.Medium
    }

    function makeBar(kind, properties) {
        const bar = createTemporaryObject(kind === "desktop" ? desktopComponent : mobileComponent, testCase,
                                          properties || {})
        for (const spy of [newPageSpy, findSpy, newNotebookSpy, sortSpy]) {
            spy.target = bar
            spy.clear()
        }
        if (kind === "mobile") {
            collapseSpy.target = bar
            collapseSpy.clear()
        }
        return bar
    }

    function button(bar, kind, name) {
        return findChild(bar, kind + name + "Button")
    }

    function bothBars() {
        return [{ tag: "desktop", kind: "desktop" }, { tag: "mobile", kind: "mobile" }]
    }

    function test_requests_data() { return bothBars() }

    function test_requests(data) {
        const bar = makeBar(data.kind)
        waitForRendering(bar)
        mouseClick(button(bar, data.kind, "NewPage"))
        mouseClick(button(bar, data.kind, "Find"))
        mouseClick(button(bar, data.kind, "NewNotebook"))
        compare([newPageSpy.count, findSpy.count, newNotebookSpy.count], [1, 1, 1])
        compare(sortSpy.count, 0)
    }

    // No installed font has "🗎": the button keeps the glyph as its text and
    // draws it, where a box would show; other icons stay text.
    function test_newPageGlyphIsDrawn_data() { return bothBars() }

    function test_newPageGlyphIsDrawn(data) {
        const bar = makeBar(data.kind)
        waitForRendering(bar)
        const icon = findChild(button(bar, data.kind, "NewPage"), "icon")
        compare(icon.text, "🗎")
        const drawn = findChild(icon, "pageGlyph")
        verify(drawn.visible && drawn.width > 0 && drawn.height > 0)
        const image = grabImage(drawn)
        let inked = 0
        for (let x = 0; x < image.width; ++x) {
            for (let y = 0; y < image.height; ++y) {
                if (image.pixel(x, y).a > 0.5)
                    ++inked
            }
        }
        verify(inked >= 10, inked + " pixels drawn")
        const findIcon = findChild(button(bar, data.kind, "Find"), "icon")
        verify(!findChild(findIcon, "pageGlyph").visible)
        verify(findIcon.color.a > 0, "the find glyph is text")
    }

    function test_blockedCreation_data() { return bothBars() }

    function test_blockedCreation(data) {
        const bar = makeBar(data.kind, { canCreate: false })
        waitForRendering(bar)
        const newPage = button(bar, data.kind, "NewPage")
        const newNotebook = button(bar, data.kind, "NewNotebook")
        const idle = newPage.color
        mousePress(newPage)
        compare(newPage.color, idle, "a blocked button shows no press")
        mouseRelease(newPage)
        mouseClick(newNotebook)
        compare(newPageSpy.count + newNotebookSpy.count, 0)
        compare(newPage.opacity, 0.45)
        compare(newNotebook.opacity, 0.45)
        const find = button(bar, data.kind, "Find")
        compare(find.opacity, 1.0)
        compare(button(bar, data.kind, "Sort").opacity, 1.0)
        mouseClick(find)
        compare(findSpy.count, 1)
        bar.canCreate = true
        mouseClick(newPage)
        compare(newPageSpy.count, 1)
        compare(newPage.opacity, 1.0)
    }

    function openSortMenu(bar, kind) {
        const menu = findChild(bar, kind + "SortMenu")
        mouseClick(button(bar, kind, "Sort"))
        tryVerify(() => menu.opened, 2000)
        return menu
    }

    function marks(menu) {
        return [menu.itemAt(0).checked, menu.itemAt(1).checked, menu.itemAt(2).checked]
    }

    function test_sortMenuKeepsTheMark_data() { return bothBars() }

    function test_sortMenuKeepsTheMark(data) {
        const bar = makeBar(data.kind, { sortMode: "updatedAt" })
        waitForRendering(bar)
        let menu = openSortMenu(bar, data.kind)
        compare([menu.itemAt(0).text, menu.itemAt(1).text, menu.itemAt(2).text],
                ["Alphabetical", "Updated at", "Created at"])
        compare(marks(menu), [false, true, false])
        mouseClick(menu.itemAt(1))
        tryVerify(() => !menu.visible, 2000)
        compare(sortSpy.count, 1)
        compare(sortSpy.signalArguments[0][0], "updatedAt")
        compare(marks(menu), [false, true, false], "a click on the checked entry keeps its mark")

        // A host that ignores the request leaves the mark on the mode in force.
        menu = openSortMenu(bar, data.kind)
        mouseClick(menu.itemAt(2))
        tryVerify(() => !menu.visible, 2000)
        compare(sortSpy.signalArguments[1][0], "createdAt")
        compare(marks(menu), [false, true, false])

        bar.sortMode = "createdAt"
        compare(marks(menu), [false, false, true])
        bar.sortMode = "alphabetical"
        compare(marks(menu), [true, false, false])
        bar.sortMode = "bogus"
        compare(marks(menu), [false, false, false])
        menu = openSortMenu(bar, data.kind)
        keyClick(Qt.Key_Escape)
        tryVerify(() => !menu.visible, 2000)
        compare(sortSpy.count, 2, "closing without a choice emits nothing")
    }

    function test_desktopLabelAtMinimumWidth_data() {
        return [
            { tag: "New Page", name: "NewPage", column: 0 },
            { tag: "Find", name: "Find", column: 1 },
            { tag: "New Notebook", name: "NewNotebook", column: 0 },
            { tag: "Sort", name: "Sort", column: 1 }
        ]
    }

    function test_desktopLabelAtMinimumWidth(data) {
        const bar = makeBar("desktop")
        const target = button(bar, "desktop", data.name)
        const label = findChild(target, "label")
        const icon = findChild(target, "icon")
        const spacing = ThemeManager.spacingSmall
        const fits = Math.ceil(target.minWidth)
        // Two equal cells with one gap between them.
        bar.width = 2 * fits + spacing
        tryCompare(target, "width", fits)
        verify(label.visible, "shown at " + target.width + " for a minimum of " + target.minWidth)
        verify(label.parent.width + 2 * spacing <= target.width + 0.5, "icon and label fit between the margins")
        bar.width = 2 * (fits - 1) + spacing
        tryCompare(target, "width", fits - 1)
        verify(!label.visible)
        verify(icon.visible)
        compare(Math.round(icon.parent.x + icon.parent.width / 2), Math.round(target.width / 2))
    }

    function test_largerFontRaisesMinimumWidths() {
        const bar = makeBar("desktop")
        const names = ["NewPage", "Find", "NewNotebook", "Sort"]
        const before = names.map(n => button(bar, "desktop", n).minWidth)
        const target = button(bar, "desktop", "NewNotebook")
        bar.width = 2 * Math.ceil(target.minWidth) + ThemeManager.spacingSmall
        tryVerify(() => findChild(target, "label").visible)
        const width = target.width
        ThemeManager.fontSizeScale = ThemeManager.Large
        for (let i = 0; i < names.length; ++i)
            verify(button(bar, "desktop", names[i]).minWidth > before[i], names[i])
        compare(target.width, width, "button widths do not follow the font")
        verify(!findChild(target, "label").visible)
    }

    // Every label is measured in the size it is drawn in after each change
    // of the font size, as in a bar made at that size; in the sidebar's
    // 224 px "New Page" keeps its label at the medium size.
    function test_labelsFollowEveryFontChange_data() {
        return [
            { tag: "large to medium", scales: [ThemeManager.Large, ThemeManager.Medium] },
            { tag: "medium to large", scales: [ThemeManager.Medium, ThemeManager.Large] },
            { tag: "small, large, medium", scales: [ThemeManager.Small, ThemeManager.Large, ThemeManager.Medium] }
        ]
    }

    function test_labelsFollowEveryFontChange(data) {
        const names = ["NewPage", "Find", "NewNotebook", "Sort"]
        ThemeManager.fontSizeScale = data.scales[0]
        const bar = makeBar("desktop", { width: 224 })
        waitForRendering(bar)
        for (const scale of data.scales.slice(1)) {
            ThemeManager.fontSizeScale = scale
            waitForRendering(bar)
        }
        const fresh = makeBar("desktop", { width: 224 })
        for (const name of names) {
            const target = button(bar, "desktop", name)
            compare(target.minWidth, button(fresh, "desktop", name).minWidth, name)
            compare(findChild(target, "label").visible, findChild(button(fresh, "desktop", name), "label").visible,
                    name)
        }
        if (ThemeManager.fontSizeScale === ThemeManager.Medium) {
            const label = findChild(button(bar, "desktop", "NewPage"), "label")
            verify(label.visible && label.text === "New Page" && label.width > 0)
        }
    }

    function test_desktopTooltipsAndCollapse() {
        const bar = makeBar("desktop")
        compare(bar.implicitHeight, 2 * 32 + ThemeManager.spacingSmall)
        waitForRendering(bar)
        const newPage = button(bar, "desktop", "NewPage")
        mouseMove(newPage, 5, 5)
        tryCompare(newPage.ToolTip, "visible", true)
        compare(newPage.ToolTip.text, "New page (Ctrl+N)")
        compare(button(bar, "desktop", "Find").ToolTip.text, "Find (Ctrl+F)")
        compare(button(bar, "desktop", "NewNotebook").ToolTip.text, "New notebook")
        bar.collapsed = true
        compare(bar.implicitHeight, 0)
        verify(!findChild(bar, "desktopRowTop").visible)
        verify(!findChild(bar, "desktopRowBottom").visible)
    }

    function test_desktopTooltipsStepAsideForKeys_data() {
        return [
            { tag: "letter", key: Qt.Key_A, modifiers: Qt.NoModifier },
            { tag: "shortcut", key: Qt.Key_N, modifiers: Qt.ControlModifier },
        ]
    }

    // A key press hides the tip of the button under the pointer, typing
    // after a click included; the next visit of the pointer shows it again.
    function test_desktopTooltipsStepAsideForKeys(data) {
        const bar = makeBar("desktop")
        waitForRendering(bar)
        const newPage = button(bar, "desktop", "NewPage")
        mouseMove(newPage, 5, 5)
        tryCompare(newPage.ToolTip, "visible", true)
        keyClick(data.key, data.modifiers)
        tryCompare(newPage.ToolTip, "visible", false)
        mouseMove(newPage, 8, 6)
        compare(newPage.ToolTip.visible, false)
        mouseMove(bar, bar.width - 2, bar.height + 20)
        mouseMove(newPage, 5, 5)
        tryCompare(newPage.ToolTip, "visible", true)
        mouseMove(bar, bar.width - 2, bar.height + 20)
        tryCompare(newPage.ToolTip, "visible", false)
    }

    function test_desktopResizeLoggingOnlyUnderTheSwitch() {
        const bar = makeBar("desktop")
        bar.width = 200
        bar.collapsed = true
        compare(bar._lastResizeLogMs, 0, "nothing is stored while the switch is off")
        bar.debugResizeLogging = true
        bar.width = 260
        verify(bar._lastResizeLogMs > 0)
    }

    function test_mobileCollapseIsTheHostsCall() {
        const bar = makeBar("mobile", { collapsed: true })
        waitForRendering(bar)
        compare(bar.implicitHeight, 44)
        verify(!findChild(bar, "mobileRowTop").visible)
        verify(!findChild(bar, "mobileRowBottom").visible)
        const expand = button(bar, "mobile", "Expand")
        verify(expand.visible)
        compare(expand.width, 44)
        compare(expand.mapToItem(bar, 0, 0).x + expand.width, bar.width, "the expand button stands at the right end")
        mouseClick(expand)
        compare(collapseSpy.count, 1)
        verify(bar.collapsed)
        compare(bar.implicitHeight, 44)

        bar.collapsed = false
        compare(bar.implicitHeight, 2 * 44 + ThemeManager.spacingSmall)
        waitForRendering(bar)
        const collapse = button(bar, "mobile", "Collapse")
        compare([collapse.width, collapse.height], [44, 44])
        const sort = button(bar, "mobile", "Sort")
        const half = (bar.width - ThemeManager.spacingSmall) / 2
        compare(sort.width, half - 44 - ThemeManager.spacingSmall)
        mouseClick(collapse)
        compare(collapseSpy.count, 2)
        verify(!bar.collapsed)
    }
}
