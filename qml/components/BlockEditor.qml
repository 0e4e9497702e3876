import QtCore
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import vorn

// The page editor in block mode: an editable title over the page's blocks,
// one row delegate per row of its BlockModel. It loads a page into the
// model, saves it automatically, merges what reaches the stored page from
// elsewhere, and offers the keys, selection, clipboard, slash commands,
// dates and formatting of the block editor.
FocusScope {
    id: root

    // Host inputs.
    property string pageId: ""
    property string pageTitle: ""
    property int topLeftReservedWidth: 0
    property int topRightReservedWidth: 0
    property var availablePages: []
    // Called when a page picker opens, for the pages it lists (in place of
    // availablePages): the list of every page is made only when needed.
    property var pageListProvider: null
    property bool realtimeSyncEnabled: false
    property bool debugSyncUi: false
    property bool renderBlocksWhenNotFocused: true
    property int blockSelectDelayMs: root._android ? 250 : 0
    property bool mobileKeyboardDismissEnabled: root._isMobile

    // Page state.
    property int currentBlockIndex: -1
    property bool dirty: false
    property double lastLocalEditMs: 0
    // Unsaved texts of pages left while the store refused them; the window
    // shares one between its editors.
    property UnsavedPageTexts unsavedPages: UnsavedPageTexts {}
    readonly property bool hasUnsavedEdits: root.dirty || root.unsavedPages.count > 0
    // The text last stored, held natively by the model (see saveBlocks).
    readonly property alias lastSavedMarkdown: blockModel.savedMarkdown
    property double lastSavedAtMs: 0
    property alias blocksModel: blockModel
    property int searchHighlightBlockIndex: -1
    // Why the last picture was not pasted or added; empty once one is.
    property string imageNotice: ""
    // Rows below this index show their plain text until their rendered
    // layer is made: a newly loaded page gets rendered layers for its first
    // rows at once and for the rest a batch per frame, so a long page shows
    // without waiting for every row's rendering. Read by the text blocks.
    property int renderedRowLimit: 1000000000

    // Remote carets and changes.
    property bool showRemoteCursor: false
    property string remoteCursorPageId: ""
    property int remoteCursorBlockIndex: -1
    property int remoteCursorPos: -1
    property var remoteCursors: []
    property bool pendingRemoteRefresh: false
    property double _lastRemoteMergeMs: 0

    // Title editing.
    property string titleEditingPageId: ""
    property string titleEditingOriginalTitle: ""

    // Caret navigation.
    property bool keyboardSelecting: false
    property bool cursorMotionIndicatorActive: false

    // Typing groups and caret restore.
    property bool typingMacroActive: false
    property int typingMacroBlockIndex: -1
    property int typingMacroStartPos: -1
    property int typingMacroEndPos: -1
    property var cursorUndoStack: []
    property var cursorRedoStack: []

    // Cross-block selection and drags.
    property int selectionAnchorBlockIndex: -1
    property int selectionFocusBlockIndex: -1
    property int selectionAnchorPos: -1
    property int selectionFocusPos: -1
    property bool selectionDragging: false
    property bool blockRangeSelecting: false
    property point lastSelectionPoint: Qt.point(0, 0)
    property bool reorderDragging: false
    property int reorderBlockIndex: -1
    property point lastReorderPoint: Qt.point(0, 0)
    readonly property bool hasCrossBlockSelection: root.selectionAnchorBlockIndex >= 0
                                                   && root.selectionFocusBlockIndex >= 0
                                                   && root.selectionAnchorBlockIndex !== root.selectionFocusBlockIndex
    readonly property int selectionStartBlockIndex: root.selectionAnchorBlockIndex >= 0 && root.selectionFocusBlockIndex >= 0
                                                    ? Math.min(root.selectionAnchorBlockIndex, root.selectionFocusBlockIndex) : -1
    readonly property int selectionEndBlockIndex: root.selectionAnchorBlockIndex >= 0 && root.selectionFocusBlockIndex >= 0
                                                  ? Math.max(root.selectionAnchorBlockIndex, root.selectionFocusBlockIndex) : -1

    // Slash commands.
    property int pendingSlashBlockIndex: -1
    property int pendingSlashReplaceStart: -1
    property int pendingSlashReplaceEnd: -1
    property bool pendingSlashInline: false

    // Dates.
    property int pendingDateInsertBlockIndex: -1
    property var pendingInlineDateInsert: null
    property alias datePicker: datePickerPopup

    // Paste and upload.
    property int pendingImageUploadBlockIndex: -1
    property var imageFileDialog: null

    // On-screen keyboard.
    property real keyboardTopYOverride: NaN
    readonly property real keyboardInset: root._keyboardInsetBinding

    signal blockFocused(int index)
    signal cursorMoved(int blockIndex, int cursorPos)
    signal contentSaved(string pageId)
    // The store did not take the page's text (message: the store's, or
    // empty); the edits stay and the save is tried again.
    signal saveFailed(string pageId, string message)
    signal titleEdited(string newTitle)
    signal titleEditingFinished(string pageId, string newTitle)
    signal externalLinkRequested(string url)
    signal navigateToPage(string targetPageId)
    signal createChildPageInlineRequested(string title, int blockIndex, int replaceStart, int replaceEnd)
    signal showPagePicker(int blockIndex)
    signal createChildPageRequested(string title, int blockIndex)

    // ---- Page lifecycle and autosave ----------------------------------------

    // The pages a picker lists, read as it opens.
    function pagesForPicker() {
        if (typeof pageListProvider === "function")
            return pageListProvider() || []
        return availablePages ? availablePages : []
    }

    function loadPage(id) {
        const newId = id === undefined || id === null ? "" : String(id)
        if (root._debugSearchUi)
            console.log("SEARCHUI: BlockEditor.loadPage id=" + newId + " current=" + root.pageId)
        // Unsaved edits go to their page first, also before this page is read
        // again; a page only viewed is never written.
        root._commitPendingRowEdits()
        if (root.pageId !== "") {
            root.flushIfDirty()
            // Refused by the store: the text waits in memory, not on screen.
            if (root.dirty)
                root.parkUnsaved()
        }
        root._endTitleEditForPageChange()
        root._resetEditingState()
        root.pageId = newId
        shownRows.hold()
        blockModel.clearUndoStack()
        blockModel.clear()
        const kept = root.unsavedPages.take(newId)
        if (kept) {
            if (!root.loadFromMarkdown(kept.text))
                root._appendPlaceholderParagraph()
        } else if (!root.loadMarkdownFromStorage(newId)) {
            root._appendPlaceholderParagraph()
        }
        root._openWaitingRows()
        if (kept) {
            blockModel.baseMarkdown = kept.base
            root._warnedUnsavable = false
            root.scheduleAutosave()
            return
        }
        root.dirty = false
        root._warnedUnsavable = false
    }

    // Hands the unsaved text of the open page to unsavedPages and leaves
    // the editor clean; the next loadPage of the page shows it again.
    function parkUnsaved() {
        if (root.pageId === "" || !root.dirty)
            return
        root.unsavedPages.park(root.pageId, blockModel.serializeContentToMarkdown(), blockModel.baseMarkdown)
        root.dirty = false
    }

    // The open page's text while it holds edits not stored yet, else null.
    function unsavedText() {
        return root.pageId !== "" && root.dirty ? blockModel.serializeContentToMarkdown() : null
    }

    function clearPage() {
        root._rowsWaiting = false
        root._rowsFresh = false
        if (root._commitPendingRowEdits())
            root.flushIfDirty()
        root._endTitleEditForPageChange()
        root._resetEditingState()
        root.pendingRemoteRefresh = false
        root.dirty = false
        root.pageId = ""
        blockModel.baseMarkdown = ""
        blockModel.clearUndoStack()
        blockModel.clear()
    }

    // Stores the model as the page text now; true when the store then holds
    // exactly that text. Text the editor has not seen is merged in first.
    function saveBlocks() {
        if (root.pageId === "")
            return false
        root._commitPendingRowEdits()
        const id = root.pageId
        try {
            // The page's text stays in the model and is compared in the
            // store: a large page's text handed to script on every save sets
            // off the script collector.
            const match = blockModel.prepareSave(DataStore, id)
            if (match === -2) {
                if (!root._warnedUnsavable)
                    console.warn("Error saving blocks: page " + id + " cannot be read (deleted, or no database open); its edits stay unsaved")
                root._warnedUnsavable = true
                root.saveFailed(id, "")
                return false
            }
            if (match === -1)
                root._mergeUnseenStoredText(DataStore.getPageContentMarkdown(id))
            root.lastSavedAtMs = Date.now()
            root._lastStoreError = ""
            root._saving = true
            let stored = false
            try {
                stored = blockModel.storePrepared(DataStore, id)
            } finally {
                root._saving = false
            }
            if (!stored) {
                if (!root._warnedUnsavable)
                    console.warn("Error saving blocks: the store did not take the text of page " + id)
                root._warnedUnsavable = true
                root.saveFailed(id, root._lastStoreError)
                return false
            }
            root._warnedUnsavable = false
            if (root.debugSyncUi)
                console.log("SYNCUI: BlockEditor contentSaved pageId=" + id + " realtime=" + root.realtimeSyncEnabled
                            + " at=" + root.lastSavedAtMs)
            root.contentSaved(id)
            return true
        } catch (e) {
            root._saving = false
            console.warn("Error saving blocks:", e)
            return false
        }
    }

    // Rows that hold back an edit on a timer (a board's typing) send it now;
    // true when one did.
    function _commitPendingRowEdits() {
        let any = false
        if (!blockRepeater)
            return false
        for (let i = 0; i < blockRepeater.count; ++i) {
            const item = blockRepeater.itemAt(i)
            const control = item ? item.blockControl : null
            if (control && typeof control.commitPendingEdits === "function" && control.commitPendingEdits())
                any = true
        }
        return any
    }

    function flushIfDirty() {
        root._commitPendingRowEdits()
        if (!root.dirty)
            return
        if (root.debugSyncUi)
            console.log("SYNCUI: BlockEditor flushIfDirty pageId=" + root.pageId + " realtime=" + root.realtimeSyncEnabled)
        // A failed save keeps the edits marked: the forced flush tries again.
        if (root.saveBlocks())
            root.dirty = false
    }

    function scheduleAutosave() {
        root.lastLocalEditMs = Date.now()
        root.dirty = true
        saveTimer.restart()
        if (root.debugSyncUi)
            console.log("SYNCUI: BlockEditor scheduleAutosave pageId=" + root.pageId + " realtime="
                        + root.realtimeSyncEnabled + " at=" + root.lastLocalEditMs)
    }

    // The row under the pointer (see rowHover); rows are the column's
    // children, so the one at the point is found without a walk in script.
    property Item _hoveredRow: null

    function _hoverRowAt(point) {
        if (!rowHover.hovered)
            return
        const item = contentColumn.childAt(contentColumn.width / 2, point.y)
        root._setHoveredRow(item && item.objectName.startsWith("blockDelegate_") ? item : null)
    }

    // The row a press found showing its preview; it may have made its
    // block by the time the tap ends (a touch brings a pointer move).
    property Item _pressedPreviewRow: null

    function _previewRowAt(point) {
        const item = contentColumn.childAt(contentColumn.width / 2, point.y)
        return item && item._light === true ? item : null
    }

    function _tapOnPreviewRow(point) {
        const item = root._pressedPreviewRow
        root._pressedPreviewRow = null
        if (!item || contentColumn.childAt(contentColumn.width / 2, point.y) !== item)
            return
        // A preview that takes the tap itself (a to-do's box) keeps its row
        // as it is.
        const preview = item._light ? item._item : null
        if (preview && typeof preview.takeTap === "function") {
            const local = contentColumn.mapToItem(preview, point.x, point.y)
            if (preview.takeTap(local.x, local.y))
                return
        }
        // A block with fields of its own (a column, the code's language)
        // takes the tap in the field under it.
        item.ensureFull()
        const field = root._fieldAt(item, contentColumn.mapToItem(item, point.x, point.y))
        if (field) {
            const local = contentColumn.mapToItem(field, point.x, point.y)
            field.forceActiveFocus()
            field.cursorPosition = field.positionAt(local.x, local.y)
            return
        }
        // A text row takes the caret as a click beside its text would;
        // other rows in their own control.
        if (item.blockType !== "kanban" && root._rowTakesText(item.blockIndex)) {
            root.focusAtEmptyPoint(point)
            return
        }
        const hit = root.blockTextControlAtEditorPoint(contentColumn.mapToItem(root, point.x, point.y))
        if (hit.index >= 0)
            root.focusBlockAt(hit.index, hit.pos)
    }

    // A click on a point of the content column that no row took: beside a
    // line of text the caret goes on that line; in the room above or below a
    // text, or below the rows, to the end of the nearest text above it (the
    // title when no row above takes text). Inside a row without a typing
    // field (a board, a picture, a divider) its own parts decide.
    function focusAtEmptyPoint(point) {
        contentColumn.forceLayout()
        if (root._reachRowAtColumnY(point.y))
            contentColumn.forceLayout()
        const hit = contentColumn.childAt(contentColumn.width / 2, point.y)
        if (hit === titleArea || (!hit && point.y < 0)) {
            root._focusFieldNear(titleInput, contentColumn.mapToItem(titleInput, point.x, point.y))
            return
        }
        let from = blockModel.count - 1
        if (hit && hit.objectName.startsWith("blockDelegate_")) {
            const row = hit.blockIndex
            const item = root.blockItemAt(row)
            const tc = item ? item.textControl : null
            if (!tc || tc.readOnly !== false || item.blockType === "kanban")
                return
            const local = contentColumn.mapToItem(tc, point.x, point.y)
            if (local.y >= 0 && local.y <= tc.height) {
                root.focusBlockAt(row, tc.positionAt(Math.max(0, Math.min(local.x, tc.width)), local.y))
                return
            }
            from = local.y < 0 ? row - 1 : row
        }
        for (let i = from; i >= 0; --i) {
            if (!root._rowTakesText(i))
                continue
            root.focusBlockAt(i, -1)
            // A board takes the keys in its last card, after its text.
            const item = root.blockItemAt(i)
            if (item.blockType === "kanban") {
                const last = item.blockControl.lastCardPosition()
                const card = item.blockControl.cardEditorAt(last.columnIndex, last.cardIndex)
                if (card)
                    card.cursorPosition = card.length
            }
            return
        }
        root._focusFieldNear(titleInput, Qt.point(0, titleInput.height + 1))
    }

    function _rowTakesText(row) {
        const item = root.blockItemAt(row)
        if (!item)
            return false
        const control = item.blockControl
        if (item.blockType === "kanban")
            return !!control && typeof control.lastCardPosition === "function"
                   && control.readOnlyBoard !== true && control.lastCardPosition().columnIndex >= 0
        return !!item.textControl && item.textControl.readOnly === false
    }

    // Beside the field's lines: on the nearest line; above or below them:
    // at the end.
    function _focusFieldNear(field, local) {
        field.forceActiveFocus()
        field.cursorPosition = local.y >= 0 && local.y <= field.height
                               ? field.positionAt(Math.max(0, Math.min(local.x, field.width)), local.y)
                               : field.length
    }

    // The shown, editable text field of a row at a point of it, or null.
    function _fieldAt(row, point) {
        let item = row
        let p = point
        for (;;) {
            const child = item.childAt(p.x, p.y)
            if (!child)
                return null
            p = item.mapToItem(child, p.x, p.y)
            item = child
            if (item.readOnly === false && typeof item.positionAt === "function" && item.cursorPosition !== undefined)
                return item
        }
    }

    function _setHoveredRow(item) {
        if (root._hoveredRow === item)
            return
        if (root._hoveredRow)
            root._hoveredRow.hovered = false
        root._hoveredRow = item
        if (item)
            item.hovered = true
    }

    function loadFromMarkdown(markdown) {
        blockModel.clear()
        root._abandonHistory()
        root.renderedRowLimit = root._renderedRowsAtOnce
        renderStageTimer.restart()
        return blockModel.loadFromMarkdown(markdown === undefined || markdown === null ? "" : String(markdown))
    }

    function loadMarkdownFromStorage(id) {
        try {
            const text = DataStore.getPageContentMarkdown(id)
            blockModel.baseMarkdown = text || ""
            if (!text)
                return false
            return root.loadFromMarkdown(text)
        } catch (e) {
            console.warn("Error loading blocks:", e)
            return false
        }
    }

    // 36 characters, groups of 8-4-4-4-12 lower-case hexadecimal digits.
    function generateUuid() {
        const four = () => Math.floor(Math.random() * 0x10000).toString(16).padStart(4, "0")
        return four() + four() + "-" + four() + "-" + four() + "-" + four() + "-" + four() + four() + four()
    }

    function scheduleLater(callback) {
        if (typeof dududAdeSafeMode !== "undefined" && dududAdeSafeMode)
            return
        Qt.callLater(function() { callback() })
    }

    // The component that shows a row of a type; see BlockComponents.
    function blockComponent(name) {
        return BlockComponents._load(name)
    }

    // ---- Delegate handlers ---------------------------------------------------

    function handleBlockContentEdited(row, newContent) {
        const after = newContent === undefined || newContent === null ? "" : String(newContent)
        root._takeBlockContentEdit(row, after, function() { blockModel.setProperty(row, "content", after) })
    }

    // The same for a row whose new text is a string property of `source`
    // (a board's, a text block's): the model reads it there natively, so a
    // large text never passes through script. A text block gives the
    // lengths of its text before and after the edit, which place its typing.
    function handleBlockContentEditedFrom(row, source, property, lengthBefore, lengthAfter) {
        const lengths = lengthBefore === undefined || lengthAfter === undefined ? null
                                                                               : { before: lengthBefore, after: lengthAfter }
        root._takeBlockContentEdit(row, null, function() { blockModel.setPropertyFrom(row, "content", source, property) },
                                   lengths)
    }

    // `after` is null when the row's text is not held in script; such a row
    // places its typing by the `lengths` it gives, or else by its caret.
    function _takeBlockContentEdit(row, after, write, lengths) {
        if (row < 0 || row >= blockModel.count)
            return
        const item = root.blockItemAt(row)
        const tc = item ? item.textControl : null
        const caret = tc ? tc.cursorPosition : 0
        const selStart = tc ? tc.selectionStart : -1
        const selEnd = tc ? tc.selectionEnd : -1
        if (after === null && lengths) {
            root.recordTypingEditLengths(row, lengths.before, lengths.after, caret, selStart, selEnd)
        } else {
            // Only a text row's lengths place its typing; a board's or a
            // picture's content is not read back into script for nothing.
            const before = after !== null && root._rowHoldsItsText(item) ? blockModel.blockContent(row) : after
            root.recordTypingEdit(row, before, after, caret, selStart, selEnd)
        }
        write()
        root.currentBlockIndex = row
        root.scheduleAutosave()
        root._slashCheck(row, item, tc, caret)
        root.scheduleEnsureFocusedCursorVisible()
    }

    function handleBlockLanguageEdited(row, newLanguage) {
        const row0 = blockModel.get(row)
        if (row0.blockId === undefined || row0.language === newLanguage)
            return
        blockModel.setProperty(row, "language", newLanguage)
        root.currentBlockIndex = row
        root.scheduleAutosave()
    }

    function handleBlockBackspaceOnEmpty(row) {
        if (row <= 0 || row >= blockModel.count)
            return
        const blockId = blockModel.blockId(row)
        const content = blockModel.blockContent(row)
        root.focusBlockAt(row - 1, -1)
        // The row goes after the key event: its text control is still
        // handling the Backspace.
        root.scheduleLater(function() {
            const index = root._indexOfBlockId(blockId)
            if (index < 0 || blockModel.blockContent(index) !== content)
                return
            root.deleteBlockAt(index, false)
        })
    }

    function handleBlockStructureRequest(row, request) {
        if (row < 0 || row >= blockModel.count)
            return
        const block = blockModel.get(row)
        if (request === "indent" && block.depth < 5)
            blockModel.setProperty(row, "depth", block.depth + 1)
        else if (request === "outdent" && block.depth > 0)
            blockModel.setProperty(row, "depth", block.depth - 1)
        else if (request === "up" && row > 0)
            blockModel.move(row, row - 1, 1)
        else if (request === "down" && row < blockModel.count - 1)
            blockModel.move(row, row + 1, 1)
        else if (request === "checked")
            blockModel.setProperty(row, "checked", !block.checked)
        else if (request === "collapsed")
            blockModel.setProperty(row, "collapsed", !block.collapsed)
        else
            return
        root.scheduleAutosave()
    }

    function handleBlockFocused(row) {
        root.finalizeTypingMacro()
        if (!root.keyboardSelecting && !root.selectionDragging && !root.blockRangeSelecting
                && root.selectionAnchorBlockIndex >= 0)
            root.clearCrossBlockSelection()
        root.currentBlockIndex = row
        root.blockFocused(row)
        root.scheduleEnsureFocusedCursorVisible()
    }

    function addBlockAtEnd() {
        const n = blockModel.count
        blockModel.append(root._emptyParagraph())
        root.scheduleAutosave()
        root._requestFocus(n, -1, 10)
    }

    // ---- Enter, Backspace and structure --------------------------------------

    function handleEnterPressedAt(blockIndex) {
        if (blockIndex < 0 || blockIndex >= blockModel.count)
            return
        const item = root.blockItemAt(blockIndex)
        const tc = item ? item.textControl : null
        const caret = tc && tc.cursorPosition !== undefined ? tc.cursorPosition : -1
        const row = blockModel.get(blockIndex)
        if (row.blockId === undefined)
            return
        const action = BlockEditorEnterLogic.enterAction({
            blockIndex: blockIndex, cursorPos: caret,
            blockType: row.blockType || "paragraph", content: row.content || ""
        })
        if (!action || action.kind === "noop" || !action.kind)
            return
        if (action.kind === "convertTodoToParagraph" || action.kind === "convertBulletedToParagraph") {
            // At once, and the caret goes into the row's new component
            // before the key handler returns: keys already queued behind
            // this one must land in the converted row, not in the old
            // component (whose text the bullet rule would then clear). The
            // old component is only freed later, so its handler finishes.
            blockModel.setProperty(blockIndex, "blockType", "paragraph")
            if (action.kind === "convertBulletedToParagraph")
                blockModel.setProperty(blockIndex, "content", "")
            root.scheduleAutosave()
            root._requestFocus(blockIndex, 0, 10)
            return
        }
        const newRow = root._newRow(action.newBlockType || "paragraph", action.initialContent || "", row.depth || 0)
        const at = action.insertIndex === blockIndex ? blockIndex : blockIndex + 1
        const caretInNew = action.focusCursorPos === undefined ? 0 : action.focusCursorPos
        // The row is made and takes the caret before the key handler
        // returns: the keys a fast typist sends right after Return are
        // already queued for the focused control, and must reach the new
        // row. The current row stays as it is, so its handler finishes.
        blockModel.insert(at, newRow)
        root.scheduleAutosave()
        root._requestFocus(at, caretInNew, 10)
    }

    function insertParagraphAboveBlock(blockIndex) {
        if (blockIndex < 0 || blockIndex >= blockModel.count)
            return
        const newRow = root._newRow("paragraph", "", blockModel.blockDepth(blockIndex))
        // At once, as for Enter: the next keys must reach the new row.
        blockModel.insert(blockIndex, newRow)
        root.scheduleAutosave()
        root._requestFocus(blockIndex, 0, 10)
    }

    function deleteBlockAt(blockIndex, focusAfter) {
        if (blockIndex < 0 || blockIndex >= blockModel.count)
            return
        const focus = focusAfter === undefined || focusAfter === null ? true : focusAfter === true
        if (blockModel.count === 1) {
            // The removal and the empty row that replaces it are one step, so
            // undo never leaves the page without rows.
            root.finalizeTypingMacro()
            const before = root.currentFocusSnapshot()
            blockModel.beginUndoMacro("Delete")
            try {
                blockModel.remove(blockIndex, 1)
                blockModel.append(root._emptyParagraph())
            } finally {
                blockModel.endUndoMacro()
            }
            root._pushCursorEntry("Delete", before.index, before.pos, 0, -1)
        } else {
            blockModel.remove(blockIndex, 1)
        }
        root.scheduleAutosave()
        if (focus)
            root._requestFocus(Math.max(0, Math.min(blockIndex - 1, blockModel.count - 1)), -1, 10)
    }

    // ---- Keys, caret navigation and focus ------------------------------------

    function handleEditorKeyEvent(event) {
        const mods = event.modifiers
        const ctrl = (mods & (Qt.ControlModifier | Qt.MetaModifier)) !== 0
        const shift = (mods & Qt.ShiftModifier) !== 0
        const key = event.key
        if (CursorMotionIndicatorLogic.shouldArm(mods, key))
            root.armCursorMotionIndicator()
        if (shift && (key === Qt.Key_Up || key === Qt.Key_Down)) {
            event.accepted = true
            root.keyboardExtendSelection(key === Qt.Key_Up ? -1 : 1)
            return true
        }
        if (ctrl && key === Qt.Key_Z) {
            event.accepted = true
            // After the key event: the step may replace the focused row.
            root._afterKeyEvent(shift ? root.performRedo : root.performUndo)
            return true
        }
        if (ctrl && key === Qt.Key_Y) {
            event.accepted = true
            root._afterKeyEvent(root.performRedo)
            return true
        }
        if (ctrl && key === Qt.Key_End) {
            event.accepted = true
            root.focusDocumentEnd()
            return true
        }
        if (ctrl && key === Qt.Key_Home) {
            event.accepted = true
            root.focusDocumentStart()
            return true
        }
        if (key === Qt.Key_PageDown || key === Qt.Key_PageUp) {
            event.accepted = true
            root.pageNavigate(key === Qt.Key_PageDown ? 1 : -1)
            return true
        }
        if (key === Qt.Key_Delete && root.hasCrossBlockSelection) {
            event.accepted = true
            root._afterKeyEvent(root.deleteCrossBlockSelection)
            return true
        }
        return false
    }

    function armCursorMotionIndicator() {
        root.cursorMotionIndicatorActive = true
        cursorMotionIndicatorTimer.restart()
    }

    function keyboardExtendSelection(direction) {
        root.finalizeTypingMacro()
        const count = blockModel.count
        if (count === 0)
            return
        const hadSelection = root.selectionAnchorBlockIndex >= 0 && root.selectionFocusBlockIndex >= 0
        const row = root.selectionFocusBlockIndex >= 0 ? root.selectionFocusBlockIndex : root.currentBlockIndex
        if (row < 0 || row >= count)
            return
        const item = root.blockItemAt(row)
        const tc = item ? item.textControl : null
        if (!tc || tc.cursorPosition === undefined || typeof tc.positionToRectangle !== "function"
                || typeof tc.positionAt !== "function")
            return
        const offset = root.selectionFocusBlockIndex >= 0 ? root.selectionFocusPos : tc.cursorPosition
        if (!hadSelection) {
            root.selectionAnchorBlockIndex = row
            root.selectionAnchorPos = offset
        }
        let focusRow = row
        let focusPos = offset
        if (direction < 0) {
            if (!hadSelection)
                focusPos = 0
            else if (row > 0) {
                focusRow = row - 1
                focusPos = 0
            } else
                focusPos = 0
        } else {
            if (!hadSelection)
                focusPos = (tc.text || "").length
            else if (row < count - 1) {
                focusRow = row + 1
                focusPos = 1e9
            } else
                focusPos = (tc.text || "").length
        }
        root.keyboardSelecting = true
        keyboardSelectionGuardTimer.restart()
        root.selectionFocusBlockIndex = focusRow
        root.selectionFocusPos = focusPos
        root.applyCrossBlockSelection()
        root.currentBlockIndex = focusRow
        root.focusBlockAtDeferred(focusRow, focusPos >= 1e9 ? -1 : focusPos)
        root.scheduleEnsureFocusedCursorVisible()
    }

    function adjacentBlockNavigation(blockIndex, key, cursorPos, textLen) {
        const none = { handled: false, targetIndex: -1, targetPos: 0 }
        if (blockIndex < 0 || blockIndex >= blockModel.count)
            return none
        const item = root.blockItemAt(blockIndex)
        const tc = item ? item.textControl : null
        if (!tc || typeof tc.positionToRectangle !== "function" || typeof tc.mapToItem !== "function")
            return none
        contentColumn.forceLayout()
        const rect = tc.positionToRectangle(Math.max(0, cursorPos === undefined ? -1 : cursorPos))
        const caretX = tc.mapToItem(root, rect.x, rect.y + rect.height / 2).x
        const contentHeight = tc.contentHeight !== undefined ? tc.contentHeight : tc.height
        const onFirstLine = rect.y <= 0.5
        const onLastLine = rect.y + rect.height >= contentHeight - 0.5
        const up = key === Qt.Key_Up
        if ((up && (!onFirstLine || blockIndex === 0)) || (!up && (!onLastLine || blockIndex >= blockModel.count - 1))
                || (key !== Qt.Key_Up && key !== Qt.Key_Down))
            return none
        const target = up ? blockIndex - 1 : blockIndex + 1
        const targetItem = root.blockItemAt(target)
        if (targetItem && targetItem.blockType === "kanban")
            return { handled: true, targetIndex: target, targetPos: up ? -1 : 0 }
        const ttc = targetItem ? targetItem.textControl : null
        if (!ttc || typeof ttc.positionAt !== "function" || typeof ttc.mapFromItem !== "function")
            return { handled: true, targetIndex: target, targetPos: up ? -1 : 0 }
        const local = ttc.mapFromItem(root, caretX, 0)
        let y = 0
        if (up) {
            const h = ttc.contentHeight !== undefined ? ttc.contentHeight : ttc.height
            y = Math.max(0, h - 1)
        } else if (typeof ttc.positionToRectangle === "function") {
            const first = ttc.positionToRectangle(0)
            y = first.y + first.height / 2
        }
        return { handled: true, targetIndex: target, targetPos: ttc.positionAt(local.x, y) }
    }

    function pageNavigate(direction) {
        const visibleHeight = flickable.height - root.keyboardInset
        const step = Math.max(48, 0.85 * visibleHeight)
        const row = root.currentBlockIndex
        const item = row >= 0 && row < blockModel.count ? root.blockItemAt(row) : null
        const tc = item ? item.textControl : null
        flickable.contentY = root.clampContentY(flickable.contentY + (direction >= 0 ? step : -step))
        if (!tc || tc.cursorRectangle === undefined)
            return
        const r = tc.cursorRectangle
        const p = tc.mapToItem(root, r.x, r.y + r.height / 2)
        const viewTop = flickable.mapToItem(root, 0, 0).y
        const y = Math.max(viewTop, Math.min(p.y, viewTop + flickable.height - root.keyboardInset - 1))
        const hit = root.blockTextControlAtEditorPoint(Qt.point(p.x, y))
        if (hit.index < 0)
            return
        root.focusBlockAt(hit.index, hit.pos)
        root.scheduleEnsureFocusedCursorVisible()
    }

    function focusBlockAt(idx, cursorPos) {
        const item = root.blockItemAt(idx)
        if (!item)
            return
        const control = item.blockControl
        if (item.blockType === "kanban" && control && typeof control.focusEntry === "function") {
            control.focusEntry(cursorPos !== undefined && cursorPos !== null && cursorPos < 0)
            return
        }
        const target = item.textControl ? item.textControl : item
        target.forceActiveFocus()
        if (target.cursorPosition !== undefined && target.text !== undefined) {
            const length = (target.text || "").length
            target.cursorPosition = cursorPos === undefined || cursorPos === null || cursorPos < 0
                                    ? length : Math.min(cursorPos, length)
        }
    }

    function focusBlockAtDeferred(idx, cursorPos) {
        root._requestFocus(idx, cursorPos === undefined || cursorPos === null ? -1 : cursorPos, 20)
    }

    function focusBlockAtStart(idx) { root.focusBlockAt(idx, 0) }
    function focusBlockAtEnd(idx) { root.focusBlockAt(idx, -1) }
    function focusBlock(idx) { root.focusBlockAtEnd(idx) }

    // The row with its whole block component: a row still showing its
    // preview makes it now, and a row not made yet is made (see
    // _openWaitingRows).
    function blockItemAt(idx) {
        if (idx === undefined || idx === null || idx < 0 || idx >= blockModel.count)
            return null
        if (!root._rowItem(idx)) {
            if (root._rowsFresh)
                root._openRowsAt(idx)
            else
                shownRows.reach(idx)
        }
        root._rowsFresh = false
        const item = root._rowItem(idx)
        if (item)
            item.ensureFull()
        return item
    }

    // The row's delegate as it is, or null while the row is not made.
    function _rowItem(idx) {
        const k = idx - shownRows.first
        return k >= 0 && k < blockRepeater.count ? blockRepeater.itemAt(k) : null
    }

    function focusContent() {
        if (blockModel.count === 0)
            return
        root._requestFocus(0, -1, 10)
    }

    // A page the user has just made: its title takes the keys at once, all
    // selected, so the first key typed replaces "Untitled".
    function focusTitleSelectingAll() {
        titleInput.forceActiveFocus()
        titleInput.selectAll()
    }

    function focusDocumentStart() {
        if (blockModel.count === 0)
            return
        flickable.contentY = 0
        root.focusBlockAtDeferred(0, 0)
        root.scheduleEnsureFocusedCursorVisible()
    }

    function focusDocumentEnd() {
        if (blockModel.count === 0)
            return
        const last = blockModel.count - 1
        root.scrollToBlockIndex(last)
        root.focusBlockAtDeferred(last, -1)
        root.scheduleEnsureFocusedCursorVisible()
    }

    function focusSearchResult(blockId, blockIndex) {
        let index = blockIndex === undefined || blockIndex === null ? -1 : blockIndex
        if (index < 0 && blockId)
            index = root._indexOfBlockId(blockId)
        if (index < 0) {
            root.focusContent()
            root.scheduleEnsureFocusedCursorVisible()
            return
        }
        root.revealSearchBlockIndex(index)
        root.focusBlockAtDeferred(index, 0)
        root.scheduleEnsureFocusedCursorVisible()
    }

    function revealSearchBlockIndex(idx) {
        if (idx < 0)
            return
        root.scrollToBlockIndex(idx)
        root.searchHighlightBlockIndex = idx
        searchHighlightClearTimer.restart()
    }

    function scrollToBlockIndex(idx) {
        const item = root.blockItemAt(idx)
        if (!item)
            return
        contentColumn.forceLayout()
        const top = item.mapToItem(flickable.contentItem, 0, 0).y
        flickable.contentY = root.clampContentY(top - (flickable.height - item.height) / 2)
    }

    function scrollToBlock(blockId) {
        if (!blockId)
            return
        const index = root._indexOfBlockId(blockId)
        if (index >= 0)
            root.revealSearchBlockIndex(index)
    }

    // ---- Undo and redo with caret restore ------------------------------------

    function recordTypingEdit(blockIndex, oldContent, newContent, cursorPos, selStart, selEnd) {
        root.recordTypingEditLengths(blockIndex, (oldContent || "").length, (newContent || "").length, cursorPos,
                                     selStart, selEnd)
    }

    function recordTypingEditLengths(blockIndex, oldLength, newLength, cursorPos, selStart, selEnd) {
        const selection = selStart !== undefined && selEnd !== undefined && selStart >= 0 && selEnd >= 0
                          && selStart !== selEnd
        const caret = cursorPos === undefined || cursorPos === null ? 0 : cursorPos
        const start = selection ? Math.min(selStart, selEnd) : Math.max(0, caret - Math.max(0, newLength - oldLength))
        root.beginTypingMacro(blockIndex, start)
        root.typingMacroEndPos = Math.max(0, caret)
        typingMacroTimer.restart()
    }

    function beginTypingMacro(blockIndex, startPos) {
        if (root.typingMacroActive && root.typingMacroBlockIndex === blockIndex)
            return
        root.finalizeTypingMacro()
        root.typingMacroActive = true
        root.typingMacroBlockIndex = blockIndex
        root.typingMacroStartPos = startPos
        root.typingMacroEndPos = startPos
        blockModel.beginUndoMacro("Typing")
        typingMacroTimer.restart()
    }

    function finalizeTypingMacro() {
        if (!root.typingMacroActive)
            return
        root.typingMacroActive = false
        typingMacroTimer.stop()
        blockModel.endUndoMacro()
        root._pushCursorEntry("Typing", root.typingMacroBlockIndex, root.typingMacroStartPos,
                              root.typingMacroBlockIndex, root.typingMacroEndPos)
        root.typingMacroBlockIndex = -1
        root.typingMacroStartPos = -1
        root.typingMacroEndPos = -1
    }

    function currentFocusSnapshot() {
        const row = root.currentBlockIndex
        if (row < 0 || row >= blockModel.count)
            return { index: -1, pos: -1 }
        const item = root.blockItemAt(row)
        const tc = item ? item.textControl : null
        if (!tc || tc.cursorPosition === undefined)
            return { index: row, pos: -1 }
        return { index: row, pos: tc.cursorPosition }
    }

    function performUndo() {
        root.finalizeTypingMacro()
        focusTimer.stop()
        const snapshot = root.currentFocusSnapshot()
        const text = blockModel.undoText() || ""
        const index = blockModel.undoIndex()
        let entry = null
        const undoStack = root.cursorUndoStack.slice()
        const redoStack = root.cursorRedoStack.slice()
        if (index >= 0) {
            for (let i = undoStack.length - 1; i >= 0; --i) {
                if (undoStack[i].undoIndexAfter === index) {
                    entry = undoStack.splice(i, 1)[0]
                    break
                }
            }
        }
        if (!entry && text !== "" && undoStack.length > 0 && undoStack[undoStack.length - 1].kind === text)
            entry = undoStack.pop()
        if (entry)
            redoStack.push(entry)
        root.cursorUndoStack = undoStack
        root.cursorRedoStack = redoStack
        const changes = blockModel.canUndo
        blockModel.undo()
        if (changes)
            root.scheduleAutosave()
        const row = entry ? entry.beforeIndex : snapshot.index
        const pos = entry ? entry.beforePos : snapshot.pos
        if (row >= 0)
            root.focusBlockAtDeferred(row, pos)
    }

    function performRedo() {
        root.finalizeTypingMacro()
        focusTimer.stop()
        const snapshot = root.currentFocusSnapshot()
        const text = blockModel.redoText() || ""
        const index = blockModel.undoIndex()
        const target = index >= 0 ? index + 1 : -1
        let entry = null
        const undoStack = root.cursorUndoStack.slice()
        const redoStack = root.cursorRedoStack.slice()
        if (target >= 0) {
            for (let i = redoStack.length - 1; i >= 0; --i) {
                if (redoStack[i].undoIndexAfter === target) {
                    entry = redoStack.splice(i, 1)[0]
                    break
                }
            }
        }
        if (!entry && text !== "" && redoStack.length > 0 && redoStack[redoStack.length - 1].kind === text)
            entry = redoStack.pop()
        if (entry)
            undoStack.push(entry)
        root.cursorUndoStack = undoStack
        root.cursorRedoStack = redoStack
        const changes = blockModel.canRedo
        blockModel.redo()
        if (changes)
            root.scheduleAutosave()
        const row = entry ? entry.afterIndex : snapshot.index
        const pos = entry ? entry.afterPos : snapshot.pos
        if (row >= 0)
            root.focusBlockAtDeferred(row, pos)
    }

    // ---- Remote changes --------------------------------------------------------

    function mergeBlocksFromStorage(options) {
        if (root.pageId === "")
            return
        try {
            const page = DataStore.getPage(root.pageId)
            if (!page || !page.pageId)
                return
            root._mergeStored(page.contentMarkdown === undefined || page.contentMarkdown === null ? "" : page.contentMarkdown,
                              !(options && options.preserveFocus === false))
        } catch (e) {
            console.warn("Error merging markdown:", e)
        }
    }

    // The stored text just read, into the model.
    function _mergeStored(stored, preserveFocus) {
        const started = Date.now()
        try {
            if (blockModel.isBaseMarkdown(stored))
                return
            root._commitPendingRowEdits()
            if (root.dirty) {
                // Unsaved edits: the save merges the stored text in and
                // stores both.
                root.flushIfDirty()
                return
            }
            root._takeStoredText(stored, preserveFocus)
            if (root.debugSyncUi)
                console.log("SYNC_PROFILE: BlockEditor mergeBlocksFromStorage ms=" + (Date.now() - started)
                            + " length=" + stored.length + " blocks=" + blockModel.count)
        } catch (e) {
            console.warn("Error merging markdown:", e)
        }
    }

    function schedulePendingRemoteRefresh(delayMs) {
        remoteRefreshDeferTimer.interval = Math.max(1, Math.ceil(delayMs))
        remoteRefreshDeferTimer.restart()
    }

    function flushPendingRemoteRefreshIfReady() {
        if (!root.pendingRemoteRefresh)
            return
        const since = root.lastLocalEditMs > 0 ? Date.now() - root.lastLocalEditMs : Infinity
        const remaining = root.lastLocalEditMs > 0 ? Math.max(0, root._editGraceMs - since) : 0
        if (root.dirty || remaining > 0) {
            root.schedulePendingRemoteRefresh(root.dirty ? Math.max(25, remaining) : remaining)
            return
        }
        root.pendingRemoteRefresh = false
        root.mergeBlocksFromStorage({})
    }

    function remoteTitleCursorPos() {
        const list = root.remoteCursors
        if (!list || list.length === 0 || root.pageId === "")
            return -1
        for (let i = 0; i < list.length; ++i) {
            const entry = list[i] || {}
            const block = entry.blockIndex === undefined ? -1 : entry.blockIndex
            const pos = entry.cursorPos === undefined ? -1 : entry.cursorPos
            if ((entry.pageId || "") === root.pageId && block < 0 && pos >= 0)
                return pos
        }
        return -1
    }

    // ---- Cross-block selection, clipboard, reorder -----------------------------

    function blockIndexAtEditorY(editorY) {
        // Rows just added or resized are placed on the next frame; a hit
        // test in between must see them where they will be.
        contentColumn.forceLayout()
        const count = blockModel.count
        if (count === 0)
            return -1
        if (root._reachRowAtColumnY(contentColumn.mapFromItem(root, 0, editorY).y))
            contentColumn.forceLayout()
        const made = blockRepeater.count
        let firstTop = 0
        let lastBottom = 0
        for (let k = 0; k < made; ++k) {
            const item = blockRepeater.itemAt(k)
            if (!item)
                continue
            const top = item.mapToItem(root, 0, 0).y
            const bottom = top + item.height
            if (k === 0)
                firstTop = top
            lastBottom = bottom
            if (top <= editorY && editorY <= bottom)
                return k + shownRows.first
        }
        if (editorY < firstTop)
            return 0
        if (editorY > lastBottom)
            return count - 1
        return root.selectionFocusBlockIndex
    }

    function blockTextControlAtEditorPoint(editorPoint) {
        const index = root.blockIndexAtEditorY(editorPoint.y)
        if (index < 0)
            return { index: -1, pos: -1 }
        const item = root.blockItemAt(index)
        const tc = item ? item.textControl : null
        if (!tc || typeof tc.positionAt !== "function")
            return { index: index, pos: 0 }
        const local = tc.mapFromItem(root, editorPoint.x, editorPoint.y)
        return { index: index, pos: tc.positionAt(local.x, local.y) }
    }

    function applyCrossBlockSelection() {
        if (root.selectionAnchorBlockIndex < 0 || root.selectionFocusBlockIndex < 0)
            return
        // The end rows are made first: making a row may add rows to the
        // run walked below.
        root.blockItemAt(root.selectionAnchorBlockIndex)
        root.blockItemAt(root.selectionFocusBlockIndex)
        const first = shownRows.first
        for (let k = 0; k < blockRepeater.count; ++k)
            root._applyCrossBlockSelectionTo(k + first, blockRepeater.itemAt(k))
    }

    // Selects in one row what the cross-block selection holds of it. Only
    // the end rows need their block: rows outside or wholly inside that
    // show a preview hold no selection, and take theirs when they are made
    // whole (Block.ensureFull).
    function applyCrossBlockSelectionAt(row) {
        const item = root._rowItem(row)
        if (root.selectionAnchorBlockIndex >= 0 && root.selectionFocusBlockIndex >= 0 && item)
            root._applyCrossBlockSelectionTo(row, item)
    }

    function _applyCrossBlockSelectionTo(i, row) {
        const forward = root.selectionFocusBlockIndex >= root.selectionAnchorBlockIndex
        const firstRow = forward ? root.selectionAnchorBlockIndex : root.selectionFocusBlockIndex
        const firstPos = forward ? root.selectionAnchorPos : root.selectionFocusPos
        const lastRow = forward ? root.selectionFocusBlockIndex : root.selectionAnchorBlockIndex
        const lastPos = forward ? root.selectionFocusPos : root.selectionAnchorPos
        const item = i === firstRow || i === lastRow ? root.blockItemAt(i) : row
        const tc = item ? item.textControl : null
        if (!tc || typeof tc.select !== "function")
            return
        const len = (tc.text || "").length
        const clamp = (p) => Math.max(0, Math.min(p, len))
        if (i < firstRow || i > lastRow)
            tc.select(0, 0)
        else if (firstRow === lastRow)
            tc.select(Math.min(clamp(firstPos), clamp(lastPos)), Math.max(clamp(firstPos), clamp(lastPos)))
        else if (i === firstRow)
            tc.select(clamp(firstPos), len)
        else if (i === lastRow)
            tc.select(0, clamp(lastPos))
        else
            tc.select(0, len)
    }

    function clearCrossBlockSelection() {
        root.selectionAnchorBlockIndex = -1
        root.selectionFocusBlockIndex = -1
        root.selectionAnchorPos = -1
        root.selectionFocusPos = -1
        for (let i = 0; i < blockRepeater.count; ++i) {
            const item = blockRepeater.itemAt(i)
            const tc = item ? item.textControl : null
            if (tc && typeof tc.select === "function" && tc.selectionStart !== tc.selectionEnd)
                tc.select(0, 0)
        }
    }

    function startCrossBlockSelection(editorPoint) {
        root.selectionDragging = true
        root.lastSelectionPoint = editorPoint
        const hit = root.blockTextControlAtEditorPoint(editorPoint)
        root.selectionAnchorBlockIndex = hit.index
        root.selectionFocusBlockIndex = hit.index
        root.selectionAnchorPos = hit.pos
        root.selectionFocusPos = hit.pos
        root.applyCrossBlockSelection()
    }

    function updateCrossBlockSelection(editorPoint, opts) {
        if (!root.selectionDragging)
            return
        root.lastSelectionPoint = editorPoint
        if (!(opts && opts.autoscroll === false))
            root.autoscrollForEditorPoint(editorPoint)
        const hit = root.blockTextControlAtEditorPoint(editorPoint)
        if (hit.index < 0)
            return
        root.selectionFocusBlockIndex = hit.index
        root.selectionFocusPos = hit.pos
        root.applyCrossBlockSelection()
    }

    function endCrossBlockSelection() {
        root.selectionDragging = false
    }

    function startBlockRangeSelection(startIndex) {
        root.blockRangeSelecting = true
        root.selectionAnchorBlockIndex = startIndex
        root.selectionFocusBlockIndex = startIndex
        root.selectionAnchorPos = 0
        root.selectionFocusPos = 0
        root.applyCrossBlockSelection()
    }

    function extendBlockRangeSelectionToIndex(targetIndex) {
        if (targetIndex < 0 || targetIndex >= blockModel.count)
            return
        if (root.selectionAnchorBlockIndex < 0)
            root.selectionAnchorBlockIndex = targetIndex
        root.selectionFocusBlockIndex = targetIndex
        root.selectionAnchorPos = 0
        root.selectionFocusPos = 1e9
        root.applyCrossBlockSelection()
    }

    function updateBlockRangeSelectionByEditorY(editorY, opts) {
        if (!root.blockRangeSelecting)
            return
        root.lastSelectionPoint = Qt.point(0, editorY)
        const index = root.blockIndexAtEditorY(editorY)
        if (index >= 0) {
            root.selectionFocusBlockIndex = index
            root.selectionAnchorPos = 0
            root.selectionFocusPos = 1e9
            root.applyCrossBlockSelection()
        }
        if (!(opts && opts.autoscroll === false))
            root.autoscrollForEditorPoint(Qt.point(0, editorY))
    }

    function endBlockRangeSelection() {
        root.blockRangeSelecting = false
    }

    function autoscrollForEditorPoint(editorPoint) {
        if (flickable.contentHeight <= flickable.height)
            return
        const top = flickable.mapToItem(root, 0, 0).y
        const bottom = top + flickable.height
        if (editorPoint.y < top + 24)
            flickable.contentY = Math.max(0, flickable.contentY - 18)
        else if (editorPoint.y > bottom - 24)
            flickable.contentY = Math.min(flickable.contentHeight - flickable.height, flickable.contentY + 18)
    }

    function selectedBlocksForMarkdown() {
        if (root.selectionAnchorBlockIndex < 0 || root.selectionFocusBlockIndex < 0)
            return []
        const blocks = []
        for (let i = root.selectionStartBlockIndex; i <= root.selectionEndBlockIndex; ++i) {
            const row = blockModel.get(i)
            if (row.blockId === undefined)
                continue
            const piece = root._selectedPiece(i)
            blocks.push({
                blockType: row.blockType, depth: row.depth, checked: row.checked, collapsed: row.collapsed,
                language: row.language, headingLevel: row.headingLevel,
                content: piece ? piece.selected : row.content
            })
        }
        return blocks
    }

    function copyCrossBlockSelectionToClipboard() {
        if (root.selectionAnchorBlockIndex < 0 || root.selectionFocusBlockIndex < 0)
            return
        Clipboard.setText(MarkdownBlocks.serialize(root.selectedBlocksForMarkdown()))
    }

    // Removes what Copy copies: rows selected whole go, and an end row that
    // is only partly selected keeps its unselected text.
    function deleteCrossBlockSelection() {
        if (!root.hasCrossBlockSelection)
            return false
        root.finalizeTypingMacro()
        const first = root.selectionStartBlockIndex
        const last = root.selectionEndBlockIndex
        if (first < 0 || last < first)
            return false
        const before = root.currentFocusSnapshot()
        const pieces = []
        for (let i = first; i <= last; ++i)
            pieces.push(root._selectedPiece(i))
        let caretRow = first
        let caretPos = 0
        blockModel.beginUndoMacro("Delete")
        try {
            for (let i = last; i >= first; --i) {
                const piece = pieces[i - first]
                if (i === last && piece && piece.tail !== null) {
                    blockModel.setProperty(i, "content", piece.tail)
                } else if (i === first && piece && piece.head !== null) {
                    blockModel.setProperty(i, "content", piece.head)
                } else {
                    blockModel.remove(i, 1)
                }
            }
            if (blockModel.count === 0)
                blockModel.append(root._emptyParagraph())
        } finally {
            blockModel.endUndoMacro()
        }
        const firstPiece = pieces[0]
        if (firstPiece && firstPiece.head !== null) {
            caretRow = first
            caretPos = firstPiece.start
        }
        caretRow = Math.max(0, Math.min(caretRow, blockModel.count - 1))
        root._pushCursorEntry("Delete", before.index, before.pos, caretRow, caretPos)
        root.scheduleAutosave()
        root.clearCrossBlockSelection()
        root._requestFocus(caretRow, caretPos, 10)
        return true
    }

    function cutCrossBlockSelectionToClipboard() {
        if (!root.hasCrossBlockSelection)
            return false
        root.copyCrossBlockSelectionToClipboard()
        return root.deleteCrossBlockSelection()
    }

    function openCrossBlockContextMenuAt(editorX, editorY) {
        if (!root.hasCrossBlockSelection)
            return
        const rows = []
        for (let i = root.selectionStartBlockIndex; i <= root.selectionEndBlockIndex; ++i)
            rows.push(blockModel.get(i))
        root._menuSelection = {
            rows: rows, start: root.selectionStartBlockIndex,
            anchorRow: root.selectionAnchorBlockIndex, anchorPos: root.selectionAnchorPos,
            focusRow: root.selectionFocusBlockIndex, focusPos: root.selectionFocusPos
        }
        multiBlockContextMenu.popup(root, editorX, editorY)
    }

    // A peer's change may have moved the rows the menu was opened on: the
    // selection goes back onto them. False, changing nothing, when they are
    // gone or no longer what the menu was opened on.
    function _reselectMenuRows() {
        const shown = root._menuSelection
        if (!shown)
            return false
        const at = blockModel.findRows(shown.rows, shown.start)
        if (at < 0)
            return false
        const shift = at - shown.start
        root.selectionAnchorBlockIndex = shown.anchorRow + shift
        root.selectionAnchorPos = shown.anchorPos
        root.selectionFocusBlockIndex = shown.focusRow + shift
        root.selectionFocusPos = shown.focusPos
        root.applyCrossBlockSelection()
        return true
    }

    function startReorderBlock(index) {
        root.reorderDragging = true
        root.reorderBlockIndex = index
    }

    function updateReorderBlockByEditorY(editorY) {
        if (!root.reorderDragging)
            return
        root.lastReorderPoint = Qt.point(0, editorY)
        root.autoscrollForEditorPoint(Qt.point(0, editorY))
        const to = root.blockIndexAtEditorY(editorY)
        if (to < 0 || to === root.reorderBlockIndex)
            return
        blockModel.move(root.reorderBlockIndex, to, 1)
        root.reorderBlockIndex = to
        root.scheduleAutosave()
    }

    function endReorderBlock() {
        root.reorderDragging = false
        root.reorderBlockIndex = -1
    }

    // ---- Slash commands ---------------------------------------------------------

    function slashTokenAt(text, cursorPos) {
        const token = EditorText.slashTokenAt(text === undefined || text === null ? "" : String(text), cursorPos)
        return token ? token : null
    }

    function replaceBlockContentRange(blockIndex, start, end, replacement, keepFormatting) {
        if (blockIndex < 0 || blockIndex >= blockModel.count)
            return
        const item = root.blockItemAt(blockIndex)
        if (!root._rowHoldsItsText(item))
            return
        const tc = item.textControl
        const result = EditorText.replaceTextRange(tc.text || "", item.inlineRuns || [], start, end,
                                                   replacement === undefined || replacement === null ? "" : String(replacement),
                                                   keepFormatting === true)
        root._writeInsertedText(blockIndex, item, result.text, result.runs, result.cursorPosition)
    }

    function insertPageLinkAt(blockIndex, start, end, pageId, pageTitle) {
        const target = "vorn://page/" + (pageId || "")
        const resolved = root._resolvePendingCreate(blockIndex, start, end)
        if (resolved === null)
            return
        const row = resolved.row
        if (row < 0 || row >= blockModel.count)
            return
        const item = root.blockItemAt(row)
        if (!root._rowHoldsItsText(item))
            return
        const label = pageTitle ? String(pageTitle) : "Untitled"
        const result = InlineRichText.insertLink(item.textControl.text || "", item.inlineRuns || [], start, end, label, target)
        const text = result && result.text ? result.text : label
        const runs = result && result.runs ? result.runs : []
        const caret = result && result.cursorPosition !== undefined ? result.cursorPosition : text.length
        root._writeInsertedText(row, item, text, runs, caret)
    }

    function defaultKanbanContent() {
        return JSON.stringify({ columns: [
            { title: "To Do", cards: ["Plan project"] }, { title: "Doing", cards: [] }, { title: "Done", cards: [] }
        ] })
    }

    // ---- Dates --------------------------------------------------------------------

    function pad2(n) { return EditorText.pad2(n) }
    function formatLocalDate(d) { return EditorText.formatLocalDate(d) }
    function formatLocalDateTime(d) { return EditorText.formatLocalDateTime(d) }

    function parseLocalDateOrDateTime(s) {
        const result = EditorText.parseLocalDateOrDateTime(s === undefined ? null : s)
        return result ? result : null
    }

    function openDateEditor(blockIndex, initialValue) {
        if (blockIndex < 0 || blockIndex >= blockModel.count)
            return
        const read = root.parseLocalDateOrDateTime(initialValue)
        root.pendingInlineDateInsert = null
        root.pendingDateInsertBlockIndex = blockIndex
        root._pendingDateTarget = { kind: "link", blockId: blockModel.blockId(blockIndex),
                                    value: initialValue === undefined || initialValue === null ? "" : String(initialValue) }
        datePickerPopup.selectedDate = read ? read.date : new Date()
        datePickerPopup.includeTime = read ? read.hasTime : false
        datePickerPopup.open()
    }

    // ---- Format bar ---------------------------------------------------------------

    function formatBarState() {
        const row = root.currentBlockIndex
        if (row < 0 || row >= blockModel.count)
            return null
        const item = root.blockItemAt(row)
        if (!item || !item.textControl || !root._rowTakesFormatting(item))
            return null
        const tc = item.textControl
        return {
            text: tc.text || "",
            selectionStart: tc.selectionStart === undefined ? -1 : tc.selectionStart,
            selectionEnd: tc.selectionEnd === undefined ? -1 : tc.selectionEnd,
            cursorPosition: tc.cursorPosition === undefined ? 0 : tc.cursorPosition,
            runs: item.inlineRuns && item.inlineRuns.length ? item.inlineRuns : [],
            typingAttrs: item.typingAttrs ? item.typingAttrs : ({})
        }
    }

    function applyFormatBarResult(result) {
        const row = root.currentBlockIndex
        if (row < 0 || row >= blockModel.count)
            return
        const item = root.blockItemAt(row)
        if (!item || !item.textControl || !root._rowTakesFormatting(item))
            return
        const tc = item.textControl
        const control = item.blockControl
        const beforeText = tc.text || ""
        const beforeRuns = control && control.inlineRuns ? control.inlineRuns : []
        const beforeAttrs = control && control.typingAttrs ? control.typingAttrs : ({})
        const nextText = result.text !== undefined ? (result.text || "") : beforeText
        const focusTarget = result.focusTarget || ""
        const nextAttrs = result.typingAttrs !== undefined ? (result.typingAttrs || ({})) : beforeAttrs
        let nextRuns = result.runs !== undefined ? (result.runs || []) : null
        if (nextRuns === null) {
            const caret = result.cursorPosition !== undefined ? result.cursorPosition : (tc.cursorPosition || 0)
            const reconciled = InlineRichText.reconcileTextChange(beforeText, nextText, beforeRuns, beforeAttrs, caret)
            nextRuns = reconciled && reconciled.runs ? reconciled.runs : beforeRuns
        }
        const markup = InlineRichText.serialize(nextText, nextRuns)
        blockModel.beginUndoMacro("Format")
        try {
            blockModel.setProperty(row, "content", markup)
        } finally {
            blockModel.endUndoMacro()
        }
        root.scheduleAutosave()
        if (control && control.inlineRuns !== undefined)
            control.inlineRuns = nextRuns
        if (control && control.typingAttrs !== undefined)
            control.typingAttrs = nextAttrs
        root.scheduleLater(function() {
            const again = root.blockItemAt(row)
            const control2 = again ? again.textControl : null
            if (!control2)
                return
            if (focusTarget !== "toolbar")
                control2.forceActiveFocus()
            if (result.cursorPosition !== undefined && result.cursorPosition >= 0)
                control2.cursorPosition = Math.min(result.cursorPosition, (control2.text || "").length)
            if (result.selectionStart !== undefined && result.selectionEnd !== undefined
                    && result.selectionStart >= 0 && result.selectionEnd >= 0)
                control2.select(result.selectionStart, result.selectionEnd)
        })
    }

    // ---- Caret reveal and on-screen keyboard ------------------------------------

    function scheduleEnsureFocusedCursorVisible() {
        cursorRevealTimer.restart()
    }

    function ensureFocusedCursorVisible() {
        if (root.selectionDragging || root.blockRangeSelecting || root.reorderDragging
                || flickable.dragging || flickable.flicking)
            return
        const row = root.currentBlockIndex
        if (row < 0 || row >= blockModel.count)
            return
        const item = root.blockItemAt(row)
        const tc = item ? item.textControl : null
        if (!tc || tc.cursorRectangle === undefined)
            return
        // A row made by the key just handled (Enter, Return in a board) is
        // placed on the next frame; until then it sits at the column's top.
        contentColumn.forceLayout()
        const rect = tc.cursorRectangle
        const margin = ThemeManager.spacingMedium
        let result = null
        if (root._isMobile) {
            if (typeof tc.mapToGlobal !== "function")
                return
            const caretTop = tc.mapToGlobal(rect.x, rect.y).y
            const viewTop = flickable.mapToGlobal(0, 0).y
            const kb = Qt.inputMethod.keyboardRectangle
            const params = { contentY: flickable.contentY, contentHeight: flickable.contentHeight,
                             viewHeight: flickable.height, viewTop: viewTop, caretTop: caretTop,
                             caretHeight: rect.height, margin: margin }
            if (kb && kb.height > 0)
                params.keyboardTop = kb.y > 0 ? kb.y : Screen.height - kb.height
            result = ScrollMath.revealContentYOnScreen(params)
        } else {
            const windowItem = root.Window.window ? root.Window.window.contentItem : null
            const viewTop = windowItem ? flickable.mapToItem(windowItem, 0, 0).y : flickable.mapToItem(root, 0, 0).y
            const caretTop = tc.mapToItem(flickable.contentItem, rect.x, rect.y).y
            result = ScrollMath.revealContentY({
                contentY: flickable.contentY, contentHeight: flickable.contentHeight, viewHeight: flickable.height,
                viewTop: viewTop, keyboardTop: root.keyboardTopYInWindow(), caretTop: caretTop,
                caretHeight: rect.height, margin: margin
            })
        }
        if (result && result.scroll)
            flickable.contentY = result.contentY
    }

    function clampContentY(y) {
        return ScrollMath.clampContentY(y, flickable.contentHeight, flickable.height)
    }

    function windowHeight() {
        const win = root.Window.window
        if (win && win.height > 0)
            return win.height
        if (root.parent && root.parent.height > 0)
            return root.parent.height
        return root.height
    }

    function keyboardHeightInWindow() {
        const im = Qt.inputMethod
        const rect = im ? im.keyboardRectangle : null
        return ScrollMath.keyboardHeightInWindow(root.windowHeight(), root.keyboardTopYOverride,
                                                 rect ? rect.height : 0, im ? im.visible : false, root._isMobile)
    }

    function keyboardTopYInWindow() {
        return root.windowHeight() - root.keyboardHeightInWindow()
    }

    function activeCursorTargetState() {
        if (titleInput.activeFocus)
            return { target: titleInput, cursorPosition: titleInput.cursorPosition }
        for (let i = 0; i < blockRepeater.count; ++i) {
            const item = blockRepeater.itemAt(i)
            const tc = item ? item.textControl : null
            if (tc && tc.activeFocus)
                return { target: tc, cursorPosition: tc.cursorPosition === undefined ? -1 : tc.cursorPosition }
        }
        return { target: null, cursorPosition: -1 }
    }

    function dismissMobileKeyboardPreservingCursor() {
        if (!root.mobileKeyboardDismissEnabled)
            return
        const state = root.activeCursorTargetState()
        if (state.target && state.target.focus !== undefined)
            state.target.focus = false
        root.forceActiveFocus()
        if (state.target && state.cursorPosition >= 0)
            state.target.cursorPosition = state.cursorPosition
        Qt.inputMethod.hide()
    }

    // ---- Paste and image upload ---------------------------------------------------

    function pasteFromClipboard(atIndex) {
        if (root.pasteBlocksFromClipboard(atIndex))
            return true
        if (Clipboard.hasImage())
            return root.pasteImageFromClipboard(atIndex)
        return false
    }

    function pasteBlocksFromClipboard(atIndex) {
        const text = Clipboard.text()
        if (!MarkdownBlocks.isVornBlocksPayload(text))
            return false
        const blocks = MarkdownBlocks.parse(text)
        if (!blocks || blocks.length === 0)
            return false
        root.finalizeTypingMacro()
        const before = root.currentFocusSnapshot()
        let lastInserted = -1
        blockModel.beginUndoMacro("Paste")
        try {
            const target = atIndex >= 0 && atIndex < blockModel.count ? atIndex
                           : (root.currentBlockIndex >= 0 && root.currentBlockIndex < blockModel.count ? root.currentBlockIndex : -1)
            let at = target + 1
            if (target >= 0 && blockModel.blockType(target) === "paragraph" && blockModel.blockContent(target) === "") {
                blockModel.remove(target, 1)
                at = target
            }
            for (const block of blocks) {
                blockModel.insert(at, root._rowFromRecord(block))
                lastInserted = at
                ++at
            }
        } finally {
            blockModel.endUndoMacro()
        }
        root._pushCursorEntry("Paste", before.index, before.pos, lastInserted, -1)
        root.scheduleAutosave()
        root.clearCrossBlockSelection()
        root._requestFocus(lastInserted, -1, 10)
        return true
    }

    function pasteImageFromClipboard(atIndex) {
        const dataUrl = Clipboard.saveClipboardImage()
        if (!dataUrl) {
            root.imageNotice = "Image not pasted: the clipboard image could not be read"
            return false
        }
        const id = root._storeImage(dataUrl, "Image not pasted")
        if (!id)
            return false
        root.finalizeTypingMacro()
        const before = root.currentFocusSnapshot()
        const image = root._newRow("image", root._imageContent(id), 0)
        let imageRow = -1
        blockModel.beginUndoMacro("Paste image")
        try {
            const target = atIndex >= 0 && atIndex < blockModel.count ? atIndex
                           : (root.currentBlockIndex >= 0 && root.currentBlockIndex < blockModel.count ? root.currentBlockIndex : -1)
            if (target >= 0) {
                if (blockModel.blockType(target) === "paragraph" && blockModel.blockContent(target) === "") {
                    blockModel.remove(target, 1)
                    blockModel.insert(target, image)
                    imageRow = target
                } else {
                    blockModel.insert(target + 1, image)
                    imageRow = target + 1
                }
            } else {
                blockModel.append(image)
                imageRow = blockModel.count - 1
            }
        } finally {
            blockModel.endUndoMacro()
        }
        root._pushCursorEntry("Paste image", before.index, before.pos, imageRow, -1)
        root.scheduleAutosave()
        root.clearCrossBlockSelection()
        root._requestFocus(imageRow, -1, 10)
        return true
    }

    function startImageUpload(atIndex) {
        root.pendingImageUploadBlockIndex = atIndex
        root._pendingImageTarget = root._slashTargetFor(atIndex)
        root.openImageFileDialog()
    }

    function openImageFileDialog() {
        if (!root.imageFileDialog) {
            root.imageFileDialog = imageFileDialogComponent.createObject(root)
            root.imageFileDialog.accepted.connect(function() {
                root.acceptImageFile(root.imageFileDialog.selectedFile)
            })
            root.imageFileDialog.rejected.connect(function() {
                root.pendingImageUploadBlockIndex = -1
                root._pendingImageTarget = null
            })
        }
        root.imageFileDialog.open()
    }

    // The dialog's accepted step, with the chosen file.
    function acceptImageFile(fileUrl) {
        const file = fileUrl === undefined || fileUrl === null ? "" : String(fileUrl)
        const target = root._pendingImageTarget
        root._pendingImageTarget = null
        const dataUrl = Clipboard.importImageFile(fileUrl)
        if (!dataUrl) {
            console.warn("BlockEditor: Failed to import image:", file)
            root.imageNotice = "Image not added: the file could not be read as an image"
            root.pendingImageUploadBlockIndex = -1
            return
        }
        const id = root._storeImage(dataUrl, "Image not added")
        if (!id) {
            console.warn("BlockEditor: Failed to store image attachment:", file)
            root.pendingImageUploadBlockIndex = -1
            return
        }
        root.pendingImageUploadBlockIndex = -1
        const row = root._resolveSlashTarget(target)
        if (row < 0)
            return
        blockModel.setProperty(row, "blockType", "image")
        blockModel.setProperty(row, "content", root._imageContent(id))
        root.scheduleAutosave()
    }

    // Stores a picture; when the store refuses it, its reason becomes the
    // notice, so a picture that did not arrive does not look like nothing.
    function _storeImage(dataUrl, what) {
        let reason = ""
        const capture = function(message) { reason = message }
        DataStore.error.connect(capture)
        const id = DataStore.saveAttachmentFromDataUrl(dataUrl)
        DataStore.error.disconnect(capture)
        root.imageNotice = id ? "" : what + (reason ? ": " + reason : "")
        return id
    }

    // ---- Private state and helpers -------------------------------------------------

    // Asked once here: rows read these rather than calling into the
    // platform object each, which costs more than a row's text.
    readonly property bool _android: AndroidUtils.isAndroid()
    readonly property bool _isMobile: root._android || Qt.platform.os === "ios"
    readonly property bool _debugSearchUi: Qt.application.arguments.indexOf("--debug-search-ui") >= 0
    readonly property int _echoWindowMs: root.realtimeSyncEnabled ? 800 : 2000
    readonly property int _editGraceMs: root.realtimeSyncEnabled ? 350 : 1500
    readonly property int _burstThresholdMs: root.realtimeSyncEnabled ? 10 : 500
    readonly property int _coalesceDelayMs: root.realtimeSyncEnabled ? 25 : 100
    readonly property int _renderedRowsAtOnce: 80
    readonly property int _renderedRowsPerFrame: 100
    // Editor shortcuts act only in the editor that shows a page: a hidden
    // editor's shortcut would still fire, and two enabled ones with one key
    // would both stay silent.
    readonly property bool _shortcutsEnabled: root.visible && root.enabled && root.pageId !== ""
    readonly property real _keyboardInsetBinding: {
        // Re-evaluated when the window height, the input method or the
        // override change.
        const h = root.Window.window ? root.Window.window.height : root.height
        const im = Qt.inputMethod
        const rect = im ? im.keyboardRectangle : null
        return ScrollMath.keyboardHeightInWindow(h > 0 ? h : root.windowHeight(), root.keyboardTopYOverride,
                                                 rect ? rect.height : 0, im ? im.visible : false, root._isMobile)
    }
    // The stored text the model last matched (loaded, merged or saved) is
    // blockModel.baseMarkdown: stored text that differs from it is a change
    // the editor has not seen. It is held natively, so that a save never
    // hands a large page's text to script.
    property bool _saving: false
    property bool _warnedUnsavable: false
    property string _lastStoreError: ""
    property var _pendingDateTarget: null
    property var _pendingImageTarget: null
    property var _pendingPickerTarget: null
    property var _pendingCreateRequests: []
    // The rows and ends of the selection the selection menu was opened on.
    property var _menuSelection: null
    property string _pendingSlashBlockId: ""
    property string _pendingSlashWord: ""
    property bool _titleUserEdited: false
    property bool _applyingTitle: false

    // Opening a page: only the rows around the view are made at first, as
    // Blocks that wait (Block._waiting) at a guessed height; the rows above
    // and below them are stood in for by their guessed heights (shownRows).
    // The rows in view take their previews before the first frame. After
    // it the run of made rows grows a slice per frame to the whole page,
    // then the waiting rows take their previews a batch per frame, the row
    // at the top of the view held in place. So a long page shows as soon as
    // a short one, and the restored caret and scroll stay where they were
    // put. A row asked for (blockItemAt) is made at once.
    readonly property bool _rowsComeWaiting: shownRows.growing
    property bool _rowsWaiting: false
    // The run was opened for the page just loaded and no row of it has
    // been used: a row asked for outside it (the caret restored far down)
    // opens the run there instead of making every row up to it.
    property bool _rowsFresh: false
    property bool _makingRows: false
    property int _fillFrom: 0
    readonly property int _rowsMadePerStep: 60
    readonly property int _fillPauseAfterEditMs: 300
    // A page of up to this many rows makes every row at once.
    readonly property int _rowsOpenedWhole: 100

    function _guessRowHeight(row) {
        return shownRows.guessedHeight(row.blockIndex)
    }

    function _openWaitingRows() {
        root._fillFrom = 0
        root._rowsWaiting = true
        if (blockModel.count <= root._rowsOpenedWhole) {
            shownRows.showAll()
            root._rowsFresh = false
        } else {
            contentColumn.forceLayout()
            const y = flickable.contentY - contentColumn.y - rowsAboveSpacer.y
            root._openRowsAt(shownRows.rowAtGuessedOffset(0, Math.max(0, y)))
            root._rowsFresh = true
        }
        root._makeRowsInView()
        if (!root.Window.window)
            rowFillTimer.start()
    }

    // Opens the run on `row` and the rows that fill a view above and below
    // it, whichever way the view is then scrolled to show the row. The
    // rows in view are made once it is scrolled there: made now, at the
    // old place, they would make every row up to it.
    function _openRowsAt(row) {
        const span = Math.max(flickable.height, 1)
        let before = 0
        for (let h = 0; row - before > 0 && h < span; ++before)
            h += shownRows.guessedHeight(row - before - 1)
        let after = 0
        for (let h = shownRows.guessedHeight(row); row + after + 1 < blockModel.count && h < span; ++after)
            h += shownRows.guessedHeight(row + after + 1)
        shownRows.open(row, before, after)
    }

    // A point of the column over rows not made yet makes the rows up to the
    // one that the guessed heights put there; true when it made any.
    function _reachRowAtColumnY(y) {
        if (shownRows.whole || blockModel.count === 0)
            return false
        let row = -1
        if (shownRows.heightAbove > 0 && y >= rowsAboveSpacer.y && y < rowsAboveSpacer.y + shownRows.heightAbove)
            row = shownRows.rowAtGuessedOffset(0, y - rowsAboveSpacer.y)
        else if (shownRows.heightBelow > 0 && y >= rowsBelowSpacer.y && y < rowsBelowSpacer.y + shownRows.heightBelow)
            row = shownRows.rowAtGuessedOffset(shownRows.first + shownRows.count, y - rowsBelowSpacer.y)
        if (row < 0)
            return false
        shownRows.reach(row)
        return true
    }

    // The row index of the first row at or below y of the column, or -1.
    function _rowIndexAtColumnY(y) {
        if (blockRepeater.count === 0)
            return -1
        const first = blockRepeater.itemAt(0)
        if (first && y < first.y)
            return shownRows.first
        const item = contentColumn.childAt(contentColumn.width / 2, y)
        return item && item.objectName.startsWith("blockDelegate_") ? item.blockIndex : -1
    }

    function _makeRowsInView() {
        if (!root._rowsWaiting || root._makingRows)
            return
        root._makingRows = true
        try {
            contentColumn.forceLayout()
            const top = Math.max(0, flickable.contentY - contentColumn.y)
            const bottom = top + Math.max(flickable.height, 1)
            // The view's ends over rows not made yet make the rows there.
            if (root._reachRowAtColumnY(top))
                contentColumn.forceLayout()
            if (root._reachRowAtColumnY(bottom))
                contentColumn.forceLayout()
            const from = root._rowIndexAtColumnY(top)
            if (from < 0)
                return
            let y = -1
            for (let i = from; i < blockModel.count; ++i) {
                // Previews lower than their guesses bring more rows into view.
                if (!root._rowItem(i))
                    shownRows.reach(i)
                const item = root._rowItem(i)
                if (!item)
                    break
                if (y < 0)
                    y = item.y
                if (y > bottom)
                    break
                item.make()
                y += item.height
            }
        } finally {
            root._makingRows = false
        }
    }

    // One step of the fill after the rows in view: a slice of rows added to
    // the run while it does not hold the page, then a batch of the rows
    // still waiting, in row order.
    function _fillWaitingRows() {
        if (!root._rowsWaiting) {
            rowFillTimer.stop()
            return
        }
        // A flick or a drag is not pushed about; the rows it brings into
        // view are made as it goes.
        if (flickable.moving || flickable.dragging)
            return
        // Nor is typing: a batch between two keys holds up the second; the
        // rows wait for a pause.
        if (root.lastLocalEditMs > 0 && Date.now() - root.lastLocalEditMs < root._fillPauseAfterEditMs)
            return
        root._rowsFresh = false
        contentColumn.forceLayout()
        const anchor = contentColumn.childAt(contentColumn.width / 2, Math.max(0, flickable.contentY - contentColumn.y))
        const anchorY = anchor ? anchor.y : 0
        root._makeRowsInView()
        if (!shownRows.whole) {
            shownRows.grow(root._rowsMadePerStep, root._rowsMadePerStep)
        } else {
            const count = blockRepeater.count
            let made = 0
            let i = root._fillFrom
            for (; i < count && made < root._rowsMadePerStep; ++i) {
                const item = blockRepeater.itemAt(i)
                if (item && item._waiting) {
                    item.make()
                    ++made
                }
            }
            root._fillFrom = i
            if (i >= count) {
                // Rows removed above the batch may have moved a waiting row
                // behind it.
                root._fillFrom = 0
                let waiting = false
                for (let k = 0; k < count && !waiting; ++k) {
                    const item = blockRepeater.itemAt(k)
                    waiting = item !== null && item._waiting === true
                }
                if (!waiting) {
                    root._rowsWaiting = false
                    rowFillTimer.stop()
                }
            }
        }
        contentColumn.forceLayout()
        if (anchor && anchor.parent === contentColumn && anchor.y !== anchorY)
            flickable.contentY = Math.max(0, flickable.contentY + anchor.y - anchorY)
    }

    // The row of a page without blocks; not an undo step.
    function _appendPlaceholderParagraph() {
        blockModel.append(root._emptyParagraph())
        blockModel.clearUndoStack()
    }

    function _emptyParagraph() {
        return root._newRow("paragraph", "", 0)
    }

    function _newRow(type, content, depth) {
        return { blockId: root.generateUuid(), blockType: type, content: content, depth: depth,
                 checked: false, collapsed: false, language: "", headingLevel: 0 }
    }

    function _rowFromRecord(block) {
        return { blockId: root.generateUuid(), blockType: block.blockType || "paragraph",
                 content: block.content || "", depth: block.depth || 0, checked: block.checked === true,
                 collapsed: block.collapsed === true, language: block.language || "",
                 headingLevel: block.headingLevel || 0 }
    }

    function _imageContent(attachmentId) {
        return JSON.stringify({ src: "image://attachments/" + attachmentId, w: 0, h: 0 })
    }

    function _indexOfBlockId(blockId) {
        if (!blockId)
            return -1
        for (let i = 0; i < blockModel.count; ++i) {
            if (blockModel.blockId(i) === blockId)
                return i
        }
        return -1
    }

    // Runs a step once the current key event has finished; not a deferral
    // that safe mode drops, since the step is the key's own effect.
    function _afterKeyEvent(step) {
        Qt.callLater(function() { step() })
    }

    // A focus request is served at once when the row's delegate exists:
    // keys typed meanwhile would otherwise reach the control that had the
    // focus. The timer only waits for a delegate that is not made yet.
    function _requestFocus(index, cursorPos, retries) {
        focusTimer.stop()
        if (index >= 0 && index < blockModel.count && root.blockItemAt(index)) {
            focusTimer.targetIndex = -1
            focusTimer.targetCursorPos = -1
            focusTimer.attemptsRemaining = 0
            root.focusBlockAt(index, cursorPos)
            return
        }
        focusTimer.targetIndex = index
        focusTimer.targetCursorPos = cursorPos
        focusTimer.attemptsRemaining = retries
        focusTimer.restart()
    }

    function _pushCursorEntry(kind, beforeIndex, beforePos, afterIndex, afterPos) {
        const index = blockModel.undoIndex()
        const stack = root.cursorUndoStack.slice()
        stack.push({ kind: kind, undoIndexAfter: index === undefined ? -1 : index, beforeIndex: beforeIndex,
                     beforePos: beforePos, afterIndex: afterIndex, afterPos: afterPos })
        root.cursorUndoStack = stack
        root.cursorRedoStack = []
    }

    // The model's history was emptied: an open typing group and the caret
    // targets no longer match any step.
    function _abandonHistory() {
        root.typingMacroActive = false
        typingMacroTimer.stop()
        root.typingMacroBlockIndex = -1
        root.typingMacroStartPos = -1
        root.typingMacroEndPos = -1
        root.cursorUndoStack = []
        root.cursorRedoStack = []
    }

    // A new page starts with nothing of the last one: no typing group, caret
    // targets, selection, drags or row targets waiting for a popup.
    function _resetEditingState() {
        root._abandonHistory()
        focusTimer.stop()
        root.clearCrossBlockSelection()
        root.selectionDragging = false
        root.blockRangeSelecting = false
        root.reorderDragging = false
        root.reorderBlockIndex = -1
        root.keyboardSelecting = false
        root.currentBlockIndex = -1
        root.searchHighlightBlockIndex = -1
        root._clearPendingSlash()
        slashMenu.close()
        root.pendingDateInsertBlockIndex = -1
        root.pendingInlineDateInsert = null
        root._pendingDateTarget = null
        datePickerPopup.close()
        root._pendingPickerTarget = null
        pagePicker._blockIndex = -1
        pagePicker._replaceStart = -1
        pagePicker._replaceEnd = -1
        pagePicker.close()
        root._pendingCreateRequests = []
        root.pendingImageUploadBlockIndex = -1
        root._pendingImageTarget = null
        multiBlockContextMenu.close()
    }

    // What a cross-block copy takes of a row, and what a delete leaves of
    // it: the selected stretch of its text (with its formatting) and the
    // unselected text before and after; null when the row's own selection is
    // empty or it shows no text of its own, so the row counts whole.
    function _selectedPiece(row) {
        // A row wholly inside is taken whole: its block need not be made.
        if (row > root.selectionStartBlockIndex && row < root.selectionEndBlockIndex)
            return null
        const item = root.blockItemAt(row)
        if (!root._rowHoldsItsText(item))
            return null
        const tc = item.textControl
        const start = tc.selectionStart
        const end = tc.selectionEnd
        if (!(start < end))
            return null
        const text = tc.text || ""
        const code = item.blockType === "code"
        const runs = item.inlineRuns || []
        const markupOf = (a, b) => code ? text.substring(a, b)
                                        : InlineRichText.serialize(text.substring(a, b), EditorText.sliceRuns(runs, a, b))
        return { start: start, end: end, selected: markupOf(start, end),
                 head: start > 0 ? markupOf(0, start) : null,
                 tail: end < text.length ? markupOf(end, text.length) : null }
    }

    function _clearPendingSlash() {
        root.pendingSlashBlockIndex = -1
        root.pendingSlashReplaceStart = -1
        root.pendingSlashReplaceEnd = -1
        root.pendingSlashInline = false
        root._pendingSlashBlockId = ""
        root._pendingSlashWord = ""
    }

    // A row that shows its own text in its text control; rows of JSON
    // content and stand-ins show an empty key catcher, whose empty text must
    // never be written back.
    function _rowHoldsItsText(item) {
        if (!item || !item.textControl || !item.blockControl)
            return false
        if (item.blockControl.readOnlyFallback === true)
            return false
        const type = item.blockType
        return type !== "image" && type !== "columns" && type !== "kanban" && type !== "divider"
    }

    // Code is raw text: markers or tags written by formatting would become
    // part of the code.
    function _rowTakesFormatting(item) {
        return root._rowHoldsItsText(item) && item.blockType !== "code"
    }

    function _writeInsertedText(row, item, text, runs, caret) {
        // The row may show its text otherwise than it is stored (a bullet).
        const control = item.blockControl
        const stored = control && typeof control.storedText === "function" ? control.storedText(text) : text
        const markup = item.blockType === "code" ? text : InlineRichText.serialize(stored, runs)
        blockModel.beginUndoMacro("Insert")
        try {
            blockModel.setProperty(row, "content", markup)
        } finally {
            blockModel.endUndoMacro()
        }
        root.scheduleAutosave()
        if (control && control.inlineRuns !== undefined && item.blockType !== "code")
            control.inlineRuns = runs
        if (item.textControl.text !== text)
            item.textControl.text = text
        root.scheduleLater(function() {
            const again = root.blockItemAt(row)
            const tc = again ? again.textControl : null
            if (!tc)
                return
            tc.forceActiveFocus()
            tc.cursorPosition = Math.max(0, Math.min(caret, (tc.text || "").length))
        })
    }

    // What holds a row's plain text for native readers: a text block's own
    // copy when it keeps one, else its text control.
    function _plainTextSourceOf(item, tc) {
        const control = item ? item.blockControl : null
        return control && control.plainTextSource ? control.plainTextSource : tc
    }

    function _slashCheck(row, item, tc, caret) {
        const type = blockModel.blockType(row)
        const token = tc && type !== "code" && root._rowHoldsItsText(item) ? (EditorText.slashTokenIn(root._plainTextSourceOf(item, tc), caret) || null) : null
        if (token) {
            const text = tc.text || ""
            slashMenu.currentBlockIndex = row
            slashMenu.filterText = token.filter
            root.pendingSlashBlockIndex = row
            root.pendingSlashReplaceStart = token.start
            root.pendingSlashReplaceEnd = caret
            root.pendingSlashInline = EditorText.slashWordIsInline(text, token.start, caret)
            root._pendingSlashBlockId = blockModel.blockId(row)
            root._pendingSlashWord = text.substring(token.start, caret)
            const corner = item.mapToItem(root, ThemeManager.spacingLarge, item.height)
            slashMenu.desiredX = corner.x
            slashMenu.desiredY = corner.y
            if (!slashMenu.opened)
                slashMenu.open()
            return
        }
        if (root.pendingSlashBlockIndex === row)
            root._clearPendingSlash()
        slashMenu.close()
    }

    // The slash target as a block id and the word, checked again when a
    // popup reports back.
    function _slashTargetFor(row) {
        if (row < 0 || row >= blockModel.count)
            return null
        const matches = root.pendingSlashBlockIndex === row && root._pendingSlashBlockId === blockModel.blockId(row)
        return { blockId: blockModel.blockId(row), start: matches ? root.pendingSlashReplaceStart : -1,
                 end: matches ? root.pendingSlashReplaceEnd : -1, word: matches ? root._pendingSlashWord : "" }
    }

    // The row of a target now, or -1 when it is gone or lost its slash word.
    function _resolveSlashTarget(target) {
        if (!target)
            return -1
        const row = root._indexOfBlockId(target.blockId)
        if (row < 0)
            return -1
        if (target.word && target.start >= 0) {
            const item = root.blockItemAt(row)
            const text = item && item.textControl ? (item.textControl.text || "") : ""
            if (text.substring(target.start, target.end) !== target.word)
                return -1
        }
        return row
    }

    function _handleSlashCommand(command) {
        const i = slashMenu.currentBlockIndex
        if (!command || i < 0 || i >= blockModel.count)
            return
        const target = root._slashTargetFor(i)
        if (root._resolveSlashTarget(target) !== i)
            return
        const inline = root.pendingSlashInline && root.pendingSlashBlockIndex === i
                       && root.pendingSlashReplaceStart >= 0 && root.pendingSlashReplaceEnd >= 0
        const type = command.type
        const grouped = !inline && type !== "date" && type !== "datetime" && type !== "image" && type !== "page"
        if (type === "date" || type === "datetime") {
            root._openDatePickerForSlash(i, inline, type === "datetime", target)
            return
        }
        if (type === "page") {
            root._openPagePicker(i, target)
            return
        }
        if (inline) {
            if (type === "now")
                root.replaceBlockContentRange(i, root.pendingSlashReplaceStart, root.pendingSlashReplaceEnd,
                                              root.formatLocalDateTime(new Date()))
            return
        }
        if (type === "image") {
            root.startImageUpload(i)
            return
        }
        if (grouped)
            blockModel.beginUndoMacro("Slash command")
        try {
            if (type === "now") {
                blockModel.setProperty(i, "blockType", "paragraph")
                blockModel.setProperty(i, "content", root.formatLocalDateTime(new Date()))
            } else if (type === "columns") {
                const count = command.count === undefined ? 2 : command.count
                const cols = []
                for (let c = 0; c < count; ++c)
                    cols.push("")
                blockModel.setProperty(i, "blockType", "columns")
                blockModel.setProperty(i, "content", JSON.stringify({ cols: cols }))
            } else if (type === "kanban") {
                blockModel.setProperty(i, "blockType", "kanban")
                blockModel.setProperty(i, "content", root.defaultKanbanContent())
            } else {
                blockModel.setProperty(i, "blockType", type)
                blockModel.setProperty(i, "content", type === "bulleted" ? BlockEditorEnterLogic.bulletStartText() : "")
                if (type === "heading")
                    blockModel.setProperty(i, "headingLevel", command.level === undefined ? 1 : command.level)
                // A divider takes no text: typing goes on in the paragraph
                // after it, made in the same step when there is none.
                if (type === "divider" && (i + 1 >= blockModel.count || blockModel.get(i + 1).blockType !== "paragraph"))
                    blockModel.insert(i + 1, root._newRow("paragraph", "", blockModel.blockDepth(i)))
            }
        } finally {
            if (grouped)
                blockModel.endUndoMacro()
        }
        root.scheduleAutosave()
        const blockId = target.blockId
        root.scheduleLater(function() {
            const index = root._indexOfBlockId(blockId)
            if (index >= 0)
                root._focusWhereTypingGoesOn(index)
        })
    }

    // After a whole-block command the keys typed next go into text: the
    // row's own, a columns block's first column, or the paragraph after a
    // divider. The key catcher of a columns block would swallow them.
    function _focusWhereTypingGoesOn(index) {
        const item = root.blockItemAt(index)
        if (item && item.blockType === "divider" && index + 1 < blockModel.count) {
            root._requestFocus(index + 1, 0, 10)
            return
        }
        const control = item ? item.blockControl : null
        if (item && item.blockType === "columns" && control && typeof control.focusColumn === "function"
                && control.focusColumn(0))
            return
        root.focusBlock(index)
    }

    function _openDatePickerForSlash(row, inline, withTime, target) {
        root.pendingDateInsertBlockIndex = -1
        root.pendingInlineDateInsert = null
        if (inline) {
            root.pendingInlineDateInsert = { blockIndex: row, start: root.pendingSlashReplaceStart,
                                             end: root.pendingSlashReplaceEnd, includeTime: withTime }
            root._pendingDateTarget = { kind: "inline", target: target, includeTime: withTime }
        } else {
            root.pendingDateInsertBlockIndex = row
            root._pendingDateTarget = { kind: "block", target: target }
        }
        datePickerPopup.selectedDate = new Date()
        datePickerPopup.includeTime = withTime
        datePickerPopup.open()
    }

    function _onDateAccepted(date) {
        const pending = root._pendingDateTarget
        root._pendingDateTarget = null
        root.pendingInlineDateInsert = null
        root.pendingDateInsertBlockIndex = -1
        if (!pending)
            return
        if (pending.kind === "inline") {
            const row = root._resolveSlashTarget(pending.target)
            if (row < 0)
                return
            const text = pending.includeTime ? root.formatLocalDateTime(date) : root.formatLocalDate(date)
            root.replaceBlockContentRange(row, pending.target.start, pending.target.end, text)
            return
        }
        const text = datePickerPopup.includeTime ? root.formatLocalDateTime(date) : root.formatLocalDate(date)
        if (pending.kind === "link") {
            // Only the clicked date changes; the rest of the block, its type
            // and its formatting stay.
            const row = root._indexOfBlockId(pending.blockId)
            const item = root.blockItemAt(row)
            if (row < 0 || !root._rowHoldsItsText(item))
                return
            const found = EditorText.findDateText(item.textControl.text || "", pending.value)
            if (found.start < 0)
                return
            root.replaceBlockContentRange(row, found.start, found.end, text, true)
            return
        }
        const row = root._resolveSlashTarget(pending.target)
        if (row < 0)
            return
        blockModel.setProperty(row, "blockType", "paragraph")
        blockModel.setProperty(row, "content", text)
        root.scheduleAutosave()
        const blockId = pending.target.blockId
        root.scheduleLater(function() {
            const index = root._indexOfBlockId(blockId)
            if (index >= 0)
                root.focusBlock(index)
        })
    }

    function _openPagePicker(row, target) {
        pagePicker._blockIndex = row
        pagePicker._replaceStart = root._pendingSlashStartFor(row)
        pagePicker._replaceEnd = root.pendingSlashBlockIndex === row ? root.pendingSlashReplaceEnd : -1
        root._pendingPickerTarget = target
        const item = root.blockItemAt(row)
        const tc = item ? item.textControl : null
        let x = ThemeManager.spacingLarge
        let y = ThemeManager.spacingLarge
        if (tc && tc.cursorRectangle !== undefined) {
            const r = tc.cursorRectangle
            const p = tc.mapToItem(root, r.x, r.y + r.height)
            x = p.x
            y = p.y + ThemeManager.spacingSmall
        }
        pagePicker.availablePages = root.pagesForPicker()
        pagePicker.openAt(x, y, "")
    }

    function _pendingSlashStartFor(row) {
        return root.pendingSlashBlockIndex === row ? root.pendingSlashReplaceStart : -1
    }

    function _onPagePicked(pageId, pageTitle) {
        if (pagePicker._blockIndex < 0)
            return
        const target = root._pendingPickerTarget
        const start = pagePicker._replaceStart
        const end = pagePicker._replaceEnd
        pagePicker._blockIndex = -1
        pagePicker._replaceStart = -1
        pagePicker._replaceEnd = -1
        root._pendingPickerTarget = null
        const row = root._resolveSlashTarget(target)
        if (row < 0)
            return
        root._insertPageLinkInRow(row, start, end, pageId, pageTitle)
    }

    function _onPageCreateRequested(title) {
        if (pagePicker._blockIndex < 0)
            return
        const target = root._pendingPickerTarget
        const request = { blockIndex: pagePicker._blockIndex, start: pagePicker._replaceStart,
                          end: pagePicker._replaceEnd, target: target }
        pagePicker._blockIndex = -1
        pagePicker._replaceStart = -1
        pagePicker._replaceEnd = -1
        root._pendingPickerTarget = null
        const pending = root._pendingCreateRequests.slice()
        pending.push(request)
        root._pendingCreateRequests = pending
        root.createChildPageInlineRequested(title, request.blockIndex, request.start, request.end)
    }

    // A host's insertPageLinkAt for a page it created on the picker's
    // request follows the requested row by its id; any other call is taken
    // as given.
    function _resolvePendingCreate(blockIndex, start, end) {
        const pending = root._pendingCreateRequests
        for (let i = 0; i < pending.length; ++i) {
            const request = pending[i]
            if (request.blockIndex === blockIndex && request.start === start && request.end === end) {
                const rest = pending.slice()
                rest.splice(i, 1)
                root._pendingCreateRequests = rest
                return { row: root._resolveSlashTarget(request.target) }
            }
        }
        return { row: blockIndex }
    }

    function _insertPageLinkInRow(row, start, end, pageId, pageTitle) {
        const item = root.blockItemAt(row)
        if (!root._rowHoldsItsText(item))
            return
        const label = pageTitle ? String(pageTitle) : "Untitled"
        const result = InlineRichText.insertLink(item.textControl.text || "", item.inlineRuns || [], start, end,
                                                 label, "vorn://page/" + (pageId || ""))
        const text = result && result.text ? result.text : label
        const runs = result && result.runs ? result.runs : []
        const caret = result && result.cursorPosition !== undefined ? result.cursorPosition : text.length
        root._writeInsertedText(row, item, text, runs, caret)
    }

    // Unseen stored text while saving: merged three ways against the text
    // the model last matched, taken into the model, and the result saved.
    function _mergeUnseenStoredText(stored) {
        const merged = TextDiff.mergePageText(blockModel.baseMarkdown, blockModel.serializeContentToMarkdown(), stored)
        root._applyMergedText(merged.text, true)
        blockModel.prepareMerged()
    }

    // The page went elsewhere (another program) while it held unsaved text:
    // it comes back with that text, as an edit that meets a peer's deletion
    // is kept.
    function _keepTextOfDeletedPage() {
        root._commitPendingRowEdits()
        if (!root.dirty || root.pageId === "")
            return
        const text = blockModel.serializeContentToMarkdown()
        if (!DataStore.restoreDeletedPage(root.pageId, titleInput.text, text))
            return
        blockModel.baseMarkdown = text
        root.dirty = false
        saveTimer.stop()
        root.contentSaved(root.pageId)
    }

    // Stored text into the model: contents in place while the block
    // structure holds, else a reload that puts the caret back.
    function _takeStoredText(stored, preserveFocus) {
        root._applyMergedText(stored, preserveFocus)
        blockModel.baseMarkdown = stored
    }

    function _applyMergedText(text, preserveFocus) {
        root.finalizeTypingMacro()
        let caret = -1
        const row = root.currentBlockIndex
        if (preserveFocus && row >= 0 && (!AndroidUtils.isAndroid() || Qt.inputMethod.visible)) {
            const item = root.blockItemAt(row)
            const tc = item ? item.textControl : null
            if (tc && tc.activeFocus)
                caret = tc.cursorPosition
        }
        if (blockModel.replaceMarkdownContentIfBlockShapeUnchanged(text))
            return
        if (!root.loadFromMarkdown(text))
            root._appendPlaceholderParagraph()
        // At once, not on a later turn: the reload destroyed the focused
        // row's component (the typed "- x" may come back as a bulleted row),
        // and keys already queued would go to no row at all.
        if (caret >= 0)
            root._requestFocus(Math.max(0, Math.min(row, blockModel.count - 1)), caret, 10)
    }

    function _onStoredPageChanged(changedId) {
        if (!changedId || changedId !== root.pageId || root._saving)
            return
        const now = Date.now()
        const page = DataStore.getPage(changedId)
        if (!page || !page.pageId) {
            root._keepTextOfDeletedPage()
            return
        }
        const stored = page.contentMarkdown === undefined || page.contentMarkdown === null ? "" : page.contentMarkdown
        if (root.lastSavedAtMs > 0 && now - root.lastSavedAtMs < root._echoWindowMs && blockModel.isSavedMarkdown(stored)) {
            if (root.debugSyncUi)
                console.log("SYNCUI: BlockEditor ignore local echo pageId=" + changedId + " sinceSave=" + (now - root.lastSavedAtMs))
            return
        }
        if (blockModel.isBaseMarkdown(stored))
            return
        const sinceEdit = now - root.lastLocalEditMs
        if (root.dirty || sinceEdit < root._editGraceMs) {
            root.pendingRemoteRefresh = true
            const wait = root.dirty ? 25 : Math.max(1, root._editGraceMs - sinceEdit)
            root.schedulePendingRemoteRefresh(wait)
            if (root.debugSyncUi)
                console.log("SYNCUI: BlockEditor defer remote refresh pageId=" + changedId + " dirty=" + root.dirty
                            + " sinceEdit=" + sinceEdit + " wait=" + wait + " realtime=" + root.realtimeSyncEnabled)
            return
        }
        const burst = root._lastRemoteMergeMs > 0 && now - root._lastRemoteMergeMs < root._burstThresholdMs
        if (root.debugSyncUi)
            console.log("SYNCUI: BlockEditor apply remote refresh pageId=" + changedId + " burst=" + burst
                        + " realtime=" + root.realtimeSyncEnabled)
        if (burst) {
            remoteMergeCoalesceTimer.restart()
            return
        }
        root._lastRemoteMergeMs = now
        root._mergeStored(stored, true)
    }

    function _applyTitle(title) {
        const text = title === undefined || title === null ? "" : String(title)
        // The window's preview of what is being typed comes back as the
        // page title: that is no other title, the edit goes on.
        if (text === titleInput.text)
            return
        // A title the user is typing belongs to the page it was typed for:
        // commit it before another title replaces it.
        if (root._titleUserEdited && root.titleEditingPageId !== "" && titleInput.text !== root.titleEditingOriginalTitle)
            root.titleEditingFinished(root.titleEditingPageId, titleInput.text)
        root._titleUserEdited = false
        if (titleInput.text !== text) {
            root._applyingTitle = true
            titleInput.text = text
            root._applyingTitle = false
        }
        if (titleInput.activeFocus)
            root.titleEditingOriginalTitle = text
    }

    function _endTitleEditForPageChange() {
        if (root.titleEditingPageId === "")
            return
        if (root._titleUserEdited && titleInput.text !== root.titleEditingOriginalTitle)
            root.titleEditingFinished(root.titleEditingPageId, titleInput.text)
        root._titleUserEdited = false
        root.titleEditingPageId = ""
        root.titleEditingOriginalTitle = ""
    }

    onPageIdChanged: {
        root._refreshRemoteCarets()
        remoteMergeCoalesceTimer.stop()
        remoteRefreshDeferTimer.stop()
        root.pendingRemoteRefresh = false
        if (titleInput.activeFocus) {
            root.titleEditingPageId = root.pageId
            root.titleEditingOriginalTitle = titleInput.text
        }
    }
    onPageTitleChanged: root._applyTitle(root.pageTitle)
    onActiveFocusChanged: {
        if (root.activeFocus || !root.pendingRemoteRefresh)
            return
        remoteRefreshDeferTimer.stop()
        root.pendingRemoteRefresh = false
        if (root.dirty)
            root.flushIfDirty()
        else
            root.mergeBlocksFromStorage({ preserveFocus: false })
    }
    Component.onCompleted: root._applyTitle(root.pageTitle)
    // Edits not yet stored go with the editor.
    Component.onDestruction: {
        root._commitPendingRowEdits()
        if (root.dirty && root.pageId !== "")
            root.saveBlocks()
    }

    BlockModel {
        id: blockModel
        objectName: "blockModel"
    }

    // The rows made so far; the others are stood in for by their guessed
    // heights above and below them (see _openWaitingRows).
    BlockRowWindow {
        id: shownRows
        objectName: "blockRowWindow"
        blocks: blockModel
        rowWidth: contentColumn.width
        indentWidth: ThemeManager.blockIndent
        charWidth: ThemeManager.fontSizeNormal * 0.55
        lineHeight: Math.round(ThemeManager.fontSizeNormal * 1.45)
        rowPadding: 2 * ThemeManager.spacingSmall
        minRowHeight: 32
        // Rows added to the run come waiting, also when a change of the
        // page's shape took every row; the fill makes them.
        onGrowingChanged: {
            if (!shownRows.growing && blockModel.count > 0)
                root._rowsWaiting = true
        }
    }

    Connections {
        target: DataStore
        function onPageContentChanged(changedId) { root._onStoredPageChanged(changedId) }
        function onError(message) {
            if (root._saving)
                root._lastStoreError = message
        }
    }

    // The rows draw the peers' carets and the local caret bar from these;
    // one handler here instead of one per row.
    function _refreshRemoteCarets() {
        for (let i = 0; i < blockRepeater.count; ++i) {
            const item = blockRepeater.itemAt(i)
            if (item)
                item.refreshRemoteCursorIndicator()
        }
    }
    onShowRemoteCursorChanged: root._refreshRemoteCarets()
    // Previews show the rendered look: without it every row needs its block.
    onRenderBlocksWhenNotFocusedChanged: {
        if (!root.renderBlocksWhenNotFocused) {
            shownRows.showAll()
            for (let i = 0; i < blockModel.count; ++i)
                root.blockItemAt(i)
        }
    }
    onRemoteCursorsChanged: root._refreshRemoteCarets()
    onRemoteCursorPageIdChanged: root._refreshRemoteCarets()
    onRemoteCursorBlockIndexChanged: root._refreshRemoteCarets()
    onRemoteCursorPosChanged: root._refreshRemoteCarets()
    onCursorMotionIndicatorActiveChanged: {
        const item = root.blockItemAt(root.currentBlockIndex)
        if (item)
            item.refreshLocalCursorIndicator()
    }

    Connections {
        target: Qt.inputMethod
        function onVisibleChanged() { root.scheduleEnsureFocusedCursorVisible() }
        function onKeyboardRectangleChanged() { root.scheduleEnsureFocusedCursorVisible() }
    }

    Timer {
        id: saveTimer
        interval: root.realtimeSyncEnabled ? 1 : 1000
        repeat: false
        onTriggered: root.flushIfDirty()
    }

    Timer {
        id: maxFlushTimer
        interval: root.realtimeSyncEnabled ? 50 : 2000
        repeat: true
        running: root.dirty
        onTriggered: root.flushIfDirty()
    }

    Timer {
        id: focusTimer
        objectName: "focusRetryTimer"
        property int targetIndex: -1
        property int targetCursorPos: -1
        property int attemptsRemaining: 0
        interval: 50
        repeat: false
        onTriggered: {
            if (focusTimer.targetIndex >= 0 && focusTimer.targetIndex < blockModel.count
                    && root.blockItemAt(focusTimer.targetIndex)) {
                root.focusBlockAt(focusTimer.targetIndex, focusTimer.targetCursorPos)
                focusTimer.attemptsRemaining = 0
                focusTimer.targetCursorPos = -1
            } else if (focusTimer.attemptsRemaining > 0) {
                // A retry keeps the requested offset.
                focusTimer.attemptsRemaining -= 1
                focusTimer.restart()
            } else {
                focusTimer.targetCursorPos = -1
            }
        }
    }

    Timer {
        id: keyboardSelectionGuardTimer
        interval: 250
        onTriggered: root.keyboardSelecting = false
    }

    Timer {
        id: cursorMotionIndicatorTimer
        interval: 250
        onTriggered: root.cursorMotionIndicatorActive = false
    }

    Timer {
        id: searchHighlightClearTimer
        interval: 1500
        onTriggered: root.searchHighlightBlockIndex = -1
    }

    Timer {
        id: typingMacroTimer
        interval: 650
        onTriggered: root.finalizeTypingMacro()
    }

    Timer {
        id: remoteMergeCoalesceTimer
        interval: root._coalesceDelayMs
        onTriggered: {
            root._lastRemoteMergeMs = Date.now()
            root.mergeBlocksFromStorage({})
        }
    }

    Timer {
        id: remoteRefreshDeferTimer
        interval: 25
        onTriggered: root.flushPendingRemoteRefreshIfReady()
    }

    Timer {
        id: renderStageTimer
        interval: 16
        repeat: true
        onTriggered: {
            const next = root.renderedRowLimit + root._renderedRowsPerFrame
            if (next >= blockModel.count) {
                root.renderedRowLimit = 1000000000
                renderStageTimer.stop()
            } else {
                root.renderedRowLimit = next
            }
        }
    }

    Timer {
        id: rowFillTimer
        interval: 16
        repeat: true
        onTriggered: root._fillWaitingRows()
    }

    // The waiting rows are made after the first frame that shows the page:
    // the window has synchronised its scene (a signal of this thread, where
    // frameSwapped comes from the render thread) and the timer comes later.
    Connections {
        target: root._rowsWaiting && !rowFillTimer.running ? root.Window.window : null
        ignoreUnknownSignals: true
        function onAfterAnimating() { rowFillTimer.start() }
    }

    Connections {
        target: root._rowsWaiting ? flickable : null
        function onContentYChanged() { root._makeRowsInView() }
        function onHeightChanged() { root._makeRowsInView() }
    }

    Timer {
        id: cursorRevealTimer
        interval: 0
        onTriggered: root.ensureFocusedCursorVisible()
    }

    Timer {
        id: autoscrollTimer
        interval: 16
        repeat: true
        running: root.selectionDragging || root.blockRangeSelecting || root.reorderDragging
        onTriggered: {
            if (root.selectionDragging)
                root.updateCrossBlockSelection(root.lastSelectionPoint)
            else if (root.blockRangeSelecting)
                root.updateBlockRangeSelectionByEditorY(root.lastSelectionPoint.y)
            else if (root.reorderDragging)
                root.updateReorderBlockByEditorY(root.lastReorderPoint.y)
        }
    }

    Shortcut {
        sequences: ["Ctrl+Z", "Meta+Z"]
        enabled: root._shortcutsEnabled
        onActivated: root.performUndo()
    }
    Shortcut {
        sequences: ["Ctrl+Shift+Z", "Meta+Shift+Z", "Ctrl+Y", "Meta+Y"]
        enabled: root._shortcutsEnabled
        onActivated: root.performRedo()
    }
    Shortcut {
        sequence: ShortcutPreferences.boldShortcut
        enabled: root._shortcutsEnabled
        onActivated: formatBar.bold()
    }
    Shortcut {
        sequence: ShortcutPreferences.italicShortcut
        enabled: root._shortcutsEnabled
        onActivated: formatBar.italic()
    }
    Shortcut {
        sequence: ShortcutPreferences.underlineShortcut
        enabled: root._shortcutsEnabled
        onActivated: formatBar.underline()
    }
    Shortcut {
        sequence: ShortcutPreferences.linkShortcut
        enabled: root._shortcutsEnabled
        onActivated: formatBar.link()
    }
    Shortcut {
        sequence: ShortcutPreferences.toggleFormatBarShortcut
        enabled: root._shortcutsEnabled
        onActivated: formatBar.collapsed = !formatBar.collapsed
    }
    Shortcut {
        sequences: [StandardKey.Copy]
        enabled: root._shortcutsEnabled && root.hasCrossBlockSelection
        onActivated: root.copyCrossBlockSelectionToClipboard()
    }

    Item {
        id: formatBarWrap
        objectName: "formatBarWrap"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        z: 100
        height: formatBarContainer.height + (root._isMobile ? Math.round(ThemeManager.spacingSmall / 2) : ThemeManager.spacingSmall)

        readonly property int desktopLeftInset: Math.max(ThemeManager.spacingMedium, root.topLeftReservedWidth)
        readonly property int desktopRightInset: Math.max(ThemeManager.spacingMedium, root.topRightReservedWidth)
        readonly property int desktopAvailableWidth: Math.max(220, formatBarWrap.width - desktopLeftInset - desktopRightInset)
        readonly property real desktopCenterX: desktopLeftInset + desktopAvailableWidth / 2
        readonly property real desktopWidth: {
            const available = Math.max(220, Math.min(formatBarWrap.desktopAvailableWidth,
                                                     formatBarWrap.width - 2 * ThemeManager.spacingXXLarge))
            const base = Math.min(ThemeManager.editorMaxWidth, available)
            const natural = Math.min(available, formatBar.implicitWidth > 0 ? Math.ceil(formatBar.implicitWidth) : 0)
            const expanded = Math.max(base, natural)
            return formatBar.collapsed ? Math.min(expanded, 320) : expanded
        }

        Item {
            id: formatBarContainer
            objectName: "formatBarContainer"
            y: root._isMobile ? ThemeManager.spacingSmall : ThemeManager.spacingMedium
            height: formatBar.implicitHeight
            width: root._isMobile ? formatBarWrap.width - 2 * ThemeManager.spacingSmall : formatBarWrap.desktopWidth
            x: root._isMobile ? ThemeManager.spacingSmall
                              : Math.round(formatBarWrap.desktopCenterX - formatBarWrap.desktopWidth / 2)

            InlineFormatBar {
                id: formatBar
                objectName: "blockEditorInlineFormatBar"
                anchors.left: parent.left
                anchors.right: parent.right
                getState: root.formatBarState
                applyState: root.applyFormatBarResult
            }
        }
    }

    Flickable {
        id: flickable
        objectName: "blockEditorFlickable"
        anchors.fill: parent
        anchors.topMargin: formatBarWrap.height
        clip: true
        contentWidth: width
        contentHeight: contentColumn.height + 200
        interactive: !root.selectionDragging && !root.reorderDragging
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        WheelHandler {
            enabled: root.selectionDragging || root.blockRangeSelecting || root.reorderDragging
            acceptedDevices: PointerDevice.Mouse
            target: null
            onWheel: (event) => {
                const distance = event.pixelDelta.y !== 0 ? event.pixelDelta.y
                               : (event.angleDelta.y !== 0 ? event.angleDelta.y / 120 * 80 : 0)
                if (distance === 0) {
                    event.accepted = false
                    return
                }
                flickable.contentY = Math.max(0, Math.min(flickable.contentY - distance,
                                                          flickable.contentHeight - flickable.height))
                event.accepted = true
                if (root.selectionDragging)
                    root.updateCrossBlockSelection(root.lastSelectionPoint, { autoscroll: false })
                else if (root.blockRangeSelecting)
                    root.updateBlockRangeSelectionByEditorY(root.lastSelectionPoint.y, { autoscroll: false })
                else if (root.reorderDragging)
                    root.updateReorderBlockByEditorY(root.lastReorderPoint.y)
            }
        }

        // A click beside the column or below it puts the caret where typing
        // continues (see focusAtEmptyPoint); the column's own tap handler
        // does so for the room inside it that no row takes.
        MouseArea {
            id: emptyAreaMouse
            objectName: "editorEmptyArea"
            width: flickable.width
            height: Math.max(flickable.height, flickable.contentHeight)
            acceptedButtons: Qt.LeftButton
            onClicked: (mouse) => root.focusAtEmptyPoint(emptyAreaMouse.mapToItem(contentColumn, mouse.x, mouse.y))
        }

        Column {
            id: contentColumn
            x: Math.round((flickable.width - width) / 2)
            width: Math.max(0, Math.min(ThemeManager.editorMaxWidth, flickable.width - 2 * ThemeManager.spacingXXLarge))
            spacing: 0

            // A tap on a row that still shows its preview (a touch, or a
            // pointer that came without moving) makes the row's block and
            // puts the caret where it landed. Other rows take their own
            // presses; what reaches here besides is the room around their
            // texts, which puts the caret where typing continues.
            TapHandler {
                onPressedChanged: {
                    if (pressed)
                        root._pressedPreviewRow = root._previewRowAt(point.pressPosition)
                }
                onTapped: (eventPoint) => {
                    if (root._pressedPreviewRow)
                        root._tapOnPreviewRow(eventPoint.position)
                    else
                        root.focusAtEmptyPoint(eventPoint.position)
                }
            }

            // One hover handler for every row: it tells the row under the
            // pointer, which then makes its gutter and its block. Not for
            // touches: a touch's move would make the block inside its own
            // press, which then reaches neither it nor the tap above.
            HoverHandler {
                id: rowHover
                acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
                onPointChanged: root._hoverRowAt(rowHover.point.position)
                onHoveredChanged: {
                    if (!rowHover.hovered)
                        root._setHoveredRow(null)
                }
            }

            Item {
                id: titleArea
                width: contentColumn.width
                height: titleInput.height + ThemeManager.spacingXLarge + ThemeManager.spacingLarge

                TextEdit {
                    id: titleInput
                    objectName: "titleInput"
                    x: ThemeManager.spacingSmall
                    y: ThemeManager.spacingXLarge
                    width: parent.width - 2 * ThemeManager.spacingSmall
                    height: Math.max(ThemeManager.fontSizeH1 + ThemeManager.spacingSmall, contentHeight)
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.Wrap
                    color: ThemeManager.text
                    selectionColor: ThemeManager.accent
                    font.family: ThemeManager.resolvedFontFamily
                    font.pixelSize: ThemeManager.fontSizeH1
                    font.bold: true
                    selectByMouse: true

                    Keys.onPressed: (event) => {
                        if (event.key === Qt.Key_Tab || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                            event.accepted = true
                            // At once: the keys typed right after it belong
                            // to the first block, not to the title.
                            root.focusContent()
                        }
                    }
                    onTextChanged: {
                        if (root.debugSyncUi)
                            console.log("SYNCUI: BlockEditor titleInput textChanged pageId=" + root.pageId
                                        + " text=" + titleInput.text)
                        if (!root._applyingTitle && titleInput.activeFocus)
                            root._titleUserEdited = true
                        if (titleInput.text !== root.pageTitle)
                            root.titleEdited(titleInput.text)
                        if (titleInput.activeFocus)
                            root.cursorMoved(-1, titleInput.cursorPosition)
                    }
                    onCursorPositionChanged: {
                        if (titleInput.activeFocus)
                            root.cursorMoved(-1, titleInput.cursorPosition)
                    }
                    onActiveFocusChanged: {
                        if (root.debugSyncUi)
                            console.log("SYNCUI: BlockEditor titleInput focusChanged pageId=" + root.pageId
                                        + " activeFocus=" + titleInput.activeFocus)
                        if (titleInput.activeFocus) {
                            root.titleEditingPageId = root.pageId
                            root.titleEditingOriginalTitle = titleInput.text
                            root._titleUserEdited = false
                            root.cursorMoved(-1, titleInput.cursorPosition)
                            return
                        }
                        root.cursorMoved(-1, -1)
                        const capturedId = root.titleEditingPageId
                        const changed = capturedId !== "" && root._titleUserEdited
                                        && titleInput.text !== root.titleEditingOriginalTitle
                        root.titleEditingPageId = ""
                        root.titleEditingOriginalTitle = ""
                        root._titleUserEdited = false
                        if (changed)
                            root.titleEditingFinished(capturedId, titleInput.text)
                    }

                    Text {
                        objectName: "titlePlaceholder"
                        anchors.fill: parent
                        visible: titleInput.length === 0 && !titleInput.activeFocus
                        text: "Untitled"
                        textFormat: Text.PlainText
                        color: ThemeManager.textPlaceholder
                        font: titleInput.font
                    }

                    Rectangle {
                        id: titleRemoteCursor
                        objectName: "titleRemoteCursor"
                        readonly property int position: {
                            void root.remoteCursors
                            void root.pageId
                            return root.remoteTitleCursorPos()
                        }
                        readonly property rect place: void titleInput.text, titleInput.positionToRectangle(
                                                          Math.min(Math.max(0, position), titleInput.length))
                        visible: root.showRemoteCursor && position >= 0 && !titleInput.activeFocus
                        x: place.x
                        y: place.y
                        width: 2
                        height: Math.max(20, titleInput.cursorRectangle.height)
                        color: ThemeManager.remoteCursor
                    }
                }
            }

            Item {
                id: rowsAboveSpacer
                width: contentColumn.width
                height: shownRows.heightAbove
            }

            Repeater {
                id: blockRepeater
                model: shownRows
                delegate: Block {
                    id: delegateRow
                    width: contentColumn.width
                    blockIndex: index + shownRows.first
                    editor: root
                    blockType: model.blockType
                    // A row whose component keeps its text natively never
                    // copies it into script (see Block).
                    content: BlockComponents.rowHoldsContent(model.blockType) ? model.content : ""
                    depth: model.depth
                    checked: model.checked
                    collapsed: model.collapsed
                    language: model.language
                    headingLevel: model.headingLevel
                    onContentEdited: (newContent) => root.handleBlockContentEdited(delegateRow.blockIndex, newContent)
                    onLanguageEdited: (newLanguage) => root.handleBlockLanguageEdited(delegateRow.blockIndex, newLanguage)
                    onBlockEnterPressed: root.handleEnterPressedAt(delegateRow.blockIndex)
                    onBlockBackspaceOnEmpty: root.handleBlockBackspaceOnEmpty(delegateRow.blockIndex)
                    onRequestIndent: root.handleBlockStructureRequest(delegateRow.blockIndex, "indent")
                    onRequestOutdent: root.handleBlockStructureRequest(delegateRow.blockIndex, "outdent")
                    onRequestMoveUp: root.handleBlockStructureRequest(delegateRow.blockIndex, "up")
                    onRequestMoveDown: root.handleBlockStructureRequest(delegateRow.blockIndex, "down")
                    onBlockCheckedToggled: root.handleBlockStructureRequest(delegateRow.blockIndex, "checked")
                    onBlockCollapseToggled: root.handleBlockStructureRequest(delegateRow.blockIndex, "collapsed")
                    onBlockFocused: root.handleBlockFocused(delegateRow.blockIndex)
                    onCursorMoved: (cursorPos) => root.cursorMoved(delegateRow.blockIndex, cursorPos)
                }
            }

            Item {
                id: rowsBelowSpacer
                width: contentColumn.width
                height: shownRows.heightBelow
            }

            Item {
                id: addBlockRow
                objectName: "addBlockRow"
                width: contentColumn.width
                height: 40 + ThemeManager.spacingMedium

                Rectangle {
                    y: ThemeManager.spacingMedium
                    width: parent.width
                    height: 40
                    radius: ThemeManager.radiusSmall
                    color: addBlockMouse.containsMouse ? ThemeManager.surfaceHover : "transparent"

                    Row {
                        x: ThemeManager.spacingMedium
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: ThemeManager.spacingSmall
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "+"
                            textFormat: Text.PlainText
                            color: ThemeManager.textMuted
                            font.pixelSize: ThemeManager.fontSizeLarge
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            visible: addBlockMouse.containsMouse
                            text: "Add a block"
                            textFormat: Text.PlainText
                            color: ThemeManager.textMuted
                            font.pixelSize: ThemeManager.fontSizeNormal
                        }
                    }

                    MouseArea {
                        id: addBlockMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.addBlockAtEnd()
                    }
                }
            }

            Item {
                id: keyboardSpacer
                width: contentColumn.width
                height: root.keyboardInset > 0 ? root.keyboardInset + ThemeManager.spacingXLarge : 0
            }
        }
    }

    MouseArea {
        id: mobileRightMarginDismissZone
        objectName: "mobileRightMarginDismissZone"
        readonly property real columnRight: flickable.x + contentColumn.x + contentColumn.width
        x: columnRight
        y: flickable.y
        z: 1
        width: Math.max(0, flickable.x + flickable.width - columnRight)
        height: flickable.height
        visible: root._isMobile && width > 0
        enabled: visible
        onClicked: root.dismissMobileKeyboardPreservingCursor()
    }

    SlashMenu {
        id: slashMenu
        objectName: "slashMenu"
        z: 9999
        onCommandSelected: (command) => root._handleSlashCommand(command)
    }

    DatePickerPopup {
        id: datePickerPopup
        objectName: "datePicker"
        z: 10000
        onAccepted: (date) => root._onDateAccepted(date)
        onCanceled: {
            root._pendingDateTarget = null
            root.pendingInlineDateInsert = null
            root.pendingDateInsertBlockIndex = -1
        }
    }

    InlinePagePickerPopup {
        id: pagePicker
        objectName: "inlinePagePicker"
        z: 20000
        property int _blockIndex: -1
        property int _replaceStart: -1
        property int _replaceEnd: -1
        parentPageId: root.pageId ? root.pageId : ""
        onPageSelected: (pageId, pageTitle) => root._onPagePicked(pageId, pageTitle)
        onCreatePageRequested: (title) => root._onPageCreateRequested(title)
    }

    Menu {
        id: multiBlockContextMenu
        objectName: "multiBlockContextMenu"
        MenuItem {
            text: "Cut"
            enabled: root.hasCrossBlockSelection
            onTriggered: {
                if (root._reselectMenuRows())
                    root.cutCrossBlockSelectionToClipboard()
            }
        }
        MenuItem {
            text: "Copy"
            enabled: root.hasCrossBlockSelection
            onTriggered: {
                if (root._reselectMenuRows())
                    root.copyCrossBlockSelectionToClipboard()
            }
        }
        MenuSeparator {}
        MenuItem {
            text: "Delete"
            enabled: root.hasCrossBlockSelection
            onTriggered: {
                if (root._reselectMenuRows())
                    root.deleteCrossBlockSelection()
            }
        }
    }

    // Beside the page, never over the keyboard: the user goes on typing.
    Rectangle {
        objectName: "imageNotice"
        visible: root.imageNotice.length > 0
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: ThemeManager.spacingMedium }
        z: 19000
        height: noticeText.implicitHeight + 2 * ThemeManager.spacingSmall
        radius: ThemeManager.spacingSmall
        color: ThemeManager.surface
        border.color: ThemeManager.danger
        Text {
            id: noticeText
            anchors { left: parent.left; right: dismiss.left; verticalCenter: parent.verticalCenter;
                      margins: ThemeManager.spacingSmall }
            text: root.imageNotice
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: ThemeManager.text
            font: ThemeManager.bodyFont
        }
        Text {
            id: dismiss
            objectName: "imageNoticeDismiss"
            anchors { right: parent.right; verticalCenter: parent.verticalCenter; margins: ThemeManager.spacingSmall }
            text: "\u00d7"
            textFormat: Text.PlainText
            color: ThemeManager.textSecondary
            font: ThemeManager.bodyFont
            TapHandler { onTapped: root.imageNotice = "" }
        }
    }

    Component {
        id: imageFileDialogComponent
        FileDialog {
            objectName: "imageFileDialog"
            title: "Select an image"
            nameFilters: ["Images (*.png *.jpg *.jpeg *.gif *.webp *.bmp)", "All files (*)"]
            // Where the user's pictures are, not wherever the program was
            // started from; home when there is no pictures folder.
            currentFolder: {
                const pictures = StandardPaths.locate(StandardPaths.PicturesLocation, "", StandardPaths.LocateDirectory)
                return String(pictures).length > 0 ? pictures : StandardPaths.writableLocation(StandardPaths.HomeLocation)
            }
        }
    }
}
