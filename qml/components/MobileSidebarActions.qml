import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import vorn

// The narrow layout's action bar: "New Page", "Find", "New Notebook", "Sort"
// and the collapse button, or only the expand button while collapsed. It
// changes nothing itself.
Item {
    id: root

    property bool collapsed: false
    property string sortMode: "alphabetical"
    property bool canCreate: true

    signal newPageRequested()
    signal findRequested()
    signal newNotebookRequested()
    signal sortModeRequested(string mode)
    signal collapseRequested()

    implicitHeight: collapsed ? 44 : 44 * 2 + ThemeManager.spacingSmall

    component ActionButton: Button {
        id: button
        property bool creates: false
        property bool accented: false
        Layout.fillWidth: true
        Layout.preferredHeight: 44
        enabled: !creates || root.canCreate
        opacity: creates && !root.canCreate ? 0.45 : 1.0
        contentItem: Text {
            text: button.text
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            color: button.accented ? "white" : ThemeManager.text
            font.pixelSize: ThemeManager.fontSizeNormal
        }
        background: Rectangle {
            radius: ThemeManager.radiusMedium
            color: button.accented ? (button.pressed ? ThemeManager.accentHover : ThemeManager.accent)
                 : button.pressed ? ThemeManager.surfaceActive : ThemeManager.surface
            border.width: button.accented ? 0 : 1
            border.color: ThemeManager.border
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: ThemeManager.spacingSmall
        visible: !root.collapsed

        RowLayout {
            spacing: ThemeManager.spacingSmall
            ActionButton {
                objectName: "mobileNewPageButton"
                text: "New Page"
                creates: true
                accented: true
                onClicked: root.newPageRequested()
            }
            ActionButton {
                objectName: "mobileFindButton"
                text: "Find"
                onClicked: root.findRequested()
            }
        }
        RowLayout {
            spacing: ThemeManager.spacingSmall
            ActionButton {
                objectName: "mobileNewNotebookButton"
                text: "New Notebook"
                creates: true
                onClicked: root.newNotebookRequested()
            }
            ActionButton {
                objectName: "mobileSortButton"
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
            ActionButton {
                objectName: "mobileCollapseActionsButton"
                text: "⟨"
                Layout.fillWidth: false
                Layout.preferredWidth: 44
                onClicked: root.collapseRequested()
            }
        }
    }

    ActionButton {
        objectName: "mobileExpandActionsButton"
        text: "⟩"
        visible: root.collapsed
        width: 44
        height: 44
        onClicked: root.collapseRequested()
    }
}
