pragma Singleton
import QtQuick

// The key pipeline every block component shares around its text control,
// and the deferred-call helper: the editor sees each key first, then
// cross-block copy, paste through the editor and moving to the block above
// or below. One instance for all rows; a component passes itself: its
// `editor`, `blockIndex`, `multiBlockSelectionActive` (when it has one) and
// the control the keys arrived at.
QtObject {
    id: keys

    function scheduleLater(callback) {
        if (typeof dududAdeSafeMode !== "undefined" && dududAdeSafeMode)
            return
        // Qt.callLater runs one call per function and turn: a fresh closure
        // per request keeps every request.
        Qt.callLater(function() { callback() })
    }

    function hasEditorMember(editor, name) {
        return editor !== null && editor !== undefined && typeof editor[name] === "function"
    }

    function isSelectionStep(event) {
        return (event.modifiers & Qt.ShiftModifier) !== 0 && (event.key === Qt.Key_Up || event.key === Qt.Key_Down)
    }

    // Shortcut-override phase: Shift+Up/Down must reach the block as a key
    // press, not a window shortcut; the press phase then hands it to the
    // editor once.
    function shortcutOverride(block, event) {
        if (keys.isSelectionStep(event) && keys.hasEditorMember(block.editor, "handleEditorKeyEvent"))
            event.accepted = true
    }

    // The editor's pass: true when the editor took the key.
    function editorPass(block, event) {
        if (!keys.hasEditorMember(block.editor, "handleEditorKeyEvent"))
            return false
        return block.editor.handleEditorKeyEvent(event) === true
    }

    // Cross-block copy (when `copies`), paste through the editor and moving
    // to the block above or below (when `navigates`); true when one of them
    // took the key.
    function routeCommon(block, control, event, copies, navigates) {
        const editor = block.editor
        if (editor === null || editor === undefined)
            return false
        const ctrl = (event.modifiers & Qt.ControlModifier) !== 0
        if (ctrl && event.key === Qt.Key_C && copies && block.multiBlockSelectionActive === true) {
            event.accepted = true
            if (keys.hasEditorMember(editor, "copyCrossBlockSelectionToClipboard"))
                editor.copyCrossBlockSelectionToClipboard()
            return true
        }
        if (ctrl && event.key === Qt.Key_V && keys.hasEditorMember(editor, "pasteFromClipboard")) {
            if (editor.pasteFromClipboard(block.blockIndex) === true) {
                event.accepted = true
                return true
            }
            return false
        }
        if ((event.key === Qt.Key_Up || event.key === Qt.Key_Down) && event.modifiers === Qt.NoModifier
                && navigates && keys.hasEditorMember(editor, "adjacentBlockNavigation") && control) {
            const text = control.text || ""
            const result = editor.adjacentBlockNavigation(block.blockIndex, event.key, control.cursorPosition, text.length)
            if (result && result.handled) {
                event.accepted = true
                editor.focusBlockAt(result.targetIndex, result.targetPos)
                return true
            }
        }
        return false
    }
}
