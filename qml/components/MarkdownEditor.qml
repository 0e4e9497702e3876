import QtQuick
import QtQuick.Controls
import vorn

// The page editor of the markdown source mode, in its first form: the title
// field and the page's stored text, read-only. It holds no edits of its own,
// so it never writes: `flushIfDirty` stores only unsaved edits, which keeps
// it from writing a text older than the store's over a page.
Item {
    id: root

    property string pageTitle: ""
    property string pageId: ""
    property var availablePages: []
    property bool showRemoteCursor: false
    property var remoteCursors: []
    // Unsaved edits of the loaded page; none while the text is read-only.
    readonly property bool dirty: false

    signal titleEdited(string newTitle)
    signal titleEditingFinished(string pageId, string newTitle)
    signal cursorMoved(int blockIndex, int cursorPos)

    function loadPage(id) {
        if (pageId !== "" && id !== pageId)
            flushIfDirty()
        pageId = id
        textArea.text = _stripHeader(DataStore.getPageContentMarkdown(id))
    }

    function clearPage() {
        pageId = ""
        textArea.text = ""
    }

    // Stores the text as shown for its page.
    function saveBlocks() {
        if (pageId === "")
            return
        DataStore.savePageContentMarkdown(pageId, textArea.text)
    }

    function flushIfDirty() {
        if (dirty)
            saveBlocks()
    }

    function focusContent() {
        textArea.forceActiveFocus()
        textArea.cursorPosition = 0
    }

    function focusSearchResult(blockIndex) {
        focusContent()
    }

    property string _titleEditingPageId: ""
    property string _titleEditingOriginalTitle: ""

    function _stripHeader(markdown) {
        const text = markdown || ""
        const header = "<!-- vorn-blocks v1 -->"
        const trimmed = text.replace(/^\s*\n/, "")
        if (trimmed.startsWith(header))
            return trimmed.substring(header.length).replace(/^\r?\n/, "")
        return text
    }

    Column {
        anchors.fill: parent
        anchors.leftMargin: ThemeManager.spacingXXLarge
        anchors.rightMargin: ThemeManager.spacingXXLarge
        anchors.topMargin: ThemeManager.spacingXLarge
        spacing: ThemeManager.spacingMedium

        TextInput {
            id: titleInput
            objectName: "markdownTitleInput"
            width: parent.width
            text: root.pageTitle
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
        }

        ScrollView {
            width: parent.width
            height: parent.height - titleInput.height - parent.spacing
            clip: true

            TextArea {
                id: textArea
                objectName: "markdownEditorTextArea"
                readOnly: true
                selectByMouse: true
                persistentSelection: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                color: ThemeManager.text
                font.family: ThemeManager.resolvedMonoFontFamily
                font.pixelSize: ThemeManager.fontSizeNormal
                background: Rectangle {
                    radius: ThemeManager.radiusSmall
                    color: ThemeManager.surface
                    border.width: 1
                    border.color: ThemeManager.border
                }
            }
        }
    }
}
