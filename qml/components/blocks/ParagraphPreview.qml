import QtQuick
import vorn

// What a paragraph or heading row shows until it is used: the block's look
// unfocused (its plain text until the editor's staged rendering reaches the
// row, then its rendered markup) in one text item, without the editing
// layer, menus and handlers. Most rows of a long page are only read; the row
// puts the whole paragraph block in its place as soon as the pointer, the
// caret or a peer's caret reaches it (Block.ensureFull). The quote and to-do
// previews build on this one as their blocks build on the paragraph's.
Text {
    id: preview
    objectName: "paragraphPreview"

    property Item row: null
    readonly property bool _reached: !preview.row || !preview.row.editor
                                     || preview.row.editor.renderedRowLimit === undefined
                                     || preview.row.blockIndex < preview.row.editor.renderedRowLimit

    readonly property bool _heading: preview.row !== null && preview.row.blockType === "heading"

    // What the previews built on this one change, as their blocks do: where
    // the text stands, its colour, the font of each layer, whether it is
    // centred in the row and what markup it renders.
    property real textX: ThemeManager.spacingSmall
    property real textRightMargin: ThemeManager.spacingSmall
    property color textColor: ThemeManager.text
    property font renderedFont: !preview._heading ? ThemeManager.bodyFont : Qt.application.font
    property font editingFont: !preview._heading ? ThemeManager.bodyFont : preview._headingFont()
    property bool centred: false
    readonly property real minimumHeight: preview._heading ? 40 : 32

    function markdownForRender() {
        const content = preview.row ? preview.row.content : ""
        return preview._heading ? BlockComponents.headingMarkdownForRender(preview._shownLevel(), content)
                                : BlockComponents.paragraphMarkdownForRender(content)
    }

    function _shownLevel() {
        const level = preview.row.headingLevel
        return level === 1 || level === 2 ? level : 3
    }

    // A heading as its block's editing layer shows it; rendered, the
    // heading element gives size and weight. Made only for headings.
    function _headingFont() {
        const level = preview._shownLevel()
        return Qt.font({ family: ThemeManager.resolvedFontFamily, bold: true,
                         pixelSize: level === 1 ? ThemeManager.fontSizeH1
                                    : level === 2 ? ThemeManager.fontSizeH2 : ThemeManager.fontSizeH3 })
    }

    width: parent ? parent.width : 0
    leftPadding: preview.textX
    rightPadding: preview.textRightMargin
    topPadding: preview.centred ? Math.round((preview.rowHeight - preview.contentHeight) / 2) : ThemeManager.spacingSmall
    bottomPadding: ThemeManager.spacingSmall
    // The block's height: its text at the top, 32 at least (a heading 40).
    // Read from the laid-out text: its implicit height is worked out on
    // first read, which would change it inside the row's binding.
    readonly property real rowHeight: Math.max(preview.minimumHeight,
                                               preview.contentHeight + 2 * ThemeManager.spacingSmall)
    readonly property string _plain: preview.row ? InlineRichText.parse(preview.row.content || "").text : ""
    readonly property string _html: preview._reached && preview.row
                                    ? ThemeManager.themedLinks(Cmark.toHtml(preview.markdownForRender())) : ""
    // Most paragraphs render as one plain run of their text: shown as plain
    // text they look the same and cost no rich-text document.
    readonly property bool _plainLooksRendered: !/[&<>"]/.test(preview._plain)
                                                && preview._html === "<p>" + preview._plain + "</p>\n"
    textFormat: !preview._reached || preview._plainLooksRendered ? Text.PlainText : Text.RichText
    text: !preview._reached || preview._plainLooksRendered ? preview._plain : preview._html
    color: preview.textColor
    linkColor: ThemeManager.accent
    font: preview._reached ? preview.renderedFont : preview.editingFont
    wrapMode: Text.Wrap
}
