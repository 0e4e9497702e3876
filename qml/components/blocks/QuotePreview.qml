import QtQuick
import vorn

// A quote row until it is used: its bar and its text as the quote block
// shows them unfocused.
ParagraphPreview {
    id: preview
    objectName: "quotePreview"

    function markdownForRender() {
        const text = BlockComponents.paragraphMarkdownForRender(preview.row ? preview.row.content : "")
        return text === "" ? "" : text.split("\n").map(line => "> " + line).join("\n")
    }

    textX: ThemeManager.spacingMedium
    textColor: ThemeManager.textSecondary
    renderedFont: Qt.application.font
    editingFont: Qt.font({ family: ThemeManager.resolvedFontFamily, pixelSize: ThemeManager.fontSizeNormal, italic: true })

    Rectangle {
        z: -1
        width: 3
        height: preview.rowHeight
        radius: 1.5
        color: ThemeManager.textMuted
    }
}
