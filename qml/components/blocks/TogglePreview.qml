import QtQuick
import vorn

// A toggle row of unformatted text until it is used: its arrow and its
// summary as the toggle block shows them. Wholly inside a selection, the
// summary shows selected, as the block's does.
Item {
    id: preview
    objectName: "togglePreview"

    property Item row: null

    readonly property string _summary: preview.row ? preview.row.content || "" : ""
    readonly property bool _wholeSelected: preview.row !== null && preview.row.rangeSelected && preview.row.editor !== null
                                           && preview.row.blockIndex > preview.row.editor.selectionStartBlockIndex
                                           && preview.row.blockIndex < preview.row.editor.selectionEndBlockIndex
    readonly property real rowHeight: Math.max(32, summary.contentHeight + 2 * ThemeManager.spacingSmall)

    width: parent ? parent.width : 0
    height: preview.rowHeight

    Text {
        id: arrow
        x: ThemeManager.spacingSmall
        y: Math.round((preview.rowHeight - height) / 2)
        text: preview.row && preview.row.collapsed ? "\u25B6" : "\u25BC"
        textFormat: Text.PlainText
        color: ThemeManager.textSecondary
        font.pixelSize: 10
    }

    Text {
        id: summary
        x: arrow.x + arrow.width + ThemeManager.spacingSmall
        y: Math.round((preview.rowHeight - contentHeight) / 2)
        width: Math.max(0, preview.width - x - ThemeManager.spacingSmall)
        text: preview._summary === "" ? "Toggle"
              : preview._wholeSelected ? BlockComponents.selectedLookHtml(preview._summary, ThemeManager.accent) : preview._summary
        textFormat: preview._wholeSelected && preview._summary !== "" ? Text.RichText : Text.PlainText
        color: preview._summary === "" ? ThemeManager.textPlaceholder : ThemeManager.text
        font: ThemeManager.bodyFont
        wrapMode: Text.Wrap
    }
}
