import QtQuick
import vorn

// Side-by-side columns of plain text in one row. The number of columns
// comes from the content. Content the block cannot read (a peer's newer or
// damaged form) is shown as empty columns that take no typing, so it is
// never overwritten; writing keeps the stored object's other keys.
Item {
    id: root

    property string content: ""
    property var editor: null
    property int blockIndex: -1

    signal contentEdited(string newContent)
    signal enterPressed()
    signal backspaceOnEmpty()
    signal blockFocused()

    property alias textControl: keyCatcher
    property var colTexts: []
    property bool updatingFromModel: false
    readonly property bool writable: root._writable
    property alias selectionDelayTimer: selectionDrag.selectionDelayTimer

    function loadFromContent() {
        root.updatingFromModel = true
        const read = BlockContent.readColumns(root.content || "")
        root._writable = read.writable === true
        root.colTexts = read.cols
        root.updatingFromModel = false
    }

    function _columnEdited(index, text) {
        if (root.updatingFromModel || !root._writable || root.colTexts[index] === text)
            return
        const next = root.colTexts.slice()
        next[index] = text
        root.colTexts = next
        const json = BlockContent.writeColumns(root.content || "", next)
        if (json !== root.content)
            root.contentEdited(json)
    }

    property bool _writable: true

    // The caret into a column, at the end of its text; false when there is
    // no such column.
    function focusColumn(index) {
        const column = columnRepeater.itemAt(index)
        if (!column)
            return false
        column.focusEdit()
        return true
    }

    implicitHeight: {
        let tallest = 0
        for (let i = 0; i < columnRepeater.count; ++i) {
            const column = columnRepeater.itemAt(i)
            if (column)
                tallest = Math.max(tallest, column.textContentHeight)
        }
        return Math.max(80, tallest + 4 * ThemeManager.spacingSmall)
    }

    onContentChanged: root.loadFromContent()
    Component.onCompleted: root.loadFromContent()

    // One router for all columns: each key sets the column it came from.
    // The columns report their focus themselves.

    Rectangle {
        anchors.fill: parent
        radius: ThemeManager.radiusSmall
        color: ThemeManager.surface
        border.width: 1
        border.color: ThemeManager.border
    }

    Row {
        id: columnsRow
        x: ThemeManager.spacingSmall
        y: ThemeManager.spacingSmall
        width: Math.max(0, root.width - 2 * ThemeManager.spacingSmall)
        height: Math.max(0, root.height - 2 * ThemeManager.spacingSmall)
        spacing: ThemeManager.spacingMedium

        Repeater {
            id: columnRepeater
            model: root.colTexts.length

            Rectangle {
                id: column
                required property int index
                readonly property real textContentHeight: columnEdit.contentHeight

                objectName: "column_" + index
                width: root.colTexts.length > 0
                       ? Math.max(0, (columnsRow.width - columnsRow.spacing * (root.colTexts.length - 1))
                                     / root.colTexts.length) : 0
                height: columnsRow.height
                radius: ThemeManager.radiusSmall
                color: ThemeManager.background
                border.width: 1
                border.color: ThemeManager.border

                function focusEdit() {
                    columnEdit.forceActiveFocus()
                    columnEdit.cursorPosition = columnEdit.length
                }

                function caretOnEdgeLine(key) {
                    const r = columnEdit.cursorRectangle
                    return key === Qt.Key_Up ? Math.abs(r.y) <= 0.5
                                             : Math.abs(r.y + r.height - columnEdit.contentHeight) <= 0.5
                }

                function handleReturn(event) {
                    if (event.modifiers & Qt.ShiftModifier) {
                        event.accepted = false
                        return
                    }
                    root.enterPressed()
                }

                function handleKey(event) {
                    if (BlockKeys.isSelectionStep(event)) {
                        BlockKeys.editorPass(root, event)
                        return
                    }
                    if (BlockKeys.editorPass(root, event))
                        return
                    // A column leaves the block only from its first or last line.
                    const navigates = (event.key === Qt.Key_Up || event.key === Qt.Key_Down)
                                      && column.caretOnEdgeLine(event.key)
                    if (BlockKeys.routeCommon(root, columnEdit, event, false, navigates))
                        return
                    if (event.key === Qt.Key_Backspace && columnEdit.length === 0 && root.colTexts.length === 1) {
                        event.accepted = true
                        root.backspaceOnEmpty()
                    }
                }

                TextEdit {
                    id: columnEdit
                    objectName: "columnEdit"
                    x: ThemeManager.spacingSmall
                    y: ThemeManager.spacingSmall
                    width: Math.max(0, column.width - 2 * ThemeManager.spacingSmall)
                    height: Math.max(0, column.height - 2 * ThemeManager.spacingSmall)
                    text: root.colTexts[column.index] || ""
                    readOnly: !root._writable
                    textFormat: TextEdit.PlainText
                    color: ThemeManager.text
                    selectionColor: ThemeManager.accent
                    selectedTextColor: "#ffffff"
                    font.family: ThemeManager.resolvedFontFamily
                    font.pixelSize: ThemeManager.fontSizeNormal
                    wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                    selectByMouse: true
                    persistentSelection: true

                    onActiveFocusChanged: {
                        if (columnEdit.activeFocus)
                            root.blockFocused()
                    }
                    Keys.onShortcutOverride: (event) => BlockKeys.shortcutOverride(root, event)
                    Keys.onReturnPressed: (event) => column.handleReturn(event)
                    Keys.onEnterPressed: (event) => column.handleReturn(event)
                    Keys.onPressed: (event) => column.handleKey(event)
                    onTextChanged: root._columnEdited(column.index, columnEdit.text)
                }
            }
        }
    }

    // The row's text control for the editor: always empty, so a cross-block
    // selection copies the whole block. The editor puts the caret here when
    // it focuses the row (a selection step, undo, a jump): the editor's keys
    // and Up and Down still work from here, so the caret never sticks.
    TextEdit {
        id: keyCatcher
        visible: false
        readOnly: true
        textFormat: TextEdit.PlainText

        onActiveFocusChanged: {
            if (keyCatcher.activeFocus)
                root.blockFocused()
        }
        Keys.onShortcutOverride: (event) => BlockKeys.shortcutOverride(root, event)
        Keys.onPressed: (event) => {
            if (BlockKeys.isSelectionStep(event)) {
                BlockKeys.editorPass(root, event)
                return
            }
            if (BlockKeys.editorPass(root, event))
                return
            BlockKeys.routeCommon(root, keyCatcher, event, false, true)
        }
    }

    BlockSelectionDrag {
        id: selectionDrag
        editor: root.editor
    }
}
