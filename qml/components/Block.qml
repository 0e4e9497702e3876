import QtQuick
import vorn

// The row delegate of the block editor: it loads the component of the row's
// type, indents it by the row's depth, tints it when selected or reached by
// a search, offers the gutter (whole-row selection strip and drag handle)
// and draws the carets of peers and the short local caret bar. Edits leave
// as signals; the editor's handlers write the row.
Item {
    id: root

    objectName: "blockDelegate_" + root.blockIndex

    property int blockIndex: 0
    property string blockType: "paragraph"
    property string content: ""
    property int depth: 0
    property bool checked: false
    property bool collapsed: false
    property string language: ""
    property int headingLevel: 1
    property var editor: null

    readonly property var textControl: root.blockControl && root.blockControl.textControl
                                       ? root.blockControl.textControl : null
    // Null while the row shows its preview (see ensureFull).
    readonly property var blockControl: root._light ? null : root._item
    readonly property var inlineRuns: root.blockControl && root.blockControl.inlineRuns !== undefined
                                      ? root.blockControl.inlineRuns : []
    readonly property var typingAttrs: root.blockControl && root.blockControl.typingAttrs !== undefined
                                       ? root.blockControl.typingAttrs : ({})
    readonly property bool rangeSelected: root.editor !== null && root.editor.selectionStartBlockIndex >= 0
                                          && root.blockIndex >= root.editor.selectionStartBlockIndex
                                          && root.blockIndex <= root.editor.selectionEndBlockIndex
    readonly property bool searchHighlighted: root.editor !== null
                                              && root.editor.searchHighlightBlockIndex === root.blockIndex
    property var activeRemoteCursors: []

    signal contentEdited(string newContent)
    signal blockEnterPressed()
    signal blockBackspaceOnEmpty()
    signal requestIndent()
    signal requestOutdent()
    signal requestMoveUp()
    signal requestMoveDown()
    signal blockCheckedToggled()
    signal blockCollapseToggled()
    signal languageEdited(string newLanguage)
    signal blockFocused()
    signal cursorMoved(int cursorPos)

    function refreshRemoteCursorIndicator() {
        if ((root._light || root._waiting) && root._remoteCaretHere())
            root.ensureFull()
        const tc = root.textControl
        const ed = root.editor
        if (!ed || !tc || ed.showRemoteCursor !== true || !ed.pageId) {
            if (root.activeRemoteCursors.length > 0)
                root.activeRemoteCursors = []
            return
        }
        const placed = []
        const place = (pos, slot) => {
            if (pos === undefined || pos === null || pos < 0)
                return
            const q = Math.max(0, Math.min(pos, (tc.text || "").length))
            const r = tc.positionToRectangle(q)
            const p = tc.mapToItem(root, r.x, r.y)
            const h = r.height > 0 ? r.height : tc.cursorRectangle.height
            placed.push({ x: p.x + 3 * slot, y: p.y, height: h })
        }
        const list = ed.remoteCursors
        if (list && list.length > 0) {
            let slot = 0
            for (let i = 0; i < list.length; ++i) {
                const entry = list[i] || {}
                const entryBlock = entry.blockIndex === undefined ? -1 : entry.blockIndex
                if ((entry.pageId || "") !== (ed.pageId || "") || entryBlock !== root.blockIndex)
                    continue
                place(entry.cursorPos === undefined ? -1 : entry.cursorPos, slot)
                ++slot
            }
        } else if (ed.remoteCursorPageId !== undefined && ed.remoteCursorBlockIndex !== undefined
                   && ed.remoteCursorPos !== undefined && ed.remoteCursorPageId === ed.pageId
                   && ed.remoteCursorBlockIndex === root.blockIndex) {
            place(ed.remoteCursorPos, 0)
        }
        if (placed.length > 0 || root.activeRemoteCursors.length > 0)
            root.activeRemoteCursors = placed
    }

    // The parts of a row that show only now and then (the tint, the remote
    // carets, the gutter, the right-press area of a selection) are made
    // while they show and destroyed after: a page holds thousands of rows
    // and most show none of them. Their components are shared by all rows
    // (BlockComponents).
    function _refreshParts() {
        // Never while the row is being made: parts made then left Qt 6.4's
        // context tree unsound, and the window's teardown crashed in it.
        // The row's completion asks again on the next turn.
        if (!root._made)
            return
        const gutterWanted = root.hovered || root._gutterHovered || root._gutterPressed || root._touchPlatform
        if (!root._remoteCursorLayer && root.activeRemoteCursors.length > 0)
            root._remoteCursorLayer = BlockComponents.part("BlockRemoteCursorLayer").createObject(root, { row: root })
        if (!root._highlight && (root.rangeSelected || root.searchHighlighted))
            root._highlight = BlockComponents.part("BlockHighlight").createObject(root, { row: root })
        if (!root._selectionMenuArea && root.rangeSelected)
            root._selectionMenuArea = BlockComponents.part("BlockSelectionMenuArea").createObject(root, { row: root })
        if (!root._gutter && gutterWanted)
            root._gutter = BlockComponents.part("BlockGutter").createObject(root, { row: root })
        // Parts go on the next turn: the pointer moving from the row onto
        // its gutter (which lies partly outside the row) leaves the one
        // before it reaches the other.
        if ((root._remoteCursorLayer && root.activeRemoteCursors.length === 0)
                || (root._highlight && !root.rangeSelected && !root.searchHighlighted)
                || (root._selectionMenuArea && !root.rangeSelected) || (root._gutter && !gutterWanted))
            Qt.callLater(root._dropHiddenParts)
    }

    function _dropHiddenParts() {
        if (root._remoteCursorLayer && root.activeRemoteCursors.length === 0) {
            root._remoteCursorLayer.destroy()
            root._remoteCursorLayer = null
        }
        if (root._highlight && !root.rangeSelected && !root.searchHighlighted) {
            root._highlight.destroy()
            root._highlight = null
        }
        if (root._selectionMenuArea && !root.rangeSelected) {
            root._selectionMenuArea.destroy()
            root._selectionMenuArea = null
        }
        if (root._gutter && !(root.hovered || root._gutterHovered || root._gutterPressed || root._touchPlatform)) {
            root._gutter.destroy()
            root._gutter = null
        }
    }

    function _remoteCaretHere() {
        const ed = root.editor
        if (!ed || ed.showRemoteCursor !== true || !ed.pageId)
            return false
        const list = ed.remoteCursors
        if (list && list.length > 0)
            return list.some(entry => entry && (entry.pageId || "") === (ed.pageId || "")
                                      && entry.blockIndex === root.blockIndex)
        return ed.remoteCursorPageId === ed.pageId && ed.remoteCursorBlockIndex === root.blockIndex
    }

    // A row that nothing has reached yet shows a preview of a few items in
    // the block's look (_previewFileFor): a long page is mostly read, and
    // the whole block costs several times its look. Whatever needs the
    // block itself calls this first: the editor's blockItemAt, the pointer
    // arriving, a peer's caret. A selection needs it only at its ends: a
    // row wholly inside shows the tint, and its preview the look of a
    // selected block; made whole later, the row takes its selection.
    function ensureFull() {
        if (!root._light && !root._waiting)
            return
        root._waiting = false
        root._loadComponent(false)
        const ed = root.editor
        if (root.rangeSelected && ed && typeof ed.applyCrossBlockSelectionAt === "function")
            ed.applyCrossBlockSelectionAt(root.blockIndex)
    }

    // The preview a row of this component shows until it is used, by its
    // file below the components folder; empty when the row makes its block
    // at once. Code with tabs keeps its block (a text item has no tab stops
    // of its own), and so do a formatted toggle (the block's highlighter
    // paints its runs) and a picture row without a picture.
    function _previewFileFor(name) {
        const content = root.content || ""
        // A preview lays out the whole text at once: for a long text that
        // took seconds and hundreds of megabytes on every opening of the page.
        if (content.length > LargeTextView.LargeLength)
            return ""
        switch (name) {
        case "ParagraphBlock": case "HeadingBlock": return "blocks/ParagraphPreview"
        case "TodoBlock": return "blocks/TodoPreview"
        case "QuoteBlock": return "blocks/QuotePreview"
        case "ColumnsBlock": return "blocks/ColumnsPreview"
        case "CodeBlock": return content.indexOf("\t") < 0 ? "blocks/CodePreview" : ""
        case "ToggleBlock":
            return InlineRichText.parse(content).runs.some(run => Object.keys(run.attrs || {}).length > 0)
                   ? "" : "blocks/TogglePreview"
        case "ImageBlock":
            return BlockContent.loadableImageSource(BlockContent.readImage(content).src) !== "" ? "blocks/ImagePreview" : ""
        }
        return ""
    }

    // A row of a page being opened that was left waiting (see
    // BlockEditor._rowsWaiting) takes its preview now.
    function make() {
        if (!root._waiting)
            return
        root._waiting = false
        root._loadComponent(true)
    }

    function _previewWanted() {
        const ed = root.editor
        return ed !== null && ed.renderBlocksWhenNotFocused === true && !root._touchPlatform && !root.hovered
               && !root._remoteCaretHere()
    }

    function refreshLocalCursorIndicator() {
        const tc = root.textControl
        if (!root.editor || !tc || root.editor.cursorMotionIndicatorActive !== true || !tc.activeFocus
                || tc.cursorRectangle === undefined) {
            if (root._localCursorIndicator)
                root._localCursorIndicator.visible = false
            return
        }
        // Made the first time the row shows it, then kept: only rows that
        // held the caret ever have one. Not while the row is being made (see
        // _refreshParts).
        if (!root._localCursorIndicator) {
            if (!root._made) {
                Qt.callLater(root.refreshLocalCursorIndicator)
                return
            }
            root._localCursorIndicator = BlockComponents.part("BlockLocalCursorIndicator").createObject(root, { row: root })
        }
        const bar = root._localCursorIndicator
        const r = tc.cursorRectangle
        const p = tc.mapToItem(root, r.x, r.y)
        bar.x = p.x
        bar.y = p.y
        bar.height = r.height
        bar.visible = true
    }

    // Set by the editor's one hover handler while the pointer is over this
    // row: a handler per row would cost more than the row's text.
    property bool hovered: false

    property Item _item: null
    property bool _light: false
    // Waiting for the editor to make it, at a guessed height: rows out of
    // view of a page being opened are made after the first frame.
    property bool _waiting: false
    property real _guessedHeight: 0
    property bool _gutterPressed: false
    property bool _gutterHovered: false
    readonly property bool _touchPlatform: root.editor !== null && root.editor._isMobile === true
    property string _itemType: ""
    property Item _localCursorIndicator: null
    property Item _remoteCursorLayer: null
    property Item _highlight: null
    property Item _selectionMenuArea: null
    property Item _gutter: null
    // Set once the row's completion has run: from then on parts may be made.
    property bool _made: false

    function _binding(input) {
        switch (input) {
        case "content": return Qt.binding(() => root.content)
        // The editor is a plain value: a var input holding a binding
        // function would be seen raw by the component's own bindings while
        // it is created.
        case "editor": return root.editor
        case "blockIndex": return Qt.binding(() => root.blockIndex)
        case "multiBlockSelectionActive":
            return Qt.binding(() => root.editor ? root.editor.hasCrossBlockSelection === true : false)
        case "level": return Qt.binding(() => root.headingLevel)
        case "isChecked": return Qt.binding(() => root.checked)
        case "codeLanguage": return Qt.binding(() => root.language)
        case "isCollapsed": return Qt.binding(() => root.collapsed)
        case "blockType": return Qt.binding(() => root.blockType)
        }
        return undefined
    }

    function _loadComponent(previewAllowed) {
        const type = root.blockType
        const choice = BlockComponents.forType(type)
        const name = choice.name
        const component = choice.component
        // The row lets go of the old item first, so its height never follows
        // the old one out.
        const old = root._item
        const fromPreview = root._light
        root._item = null
        root._light = false
        if (old) {
            // A preview lets go of the row at once: until it is freed it
            // would follow every edit of the row's text, laying the text
            // out anew on each key.
            if (fromPreview)
                old.row = null
            // Out of the scene at once (with the focus it held); freed later.
            old.visible = false
            old.parent = null
            old.destroy()
        }
        root._itemType = type
        if (!component)
            return
        const previewName = previewAllowed && root._previewWanted() ? root._previewFileFor(name) : ""
        if (previewName !== "") {
            const preview = BlockComponents.part(previewName)
            if (preview) {
                root._light = true
                root._item = preview.createObject(blockLoader, { row: root })
                return
            }
        }
        // Most rows are paragraphs: their component is declared here with
        // its bindings and forwards, which is much cheaper to make than the
        // general path.
        if (name === "ParagraphBlock") {
            root._item = paragraphComponent.createObject(blockLoader)
            return
        }
        const properties = { width: Qt.binding(() => blockLoader.width) }
        for (const input of BlockComponents.inputsByName[name])
            properties[input] = root._binding(input)
        // A row that does not hold its text gives the component the model's
        // text once; later changes come through the model (see below).
        const model = root._nativeModel()
        if (model)
            properties.content = model.blockContent(root.blockIndex)
        // A preview that asked for its picture has it by now (or on its
        // way): asked for at once, the frame keeps its height.
        if (fromPreview && name === "ImageBlock" && old && old._requesting === true)
            properties._requesting = true
        const item = component.createObject(blockLoader, properties)
        if (!item)
            return
        // A component that writes through the editor sends its edits itself.
        const throughEditor = item.writesThroughEditor === true
        for (const [from, to] of BlockComponents.forwardedSignals) {
            if (throughEditor && from === "contentEdited")
                continue
            if (item[from] !== undefined && typeof item[from].connect === "function")
                item[from].connect(root[to])
        }
        root._item = item
    }

    // The editor's model when this row does not hold its text.
    function _nativeModel() {
        const ed = root.editor
        return ed && ed.blocksModel && !BlockComponents.rowHoldsContent(root.blockType) ? ed.blocksModel : null
    }

    // The row's text reaches a component that keeps it natively only when it
    // is not the component's own echo, which it knows without reading it.
    Connections {
        target: root._nativeModel()
        ignoreUnknownSignals: true
        function onDataChanged(topLeft, bottomRight, roles) {
            const row = root.blockIndex
            const item = root._item
            if (!item || root._light || item.writingContent === true || row < topLeft.row || row > bottomRight.row
                    || (roles.length > 0 && roles.indexOf(BlockModel.ContentRole) < 0))
                return
            root.editor.blocksModel.copyPropertyTo(row, "content", item, "content")
        }
    }

    implicitHeight: root._waiting ? root._guessedHeight
                    : !root._item ? 0 : root._light ? root._item.rowHeight : root._item.implicitHeight
    height: implicitHeight

    // A preview whose text grew long (a peer's paste) gives way to the block,
    // before it lays the text out.
    onContentChanged: {
        if (root._light && root.content.length > LargeTextView.LargeLength)
            root.ensureFull()
    }
    onBlockTypeChanged: {
        if (root._itemType !== "" && root._itemType !== root.blockType)
            root._loadComponent(false)
    }
    onBlockIndexChanged: {
        root.refreshRemoteCursorIndicator()
        root.refreshLocalCursorIndicator()
    }
    onHoveredChanged: {
        if (root.hovered)
            root.ensureFull()
        root._refreshParts()
    }
    on_GutterHoveredChanged: root._refreshParts()
    on_GutterPressedChanged: root._refreshParts()
    onRangeSelectedChanged: root._refreshParts()
    onSearchHighlightedChanged: root._refreshParts()
    onActiveRemoteCursorsChanged: root._refreshParts()
    Component.onCompleted: {
        if (root.editor && root.editor._rowsComeWaiting === true) {
            root._waiting = true
            root._guessedHeight = root.editor._guessRowHeight(root)
        } else {
            root._loadComponent(true)
        }
        root.refreshRemoteCursorIndicator()
        root.refreshLocalCursorIndicator()
        root._made = true
        if (root._touchPlatform || root.rangeSelected || root.searchHighlighted || root.activeRemoteCursors.length > 0)
            Qt.callLater(root._refreshParts)
    }

    Connections {
        target: root.textControl
        ignoreUnknownSignals: true
        function onCursorPositionChanged() {
            if (root.textControl.activeFocus)
                root.cursorMoved(root.textControl.cursorPosition)
            root.refreshLocalCursorIndicator()
        }
        function onActiveFocusChanged() {
            if (root.textControl.activeFocus)
                root.cursorMoved(root.textControl.cursorPosition)
            root.refreshLocalCursorIndicator()
        }
        function onTextChanged() {
            root.refreshRemoteCursorIndicator()
            root.refreshLocalCursorIndicator()
        }
    }

    Item {
        id: indentSpacer
        width: root.depth * ThemeManager.blockIndent
        height: root.height
    }

    Component {
        id: paragraphComponent
        ParagraphBlock {
            id: paragraphBlock
            width: blockLoader.width
            content: root.content
            editor: root.editor
            blockIndex: root.blockIndex
            blockType: root.blockType
            multiBlockSelectionActive: root.editor ? root.editor.hasCrossBlockSelection === true : false
            onContentEdited: (newContent) => {
                if (!paragraphBlock.writesThroughEditor)
                    root.contentEdited(newContent)
            }
            onEnterPressed: root.blockEnterPressed()
            onBackspaceOnEmpty: root.blockBackspaceOnEmpty()
            onIndentRequested: root.requestIndent()
            onOutdentRequested: root.requestOutdent()
            onMoveUpRequested: root.requestMoveUp()
            onMoveDownRequested: root.requestMoveDown()
            onBlockFocused: root.blockFocused()
        }
    }

    Item {
        id: blockLoader
        x: indentSpacer.width
        width: Math.max(0, root.width - indentSpacer.width)
        height: root.height
    }
}
