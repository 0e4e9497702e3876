import QtQuick
import vorn

// A quotation: the paragraph block behind a thin bar, in the secondary
// colour, italic while editing and rendered as one markdown block quote.
// Shift+Return breaks its line; Tab and Alt+arrows are text keys.
ParagraphBlock {
    id: root

    function markdownForRender() {
        const text = (root.content || "").replace(/\[([\s xX])\]/g, (match, mark) =>
            (mark === "x" || mark === "X") ? "\u2611" : "\u2610")
        if (text === "")
            return ""
        return text.split("\n").map(line => "> " + line).join("\n")
    }

    placeholderText: "Quote"
    structureKeys: false

    renderedX: ThemeManager.spacingMedium
    renderedWidth: Math.max(0, root.width - ThemeManager.spacingMedium - ThemeManager.spacingSmall)
    renderedColor: ThemeManager.textSecondary
    renderedFont: Qt.application.font
    textControl.x: ThemeManager.spacingMedium
    textControl.width: Math.max(0, root.width - ThemeManager.spacingMedium - ThemeManager.spacingSmall)
    textControl.color: ThemeManager.textSecondary
    textControl.font.italic: true

    Rectangle {
        z: -1
        width: 3
        height: root.height
        radius: 1.5
        color: ThemeManager.textMuted
    }
}
