import QtQuick
import vorn

// A columns row until it is used: its frame and the text of each column as
// the columns block shows them, without the editors.
Rectangle {
    id: preview
    objectName: "columnsPreview"

    property Item row: null

    readonly property var _texts: preview.row ? BlockContent.readColumns(preview.row.content || "").cols : []
    readonly property real _columnWidth: preview._texts.length > 0
                                         ? Math.max(0, (preview.width - 2 * ThemeManager.spacingSmall
                                                        - ThemeManager.spacingMedium * (preview._texts.length - 1))
                                                       / preview._texts.length) : 0
    readonly property real rowHeight: {
        let tallest = 0
        for (let i = 0; i < columns.count; ++i) {
            const column = columns.itemAt(i)
            if (column)
                tallest = Math.max(tallest, column.textContentHeight)
        }
        return Math.max(80, tallest + 4 * ThemeManager.spacingSmall)
    }

    width: parent ? parent.width : 0
    height: preview.rowHeight
    radius: ThemeManager.radiusSmall
    color: ThemeManager.surface
    border.width: 1
    border.color: ThemeManager.border

    Repeater {
        id: columns
        model: preview._texts.length

        Rectangle {
            id: column
            required property int index
            readonly property real textContentHeight: columnText.contentHeight

            x: ThemeManager.spacingSmall + column.index * (preview._columnWidth + ThemeManager.spacingMedium)
            y: ThemeManager.spacingSmall
            width: preview._columnWidth
            height: Math.max(0, preview.rowHeight - 2 * ThemeManager.spacingSmall)
            radius: ThemeManager.radiusSmall
            color: ThemeManager.background
            border.width: 1
            border.color: ThemeManager.border

            Text {
                id: columnText
                x: ThemeManager.spacingSmall
                y: ThemeManager.spacingSmall
                width: Math.max(0, column.width - 2 * ThemeManager.spacingSmall)
                text: preview._texts[column.index] || ""
                textFormat: Text.PlainText
                color: ThemeManager.text
                font: ThemeManager.bodyFont
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            }
        }
    }
}
