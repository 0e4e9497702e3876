import QtQuick
import QtQuick.Controls
import vorn

// The slash menu: block types and insertions, filtered by what follows the
// "/". Its host (the item it is declared in) sets the filter, the target row
// and the wanted place, opens it and handles commandSelected; the menu
// closes itself right after the handlers have run.
Popup {
    id: menu

    property var commands: EditorText.defaultSlashCommands()
    property var filteredCommands: menu.commands
    property string filterText: ""
    property int currentBlockIndex: -1
    property real desiredX: 0
    property real desiredY: 0

    signal commandSelected(var command)

    function updateFilteredCommands() {
        menu.filteredCommands = EditorText.filterSlashCommands(menu.commands, menu.filterText)
        commandList.currentIndex = 0
        if (filterField.text !== menu.filterText)
            filterField.text = menu.filterText
    }

    function updatePosition() {
        const host = menu.parent
        if (!host)
            return
        const margin = ThemeManager.spacingSmall
        const im = Qt.inputMethod
        const rect = im ? im.keyboardRectangle : null
        let keyboardTop = host.height
        if (im && im.visible && rect && rect.height > 0)
            keyboardTop = rect.y > 0 ? rect.y : host.height - rect.height
        const maxX = host.width - menu.width - margin
        const maxY = keyboardTop - menu.height - margin
        const wantedTop = menu._isMobile ? menu.desiredY - menu.height : menu.desiredY
        menu.x = Math.max(margin, Math.min(menu.desiredX, Math.max(margin, maxX)))
        menu.y = Math.max(margin, Math.min(wantedTop, Math.max(margin, maxY)))
    }

    readonly property bool _isMobile: AndroidUtils.isAndroid() || Qt.platform.os === "ios"

    function _choose(index) {
        if (index < 0 || index >= menu.filteredCommands.length)
            return
        menu.commandSelected(menu.filteredCommands[index])
        menu.close()
    }

    function _handleKey(event) {
        if (event.key === Qt.Key_Up) {
            event.accepted = true
            if (menu.filteredCommands.length === 0)
                commandList.currentIndex = -1
            else
                commandList.currentIndex = Math.max(0, commandList.currentIndex - 1)
        } else if (event.key === Qt.Key_Down) {
            event.accepted = true
            if (menu.filteredCommands.length === 0)
                commandList.currentIndex = -1
            else
                commandList.currentIndex = Math.min(menu.filteredCommands.length - 1, commandList.currentIndex + 1)
        } else if (event.key === Qt.Key_Return) {
            event.accepted = true
            menu._choose(commandList.currentIndex)
        } else if (event.key === Qt.Key_Enter) {
            // The keypad Enter chooses nothing.
            event.accepted = true
        } else if (event.key === Qt.Key_Escape) {
            event.accepted = true
            menu.close()
        }
    }

    width: 280
    height: Math.min(menu.filteredCommands.length * 44 + 54, 340)
    padding: ThemeManager.spacingSmall
    modal: false
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    onFilterTextChanged: menu.updateFilteredCommands()
    onCommandsChanged: menu.updateFilteredCommands()
    onDesiredXChanged: if (menu.visible) menu.updatePosition()
    onDesiredYChanged: if (menu.visible) menu.updatePosition()
    onWidthChanged: if (menu.visible) menu.updatePosition()
    onHeightChanged: if (menu.visible) menu.updatePosition()
    onAboutToShow: menu.updatePosition()
    onOpened: {
        menu.updatePosition()
        if (filterField.text !== menu.filterText)
            filterField.text = menu.filterText
        filterField.forceActiveFocus()
    }

    Connections {
        target: Qt.inputMethod
        function onVisibleChanged() { if (menu.visible) menu.updatePosition() }
        function onKeyboardRectangleChanged() { if (menu.visible) menu.updatePosition() }
    }

    background: Rectangle {
        color: ThemeManager.surface
        border.width: 1
        border.color: ThemeManager.border
        radius: ThemeManager.radiusMedium
    }

    contentItem: Column {
        spacing: ThemeManager.spacingSmall

        ListView {
            id: commandList
            objectName: "slashMenuCommandList"
            width: parent.width
            height: Math.max(0, parent.height - filterField.height - parent.spacing)
            clip: true
            spacing: 2
            currentIndex: 0
            model: menu.filteredCommands
            keyNavigationEnabled: false
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            Keys.onPressed: (event) => menu._handleKey(event)
            onCurrentIndexChanged: if (currentIndex >= 0) positionViewAtIndex(currentIndex, ListView.Contain)

            delegate: Rectangle {
                id: entry
                required property var modelData
                required property int index
                width: ListView.view ? ListView.view.width : 0
                height: 44
                radius: ThemeManager.radiusSmall
                color: entry.index === commandList.currentIndex || entryMouse.containsMouse
                       ? ThemeManager.surfaceHover : "transparent"

                Row {
                    anchors.fill: parent
                    anchors.margins: ThemeManager.spacingSmall
                    spacing: ThemeManager.spacingSmall

                    Rectangle {
                        width: 28
                        height: 28
                        anchors.verticalCenter: parent.verticalCenter
                        radius: ThemeManager.radiusSmall
                        color: ThemeManager.surfaceHover

                        Text {
                            anchors.centerIn: parent
                            text: entry.modelData.icon || ""
                            textFormat: Text.PlainText
                            color: ThemeManager.text
                            font.pixelSize: 14
                        }
                    }

                    Column {
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 2
                        width: parent.width - 28 - parent.spacing

                        Text {
                            width: parent.width
                            text: entry.modelData.label || ""
                            textFormat: Text.PlainText
                            color: ThemeManager.text
                            font.pixelSize: ThemeManager.fontSizeNormal
                            elide: Text.ElideRight
                        }
                        Text {
                            width: parent.width
                            text: entry.modelData.description || ""
                            textFormat: Text.PlainText
                            color: ThemeManager.textSecondary
                            font.pixelSize: ThemeManager.fontSizeSmall
                            elide: Text.ElideRight
                        }
                    }
                }

                MouseArea {
                    id: entryMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onEntered: commandList.currentIndex = entry.index
                    onClicked: menu._choose(entry.index)
                }
            }
        }

        TextField {
            id: filterField
            objectName: "slashMenuFilterInput"
            width: parent.width
            placeholderText: "Type to filter..."
            placeholderTextColor: ThemeManager.textMuted
            color: ThemeManager.text
            selectByMouse: true
            background: Rectangle {
                radius: ThemeManager.radiusSmall
                color: ThemeManager.surfaceHover
                border.width: 1
                border.color: ThemeManager.border
            }
            Keys.onPressed: (event) => menu._handleKey(event)
            onTextChanged: {
                if (menu.filterText !== filterField.text)
                    menu.filterText = filterField.text
            }
        }
    }
}
