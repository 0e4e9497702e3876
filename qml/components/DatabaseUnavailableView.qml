import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import vorn

// Stands in for the whole window while the database could not be opened:
// names the file and the store's reason, and offers to choose another
// database or to quit. It covers the layouts and takes their clicks, so no
// page is shown that could not be saved.
FocusScope {
    id: root

    property bool isMobile: false
    // The store's reason for the last open that failed; cleared once a
    // database is open.
    readonly property string reason: _reason
    readonly property bool showing: _reason.length > 0 && !(DataStore && DataStore.schemaVersion >= 0)

    signal quitRequested()

    function chooseAnotherDatabase() {
        const folder = DataStore ? DataStore.databaseFolder() : ""
        picker.currentFolder = folder
        picker.selectedUrl = ""
        picker.status = ""
        picker.pathText = _localPathFromUrl(folder)
        picker.open()
    }

    // The path helpers the picker asks its page for.
    function _localPathFromUrl(url) {
        const text = url === undefined || url === null ? "" : String(url).trim()
        if (!text.startsWith("file:") || !DataStore)
            return text
        return DataStore.localPathFromUrl(text)
    }
    function _urlFromUserPathText(text) {
        const trimmed = text === undefined || text === null ? "" : String(text).trim()
        if (trimmed.length === 0 || trimmed.startsWith("file:"))
            return trimmed
        return DataStore ? DataStore.urlFromLocalPath(trimmed).toString() : ""
    }
    function _looksLikeFilePath(pathText) {
        const text = pathText === undefined || pathText === null ? "" : String(pathText).trim()
        if (text.length === 0 || text.endsWith("/"))
            return false
        const separator = Math.max(text.lastIndexOf("/"), text.lastIndexOf("\\"))
        return text.lastIndexOf(".") > separator
    }

    property string _reason: ""
    // The first message of a failed open is its reason; later ones (the
    // attempt to reopen the previous file, the summary) repeat it less well.
    property bool _collecting: true

    visible: showing
    z: 1000
    onShowingChanged: {
        if (showing)
            chooseButton.forceActiveFocus()
    }

    Connections {
        target: DataStore
        function onError(message) {
            if (DataStore.schemaVersion >= 0)
                return
            if (picker.visible) {
                if (picker.status.length === 0)
                    picker.status = message
                return
            }
            if (root._collecting) {
                root._reason = message
                root._collecting = false
            }
        }
        function onSchemaVersionChanged() {
            if (DataStore.schemaVersion >= 0) {
                root._reason = ""
                root._collecting = true
            } else if (!picker.visible) {
                root._collecting = true
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        color: ThemeManager.background
    }
    // Every click, wheel turn and hover meant for the layouts beneath.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: wheel => wheel.accepted = true
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * ThemeManager.spacingLarge, 560)
        spacing: ThemeManager.spacingMedium

        Text {
            objectName: "databaseUnavailableTitle"
            Layout.fillWidth: true
            text: "The database could not be opened"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: ThemeManager.text
            font.pixelSize: ThemeManager.fontSizeLarge
            font.bold: true
        }
        Text {
            objectName: "databaseUnavailableReason"
            Layout.fillWidth: true
            text: root.reason
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: ThemeManager.danger
            font.pixelSize: ThemeManager.fontSizeNormal
        }
        Text {
            objectName: "databaseUnavailablePath"
            Layout.fillWidth: true
            text: DataStore ? DataStore.databasePath : ""
            textFormat: Text.PlainText
            wrapMode: Text.WrapAnywhere
            color: ThemeManager.text
            font.pixelSize: ThemeManager.fontSizeSmall
        }
        Text {
            Layout.fillWidth: true
            text: "The file was left as it is. Choose another database, or quit."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: ThemeManager.textSecondary
            font.pixelSize: ThemeManager.fontSizeSmall
        }
        RowLayout {
            spacing: ThemeManager.spacingSmall
            Button {
                id: chooseButton
                objectName: "databaseUnavailableChooseButton"
                text: "Choose Another Database…"
                onClicked: root.chooseAnotherDatabase()
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
            }
            Button {
                objectName: "databaseUnavailableQuitButton"
                text: "Quit"
                onClicked: root.quitRequested()
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
            }
        }
    }

    DataPathPickerDialog {
        id: picker
        objectName: "databaseUnavailablePicker"
        title: "Open Database"
        page: root
        isMobile: root.isMobile
        chooseFile: true
        nameFilters: ["*.db", "*.sqlite", "*.sqlite3", "*.DB", "*.SQLITE", "*.SQLITE3"]
        acceptText: "Open"
        modelObjectName: "databaseUnavailableFileListModel"
        pathFieldObjectName: "databaseUnavailablePathField"
        pathPlaceholder: "Path (folder or database file)"
        onChosen: target => {
            if (!DataStore)
                return
            status = ""
            if (DataStore.openDatabaseFile(target))
                close()
        }
    }
}
