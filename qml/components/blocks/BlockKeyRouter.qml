import QtQuick
import vorn

// The behaviour every block component shares around its text control: the
// key pipeline that shows the editor each key first and routes cross-block
// copy, paste and arrow navigation to it, the deferred-call helper and the
// focus report. A component declares one, points it at its control and
// calls it from its key handlers around its own rules.
QtObject {
    id: router

    property var editor: null
    property int blockIndex: -1
    property bool multiBlockSelectionActive: false
    // The control that receives the block's keys and reports its focus.
    property Item control: null
    // Which of the shared key rules this component takes part in.
    property bool copiesCrossBlockSelection: true
    property bool offersPaste: true
    property bool navigatesBetweenBlocks: true

    signal focusGained()

    function scheduleLater(callback) {
        if (typeof dududAdeSafeMode !== "undefined" && dududAdeSafeMode)
            return
        // Qt.callLater runs one call per function and turn: a fresh closure
        // per request keeps every request.
        Qt.callLater(function() { callback() })
    }

    function hasEditorMember(name) {
        return router.editor !== null && router.editor !== undefined && typeof router.editor[name] === "function"
    }

    function isSelectionStep(event) {
        return (event.modifiers & Qt.ShiftModifier) && (event.key === Qt.Key_Up || event.key === Qt.Key_Down)
    }

    // Shortcut-override phase: Shift+Up/Down must reach the block as a key
    // press, not a window shortcut; the press phase then hands it to the
    // editor once.
    function shortcutOverride(event) {
        if (isSelectionStep(event) && hasEditorMember("handleEditorKeyEvent"))
            event.accepted = true
    }

    // The editor's pass: true when the editor took the key.
    function editorPass(event) {
        if (!hasEditorMember("handleEditorKeyEvent"))
            return false
        return router.editor.handleEditorKeyEvent(event) === true
    }

    // Cross-block copy, paste through the editor and moving to the block
    // above or below; true when one of them took the key.
    function routeCommon(event) {
        if (router.editor === null || router.editor === undefined)
            return false
        const ctrl = (event.modifiers & Qt.ControlModifier) !== 0
        if (ctrl && event.key === Qt.Key_C && router.copiesCrossBlockSelection && router.multiBlockSelectionActive) {
            event.accepted = true
            if (hasEditorMember("copyCrossBlockSelectionToClipboard"))
                router.editor.copyCrossBlockSelectionToClipboard()
            return true
        }
        if (ctrl && event.key === Qt.Key_V && router.offersPaste && hasEditorMember("pasteFromClipboard")) {
            if (router.editor.pasteFromClipboard(router.blockIndex) === true) {
                event.accepted = true
                return true
            }
            return false
        }
        if ((event.key === Qt.Key_Up || event.key === Qt.Key_Down) && event.modifiers === Qt.NoModifier
                && router.navigatesBetweenBlocks && hasEditorMember("adjacentBlockNavigation") && router.control) {
            const text = router.control.text || ""
            const result = router.editor.adjacentBlockNavigation(router.blockIndex, event.key,
                                                                 router.control.cursorPosition, text.length)
            if (result && result.handled) {
                event.accepted = true
                router.editor.focusBlockAt(result.targetIndex, result.targetPos)
                return true
            }
        }
        return false
    }

    property Connections _focusWatch: Connections {
        target: router.control
        function onActiveFocusChanged() {
            if (router.control && router.control.activeFocus)
                router.focusGained()
        }
    }
}
