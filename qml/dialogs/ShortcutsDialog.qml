import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import vorn

// The keyboard-shortcuts help: the sequences now in force, bound to the
// preferences, so a changed sequence shows at once.
Dialog {
    id: root

    readonly property bool isMobile: Qt.platform.os === "android" || (parent ? parent.width < 600 : false)
    readonly property var shortcuts: [
        { "key": ShortcutPreferences.newPageShortcut, "desc": "New page" },
        { "key": ShortcutPreferences.findShortcut, "desc": "Find" },
        { "key": ShortcutPreferences.toggleSidebarShortcut, "desc": "Toggle sidebar" },
        { "key": ShortcutPreferences.focusPageTreeShortcut, "desc": "Focus page tree" },
        { "key": ShortcutPreferences.openSettingsShortcut, "desc": "Open settings" },
        { "key": ShortcutPreferences.boldShortcut, "desc": "Bold (hybrid editor)" },
        { "key": ShortcutPreferences.italicShortcut, "desc": "Italic (hybrid editor)" },
        { "key": ShortcutPreferences.underlineShortcut, "desc": "Underline (hybrid editor)" },
        { "key": ShortcutPreferences.linkShortcut, "desc": "Insert link (hybrid editor)" },
        { "key": ShortcutPreferences.toggleFormatBarShortcut, "desc": "Toggle formatting bar (hybrid editor)" },
        { "key": ShortcutPreferences.showShortcutHelpShortcut, "desc": "Show this screen" },
        { "key": "Shift+Enter", "desc": "Insert newline in text blocks" },
        { "key": "Alt+\u2191 / Alt+\u2193", "desc": "Move block up/down" }
    ]

    title: "Keyboard shortcuts"
    header: DialogHeader { text: root.title }
    modal: true
    anchors.centerIn: parent
    standardButtons: Dialog.Close
    width: parent ? (isMobile ? parent.width * 0.95 : Math.min(560, parent.width * 0.9)) : 560
    height: parent ? (isMobile ? parent.height * 0.9 : Math.min(520, parent.height * 0.85)) : 520

    // The Close button and the scroll bar take the theme from the window's
    // palette; a palette of the dialog's own kept the old colours in them
    // when the theme changed while it was open.

    background: Rectangle {
        color: ThemeManager.surface
        radius: ThemeManager.radiusLarge
        border.width: root.isMobile ? 0 : 1
        border.color: ThemeManager.border
    }

    ScrollView {
        id: scroll
        objectName: "shortcutsScroll"
        anchors.fill: parent
        clip: true
        contentWidth: availableWidth
        contentHeight: shortcutColumn.implicitHeight + 2 * ThemeManager.spacingMedium
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        // A positioner, not a layout: the list is rebuilt whenever a sequence
        // changes, mostly while the dialog is closed, and a layout in a closed
        // popup keeps the removed rows and reads them again on the next resize.
        Column {
            id: shortcutColumn
            x: ThemeManager.spacingMedium
            y: ThemeManager.spacingMedium
            width: scroll.availableWidth - 2 * ThemeManager.spacingMedium
            spacing: ThemeManager.spacingSmall

            Repeater {
                model: root.shortcuts
                delegate: Rectangle {
                    required property var modelData
                    required property int index
                    objectName: "shortcutHelpRow_" + index
                    width: shortcutColumn.width
                    implicitHeight: rowLayout.implicitHeight + 2 * ThemeManager.spacingSmall
                    color: ThemeManager.background
                    radius: ThemeManager.radiusSmall

                    RowLayout {
                        id: rowLayout
                        anchors.fill: parent
                        anchors.margins: ThemeManager.spacingSmall
                        spacing: ThemeManager.spacingMedium
                        Rectangle {
                            Layout.preferredWidth: 140
                            Layout.preferredHeight: 28
                            color: ThemeManager.surfaceHover
                            radius: ThemeManager.radiusSmall
                            Text {
                                objectName: "shortcutHelpKey"
                                anchors.centerIn: parent
                                text: modelData.key
                                textFormat: Text.PlainText
                                color: ThemeManager.text
                                font.family: ThemeManager.resolvedMonoFontFamily
                                font.pixelSize: ThemeManager.fontSizeSmall
                            }
                        }
                        Text {
                            objectName: "shortcutHelpDescription"
                            Layout.fillWidth: true
                            text: modelData.desc
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: ThemeManager.text
                            font.pixelSize: ThemeManager.fontSizeNormal
                        }
                    }
                }
            }
        }
    }
}
