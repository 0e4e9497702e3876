import QtQuick
import vorn

// The gutter of a block row: the whole-row selection strip and the drag
// handle. The row makes it while the pointer is over the row or the gutter,
// or a gutter drag goes on (on touch platforms always).
Item {
    id: gutter

    required property Item row

    objectName: "gutterLayer"
    z: 1
    // Right of the row's indent, as its block component lies.
    x: gutter.row.depth * ThemeManager.blockIndent + ThemeManager.spacingSmall
       + EditorPreferences.gutterPositionPx - 38
    width: 38
    height: gutter.row.height

    // The gutter lies partly left of the row: it stays while the
    // pointer is over it. One on its way out no longer speaks.
    HoverHandler {
        onHoveredChanged: {
            if (gutter.row._gutter === gutter)
                gutter.row._gutterHovered = hovered
        }
    }

    MouseArea {
        id: selectionGutter
        width: 14
        height: parent.height
        hoverEnabled: true
        cursorShape: Qt.IBeamCursor
        preventStealing: true
        onPressed: (mouse) => {
            const row = gutter.row
            mouse.accepted = true
            row._gutterPressed = true
            if (!row.editor)
                return
            if (mouse.modifiers & Qt.ShiftModifier) {
                row.editor.extendBlockRangeSelectionToIndex(row.blockIndex)
                return
            }
            row.editor.startBlockRangeSelection(row.blockIndex)
            row.editor.updateBlockRangeSelectionByEditorY(selectionGutter.mapToItem(row.editor, mouse.x, mouse.y).y)
        }
        onPositionChanged: (mouse) => {
            const row = gutter.row
            if (row.editor && selectionGutter.pressed)
                row.editor.updateBlockRangeSelectionByEditorY(selectionGutter.mapToItem(row.editor, mouse.x, mouse.y).y)
        }
        onReleased: {
            gutter.row._gutterPressed = false
            if (gutter.row.editor)
                gutter.row.editor.endBlockRangeSelection()
        }
        onCanceled: {
            gutter.row._gutterPressed = false
            if (gutter.row.editor)
                gutter.row.editor.endBlockRangeSelection()
        }
    }

    Item {
        x: 14
        width: 24
        height: parent.height

        Rectangle {
            anchors.centerIn: parent
            width: 18
            height: 18
            radius: ThemeManager.radiusSmall
            color: dragHandle.containsMouse ? ThemeManager.surfaceHover : "transparent"

            Text {
                anchors.centerIn: parent
                text: "\u22EE\u22EE"
                textFormat: Text.PlainText
                color: ThemeManager.textMuted
                font.pixelSize: 10
            }
        }

        MouseArea {
            id: dragHandle
            anchors.centerIn: parent
            width: 18
            height: 18
            hoverEnabled: true
            cursorShape: Qt.SizeAllCursor
            preventStealing: true
            onPressed: (mouse) => {
                const row = gutter.row
                row._gutterPressed = true
                if (!row.editor)
                    return
                row.editor.startReorderBlock(row.blockIndex)
                row.editor.updateReorderBlockByEditorY(dragHandle.mapToItem(row.editor, mouse.x, mouse.y).y)
            }
            onPositionChanged: (mouse) => {
                const row = gutter.row
                if (row.editor && dragHandle.pressed)
                    row.editor.updateReorderBlockByEditorY(dragHandle.mapToItem(row.editor, mouse.x, mouse.y).y)
            }
            onReleased: {
                gutter.row._gutterPressed = false
                if (gutter.row.editor)
                    gutter.row.editor.endReorderBlock()
            }
            onCanceled: {
                gutter.row._gutterPressed = false
                if (gutter.row.editor)
                    gutter.row.editor.endReorderBlock()
            }
        }
    }
}
