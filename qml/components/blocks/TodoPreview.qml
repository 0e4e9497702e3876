import QtQuick
import vorn

// A to-do row until it is used: its box and its text as the to-do block
// shows them unfocused. A tap on the box flips the item without making the
// block (takeTap); anywhere else the row makes its block.
ParagraphPreview {
    id: preview
    objectName: "todoPreview"

    readonly property bool _checked: preview.row !== null && preview.row.checked

    // The box shows the state, so stored markers stay as written.
    function markdownForRender() {
        return preview.row ? preview.row.content || "" : ""
    }

    // A tap at this point of the preview: true when it hit the box, which
    // it then flips.
    function takeTap(x, y) {
        if (!preview.row || x < box.x - 4 || x > box.x + box.width + 4 || y < box.y - 4 || y > box.y + box.height + 4)
            return false
        preview.row.blockCheckedToggled()
        return true
    }

    textX: ThemeManager.spacingSmall + box.width + ThemeManager.spacingSmall
    textColor: preview._checked ? ThemeManager.textSecondary : ThemeManager.text
    renderedFont: Qt.application.font
    editingFont: preview._checked ? Qt.font({ family: ThemeManager.resolvedFontFamily, pixelSize: ThemeManager.fontSizeNormal,
                                              strikeout: true })
                                  : ThemeManager.bodyFont
    centred: true

    Rectangle {
        id: box
        x: ThemeManager.spacingSmall
        y: Math.round((preview.rowHeight - height) / 2)
        width: 18
        height: 18
        radius: ThemeManager.radiusSmall
        color: preview._checked ? ThemeManager.accent : "transparent"
        border.width: preview._checked ? 0 : 2
        border.color: ThemeManager.border

        Text {
            anchors.centerIn: parent
            visible: preview._checked
            text: "\u2713"
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 12
            font.bold: true
        }
    }
}
