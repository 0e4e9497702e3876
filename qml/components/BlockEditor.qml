import QtQuick
import QtQuick.Controls
import vorn

// The page editor in block mode, in its first form: the page's load and save
// cycle with both autosave timers, the title field, and the blocks shown as a
// plain read-only list. Edits reach the model through `blocksModel` and
// `scheduleAutosave()`.
FocusScope {
    id: root

    property string pageId: ""
    property string pageTitle: ""
    property var availablePages: []
    property int topLeftReservedWidth: 0
    property int topRightReservedWidth: 0
    property bool realtimeSyncEnabled: false
    property bool debugSyncUi: false
    property bool showRemoteCursor: false
    property string remoteCursorPageId: ""
    property int remoteCursorBlockIndex: -1
    property int remoteCursorPos: -1
    property var remoteCursors: []
    property bool pendingRemoteRefresh: false
    property int currentBlockIndex: -1
    property bool dirty: false
    property double lastLocalEditMs: 0
    property string lastSavedMarkdown: ""
    property double lastSavedAtMs: 0
    property alias blocksModel: blockModel

    signal blockFocused(int index)
    signal cursorMoved(int blockIndex, int cursorPos)
    signal contentSaved(string pageId)
    signal titleEdited(string newTitle)
    signal titleEditingFinished(string pageId, string newTitle)
    signal externalLinkRequested(string url)
    signal navigateToPage(string targetPageId)
    signal createChildPageInlineRequested(string title, int blockIndex, int replaceStart, int replaceEnd)
    signal showPagePicker(int blockIndex)
    signal createChildPageRequested(string title, int blockIndex)

    function loadPage(id) {
        if (_debugSearchUi)
            console.log("SEARCHUI: BlockEditor.loadPage id=", id, "current=", pageId)
        // The page already loaded is reloaded without a save: the host hands
        // it back this way after the markdown editor stored its text.
        if (pageId !== "" && id !== pageId)
            saveBlocks()
        pageId = id
        blockModel.clearUndoStack()
        blockModel.clear()
        if (!loadMarkdownFromStorage(id))
            _appendEmptyParagraph()
        dirty = false
    }

    function clearPage() {
        pendingRemoteRefresh = false
        dirty = false
        pageId = ""
        blockModel.clearUndoStack()
        blockModel.clear()
    }

    function saveBlocks() {
        if (pageId === "")
            return
        try {
            const markdown = blockModel.serializeContentToMarkdown()
            // Set before the store call, which reports the change back at once.
            lastSavedMarkdown = markdown
            lastSavedAtMs = Date.now()
            DataStore.savePageContentMarkdown(pageId, markdown)
            if (debugSyncUi)
                console.log("SYNCUI: BlockEditor contentSaved pageId=", pageId, "realtime=", realtimeSyncEnabled)
            contentSaved(pageId)
        } catch (e) {
            console.log("Error saving blocks:", e)
        }
    }

    function flushIfDirty() {
        if (debugSyncUi)
            console.log("SYNCUI: BlockEditor flushIfDirty pageId=", pageId, "dirty=", dirty)
        if (!dirty)
            return
        saveBlocks()
        dirty = false
    }

    function scheduleAutosave() {
        lastLocalEditMs = Date.now()
        dirty = true
        if (debugSyncUi)
            console.log("SYNCUI: BlockEditor scheduleAutosave pageId=", pageId, "realtime=", realtimeSyncEnabled,
                        "at=", lastLocalEditMs)
        saveTimer.restart()
    }

    function loadFromMarkdown(markdown) {
        blockModel.clear()
        return blockModel.loadFromMarkdown(markdown === undefined ? "" : markdown)
    }

    function loadMarkdownFromStorage(id) {
        try {
            const markdown = DataStore.getPageContentMarkdown(id)
            if (!markdown)
                return false
            return loadFromMarkdown(markdown)
        } catch (e) {
            console.log("Error loading blocks:", e)
            return false
        }
    }

    function focusContent() {
        if (blockModel.count > 0)
            _focusRow(0)
    }

    function focusDocumentEnd() {
        if (blockModel.count > 0) {
            _focusRow(blockModel.count - 1)
            blockList.positionViewAtEnd()
        }
    }

    function focusBlockAt(idx, cursorPos) {
        if (idx >= 0 && idx < blockModel.count)
            _focusRow(idx)
    }

    function focusBlockAtDeferred(idx, cursorPos) {
        focusBlockAt(idx, cursorPos)
    }

    function focusSearchResult(blockId, blockIndex) {
        let row = blockIndex >= 0 ? blockIndex : -1
        if (row < 0 && blockId) {
            for (let i = 0; i < blockModel.count; ++i) {
                if (blockModel.blockId(i) === blockId) {
                    row = i
                    break
                }
            }
        }
        if (row >= 0 && row < blockModel.count) {
            _focusRow(row)
            blockList.positionViewAtIndex(row, ListView.Center)
        } else {
            focusContent()
        }
    }

    readonly property bool _debugSearchUi: Qt.application.arguments.indexOf("--debug-search-ui") >= 0
    property string _titleEditingPageId: ""
    property string _titleEditingOriginalTitle: ""

    function _focusRow(row) {
        currentBlockIndex = row
        blockList.currentIndex = row
        blockList.forceActiveFocus()
        blockFocused(row)
    }

    function _appendEmptyParagraph() {
        blockModel.append({ "blockType": "paragraph", "content": "", "depth": 0, "checked": false,
                            "collapsed": false, "language": "", "headingLevel": 0 })
        blockModel.clearUndoStack() // the empty paragraph is not an undo step
    }

    // A stored change of the open page: the editor's own echo and changes
    // that arrive while edits are unsaved leave the model alone; the save of
    // those edits writes the editor's text anyway.
    function _reloadFromStorage() {
        const markdown = DataStore.getPageContentMarkdown(pageId)
        if (!blockModel.replaceMarkdownContentIfBlockShapeUnchanged(markdown)) {
            if (!loadFromMarkdown(markdown))
                _appendEmptyParagraph()
        }
    }

    BlockModel {
        id: blockModel
        objectName: "blockModel"
    }

    Timer {
        id: saveTimer
        interval: root.realtimeSyncEnabled ? 1 : 1000
        onTriggered: root.flushIfDirty()
    }

    Timer {
        id: maxFlushTimer
        interval: root.realtimeSyncEnabled ? 50 : 2000
        repeat: true
        running: root.dirty
        onTriggered: root.flushIfDirty()
    }

    Connections {
        target: DataStore
        function onPageContentChanged(changedPageId) {
            if (changedPageId === "" || changedPageId !== root.pageId || root.dirty)
                return
            if (DataStore.getPageContentMarkdown(changedPageId) === root.lastSavedMarkdown)
                return
            root._reloadFromStorage()
        }
    }

    Column {
        id: contentColumn
        anchors.fill: parent
        anchors.leftMargin: ThemeManager.spacingXXLarge
        anchors.rightMargin: ThemeManager.spacingXXLarge
        anchors.topMargin: ThemeManager.spacingXLarge
        spacing: ThemeManager.spacingLarge

        TextEdit {
            id: titleInput
            objectName: "titleInput"
            width: parent.width
            text: root.pageTitle
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            selectByMouse: true
            color: ThemeManager.text
            font.family: ThemeManager.resolvedFontFamily
            font.pixelSize: ThemeManager.fontSizeH1
            font.bold: true

            Text {
                anchors.fill: parent
                text: "Untitled"
                textFormat: Text.PlainText
                color: ThemeManager.textPlaceholder
                font: titleInput.font
                visible: titleInput.text.length === 0 && !titleInput.activeFocus
            }

            onTextChanged: {
                if (text !== root.pageTitle)
                    root.titleEdited(text)
                if (activeFocus)
                    root.cursorMoved(-1, cursorPosition)
            }
            onCursorPositionChanged: {
                if (activeFocus)
                    root.cursorMoved(-1, cursorPosition)
            }
            onActiveFocusChanged: {
                if (activeFocus) {
                    root._titleEditingPageId = root.pageId
                    root._titleEditingOriginalTitle = text
                    root.cursorMoved(-1, cursorPosition)
                    return
                }
                root.cursorMoved(-1, -1)
                if (root._titleEditingPageId !== "" && text !== root._titleEditingOriginalTitle)
                    root.titleEditingFinished(root._titleEditingPageId, text)
                root._titleEditingPageId = ""
                root._titleEditingOriginalTitle = ""
            }
            Keys.onPressed: event => {
                if (event.key === Qt.Key_Tab || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                    event.accepted = true
                    Qt.callLater(root.focusContent)
                }
            }
        }

        ListView {
            id: blockList
            objectName: "blockList"
            width: parent.width
            height: parent.height - titleInput.height - parent.spacing
            clip: true
            model: blockModel
            spacing: ThemeManager.spacingTiny
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            delegate: Text {
                required property int index
                required property string content
                required property int depth
                width: ListView.view.width - x
                x: depth * ThemeManager.blockIndent
                text: content
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: ThemeManager.text
                font.family: ThemeManager.resolvedFontFamily
                font.pixelSize: ThemeManager.fontSizeNormal
            }
        }
    }
}
