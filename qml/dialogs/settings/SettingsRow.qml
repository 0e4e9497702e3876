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

    Layout.fillWidth: true
    spacing: ThemeManager.spacingSmall

    Text {
        objectName: "rowLabel"
        Layout.fillWidth: true
        text: root.label
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        color: ThemeManager.textSecondary
        font.pixelSize: ThemeManager.fontSizeNormal
    }

    Item {
        id: rowControl
        objectName: "rowControl"
        Layout.preferredWidth: root.controlWidth
        Layout.minimumWidth: root.controlWidth
        Layout.preferredHeight: 32
    }
}
