import QtQuick
import vorn

// What a paragraph or heading row shows until it is used: the block's look
// unfocused (its plain text until the editor's staged rendering reaches the
// row, then its rendered markup) in one text item, without the editing
// layer, menus and handlers. Most rows of a long page are only read; the row
// puts the whole paragraph block in its place as soon as the pointer, the
// caret, a selection or a peer's caret reaches it (Block.ensureFull).
Text {
    id: preview
    objectName: "paragraphPreview"

    property Item row: null
    readonly property bool _reached: !preview.row || !preview.row.editor
                                     || preview.row.editor.renderedRowLimit === undefined
                                     || preview.row.blockIndex < preview.row.editor.renderedRowLimit

    readonly property bool _heading: preview.row !== null && preview.row.blockType === "heading"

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
    leftPadding: ThemeManager.spacingSmall
    rightPadding: ThemeManager.spacingSmall
    topPadding: ThemeManager.spacingSmall
    bottomPadding: ThemeManager.spacingSmall
    // The block's height: its text at the top, 32 at least (a heading 40).
    // Read from the laid-out text: its implicit height is worked out on
    // first read, which would change it inside the row's binding.
    readonly property real rowHeight: Math.max(preview._heading ? 40 : 32,
                                               preview.contentHeight + preview.topPadding + preview.bottomPadding)
    readonly property string _plain: preview.row ? InlineRichText.parse(preview.row.content || "").text : ""
    readonly property string _html: preview._reached && preview.row
                                    ? ThemeManager.themedLinks(Cmark.toHtml(preview._heading
                                        ? BlockComponents.headingMarkdownForRender(preview._shownLevel(), preview.row.content)
                                        : BlockComponents.paragraphMarkdownForRender(preview.row.content)))
                                    : ""
    // Most paragraphs render as one plain run of their text: shown as plain
    // text they look the same and cost no rich-text document.
    readonly property bool _plainLooksRendered: !/[&<>"]/.test(preview._plain)
                                                && preview._html === "<p>" + preview._plain + "</p>\n"
    textFormat: !preview._reached || preview._plainLooksRendered ? Text.PlainText : Text.RichText
    text: !preview._reached || preview._plainLooksRendered ? preview._plain : preview._html
    color: ThemeManager.text
    linkColor: ThemeManager.accent
    font: !preview._heading ? ThemeManager.bodyFont : preview._reached ? Qt.application.font : preview._headingFont()
    wrapMode: Text.Wrap
}
