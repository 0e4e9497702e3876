import QtQuick
import QtQuick.Layouts
import vorn

// A label beside one control. The control sits at the top-left corner of a
// 110 × 32 slot at its own size; one that should fill the slot binds its
// width to the slot's. A control wider than that widens the slot through
// `controlWidth`, and the slot never shrinks below it.
RowLayout {
    id: root

    property string label: ""
    property real controlWidth: 110
    default property alias control: rowControl.children
    // The width that shows the label on one line beside the slot, measured
    // apart: the width a wrapped text reports follows the width it was
    // last given.
    readonly property real neededWidth: Math.ceil(labelMetrics.advanceWidth) + 1 + spacing + controlWidth

    Layout.fillWidth: true
    spacing: ThemeManager.spacingSmall

    TextMetrics {
        id: labelMetrics
        font: rowLabel.font
        text: root.label
    }

    // The label and the slot are placed here by bindings, not by the row's
    // layout: a layout laid out in the closed dialog kept the label height
    // of a width it passed through and never measured it again.
    Item {
        id: rowContent
        Layout.fillWidth: true
        Layout.minimumWidth: root.controlWidth
        implicitWidth: root.neededWidth
        implicitHeight: Math.max(rowLabel.implicitHeight, rowControl.height)

        Text {
            id: rowLabel
            objectName: "rowLabel"
            y: (root.height - height) / 2
            width: Math.max(0, rowContent.width - root.spacing - root.controlWidth)
            text: root.label
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            color: ThemeManager.textSecondary
            font.pixelSize: ThemeManager.fontSizeNormal
        }

        Item {
            id: rowControl
            objectName: "rowControl"
            x: rowContent.width - width
            y: (root.height - height) / 2
            width: root.controlWidth
            height: 32
        }
    }
}
