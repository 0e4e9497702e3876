import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import vorn

// The desktop action bar above the page tree: "New Page", "Find",
// "New Notebook" and "Sort". It changes nothing itself.
Item {
    id: root

    property bool collapsed: false
    property string sortMode: "alphabetical"
    property bool canCreate: true
    property bool debugResizeLogging: false

    signal newPageRequested()
    signal findRequested()
    signal newNotebookRequested()
    signal sortModeRequested(string mode)

    implicitHeight: collapsed ? 0 : 72
    clip: true

    component ActionButton: Button {
        id: button
        property bool creates: false
        Layout.fillWidth: true
        Layout.preferredHeight: 32
        enabled: !creates || root.canCreate
        opacity: creates && !root.canCreate ? 0.45 : 1.0
        contentItem: Text {
            text: button.text
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            color: ThemeManager.text
            font.pixelSize: ThemeManager.fontSizeSmall
        }
        background: Rectangle {
            radius: ThemeManager.radiusMedium
            color: button.pressed ? ThemeManager.surfaceActive
                 : button.hovered ? ThemeManager.surfaceHover : ThemeManager.surface
            border.width: 1
            border.color: ThemeManager.border
        }
    }

    GridLayout {
        anchors.fill: parent
        visible: !root.collapsed
        columns: 2
        rowSpacing: 8
        columnSpacing: 8

        ActionButton {
            objectName: "desktopNewPageButton"
            text: "New Page"
            creates: true
            onClicked: root.newPageRequested()
        }
        ActionButton {
            objectName: "desktopFindButton"
            text: "Find"
            onClicked: root.findRequested()
        }
        ActionButton {
            objectName: "desktopNewNotebookButton"
            text: "New Notebook"
            creates: true
            onClicked: root.newNotebookRequested()
        }
        ActionButton {
            objectName: "desktopSortButton"
            text: "Sort"
            onClicked: sortMenu.popup()
            Menu {
                id: sortMenu
                MenuItem {
                    text: "Alphabetical"
                    checkable: true
                    checked: root.sortMode === "alphabetical"
                    onTriggered: root.sortModeRequested("alphabetical")
                }
                MenuItem {
                    text: "Updated at"
                    checkable: true
                    checked: root.sortMode === "updatedAt"
                    onTriggered: root.sortModeRequested("updatedAt")
                }
                MenuItem {
                    text: "Created at"
                    checkable: true
                    checked: root.sortMode === "createdAt"
                    onTriggered: root.sortModeRequested("createdAt")
                }
            }
        }
    }
}
