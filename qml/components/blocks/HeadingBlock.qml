import QtQuick
import vorn

// A heading: the paragraph block with a level (1 and 2 as such, every other
// value as 3) that sets its size while editing and its heading element
// while rendered. Return always ends it; Tab and Alt+arrows are text keys.
ParagraphBlock {
    id: root

    property int level: 1

    function markdownForRender() {
        return BlockComponents.headingMarkdownForRender(root._shownLevel, root.content)
    }

    readonly property int _shownLevel: root.level === 1 || root.level === 2 ? root.level : 3

    placeholderText: "Heading " + root.level
    shiftReturnBreaksLine: false
    structureKeys: false

    // The heading element of the rendered HTML gives size and weight.
    renderedFont: Qt.application.font
    textControl.font.bold: true
    textControl.font.pixelSize: root._shownLevel === 1 ? ThemeManager.fontSizeH1
                              : root._shownLevel === 2 ? ThemeManager.fontSizeH2 : ThemeManager.fontSizeH3

    implicitHeight: Math.max(40, (root.showRendered && root.renderedLayer ? root.renderedLayer.implicitHeight : root.textControl.contentHeight)
                                 + 2 * ThemeManager.spacingSmall)

    onLevelChanged: root._refreshRendered()
}
