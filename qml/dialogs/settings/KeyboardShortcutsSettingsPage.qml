import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import vorn

// The "Shortcuts" tab: the twelve configurable key sequences, each with a
// Change button that captures a new chord in the "Set Shortcut" dialog. The
// page stores nothing itself: it assigns to ShortcutPreferences.
SettingsPage {
    id: root

    readonly property var shortcutRows: [
        { "key": "newPageShortcut", "label": "New page" },
        { "key": "findShortcut", "label": "Find" },
        { "key": "toggleSidebarShortcut", "label": "Toggle sidebar" },
        { "key": "focusPageTreeShortcut", "label": "Focus page tree" },
        { "key": "openSettingsShortcut", "label": "Open settings" },
        { "key": "showShortcutHelpShortcut", "label": "Show keyboard shortcuts" },
        { "key": "focusDocumentEndShortcut", "label": "Focus document end" },
        { "key": "boldShortcut", "label": "Bold (hybrid editor)" },
        { "key": "italicShortcut", "label": "Italic (hybrid editor)" },
        { "key": "underlineShortcut", "label": "Underline (hybrid editor)" },
        { "key": "linkShortcut", "label": "Insert link (hybrid editor)" },
        { "key": "toggleFormatBarShortcut", "label": "Toggle formatting bar (hybrid editor)" }
    ]
    property string editingShortcutKey: ""
    property var firstChangeButton: null
    property Dialog shortcutCaptureDialogInstance: Dialog {
        id: shortcutCaptureDialog
        objectName: "shortcutCaptureDialog"

        // The chord that the dialog shows and Set would store.
        property string capturedSequence: ""

        // Centred in the window; the page's own window is known only once
        // the settings dialog has shown it.
        parent: root.Window.window ? root.Window.window.contentItem : null
        palette: root.palette
        anchors.centerIn: parent
        width: Math.min(420, root.width - 2 * ThemeManager.spacingLarge)
        title: "Set Shortcut"
        header: DialogHeader { text: shortcutCaptureDialog.title }
        modal: true
        focus: true
        padding: ThemeManager.spacingMedium

        background: Rectangle {
            color: ThemeManager.surface
            radius: ThemeManager.radiusMedium
            border.width: 1
            border.color: ThemeManager.border
        }

        onOpened: captureField.forceActiveFocus()

        ColumnLayout {
            anchors.fill: parent
            spacing: ThemeManager.spacingMedium

            Text {
                Layout.fillWidth: true
                text: "Press the keyboard sequence now."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: ThemeManager.text
                font.pixelSize: ThemeManager.fontSizeNormal
            }

            FocusScope {
                id: captureField
                objectName: "shortcutCaptureField"
                Layout.fillWidth: true
                Layout.preferredHeight: 64
                focus: true

                // Every chord is the field's, so no window shortcut fires
                // while it captures.
                Keys.onShortcutOverride: event => event.accepted = true
                Keys.onPressed: event => root._captureKey(event)

                Rectangle {
                    anchors.fill: parent
                    color: ThemeManager.background
                    radius: ThemeManager.radiusSmall
                    border.width: 1
                    border.color: captureField.activeFocus ? ThemeManager.accent : ThemeManager.border
                }
                Text {
                    objectName: "capturedSequenceText"
                    anchors.centerIn: parent
                    text: shortcutCaptureDialog.capturedSequence.length > 0 ? shortcutCaptureDialog.capturedSequence
                                                                            : "Waiting for keys..."
                    textFormat: Text.PlainText
                    color: ThemeManager.text
                    font.family: ThemeManager.resolvedMonoFontFamily
                    font.pixelSize: ThemeManager.fontSizeNormal
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: ThemeManager.spacingSmall

                SettingsButton {
                    objectName: "shortcutCaptureSetButton"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    text: "Set"
                    enabled: shortcutCaptureDialog.capturedSequence.length > 0
                    onClicked: {
                        root.setSequenceForKey(root.editingShortcutKey, shortcutCaptureDialog.capturedSequence)
                        shortcutCaptureDialog.close()
                    }
                }
                SettingsButton {
                    objectName: "shortcutCaptureCancelButton"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    text: "Cancel"
                    onClicked: shortcutCaptureDialog.close()
                }
            }
        }
    }

    function focusFirstControl() {
        if (!firstChangeButton || !firstChangeButton.visible || !firstChangeButton.enabled)
            return false
        firstChangeButton.forceActiveFocus()
        return true
    }

    function sequenceForKey(prefKey) {
        switch (prefKey) {
        case "newPageShortcut": return ShortcutPreferences.newPageShortcut
        case "findShortcut": return ShortcutPreferences.findShortcut
        case "toggleSidebarShortcut": return ShortcutPreferences.toggleSidebarShortcut
        case "focusPageTreeShortcut": return ShortcutPreferences.focusPageTreeShortcut
        case "openSettingsShortcut": return ShortcutPreferences.openSettingsShortcut
        case "showShortcutHelpShortcut": return ShortcutPreferences.showShortcutHelpShortcut
        case "focusDocumentEndShortcut": return ShortcutPreferences.focusDocumentEndShortcut
        case "boldShortcut": return ShortcutPreferences.boldShortcut
        case "italicShortcut": return ShortcutPreferences.italicShortcut
        case "underlineShortcut": return ShortcutPreferences.underlineShortcut
        case "linkShortcut": return ShortcutPreferences.linkShortcut
        case "toggleFormatBarShortcut": return ShortcutPreferences.toggleFormatBarShortcut
        }
        return ""
    }

    function setSequenceForKey(prefKey, sequence) {
        switch (prefKey) {
        case "newPageShortcut": ShortcutPreferences.newPageShortcut = sequence; break
        case "findShortcut": ShortcutPreferences.findShortcut = sequence; break
        case "toggleSidebarShortcut": ShortcutPreferences.toggleSidebarShortcut = sequence; break
        case "focusPageTreeShortcut": ShortcutPreferences.focusPageTreeShortcut = sequence; break
        case "openSettingsShortcut": ShortcutPreferences.openSettingsShortcut = sequence; break
        case "showShortcutHelpShortcut": ShortcutPreferences.showShortcutHelpShortcut = sequence; break
        case "focusDocumentEndShortcut": ShortcutPreferences.focusDocumentEndShortcut = sequence; break
        case "boldShortcut": ShortcutPreferences.boldShortcut = sequence; break
        case "italicShortcut": ShortcutPreferences.italicShortcut = sequence; break
        case "underlineShortcut": ShortcutPreferences.underlineShortcut = sequence; break
        case "linkShortcut": ShortcutPreferences.linkShortcut = sequence; break
        case "toggleFormatBarShortcut": ShortcutPreferences.toggleFormatBarShortcut = sequence; break
        }
    }

    function keyToString(key) {
        if (key >= Qt.Key_A && key <= Qt.Key_Z)
            return String.fromCharCode(key)
        if (key >= Qt.Key_0 && key <= Qt.Key_9)
            return String.fromCharCode(key)
        if (key >= Qt.Key_F1 && key <= Qt.Key_F35)
            return "F" + (key - Qt.Key_F1 + 1)
        switch (key) {
        case Qt.Key_Backslash: return "\\"
        case Qt.Key_Slash: return "/"
        case Qt.Key_Question: return "?"
        case Qt.Key_Plus: return "+"
        case Qt.Key_Minus: return "-"
        case Qt.Key_Period: return "."
        case Qt.Key_Comma: return ","
        case Qt.Key_Semicolon: return ";"
        case Qt.Key_Apostrophe: return "'"
        case Qt.Key_BracketLeft: return "["
        case Qt.Key_BracketRight: return "]"
        case Qt.Key_Equal: return "="
        case Qt.Key_Space: return "Space"
        case Qt.Key_Tab: return "Tab"
        case Qt.Key_Return:
        case Qt.Key_Enter: return "Enter"
        case Qt.Key_Home: return "Home"
        case Qt.Key_End: return "End"
        case Qt.Key_PageUp: return "PgUp"
        case Qt.Key_PageDown: return "PgDown"
        case Qt.Key_Left: return "Left"
        case Qt.Key_Right: return "Right"
        case Qt.Key_Up: return "Up"
        case Qt.Key_Down: return "Down"
        }
        return ""
    }

    function sequenceFromEvent(event) {
        const name = keyToString(event.key)
        if (name.length === 0)
            return ""
        const parts = []
        if (event.modifiers & Qt.ControlModifier)
            parts.push("Ctrl")
        if (event.modifiers & Qt.AltModifier)
            parts.push("Alt")
        if (event.modifiers & Qt.ShiftModifier)
            parts.push("Shift")
        if (event.modifiers & Qt.MetaModifier)
            parts.push("Meta")
        parts.push(name)
        return parts.join("+")
    }

    function _openCapture(prefKey) {
        editingShortcutKey = prefKey
        shortcutCaptureDialog.capturedSequence = sequenceForKey(prefKey)
        shortcutCaptureDialog.open()
    }

    function _captureKey(event) {
        event.accepted = true
        if (event.key === Qt.Key_Escape) {
            shortcutCaptureDialog.close()
            return
        }
        if (event.key === Qt.Key_Control || event.key === Qt.Key_Shift || event.key === Qt.Key_Alt
                || event.key === Qt.Key_Meta)
            return
        const sequence = sequenceFromEvent(event)
        if (sequence.length > 0)
            shortcutCaptureDialog.capturedSequence = sequence
    }

    SettingsSection {
        title: "Keyboard Shortcuts"

        Text {
            Layout.fillWidth: true
            text: "Edit app and editor shortcuts. Select a row, press Change, then press the new key sequence."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: ThemeManager.textMuted
            font.pixelSize: ThemeManager.fontSizeSmall
        }

        Rectangle {
            id: table
            objectName: "shortcutTable"
            Layout.fillWidth: true
            implicitHeight: tableColumn.implicitHeight + 2 * ThemeManager.spacingSmall
            color: ThemeManager.surface
            radius: ThemeManager.radiusSmall
            border.width: 1
            border.color: ThemeManager.border

            Column {
                id: tableColumn
                x: ThemeManager.spacingSmall
                y: ThemeManager.spacingSmall
                width: table.width - 2 * ThemeManager.spacingSmall
                spacing: ThemeManager.spacingSmall

                Repeater {
                    model: root.shortcutRows

                    delegate: Rectangle {
                        id: shortcutRow
                        required property var modelData
                        required property int index
                        objectName: "shortcutRow_" + modelData.key
                        width: tableColumn.width
                        implicitHeight: rowFlow.implicitHeight + 2 * ThemeManager.spacingSmall
                        color: ThemeManager.background
                        radius: ThemeManager.radiusSmall

                        Flow {
                            id: rowFlow
                            x: ThemeManager.spacingSmall
                            y: ThemeManager.spacingSmall
                            width: shortcutRow.width - 2 * ThemeManager.spacingSmall
                            spacing: ThemeManager.spacingSmall

                            Text {
                                width: Math.min(rowFlow.width, Math.max(190, rowFlow.width * 0.45))
                                text: shortcutRow.modelData.label
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                color: ThemeManager.text
                                font.pixelSize: ThemeManager.fontSizeNormal
                            }
                            Rectangle {
                                width: Math.min(rowFlow.width, Math.max(140, rowFlow.width * 0.3))
                                height: 32
                                color: ThemeManager.surfaceHover
                                radius: ThemeManager.radiusSmall
                                border.width: 1
                                border.color: ThemeManager.border
                                Text {
                                    objectName: "shortcutKeyText"
                                    anchors.centerIn: parent
                                    text: root.sequenceForKey(shortcutRow.modelData.key)
                                    textFormat: Text.PlainText
                                    color: ThemeManager.text
                                    font.family: ThemeManager.resolvedMonoFontFamily
                                    font.pixelSize: ThemeManager.fontSizeSmall
                                }
                            }
                            SettingsButton {
                                objectName: shortcutRow.index === 0 ? "keyboardShortcutFirstChangeButton" : ""
                                width: 92
                                text: "Change"
                                onClicked: root._openCapture(shortcutRow.modelData.key)
                                Component.onCompleted: {
                                    if (shortcutRow.index === 0)
                                        root.firstChangeButton = this
                                }
                            }
                        }

                        Rectangle {
                            visible: shortcutRow.index < root.shortcutRows.length - 1
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.bottom: parent.bottom
                            height: 1
                            color: ThemeManager.borderLight
                        }
                    }
                }
            }
        }
    }
}
