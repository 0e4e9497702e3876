import QtQuick
import QtQuick.Controls
import vorn

// The themed combo box. The shown entry and the rows of the list are plain
// text, since entries can be page titles from other devices.
ComboBox {
    id: root

    // Keyboard focus however it came, by Tab, a click or a call.
    readonly property bool focusVisible: visualFocus || activeFocus

    // The entries the fitting widths measure: all of them, unless the user
    // names the few that can be widest (thousands of page titles would take
    // a frame to measure).
    property var measuredEntries: null
    // The width that shows the longest entry whole, for a slot sized to
    // its content. Measured, never written: reads only the entries, their
    // count and the font.
    readonly property real fittingWidth: Math.ceil(_widestEntryWidth) + 1 + leftPadding + rightPadding

    leftPadding: 8
    rightPadding: 18

    // The list is as wide as its longest entry needs, never narrower than
    // the box, within the window; a list wider than the box lines up with
    // its right edge, so that it opens over the row rather than past it.
    popup.width: Math.max(width, Math.min(_popupFittingWidth, Window.width - popup.leftMargin - popup.rightMargin))
    popup.x: width - popup.width
    // Below the box (above it when the window has no room below), never
    // over it: an entry that opens under the pointer is hovered at once and
    // takes the highlight from the current entry.
    popup.y: height
    popup.leftMargin: ThemeManager.spacingSmall
    popup.rightMargin: ThemeManager.spacingSmall

    readonly property real _popupFittingWidth: Math.ceil(_widestEntryWidth) + 1 + 2 * _rowPadding
                                               + popup.leftPadding + popup.rightPadding
    readonly property int _rowPadding: 6
    readonly property real _widestEntryWidth: {
        entryMetrics.font // measured again when the font changes
        let entries = measuredEntries
        if (entries === null) {
            entries = []
            for (let i = 0; i < count; ++i)
                entries.push(textAt(i))
        }
        let widest = 0
        for (const entry of entries)
            widest = Math.max(widest, entryMetrics.advanceWidth(String(entry)))
        return widest
    }

    FontMetrics {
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
        padding: root._rowPadding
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
