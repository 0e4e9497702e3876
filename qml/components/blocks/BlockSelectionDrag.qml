import QtQuick
import vorn

// The drag over a block component that starts a selection across blocks.
// It moves nothing itself. On Android with a delay it waits for
// selectionDelayTimer before it selects, and lets a scrolling swipe take the
// pointer instead; elsewhere it takes the pointer over at once.
DragHandler {
    id: drag

    property var editor: null
    // The item whose coordinates the drag reports in (the block component).
    property Item host: parent
    property bool selectionArmed: false
    // The editor asks the platform once for all rows.
    readonly property bool _delayed: drag.editor !== null && drag.editor !== undefined
                                     && drag.editor._android === true && drag.editor.blockSelectDelayMs > 0
    // Made only where a delay applies: a page holds thousands of rows.
    property Timer selectionDelayTimer: drag._delayed ? BlockComponents.selectionDelayTimer.createObject(drag, { drag: drag })
                                                      : null

    function _delayElapsed() {
        if (!drag.active || !drag.editor)
            return
        drag.selectionArmed = true
        drag.editor.startCrossBlockSelection(drag._editorPoint(drag.centroid.pressPosition))
    }

    target: null
    acceptedButtons: Qt.LeftButton
    grabPermissions: _delayed ? PointerHandler.ApprovesTakeOverByAnything
                              : PointerHandler.CanTakeOverFromAnything

    function _editorPoint(point) {
        return drag.host.mapToItem(drag.editor, point.x, point.y)
    }

    onActiveChanged: {
        if (!drag.editor)
            return
        if (drag.active) {
            drag.selectionArmed = !drag._delayed
            if (drag.selectionArmed)
                drag.editor.startCrossBlockSelection(drag._editorPoint(drag.centroid.pressPosition))
            else if (drag.selectionDelayTimer)
                drag.selectionDelayTimer.restart()
            return
        }
        if (drag.selectionDelayTimer)
            drag.selectionDelayTimer.stop()
        if (drag.selectionArmed)
            drag.editor.endCrossBlockSelection()
        drag.selectionArmed = false
    }

    onCentroidChanged: {
        if (drag.active && drag.selectionArmed && drag.editor)
            drag.editor.updateCrossBlockSelection(drag._editorPoint(drag.centroid.position))
    }
}
