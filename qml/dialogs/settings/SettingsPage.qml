import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import vorn

// The scrolling frame of every settings page: one column of sections that
// never scrolls sideways and leaves a strip at the right for the scroll bar.
ScrollView {
    id: root

    default property alias pageContent: pageColumn.children
    // The size that shows the page without scrolling: its widest section
    // whole beside the scroll bar's strip, and all of its height at that
    // width. The settings dialog sizes itself by them.
    readonly property real neededWidth: {
        let widest = 0
        for (let i = 0; i < pageColumn.children.length; ++i) {
            const child = pageColumn.children[i]
            if (child.neededWidth !== undefined)
                widest = Math.max(widest, child.neededWidth)
        }
        return widest + ThemeManager.spacingLarge + leftPadding + rightPadding
    }
    readonly property real neededHeight: pageColumn.implicitHeight + topPadding + bottomPadding

    clip: true
    contentWidth: availableWidth
    contentHeight: pageColumn.implicitHeight
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

    ColumnLayout {
        id: pageColumn
        objectName: "pageColumn"
        width: Math.max(0, root.availableWidth - ThemeManager.spacingLarge)
        spacing: ThemeManager.spacingLarge
    }
}
