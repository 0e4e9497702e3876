// The desktop sidebar as drawn at 1200 x 800: one row looks selected, the open page's, however it was opened; titles wrap only when the row is too narrow for them; page rows draw their glyph.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "WindowSidebar"
    when: windowShown
    width: 200
    height: 200

    WindowHarness {
        id: harness
        testCase: testCase
    }

    property var ids: ({})

    function init() {
        DataStore.initialize()
        DataStore.setEditorMode(0)
        for (const nb of DataStore.getAllNotebooks())
            DataStore.deleteNotebook(nb.notebookId, true)
        DataStore.saveAllPages([])
        const n = DataStore.createNotebook("Notes")
        const b = DataStore.createPage("Beta zqxtarget", "", n, 1, 2)
        const a = DataStore.createPage("Alpha", "", n, 1, 1)
        DataStore.savePageContentMarkdown(a, "[Link to beta](vorn://page/" + b + ")\n")
        DataStore.savePageContentMarkdown(b, "the zqxtarget word\n")
        const c = DataStore.createPage("Gamma", "", n, 1, 3)
        DataStore.setLastViewedPageId(a)
        ids = { n: n, a: a, b: b, c: c }
    }

    function cleanup() {
        harness.close()
        ThemeManager.setFontScale(ThemeManager.Medium)
        ThemeManager.setMode(ThemeManager.Dark)
    }

    function rowOf(tree, pageId) {
        const row = findChild(tree, "pageTreeRow_" + tree.indexOfPageId(pageId))
        verify(row, "row of " + pageId)
        return row
    }

    // The colour drawn at the row's right end, clear of its title.
    function drawnColour(win, row) {
        const shot = grabImage(win.contentItem)
        const p = row.mapToItem(win.contentItem, row.width - 6, row.height / 2)
        return shot.pixel(Math.round(p.x), Math.round(p.y))
    }

    function rowsLookingSelected(win, tree) {
        mouseMove(win.contentItem, win.width - 20, win.height - 20)
        waitForRendering(win.contentItem)
        const looking = []
        for (const key of ["a", "b", "c"]) {
            if (Qt.colorEqual(drawnColour(win, rowOf(tree, ids[key])), ThemeManager.surfaceActive))
                looking.push(key)
        }
        return looking
    }

    function openWithAlpha(themeMode) {
        ThemeManager.setMode(themeMode)
        const win = harness.open(1200, 800)
        tryVerify(() => win.currentPage && win.currentPage.id === ids.a)
        const tree = harness.child("pageTree")
        const row = rowOf(tree, ids.a)
        mouseClick(row, row.width / 2, row.height / 2)
        compare(tree.selectedNodeKeys, ["page:" + ids.a])
        return { win: win, tree: tree }
    }

    function jumpBySearch(win) {
        const search = harness.child("searchDialog")
        keyClick(Qt.Key_F, Qt.ControlModifier)
        tryCompare(search, "opened", true)
        for (const key of [Qt.Key_Z, Qt.Key_Q, Qt.Key_X, Qt.Key_T])
            keyClick(key)
        tryCompare(findChild(win, "resultsList"), "count", 1)
        keyClick(Qt.Key_Return)
        tryCompare(search, "visible", false)
        tryVerify(() => win.currentPage.id === ids.b)
    }

    function jumpByLink(win) {
        const editor = harness.child("blockEditor")
        // The row becomes the whole block once the pointer reaches it.
        const row = findChild(editor, "blockDelegate_0")
        verify(row)
        mouseMove(row, 20, row.height / 2)
        tryVerify(() => findChild(row, "renderedLayer") !== null)
        const rendered = findChild(row, "renderedLayer")
        waitForRendering(rendered)
        let x = 0
        while (x < rendered.width && !rendered.linkAt(x, rendered.height / 2).startsWith("vorn://page/"))
            x += 2
        verify(x < rendered.width, "the link is drawn")
        mouseClick(rendered, x + 4, rendered.height / 2, Qt.LeftButton, Qt.ControlModifier)
        tryVerify(() => win.currentPage.id === ids.b)
    }

    function test_oneRowLooksSelected_data() {
        const rows = []
        for (const theme of [{ name: "dark", mode: ThemeManager.Dark }, { name: "light", mode: ThemeManager.Light }]) {
            rows.push({ tag: "search jump, " + theme.name, theme: theme.mode, way: "search" })
            rows.push({ tag: "Ctrl+click on a page link, " + theme.name, theme: theme.mode, way: "link" })
            rows.push({ tag: "right click on another row, " + theme.name, theme: theme.mode, way: "rightClick" })
        }
        return rows
    }

    function test_oneRowLooksSelected(data) {
        const opened = openWithAlpha(data.theme)
        const win = opened.win
        const tree = opened.tree
        compare(rowsLookingSelected(win, tree), ["a"])
        let open = "b"
        if (data.way === "search") {
            jumpBySearch(win)
        } else if (data.way === "link") {
            jumpByLink(win)
        } else {
            const row = rowOf(tree, ids.c)
            mouseClick(row, row.width / 2, row.height / 2, Qt.RightButton)
            const menu = findChild(tree, "pageContextMenu")
            tryVerify(() => menu.opened)
            compare(tree.selectedNodeKeys, ["page:" + ids.c], "the menu's target is selected")
            keyClick(Qt.Key_Escape)
            tryVerify(() => !menu.visible)
            open = "a"
        }
        compare(win.currentPage.id, ids[open])
        compare(rowsLookingSelected(win, tree), [open])
        if (data.way !== "rightClick") {
            compare(tree.selectedNodeKeys, ["page:" + ids.b], "the page left is no longer marked")
        } else {
            const tint = drawnColour(win, rowOf(tree, ids.c))
            verify(!Qt.colorEqual(tint, ThemeManager.surface), "the menu's target stays marked")
        }
    }

    // At every font size a title that fits beside the row's icon is one
    // line, hovering it shows the buttons without wrapping it anew, and a
    // title too long for the row wraps and makes the row taller.
    function test_titlesWrapOnlyWhenTheyMust_data() {
        return [
            { tag: "small", scale: ThemeManager.Small },
            { tag: "medium", scale: ThemeManager.Medium },
            { tag: "large", scale: ThemeManager.Large }
        ]
    }

    function test_titlesWrapOnlyWhenTheyMust(data) {
        DataStore.renamePage(ids.c, "Getting Started Here")
        const longPage = DataStore.createPage("A title far too long for the sidebar of this window", "", ids.n, 1, 4)
        ThemeManager.setFontScale(data.scale)
        const win = harness.open(1200, 800)
        const tree = harness.child("pageTree")
        harness.settle()
        tryVerify(() => tree.indexOfPageId(longPage) >= 0)
        waitForRendering(win.contentItem)
        for (const pageId of [ids.a, ids.c]) {
            const row = rowOf(tree, pageId)
            const title = findChild(row, "pageTreeTitle_" + tree.indexOfPageId(pageId))
            const room = row.width - title.mapToItem(row, 0, 0).x - ThemeManager.spacingSmall
            verify(title.implicitWidth <= room, title.text + " fits in " + room)
            compare(title.lineCount, 1, title.text)
            compare(row.height, row.baseRowHeight)
            mouseMove(row, row.width / 2, row.height / 2)
            tryVerify(() => findChild(row, "pageTreeMenuButton_" + tree.indexOfPageId(pageId)) !== null)
            compare(title.lineCount, 1, title.text + " while hovered")
        }
        const longRow = rowOf(tree, longPage)
        const longTitle = findChild(longRow, "pageTreeTitle_" + tree.indexOfPageId(longPage))
        verify(longTitle.lineCount > 1)
        verify(longRow.height > longRow.baseRowHeight)
        const lines = longTitle.lineCount
        mouseMove(longRow, longRow.width / 2, longRow.height / 2)
        tryVerify(() => findChild(longRow, "pageTreeMenuButton_" + tree.indexOfPageId(longPage)) !== null)
        compare(longTitle.lineCount, lines, "hovering does not wrap the title anew")
    }

    // The page glyph has no font here: page rows keep it as their text and
    // draw it in the theme's colour; notebooks show theirs as text.
    function test_pageRowsDrawTheirGlyph_data() {
        return [{ tag: "dark", mode: ThemeManager.Dark }, { tag: "light", mode: ThemeManager.Light }]
    }

    function test_pageRowsDrawTheirGlyph(data) {
        ThemeManager.setMode(data.mode)
        const win = harness.open(1200, 800)
        const tree = harness.child("pageTree")
        waitForRendering(win.contentItem)
        const icon = findChild(tree, "pageTreeNodeIcon_" + tree.indexOfPageId(ids.a))
        compare(icon.text, "📄")
        const glyph = findChild(icon, "pageGlyph")
        verify(glyph && glyph.visible && glyph.width > 0 && glyph.height > 0)
        const image = grabImage(glyph)
        let inked = 0
        for (let x = 0; x < image.width; ++x) {
            for (let y = 0; y < image.height; ++y) {
                if (image.pixel(x, y).a > 0.5)
                    ++inked
            }
        }
        verify(inked >= 10, inked + " pixels drawn")
        compare(findChild(tree, "pageTreeNodeIcon_" + tree.indexOfNotebookId(ids.n)).text, "📁")
    }
}
