import QtQuick
import vorn

// A to-do item: the paragraph block behind a checkbox. A click on the box
// asks the editor to flip the row's checked flag; a done item is drawn in
// the secondary colour, struck out while editing. Return always ends it.
ParagraphBlock {
    id: root

    property bool isChecked: false

    signal checkedToggled()

    // The box shows the state, so stored markers stay as written.
    function markdownForRender() {
        return root.content || ""
    }

    readonly property real _textX: ThemeManager.spacingSmall + checkbox.width + ThemeManager.spacingSmall
    readonly property real _textWidth: Math.max(0, root.width - root._textX - ThemeManager.spacingSmall)
    readonly property color _textColor: root.isChecked ? ThemeManager.textSecondary : ThemeManager.text

    placeholderText: "To-do"
    shiftReturnBreaksLine: false
    structureKeys: false

    renderedX: root._textX
    renderedWidth: root._textWidth
    renderedY: Math.round((root.height - (root.renderedLayer ? root.renderedLayer.height : 0)) / 2)
    renderedColor: root._textColor
    renderedFont: Qt.application.font
    textControl.x: root._textX
    textControl.width: root._textWidth
    textControl.y: Math.round((root.height - root.textControl.height) / 2)
    textControl.color: root._textColor
    textControl.font.strikeout: root.isChecked

    Rectangle {
        id: checkbox
        objectName: "todoCheckbox"
        x: ThemeManager.spacingSmall
        y: Math.round((root.height - height) / 2)
        width: 18
        height: 18
        radius: ThemeManager.radiusSmall
        color: root.isChecked ? ThemeManager.accent : "transparent"
        border.width: root.isChecked ? 0 : 2
        border.color: ThemeManager.border

        Text {
            anchors.centerIn: parent
            visible: root.isChecked
            text: "\u2713"
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 12
            font.bold: true
        }

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: root.checkedToggled()
        }
    }
}
