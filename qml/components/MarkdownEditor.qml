import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import vorn

// The page editor of the markdown source mode: the page's stored text as
// one plain monospace text, stored as typed. The block structure is only
// read (a short parse after each change) for the gutter, search jumps and
// slash commands. It stores only edits the user made, and follows changes
// of its page made elsewhere: a reload while clean, a merge while not.
Item {
    id: root

    property string pageTitle: ""
    property string pageId: ""
    property var availablePages: []
    property bool showRemoteCursor: false
    property var remoteCursors: []
    property var blockSpans: []
    property int draggingBlockIndex: -1
    property int dragTargetIndex: -1
    property var pendingDateInsertSpan: null
    property string titleEditingPageId: ""
    property string titleEditingOriginalTitle: ""
    readonly property bool debugSearchUi: Qt.application.arguments.indexOf("--debug-search-ui") >= 0
    readonly property bool debugSyncUi: Qt.application.arguments.indexOf("--debug-sync-ui") >= 0
                                        || (typeof debugSyncUiEnabled !== "undefined" && debugSyncUiEnabled === true)
    // The text holds edits that are not stored yet.
    property bool dirty: false
    // Unsaved texts of pages left while the store refused them; the window
    // shares one between its editors.
    property UnsavedPageTexts unsavedPages: UnsavedPageTexts {}
    readonly property bool hasUnsavedEdits: root.dirty || root.unsavedPages.count > 0
    // Wall-clock time of the user's last change of the text.
    property double lastLocalEditMs: 0

    signal titleEdited(string newTitle)
    signal titleEditingFinished(string pageId, string newTitle)
    signal cursorMoved(int blockIndex, int cursorPos)
    // The store did not take the page's text (message: the store's, or
    // empty); the edits stay and the save is tried again.
    signal saveFailed(string pageId, string message)

    function loadPage(id) {
        const newId = id === undefined || id === null ? "" : String(id)
        if (root.debugSearchUi)
            console.log("SEARCHUI: MarkdownEditor.loadPage id=" + newId + " current=" + root.pageId)
        // Unsaved edits go to their page, also before this page is read
        // again; a page only viewed is never written.
        if (root.pageId !== "") {
            root.saveBlocks()
            // Refused by the store: the text waits in memory, not on screen.
            root.parkUnsaved()
        }
        root._endTitleEditForPageChange()
        root._pendingSlash = null
        root.pendingDateInsertSpan = null
        slashMenu.close()
        root.pageId = newId
        root._saveFailing = false
        const kept = root.unsavedPages.take(newId)
        if (kept) {
            root._setTextLoaded(kept.text)
            root._baseMarkdown = kept.base
            root.dirty = true
            root._warnedUnsavable = false
            parseTimer.restart()
            saveTimer.restart()
            return
        }
        root.loadFromStorage()
    }

    // Hands the unsaved text of the open page to unsavedPages and leaves
    // the editor clean; the next loadPage of the page shows it again.
    function parkUnsaved() {
        if (root.pageId === "" || !root.dirty)
            return
        root.unsavedPages.park(root.pageId, textArea.text, root._baseMarkdown)
        root.dirty = false
    }

    // The open page's text while it holds edits not stored yet, else null.
    function unsavedText() {
        return root.pageId !== "" && root.dirty ? textArea.text : null
    }

    function clearPage() {
        root._endTitleEditForPageChange()
        root.pageId = ""
        root._setTextLoaded("")
        root._baseMarkdown = ""
        root.dirty = false
        root._saveFailing = false
        root.blockSpans = []
        parseTimer.stop()
        saveTimer.stop()
        root._pendingSlash = null
        root.pendingDateInsertSpan = null
        slashMenu.close()
    }

    // Stores the edits not yet stored; text stored meanwhile by someone else
    // is merged in first. A page that no longer exists is not recreated.
    function saveBlocks() {
        if (root.pageId === "" || !root.dirty)
            return
        const id = root.pageId
        try {
            const page = DataStore.getPage(id)
            if (!page || !page.pageId) {
                if (!root._warnedUnsavable)
                    console.warn("MarkdownEditor: Error saving blocks: page " + id + " cannot be read (deleted, or no database open); its edits stay unsaved")
                root._warnedUnsavable = true
                root._saveFailing = true
                root.saveFailed(id, "")
                return
            }
            const stored = page.contentMarkdown === undefined || page.contentMarkdown === null ? "" : page.contentMarkdown
            let text = textArea.text
            if (stored !== root._baseMarkdown && stored !== text) {
                const merged = TextDiff.mergePageText(root._baseMarkdown, text, stored)
                root._replaceAllKeepingCaret(merged.text)
                text = textArea.text
            }
            root._lastStoreError = ""
            root._saving = true
            try {
                DataStore.savePageContentMarkdown(id, text)
            } finally {
                root._saving = false
            }
            if (DataStore.getPageContentMarkdown(id) !== text) {
                if (!root._warnedUnsavable)
                    console.warn("MarkdownEditor: Error saving blocks: the store did not take the text of page " + id)
                root._warnedUnsavable = true
                root._saveFailing = true
                root.saveFailed(id, root._lastStoreError)
                return
            }
            root._warnedUnsavable = false
            root._saveFailing = false
            root._baseMarkdown = text
            root.dirty = false
        } catch (e) {
            root._saving = false
            console.warn("MarkdownEditor: Error saving blocks:", e)
        }
    }

    function focusContentAt(pos) {
        textArea.forceActiveFocus()
        const length = textArea.length
        textArea.cursorPosition = pos === undefined || pos === null ? 0 : Math.max(0, Math.min(pos, length))
    }

    function focusContent() {
        root.focusContentAt(0)
    }

    // A page the user has just made: its title takes the keys at once, all
    // selected, so the first key typed replaces "Untitled".
    function focusTitleSelectingAll() {
        titleInput.forceActiveFocus()
        titleInput.selectAll()
    }

    function focusSearchResult(blockIndex) {
        if (blockIndex === undefined || blockIndex === null || blockIndex < 0) {
            root.focusContentAt(0)
            return
        }
        parseTimer.restart()
        root.scheduleLater(function() {
            const spans = root._parseNow()
            if (spans.length === 0) {
                root.focusContentAt(0)
                return
            }
            const index = Math.max(0, Math.min(blockIndex, spans.length - 1))
            root.focusContentAt(spans[index].start || 0)
        })
    }

    // Stores unsaved edits at once: the window or the database is about to
    // close or switch, and the autosave timer would fire too late.
    function flushIfDirty() {
        if (!root.dirty)
            return
        saveTimer.stop()
        root.saveBlocks()
    }

    function scheduleAutosave() {
        saveTimer.restart()
        parseTimer.restart()
    }

    // Rewrites [start, end) of the text. Removing and inserting keep the text
    // area's own undo history and caret, which assigning the text would drop.
    function replaceRange(start, end, replacement) {
        const s = Math.max(0, Math.min(start, textArea.length))
        const e = Math.max(s, Math.min(end, textArea.length))
        const text = replacement === undefined || replacement === null ? "" : String(replacement)
        if (e > s)
            textArea.remove(s, e)
        if (text.length > 0)
            textArea.insert(s, text)
        root.scheduleAutosave()
    }

    function textItem() {
        return textArea
    }

    function currentBlockIndex() {
        const caret = textArea.cursorPosition
        for (let i = 0; i < root.blockSpans.length; ++i) {
            const span = root.blockSpans[i]
            if (span.start <= caret && caret <= span.end)
                return i
        }
        return -1
    }

    function blockTopY(blockIndex) {
        if (blockIndex < 0 || blockIndex >= root.blockSpans.length)
            return 0
        // Spans can be a parse behind the text for a moment.
        const start = Math.min(root.blockSpans[blockIndex].start || 0, textArea.length)
        const rect = textArea.positionToRectangle(start)
        return textArea.mapToItem(gutter, rect.x, rect.y).y
    }

    function blockIndexAtY(y) {
        let best = -1
        let bestDistance = Infinity
        for (let i = 0; i < root.blockSpans.length; ++i) {
            const distance = Math.abs(root.blockTopY(i) - y)
            if (distance < bestDistance) {
                best = i
                bestDistance = distance
            }
        }
        return best
    }

    function toggleTodoAt(blockIndex) {
        if (blockIndex < 0 || blockIndex >= root.blockSpans.length)
            return
        const span = root.blockSpans[blockIndex]
        root.replaceRange(span.start, span.end, MarkdownSourceEdits.toggleTodo(span.raw || ""))
    }

    function remoteTitleCursorPos() {
        const list = root.remoteCursors
        if (!list || list.length === 0 || root.pageId === "")
            return -1
        for (let i = 0; i < list.length; ++i) {
            const entry = list[i] || {}
            if ((entry.pageId || "") !== root.pageId)
                continue
            const block = entry.blockIndex === undefined ? -1 : entry.blockIndex
            const pos = entry.cursorPos === undefined ? -1 : entry.cursorPos
            if (block < 0 && pos >= 0)
                return pos
        }
        return -1
    }

    function stripHeaderIfPresent(markdown) {
        return MarkdownSourceEdits.stripHeaderIfPresent(markdown === undefined ? null : markdown)
    }

    function loadFromStorage() {
        try {
            const stored = root.pageId !== "" ? (DataStore.getPageContentMarkdown(root.pageId) || "") : ""
            const shown = root.stripHeaderIfPresent(stored)
            root._setTextLoaded(shown)
            root._baseMarkdown = stored
            // Dropping the clipboard header is the one change a load stores.
            root.dirty = shown !== stored
            root._warnedUnsavable = false
            parseTimer.restart()
            if (root.dirty)
                saveTimer.restart()
        } catch (e) {
            console.warn("MarkdownEditor: Error loading blocks:", e)
            root._setTextLoaded("")
            root.dirty = false
        }
    }

    function ensureEditorPadding() {
        textArea.leftPadding = ThemeManager.spacingSmall + _markerColumnWidth
        textArea.rightPadding = ThemeManager.spacingMedium
        textArea.topPadding = ThemeManager.spacingMedium
        textArea.bottomPadding = ThemeManager.spacingMedium
    }

    function scheduleLater(callback) {
        if (typeof dududAdeSafeMode !== "undefined" && dududAdeSafeMode)
            return
        Qt.callLater(function() { callback() })
    }

    function pad2(n) { return EditorText.pad2(n) }
    function formatLocalDate(d) { return EditorText.formatLocalDate(d) }
    function formatLocalDateTime(d) { return EditorText.formatLocalDateTime(d) }

    // ---- Private -------------------------------------------------------------

    property string _baseMarkdown: ""
    // The strip left of the text where a to-do's box and a bullet stand (6 px
    // from the gutter, 16 px wide, 6 px clear of the text), so they never
    // cover the "- [ ]" and "-" they stand for.
    readonly property int _markerColumnWidth: 28
    property bool _saving: false
    property bool _loadingText: false
    property bool _warnedUnsavable: false
    // The last save was refused: retryTimer tries again while edits wait.
    property bool _saveFailing: false
    property string _lastStoreError: ""
    property var _pendingSlash: null
    property bool _titleUserEdited: false
    property bool _applyingTitle: false

    function _setTextLoaded(text) {
        root._loadingText = true
        if (textArea.text !== text)
            textArea.text = text
        root._loadingText = false
    }

    // Replaces the whole text by the smallest edit that changes it, so the
    // caret and the undo history of the untouched parts stay.
    function _replaceAllKeepingCaret(newText) {
        const old = textArea.text
        if (old === newText)
            return
        let prefix = 0
        const limit = Math.min(old.length, newText.length)
        while (prefix < limit && old.charCodeAt(prefix) === newText.charCodeAt(prefix))
            ++prefix
        let suffix = 0
        while (suffix < limit - prefix
               && old.charCodeAt(old.length - 1 - suffix) === newText.charCodeAt(newText.length - 1 - suffix))
            ++suffix
        const caret = textArea.cursorPosition
        textArea.remove(prefix, old.length - suffix)
        textArea.insert(prefix, newText.substring(prefix, newText.length - suffix))
        const shift = newText.length - old.length
        textArea.cursorPosition = caret <= prefix ? caret : Math.max(prefix, Math.min(caret + shift, textArea.length))
    }

    function _parseNow() {
        try {
            root.blockSpans = MarkdownBlocks.parseWithSpans(textArea.text || "")
        } catch (e) {
            root.blockSpans = []
        }
        return root.blockSpans
    }

    function _onStoredPageChanged(changedId) {
        if (!changedId || changedId !== root.pageId || root._saving)
            return
        if (DataStore.matchPageContent(changedId, []) === -2) {
            root._keepTextOfDeletedPage()
            return
        }
        const stored = DataStore.getPageContentMarkdown(changedId) || ""
        if (stored === root._baseMarkdown)
            return
        if (root.stripHeaderIfPresent(stored) === textArea.text) {
            root._baseMarkdown = stored
            return
        }
        if (!root.dirty) {
            root._loadingText = true
            root._replaceAllKeepingCaret(root.stripHeaderIfPresent(stored))
            root._loadingText = false
            root._baseMarkdown = stored
            parseTimer.restart()
            return
        }
        // Unsaved edits: both sides go into the text now; the save follows.
        const merged = TextDiff.mergePageText(root._baseMarkdown, textArea.text, stored)
        root._replaceAllKeepingCaret(merged.text)
        root._baseMarkdown = stored
        root.dirty = true
    }

    // The page went elsewhere (another program) while it held unsaved text:
    // it comes back with that text, as an edit that meets a peer's deletion
    // is kept.
    function _keepTextOfDeletedPage() {
        if (!root.dirty || root.pageId === "")
            return
        const text = textArea.text
        if (!DataStore.restoreDeletedPage(root.pageId, titleInput.text, text))
            return
        root._baseMarkdown = text
        root.dirty = false
        saveTimer.stop()
    }

    function _handleKey(event) {
        const key = event.key
        let kind = ""
        if (key === Qt.Key_Backtab || (key === Qt.Key_Tab && (event.modifiers & Qt.ShiftModifier)))
            kind = "backtab"
        else if (key === Qt.Key_Tab)
            kind = "tab"
        else if (key === Qt.Key_Return || key === Qt.Key_Enter)
            kind = "return"
        if (kind !== "") {
            const result = MarkdownSourceEdits.listKeyEdit(textArea.text, textArea.cursorPosition, kind)
            if (!result.handled)
                return
            event.accepted = true
            root._replaceAllKeepingCaret(result.text)
            textArea.cursorPosition = result.cursorPosition
            root.scheduleAutosave()
            return
        }
        if (event.text !== "" || key === Qt.Key_Backspace)
            root.scheduleLater(function() { slashTimer.restart() })
    }

    function _slashCheck() {
        const caret = textArea.cursorPosition
        const filter = MarkdownSourceEdits.slashFilterAt(textArea.text, caret)
        if (filter === null || filter === undefined) {
            root._pendingSlash = null
            slashMenu.close()
            return
        }
        const line = MarkdownSourceEdits.lineRange(textArea.text, caret)
        root._pendingSlash = { start: line.start, end: caret, word: textArea.text.substring(line.start, caret) }
        slashMenu.filterText = filter
        const rect = textArea.cursorRectangle
        const corner = textArea.mapToItem(root, rect.x, rect.y + rect.height)
        slashMenu.desiredX = corner.x
        slashMenu.desiredY = corner.y
        if (!slashMenu.opened)
            slashMenu.open()
    }

    // The span and offsets of the pending slash word, or null when the word
    // is no longer where it was typed.
    function _slashSpan(pending) {
        if (!pending || textArea.text.substring(pending.start, pending.end) !== pending.word)
            return null
        const spans = root._parseNow()
        for (let i = 0; i < spans.length; ++i) {
            const span = spans[i]
            if (span.start <= pending.start && pending.end <= span.end)
                return { span: span, slashStart: pending.start - span.start, slashEnd: pending.end - span.start }
        }
        return null
    }

    function _applySlashCommand(command, pending, insertText) {
        const found = root._slashSpan(pending)
        if (!found)
            return
        const replacement = MarkdownSourceEdits.slashCommandText(found.span.raw || "", found.slashStart, found.slashEnd,
                                                                 command, insertText || "")
        if (replacement === null || replacement === undefined)
            return
        root.replaceRange(found.span.start, found.span.end, replacement)
    }

    function _handleSlashCommand(command) {
        const pending = root._pendingSlash
        if (!command || !pending)
            return
        if (command.type === "date" || command.type === "datetime") {
            if (!root._slashSpan(pending))
                return
            root.pendingDateInsertSpan = { pending: pending, command: command }
            datePicker.selectedDate = new Date()
            datePicker.includeTime = command.type === "datetime"
            datePicker.open()
            return
        }
        const insertText = command.type === "now" ? root.formatLocalDateTime(new Date()) : ""
        root._applySlashCommand(command, pending, insertText)
        root._pendingSlash = null
    }

    function _onDateAccepted(date) {
        const request = root.pendingDateInsertSpan
        root.pendingDateInsertSpan = null
        if (!request)
            return
        const text = datePicker.includeTime ? root.formatLocalDateTime(date) : root.formatLocalDate(date)
        root._applySlashCommand(request.command, request.pending, text)
        root._pendingSlash = null
    }

    function _applyTitle(title) {
        const text = title === undefined || title === null ? "" : String(title)
        // The window's preview of what is being typed comes back as the
        // page title: that is no other title, the edit goes on. Finishing it
        // here wrote the window's state inside its own title binding.
        if (text === titleInput.text)
            return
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

    function _revealCaret() {
        if (!textArea.activeFocus)
            return
        const rect = textArea.cursorRectangle
        const top = textArea.mapToItem(flickable.contentItem, rect.x, rect.y).y
        const y = ScrollMath.contentYToRevealRegion(flickable.contentY, top, top + rect.height, flickable.height,
                                                    ThemeManager.spacingMedium, ThemeManager.spacingMedium)
        flickable.contentY = ScrollMath.clampContentY(y, flickable.contentHeight, flickable.height)
    }

    onPageIdChanged: {
        if (titleInput.activeFocus) {
            root.titleEditingPageId = root.pageId
            root.titleEditingOriginalTitle = titleInput.text
        }
    }
    onPageTitleChanged: root._applyTitle(root.pageTitle)
    Component.onCompleted: root._applyTitle(root.pageTitle)
    Component.onDestruction: root.saveBlocks()

    Connections {
        target: DataStore
        function onPageContentChanged(changedId) { root._onStoredPageChanged(changedId) }
        function onError(message) {
            if (root._saving)
                root._lastStoreError = message
        }
    }

    Timer {
        id: saveTimer
        interval: 750
        onTriggered: root.saveBlocks()
    }

    // The save timer runs only after an edit: a refused save is tried again
    // as often as the block editor's forced flush.
    Timer {
        id: retryTimer
        interval: 2000
        repeat: true
        running: root.dirty && root._saveFailing
        onTriggered: root.saveBlocks()
    }

    Timer {
        id: parseTimer
        interval: 120
        onTriggered: root._parseNow()
    }

    Timer {
        id: slashTimer
        interval: 1
        onTriggered: root._slashCheck()
    }

    Flickable {
        id: flickable
        anchors.fill: parent
        contentWidth: width
        contentHeight: contentColumn.height + 200
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        ColumnLayout {
            id: contentColumn
            x: Math.round((flickable.width - width) / 2)
            width: Math.max(0, Math.min(ThemeManager.editorMaxWidth, flickable.width - 2 * ThemeManager.spacingXXLarge))
            spacing: ThemeManager.spacingMedium

            TextInput {
                id: titleInput
                objectName: "markdownTitleInput"
                Layout.fillWidth: true
                Layout.topMargin: ThemeManager.spacingXLarge
                Layout.bottomMargin: ThemeManager.spacingSmall
                Layout.leftMargin: ThemeManager.spacingSmall
                Layout.rightMargin: ThemeManager.spacingSmall
                color: ThemeManager.text
                selectionColor: ThemeManager.accent
                font.family: ThemeManager.resolvedFontFamily
                font.pixelSize: ThemeManager.fontSizeH1
                font.bold: true
                selectByMouse: true
                clip: true

                Keys.onPressed: (event) => {
                    if (event.key === Qt.Key_Tab || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                        event.accepted = true
                        // At once: the keys typed right after it belong to
                        // the page text, not to the title.
                        root.focusContent()
                    }
                }
                onTextChanged: {
                    if (root.debugSyncUi)
                        console.log("SYNCUI: MarkdownEditor titleInput textChanged pageId=" + root.pageId + " text="
                                    + titleInput.text + " pageTitle=" + root.pageTitle + " willEmit="
                                    + (titleInput.text !== root.pageTitle))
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
                        console.log("SYNCUI: MarkdownEditor titleInput focusChanged pageId=" + root.pageId
                                    + " activeFocus=" + titleInput.activeFocus + " text=" + titleInput.text)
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
                    anchors.fill: parent
                    visible: titleInput.length === 0 && !titleInput.activeFocus
                    text: "Untitled"
                    textFormat: Text.PlainText
                    color: ThemeManager.textPlaceholder
                    font: titleInput.font
                }

                Rectangle {
                    objectName: "markdownTitleRemoteCursor"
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

            Item {
                id: editorWrap
                Layout.fillWidth: true
                // The box grows with the text, so the page scrolls to reach
                // all of it.
                Layout.preferredHeight: Math.max(400, root.height - titleInput.height - 2 * ThemeManager.spacingXXLarge,
                                                 textArea.implicitHeight)

                TextArea {
                    id: textArea
                    objectName: "markdownEditorTextArea"
                    anchors.fill: parent
                    implicitWidth: 0
                    wrapMode: TextEdit.Wrap
                    selectByMouse: true
                    persistentSelection: true
                    textFormat: TextEdit.PlainText
                    color: ThemeManager.text
                    placeholderText: "Write in Markdown..."
                    placeholderTextColor: ThemeManager.textMuted
                    font.family: ThemeManager.resolvedMonoFontFamily
                    font.pixelSize: ThemeManager.fontSizeNormal
                    background: Rectangle {
                        radius: ThemeManager.radiusSmall
                        color: ThemeManager.surface
                        border.width: 1
                        border.color: ThemeManager.border
                    }
                    Component.onCompleted: root.ensureEditorPadding()
                    onWidthChanged: root.ensureEditorPadding()
                    Keys.onPressed: (event) => root._handleKey(event)
                    onTextChanged: {
                        if (!root._loadingText) {
                            root.dirty = true
                            root.lastLocalEditMs = Date.now()
                        }
                        root.scheduleAutosave()
                    }
                    onCursorRectangleChanged: root._revealCaret()

                    LargeTextView { item: textArea }
                }

                Item {
                    id: gutter
                    objectName: "markdownGutter"
                    x: textArea.leftPadding - root._markerColumnWidth + EditorPreferences.gutterPositionPx - 28
                    width: 28
                    height: parent.height

                    Repeater {
                        model: root.blockSpans
                        delegate: Item {
                            id: gutterRow
                            required property var modelData
                            required property int index
                            objectName: "markdownGutterRow_" + index
                            width: 28
                            height: 24
                            y: {
                                void root.blockSpans
                                void textArea.contentHeight
                                void textArea.width
                                return root.blockTopY(gutterRow.index)
                            }

                            Rectangle {
                                anchors.centerIn: parent
                                width: 22
                                height: 22
                                radius: ThemeManager.radiusSmall
                                color: handleMouse.pressed || handleMouse.containsMouse ? ThemeManager.surfaceHover : "transparent"
                                Text {
                                    anchors.centerIn: parent
                                    text: "\u22EE\u22EE"
                                    textFormat: Text.PlainText
                                    color: ThemeManager.textMuted
                                    font.pixelSize: 10
                                }
                                MouseArea {
                                    id: handleMouse
                                    anchors.fill: parent
                                    hoverEnabled: true
                                    cursorShape: Qt.SizeAllCursor
                                    preventStealing: true
                                    onPressed: {
                                        root.draggingBlockIndex = gutterRow.index
                                        root.dragTargetIndex = gutterRow.index
                                    }
                                    onPositionChanged: (mouse) => {
                                        if (!handleMouse.pressed)
                                            return
                                        const p = handleMouse.mapToItem(gutter, mouse.x, mouse.y)
                                        root.dragTargetIndex = root.blockIndexAtY(p.y)
                                        const inView = handleMouse.mapToItem(flickable, mouse.x, mouse.y)
                                        if (inView.y < 24)
                                            flickable.contentY = Math.max(0, flickable.contentY - 18)
                                        else if (inView.y > flickable.height - 24)
                                            flickable.contentY = Math.min(Math.max(0, flickable.contentHeight - flickable.height),
                                                                          flickable.contentY + 18)
                                    }
                                    onReleased: {
                                        const from = root.draggingBlockIndex
                                        const to = root.dragTargetIndex
                                        root.draggingBlockIndex = -1
                                        root.dragTargetIndex = -1
                                        if (from < 0 || to < 0 || from === to)
                                            return
                                        root._replaceAllKeepingCaret(MarkdownSourceEdits.reorderSpans(
                                            root.blockSpans.map(span => span.raw || ""), from, to))
                                        root.scheduleAutosave()
                                    }
                                }
                            }

                            Rectangle {
                                objectName: "markdownGutterTodo_" + gutterRow.index
                                visible: gutterRow.modelData.blockType === "todo"
                                x: parent.width + 6
                                anchors.verticalCenter: parent.verticalCenter
                                width: 16
                                height: 16
                                radius: ThemeManager.radiusSmall
                                color: gutterRow.modelData.checked ? ThemeManager.accent : "transparent"
                                border.width: 2
                                border.color: ThemeManager.border
                                Text {
                                    anchors.centerIn: parent
                                    visible: gutterRow.modelData.checked === true
                                    text: "\u2713"
                                    textFormat: Text.PlainText
                                    color: "white"
                                    font.pixelSize: 10
                                }
                                MouseArea {
                                    anchors.fill: parent
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: root.toggleTodoAt(gutterRow.index)
                                }
                            }

                            Text {
                                objectName: "markdownGutterBullet_" + gutterRow.index
                                visible: gutterRow.modelData.blockType === "bulleted"
                                x: parent.width + 6
                                anchors.verticalCenter: parent.verticalCenter
                                text: "\u2022"
                                textFormat: Text.PlainText
                                color: ThemeManager.textMuted
                                font.pixelSize: 14
                            }
                        }
                    }
                }
            }
        }
    }

    SlashMenu {
        id: slashMenu
        objectName: "markdownSlashMenu"
        z: 9999
        onCommandSelected: (command) => root._handleSlashCommand(command)
    }

    DatePickerPopup {
        id: datePicker
        objectName: "markdownDatePicker"
        z: 10000
        onAccepted: (date) => root._onDateAccepted(date)
        onCanceled: root.pendingDateInsertSpan = null
    }
}
