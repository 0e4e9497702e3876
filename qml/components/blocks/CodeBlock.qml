import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import vorn

// A code block: a free-text language field and a copy button above a
// monospace editor of the raw code. Return, keypad Enter and Tab type into
// the code; the block never asks for a new block or for its own removal.
Rectangle {
    id: root

    property string content: ""
    property string codeLanguage: ""
    property var editor: null
    property int blockIndex: -1
    property bool multiBlockSelectionActive: false
    property bool copyFeedbackVisible: false

    signal contentEdited(string newContent)
    signal languageEdited(string newLanguage)
    signal blockFocused()

    property alias textControl: codeEdit
    property alias selectionDelayTimer: selectionDrag.selectionDelayTimer

    // The text goes in at the caret; a selection is kept, not replaced.
    function insertAtCursor(s) {
        const at = codeEdit.cursorPosition
        codeEdit.insert(at, s)
        codeEdit.cursorPosition = at + s.length
    }

    function copyToClipboard() {
        Clipboard.setText(root.content)
        root.copyFeedbackVisible = true
        copiedFeedbackTimer.restart()
    }

    function _handleKey(event) {
        if (keys.isSelectionStep(event)) {
            keys.editorPass(event)
            return
        }
        if (keys.editorPass(event))
            return
        keys.routeCommon(event)
    }

    color: ThemeManager.codeBackground
    border.width: 1
    border.color: ThemeManager.codeBorder
    radius: ThemeManager.radiusSmall
    implicitHeight: Math.max(80, codeEdit.contentHeight + 60)

    BlockKeyRouter {
        id: keys
        editor: root.editor
        blockIndex: root.blockIndex
        multiBlockSelectionActive: root.multiBlockSelectionActive
        control: codeEdit
        onFocusGained: root.blockFocused()
    }

    Timer {
        id: copiedFeedbackTimer
        interval: 1200
        onTriggered: root.copyFeedbackVisible = false
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: ThemeManager.spacingSmall
        spacing: ThemeManager.spacingSmall

        RowLayout {
            Layout.fillWidth: true

            TextField {
                id: langField
                objectName: "codeBlockLanguageField"
                Layout.preferredWidth: 120
                text: root.codeLanguage
                placeholderText: "language"
                color: ThemeManager.textSecondary
                placeholderTextColor: ThemeManager.textPlaceholder
                font.family: ThemeManager.resolvedMonoFontFamily
                font.pixelSize: ThemeManager.fontSizeSmall
                background: Item {}
                onTextChanged: {
                    if (langField.text !== root.codeLanguage)
                        root.languageEdited(langField.text)
                }
            }

            Item {
                Layout.fillWidth: true
            }

            Text {
                objectName: "codeBlockCopiedNote"
                visible: root.copyFeedbackVisible
                text: "Copied"
                textFormat: Text.PlainText
                color: ThemeManager.textSecondary
                font.family: ThemeManager.resolvedMonoFontFamily
                font.pixelSize: ThemeManager.fontSizeSmall
            }

            ToolButton {
                id: copyButton
                objectName: "codeBlockCopyButton"
                Layout.preferredWidth: 24
                Layout.preferredHeight: 24
                padding: 0
                focusPolicy: Qt.NoFocus
                contentItem: Text {
                    text: "\uD83D\uDCCB"
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: ThemeManager.radiusSmall
                    color: copyButton.hovered ? ThemeManager.surfaceHover : "transparent"
                }
                onClicked: root.copyToClipboard()
                onReleased: copyButton.down = false
                onCanceled: copyButton.down = false
            }
        }

        TextEdit {
            id: codeEdit
            objectName: "codeEdit"
            Layout.fillWidth: true
            Layout.fillHeight: true
            text: root.content
            textFormat: TextEdit.PlainText
            color: ThemeManager.text
            selectionColor: ThemeManager.accent
            selectedTextColor: "#ffffff"
            font.family: ThemeManager.resolvedMonoFontFamily
            font.pixelSize: ThemeManager.fontSizeNormal
            wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
            selectByMouse: true
            persistentSelection: true
            tabStopDistance: 40

            Keys.onShortcutOverride: (event) => keys.shortcutOverride(event)
            Keys.onReturnPressed: root.insertAtCursor("\n")
            Keys.onEnterPressed: root.insertAtCursor("\n")
            Keys.onTabPressed: root.insertAtCursor("\t")
            Keys.onPressed: (event) => root._handleKey(event)
            onTextChanged: {
                if (codeEdit.text !== root.content)
                    root.contentEdited(codeEdit.text)
            }

            Text {
                anchors.fill: parent
                visible: codeEdit.length === 0 && !codeEdit.activeFocus
                text: "// Enter code here"
                textFormat: Text.PlainText
                color: ThemeManager.textPlaceholder
                font: codeEdit.font
            }
        }
    }

    BlockSelectionDrag {
        id: selectionDrag
        editor: root.editor
    }
}
