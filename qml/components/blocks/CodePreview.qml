import QtQuick
import vorn

// A code row until it is used: the code block's frame, language and copy
// mark and its code, drawn without the editors and the button. A code row
// wholly inside a selection shows its code selected, as the block does.
Rectangle {
    id: preview
    objectName: "codePreview"

    property Item row: null

    readonly property string _code: preview.row ? preview.row.content || "" : ""
    readonly property string _language: preview.row ? preview.row.language || "" : ""
    readonly property bool _wholeSelected: preview.row !== null && preview.row.rangeSelected && preview.row.editor !== null
                                           && preview.row.blockIndex > preview.row.editor.selectionStartBlockIndex
                                           && preview.row.blockIndex < preview.row.editor.selectionEndBlockIndex
    readonly property real rowHeight: Math.max(80, code.contentHeight + 60)

    width: parent ? parent.width : 0
    height: preview.rowHeight
    color: ThemeManager.codeBackground
    border.width: 1
    border.color: ThemeManager.codeBorder
    radius: ThemeManager.radiusSmall

    // The header row as the block lays it out, so the marks stand where
    // its field and button do.
    Item {
        x: ThemeManager.spacingSmall
        y: ThemeManager.spacingSmall
        width: Math.max(0, preview.width - 2 * ThemeManager.spacingSmall)
        height: 24

        Text {
            anchors.verticalCenter: parent.verticalCenter
            width: 120
            clip: true
            text: preview._language !== "" ? preview._language : "language"
            textFormat: Text.PlainText
            color: preview._language !== "" ? ThemeManager.textSecondary : ThemeManager.textPlaceholder
            font.family: ThemeManager.resolvedMonoFontFamily
            font.pixelSize: ThemeManager.fontSizeSmall
        }

        Text {
            anchors.horizontalCenter: parent.right
            anchors.horizontalCenterOffset: -12
            anchors.verticalCenter: parent.verticalCenter
            text: "\uD83D\uDCCB"
            textFormat: Text.PlainText
            font.pixelSize: 12
        }
    }

    Text {
        id: code
        x: ThemeManager.spacingSmall
        y: 2 * ThemeManager.spacingSmall + 24
        width: Math.max(0, preview.width - 2 * ThemeManager.spacingSmall)
        text: preview._code === "" ? "// Enter code here"
              : preview._wholeSelected ? BlockComponents.selectedLookHtml(preview._code, ThemeManager.accent) : preview._code
        textFormat: preview._wholeSelected && preview._code !== "" ? Text.RichText : Text.PlainText
        color: preview._code === "" ? ThemeManager.textPlaceholder : ThemeManager.text
        font.family: ThemeManager.resolvedMonoFontFamily
        font.pixelSize: ThemeManager.fontSizeNormal
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
    }
}
