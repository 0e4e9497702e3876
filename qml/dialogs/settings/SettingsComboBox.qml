import QtQuick
import QtQuick.Controls
import vorn

// The themed combo box. The shown entry and the rows of the list are plain
// text, since entries can be page titles from other devices.
ComboBox {
    id: root

    // Keyboard focus however it came, by Tab, a click or a call.
    readonly property bool focusVisible: visualFocus || activeFocus

    // The width that shows the longest entry whole, for a slot sized to
    // its content.
    readonly property real fittingWidth: {
        let widest = 0
        for (let i = 0; i < count; ++i) {
            entryMetrics.text = textAt(i)
            widest = Math.max(widest, entryMetrics.advanceWidth)
        }
        return Math.ceil(widest) + 1 + leftPadding + rightPadding
    }

    leftPadding: 8
    rightPadding: 18

    TextMetrics {
        id: entryMetrics
        font: root.contentItem ? root.contentItem.font : root.font
    }

    background: Rectangle {
        implicitHeight: 32
        radius: ThemeManager.radiusSmall
        color: root.pressed ? ThemeManager.surfaceActive : ThemeManager.surfaceHover
        border.width: root.focusVisible ? 2 : 1
        border.color: root.focusVisible ? ThemeManager.accent : ThemeManager.border
    }

    contentItem: Text {
        text: root.displayText
        textFormat: Text.PlainText
        color: ThemeManager.text
        font.pixelSize: ThemeManager.fontSizeSmall
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    indicator: Text {
        x: root.width - width - 6
        y: (root.height - height) / 2
        text: "▼"
        textFormat: Text.PlainText
        color: ThemeManager.textMuted
        font.pixelSize: 10
    }

    delegate: ItemDelegate {
        id: row
        required property int index
        width: ListView.view ? ListView.view.width : root.width
        highlighted: root.highlightedIndex === index
        contentItem: Text {
            text: root.textAt(row.index)
            textFormat: Text.PlainText
            color: ThemeManager.text
            font.pixelSize: ThemeManager.fontSizeSmall
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
    }
}
