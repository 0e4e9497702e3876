import QtQuick
import vorn

// One text block: a paragraph, a bulleted item (its bullet is part of its
// text) or any type without a component of its own. Unfocused it shows the
// rendered markup; focused, and a long text always, the plain text with the
// formatting painted over it. Every edit leaves as contentEdited; the block
// never writes the model.
Item {
    id: root

    property string content: ""
    property var editor: null
    property int blockIndex: -1
    property bool multiBlockSelectionActive: false
    // The row's type: a bulleted row shows the "-" that starts each of its
    // items as "•". The stored text keeps "-", which the page codec reads as
    // a list; the two are one character each, so offsets agree.
    property string blockType: ""

    signal contentEdited(string newContent)
    signal enterPressed()
    signal backspaceOnEmpty()
    signal indentRequested()
    signal outdentRequested()
    signal moveUpRequested()
    signal moveDownRequested()
    signal blockFocused()

    property alias textControl: textEdit
    // The editing layer's text for native readers: the text edit's own
    // text property builds the whole text anew after each change.
    readonly property QtObject plainTextSource: textState
    property var inlineRuns: []
    property var typingAttrs: ({})
    property string currentLinkHref: ""
    // A long text stays in the editing layer, which lays out only the lines
    // in view: rendered, it would be one rich-text document laid out whole.
    readonly property bool showRendered: root.editor !== null && root.editor !== undefined
                                         && root.editor.renderBlocksWhenNotFocused === true && !textEdit.activeFocus
                                         && root.content.length <= LargeTextView.LargeLength

    property alias selectionDelayTimer: selectionDrag.selectionDelayTimer

    // What the text blocks built on this one change: the heading, quote and
    // to-do blocks set these and override markdownForRender. The rendered
    // layer is made late (see renderedLoader), so its place, colour and font
    // are set here rather than on the layer itself.
    readonly property Item renderedLayer: renderedLoader.item
    property real renderedX: ThemeManager.spacingSmall
    property real renderedY: ThemeManager.spacingSmall
    property real renderedWidth: Math.max(0, root.width - 2 * ThemeManager.spacingSmall)
    property color renderedColor: ThemeManager.text
    property font renderedFont: ThemeManager.bodyFont
    property string placeholderText: "Type '/' for commands..."
    // Shift+Return breaks the line; else it ends the block as Return does.
    property bool shiftReturnBreaksLine: true
    // Tab, Shift+Tab and Alt+Up/Down indent and move the row; else they go
    // to the text.
    property bool structureKeys: true
    property int taskMarkerStartPos: -1
    property int taskMarkerKeystrokes: 0
    property bool taskMarkerConverting: false

    function markdownForRender() {
        return BlockComponents.paragraphMarkdownForRender(root.content)
    }

    function linkInfoAt(pos) {
        return InlineRichText.linkAt(root.inlineRuns, pos)
    }

    function isExternalHttpLink(link) {
        const text = link === undefined || link === null ? "" : String(link)
        return text.startsWith("http://") || text.startsWith("https://")
    }

    function activateLink(link) {
        if (!root.editor || !link || !link.href)
            return false
        const href = String(link.href)
        if (href.startsWith("vorn://page/")) {
            root.editor.navigateToPage(href.substring("vorn://page/".length))
            return true
        }
        if (isExternalHttpLink(href) && typeof root.editor.externalLinkRequested === "function") {
            root.editor.externalLinkRequested(href)
            return true
        }
        return false
    }

    function editLinkAt(pos) {
        return applyEditorState(InlineRichText.replaceLinkWithMarkdown(textEdit.text, root.inlineRuns, pos))
    }

    function applyEditorState(result) {
        if (!result || result.text === undefined)
            return false
        root._syncingFromModel = true
        const text = result.text || ""
        if (textEdit.text !== text)
            textEdit.text = text
        root.inlineRuns = result.runs || []
        textState.adopt(text, root.inlineRuns)
        root._syncingFromModel = false
        root._emitContent()
        BlockKeys.scheduleLater(function() {
            textEdit.forceActiveFocus()
            if (result.selectionStart !== undefined && result.selectionEnd !== undefined)
                textEdit.select(result.selectionStart, result.selectionEnd)
            if (result.cursorPosition !== undefined)
                textEdit.cursorPosition = Math.max(0, Math.min(result.cursorPosition, textEdit.length))
        })
        return true
    }

    function maybeConvertTaskMarker() {
        if (root.taskMarkerConverting || root.taskMarkerStartPos < 0)
            return
        if (root.taskMarkerKeystrokes > 10) {
            root.taskMarkerStartPos = -1
            root.taskMarkerKeystrokes = 0
            return
        }
        const start = root.taskMarkerStartPos
        if (textEdit.cursorPosition !== start + 3)
            return
        const marker = textEdit.getText(start, start + 3)
        if (!/^\[[\s xX]\]$/.test(marker))
            return
        const mark = marker.charAt(1)
        root.taskMarkerConverting = true
        textEdit.remove(start, start + 3)
        textEdit.insert(start, (mark === "x" || mark === "X") ? "\u2611" : "\u2610")
        textEdit.cursorPosition = start + 1
        root.taskMarkerConverting = false
        root.taskMarkerStartPos = -1
        root.taskMarkerKeystrokes = 0
    }

    function scheduleLater(callback) {
        BlockKeys.scheduleLater(callback)
    }

    property bool _syncingFromModel: false
    property string _renderedHtml: ""
    property string _renderedSource: ""
    property string _hoveredLink: ""
    property point _hoveredPoint: Qt.point(0, 0)
    property bool _pointerOnRendered: false
    property bool _renderedMade: false
    readonly property bool _renderReached: !root.editor || root.editor.renderedRowLimit === undefined
                                           || root.blockIndex < root.editor.renderedRowLimit

    // The link menu and tool tip are made on first use, then kept: a page
    // holds thousands of rows and few ever show them. Their components are
    // shared by all text blocks (BlockComponents).
    property QtObject _linkContextMenu: null
    property QtObject _linkToolTip: null

    function _linkMenu() {
        if (!root._linkContextMenu)
            root._linkContextMenu = BlockComponents.part("blocks/LinkContextMenu").createObject(root, { block: root })
        return root._linkContextMenu
    }

    function _linkTip() {
        if (!root._linkToolTip)
            root._linkToolTip = BlockComponents.part("blocks/LinkToolTip").createObject(root, { block: root })
        return root._linkToolTip
    }

    function _hideLinkToolTip() {
        if (root._linkToolTip)
            root._linkToolTip.hide()
    }

    // The row's text, its plain text and its markup stay native (textState):
    // read into script on each key, a long block's copies kept the script
    // collector busy and the process's memory growing.
    function _syncFromMarkup() {
        if (root._syncingFromModel)
            return
        root._syncingFromModel = true
        const applied = textState.applyMarkupFrom(root, "content")
        if (applied.changed)
            root.inlineRuns = applied.runs || []
        root._syncingFromModel = false
    }

    function _onTextEdited() {
        if (root._syncingFromModel)
            return
        const result = textState.takeEdit(root.inlineRuns, root.typingAttrs, textEdit.cursorPosition)
        if (result.changed) {
            root.inlineRuns = result.runs || []
            if (result.typingAttrs !== undefined)
                root.typingAttrs = result.typingAttrs || ({})
            root._emitContent()
        }
        root.maybeConvertTaskMarker()
    }

    // Set while an edit is handed on: the editor writes it into the row
    // before the call returns, and that echo is known without reading it.
    property bool _emitting: false
    readonly property bool writingContent: root._emitting
    // In an editor the row's new text goes to the model natively, and the
    // row does not pass contentEdited on (see Block).
    readonly property bool writesThroughEditor: root.editor !== null && root.editor !== undefined
                                                && typeof root.editor.handleBlockContentEditedFrom === "function"

    function _emitContent() {
        root._emitting = true
        try {
            if (root.writesThroughEditor)
                root.editor.handleBlockContentEditedFrom(root.blockIndex, textState, "markup",
                                                         textState.lengthBefore, textState.length)
            root.contentEdited(textState.markup)
        } finally {
            root._emitting = false
        }
    }

    // The rendered markup is worked out only while it shows: typing in the
    // editing layer does not render the block on every key.
    function _refreshRendered() {
        if (!root.showRendered || !root._renderReached || root._renderedSource === root.content)
            return
        root._renderedSource = root.content
        root._renderedHtml = ThemeManager.themedLinks(Cmark.toHtml(root.markdownForRender()))
    }

    function _handleKey(event) {
        if (BlockKeys.isSelectionStep(event)) {
            BlockKeys.editorPass(root, event)
            return
        }
        const ctrl = (event.modifiers & Qt.ControlModifier) !== 0
        if (ctrl && (event.key === Qt.Key_Return || event.key === Qt.Key_Enter)) {
            event.accepted = root.activateLink(root.linkInfoAt(textEdit.cursorPosition))
            return
        }
        if (ctrl && event.key === Qt.Key_E) {
            event.accepted = root.editLinkAt(textEdit.cursorPosition)
            return
        }
        if (BlockKeys.editorPass(root, event))
            return
        if (event.text === "[") {
            root.taskMarkerStartPos = textEdit.cursorPosition
            root.taskMarkerKeystrokes = 0
        }
        if (root.taskMarkerStartPos >= 0 && event.text !== "")
            root.taskMarkerKeystrokes += 1
        if (BlockKeys.routeCommon(root, textEdit, event, true, true))
            return
        // Text the editor did not take as blocks or a picture is pasted
        // natively: a long text then goes into few document blocks.
        if (event.matches(StandardKey.Paste)) {
            event.accepted = textState.pasteClipboardText()
            return
        }
        if (event.key === Qt.Key_Backspace && textEdit.length === 0) {
            event.accepted = true
            root.backspaceOnEmpty()
        } else if (!root.structureKeys) {
            return
        } else if (event.key === Qt.Key_Tab && !(event.modifiers & Qt.ShiftModifier)) {
            event.accepted = true
            root.indentRequested()
        } else if (event.key === Qt.Key_Backtab || (event.key === Qt.Key_Tab && (event.modifiers & Qt.ShiftModifier))) {
            event.accepted = true
            root.outdentRequested()
        } else if ((event.modifiers & Qt.AltModifier) && event.key === Qt.Key_Up) {
            event.accepted = true
            root.moveUpRequested()
        } else if ((event.modifiers & Qt.AltModifier) && event.key === Qt.Key_Down) {
            event.accepted = true
            root.moveDownRequested()
        }
    }

    // Return and keypad Enter without Control or Shift end the block's line:
    // the editor decides what Enter does. Shift+Return breaks the line.
    function _handleReturn(event) {
        const ctrl = (event.modifiers & Qt.ControlModifier) !== 0
        if (ctrl) {
            // Not taken: the general key handler sees it next.
            event.accepted = root.activateLink(root.linkInfoAt(textEdit.cursorPosition))
            return
        }
        if ((event.modifiers & Qt.ShiftModifier) && root.shiftReturnBreaksLine) {
            event.accepted = false
            return
        }
        event.accepted = true
        root.enterPressed()
    }

    implicitHeight: Math.max(32, (root.showRendered && renderedLoader.item ? renderedLoader.item.implicitHeight
                                                                         : textEdit.contentHeight)
                                 + 2 * ThemeManager.spacingSmall)

    // Before completion the text layers may not have their width yet:
    // laying the text out at width 0 and again at the real width would
    // double the cost of every row of a page.
    property bool _completed: false
    onContentChanged: {
        if (!root._completed)
            return
        root._syncFromMarkup()
        root._refreshRendered()
    }
    onShowRenderedChanged: if (root._completed) root._refreshRendered()
    on_RenderReachedChanged: if (root._completed) root._refreshRendered()
    Component.onCompleted: {
        root._completed = true
        root._syncFromMarkup()
        root._refreshRendered()
    }

    // The rendered layer is made when the row is unfocused and the editor
    // has reached it in its staged rendering of a newly loaded page (see
    // BlockEditor.renderedRowLimit); until then the plain editing layer
    // stands in, so the row is never blank. The layers are Loaders, not
    // objects made from script: a layer made by createObject while the row
    // itself was being completed left Qt 6.4's context tree unsound, and the
    // window's teardown later crashed in it.
    Loader {
        id: renderedLoader
        x: root.renderedX
        y: root.renderedY
        width: root.renderedWidth
        // Once made it stays: focus moves in and out of a row often.
        active: root._renderReached && (root.showRendered || root._renderedMade)
        visible: root.showRendered
        onLoaded: root._renderedMade = true
        sourceComponent: Text {
            id: rendered
            objectName: "renderedLayer"
            textFormat: Text.RichText
            text: root._renderedHtml
            color: root.renderedColor
            linkColor: ThemeManager.accent
            font: root.renderedFont
            wrapMode: Text.Wrap

            MouseArea {
                id: renderedMouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.IBeamCursor
                acceptedButtons: Qt.LeftButton

                onPositionChanged: (mouse) => {
                    const link = rendered.linkAt(mouse.x, mouse.y) || ""
                    root._hoveredPoint = renderedMouse.mapToItem(root, mouse.x, mouse.y)
                    root._pointerOnRendered = true
                    if (link === root._hoveredLink)
                        return
                    root._hoveredLink = link
                    root._hideLinkToolTip()
                    if (link !== "")
                        root._linkTip().startWaiting()
                }
                onExited: {
                    root._pointerOnRendered = false
                    root._hoveredLink = ""
                    root._hideLinkToolTip()
                }
                onClicked: (mouse) => {
                    if (!root.editor)
                        return
                    const link = rendered.linkAt(mouse.x, mouse.y) || ""
                    root._hideLinkToolTip()
                    const ctrl = (mouse.modifiers & Qt.ControlModifier) !== 0
                    if (link.startsWith("vorn://date/") && typeof root.editor.openDateEditor === "function") {
                        root.editor.openDateEditor(root.blockIndex, link.substring("vorn://date/".length))
                    } else if (ctrl && link.startsWith("vorn://page/")) {
                        root.editor.navigateToPage(link.substring("vorn://page/".length))
                    } else if (ctrl && root.isExternalHttpLink(link)
                               && typeof root.editor.externalLinkRequested === "function") {
                        root.editor.externalLinkRequested(link)
                    } else {
                        // The caret goes where the click landed (read in the
                        // editing layer's layout), so typing lands there and
                        // not where the caret last was.
                        const point = renderedMouse.mapToItem(textEdit, mouse.x, mouse.y)
                        textEdit.cursorPosition = textEdit.positionAt(point.x, point.y)
                        textEdit.forceActiveFocus()
                    }
                }
            }
        }
    }

    TextEdit {
        id: textEdit
        objectName: "editingLayer"
        x: ThemeManager.spacingSmall
        y: ThemeManager.spacingSmall
        width: Math.max(0, root.width - 2 * ThemeManager.spacingSmall)
        visible: !root.showRendered || renderedLoader.item === null
        textFormat: TextEdit.PlainText
        color: ThemeManager.text
        selectionColor: ThemeManager.accent
        selectedTextColor: "#ffffff"
        font.family: ThemeManager.resolvedFontFamily
        font.pixelSize: ThemeManager.fontSizeNormal
        wrapMode: TextEdit.Wrap
        selectByMouse: true
        persistentSelection: true

        Keys.onShortcutOverride: (event) => BlockKeys.shortcutOverride(root, event)
        Keys.onReturnPressed: (event) => root._handleReturn(event)
        Keys.onEnterPressed: (event) => root._handleReturn(event)
        Keys.onPressed: (event) => root._handleKey(event)
        onTextChanged: root._onTextEdited()
        onActiveFocusChanged: {
            if (textEdit.activeFocus)
                root.blockFocused()
        }

        LargeTextView { item: textEdit }
        TextBlockState {
            id: textState
            item: textEdit
            bulleted: root.blockType === "bulleted"
        }
        onCursorPositionChanged: {
            // A typed character moves the caret before the text change is
            // reported: the runs are not moved yet, so the attributes at the
            // new caret would be read from the old text.
            if (!root._syncingFromModel && textEdit.length === textState.length && textState.showsHeldText())
                root.typingAttrs = InlineRichText.attrsAt(root.inlineRuns, textEdit.cursorPosition)
        }

        // The painter of the runs, the link menu's tap and the placeholder
        // matter only while the editing layer shows; most rows of a page
        // show their rendered layer, and a painter per row is costly.
        Loader {
            anchors.fill: parent
            active: !root.showRendered
            sourceComponent: Item {
                InlineRichTextHighlighter {
                    document: textEdit.textDocument
                    runs: root.inlineRuns
                    linkColor: ThemeManager.accent
                }

                TapHandler {
                    acceptedButtons: Qt.RightButton
                    onTapped: function(eventPoint, button) {
                        const pos = textEdit.positionAt(eventPoint.position.x, eventPoint.position.y)
                        const link = root.linkInfoAt(pos)
                        if (!link || !link.href)
                            return
                        textEdit.forceActiveFocus()
                        textEdit.cursorPosition = Math.max(link.start, Math.min(pos, link.end))
                        root.currentLinkHref = link.href
                        root._linkMenu().popup(textEdit, eventPoint.position.x, eventPoint.position.y)
                    }
                }

                Text {
                    objectName: "paragraphPlaceholder"
                    anchors.fill: parent
                    visible: textEdit.length === 0 && !textEdit.activeFocus
                    text: root.placeholderText
                    textFormat: Text.PlainText
                    color: ThemeManager.textPlaceholder
                    font: textEdit.font
                    elide: Text.ElideRight
                }
            }
        }
    }

    BlockSelectionDrag {
        id: selectionDrag
        editor: root.editor
    }
}
