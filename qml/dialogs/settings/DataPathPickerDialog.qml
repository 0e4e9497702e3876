import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.folderlistmodel
import vorn

// One folder or database-file picker of the data page: lists one local
// folder at a time, goes up, enters folders, takes a typed path, asks the
// page for a new folder and hands the chosen URL to `chosen`. The page
// keeps the state; this view binds it.
Dialog {
    id: root

    property bool isMobile: false
    property Item page: null
    // Lists files matching `nameFilters` too, and chooses a file.
    property bool chooseFile: false
    property var nameFilters: []
    // No set height: the list is a 280 px scroll area and the dialog
    // takes its height from its content (the import folder picker).
    property bool compact: false
    property string acceptText: "Choose"
    // Names the page's tests and the user's eye go by, one set per picker.
    property string modelObjectName: "folderListModel"
    property string pathFieldObjectName: "pickerPathField"
    property string pathPlaceholder: "Path"
    property url currentFolder
    property url selectedUrl
    property string pathText: ""
    readonly property alias listModel: folderModel
    property string status: ""

    signal chosen(url target)
    // "New Folder…": the page opens its New Folder dialog for this picker.
    signal newFolderRequested()

    function _upFolder() {
        if (!DataStore || currentFolder.toString().length === 0)
            return
        const up = DataStore.parentFolder(currentFolder)
        if (up.toString() !== currentFolder.toString())
            enterFolder(up)
    }
    function enterFolder(folder) {
        currentFolder = folder
        selectedUrl = ""
        pathText = page ? page._localPathFromUrl(folder) : ""
    }
    // Folders: the selection, else a typed path that differs from the
    // folder shown, else the folder shown. Files: the selection, and never
    // a folder's URL ending in "/".
    function target() {
        if (chooseFile) {
            const selected = selectedUrl.toString()
            return selected.length > 0 && !selected.endsWith("/") ? selectedUrl : ""
        }
        if (selectedUrl.toString().length > 0)
            return selectedUrl
        const typed = page ? page._urlFromUserPathText(pathText) : ""
        if (typed.toString().length > 0 && typed.toString() !== currentFolder.toString())
            return typed
        return currentFolder
    }
    // Enter in the path field: a typed file path (file picker) is selected
    // and its folder listed; anything else is navigated to, text kept.
    function takeTypedPath() {
        const typed = page ? page._urlFromUserPathText(pathText) : ""
        if (typed.toString().length === 0)
            return
        status = ""
        if (chooseFile && page._looksLikeFilePath(pathText)) {
            selectedUrl = typed
            if (DataStore)
                currentFolder = DataStore.parentFolder(typed)
            return
        }
        currentFolder = typed
        selectedUrl = ""
    }
    function selectRow(fileUrl) {
        selectedUrl = fileUrl
        if (chooseFile && page)
            pathText = page._localPathFromUrl(fileUrl)
    }
    function accept_() {
        const t = target()
        if (t.toString().length === 0)
            return
        chosen(t)
    }

    onAboutToShow: if (page) page._polishLayouts(contentItem)
    parent: page
    anchors.centerIn: parent
    modal: true
    width: page ? (isMobile ? page.width * 0.95 : Math.min(compact ? 520 : 560, page.width * 0.9)) : 560
    height: compact ? implicitHeight
                    : (page ? (isMobile ? page.height * 0.85 : Math.min(520, page.height * 0.85)) : 520)
    background: Rectangle {
        color: ThemeManager.surface
        radius: ThemeManager.radiusLarge
        border.width: root.isMobile ? 0 : 1
        border.color: root.visualFocus ? ThemeManager.accent : ThemeManager.border
    }

    FolderListModel {
        id: folderModel
        objectName: root.modelObjectName
        folder: root.currentFolder
        showDirs: true
        showFiles: root.chooseFile
        showHidden: true
        showDotAndDotDot: false
        nameFilters: root.chooseFile ? root.nameFilters : []
    }

    contentItem: ColumnLayout {
        spacing: ThemeManager.spacingSmall

        RowLayout {
            Layout.fillWidth: true
            spacing: ThemeManager.spacingSmall
            SettingsButton {
                objectName: "pickerUpButton"
                text: "Up"
                enabled: root.currentFolder.toString().length > 0 && DataStore
                         && DataStore.parentFolder(root.currentFolder).toString() !== root.currentFolder.toString()
                onClicked: root._upFolder()
            }
            SettingsButton {
                objectName: "pickerNewFolderButton"
                text: "New Folder…"
                enabled: root.currentFolder.toString().length > 0
                onClicked: root.newFolderRequested()
            }
            TextField {
                objectName: root.pathFieldObjectName
                Layout.fillWidth: true
                placeholderText: root.pathPlaceholder
                text: root.pathText
                selectByMouse: true
                color: ThemeManager.textSecondary
                font.pixelSize: ThemeManager.fontSizeSmall
                onTextEdited: root.pathText = text
                onAccepted: root.takeTypedPath()
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: !root.compact
            Layout.preferredHeight: root.compact ? 280 : -1
            color: ThemeManager.background
            radius: ThemeManager.radiusSmall
            border.width: 1
            border.color: ThemeManager.border
            ListView {
                id: list
                objectName: "pickerList"
                anchors.fill: parent
                anchors.margins: ThemeManager.spacingSmall
                clip: true
                spacing: root.compact ? 2 : 0
                model: folderModel
                delegate: Rectangle {
                    id: row
                    required property string fileName
                    required property url fileUrl
                    required property bool fileIsDir
                    objectName: "pickerRow_" + fileName
                    width: ListView.view.width
                    height: 36
                    radius: ThemeManager.radiusSmall
                    color: root.selectedUrl.toString() === fileUrl.toString() || rowMouse.containsMouse
                           ? ThemeManager.surfaceHover : "transparent"
                    Text {
                        anchors.fill: parent
                        anchors.leftMargin: ThemeManager.spacingSmall
                        anchors.rightMargin: ThemeManager.spacingSmall
                        verticalAlignment: Text.AlignVCenter
                        text: (row.fileIsDir ? "📁 " : "📄 ") + row.fileName
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: ThemeManager.text
                        font.pixelSize: ThemeManager.fontSizeSmall
                    }
                    MouseArea {
                        id: rowMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.selectRow(row.fileUrl)
                        // A file is only selected: "Open" opens it.
                        onDoubleClicked: {
                            if (row.fileIsDir)
                                root.enterFolder(row.fileUrl)
                            else
                                root.selectRow(row.fileUrl)
                        }
                    }
                }
            }
        }

        Text {
            objectName: "pickerSelectionText"
            Layout.fillWidth: true
            text: root.selectedUrl.toString().length > 0
                  ? "Selected: " + (root.page ? root.page._localPathFromUrl(root.selectedUrl) : "")
                  : (root.chooseFile ? "Selected: (none)" : "Selected: (current folder)")
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            color: ThemeManager.textSecondary
            font.pixelSize: ThemeManager.fontSizeSmall
        }
        Text {
            objectName: "pickerStatusText"
            Layout.fillWidth: true
            visible: root.status.length > 0
            text: root.status
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: ThemeManager.danger
            font.pixelSize: ThemeManager.fontSizeSmall
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: ThemeManager.spacingSmall
            Item { Layout.fillWidth: true }
            SettingsButton {
                objectName: "pickerCancelButton"
                text: "Cancel"
                onClicked: root.close()
            }
            SettingsButton {
                objectName: "pickerAcceptButton"
                text: root.acceptText
                enabled: root.chooseFile ? root.target().toString().length > 0 : root.currentFolder.toString().length > 0
                onClicked: root.accept_()
            }
        }
    }
}
