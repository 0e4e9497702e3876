import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Shown instead of the main window when another window has the database
// open: the message given as the context property databaseInUseMessage,
// and a way out.
ApplicationWindow {
    id: root

    objectName: "databaseInUseWindow"
    title: "Vorn"
    visible: true
    width: 520
    height: Math.max(160, content.implicitHeight + 40)

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 20
        spacing: 16

        Label {
            objectName: "databaseInUseText"
            Layout.fillWidth: true
            text: typeof databaseInUseMessage === "string" ? databaseInUseMessage : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }

        Label {
            Layout.fillWidth: true
            text: "Switch to that window, or close it and start Vorn again."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            opacity: 0.75
        }

        Button {
            objectName: "databaseInUseQuitButton"
            Layout.alignment: Qt.AlignRight
            text: "Quit"
            onClicked: Qt.quit()
        }
    }
}
