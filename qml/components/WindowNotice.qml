import QtQuick
import QtQuick.Controls
import vorn

// A line of news at the foot of the window that the user reads and closes
// when it suits them: it never takes the keyboard.
Rectangle {
    id: root

    property string text: ""

    function show(message) {
        root.text = message
    }

    visible: root.text !== ""
    implicitHeight: row.implicitHeight + 16
    radius: ThemeManager.radiusSmall
    color: ThemeManager.surface
    border.color: ThemeManager.border

    Row {
        id: row
        anchors.fill: parent
        anchors.margins: 8
        spacing: 8

        Label {
            objectName: "windowNoticeText"
            width: row.width - closeButton.width - row.spacing
            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: ThemeManager.text
        }

        Button {
            id: closeButton
            objectName: "windowNoticeCloseButton"
            anchors.verticalCenter: parent.verticalCenter
            text: "Close"
            focusPolicy: Qt.NoFocus
            flat: true
            onClicked: root.text = ""
        }
    }
}
