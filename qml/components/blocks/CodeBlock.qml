import QtQuick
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
        if (BlockKeys.isSelectionStep(event)) {
            BlockKeys.editorPass(root, event)
            return
        }
        if (BlockKeys.editorPass(root, event))
            return
        BlockKeys.routeCommon(root, codeEdit, event, true, true)
    }

    color: ThemeManager.codeBackground
    border.width: 1
    border.color: ThemeManager.codeBorder
    radius: ThemeManager.radiusSmall
    implicitHeight: Math.max(80, codeEdit.contentHeight + 60)


    Timer {
        id: copiedFeedbackTimer
        interval: 1200
        onTriggered: root.copyFeedbackVisible = false
    }

    Item {
        id: header
        x: ThemeManager.spacingSmall
        y: ThemeManager.spacingSmall
        width: Math.max(0, root.width - 2 * ThemeManager.spacingSmall)
        height: 24

        // A bare single-line field and a button drawn by hand: the styled
        // controls cost a page of code blocks several times their text.
        TextInput {
            id: langField
            objectName: "codeBlockLanguageField"
            anchors.verticalCenter: parent.verticalCenter
            width: 120
            text: root.codeLanguage
            color: ThemeManager.textSecondary
            selectionColor: ThemeManager.accent
            selectedTextColor: "#ffffff"
            font.family: ThemeManager.resolvedMonoFontFamily
            font.pixelSize: ThemeManager.fontSizeSmall
            selectByMouse: true
            clip: true
            onTextChanged: {
                if (langField.text !== root.codeLanguage)
                    root.languageEdited(langField.text)
            }

            Text {
                anchors.fill: parent
                visible: langField.length === 0 && !langField.activeFocus
                text: "language"
                textFormat: Text.PlainText
                color: ThemeManager.textPlaceholder
                font: langField.font
            }
        }

        Text {
            objectName: "codeBlockCopiedNote"
            anchors.right: copyButton.left
            anchors.rightMargin: ThemeManager.spacingSmall
            anchors.verticalCenter: parent.verticalCenter
            visible: root.copyFeedbackVisible
            text: "Copied"
            textFormat: Text.PlainText
            color: ThemeManager.textSecondary
            font.family: ThemeManager.resolvedMonoFontFamily
            font.pixelSize: ThemeManager.fontSizeSmall
        }

        Rectangle {
            id: copyButton
            objectName: "codeBlockCopyButton"
            readonly property bool hovered: copyArea.containsMouse
            property bool down: false

            signal clicked()

            anchors.right: parent.right
            width: 24
            height: 24
            radius: ThemeManager.radiusSmall
            color: copyButton.hovered ? ThemeManager.surfaceHover : "transparent"
            onClicked: root.copyToClipboard()

            Text {
                anchors.centerIn: parent
                text: "\uD83D\uDCCB"
                textFormat: Text.PlainText
                font.pixelSize: 12
            }

            MouseArea {
                id: copyArea
                anchors.fill: parent
                hoverEnabled: true
                onPressed: copyButton.down = true
                onReleased: copyButton.down = false
                onCanceled: copyButton.down = false
                onClicked: copyButton.clicked()
            }
        }
    }

    TextEdit {
        id: codeEdit
        objectName: "codeEdit"
        x: ThemeManager.spacingSmall
        y: header.y + header.height + ThemeManager.spacingSmall
        width: header.width
        height: Math.max(0, root.height - y - ThemeManager.spacingSmall)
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

        onActiveFocusChanged: {
            if (codeEdit.activeFocus)
                root.blockFocused()
        }
        Keys.onShortcutOverride: (event) => BlockKeys.shortcutOverride(root, event)

        LargeTextView { item: codeEdit }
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

    BlockSelectionDrag {
        id: selectionDrag
        editor: root.editor
    }
}
