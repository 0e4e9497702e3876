import QtQuick
import vorn

// A toggle: an arrow that asks the editor to flip the row's collapsed flag,
// and one line of summary with inline formatting, always shown as it is
// edited. The summary never holds a line break: Return and keypad Enter end
// the block, and a pasted line break becomes a blank, since a stored toggle
// line with a break in it would fall apart into paragraphs.
Item {
    id: root

    property string content: ""
    property bool isCollapsed: true
    property var editor: null
    property int blockIndex: -1
    property bool multiBlockSelectionActive: false

    signal contentEdited(string newContent)
    signal enterPressed()
    signal collapseToggled()
    signal blockFocused()

    property alias textControl: textEdit
    property var inlineRuns: []
    property var typingAttrs: ({})
    property alias selectionDelayTimer: selectionDrag.selectionDelayTimer

    function _syncFromMarkup() {
        const markup = root.content || ""
        if (root._syncingFromModel || markup === root._lastAppliedMarkup)
            return
        root._syncingFromModel = true
        const parsed = InlineRichText.parse(markup)
        const text = parsed && parsed.text !== undefined ? parsed.text : ""
        root.inlineRuns = parsed && parsed.runs ? parsed.runs : []
        root._lastAppliedMarkup = markup
        root._lastPlainText = text
        if (textEdit.text !== text)
            textEdit.text = text
        root._syncingFromModel = false
    }

    property string _lastAppliedMarkup: ""
    property string _lastPlainText: ""
    property bool _syncingFromModel: false

    function _onTextEdited() {
        if (root._syncingFromModel)
            return
        const text = textEdit.text
        if (/[\r\n\u2028\u2029]/.test(text)) {
            // Comes back here with the blanks in place, and is reported then.
            const caret = textEdit.cursorPosition
            textEdit.text = text.replace(/\r\n|[\r\n\u2028\u2029]/g, " ")
            textEdit.cursorPosition = Math.min(caret, textEdit.length)
            return
        }
        if (text === root._lastPlainText)
            return
        const result = InlineRichText.reconcileTextChange(root._lastPlainText, text, root.inlineRuns,
                                                          root.typingAttrs, textEdit.cursorPosition)
        if (result && result.runs !== undefined)
            root.inlineRuns = result.runs || []
        if (result && result.typingAttrs !== undefined)
            root.typingAttrs = result.typingAttrs || ({})
        root._lastPlainText = text
        const markup = InlineRichText.serialize(text, root.inlineRuns)
        root._lastAppliedMarkup = markup
        root.contentEdited(markup)
    }

    function _handleKey(event) {
        if (BlockKeys.isSelectionStep(event)) {
            BlockKeys.editorPass(root, event)
            return
        }
        if (BlockKeys.editorPass(root, event))
            return
        BlockKeys.routeCommon(root, textEdit, event, true, false)
    }

    implicitHeight: Math.max(32, textEdit.contentHeight + 2 * ThemeManager.spacingSmall)

    onContentChanged: root._syncFromMarkup()
    Component.onCompleted: root._syncFromMarkup()


    Text {
        id: arrow
        objectName: "toggleArrow"
        x: ThemeManager.spacingSmall
        y: Math.round((root.height - height) / 2)
        text: root.isCollapsed ? "\u25B6" : "\u25BC"
        textFormat: Text.PlainText
        color: ThemeManager.textSecondary
        font.pixelSize: 10

        MouseArea {
            anchors.fill: parent
            anchors.margins: -4
            cursorShape: Qt.PointingHandCursor
            onClicked: root.collapseToggled()
        }
    }

    TextEdit {
        id: textEdit
        objectName: "editingLayer"
        x: arrow.x + arrow.width + ThemeManager.spacingSmall
        y: Math.round((root.height - height) / 2)
        width: Math.max(0, root.width - x - ThemeManager.spacingSmall)
        textFormat: TextEdit.PlainText
        color: ThemeManager.text
        selectionColor: ThemeManager.accent
        selectedTextColor: "#ffffff"
        font.family: ThemeManager.resolvedFontFamily
        font.pixelSize: ThemeManager.fontSizeNormal
        wrapMode: TextEdit.Wrap
        selectByMouse: true
        persistentSelection: true

        onActiveFocusChanged: {
            if (textEdit.activeFocus)
                root.blockFocused()
        }
        Keys.onShortcutOverride: (event) => BlockKeys.shortcutOverride(root, event)
        Keys.onReturnPressed: (event) => root.enterPressed()
        Keys.onEnterPressed: (event) => root.enterPressed()
        Keys.onPressed: (event) => root._handleKey(event)
        onTextChanged: root._onTextEdited()
        onCursorPositionChanged: {
            // As in the paragraph: the caret moves before the text change
            // is reported, so only a caret over the known text reads runs.
            if (!root._syncingFromModel && textEdit.length === root._lastPlainText.length
                    && textEdit.getText(0, textEdit.length) === root._lastPlainText)
                root.typingAttrs = InlineRichText.attrsAt(root.inlineRuns, textEdit.cursorPosition)
        }

        InlineRichTextHighlighter {
            document: textEdit.textDocument
            runs: root.inlineRuns
            linkColor: ThemeManager.accent
        }

        Text {
            anchors.fill: parent
            visible: textEdit.length === 0 && !textEdit.activeFocus
            text: "Toggle"
            textFormat: Text.PlainText
            color: ThemeManager.textPlaceholder
            font: textEdit.font
            elide: Text.ElideRight
        }
    }

    BlockSelectionDrag {
        id: selectionDrag
        editor: root.editor
    }
}
