import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import vorn

// The scrolling frame of every settings page: one column of sections that
// never scrolls sideways and leaves a strip at the right for the scroll bar.
ScrollView {
    id: root

    default property alias pageContent: pageColumn.children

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
