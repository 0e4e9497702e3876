import QtQuick
import QtQuick.Layouts
import vorn

// A label beside one control. The control sits at the top-left corner of a
// 110 × 32 slot at its own size; one that should fill the slot binds its
// width to the slot's.
RowLayout {
    id: root

    property string label: ""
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
        Layout.preferredWidth: 110
        Layout.preferredHeight: 32
    }
}
