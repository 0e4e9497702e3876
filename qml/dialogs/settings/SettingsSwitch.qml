import QtQuick
import QtQuick.Controls
import vorn

// The themed switch: a pill with a knob that jumps between its two places.
// It sits at the left edge of its row's control slot.
Switch {
    id: root

    // Keyboard focus however it came, by Tab, a click or a call.
    readonly property bool focusVisible: visualFocus || activeFocus

    leftPadding: 0

    indicator: Rectangle {
        objectName: "switchPill"
        implicitWidth: 40
        implicitHeight: 22
        x: root.leftPadding
        y: root.topPadding + (root.availableHeight - height) / 2
        radius: height / 2
        color: root.checked ? ThemeManager.accent : ThemeManager.surfaceHover
        border.width: root.focusVisible ? 2 : 1
        border.color: root.focusVisible ? ThemeManager.accent : ThemeManager.border

        Rectangle {
            objectName: "switchKnob"
            width: 16
            height: 16
            radius: 8
            y: 3
            x: root.checked ? parent.width - width - 3 : 3
            color: "white"
        }
    }

    contentItem: Text {
        leftPadding: root.indicator.width + (root.text.length > 0 ? root.spacing : 0)
        text: root.text
        textFormat: Text.PlainText
        color: ThemeManager.text
        font.pixelSize: ThemeManager.fontSizeNormal
        verticalAlignment: Text.AlignVCenter
    }
}
