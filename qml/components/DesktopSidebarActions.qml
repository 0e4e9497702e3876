import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import vorn

// The desktop action bar above the page tree: "New Page" and "Find" above,
// "New Notebook" and "Sort" below. It only emits requests; a narrow bar keeps
// each button's icon and drops a label that no longer fits.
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

    function _labelMinButtonWidth(iconWidth, labelWidth) {
        return 2 * _buttonHorizontalPadding + iconWidth + _iconToLabelSpacing + labelWidth
    }

    function _debugLogResizeState(source) {
        if (!debugResizeLogging)
            return
        const now = Date.now()
        const dt = _lastResizeLogMs === 0 ? 0 : now - _lastResizeLogMs
        _lastResizeLogMs = now
        const part = (tag, button) => tag + Math.round(button.width) + "/" + Math.round(button.minWidth)
                                      + " visible=" + button.labelShown
        console.log("SIDEBAR_RESIZE: " + source + " dtMs=" + dt + " " + part("newPage=", newPageButton) + " "
                    + part("find=", findButton) + " " + part("newNotebook=", newNotebookButton) + " "
                    + part("sort=", sortButton))
    }

    readonly property int _buttonHeight: 32
    readonly property int _buttonHorizontalPadding: ThemeManager.spacingSmall
    readonly property int _iconToLabelSpacing: ThemeManager.spacingSmall
    readonly property real _newPageMinButtonWidth: newPageButton.minWidth
    readonly property real _findMinButtonWidth: findButton.minWidth
    readonly property real _newNotebookMinButtonWidth: newNotebookButton.minWidth
    readonly property real _sortMinButtonWidth: sortButton.minWidth
    property double _lastResizeLogMs: 0

    implicitHeight: collapsed ? 0 : 2 * _buttonHeight + ThemeManager.spacingSmall

    onWidthChanged: _debugLogResizeState("rootWidthChanged")
    onCollapsedChanged: _debugLogResizeState("collapsedChanged")
    Component.onCompleted: _debugLogResizeState("componentCompleted")

    FontMetrics {
        id: normalLabelMetrics
        font.pixelSize: ThemeManager.fontSizeNormal
    }

    FontMetrics {
        id: smallLabelMetrics
        font.pixelSize: ThemeManager.fontSizeSmall
    }

    component ActionButton: Rectangle {
        id: button
        property string icon: ""
        property string label: ""
        property int iconSize: ThemeManager.fontSizeNormal
        property color iconColor: ThemeManager.text
        property bool iconColored: true
        property int labelSize: ThemeManager.fontSizeNormal
        property color labelColor: ThemeManager.text
        property var labelMetrics: normalLabelMetrics
        property color idleColor: ThemeManager.surface
        property color hotColor: ThemeManager.surfaceHover
        property bool bordered: true
        property string toolTipText: ""
        property bool creates: false
        readonly property bool active: !creates || root.canCreate
        // advanceWidth() is a call, not a property: the binding reads the
        // metrics' font so that it runs again once the font has changed, not
        // only when the theme's size does (possibly before the metrics see it).
        readonly property real minWidth: {
            void labelMetrics.font
            return root._labelMinButtonWidth(iconText.glyphWidth, Math.ceil(labelMetrics.advanceWidth(label)))
        }
        readonly property bool labelShown: width >= minWidth
        readonly property alias hovered: mouse.containsMouse
        readonly property alias pressed: mouse.pressed
        signal clicked()

        Layout.fillWidth: true
        Layout.preferredWidth: 0
        Layout.preferredHeight: root._buttonHeight
        implicitHeight: root._buttonHeight
        radius: ThemeManager.radiusMedium
        color: mouse.containsMouse || mouse.pressed ? hotColor : idleColor
        border.width: bordered ? 1 : 0
        border.color: ThemeManager.border
        opacity: creates && !root.canCreate ? 0.45 : 1.0
        Accessible.role: Accessible.Button
        Accessible.name: label

        Row {
            anchors.centerIn: parent
            spacing: root._iconToLabelSpacing
            Text {
                id: iconText
                objectName: "icon"
                readonly property bool drawn: button.icon === pageGlyph.codePoint
                readonly property real glyphWidth: drawn ? Math.round(button.iconSize * 0.8) : implicitWidth
                width: glyphWidth
                text: button.icon
                textFormat: Text.PlainText
                font.pixelSize: button.iconSize
                // the plain Text colour: Find's icon has none of its own
                color: drawn ? "transparent" : button.iconColored ? button.iconColor : "black"
                anchors.verticalCenter: parent.verticalCenter
                PageGlyph {
                    id: pageGlyph
                    objectName: "pageGlyph"
                    visible: iconText.drawn
                    color: button.iconColor
                    pixelSize: button.iconSize
                }
            }
            Text {
                objectName: "label"
                visible: button.labelShown
                text: button.label
                textFormat: Text.PlainText
                font.pixelSize: button.labelSize
                font.weight: Font.Normal
                color: button.labelColor
                anchors.verticalCenter: parent.verticalCenter
            }
        }

        MouseArea {
            id: mouse
            anchors.fill: parent
            enabled: button.active
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: button.clicked()
        }

        // The tip shows while the pointer rests here, until a key is
        // pressed: typing after a click must not read under it.
        property int _keysAtHover: -1
        onHoveredChanged: if (hovered) _keysAtHover = KeyActivity.presses
        ToolTip.visible: toolTipText !== "" && mouse.containsMouse && _keysAtHover === KeyActivity.presses
        ToolTip.text: toolTipText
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

    function _rebindSortMarks() {
        for (const entry of [sortAlphabetical, sortUpdated, sortCreated])
            entry.checked = Qt.binding(() => root.sortMode === entry.mode)
    }

    ButtonGroup {
        id: sortGroup
        exclusive: true
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: ThemeManager.spacingSmall

        RowLayout {
            objectName: "desktopRowTop"
            Layout.fillWidth: true
            Layout.preferredHeight: root._buttonHeight
            spacing: ThemeManager.spacingSmall
            visible: !root.collapsed

            ActionButton {
                id: newPageButton
                objectName: "desktopNewPageButton"
                icon: "🗎"
                label: "New Page"
                toolTipText: "New page (Ctrl+N)"
                creates: true
                onClicked: root.newPageRequested()
                onWidthChanged: root._debugLogResizeState("newPageWidthChanged")
                onLabelShownChanged: root._debugLogResizeState("newPageLabelVisibleChanged")
            }
            ActionButton {
                id: findButton
                objectName: "desktopFindButton"
                icon: "🔍"
                label: "Find"
                iconSize: ThemeManager.fontSizeSmall
                iconColored: false
                labelSize: ThemeManager.fontSizeSmall
                labelColor: ThemeManager.textMuted
                labelMetrics: smallLabelMetrics
                idleColor: ThemeManager.surfaceHover
                hotColor: ThemeManager.surfaceActive
                bordered: false
                toolTipText: "Find (Ctrl+F)"
                onClicked: root.findRequested()
                onWidthChanged: root._debugLogResizeState("findWidthChanged")
                onLabelShownChanged: root._debugLogResizeState("findLabelVisibleChanged")
            }
        }

        RowLayout {
            objectName: "desktopRowBottom"
            Layout.fillWidth: true
            Layout.preferredHeight: root._buttonHeight
            spacing: ThemeManager.spacingSmall
            visible: !root.collapsed

            ActionButton {
                id: newNotebookButton
                objectName: "desktopNewNotebookButton"
                icon: "📁"
                label: "New Notebook"
                toolTipText: "New notebook"
                creates: true
                onClicked: root.newNotebookRequested()
                onWidthChanged: root._debugLogResizeState("newNotebookWidthChanged")
                onLabelShownChanged: root._debugLogResizeState("newNotebookLabelVisibleChanged")
            }
            Item {
                objectName: "desktopSortCollapseGroup"
                Layout.fillWidth: true
                Layout.preferredWidth: 0
                Layout.preferredHeight: root._buttonHeight

                ActionButton {
                    id: sortButton
                    objectName: "desktopSortButton"
                    anchors.fill: parent
                    icon: "⇅"
                    label: "Sort"
                    onClicked: sortMenu.popup()
                    onWidthChanged: root._debugLogResizeState("sortWidthChanged")
                    onLabelShownChanged: root._debugLogResizeState("sortLabelVisibleChanged")

                    Menu {
                        id: sortMenu
                        objectName: "desktopSortMenu"
                        modal: true
                        SortEntry { id: sortAlphabetical; mode: "alphabetical"; text: "Alphabetical" }
                        SortEntry { id: sortUpdated; mode: "updatedAt"; text: "Updated at" }
                        SortEntry { id: sortCreated; mode: "createdAt"; text: "Created at" }
                    }
                }
            }
        }
    }
}
