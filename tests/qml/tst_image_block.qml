// The image block in the editor with real attachments: frame sizes, one decode no larger than the frame, resizing and its write-back, the menu, keys, and sources that are never loaded.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "ImageBlock"
    when: windowShown
    visible: true
    width: 900
    height: 700

    EditorTestSupport {
        id: support
        testCase: testCase
    }

    Component {
        id: editorComponent
        BlockEditor {
            width: testCase.width
            height: testCase.height
        }
    }

    SignalSpy {
        id: editedSpy
        signalName: "contentEdited"
    }

    function initTestCase() {
        verify(DataStore.initialize())
    }

    // A fresh attachment each time: the picture cache must not hide loading.
    function attachment(width, height) {
        const id = DataStore.saveAttachmentFromDataUrl(testSupport.pngDataUrl(width, height))
        verify(id !== "")
        return "image://attachments/" + id
    }

    function imageContent(src, w, h) {
        return JSON.stringify({ src: src, w: w || 0, h: h || 0 })
    }

    // An editor on a page of the given rows ({type, content}), each holding
    // exactly that content.
    function openRows(rows, unsettled) {
        const blocks = rows.map(row => ({ blockType: row.type, content: row.type === "image" ? "image://attachments/placeholder" : "p" }))
        const id = support.makePage(MarkdownBlocks.serialize(blocks))
        const editor = createTemporaryObject(editorComponent, testCase)
        editor.loadPage(id)
        compare(support.types(editor), rows.map(row => row.type))
        for (let i = 0; i < rows.length; ++i)
            editor.blocksModel.setProperty(i, "content", rows[i].content)
        editor.blocksModel.clearUndoStack()
        if (!unsettled)
            waitForRendering(editor)
        return { id: id, editor: editor }
    }

    function imageAt(editor, row) {
        const block = support.delegate(editor, row).blockControl
        return { block: block, frame: findChild(block, "imageFrame"), picture: findChild(block, "picture") }
    }

    function test_frameHeights_data() {
        return [
            { tag: "stored 50", w: 0, h: 50, size: [400, 1000], loading: 80, shown: 80 },
            { tag: "stored 5000", w: 0, h: 5000, size: [400, 1000], loading: 1200, shown: 1200 },
            { tag: "new tall picture", w: 0, h: 0, size: [400, 1000], loading: 160, shown: 360 },
            { tag: "new low picture", w: 0, h: 0, size: [400, 50], loading: 160, shown: 120 },
            { tag: "new middle picture", w: 0, h: 0, size: [400, 200], loading: 160, shown: 200 }
        ]
    }

    function test_frameHeights(data) {
        const src = attachment(data.size[0], data.size[1])
        const page = openRows([{ type: "image", content: imageContent(src, data.w, data.h) }], true)
        const image = imageAt(page.editor, 0)
        let loads = 0
        image.picture.statusChanged.connect(() => { if (image.picture.status === Image.Loading) ++loads })
        // Nothing has come back from the provider before the event loop runs.
        compare(image.frame.height, data.loading)
        tryCompare(image.picture, "status", Image.Ready, 3000)
        compare(image.frame.height, data.shown)
        compare(image.frame.width, image.block.width - 2 * ThemeManager.spacingSmall)
        wait(50)
        // One decode, at the frame's final size, and never larger than it.
        compare(loads, 1, "one request")
        verify(image.picture.implicitWidth <= image.frame.width)
        verify(image.picture.implicitHeight <= image.frame.height)
        compare(page.editor.blocksModel.get(0).content, imageContent(src, data.w, data.h))
    }

    function test_largePictureIsDecodedAtTheFrameSize() {
        const src = attachment(1200, 800)
        const page = openRows([{ type: "image", content: imageContent(src, 300, 0) }])
        const image = imageAt(page.editor, 0)
        tryCompare(image.picture, "status", Image.Ready, 3000)
        compare(image.frame.width, 300)
        compare(image.frame.height, 360)
        verify(image.picture.implicitWidth <= 300 && image.picture.implicitHeight <= 360,
               image.picture.implicitWidth + "x" + image.picture.implicitHeight)
        verify(image.picture.implicitWidth >= 299)
    }

    function test_storedWidthBeyondTheRowIsTheRowWidth() {
        const src = attachment(100, 100)
        const page = openRows([{ type: "image", content: imageContent(src, 10000, 0) }])
        const image = imageAt(page.editor, 0)
        compare(image.frame.width, image.block.width - 2 * ThemeManager.spacingSmall)
        compare(page.editor.blocksModel.get(0).content, imageContent(src, 10000, 0))
    }

    // Drags a handle by (dx, dy) in window terms: the handle itself moves
    // with the frame it resizes.
    function dragHandle(block, key, dx, dy, pauseAt) {
        const handle = findChild(block, "resizeHandle_" + key)
        verify(handle.visible)
        const start = handle.mapToItem(testCase, handle.width / 2, handle.height / 2)
        mousePress(testCase, start.x, start.y)
        const steps = 10
        for (let i = 1; i <= steps; ++i) {
            mouseMove(testCase, start.x + dx * i / steps, start.y + dy * i / steps, 5)
            if (i === pauseAt)
                wait(120)
        }
        mouseRelease(testCase, start.x + dx, start.y + dy)
    }

    function test_resizeWithTheSeHandle() {
        const src = attachment(800, 400)
        const page = openRows([{ type: "image", content: imageContent(src, 400, 200) }])
        const image = imageAt(page.editor, 0)
        verify(image.block.width >= 500)
        tryCompare(image.picture, "status", Image.Ready, 3000)
        mouseClick(image.frame, 20, 20)
        verify(image.block.selected)
        verify(image.block.textControl.activeFocus)
        editedSpy.target = image.block
        editedSpy.clear()
        const seen = []
        image.block.contentEdited.connect((json) => seen.push(json))
        // The handle moves with the frame; its drag keeps its own start.
        dragHandle(image.block, "se", 100, 40, 5)
        compare(seen.length, 2, "one emission for the pause, one for the release")
        compare(seen[1], imageContent(src, 500, 240))
        compare(page.editor.blocksModel.get(0).content, imageContent(src, 500, 240))
        compare(image.frame.width, 500)
        compare(image.frame.height, 240)
    }

    function test_edgeHandleOnAnImageWithoutStoredSize() {
        const src = attachment(400, 200)
        const page = openRows([{ type: "image", content: src }])
        const image = imageAt(page.editor, 0)
        tryCompare(image.picture, "status", Image.Ready, 3000)
        mouseClick(image.frame, 20, 20)
        const startWidth = image.frame.width
        // Out and back: the dimension the handle moves is stored anyway.
        const handle = findChild(image.block, "resizeHandle_w")
        const start = handle.mapToItem(testCase, 9, 9)
        mousePress(testCase, start.x, start.y)
        mouseMove(testCase, start.x + 60, start.y, 5)
        mouseMove(testCase, start.x, start.y, 5)
        mouseRelease(testCase, start.x, start.y)
        // A bare source becomes JSON with its source unchanged.
        compare(page.editor.blocksModel.get(0).content, imageContent(src, startWidth, 0))
    }

    function test_wHandleNeverBelow80() {
        const src = attachment(400, 200)
        const page = openRows([{ type: "image", content: imageContent(src, 300, 150) }])
        const image = imageAt(page.editor, 0)
        mouseClick(image.frame, 20, 20)
        dragHandle(image.block, "w", 400, 0, -1)
        compare(JSON.parse(page.editor.blocksModel.get(0).content).w, 80)
        dragHandle(image.block, "w", -100, 0, -1)
        compare(JSON.parse(page.editor.blocksModel.get(0).content).w, 180)
    }

    function test_resetSizeFromTheMenu() {
        const src = attachment(400, 200)
        const page = openRows([{ type: "image", content: imageContent(src, 300, 150) }])
        const image = imageAt(page.editor, 0)
        mouseClick(image.frame, 30, 30, Qt.RightButton)
        const menu = findChild(image.block, "imageContextMenu")
        tryVerify(() => menu && menu.opened, 1000)
        compare(menu.itemAt(0).text, "Delete")
        compare(menu.itemAt(1).text, "Reset size")
        verify(menu.itemAt(1).enabled)
        menu.itemAt(1).triggered()
        menu.close()
        compare(page.editor.blocksModel.get(0).content, imageContent(src, 0, 0))
        mouseClick(image.frame, 30, 30, Qt.RightButton)
        tryVerify(() => menu.opened, 1000)
        verify(!menu.itemAt(1).enabled)
        menu.itemAt(0).triggered()
        menu.close()
        compare(support.types(page.editor), ["paragraph"])
        compare(support.contents(page.editor), [""])
    }

    function test_backspaceOnAnImage_data() {
        return [
            { tag: "first row", rows: ["image", "paragraph"], image: 0, after: ["image", "paragraph"], focus: 0 },
            { tag: "second row", rows: ["paragraph", "image"], image: 1, after: ["paragraph"], focus: 0 }
        ]
    }

    function test_backspaceOnAnImage(data) {
        const src = attachment(100, 100)
        const page = openRows(data.rows.map(type => ({ type: type, content: type === "image" ? imageContent(src) : "above" })))
        mouseClick(imageAt(page.editor, data.image).frame, 10, 10)
        verify(imageAt(page.editor, data.image).block.textControl.activeFocus)
        keyClick(Qt.Key_Backspace)
        tryVerify(() => support.focusedRow(page.editor) === data.focus, 1000)
        wait(50)
        compare(support.types(page.editor), data.after)
        // The caret ends behind the text of the row above.
        if (data.image > 0)
            compare(support.caret(page.editor, 0), 5)
    }

    function test_heldBackspaceStopsAtTheImage() {
        const src = attachment(100, 100)
        const page = openRows([{ type: "paragraph", content: "above" }, { type: "image", content: imageContent(src) },
                               { type: "paragraph", content: "" }])
        support.focusRow(page.editor, 2)
        keyClick(Qt.Key_Backspace)
        tryCompare(page.editor.blocksModel, "count", 2, 1000)
        tryVerify(() => support.focusedRow(page.editor) === 1, 1000)
        testSupport.autoRepeatKeyClick(page.editor, Qt.Key_Backspace)
        testSupport.autoRepeatKeyClick(page.editor, Qt.Key_Backspace)
        wait(50)
        compare(support.types(page.editor), ["paragraph", "image"])
        keyClick(Qt.Key_Backspace)
        tryCompare(page.editor.blocksModel, "count", 1, 1000)
        compare(support.contents(page.editor), ["above"])
    }

    function test_returnAndTypingOnAFocusedImage() {
        const src = attachment(100, 100)
        const content = imageContent(src)
        const page = openRows([{ type: "image", content: content }])
        mouseClick(imageAt(page.editor, 0).frame, 10, 10)
        support.typeText("abc")
        keyClick(Qt.Key_Delete)
        keyClick(Qt.Key_Up)
        compare(imageAt(page.editor, 0).block.textControl.text, "")
        compare(support.contents(page.editor), [content])
        keyClick(Qt.Key_Return)
        tryCompare(page.editor.blocksModel, "count", 2, 1000)
        compare(support.types(page.editor), ["paragraph", "image"])
        tryVerify(() => support.focusedRow(page.editor) === 0, 1000)
    }

    function test_pasteOnAFocusedImage() {
        const src = attachment(100, 100)
        const page = openRows([{ type: "image", content: imageContent(src) }])
        mouseClick(imageAt(page.editor, 0).frame, 10, 10)
        Clipboard.setText("just text")
        keyClick(Qt.Key_V, Qt.ControlModifier)
        compare(page.editor.blocksModel.count, 1)
        testSupport.setClipboardImage(60, 30)
        keyClick(Qt.Key_V, Qt.ControlModifier)
        compare(support.types(page.editor), ["image", "image"])
        verify(page.editor.blocksModel.get(1).content.indexOf("image://attachments/") > 0)
    }

    // A picture the store refuses is not pasted, and the editor says why
    // beside the page without taking the keyboard; the next one that is
    // stored clears the notice.
    function test_refusedPasteIsReported() {
        const page = openRows([{ type: "paragraph", content: "text" }])
        support.focusRow(page.editor, 0)
        const notice = findChild(page.editor, "imageNotice")
        verify(!notice.visible)
        verify(testSupport.execOnStore(DataStore, "CREATE TRIGGER test_attachments_full BEFORE INSERT ON attachments "
                                                  + "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"))
        try {
            testSupport.setClipboardImage(60, 30)
            keyClick(Qt.Key_V, Qt.ControlModifier)
            compare(support.types(page.editor), ["paragraph"])
            verify(notice.visible)
            verify(page.editor.imageNotice.indexOf("Image not pasted") === 0, page.editor.imageNotice)
            verify(page.editor.imageNotice.indexOf("database or disk is full") > 0, page.editor.imageNotice)
            compare(support.focusedRow(page.editor), 0)
            keyClick(Qt.Key_End)
            keyClick("x")
            compare(support.textOf(page.editor, 0), "textx")
        } finally {
            verify(testSupport.execOnStore(DataStore, "DROP TRIGGER test_attachments_full"))
        }
        keyClick(Qt.Key_V, Qt.ControlModifier)
        compare(support.types(page.editor), ["paragraph", "image"])
        verify(!notice.visible)
    }

    function test_emptyImageShowsTheHint() {
        const page = openRows([{ type: "paragraph", content: "above" }, { type: "image", content: "" }])
        const block = support.delegate(page.editor, 1).blockControl
        const hint = findChild(block, "imageHint")
        verify(hint.visible)
        compare(hint.text, "Paste an image (Ctrl+V) or use /image to upload")
        verify(!findChild(block, "imageArea").visible)
        mouseClick(block, block.width / 2, block.height / 2)
        verify(block.textControl.activeFocus)
        compare(page.editor.currentBlockIndex, 1)
        testSupport.setClipboardImage(60, 30)
        keyClick(Qt.Key_V, Qt.ControlModifier)
        compare(support.types(page.editor), ["paragraph", "image", "image"])
    }

    function test_clickingElsewhereHidesTheHandles() {
        const src = attachment(100, 100)
        const page = openRows([{ type: "paragraph", content: "text" }, { type: "image", content: imageContent(src) }])
        const image = imageAt(page.editor, 1)
        mouseClick(image.frame, 10, 10)
        verify(findChild(image.block, "resizeHandle_nw").visible)
        verify(findChild(image.block, "paintedBox").visible)
        support.focusRow(page.editor, 0)
        verify(!image.block.selected)
        const handle = findChild(image.block, "resizeHandle_nw")
        verify(!handle || !handle.visible)
    }

    function test_dragOnThePictureMovesTheRow() {
        const src = attachment(100, 100)
        const page = openRows([{ type: "image", content: imageContent(src) }, { type: "paragraph", content: "one" },
                               { type: "paragraph", content: "two" }])
        const image = imageAt(page.editor, 0)
        const target = support.delegate(page.editor, 2)
        const to = target.mapToItem(image.frame, 10, target.height / 2)
        mousePress(image.frame, 10, 10)
        for (let i = 1; i <= 10; ++i)
            mouseMove(image.frame, 10, 10 + (to.y - 10) * i / 10, 5)
        mouseRelease(image.frame, 10, to.y)
        compare(support.types(page.editor), ["paragraph", "paragraph", "image"])
        verify(!page.editor.hasCrossBlockSelection)
    }

    // A click focuses the image; a reorder drag, however short, selects it
    // and leaves the focus where it was.
    function test_clickFocusesAndAReorderDragOnlySelects_data() {
        return [
            { tag: "click", move: 0, focused: true },
            { tag: "5 px drag", move: 5, focused: false },
            { tag: "30 px drag", move: 30, focused: false }
        ]
    }
    function test_clickFocusesAndAReorderDragOnlySelects(data) {
        const src = attachment(100, 100)
        const page = openRows([{ type: "paragraph", content: "text" }, { type: "image", content: imageContent(src) }])
        const image = imageAt(page.editor, 1)
        support.focusRow(page.editor, 0)
        verify(!image.block.selected)
        mousePress(image.frame, 20, 20)
        for (let i = 1; i <= 5; ++i)
            mouseMove(image.frame, 20, 20 + data.move * i / 5, 5)
        mouseRelease(image.frame, 20, 20 + data.move)
        verify(image.block.selected)
        compare(image.block.textControl.activeFocus, data.focused)
        compare(support.types(page.editor), ["paragraph", "image"])
    }

    // Sources a peer may write that must never be fetched: the frame stays
    // empty, the stored text is kept and the failure is logged.
    function test_sourcesThatAreNeverLoaded_data() {
        return [
            { tag: "http", src: "http://127.0.0.1:9/x.png" },
            { tag: "file", src: "file:///etc/hosts" },
            { tag: "unc", src: "\\\\server\\share\\x.png" },
            { tag: "relative", src: "x.png" },
            { tag: "qrc", src: "qrc:/qt/qml/vorn/Main.qml" },
            { tag: "unsafe id", src: "image://attachments/../vorn.db" },
            { tag: "broken json", content: "{\"src\":\"http://127.0.0.1:9/y.png\"", src: "{\"src\":\"http://127.0.0.1:9/y.png\"" }
        ]
    }

    function test_sourcesThatAreNeverLoaded(data) {
        const content = data.content !== undefined ? data.content : imageContent(data.src)
        ignoreWarning(new RegExp("ImageBlock: load error source= " + data.src.replace(/[\\^$.*+?()[\]{}|]/g, "\\$&")
                                 + " error= source not allowed"))
        const page = openRows([{ type: "image", content: content }])
        const image = imageAt(page.editor, 0)
        compare(image.picture.source.toString(), "")
        verify(findChild(image.block, "imageArea").visible)
        verify(!findChild(image.block, "imageHint").visible)
        compare(image.frame.height, 160)
        compare(page.editor.blocksModel.get(0).content, content)
    }

    function test_undecodablePictureLogsItsStatus() {
        ignoreWarning(/ImageBlock: load error source= data:image\/png;base64,AAAA error= status 3/)
        const page = openRows([{ type: "image", content: imageContent("data:image/png;base64,AAAA") }])
        const image = imageAt(page.editor, 0)
        tryCompare(image.picture, "status", Image.Error, 3000)
        compare(image.frame.height, 160)
    }

    function test_missingAttachmentLogsNothing() {
        failOnWarning(/ImageBlock/)
        const page = openRows([{ type: "image", content: imageContent("image://attachments/no-such-file") }])
        const image = imageAt(page.editor, 0)
        tryVerify(() => image.picture.status !== Image.Loading, 3000)
        wait(50)
        compare(image.frame.height, 160)
        compare(image.frame.width, image.block.width - 2 * ThemeManager.spacingSmall)
    }
}
