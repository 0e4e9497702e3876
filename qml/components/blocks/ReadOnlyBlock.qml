import QtQuick
import vorn

// Stands in for a block type whose component is not part of the editor yet:
// it shows the row's content as plain text and never edits it, so a row the
// editor cannot edit properly (code, columns, images) keeps its stored form.
// Its text control is an empty key catcher, as for the image block, so the
// row still takes focus, navigation, Enter and paste.
Item {
    id: root

    property string content: ""
    property var editor: null
    property int blockIndex: -1
    property string blockType: ""

    signal enterPressed()
    signal blockFocused()

    property alias textControl: keyCatcher
    readonly property bool readOnlyFallback: true

    function scheduleLater(callback) {
        BlockKeys.scheduleLater(callback)
    }

    implicitHeight: Math.max(32, shown.implicitHeight + 2 * ThemeManager.spacingSmall)

    Rectangle {
        anchors.fill: parent
        radius: ThemeManager.radiusSmall
        color: "transparent"
        border.width: keyCatcher.activeFocus ? 1 : 0
        border.color: ThemeManager.border
    }

    Text {
        id: shown
        x: ThemeManager.spacingSmall
        y: ThemeManager.spacingSmall
        width: Math.max(0, root.width - 2 * ThemeManager.spacingSmall)
        text: root.content
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: ThemeManager.textSecondary
        font.family: ThemeManager.resolvedMonoFontFamily
        font.pixelSize: ThemeManager.fontSizeSmall
        maximumLineCount: 12
        elide: Text.ElideRight
    }

    TapHandler {
        onTapped: keyCatcher.forceActiveFocus()
    }

    TextEdit {
        id: keyCatcher
        // Hidden items keep the focus and get keys; read-only keeps typed
        // text out.
        visible: false
        readOnly: true
        textFormat: TextEdit.PlainText
        Keys.onShortcutOverride: (event) => BlockKeys.shortcutOverride(root, event)
        onActiveFocusChanged: {
            if (keyCatcher.activeFocus)
                root.blockFocused()
        }
        Keys.onReturnPressed: (event) => {
            if (event.modifiers & (Qt.ShiftModifier | Qt.ControlModifier)) {
                event.accepted = false
                return
            }
            root.enterPressed()
        }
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
        editor: root.editor
    }
}
