import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import vorn

// The narrow layout's action bar: "New Page", "Find", "New Notebook", "Sort"
// and the collapse button, or only the expand button while collapsed. It
// only emits requests; the host decides, collapsing included.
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

    function _rebindSortMarks() {
        for (const entry of [sortAlphabetical, sortUpdated, sortCreated])
            entry.checked = Qt.binding(() => root.sortMode === entry.mode)
    }

    readonly property int _buttonHeight: 44

    implicitHeight: collapsed ? _buttonHeight : 2 * _buttonHeight + ThemeManager.spacingSmall

    component ActionButton: Rectangle {
        id: button
        property string icon: ""
        property string label: ""
        property color glyphColor: ThemeManager.text
        property bool glyphColored: true
        property color labelColor: ThemeManager.text
        property color idleColor: ThemeManager.surface
        property color pressedColor: ThemeManager.surfaceActive
        property bool bordered: true
        property bool creates: false
        property string pressedToolTip: ""
        readonly property alias pressed: mouse.pressed
        signal clicked()

        Layout.fillWidth: true
        Layout.preferredWidth: 0
        Layout.preferredHeight: root._buttonHeight
        implicitHeight: root._buttonHeight
        radius: ThemeManager.radiusMedium
        color: mouse.pressed ? pressedColor : idleColor
        border.width: bordered ? 1 : 0
        border.color: ThemeManager.border
        opacity: creates && !root.canCreate ? 0.45 : 1.0
        Accessible.role: Accessible.Button

        Row {
            anchors.centerIn: parent
            width: Math.min(implicitWidth, button.width)
            spacing: ThemeManager.spacingSmall
            Text {
                id: glyph
                objectName: "icon"
                readonly property bool drawn: button.icon === pageGlyph.codePoint
                width: drawn ? Math.round(font.pixelSize * 0.8) : implicitWidth
                text: button.icon
                textFormat: Text.PlainText
                font.pixelSize: ThemeManager.fontSizeNormal
                // Find's icon has no colour of its own
                color: drawn ? "transparent" : button.glyphColored ? button.glyphColor : "black"
                anchors.verticalCenter: parent.verticalCenter
                PageGlyph {
                    id: pageGlyph
                    objectName: "pageGlyph"
                    visible: glyph.drawn
                    color: button.glyphColor
                    pixelSize: ThemeManager.fontSizeNormal
                }
            }
            Text {
                objectName: "label"
                visible: button.label !== ""
                width: Math.max(0, Math.min(implicitWidth, button.width - glyph.width - parent.spacing))
                text: button.label
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: ThemeManager.fontSizeNormal
                font.weight: Font.Medium
                color: button.labelColor
                anchors.verticalCenter: parent.verticalCenter
            }
        }

        MouseArea {
            id: mouse
            anchors.fill: parent
            enabled: !button.creates || root.canCreate
            onClicked: button.clicked()
        }

        ToolTip.visible: pressedToolTip !== "" && mouse.pressed
        ToolTip.text: pressedToolTip
    }

    component SortEntry: MenuItem {
        required property string mode
        checkable: true
        checked: root.sortMode === mode
        ButtonGroup.group: sortGroup
        onTriggered: {
            root.sortModeRequested(mode)
            // A click writes `checked`; the mark must keep following sortMode.
            root._rebindSortMarks()
        }
    }

    ButtonGroup {
        id: sortGroup
        exclusive: true
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: ThemeManager.spacingSmall

        RowLayout {
            objectName: "mobileRowTop"
            Layout.fillWidth: true
            Layout.preferredHeight: root._buttonHeight
            spacing: ThemeManager.spacingSmall
            visible: !root.collapsed

            ActionButton {
                objectName: "mobileNewPageButton"
                icon: "🗎"
                label: "New Page"
                glyphColor: "white"
                labelColor: "white"
                idleColor: ThemeManager.accent
                pressedColor: ThemeManager.accentHover
                bordered: false
                creates: true
                Accessible.name: "New Page"
                onClicked: root.newPageRequested()
            }
            ActionButton {
                objectName: "mobileFindButton"
                icon: "🔍"
                label: "Find"
                glyphColored: false
                idleColor: ThemeManager.surfaceHover
                pressedColor: ThemeManager.surfaceActive
                bordered: false
                Accessible.name: "Find"
                onClicked: root.findRequested()
            }
        }

        RowLayout {
            objectName: "mobileRowBottom"
            Layout.fillWidth: true
            Layout.preferredHeight: root._buttonHeight
            spacing: ThemeManager.spacingSmall
            visible: !root.collapsed

            ActionButton {
                objectName: "mobileNewNotebookButton"
                icon: "📁"
                label: "New Notebook"
                creates: true
                Accessible.name: "New Notebook"
                onClicked: root.newNotebookRequested()
            }
            RowLayout {
                objectName: "mobileSortCollapseGroup"
                Layout.fillWidth: true
                Layout.preferredWidth: 0
                Layout.preferredHeight: root._buttonHeight
                spacing: ThemeManager.spacingSmall

                ActionButton {
                    objectName: "mobileSortButton"
                    icon: "⇅"
                    label: "Sort"
                    Accessible.name: "Sort"
                    onClicked: sortMenu.popup()

                    Menu {
                        id: sortMenu
                        objectName: "mobileSortMenu"
                        modal: true
                        SortEntry { id: sortAlphabetical; mode: "alphabetical"; text: "Alphabetical" }
                        SortEntry { id: sortUpdated; mode: "updatedAt"; text: "Updated at" }
                        SortEntry { id: sortCreated; mode: "createdAt"; text: "Created at" }
                    }
                }
                ActionButton {
                    objectName: "mobileCollapseButton"
                    Layout.fillWidth: false
                    Layout.preferredWidth: root._buttonHeight
                    icon: "⟨"
                    pressedToolTip: "Collapse actions"
                    Accessible.name: "Collapse actions"
                    onClicked: root.collapseRequested()
                }
            }
        }

        RowLayout {
            objectName: "mobileCollapsedRow"
            Layout.fillWidth: true
            Layout.preferredHeight: root._buttonHeight
            spacing: ThemeManager.spacingSmall
            visible: root.collapsed

            Item {
                Layout.fillWidth: true
            }
            ActionButton {
                objectName: "mobileExpandButton"
                Layout.fillWidth: false
                Layout.preferredWidth: root._buttonHeight
                icon: "⟩"
                pressedToolTip: "Expand actions"
                Accessible.name: "Expand actions"
                onClicked: root.collapseRequested()
            }
        }
    }
}
