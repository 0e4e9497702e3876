import QtCore
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import vorn

// Asked when the window closes while the store refuses page text: says
// which pages could not be saved and why, and either keeps the window open
// (the editors go on trying) or writes the text to a markdown file of the
// user's choice, after which the window may close.
Dialog {
    id: root

    // [{pageId, title, text}] of the pages whose text the store does not hold.
    property var pages: []
    // Why the store refused it, in plain words ("the disk is full").
    property string reason: ""

    // The text was written to the chosen file.
    signal savedToFile()

    // The unsaved text as one markdown file, a heading per page.
    function markdownForFile() {
        return root.pages.map(page => "# " + page.title + "\n\n" + page.text.replace(/\s+$/, "") + "\n").join("\n")
    }

    function saveToFile(fileUrl) {
        const failure = StoreFailure.writeTextFile(fileUrl, root.markdownForFile())
        root._failure = failure ? "The file could not be written: " + failure + "." : ""
        if (failure)
            return false
        root.close()
        root.savedToFile()
        return true
    }

    objectName: "unsavedChangesDialog"
    modal: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: parent
    width: Math.min(480, (parent ? parent.width : 480) * 0.9)
    padding: ThemeManager.spacingMedium
    header: DialogHeader {
        text: "Your changes are not saved"
    }
    background: Rectangle {
        color: ThemeManager.surface
        radius: ThemeManager.radiusLarge
        border.width: 1
        border.color: ThemeManager.border
    }
    onOpened: keepOpenButton.forceActiveFocus()

    contentItem: ColumnLayout {
        spacing: ThemeManager.spacingSmall
        Text {
            objectName: "unsavedChangesMessage"
            Layout.fillWidth: true
            text: (root.pages.length === 1 ? "The text of “" + root.pages[0].title + "” could not be saved"
                                           : "The text of " + root.pages.length + " pages ("
                                             + root.pages.map(page => "“" + page.title + "”").join(", ")
                                             + ") could not be saved")
                  + (root.reason ? ": " + root.reason + "." : ".")
                  + " Keep the window open and it is saved as soon as that is possible again, or save it as a markdown file elsewhere."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: ThemeManager.text
            font.pixelSize: ThemeManager.fontSizeNormal
        }
        Text {
            objectName: "unsavedChangesFailure"
            Layout.fillWidth: true
            visible: root._failure !== ""
            text: root._failure
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: ThemeManager.danger
            font.pixelSize: ThemeManager.fontSizeSmall
        }
    }

    footer: RowLayout {
        spacing: ThemeManager.spacingSmall
        Button {
            id: keepOpenButton
            objectName: "keepWindowOpenButton"
            Layout.margins: ThemeManager.spacingSmall
            Layout.fillWidth: true
            text: "Keep Window Open"
            onClicked: root.close()
        }
        Button {
            objectName: "saveUnsavedAsFileButton"
            Layout.margins: ThemeManager.spacingSmall
            Layout.fillWidth: true
            text: "Save as Markdown File…"
            onClicked: fileDialog.open()
        }
    }

    property string _failure: ""

    property FileDialog _fileDialog: FileDialog {
        id: fileDialog
        objectName: "unsavedChangesFileDialog"
        title: "Save the unsaved text"
        fileMode: FileDialog.SaveFile
        defaultSuffix: "md"
        nameFilters: ["Markdown (*.md)", "All files (*)"]
        // The disk that holds the database may be the full one: start among
        // the user's documents, not beside it.
        currentFolder: StandardPaths.writableLocation(StandardPaths.DocumentsLocation)
        onAccepted: root.saveToFile(fileDialog.selectedFile)
    }
}
