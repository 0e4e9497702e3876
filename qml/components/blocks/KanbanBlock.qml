import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import vorn

// A kanban board kept as JSON in the block's content: a name, columns of
// plain-text cards and a layout flag. Structure changes leave at once, typing
// 120 ms after the last key. Cards are shown from per-column list models that
// change in place, so a card view (with its editor's caret or a running drag)
// survives every change that keeps its card. Content this block cannot read
// is shown but never written back; keys it does not know are kept.
// `content`, `lastSerializedContent` and `contentEdited(newContent)` are
// the base item's (see the note at writesThroughEditor).
KanbanBoardItem {
    id: root

    property var editor: null
    property int blockIndex: -1

    signal enterPressed()
    signal backspaceOnEmpty()
    signal blockFocused()

    property alias textControl: keyCatcher

    // ---- Board state ----
    property string boardName: "Kanban"
    property var boardColumns: []
    property int columnCount: 0
    property bool wrapColumns: true
    // Set while contentEdited runs: the editor writes the emitted text back
    // as the content before the signal returns, and that echo is known
    // without reading the content back.
    property bool _emitting: false
    // The board's whole text never enters script on a write: it is joined,
    // compared and held natively by the base item, and in an editor the
    // model takes it from lastSerializedContent and the row passes content
    // on only when it is not the board's own (see Block). Every such text
    // made or read in script is a copy, and the copies set off the script
    // collector, which on a large board costs more than the write itself.
    readonly property bool writesThroughEditor: root.editor !== null && root.editor !== undefined
                                                && typeof root.editor.handleBlockContentEditedFrom === "function"
    readonly property bool writingContent: root._emitting
    property bool updatingFromModel: false
    property real lastEditMs: 0
    readonly property bool debugKanban: Qt.application.arguments.indexOf("--debug-kanban") >= 0
    readonly property bool readOnlyBoard: root._readOnly

    // ---- Selection ----
    property var selectedCardKeys: ({})
    property int activeCardColumnIndex: -1
    property int activeCardIndex: -1
    property bool preserveSelectionOnNextFocus: false

    // ---- Drag ----
    property int dragFromColumn: -1
    property int dragFromCard: -1
    property int dragHoverColumn: -1
    property int dragHoverCard: -1
    property bool cardDropCommitted: false
    property bool dragFromSelectedGroup: false
    property int liveDragCardColumn: -1
    property int liveDragCardIndex: -1
    property real lastLiveReorderMs: 0
    property int dragFromGroup: -1
    property int dragHoverGroup: -1
    property bool groupDropCommitted: false

    // ---- Text tools ----
    property var cardHeadingLevels: ({})
    property var cardTodoState: ({})
    readonly property bool _hasHeadingLevels: Object.keys(root.cardHeadingLevels).length > 0
    readonly property bool _hasTodoFlags: Object.keys(root.cardTodoState).length > 0
    property int contextCardColumnIndex: -1
    property int contextCardIndex: -1
    property int pendingSlashCardColumn: -1
    property int pendingSlashCardIndex: -1
    property int pendingSlashReplaceStart: -1
    property int pendingSlashReplaceEnd: -1
    property bool pendingSlashDateIncludeTime: false

    // ---- View ----
    property int contextColumnIndex: -1
    readonly property real columnWidthEstimate: {
        const n = Math.max(1, Math.min(3, root.columnCount))
        return Math.max(220, Math.min(root.width - ThemeManager.spacingLarge,
                                      (root.width - 6 * ThemeManager.spacingSmall) / n))
    }

    // ---- Private ----
    property bool _readOnly: false
    property var _boardExtras: []
    // Each column's JSON as last written, by column; a column's entry is
    // dropped whenever that column changes, so typing in one card writes
    // only its own column anew.
    property var _columnJson: []
    property int _boardRevision: 0
    // Where the running card drag started on the board: live moves reorder
    // only the view, the release makes the one move from here.
    property int _dragOriginColumn: -1
    property int _dragOriginCard: -1
    property bool _swallowBackspaceRepeats: false
    // What the card and column menus were opened on, to find it again when
    // an entry is chosen: {title, text} of the card, a copy of the column.
    property var _contextCard: null
    property var _contextColumn: null
    readonly property bool focusInside: root._contains(root.Window.activeFocusItem)
    readonly property font _cardFont: root._cardFontFor(0, false)

    implicitHeight: Math.max(180, boardViewport.implicitHeight + headerRow.implicitHeight + 3 * ThemeManager.spacingLarge)

    // ================= Content and structure =================

    function defaultColumns() {
        return [{ title: "To Do", cards: ["Plan project"] }, { title: "Doing", cards: [] }, { title: "Done", cards: [] }]
    }

    function _isPlainObject(v) {
        return v !== null && typeof v === "object" && !Array.isArray(v)
    }

    function _textOf(v) {
        return v ? String(v) : ""
    }

    function cloneColumns(cols) {
        const out = []
        if (!cols)
            return out
        if (!Array.isArray(cols))
            throw new Error("columns is not a list")
        for (let i = 0; i < cols.length; ++i) {
            const c = cols[i] || {}
            const cards = []
            if (c.cards) {
                if (!Array.isArray(c.cards))
                    throw new Error("cards is not a list")
                for (let j = 0; j < c.cards.length; ++j)
                    cards.push(String(c.cards[j]))
            }
            const record = { title: root._textOf(c.title), cards: cards }
            if (c.extras)
                record.extras = c.extras
            out.push(record)
        }
        return out
    }

    // {name, columns, wrapColumns, extras, writable}; throws on content the
    // reading rules cannot take at all.
    function normalizeBoard(parsed) {
        const isObject = root._isPlainObject(parsed)
        let writable = isObject
        const name = isObject && typeof parsed.name === "string" && parsed.name.trim() !== ""
                     ? parsed.name.trim() : "Kanban"
        if (isObject && parsed.name !== undefined && typeof parsed.name === "object" && parsed.name !== null)
            writable = false
        const raw = isObject ? parsed.columns : undefined
        let columns
        if (raw && raw.length > 0) {
            if (!Array.isArray(raw))
                throw new Error("columns is not a list")
            const source = []
            for (let i = 0; i < raw.length; ++i) {
                const c = raw[i]
                if (!root._isPlainObject(c)) {
                    writable = false
                    source.push({})
                    continue
                }
                if (c.title !== undefined && c.title !== null && typeof c.title === "object")
                    writable = false
                if (c.cards && !Array.isArray(c.cards))
                    throw new Error("cards is not a list")
                if (Array.isArray(c.cards))
                    for (const card of c.cards)
                        if (card !== null && typeof card === "object")
                            writable = false
                const extras = []
                for (const key of Object.keys(c))
                    if (key !== "title" && key !== "cards")
                        extras.push([key, c[key]])
                source.push({ title: c.title, cards: c.cards, extras: extras })
            }
            columns = root.cloneColumns(source)
        } else {
            columns = root.cloneColumns(root.defaultColumns())
        }
        const boardExtras = []
        if (isObject)
            for (const key of Object.keys(parsed))
                if (key !== "name" && key !== "columns" && key !== "wrapColumns")
                    boardExtras.push([key, parsed[key]])
        return {
            name: name, columns: columns,
            wrapColumns: isObject && parsed.wrapColumns !== undefined ? !!parsed.wrapColumns : true,
            extras: boardExtras, writable: writable
        }
    }

    function _extrasText(extras) {
        let out = ""
        for (const pair of (extras || []))
            out += "," + JSON.stringify(pair[0]) + ":" + JSON.stringify(pair[1])
        return out
    }

    function serializeBoard() {
        return root.composeText(root._textHead(), root._columnTexts(), root._textTail())
    }

    // The written form in three pieces, which the base item joins: what comes
    // before the columns, each column's JSON, what comes after them.
    function _textHead() {
        return "{\"name\":" + JSON.stringify(root.boardName) + ",\"columns\":["
    }

    function _columnTexts() {
        const cols = root.boardColumns || []
        const cache = root._columnJson
        for (let i = 0; i < cols.length; ++i) {
            if (cache[i] === undefined) {
                const c = cols[i]
                cache[i] = "{\"title\":" + JSON.stringify(root._textOf(c.title)) + ",\"cards\":"
                           + JSON.stringify((c.cards || []).map(String)) + root._extrasText(c.extras) + "}"
            }
        }
        cache.length = cols.length
        return cache
    }

    function _textTail() {
        return "],\"wrapColumns\":" + (root.wrapColumns ? "true" : "false") + root._extrasText(root._boardExtras) + "}"
    }

    function loadFromContent() {
        if (!root.updatingFromModel && root.contentIsLast())
            return
        const text = root.content || ""
        root.updatingFromModel = true
        let result = null
        let readOnly = false
        try {
            if (text.trim() !== "") {
                const parsed = JSON.parse(text)
                result = root.normalizeBoard(parsed)
                readOnly = !result.writable
            }
        } catch (e) {
            result = null
            readOnly = text.trim() !== ""
        }
        if (!result)
            result = { name: "Kanban", columns: root.cloneColumns(root.defaultColumns()), wrapColumns: true, extras: [] }
        if (root.dragFromColumn >= 0 || root._dragOriginColumn >= 0)
            root._cancelCardDrag()
        root._readOnly = readOnly
        root.boardName = result.name
        root._boardExtras = result.extras
        root._columnJson = []
        root.boardColumns = result.columns
        root.wrapColumns = result.wrapColumns
        root.columnCount = result.columns.length
        root._boardRevision++
        root._syncPanels()
        root.settleText(root._textHead(), root._columnTexts(), root._textTail())
        root.clearCardSelection()
        // Levels and flags are keyed by place; after an outside load the
        // places may hold other cards.
        root.cardHeadingLevels = ({})
        root.cardTodoState = ({})
        root.debugLog("loadFromContent", "columns=", root.columnCount, "wrap=", root.wrapColumns)
        root.updatingFromModel = false
    }

    function emitContent() {
        if (root.updatingFromModel || root._readOnly)
            return
        if (!root.writeText(root._textHead(), root._columnTexts(), root._textTail()))
            return
        if (root.debugKanban)
            root.debugLog("emitContent", "bytes=", root.lastTextLength(), "deltaMs=", Math.round(Date.now() - root.lastEditMs))
        root._emitting = true
        try {
            if (root.writesThroughEditor) {
                root.adoptLastAsContent()
                root.editor.handleBlockContentEditedFrom(root.blockIndex, root, "lastSerializedContent")
            }
            root.emitLastText()
        } finally {
            root._emitting = false
        }
    }

    function scheduleEmitContent() {
        if (root.updatingFromModel || root._readOnly)
            return
        commitTimer.restart()
    }

    // Sends a text edit still waiting on the timer; the editor calls it
    // before it saves, merges, reloads or leaves the page.
    function commitPendingEdits() {
        if (!commitTimer.running)
            return false
        commitTimer.stop()
        root.emitContent()
        return true
    }

    // A pending edit sent because its field lost the focus: the focus is
    // elsewhere, so the board neither becomes the current row nor is
    // scrolled back to.
    function _commitOnFocusLoss() {
        if (!commitTimer.running)
            return
        const ed = root.editor
        const current = ed && ed.currentBlockIndex !== undefined ? ed.currentBlockIndex : -1
        root.commitPendingEdits()
        if (ed && ed.currentBlockIndex !== undefined && ed.currentBlockIndex !== current)
            ed.currentBlockIndex = current
    }

    function setBoard(columns) {
        root._setBoard(root.cloneColumns(columns), null)
    }

    // `cols` is a fresh copy the board takes over. With `touched` (column
    // indexes) the column count stays and every other column is unchanged,
    // so only the touched columns' views and JSON are brought up to date.
    function _setBoard(cols, touched) {
        if (root._readOnly)
            return
        root.boardColumns = cols
        root.columnCount = cols.length
        root.lastEditMs = Date.now()
        if (touched) {
            for (const c of touched)
                root._columnJson[c] = undefined
        } else {
            root._columnJson = []
        }
        root._boardRevision++
        if (touched)
            root._syncColumns(touched)
        else
            root._syncPanels()
        root.emitContent()
    }

    // The column list with fresh copies of the given columns and the others
    // shared: a move between two columns copies those two, not the board.
    function _copyTouching(columns) {
        const cols = root.boardColumns.slice()
        for (const c of columns) {
            const record = cols[c]
            const copy = { title: record.title, cards: record.cards.slice() }
            if (record.extras)
                copy.extras = record.extras
            cols[c] = copy
        }
        return cols
    }

    function _validColumn(c) {
        return c !== undefined && c !== null && c >= 0 && c < root.boardColumns.length && !!root.boardColumns[c]
    }

    function _validCard(c, i) {
        return root._validColumn(c) && i !== undefined && i !== null && i >= 0 && i < root.boardColumns[c].cards.length
    }

    function updateColumnTitle(columnIndex, title) {
        if (root._readOnly || !root._validColumn(columnIndex))
            return
        root.boardColumns[columnIndex].title = title === undefined || title === null ? "" : String(title)
        root._columnJson[columnIndex] = undefined
        root.lastEditMs = Date.now()
        root.scheduleEmitContent()
    }

    function updateBoardName(name) {
        if (root._readOnly)
            return
        let next = (name === undefined || name === null ? "" : String(name)).trim()
        if (next === "")
            next = "Kanban"
        if (next === root.boardName)
            return
        root.boardName = next
        root.lastEditMs = Date.now()
        root.scheduleEmitContent()
    }

    function updateCardText(columnIndex, cardIndex, text) {
        if (root._readOnly || !root._validCard(columnIndex, cardIndex))
            return
        const value = text === undefined || text === null ? "" : String(text)
        root.boardColumns[columnIndex].cards[cardIndex] = value
        root._columnJson[columnIndex] = undefined
        const panel = root._panel(columnIndex)
        if (panel)
            panel.setCardText(cardIndex, value)
        root.lastEditMs = Date.now()
        root.scheduleEmitContent()
    }

    function addColumn() {
        const cols = root.cloneColumns(root.boardColumns)
        cols.push({ title: "New", cards: [""] })
        root.setBoard(cols)
    }

    function addCard(columnIndex) {
        if (!root._validColumn(columnIndex))
            return
        const cols = root.cloneColumns(root.boardColumns)
        cols[columnIndex].cards.push("")
        root._setBoard(cols, [columnIndex])
    }

    function removeCard(columnIndex, cardIndex) {
        if (root._readOnly || !root._validCard(columnIndex, cardIndex))
            return
        const cols = root.cloneColumns(root.boardColumns)
        cols[columnIndex].cards.splice(cardIndex, 1)
        root._shiftViewState(function(c, i) {
            if (c !== columnIndex || i < cardIndex)
                return [c, i]
            return i === cardIndex ? null : [c, i - 1]
        })
        root._setBoard(cols, [columnIndex])
        if (cols[columnIndex].cards.length > 0) {
            const next = Math.max(0, cardIndex - 1)
            root.activeCardColumnIndex = columnIndex
            root.activeCardIndex = next
            root.focusCardDeferred(columnIndex, next, 10)
        } else {
            root.activeCardColumnIndex = -1
            root.activeCardIndex = -1
        }
    }

    function removeColumn(columnIndex) {
        if (!root._validColumn(columnIndex) || root.boardColumns.length <= 1)
            return
        const cols = root.cloneColumns(root.boardColumns)
        cols.splice(columnIndex, 1)
        root._shiftViewState(function(c, i) {
            if (c < columnIndex)
                return [c, i]
            return c === columnIndex ? null : [c - 1, i]
        })
        root.setBoard(cols)
    }

    function setWrapColumns(wrap) {
        if (root._readOnly)
            return
        const next = !!wrap
        if (next === root.wrapColumns)
            return
        root.wrapColumns = next
        root.lastEditMs = Date.now()
        root.emitContent()
    }

    function moveColumn(fromIndex, toIndex) {
        if (!root._validColumn(fromIndex) || !root._validColumn(toIndex) || fromIndex === toIndex)
            return
        const cols = root.cloneColumns(root.boardColumns)
        const moved = cols.splice(fromIndex, 1)[0]
        const at = Math.max(0, Math.min(cols.length, fromIndex > toIndex ? toIndex : toIndex - 1))
        cols.splice(at, 0, moved)
        const order = []
        for (let i = 0; i < root.boardColumns.length; ++i)
            order.push(i)
        order.splice(fromIndex, 1)
        order.splice(at, 0, fromIndex)
        root._shiftViewState(function(c, i) { return [order.indexOf(c), i] })
        root.setBoard(cols)
    }

    function moveCard(fromColumn, fromCard, toColumn, toCard) {
        if (!root._validCard(fromColumn, fromCard) || !root._validColumn(toColumn))
            return
        const cols = root._copyTouching([fromColumn, toColumn])
        const card = cols[fromColumn].cards.splice(fromCard, 1)[0]
        let at
        if (toCard === undefined || toCard === null || toCard < 0) {
            at = cols[toColumn].cards.length
        } else {
            at = toCard
            if (fromColumn === toColumn && toCard > fromCard)
                at = toCard - 1
            at = Math.max(0, Math.min(cols[toColumn].cards.length, at))
        }
        cols[toColumn].cards.splice(at, 0, card)
        root._shiftViewState(root._movePlaces([{ c: fromColumn, i: fromCard }], toColumn, at))
        root._setBoard(cols, fromColumn === toColumn ? [toColumn] : [fromColumn, toColumn])
    }

    // A place mapping for moving the given cards (reading order) as one run
    // to `at` of `toColumn`, computed on the board before the move.
    function _movePlaces(moved, toColumn, at) {
        let where = null
        return function(c, i) {
            if (!where)
                where = root._movedPlaceMap(moved, toColumn, at)
            return where[c + ":" + i] || [c, i]
        }
    }

    function _movedPlaceMap(moved, toColumn, at) {
        const lists = []
        for (let c = 0; c < root.boardColumns.length; ++c) {
            const ids = []
            for (let i = 0; i < root.boardColumns[c].cards.length; ++i)
                ids.push(c + ":" + i)
            lists.push(ids)
        }
        const movedIds = moved.map(p => p.c + ":" + p.i)
        for (let c = 0; c < lists.length; ++c)
            lists[c] = lists[c].filter(id => movedIds.indexOf(id) < 0)
        lists[toColumn].splice(Math.max(0, Math.min(lists[toColumn].length, at)), 0, ...movedIds)
        const where = {}
        for (let c = 0; c < lists.length; ++c)
            for (let i = 0; i < lists[c].length; ++i)
                where[lists[c][i]] = [c, i]
        return where
    }

    // Heading levels and to-do flags follow their cards: `map` gives a
    // card's new place, or null when it is gone.
    function _shiftViewState(map) {
        const shift = function(source) {
            const out = {}
            for (const key of Object.keys(source)) {
                const parts = key.split(":")
                const to = map(Number(parts[0]), Number(parts[1]))
                if (to)
                    out[root.cardKey(to[0], to[1])] = source[key]
            }
            return out
        }
        if (Object.keys(root.cardHeadingLevels).length > 0)
            root.cardHeadingLevels = shift(root.cardHeadingLevels)
        if (Object.keys(root.cardTodoState).length > 0)
            root.cardTodoState = shift(root.cardTodoState)
    }

    function scheduleLater(callback) {
        if (typeof dududAdeSafeMode !== "undefined" && dududAdeSafeMode)
            return
        Qt.callLater(function() { callback() })
    }

    function debugLog() {
        if (!root.debugKanban)
            return
        console.log("KANBAN:", ...arguments)
    }

    function _contains(item) {
        for (let it = item; it; it = it.parent)
            if (it === root)
                return true
        return false
    }

    // A card's editor font: a heading's level (1 or 2) is larger and bold,
    // a checked to-do is struck out.
    function _cardFontFor(headingLevel, checked) {
        return Qt.font({
            family: ThemeManager.resolvedFontFamily,
            pixelSize: headingLevel === 1 ? ThemeManager.fontSizeH2
                       : headingLevel === 2 ? ThemeManager.fontSizeH3 : ThemeManager.fontSizeNormal,
            bold: headingLevel > 0,
            strikeout: checked
        })
    }

    function _panel(columnIndex) {
        return columnRepeater.itemAt(columnIndex)
    }

    function _syncPanels() {
        for (let c = 0; c < columnRepeater.count; ++c) {
            const panel = columnRepeater.itemAt(c)
            if (panel)
                panel.syncCards()
        }
    }

    function _syncColumns(columns) {
        for (const c of columns) {
            const panel = root._panel(c)
            if (panel)
                panel.syncCards()
        }
    }

    // ================= Selection and navigation =================

    function cardKey(columnIndex, cardIndex) {
        return columnIndex + ":" + cardIndex
    }

    function isCardSelected(columnIndex, cardIndex) {
        return root.selectedCardKeys[root.cardKey(columnIndex, cardIndex)] === true
    }

    function clearCardSelection() {
        root.selectedCardKeys = ({})
    }

    function selectedCardCount() {
        return Object.keys(root.selectedCardKeys).length
    }

    function selectCard(columnIndex, cardIndex, additive) {
        if (!root._validCard(columnIndex, cardIndex))
            return
        const key = root.cardKey(columnIndex, cardIndex)
        const next = {}
        if (additive) {
            for (const k of Object.keys(root.selectedCardKeys))
                if (k !== key)
                    next[k] = true
            if (!root.selectedCardKeys[key])
                next[key] = true
        } else {
            next[key] = true
        }
        root.selectedCardKeys = next
    }

    function _pos(c, i) {
        return { columnIndex: c, cardIndex: i }
    }

    function _allPositions() {
        const out = []
        for (let c = 0; c < root.boardColumns.length; ++c)
            for (let i = 0; i < (root.boardColumns[c].cards || []).length; ++i)
                out.push(root._pos(c, i))
        return out
    }

    function selectedCardPositions() {
        const out = []
        for (const key of Object.keys(root.selectedCardKeys)) {
            const parts = key.split(":")
            const c = Number(parts[0])
            const i = Number(parts[1])
            if (root.selectedCardKeys[key] === true && root._validCard(c, i))
                out.push(root._pos(c, i))
        }
        out.sort((a, b) => a.columnIndex - b.columnIndex || a.cardIndex - b.cardIndex)
        return out
    }

    // The selected card indexes of one column as ",i,j,": a column's card
    // views follow this text, so a selection change wakes only the columns
    // whose selection it changes.
    function _columnSelectionText(columnIndex) {
        const prefix = columnIndex + ":"
        const indexes = []
        for (const key of Object.keys(root.selectedCardKeys))
            if (key.startsWith(prefix) && root.selectedCardKeys[key] === true)
                indexes.push(Number(key.slice(prefix.length)))
        if (indexes.length === 0)
            return ""
        indexes.sort((a, b) => a - b)
        return "," + indexes.join(",") + ","
    }

    function nextCardPosition(columnIndex, cardIndex, reverse) {
        const all = root._allPositions()
        if (all.length === 0)
            return root._pos(-1, -1)
        const at = all.findIndex(p => p.columnIndex === columnIndex && p.cardIndex === cardIndex)
        if (at < 0)
            return reverse ? all[all.length - 1] : all[0]
        return all[(at + (reverse ? all.length - 1 : 1)) % all.length]
    }

    function horizontalCardPosition(columnIndex, cardIndex, direction) {
        for (let c = columnIndex + direction; c >= 0 && c < root.boardColumns.length; c += direction) {
            const n = root.boardColumns[c].cards.length
            if (n > 0)
                return root._pos(c, Math.max(0, Math.min(n - 1, cardIndex)))
        }
        return root._pos(-1, -1)
    }

    function firstCardPosition() {
        const all = root._allPositions()
        return all.length > 0 ? all[0] : root._pos(-1, -1)
    }

    function lastCardPosition() {
        const all = root._allPositions()
        return all.length > 0 ? all[all.length - 1] : root._pos(-1, -1)
    }

    function _cardView(columnIndex, cardIndex) {
        const panel = root._panel(columnIndex)
        const repeater = panel ? panel.cardRepeaterRef : null
        if (!repeater || cardIndex < 0 || cardIndex >= repeater.count)
            return null
        return repeater.itemAt(cardIndex)
    }

    function focusCard(columnIndex, cardIndex) {
        const view = root._cardView(columnIndex, cardIndex)
        if (!view)
            return false
        view.focusEditor()
        return true
    }

    function focusCardDeferred(columnIndex, cardIndex, attemptsRemaining) {
        const remaining = attemptsRemaining === undefined ? 8 : attemptsRemaining
        if (root.focusCard(columnIndex, cardIndex))
            return true
        if (remaining <= 0)
            return false
        root.scheduleLater(function() { root.focusCardDeferred(columnIndex, cardIndex, remaining - 1) })
        return false
    }

    function focusEntry(fromBottom) {
        const p = fromBottom ? root.lastCardPosition() : root.firstCardPosition()
        if (p.columnIndex < 0) {
            keyCatcher.forceActiveFocus()
            return
        }
        root.selectCard(p.columnIndex, p.cardIndex, false)
        root.activeCardColumnIndex = p.columnIndex
        root.activeCardIndex = p.cardIndex
        root.focusCardDeferred(p.columnIndex, p.cardIndex, 10)
    }

    function cardEditorAt(columnIndex, cardIndex) {
        const view = root._cardView(columnIndex, cardIndex)
        return view ? view.cardEditorRef : null
    }

    function moveSelectedCards(toColumn, toCard) {
        const selected = root.selectedCardPositions()
        if (root._readOnly || !root._validColumn(toColumn) || selected.length === 0)
            return
        const cols = root.cloneColumns(root.boardColumns)
        const moved = []
        for (let k = selected.length - 1; k >= 0; --k)
            moved.unshift(cols[selected[k].columnIndex].cards.splice(selected[k].cardIndex, 1)[0])
        let at
        if (toCard === undefined || toCard === null || toCard < 0) {
            at = cols[toColumn].cards.length
        } else {
            const before = selected.filter(p => p.columnIndex === toColumn && p.cardIndex < toCard).length
            at = Math.max(0, Math.min(cols[toColumn].cards.length, toCard - before))
        }
        cols[toColumn].cards.splice(at, 0, ...moved)
        root._shiftViewState(root._movePlaces(selected.map(p => ({ c: p.columnIndex, i: p.cardIndex })), toColumn, at))
        const touched = [toColumn]
        for (const p of selected)
            if (touched.indexOf(p.columnIndex) < 0)
                touched.push(p.columnIndex)
        root._setBoard(cols, touched)
        const next = {}
        for (let k = 0; k < moved.length; ++k)
            next[root.cardKey(toColumn, at + k)] = true
        root.selectedCardKeys = next
    }

    function moveCardToAdjacentColumn(columnIndex, cardIndex, direction) {
        const target = Math.max(0, Math.min(root.boardColumns.length - 1, columnIndex + direction))
        if (target === columnIndex)
            return root._pos(columnIndex, cardIndex)
        if (root.selectedCardCount() > 1 && root.isCardSelected(columnIndex, cardIndex)) {
            root.moveSelectedCards(target, -1)
            const after = root.selectedCardPositions()
            return after.length > 0 ? after[0] : root._pos(target, 0)
        }
        root.moveCard(columnIndex, cardIndex, target, -1)
        const i = Math.max(0, root.boardColumns[target].cards.length - 1)
        root.selectCard(target, i, false)
        return root._pos(target, i)
    }

    function resolveActiveCardPosition() {
        const selected = root.selectedCardPositions()
        if (selected.length > 0)
            return selected[0]
        if (root.activeCardColumnIndex >= 0 && root.activeCardIndex >= 0)
            return root._pos(root.activeCardColumnIndex, root.activeCardIndex)
        return root._pos(-1, -1)
    }

    function moveActiveCardByShortcut(direction) {
        const p = root.resolveActiveCardPosition()
        root.debugLog("shortcut move", "direction=", direction, "active=", root.activeCardColumnIndex,
                      root.activeCardIndex, "resolved=", p.columnIndex, p.cardIndex)
        if (p.columnIndex < 0 || p.cardIndex < 0)
            return
        const next = root.moveCardToAdjacentColumn(p.columnIndex, p.cardIndex, direction)
        root.debugLog("shortcut move result", "next=", next.columnIndex, next.cardIndex)
        if (next.columnIndex >= 0 && next.cardIndex >= 0) {
            root.activeCardColumnIndex = next.columnIndex
            root.activeCardIndex = next.cardIndex
            root.scheduleLater(function() { root.focusCardDeferred(next.columnIndex, next.cardIndex, 10) })
        }
    }

    function addCardAtActiveColumn() {
        const p = root.resolveActiveCardPosition()
        const column = p.columnIndex >= 0 ? p.columnIndex : 0
        if (!root._validColumn(column) || root._readOnly)
            return
        root.debugLog("shortcut addCard", "column=", column, "nextIndex=", root.boardColumns[column].cards.length)
        root.addCardAndFocus(column)
    }

    // A new empty card below the column's last one that takes the keys
    // typed next.
    function addCardAndFocus(column) {
        if (!root._validColumn(column) || root._readOnly)
            return
        const index = root.boardColumns[column].cards.length
        root.addCard(column)
        root.activeCardColumnIndex = column
        root.activeCardIndex = index
        // At once when the card is there: a later click elsewhere keeps
        // its focus.
        root.focusCardDeferred(column, index, 10)
    }

    function requestInsertParagraphAboveFromTitle(cursorPos) {
        if (cursorPos !== 0)
            return false
        if (!root.editor || typeof root.editor.insertParagraphAboveBlock !== "function")
            return false
        root.editor.insertParagraphAboveBlock(root.blockIndex)
        return true
    }

    // Only the board that holds the focus reacts; elsewhere the sequences
    // stay with their own owners.
    Shortcut {
        sequences: ["Ctrl+Left", "Meta+Left"]
        context: Qt.ApplicationShortcut
        enabled: root.focusInside && root.visible && !root._readOnly
        onActivated: root.moveActiveCardByShortcut(-1)
    }
    Shortcut {
        sequences: ["Ctrl+Right", "Meta+Right"]
        context: Qt.ApplicationShortcut
        enabled: root.focusInside && root.visible && !root._readOnly
        onActivated: root.moveActiveCardByShortcut(1)
    }
    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter", "Meta+Return", "Meta+Enter"]
        context: Qt.ApplicationShortcut
        enabled: root.focusInside && root.visible && !root._readOnly
        onActivated: root.addCardAtActiveColumn()
    }

    // ================= Drag and drop =================

    function columnIndexAtRootPoint(rootX, rootY, fallbackIndex) {
        for (let c = 0; c < columnRepeater.count; ++c) {
            const panel = columnRepeater.itemAt(c)
            if (!panel || (root.dragFromGroup >= 0 && c === root.dragFromGroup))
                continue
            const p = panel.mapFromItem(root, rootX, rootY)
            if (p.x >= 0 && p.y >= 0 && p.x <= panel.width && p.y <= panel.height)
                return c
        }
        if (root.dragFromColumn >= 0 && root.dragHoverColumn >= 0)
            return root.dragHoverColumn
        return fallbackIndex
    }

    function cardInsertIndexAtRootPoint(columnIndex, rootY) {
        const panel = root._panel(columnIndex)
        const repeater = panel ? panel.cardRepeaterRef : null
        if (!repeater)
            return -1
        if (repeater.count === 0)
            return 0
        // Middles from the list's layout, not from the gliding views, so a
        // hover does not swing while the cards animate to their places.
        let top = panel.cardsColumnRef.mapToItem(root, 0, 0).y
        for (let i = 0; i < repeater.count; ++i) {
            const view = repeater.itemAt(i)
            const h = view ? view.height : 0
            if (top + h / 2 > rootY)
                return i
            top += h + ThemeManager.spacingSmall
        }
        return repeater.count
    }

    function updateCardHoverFromRootPoint(rootX, rootY, fallbackColumn, fallbackCard) {
        const column = root.columnIndexAtRootPoint(rootX, rootY, fallbackColumn)
        let place = column >= 0 ? root.cardInsertIndexAtRootPoint(column, rootY) : -1
        if (place === -1 && column === fallbackColumn && fallbackCard !== undefined && fallbackCard !== null)
            place = fallbackCard
        if (column !== root.dragHoverColumn || place !== root.dragHoverCard) {
            root.dragHoverColumn = column
            root.dragHoverCard = place
            root.debugLog("cardHover resolved", "target=", column, "card=", place)
        }
        root.maybeLiveReorderCard(column, place)
        return root._pos(column, place)
    }

    // Live moves reorder the dragged card's own column view only; the board
    // and the content change once, at the release. Over another column the
    // card stays in its view and that column shows where it will land.
    function maybeLiveReorderCard(toColumn, toCard) {
        if (root.dragFromSelectedGroup || root.liveDragCardColumn < 0 || !root._validColumn(toColumn) || toCard < 0)
            return
        if (toColumn !== root.liveDragCardColumn)
            return
        if (toCard === root.liveDragCardIndex || toCard === root.liveDragCardIndex + 1)
            return
        const now = Date.now()
        if (now - root.lastLiveReorderMs < 28)
            return
        root.lastLiveReorderMs = now
        const panel = root._panel(toColumn)
        if (!panel)
            return
        const from = root.liveDragCardIndex
        const index = root.resolvedDragCardIndexAfterMove(toColumn, from, toColumn, toCard)
        panel.moveCardView(from, index)
        root.liveDragCardIndex = index
        root.dragFromCard = index
        root.activeCardColumnIndex = toColumn
        root.activeCardIndex = index
    }

    function resolvedDragCardIndexAfterMove(fromColumn, fromCard, toColumn, toCard) {
        const count = root._validColumn(toColumn) ? root.boardColumns[toColumn].cards.length : 0
        let index = toCard === undefined || toCard === null || toCard < 0 ? count - 1 : toCard
        if (fromColumn === toColumn && toCard > fromCard)
            index = toCard - 1
        return Math.max(0, Math.min(Math.max(0, count - 1), index))
    }

    function beginCardDrag(fromColumn, fromCard) {
        if (!root.isCardSelected(fromColumn, fromCard))
            root.selectCard(fromColumn, fromCard, false)
        root.dragFromColumn = fromColumn
        root.dragFromCard = fromCard
        root.dragHoverColumn = fromColumn
        root.dragHoverCard = fromCard
        root.liveDragCardColumn = fromColumn
        root.liveDragCardIndex = fromCard
        root._dragOriginColumn = fromColumn
        root._dragOriginCard = fromCard
        root.dragFromSelectedGroup = root.selectedCardCount() > 1 && root.isCardSelected(fromColumn, fromCard)
        root.cardDropCommitted = false
        root.debugLog("beginCardDrag", "fromColumn=", fromColumn, "fromCard=", fromCard)
    }

    function commitCardDrop(toColumn, toCard) {
        if (root.cardDropCommitted || root.dragFromColumn < 0)
            return
        root.debugLog("commitCardDrop", "from=", root.dragFromColumn, root.dragFromCard, "to=", toColumn, toCard)
        // Text typed before the drag is its own undo step; the drop is one more.
        root.commitPendingEdits()
        const ed = root.editor
        const hasMacro = ed && typeof ed.finalizeTypingMacro === "function"
        if (hasMacro)
            ed.finalizeTypingMacro()
        if (root.dragFromSelectedGroup) {
            root.moveSelectedCards(toColumn, toCard)
        } else {
            let target = toCard
            if (toColumn === root._dragOriginColumn && toColumn === root.liveDragCardColumn && toCard >= 0) {
                // The view already stands as after the live moves: place
                // the card where the view shows it.
                const viewIndex = root.resolvedDragCardIndexAfterMove(toColumn, root.liveDragCardIndex, toColumn, toCard)
                target = viewIndex > root._dragOriginCard ? viewIndex + 1 : viewIndex
            }
            root.moveCard(root._dragOriginColumn, root._dragOriginCard, toColumn, target)
            root.clearCardSelection()
        }
        if (hasMacro)
            ed.finalizeTypingMacro()
        root.cardDropCommitted = true
        root.dragHoverColumn = -1
        root.dragHoverCard = -1
        root.dragHoverGroup = -1
        root.dragFromColumn = -1
        root.dragFromCard = -1
        root.dragFromSelectedGroup = false
        root.liveDragCardColumn = -1
        root.liveDragCardIndex = -1
        root._dragOriginColumn = -1
        root._dragOriginCard = -1
    }

    function _releaseCardDrag(rootX, rootY, fallbackColumn, fallbackCard) {
        const target = root.updateCardHoverFromRootPoint(rootX, rootY, fallbackColumn, fallbackCard)
        root.debugLog("cardDrag release", "x=", Math.round(rootX), "y=", Math.round(rootY),
                      "hover=", root.dragHoverColumn, "resolved=", target.columnIndex, target.cardIndex)
        if (!root.cardDropCommitted && target.columnIndex >= 0)
            root.commitCardDrop(target.columnIndex, target.cardIndex)
        root.endCardDrag()
    }

    function endCardDrag() {
        // A drag that made no move puts its live-reordered column back.
        if (root._dragOriginColumn >= 0)
            root._syncColumns([root._dragOriginColumn])
        root.dragFromColumn = -1
        root.dragFromCard = -1
        root.dragHoverColumn = -1
        root.dragHoverCard = -1
        root.dragHoverGroup = -1
        root.liveDragCardColumn = -1
        root.liveDragCardIndex = -1
        root._dragOriginColumn = -1
        root._dragOriginCard = -1
        root.dragFromSelectedGroup = false
        root.cardDropCommitted = false
        root.debugLog("endCardDrag")
    }

    // A load under a running drag: the drag makes no move at its release.
    function _cancelCardDrag() {
        root.cardDropCommitted = true
        root.dragFromColumn = -1
        root.dragFromCard = -1
        root.dragHoverColumn = -1
        root.dragHoverCard = -1
        root.liveDragCardColumn = -1
        root.liveDragCardIndex = -1
        root._dragOriginColumn = -1
        root._dragOriginCard = -1
        root.dragFromSelectedGroup = false
    }

    function beginGroupDrag(fromGroup) {
        root.dragFromGroup = fromGroup
        root.dragHoverGroup = fromGroup
        root.groupDropCommitted = false
        root.debugLog("beginGroupDrag", "from=", fromGroup)
    }

    function updateGroupHoverFromRootPoint(rootX, rootY, fallbackIndex) {
        const target = root.columnIndexAtRootPoint(rootX, rootY, fallbackIndex)
        if (target !== root.dragHoverGroup) {
            root.dragHoverGroup = target
            root.debugLog("groupHover resolved", "target=", target)
        }
        return target
    }

    function commitGroupDrop(toGroup) {
        if (root.groupDropCommitted || root.dragFromGroup < 0)
            return
        root.debugLog("commitGroupDrop", "from=", root.dragFromGroup, "to=", toGroup)
        root.moveColumn(root.dragFromGroup, toGroup)
        root.groupDropCommitted = true
        root.dragHoverGroup = -1
        root.dragHoverColumn = -1
    }

    function endGroupDrag() {
        root.dragFromGroup = -1
        root.dragHoverGroup = -1
        root.dragHoverColumn = -1
        root.groupDropCommitted = false
        root.debugLog("endGroupDrag")
    }

    // ================= Card text tools =================

    function headingLevelForCard(columnIndex, cardIndex) {
        const level = root.cardHeadingLevels[root.cardKey(columnIndex, cardIndex)]
        return level ? level : 0
    }

    function setHeadingLevelForCard(columnIndex, cardIndex, level) {
        const key = root.cardKey(columnIndex, cardIndex)
        const next = {}
        for (const k of Object.keys(root.cardHeadingLevels))
            if (k !== key)
                next[k] = root.cardHeadingLevels[k]
        if (level > 0)
            next[key] = level
        root.cardHeadingLevels = next
    }

    function _hasTodoLine(text) {
        return /(^|\n)(☐ |☑ |- \[ \] |- \[[xX]\] )/.test(text || "")
    }

    function isTodoCard(columnIndex, cardIndex, text) {
        const flag = root.cardTodoState[root.cardKey(columnIndex, cardIndex)]
        if (flag && flag.todo === true)
            return true
        return root._hasTodoLine(text)
    }

    function isTodoCheckedCard(columnIndex, cardIndex, text) {
        const flag = root.cardTodoState[root.cardKey(columnIndex, cardIndex)]
        if (flag && flag.todo === true)
            return flag.checked === true
        return (text || "").startsWith("☑ ")
    }

    function setTodoCard(columnIndex, cardIndex, todo, checked) {
        const key = root.cardKey(columnIndex, cardIndex)
        const next = {}
        for (const k of Object.keys(root.cardTodoState))
            if (k !== key)
                next[k] = root.cardTodoState[k]
        if (todo)
            next[key] = { todo: true, checked: !!checked }
        root.cardTodoState = next
    }

    // The tick always lands in the text, so it is stored: a leading
    // "- [ ] " or "- [x] " becomes the board's own prefix.
    function toggleTodoPrefix(columnIndex, cardIndex, checked) {
        if (!root._validCard(columnIndex, cardIndex))
            return
        const current = root.boardColumns[columnIndex].cards[cardIndex]
        let body = current
        if (current.startsWith("☐ ") || current.startsWith("☑ "))
            body = current.slice(2)
        else if (/^- \[[ xX]\] /.test(current))
            body = current.slice(6)
        const next = (checked ? "☑ " : "☐ ") + body
        const edit = root.cardEditorAt(columnIndex, cardIndex)
        if (edit)
            edit.text = next
        root.updateCardText(columnIndex, cardIndex, next)
        const flag = root.cardTodoState[root.cardKey(columnIndex, cardIndex)]
        if (flag && flag.todo === true)
            root.setTodoCard(columnIndex, cardIndex, true, checked)
    }

    function insertTodoLineInCard(columnIndex, cardIndex, cursorPos) {
        if (!root._validCard(columnIndex, cardIndex))
            return
        const current = root.boardColumns[columnIndex].cards[cardIndex]
        const pos = Math.max(0, Math.min(current.length, cursorPos === undefined || cursorPos === null ? current.length : cursorPos))
        const next = current.slice(0, pos) + "\n☐ " + current.slice(pos)
        const edit = root.cardEditorAt(columnIndex, cardIndex)
        if (edit)
            edit.text = next
        root.updateCardText(columnIndex, cardIndex, next)
        root.setTodoCard(columnIndex, cardIndex, true, false)
        root.activeCardColumnIndex = columnIndex
        root.activeCardIndex = cardIndex
        root.focusCardDeferred(columnIndex, cardIndex, 10)
        root.scheduleLater(function() {
            const e = root.cardEditorAt(columnIndex, cardIndex)
            if (e)
                e.cursorPosition = Math.min(pos + 3, e.text.length)
        })
    }

    // Links skip characters escaped by a backslash, so an escaped "]" or
    // ")" inside a page title does not end the link.
    function findMarkdownLinkRangeAt(text, cursorPos) {
        const s = text || ""
        const pos = Math.max(0, Math.min(s.length, cursorPos === undefined || cursorPos === null ? 0 : cursorPos))
        const re = /\[((?:\\.|[^\]\\])+)\]\(([^)\s]+)\)/g
        let m
        while ((m = re.exec(s)) !== null) {
            if (m.index > 0 && s[m.index - 1] === "\\")
                continue
            const start = m.index
            const end = m.index + m[0].length
            if (start <= pos && pos <= end)
                return { start: start, end: end, href: m[2] }
        }
        return null
    }

    function editLinkInCard(columnIndex, cardIndex, cursorPos) {
        const edit = root.cardEditorAt(columnIndex, cardIndex)
        if (!edit)
            return false
        const range = root.findMarkdownLinkRangeAt(edit.text, cursorPos)
        if (!range)
            return false
        edit.forceActiveFocus()
        edit.select(range.start, range.end)
        return true
    }

    function isExternalHttpLink(link) {
        const s = link || ""
        return s.startsWith("http://") || s.startsWith("https://")
    }

    function cardRenderHtml(text) {
        const html = ThemeManager.themedLinks(Cmark.toHtml(text || ""))
        const trimmed = html.replace(/\s+$/, "")
        if (html.startsWith("<p>") && trimmed.endsWith("</p>"))
            return trimmed.slice(3, trimmed.length - 4)
        return html
    }

    function openCardContextMenu(columnIndex, cardIndex, rootX, rootY) {
        root.contextCardColumnIndex = columnIndex
        root.contextCardIndex = cardIndex
        root._contextCard = root._validCard(columnIndex, cardIndex)
                ? { title: root.boardColumns[columnIndex].title, text: root.boardColumns[columnIndex].cards[cardIndex] }
                : null
        cardMenu.x = rootX
        cardMenu.y = rootY
        cardMenu.open()
    }

    function slashTokenAt(text, cursorPos) {
        const s = text || ""
        const pos = Math.max(0, Math.min(s.length, cursorPos === undefined || cursorPos === null ? s.length : cursorPos))
        const prefix = s.slice(0, pos)
        const start = Math.max(prefix.lastIndexOf(" "), prefix.lastIndexOf("\n"), prefix.lastIndexOf("\t")) + 1
        if (start >= prefix.length || prefix[start] !== "/")
            return null
        return { start: start, end: pos, filter: prefix.slice(start + 1) }
    }

    function closeCardSlashMenu() {
        root.pendingSlashCardColumn = -1
        root.pendingSlashCardIndex = -1
        root.pendingSlashReplaceStart = -1
        root.pendingSlashReplaceEnd = -1
        cardSlashMenu.close()
    }

    function replaceCardContentRange(columnIndex, cardIndex, start, end, replacement, cursorAfter, keepFocus) {
        if (!root._validCard(columnIndex, cardIndex))
            return
        const current = root.boardColumns[columnIndex].cards[cardIndex]
        const a = Math.max(0, Math.min(start, end))
        const b = Math.max(0, Math.max(start, end))
        const insert = replacement === undefined || replacement === null ? "" : String(replacement)
        const next = current.slice(0, a) + insert + current.slice(b)
        root.debugLog("slash replace", "column=", columnIndex, "card=", cardIndex, "start=", a, "end=", b, "replacement=", insert)
        const edit = root.cardEditorAt(columnIndex, cardIndex)
        if (edit)
            edit.text = next
        root.updateCardText(columnIndex, cardIndex, next)
        const caret = cursorAfter !== undefined && cursorAfter !== null ? cursorAfter : a + insert.length
        root.scheduleLater(function() {
            if (keepFocus === false) {
                keyCatcher.forceActiveFocus()
                return
            }
            root.focusCardDeferred(columnIndex, cardIndex, 10)
            const e = root.cardEditorAt(columnIndex, cardIndex)
            if (e)
                e.cursorPosition = Math.max(0, Math.min(caret, e.text.length))
        })
    }

    function _pad(n) {
        return n < 10 ? "0" + n : String(n)
    }

    function _dateText(d, withTime) {
        const day = d.getFullYear() + "-" + root._pad(d.getMonth() + 1) + "-" + root._pad(d.getDate())
        return withTime ? day + " " + root._pad(d.getHours()) + ":" + root._pad(d.getMinutes()) : day
    }

    function slashReplacementFor(command) {
        const type = command && command.type ? command.type : ""
        switch (type) {
        case "bulleted": return "• "
        case "now": return root._dateText(new Date(), true)
        case "image": return "Image "
        case "columns": return "Column "
        case "code": return "Code: "
        case "quote": return "Quote: "
        case "divider": return "────────"
        case "toggle": return "▸ "
        }
        return ""
    }

    // A peer's title must not become markdown of its own: ASCII
    // punctuation is escaped, so it shows literally inside one page link.
    function _escapeLinkTitle(title) {
        return String(title).replace(/[!-\/:-@\[-`{-~]/g, "\\$&")
    }

    function _pendingSlashSet() {
        return root.pendingSlashCardColumn >= 0 && root.pendingSlashCardIndex >= 0
               && root.pendingSlashReplaceStart >= 0 && root.pendingSlashReplaceEnd >= 0
    }

    function _replacePending(text, keepFocus) {
        root.replaceCardContentRange(root.pendingSlashCardColumn, root.pendingSlashCardIndex,
                                     root.pendingSlashReplaceStart, root.pendingSlashReplaceEnd, text, undefined, keepFocus)
    }

    function _onSlashCommand(command) {
        const type = command && command.type ? command.type : "none"
        root.debugLog("slash command selected", type, "pending=", root.pendingSlashCardColumn, root.pendingSlashCardIndex,
                      root.pendingSlashReplaceStart, root.pendingSlashReplaceEnd)
        if (!command || type === "kanban" || !root._pendingSlashSet()) {
            root.closeCardSlashMenu()
            return
        }
        const c = root.pendingSlashCardColumn
        const i = root.pendingSlashCardIndex
        if (type === "heading") {
            root.setHeadingLevelForCard(c, i, command.level ? command.level : 1)
            root._replacePending("")
            root.closeCardSlashMenu()
            return
        }
        if (type === "todo") {
            // The to-do lives in the text, so it is stored with the card.
            root._replacePending("")
            const current = root.boardColumns[c].cards[i]
            if (!current.startsWith("☐ ") && !current.startsWith("☑ "))
                root.replaceCardContentRange(c, i, 0, 0, "☐ ", root.pendingSlashReplaceStart + 2)
            root.closeCardSlashMenu()
            return
        }
        if (type === "date" || type === "datetime") {
            root.debugLog("slash date picker open", "includeTime=", type === "datetime")
            root.pendingSlashDateIncludeTime = type === "datetime"
            cardDatePicker.selectedDate = new Date()
            cardDatePicker.includeTime = root.pendingSlashDateIncludeTime
            cardDatePicker.open()
            cardSlashMenu.close()
            return
        }
        if (type === "page") {
            root.debugLog("slash page picker open")
            cardPagePicker.availablePages = root.editor && typeof root.editor.pagesForPicker === "function"
                    ? root.editor.pagesForPicker() : []
            cardPagePicker.queryText = ""
            cardPagePicker.openAt(cardSlashMenu.desiredX, cardSlashMenu.desiredY, "")
            cardSlashMenu.close()
            return
        }
        if (type === "paragraph")
            root.setHeadingLevelForCard(c, i, 0)
        root._replacePending(root.slashReplacementFor(command))
        root.closeCardSlashMenu()
    }

    onContentChanged: {
        if (root._emitting && !root.updatingFromModel)
            return
        root.loadFromContent()
    }
    Component.onCompleted: root.loadFromContent()

    Timer {
        id: commitTimer
        objectName: "commitTimer"
        interval: 120
        repeat: false
        onTriggered: root.emitContent()
    }

    SlashMenu {
        id: cardSlashMenu
        objectName: "cardSlashMenu"
        property bool filteredKanban: false
        parent: root
        onAboutToShow: {
            if (!cardSlashMenu.filteredKanban && cardSlashMenu.commands && cardSlashMenu.commands.length > 0) {
                cardSlashMenu.commands = cardSlashMenu.commands.filter(c => c.type !== "kanban")
                cardSlashMenu.updateFilteredCommands()
                cardSlashMenu.filteredKanban = true
            }
        }
        onCommandSelected: (command) => root._onSlashCommand(command)
    }

    InlinePagePickerPopup {
        id: cardPagePicker
        objectName: "cardPagePicker"
        parent: root
        z: 20000
        parentPageId: root.editor && root.editor.pageId ? root.editor.pageId : ""
        onPageSelected: (pageId, pageTitle) => {
            if (root.pendingSlashCardColumn < 0 || root.pendingSlashCardIndex < 0)
                return
            const title = pageTitle ? pageTitle : "Untitled"
            root._replacePending("[" + root._escapeLinkTitle(title) + "](vorn://page/" + pageId + ")", false)
            root.closeCardSlashMenu()
        }
    }

    DatePickerPopup {
        id: cardDatePicker
        objectName: "cardDatePicker"
        parent: root
        onAccepted: (date) => {
            if (root.pendingSlashCardColumn < 0 || root.pendingSlashCardIndex < 0)
                return
            root._replacePending(root._dateText(date, root.pendingSlashDateIncludeTime))
            root.closeCardSlashMenu()
        }
        onCanceled: root.closeCardSlashMenu()
    }

    Menu {
        id: cardMenu
        objectName: "cardMenu"
        parent: root
        MenuItem {
            objectName: "deleteCardItem"
            text: "Delete Card"
            enabled: root.contextCardColumnIndex >= 0 && root.contextCardIndex >= 0 && !root._readOnly
            onTriggered: {
                // A peer's board may have arrived since the menu opened:
                // the card shown is found again, or nothing is removed.
                const card = root._contextCard
                if (!card)
                    return
                const at = BlockContent.findKanbanCard(root.boardColumns, card.title, card.text,
                                                       root.contextCardColumnIndex, root.contextCardIndex)
                if (at.columnIndex >= 0)
                    root.removeCard(at.columnIndex, at.cardIndex)
            }
        }
    }

    Menu {
        id: columnMenu
        objectName: "columnMenu"
        parent: root
        MenuItem {
            objectName: "deleteGroupItem"
            text: "Delete Group"
            enabled: root.contextColumnIndex >= 0 && root.columnCount > 1 && !root._readOnly
            onTriggered: {
                // As the card menu: the column shown, with the cards it showed.
                const column = root._contextColumn
                const at = column ? BlockContent.findKanbanColumn(root.boardColumns, column, root.contextColumnIndex) : -1
                if (at >= 0)
                    root.removeColumn(at)
            }
        }
    }

    // The row's text control for the editor: hidden, empty and read-only,
    // so typed keys never reach the board.
    TextEdit {
        id: keyCatcher
        objectName: "keyCatcher"
        visible: false
        readOnly: true
        text: ""
        textFormat: TextEdit.PlainText
    }

    // ================= View =================

    Rectangle {
        anchors.fill: parent
        radius: ThemeManager.radiusSmall
        color: ThemeManager.surface
        border.width: 1
        border.color: ThemeManager.border
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: ThemeManager.spacingSmall
        spacing: ThemeManager.spacingSmall

        RowLayout {
            id: headerRow
            objectName: "headerRow"
            Layout.fillWidth: true

            TextField {
                id: boardNameInput
                objectName: "boardNameInput"
                text: root.boardName
                placeholderText: "Kanban"
                color: ThemeManager.text
                placeholderTextColor: ThemeManager.textMuted
                font.family: ThemeManager.resolvedFontFamily
                font.pixelSize: ThemeManager.fontSizeH3
                font.bold: true
                padding: 0
                readOnly: root._readOnly
                activeFocusOnTab: false
                background: Item {}
                Layout.preferredWidth: Math.max(120, Math.min(root.width / 2, contentWidth + 40))
                onTextEdited: root.updateBoardName(boardNameInput.text)
                onActiveFocusChanged: if (!activeFocus) root._commitOnFocusLoss()
                Keys.onReturnPressed: (event) => {
                    event.accepted = !(event.modifiers & Qt.ShiftModifier)
                                     && root.requestInsertParagraphAboveFromTitle(boardNameInput.cursorPosition)
                }
                Keys.onEnterPressed: (event) => {
                    event.accepted = !(event.modifiers & Qt.ShiftModifier)
                                     && root.requestInsertParagraphAboveFromTitle(boardNameInput.cursorPosition)
                }
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "addColumnButton"
                text: "+ Column"
                focusPolicy: Qt.NoFocus
                enabled: !root._readOnly
                onClicked: root.addColumn()
            }
            Button {
                objectName: "layoutButton"
                text: root.wrapColumns ? "Wrap" : "Horizontal"
                focusPolicy: Qt.NoFocus
                enabled: !root._readOnly
                onClicked: root.setWrapColumns(!root.wrapColumns)
            }
        }

        Item {
            id: boardViewport
            objectName: "boardViewport"
            Layout.fillWidth: true
            Layout.fillHeight: true
            implicitHeight: boardFlow.implicitHeight

            Flickable {
                id: boardScroller
                objectName: "boardScroller"
                anchors.fill: parent
                clip: true
                interactive: !root.wrapColumns
                boundsBehavior: Flickable.StopAtBounds
                contentWidth: boardFlow.width
                contentHeight: boardFlow.implicitHeight

                Flow {
                    id: boardFlow
                    objectName: "boardFlow"
                    spacing: ThemeManager.spacingSmall
                    width: root.wrapColumns ? boardScroller.width
                           : Math.max(boardScroller.width,
                                      root.columnCount * (root.columnWidthEstimate + ThemeManager.spacingSmall) + ThemeManager.spacingSmall)

                    Repeater {
                        id: columnRepeater
                        objectName: "columnRepeater"
                        model: root.columnCount
                        delegate: columnPanelComponent
                    }
                }
            }
        }
    }

    Component {
        id: columnPanelComponent

        Rectangle {
            id: columnPanel
            required property int index
            readonly property var record: (root._boardRevision, root.boardColumns[columnPanel.index])
            readonly property bool cardHover: root.dragFromColumn >= 0 && root.dragHoverColumn === columnPanel.index
            readonly property bool groupHover: root.dragFromGroup >= 0 && root.dragHoverGroup === columnPanel.index
            property var cardRepeaterRef: null

            function openColumnMenuAt(item, position) {
                root.contextColumnIndex = columnPanel.index
                root._contextColumn = root._validColumn(columnPanel.index)
                        ? root.cloneColumns([root.boardColumns[columnPanel.index]])[0] : null
                const p = item.mapToItem(root, position)
                columnMenu.x = p.x
                columnMenu.y = p.y
                columnMenu.open()
            }
            readonly property Item cardsColumnRef: cardsColumn
            property real dragStartX: 0
            property real dragStartY: 0
            property alias cardModel: cardModel
            readonly property string selectionText: root._columnSelectionText(columnPanel.index)

            objectName: "columnPanel_" + columnPanel.index
            width: root.columnWidthEstimate
            implicitHeight: columnBody.implicitHeight + 2 * ThemeManager.spacingMedium
            height: implicitHeight
            radius: ThemeManager.radiusSmall
            color: ThemeManager.background
            border.width: columnPanel.cardHover || columnPanel.groupHover ? 2 : 1
            border.color: columnPanel.cardHover ? ThemeManager.accent
                          : columnPanel.groupHover ? ThemeManager.textSecondary : ThemeManager.border
            z: groupDragHandler.active ? 100 : 0

            Drag.active: groupDragHandler.active
            Drag.keys: ["kanban-column"]
            Drag.hotSpot.x: columnPanel.width / 2
            Drag.hotSpot.y: 12

            // The texts of the card model's rows, in its order, so a sync
            // compares plain strings instead of reading model rows.
            property var shownTexts: []

            function setCardText(i, text) {
                if (i < 0 || i >= columnPanel.shownTexts.length || columnPanel.shownTexts[i] === text)
                    return
                columnPanel.shownTexts[i] = text
                cardModel.setProperty(i, "cardText", text)
            }

            function moveCardView(from, to) {
                const shown = columnPanel.shownTexts
                shown.splice(to, 0, shown.splice(from, 1)[0])
                cardModel.move(from, to, 1)
            }

            function _insertCardViews(at, texts) {
                columnPanel.shownTexts.splice(at, 0, ...texts)
                cardModel.insert(at, texts.map(t => ({ cardText: t })))
            }

            function _removeCardViews(at, n) {
                columnPanel.shownTexts.splice(at, n)
                cardModel.remove(at, n)
            }

            // The card view under a point of the column's card area.
            function cardViewAt(x, y) {
                const p = columnDropArea.mapToItem(cardsColumn, x, y)
                for (let i = 0; i < cardRepeater.count; ++i) {
                    const view = cardRepeater.itemAt(i)
                    if (view && p.y >= view.y && p.y <= view.y + view.height && p.x >= view.x && p.x <= view.x + view.width)
                        return view
                }
                return null
            }

            function _sameRun(a, from, b, to, n) {
                for (let k = 0; k < n; ++k)
                    if (a[from + k] !== b[to + k])
                        return false
                return true
            }

            // Brings the card views to the column's cards by moving, adding
            // and removing rows: views of cards that stay keep their editor.
            // A drop, an added or removed card or one edited text is one
            // model change; anything else is matched card by card.
            function syncCards() {
                const rec = root.boardColumns[columnPanel.index]
                const target = rec ? rec.cards : []
                const shown = columnPanel.shownTexts
                const n = shown.length
                const m = target.length
                let head = 0
                while (head < n && head < m && shown[head] === target[head])
                    ++head
                if (head === n && head === m)
                    return
                let tail = 0
                while (tail < n - head && tail < m - head && shown[n - 1 - tail] === target[m - 1 - tail])
                    ++tail
                const a = n - head - tail
                const b = m - head - tail
                if (a === 0) {
                    columnPanel._insertCardViews(head, target.slice(head, head + b))
                    return
                }
                if (b === 0) {
                    columnPanel._removeCardViews(head, a)
                    return
                }
                if (a === b) {
                    if (a === 1) {
                        columnPanel.setCardText(head, target[head])
                        return
                    }
                    const last = head + a - 1
                    if (shown[head] === target[last] && columnPanel._sameRun(shown, head + 1, target, head, a - 1)) {
                        columnPanel.moveCardView(head, last)
                        return
                    }
                    if (shown[last] === target[head] && columnPanel._sameRun(shown, head, target, head + 1, a - 1)) {
                        columnPanel.moveCardView(last, head)
                        return
                    }
                }
                for (let i = 0; i < m; ++i) {
                    if (i < shown.length && shown[i] === target[i])
                        continue
                    const found = shown.indexOf(target[i], i + 1)
                    if (found >= 0)
                        columnPanel.moveCardView(found, i)
                    else if (i < shown.length && (i + 1 >= m || shown[i] !== target[i + 1])
                             && target.indexOf(shown[i], i + 1) < 0)
                        columnPanel.setCardText(i, target[i])
                    else
                        columnPanel._insertCardViews(i, [target[i]])
                }
                if (shown.length > m)
                    columnPanel._removeCardViews(m, shown.length - m)
            }

            Component.onCompleted: columnPanel.syncCards()

            ListModel {
                id: cardModel
            }

            DropArea {
                id: groupDropArea
                objectName: "groupDropArea"
                anchors.fill: parent
                keys: ["kanban-column"]
                onEntered: {
                    if (root.dragFromGroup >= 0) {
                        root.dragHoverGroup = columnPanel.index
                        root.debugLog("groupDrop entered", "target=", columnPanel.index)
                    }
                }
                onExited: {
                    if (root.dragHoverGroup === columnPanel.index) {
                        root.dragHoverGroup = -1
                        root.debugLog("groupDrop exited", "target=", columnPanel.index)
                    }
                }
                onDropped: {
                    root.debugLog("groupDrop dropped", "target=", columnPanel.index)
                    root.commitGroupDrop(columnPanel.index)
                }
            }

            ColumnLayout {
                id: columnBody
                objectName: "columnBody"
                x: ThemeManager.spacingSmall
                y: ThemeManager.spacingSmall
                width: columnPanel.width - 2 * ThemeManager.spacingSmall
                spacing: ThemeManager.spacingSmall

                RowLayout {
                    Layout.fillWidth: true

                    Rectangle {
                        objectName: "columnGrip"
                        implicitWidth: 18
                        implicitHeight: 28
                        radius: ThemeManager.radiusSmall
                        color: root.dragFromGroup === columnPanel.index ? ThemeManager.accentLight : ThemeManager.surfaceHover
                        Text {
                            anchors.centerIn: parent
                            text: "⋮⋮"
                            textFormat: Text.PlainText
                            color: ThemeManager.textMuted
                            font.pixelSize: ThemeManager.fontSizeSmall
                        }
                        DragHandler {
                            id: groupDragHandler
                            objectName: "groupDragHandler"
                            target: columnPanel
                            enabled: !root._readOnly
                            onActiveChanged: {
                                if (active) {
                                    columnPanel.dragStartX = columnPanel.x
                                    columnPanel.dragStartY = columnPanel.y
                                    root.beginGroupDrag(columnPanel.index)
                                    const p = groupDragHandler.parent.mapToItem(root, groupDragHandler.centroid.pressPosition)
                                    root.updateGroupHoverFromRootPoint(p.x, p.y, columnPanel.index)
                                } else {
                                    const p = groupDragHandler.parent.mapToItem(root, groupDragHandler.centroid.position)
                                    const target = root.updateGroupHoverFromRootPoint(p.x, p.y, -1)
                                    if (!root.groupDropCommitted && target >= 0)
                                        root.commitGroupDrop(target)
                                    columnPanel.x = columnPanel.dragStartX
                                    columnPanel.y = columnPanel.dragStartY
                                    root.endGroupDrag()
                                }
                            }
                            onCentroidChanged: {
                                if (!active)
                                    return
                                const p = groupDragHandler.parent.mapToItem(root, groupDragHandler.centroid.position)
                                root.updateGroupHoverFromRootPoint(p.x, p.y, columnPanel.index)
                            }
                        }
                    }

                    TextField {
                        id: columnTitleInput
                        objectName: "columnTitleInput"
                        Layout.fillWidth: true
                        text: columnPanel.record ? columnPanel.record.title : ""
                        placeholderText: "Column"
                        color: ThemeManager.text
                        placeholderTextColor: ThemeManager.textMuted
                        readOnly: root._readOnly
                        activeFocusOnTab: false
                        background: Rectangle {
                            color: "transparent"
                            radius: ThemeManager.radiusSmall
                            border.width: columnTitleInput.hovered && !columnTitleInput.activeFocus ? 1 : 0
                            border.color: ThemeManager.border
                        }
                        // The field takes every press over it, so the row's
                        // handler never sees a right click on the title.
                        TapHandler {
                            acceptedButtons: Qt.RightButton
                            onTapped: (point) => columnPanel.openColumnMenuAt(columnTitleInput, point.position)
                        }
                        onTextEdited: root.updateColumnTitle(columnPanel.index, columnTitleInput.text)
                        onActiveFocusChanged: {
                            if (activeFocus)
                                root.blockFocused()
                            else
                                root._commitOnFocusLoss()
                        }
                    }

                    Button {
                        objectName: "addCardButton"
                        text: "+ Card"
                        focusPolicy: Qt.NoFocus
                        enabled: !root._readOnly
                        onClicked: root.addCardAndFocus(columnPanel.index)
                    }

                    TapHandler {
                        id: titleRowTap
                        acceptedButtons: Qt.RightButton
                        onTapped: (point) => columnPanel.openColumnMenuAt(titleRowTap.parent, point.position)
                    }
                }

                DropArea {
                    id: columnDropArea
                    objectName: "columnDropArea"
                    Layout.fillWidth: true
                    implicitHeight: Math.max(24, cardsColumn.implicitHeight)
                    keys: ["kanban-card"]
                    onEntered: {
                        if (root.dragFromColumn >= 0) {
                            root.dragHoverColumn = columnPanel.index
                            root.debugLog("cardDrop entered", "target=", columnPanel.index)
                        }
                    }
                    onExited: {
                        if (root.dragHoverColumn === columnPanel.index) {
                            root.dragHoverColumn = -1
                            root.debugLog("cardDrop exited", "target=", columnPanel.index)
                        }
                    }
                    onDropped: {
                        root.debugLog("cardDrop dropped", "target=", columnPanel.index)
                        root.commitCardDrop(columnPanel.index, -1)
                    }

                    Column {
                        id: cardsColumn
                        objectName: "cardsColumn"
                        width: parent.width
                        spacing: ThemeManager.spacingSmall
                        // Displaced cards glide by this transition; the column
                        // places them itself, so a behaviour on a card's y
                        // would never see those moves.
                        move: Transition {
                            NumberAnimation { properties: "x,y"; duration: 120; easing.type: Easing.OutCubic }
                        }

                        Repeater {
                            id: cardRepeater
                            model: cardModel
                            delegate: cardComponent
                            Component.onCompleted: columnPanel.cardRepeaterRef = cardRepeater
                        }
                    }

                    // The column's cards share these two: a right-button tap
                    // on a card opens its menu, a tap on a card's drag bar
                    // selects it. A press in a card's editor, toggle or link
                    // layer is taken there and never reaches them.
                    TapHandler {
                        id: cardMenuTap
                        objectName: "cardMenuTap"
                        acceptedButtons: Qt.RightButton
                        onTapped: {
                            const pos = cardMenuTap.point.position
                            const view = columnPanel.cardViewAt(pos.x, pos.y)
                            if (view)
                                view.openCardMenuAtPoint({ position: columnDropArea.mapToItem(view, pos.x, pos.y) })
                        }
                    }
                    TapHandler {
                        id: cardBarTap
                        objectName: "cardBarTap"
                        acceptedButtons: Qt.LeftButton
                        onTapped: {
                            const pos = cardBarTap.point.position
                            const view = columnPanel.cardViewAt(pos.x, pos.y)
                            if (!view)
                                return
                            const p = columnDropArea.mapToItem(view, pos.x, pos.y)
                            if (view.dragBarContains(p.x, p.y))
                                view.tapDragBar(cardBarTap.point.modifiers)
                        }
                    }

                    // Where a card dragged from another column will land.
                    Rectangle {
                        objectName: "dropIndicator"
                        visible: columnPanel.cardHover && root.liveDragCardColumn !== columnPanel.index
                                 && root.dragHoverCard >= 0
                        width: parent.width
                        height: 2
                        color: ThemeManager.accent
                        y: {
                            const n = cardRepeater.count
                            const i = root.dragHoverCard
                            if (i <= 0 || n === 0)
                                return 0
                            const view = cardRepeater.itemAt(Math.min(i, n) - 1)
                            return view ? view.y + view.height + ThemeManager.spacingSmall / 2 : 0
                        }
                    }
                }
            }

            // The parts of a card that only some cards show (see cardFrame).
            Component {
                id: cardAndroidPointerComponent

                Item {
                    id: androidPointer
                    required property Item card
                    readonly property bool dragging: mobileCardDragHandler.active
                    anchors.fill: parent
                    // Below the card's own parts, as the card's first child was.
                    z: -1

                    TapHandler {
                        id: androidTap
                        longPressThreshold: 0.9
                        onTapped: {
                            root.selectCard(androidPointer.card.column, androidPointer.card.cardIndex, false)
                            root.preserveSelectionOnNextFocus = false
                            root.activeCardColumnIndex = androidPointer.card.column
                            root.activeCardIndex = androidPointer.card.cardIndex
                        }
                        onLongPressed: {
                            root.selectCard(androidPointer.card.column, androidPointer.card.cardIndex, false)
                            root.activeCardColumnIndex = androidPointer.card.column
                            root.activeCardIndex = androidPointer.card.cardIndex
                            const p = androidTap.parent.mapToItem(androidPointer.card, androidTap.point.position)
                            androidPointer.card.openCardMenuAtPoint({ position: p })
                        }
                    }
                    DragHandler {
                        id: mobileCardDragHandler
                        objectName: "mobileCardDragHandler"
                        target: null
                        enabled: !androidPointer.card.cardEditorRef.activeFocus && !root._readOnly
                        onActiveChanged: androidPointer.card._dragActiveChanged(mobileCardDragHandler)
                        onCentroidChanged: if (active) androidPointer.card._dragMoved(mobileCardDragHandler, false)
                    }
                }
            }

            Component {
                id: cardTodoToggleComponent

                Rectangle {
                    id: todoToggle
                    required property Item card
                    objectName: "todoToggle"
                    x: ThemeManager.spacingSmall
                    y: todoToggle.card.cardEditorRef.y
                    width: 18
                    height: 18
                    radius: ThemeManager.radiusSmall
                    color: todoToggle.card.todoChecked ? ThemeManager.accent : "transparent"
                    border.width: todoToggle.card.todoChecked ? 0 : 2
                    border.color: ThemeManager.border
                    Text {
                        anchors.centerIn: parent
                        visible: todoToggle.card.todoChecked
                        text: "✓"
                        textFormat: Text.PlainText
                        color: "white"
                        font.pixelSize: 12
                        font.bold: true
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.toggleTodoPrefix(todoToggle.card.column, todoToggle.card.cardIndex,
                                                         !todoToggle.card.todoChecked)
                    }
                }
            }

            Component {
                id: cardRenderedComponent

                Text {
                    id: cardRendered
                    required property Item card
                    objectName: "cardRendered"
                    x: cardRendered.card.cardEditorRef.x
                    y: cardRendered.card.cardEditorRef.y
                    width: cardRendered.card.cardEditorRef.width
                    visible: cardRendered.card.showRendered
                    textFormat: Text.RichText
                    text: cardRendered.card.showRendered ? root.cardRenderHtml(cardRendered.card.cardEditorRef.text) : ""
                    color: ThemeManager.text
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere

                    TapHandler {
                        id: renderedTap
                        acceptedButtons: Qt.LeftButton
                        onTapped: {
                            const point = renderedTap.point
                            const link = cardRendered.linkAt(point.position.x, point.position.y) || ""
                            const modifier = (point.modifiers & (Qt.ControlModifier | Qt.MetaModifier)) !== 0
                            const ed = root.editor
                            if (modifier && link.startsWith("vorn://page/") && ed && ed.navigateToPage) {
                                ed.navigateToPage(link.slice("vorn://page/".length))
                                return
                            }
                            if (modifier && root.isExternalHttpLink(link) && ed && ed.externalLinkRequested) {
                                ed.externalLinkRequested(link)
                                return
                            }
                            cardRendered.card.cardEditorRef.forceActiveFocus()
                        }
                    }
                }
            }

            Component {
                id: cardComponent

                Rectangle {
                    id: cardFrame
                    required property int index
                    required property string cardText
                    readonly property int column: columnPanel.index
                    readonly property int cardIndex: cardFrame.index
                    // These read the card's place only while some card has a
                    // selection, level or flag there: a drop that renumbers
                    // hundreds of cards then re-evaluates little.
                    readonly property bool selected: columnPanel.selectionText !== ""
                                                     && columnPanel.selectionText.indexOf("," + cardFrame.cardIndex + ",") >= 0
                    readonly property int headingLevel: root._hasHeadingLevels
                                                        ? root.headingLevelForCard(cardFrame.column, cardFrame.cardIndex) : 0
                    readonly property bool todoMode: root._hasTodoFlags
                                                     ? root.isTodoCard(cardFrame.column, cardFrame.cardIndex, cardEditor.text)
                                                     : root._hasTodoLine(cardEditor.text)
                    readonly property bool todoChecked: root._hasTodoFlags
                                                        ? root.isTodoCheckedCard(cardFrame.column, cardFrame.cardIndex, cardEditor.text)
                                                        : cardEditor.text.startsWith("☑ ")
                    readonly property bool draggingCard: cardDragHandler.active
                                                         || (!!cardFrame._androidPointer && cardFrame._androidPointer.dragging)
                    readonly property bool showRendered: !cardEditor.activeFocus && cardFrame._wantsRendered
                    property alias cardEditorRef: cardEditor

                    function focusEditor() {
                        cardEditor.forceActiveFocus()
                    }

                    function openCardMenuAtPoint(point) {
                        const p = cardFrame.mapToItem(root, point.position.x, point.position.y)
                        root.openCardContextMenu(cardFrame.column, cardFrame.cardIndex, p.x, p.y)
                    }

                    objectName: "cardFrame_" + cardFrame.column + "_" + cardFrame.cardIndex
                    width: cardsColumn.width
                    implicitHeight: (cardFrame.showRendered && cardFrame._renderedLayer ? cardFrame._renderedLayer.implicitHeight
                                                                                  : cardEditor.implicitHeight)
                                    + 14 + 2 * ThemeManager.spacingSmall
                    height: implicitHeight
                    radius: ThemeManager.radiusSmall
                    color: ThemeManager.surface
                    border.width: cardFrame.selected ? 2 : 1
                    border.color: cardFrame.selected ? ThemeManager.accent : ThemeManager.border
                    z: cardFrame.draggingCard ? 100 : 0
                    opacity: cardFrame.draggingCard ? 0.92 : 1.0

                    Drag.active: cardFrame.draggingCard
                    Drag.keys: ["kanban-card"]
                    Drag.hotSpot.x: cardFrame.width / 2
                    Drag.hotSpot.y: 2 + 7

                    // The parts only some cards show are made when the card
                    // needs them (the components below the card): a loader in
                    // each of thousands of cards would cost an item and its
                    // bindings each. The Android handlers exist only on
                    // Android; on the desktop the card's right-button tap and
                    // the drag bar's tap are handled by its column.
                    property Item _androidPointer: null
                    property Item _todoToggle: null
                    property Item _renderedLayer: null
                    // The rendered layer shows only a text that holds "](",
                    // the one kind it can show.
                    readonly property bool _wantsRendered: cardEditor.text.indexOf("](") >= 0

                    function _refreshParts() {
                        if (cardFrame.todoMode !== !!cardFrame._todoToggle)
                            cardFrame._todoToggle = cardFrame._madeOrGone(cardFrame._todoToggle, cardTodoToggleComponent)
                        if (cardFrame._wantsRendered !== !!cardFrame._renderedLayer)
                            cardFrame._renderedLayer = cardFrame._madeOrGone(cardFrame._renderedLayer, cardRenderedComponent)
                    }

                    function _madeOrGone(part, component) {
                        if (part) {
                            part.visible = false
                            part.destroy()
                            return null
                        }
                        return component.createObject(cardFrame, { card: cardFrame })
                    }

                    // The card's text reaches its editor while the card is
                    // made, before the editor has its width: a part made then
                    // would lay its text out at no width and again at each
                    // width after. Parts are made from completion on.
                    property bool _made: false
                    onTodoModeChanged: if (cardFrame._made) cardFrame._refreshParts()
                    on_WantsRenderedChanged: if (cardFrame._made) cardFrame._refreshParts()
                    Component.onCompleted: {
                        cardEditor.text = cardFrame.cardText
                        cardFrame._made = true
                        cardFrame._refreshParts()
                        if (AndroidUtils.isAndroid())
                            cardFrame._androidPointer = cardAndroidPointerComponent.createObject(cardFrame, { card: cardFrame })
                    }
                    onCardTextChanged: {
                        if (cardEditor.text === cardFrame.cardText)
                            return
                        const caret = cardEditor.cursorPosition
                        cardEditor.text = cardFrame.cardText
                        cardEditor.cursorPosition = Math.min(caret, cardEditor.text.length)
                    }

                    function _dragMoved(handler, pressed) {
                        const pos = pressed ? handler.centroid.pressPosition : handler.centroid.position
                        const p = handler.parent.mapToItem(root, pos.x, pos.y)
                        return root.updateCardHoverFromRootPoint(p.x, p.y, cardFrame.column, cardFrame.cardIndex)
                    }

                    function _dragActiveChanged(handler) {
                        if (handler.active) {
                            root.beginCardDrag(cardFrame.column, cardFrame.cardIndex)
                            cardFrame._dragMoved(handler, true)
                            return
                        }
                        const pos = handler.centroid.position
                        const p = handler.parent.mapToItem(root, pos.x, pos.y)
                        // One call: the drop may take this view out of its column.
                        root._releaseCardDrag(p.x, p.y, cardFrame.column, cardFrame.cardIndex)
                    }


                    Rectangle {
                        id: dragBar
                        objectName: "dragBar"
                        x: 2
                        y: 2
                        width: cardFrame.width - 4
                        height: 14
                        radius: ThemeManager.radiusSmall
                        color: cardFrame.draggingCard ? ThemeManager.accentLight : ThemeManager.surfaceHover

                        DragHandler {
                            id: cardDragHandler
                            objectName: "cardDragHandler"
                            target: null
                            enabled: !AndroidUtils.isAndroid() && !root._readOnly
                            onActiveChanged: cardFrame._dragActiveChanged(cardDragHandler)
                            onCentroidChanged: if (active) cardFrame._dragMoved(cardDragHandler, false)
                        }
                    }

                    // A tap on the drag bar (through the column's cardPointer):
                    // Ctrl or Meta adds the card to the selection or takes it out.
                    function tapDragBar(modifiers) {
                        const additive = (modifiers & (Qt.ControlModifier | Qt.MetaModifier)) !== 0
                        root.selectCard(cardFrame.column, cardFrame.cardIndex, additive)
                        root.preserveSelectionOnNextFocus = additive
                        root.activeCardColumnIndex = cardFrame.column
                        root.activeCardIndex = cardFrame.cardIndex
                        cardEditor.forceActiveFocus()
                    }

                    function dragBarContains(x, y) {
                        return x >= dragBar.x && x <= dragBar.x + dragBar.width && y >= dragBar.y && y <= dragBar.y + dragBar.height
                    }

                    TextEdit {
                        id: cardEditor
                        objectName: "cardEditor"
                        readonly property real leftEdge: cardFrame.todoMode ? ThemeManager.spacingSmall + 18 : 0
                        x: cardEditor.leftEdge + ThemeManager.spacingSmall
                        y: dragBar.y + dragBar.height + ThemeManager.spacingSmall
                        width: Math.max(0, cardFrame.width - cardEditor.x - ThemeManager.spacingSmall)
                        visible: !cardFrame.showRendered
                        textFormat: TextEdit.PlainText
                        readOnly: root._readOnly
                        wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                        selectByMouse: true
                        persistentSelection: true
                        color: ThemeManager.text
                        selectionColor: ThemeManager.accent
                        selectedTextColor: "#ffffff"
                        // One font for the plain cards, made once for the
                        // board: a binding per font part would set each
                        // card's font four times over as it is made.
                        font: cardFrame.headingLevel === 0 && !cardFrame.todoChecked
                              ? root._cardFont : root._cardFontFor(cardFrame.headingLevel, cardFrame.todoChecked)

                        onActiveFocusChanged: {
                            if (!cardEditor.activeFocus) {
                                root._commitOnFocusLoss()
                                return
                            }
                            root.activeCardColumnIndex = cardFrame.column
                            root.activeCardIndex = cardFrame.cardIndex
                            if (root.preserveSelectionOnNextFocus)
                                root.preserveSelectionOnNextFocus = false
                            else
                                root.selectCard(cardFrame.column, cardFrame.cardIndex, false)
                            root.blockFocused()
                        }

                        onTextChanged: {
                            if (!cardEditor.activeFocus)
                                return
                            root.updateCardText(cardFrame.column, cardFrame.cardIndex, cardEditor.text)
                            const token = root.slashTokenAt(cardEditor.text, cardEditor.cursorPosition)
                            if (token) {
                                root.debugLog("slash token", "column=", cardFrame.column, "card=", cardFrame.cardIndex, "filter=", token.filter)
                                root.pendingSlashCardColumn = cardFrame.column
                                root.pendingSlashCardIndex = cardFrame.cardIndex
                                root.pendingSlashReplaceStart = token.start
                                root.pendingSlashReplaceEnd = token.end
                                cardSlashMenu.currentBlockIndex = 0
                                cardSlashMenu.filterText = token.filter || ""
                                const r = cardEditor.cursorRectangle
                                const p = cardEditor.mapToItem(root, r.x, r.y + r.height)
                                cardSlashMenu.desiredX = p.x
                                cardSlashMenu.desiredY = p.y + ThemeManager.spacingSmall
                                cardSlashMenu.open()
                            } else if (root.pendingSlashCardColumn === cardFrame.column
                                       && root.pendingSlashCardIndex === cardFrame.cardIndex) {
                                root.closeCardSlashMenu()
                            }
                        }

                        Keys.onShortcutOverride: (event) => cardFrame._shortcutOverride(event)
                        Keys.onPressed: (event) => cardFrame._keyPressed(event)
                        Keys.onReleased: (event) => {
                            if (event.key === Qt.Key_Backspace && !event.isAutoRepeat)
                                root._swallowBackspaceRepeats = false
                        }
                    }

                    // Stage 1: keys the card takes before window shortcuts.
                    function _shortcutOverride(event) {
                        const control = (event.modifiers & Qt.ControlModifier) !== 0
                        const alt = (event.modifiers & Qt.AltModifier) !== 0
                        const cmd = (event.modifiers & (Qt.ControlModifier | Qt.MetaModifier)) !== 0
                        if ((event.key === Qt.Key_Tab || event.key === Qt.Key_Backtab) && !control && !alt)
                            event.accepted = true
                        else if (cmd && (event.key === Qt.Key_Left || event.key === Qt.Key_Right || event.key === Qt.Key_E))
                            event.accepted = true
                    }

                    function _go(target) {
                        if (target.columnIndex < 0 || target.cardIndex < 0)
                            return false
                        root.selectCard(target.columnIndex, target.cardIndex, false)
                        root.focusCardDeferred(target.columnIndex, target.cardIndex, 10)
                        return true
                    }

                    function _keyPressed(event) {
                        // The board by value: a move can take this view out of
                        // its column while the handler still runs.
                        const board = root
                        const c = cardFrame.column
                        const i = cardFrame.cardIndex
                        const cmd = (event.modifiers & (Qt.ControlModifier | Qt.MetaModifier)) !== 0
                        const alt = (event.modifiers & Qt.AltModifier) !== 0
                        const shift = (event.modifiers & Qt.ShiftModifier) !== 0
                        const key = event.key
                        if (key === Qt.Key_Backspace && board._swallowBackspaceRepeats) {
                            if (event.isAutoRepeat) {
                                event.accepted = true
                                return
                            }
                            board._swallowBackspaceRepeats = false
                        }
                        // Stage 2.
                        if (key === Qt.Key_Return && cmd) {
                            event.accepted = true
                            return
                        }
                        // Stage 3.
                        if ((key === Qt.Key_Return || key === Qt.Key_Enter) && !cmd) {
                            if (shift) {
                                if (cardFrame.todoMode) {
                                    event.accepted = true
                                    board.insertTodoLineInCard(c, i, cardEditor.cursorPosition)
                                } else {
                                    event.accepted = false
                                }
                                return
                            }
                            event.accepted = true
                            board.enterPressed()
                            return
                        }
                        if (!cmd && !alt) {
                            const caret = cardEditor.cursorPosition
                            const r = cardEditor.positionToRectangle(Math.max(0, caret))
                            const firstLine = r.y <= 0.5
                            const lastLine = r.y + r.height >= cardEditor.contentHeight - 0.5
                            let target = null
                            if (key === Qt.Key_Up && firstLine)
                                target = board.nextCardPosition(c, i, true)
                            else if (key === Qt.Key_Down && lastLine)
                                target = board.nextCardPosition(c, i, false)
                            else if (key === Qt.Key_Left && caret <= 0)
                                target = board.horizontalCardPosition(c, i, -1)
                            else if (key === Qt.Key_Right && caret >= cardEditor.length)
                                target = board.horizontalCardPosition(c, i, 1)
                            if (target && cardFrame._go(target)) {
                                event.accepted = true
                                return
                            }
                        }
                        if ((key === Qt.Key_Return || key === Qt.Key_Enter) && cmd) {
                            event.accepted = true
                            board.activeCardColumnIndex = c
                            board.activeCardIndex = i
                            board.addCardAtActiveColumn()
                            return
                        }
                        if ((key === Qt.Key_Left || key === Qt.Key_Right) && cmd) {
                            event.accepted = true
                            const next = board.moveCardToAdjacentColumn(c, i, key === Qt.Key_Left ? -1 : 1)
                            if (next.columnIndex >= 0 && next.cardIndex >= 0) {
                                board.activeCardColumnIndex = next.columnIndex
                                board.activeCardIndex = next.cardIndex
                                board.debugLog("keys move", "from=", c, i, "to=", next.columnIndex, next.cardIndex)
                                board.focusCardDeferred(next.columnIndex, next.cardIndex, 10)
                            }
                            return
                        }
                        if (key === Qt.Key_E && cmd) {
                            event.accepted = board.editLinkInCard(c, i, cardEditor.cursorPosition)
                            return
                        }
                        const control = (event.modifiers & Qt.ControlModifier) !== 0
                        if ((key === Qt.Key_Tab || key === Qt.Key_Backtab) && !control && !alt) {
                            event.accepted = true
                            const next = board.nextCardPosition(c, i, key === Qt.Key_Backtab || shift)
                            if (next.columnIndex >= 0 && next.cardIndex >= 0) {
                                board.scheduleLater(function() {
                                    board.selectCard(next.columnIndex, next.cardIndex, false)
                                    board.focusCard(next.columnIndex, next.cardIndex)
                                })
                            }
                            return
                        }
                        if (key === Qt.Key_Backspace && cardEditor.length === 0) {
                            event.accepted = true
                            // A held key removes one card at most.
                            if (event.isAutoRepeat || board._readOnly)
                                return
                            board._swallowBackspaceRepeats = true
                            board.removeCard(c, i)
                        }
                    }
                }
            }
        }
    }
}
