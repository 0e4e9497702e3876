import QtQuick
import vorn

// The tint of a block row that lies in the block selection or was reached by
// a search, with a border for the search. It lies beneath the block
// component: text blocks are transparent, so the tint and the caret bars show
// through.
Rectangle {
    id: root

    required property Item row

    z: -3
    anchors.fill: parent
    color: ThemeManager.accentLight
    border.width: root.row.searchHighlighted ? 1 : 0
    border.color: ThemeManager.accent
    radius: ThemeManager.radiusSmall
}
