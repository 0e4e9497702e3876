import QtQml.Models
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import vorn

// The "Data" tab: the database's path and schema with the move, create,
// open, close and migrate actions, the export and import dialogs with the
// page's own folder and file pickers, and the reset of all data, which the
// settings dialog confirms and runs. Store messages go to whichever of the
// page's dialogs is in front.
SettingsPage {
    id: root

    property bool isMobile: false
    // Stores what the editors hold; the window hands it over. Runs before
    // any change of database, import or export.
    property var flushEditors: null
    property ListModel notebooksModel: ListModel {}
    property bool exportAllNotebooks: true
    property bool exportIncludeAttachments: true
    property url exportDestinationFolder
    property int exportFormatIndex: 0
    property string exportStatus: ""
    property bool exportSucceeded: false
    property alias exportFolderPickerStatus: exportFolderPickerDialog.status
    property alias folderPickerCurrentFolder: exportFolderPickerDialog.currentFolder
    property alias folderPickerSelectedFolder: exportFolderPickerDialog.selectedUrl
    property alias exportFolderPickerPathText: exportFolderPickerDialog.pathText
    property url importSourceFolder
    property int importFormatIndex: 0
    property bool importReplaceExisting: false
    property bool importDetailedProgress: false
    property string importStatus: ""
    property bool importSucceeded: false
    property alias importFolderPickerStatus: importFolderPickerDialog.status
    property alias importFolderPickerCurrentFolder: importFolderPickerDialog.currentFolder
    property alias importFolderPickerSelectedFolder: importFolderPickerDialog.selectedUrl
    property alias importFolderPickerPathText: importFolderPickerDialog.pathText
    property string newFolderName: ""
    property string newFolderTarget: "export"
    property string databaseStatus: ""
    property bool databaseSucceeded: false
    property alias databaseFolderPickerStatus: databaseFolderPickerDialog.status
    property string databaseFolderPickerMode: "move"
    property alias databaseFolderPickerCurrentFolder: databaseFolderPickerDialog.currentFolder
    property alias databaseFolderPickerSelectedFolder: databaseFolderPickerDialog.selectedUrl
    property alias databaseFolderPickerPathText: databaseFolderPickerDialog.pathText
    property url databaseCreateFolder
    property string newDbFileName: "vorn.db"
    property alias databaseFilePickerStatus: databaseFilePickerDialog.status
    property alias databaseFilePickerCurrentFolder: databaseFilePickerDialog.currentFolder
    property alias databaseFilePickerSelectedFile: databaseFilePickerDialog.selectedUrl
    property alias databaseFilePickerPathText: databaseFilePickerDialog.pathText

    signal resetAllDataRequested()

    function _flush() {
        if (typeof flushEditors === "function")
            flushEditors()
    }
    function _normalizePathText(text) {
        return text === undefined || text === null ? "" : String(text).trim()
    }
    function _localPathFromUrl(url) {
        const text = _normalizePathText(url === undefined || url === null ? "" : url.toString())
        if (text.length === 0)
            return ""
        if (!text.startsWith("file:") || !DataStore)
            return text
        return DataStore.localPathFromUrl(text)
    }
    function _urlFromUserPathText(text) {
        const trimmed = _normalizePathText(text)
        if (trimmed.length === 0)
            return ""
        if (trimmed.startsWith("file:"))
            return trimmed
        return DataStore ? DataStore.urlFromLocalPath(trimmed).toString() : ""
    }
    function _looksLikeFilePath(pathText) {
        const text = _normalizePathText(pathText)
        if (text.length === 0 || text.endsWith("/"))
            return false
        const separator = Math.max(text.lastIndexOf("/"), text.lastIndexOf("\\"))
        return text.lastIndexOf(".") > separator
    }
    // Lays out a dialog's content again, innermost first. A layout asked
    // to do so while its dialog is hidden (the font size changed) loses the
    // request in Qt 6.4 and would show its old sizes: buttons cut to "Can…",
    // a room kept for a line too small.
    function _polishLayouts(item) {
        if (!item)
            return
        for (let i = 0; i < item.children.length; ++i)
            _polishLayouts(item.children[i])
        item.ensurePolished()
    }
    function refreshNotebooks() {
        notebooksModel.clear()
        const records = DataStore ? DataStore.getAllNotebooks() : []
        for (let i = 0; i < records.length; ++i) {
            const record = records[i]
            if (!record.notebookId)
                continue
            notebooksModel.append({ notebookId: record.notebookId,
                                    name: record.name ? record.name : "Untitled Notebook",
                                    selected: true })
        }
    }
    function selectedNotebookIds() {
        const ids = []
        for (let i = 0; i < notebooksModel.count; ++i) {
            if (notebooksModel.get(i).selected)
                ids.push(notebooksModel.get(i).notebookId)
        }
        return ids
    }
    function canExport() {
        if (exportDestinationFolder.toString().length === 0)
            return false
        return exportAllNotebooks || selectedNotebookIds().length > 0
    }
    function ensureExportDestinationFolder() {
        if (exportDestinationFolder.toString().startsWith("file:"))
            return
        exportDestinationFolder = DataStore ? DataStore.exportLastFolder() : ""
    }
    function ensureImportSourceFolder() {
        if (importSourceFolder.toString().startsWith("file:"))
            return
        importSourceFolder = DataStore ? DataStore.exportLastFolder() : ""
    }
    function ensureDatabaseFolderPicker() {
        const folder = DataStore ? DataStore.databaseFolder() : ""
        databaseFolderPickerCurrentFolder = folder.toString().startsWith("file:")
                ? folder : (DataStore ? DataStore.exportLastFolder() : "")
        databaseFolderPickerSelectedFolder = ""
        databaseFolderPickerStatus = ""
    }
    function openFolderPicker() {
        ensureExportDestinationFolder()
        exportFolderPickerStatus = ""
        folderPickerCurrentFolder = exportDestinationFolder
        folderPickerSelectedFolder = ""
        exportFolderPickerPathText = _localPathFromUrl(folderPickerCurrentFolder)
        exportFolderPickerDialog.open()
    }
    function openImportFolderPicker() {
        ensureImportSourceFolder()
        importFolderPickerStatus = ""
        importFolderPickerCurrentFolder = importSourceFolder
        importFolderPickerSelectedFolder = ""
        importFolderPickerPathText = _localPathFromUrl(importFolderPickerCurrentFolder)
        importFolderPickerDialog.open()
    }
    function openDatabaseFolderPicker() {
        databaseFolderPickerMode = "move"
        ensureDatabaseFolderPicker()
        databaseFolderPickerPathText = _localPathFromUrl(databaseFolderPickerCurrentFolder)
        databaseFolderPickerDialog.open()
    }
    function openDatabaseCreateFolderPicker() {
        databaseFolderPickerMode = "select"
        ensureDatabaseFolderPicker()
        databaseFolderPickerPathText = _localPathFromUrl(databaseFolderPickerCurrentFolder)
        databaseFolderPickerDialog.open()
    }
    function openDatabaseFilePicker() {
        const folder = DataStore ? DataStore.databaseFolder() : ""
        databaseFilePickerCurrentFolder = folder.toString().startsWith("file:")
                ? folder : (DataStore ? DataStore.exportLastFolder() : "")
        databaseFilePickerSelectedFile = ""
        databaseFilePickerStatus = ""
        databaseFilePickerPathText = _localPathFromUrl(databaseFilePickerCurrentFolder)
        databaseFilePickerDialog.open()
    }
    // An outcome shown beside options changed since it describes a run
    // that did not happen.
    function _exportOptionChanged() {
        exportStatus = ""
        exportSucceeded = false
    }
    function _importOptionChanged() {
        importStatus = ""
        importSucceeded = false
    }
    function runExport() {
        if (!DataStore)
            return
        exportStatus = ""
        exportSucceeded = false
        _flush()
        const ids = exportAllNotebooks ? [] : selectedNotebookIds()
        const format = exportFormatIndex === 0 ? "markdown" : "html"
        DataStore.setExportLastFolder(exportDestinationFolder)
        if (DataStore.exportNotebooks(ids, exportDestinationFolder, format, exportIncludeAttachments)) {
            exportSucceeded = true
            const report = DataStore.lastExportReport()
            exportStatus = report.length > 0 ? "Export complete. " + report + "." : "Export complete."
        }
    }
    function runImport() {
        if (!DataStore)
            return
        importStatus = ""
        importSucceeded = false
        _flush()
        const format = ["auto", "markdown", "html"][importFormatIndex] || "notion"
        if (DataStore.importNotebooks(importSourceFolder, format, importReplaceExisting)) {
            importSucceeded = true
            // What the import left out, say unreadable images, is part of the outcome.
            const report = DataStore.lastImportReport()
            importStatus = report.length > 0 ? "Import complete. " + report + "." : "Import complete."
        }
    }
    // The picker that a New Folder of `target` reports to; "db" is the
    // file picker while it is open.
    function _newFolderPicker(target) {
        if (target === "import")
            return importFolderPickerDialog
        if (target === "db")
            return databaseFilePickerDialog.visible ? databaseFilePickerDialog : databaseFolderPickerDialog
        return exportFolderPickerDialog
    }
    // "New Folder…" of a picker. The file picker's folders are made where
    // it stands, through the database folder picker's current folder.
    function openNewFolderDialog(target) {
        newFolderName = ""
        newFolderTarget = target
        if (target === "db" && databaseFilePickerDialog.visible) {
            databaseFilePickerStatus = ""
            databaseFolderPickerCurrentFolder = databaseFilePickerCurrentFolder
            databaseFolderPickerSelectedFolder = ""
        } else {
            _newFolderPicker(target).status = ""
        }
        newFolderDialog.open()
    }
    // New Folder's "Create": the asking picker enters the folder, or says
    // it could not be made (over the store's own message). One attempt.
    function createNewFolder() {
        const parentFolder = newFolderTarget === "import" ? importFolderPickerCurrentFolder
                           : newFolderTarget === "db" ? databaseFolderPickerCurrentFolder
                           : folderPickerCurrentFolder
        const created = DataStore ? DataStore.createFolder(parentFolder, newFolderName) : ""
        const picker = _newFolderPicker(newFolderTarget)
        if (created.toString().length > 0) {
            picker.currentFolder = created
            picker.selectedUrl = ""
            picker.status = ""
            picker.pathText = _localPathFromUrl(created)
        } else {
            picker.status = "Could not create folder."
        }
        newFolderDialog.close()
    }
    // Where a store message shows: the dialog in front, else the export
    // status, which "Export Notebooks…" empties before it opens.
    function routeError(message) {
        if (newFolderDialog.visible) {
            if (newFolderTarget === "import")
                importFolderPickerStatus = message
            else if (newFolderTarget === "db" && databaseFilePickerDialog.visible)
                databaseFilePickerStatus = message
            else if (newFolderTarget === "db")
                databaseFolderPickerStatus = message
            else
                exportFolderPickerStatus = message
        } else if (databaseFolderPickerDialog.visible)
            databaseFolderPickerStatus = message
        else if (databaseFilePickerDialog.visible)
            databaseFilePickerStatus = message
        else if (createDatabaseDialog.visible) {
            databaseStatus = message
            databaseSucceeded = false
        } else if (importFolderPickerDialog.visible)
            importFolderPickerStatus = message
        else if (exportFolderPickerDialog.visible)
            exportFolderPickerStatus = message
        else if (importDialog.visible) {
            importStatus = message
            importSucceeded = false
        } else {
            exportStatus = message
            exportSucceeded = false
        }
    }

    function focusFirstControl() {
        if (!moveDatabaseButton.visible || !moveDatabaseButton.enabled) {
            console.log("DataSettingsPage focus: moveDatabaseButton unavailable visible=", moveDatabaseButton.visible,
                        "enabled=", moveDatabaseButton.enabled)
            return false
        }
        console.log("DataSettingsPage focus: focusing moveDatabaseButton")
        moveDatabaseButton.forceActiveFocus()
        return true
    }

    Component.onCompleted: {
        refreshNotebooks()
        ensureExportDestinationFolder()
        ensureImportSourceFolder()
    }

    property Connections _dataStoreConnections: Connections {
        target: DataStore
        function onNotebooksChanged() { root.refreshNotebooks() }
        function onImportProgress(message) {
            if (!importDialog.visible || !root.importDetailedProgress)
                return
            root.importStatus = message
            root.importSucceeded = false
        }
        function onError(message) { root.routeError(message) }
    }

    component SectionButton: SettingsButton {
        id: sectionButton
        Layout.fillWidth: true
        implicitHeight: 40
        background: Rectangle {
            radius: ThemeManager.radiusSmall
            color: sectionButton.pressed ? ThemeManager.surfaceActive : ThemeManager.surfaceHover
            border.width: 1
            border.color: sectionButton.focusVisible ? ThemeManager.accent : ThemeManager.border
        }
        contentItem: Text {
            text: sectionButton.text
            textFormat: Text.PlainText
            color: ThemeManager.text
            font.pixelSize: ThemeManager.fontSizeNormal
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    component StatusLine: Text {
        property bool succeeded: false
        Layout.fillWidth: true
        visible: text.length > 0
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: succeeded ? ThemeManager.success : ThemeManager.danger
        font.pixelSize: ThemeManager.fontSizeSmall
    }

    // A status line whose first line has its room before there is any
    // status: an outcome shown under a dialog's options does not push the
    // dialog's buttons from under the pointer.
    component StatusSlot: Item {
        property alias text: slotLine.text
        property alias succeeded: slotLine.succeeded
        property alias lineObjectName: slotLine.objectName
        Layout.fillWidth: true
        // An empty text is one line high.
        implicitHeight: slotLine.implicitHeight
        StatusLine {
            id: slotLine
            width: parent.width
        }
    }

    // Inline components see no ids of this file: the page comes in.
    component PageDialog: Dialog {
        id: pageDialog
        property Item page: null
        property real wideWidth: 520
        // The widest row of the content at its natural size: the dialog is
        // never narrower, up to the page's own width.
        property real contentNeed: 0
        readonly property real layoutWidth: page ? (page.isMobile ? page.width * 0.95 : Math.min(wideWidth, page.width * 0.9))
                                                 : wideWidth
        // Centred when it opens; then its top stays put, so that a line
        // shown later grows it downwards and the buttons under the pointer
        // move only if the page has no room below.
        property real _openedTop: -1
        parent: page
        x: page ? (page.width - width) / 2 : 0
        y: {
            const room = page ? page.height - height : 0
            return Math.max(0, _openedTop >= 0 ? Math.min(_openedTop, room) : room / 2)
        }
        onAboutToShow: page._polishLayouts(contentItem)
        onOpened: _openedTop = y
        onClosed: _openedTop = -1
        modal: true
        width: Math.min(page ? page.width : wideWidth, Math.max(layoutWidth, contentNeed + leftPadding + rightPadding))
        header: DialogHeader { text: pageDialog.title }
        // The content as far in as the title: the style's padding leaves it
        // almost against the edge.
        padding: ThemeManager.spacingMedium
        topPadding: ThemeManager.spacingSmall
        background: Rectangle {
            color: ThemeManager.surface
            radius: ThemeManager.radiusLarge
            border.width: pageDialog.page && pageDialog.page.isMobile ? 0 : 1
            border.color: pageDialog.visualFocus ? ThemeManager.accent : ThemeManager.border
        }
    }

    SettingsSection {
        title: "Database"

        Text {
            objectName: "databasePathText"
            Layout.fillWidth: true
            text: "Path: " + (DataStore ? DataStore.databasePath : "N/A")
            textFormat: Text.PlainText
            wrapMode: Text.WrapAnywhere
            color: ThemeManager.textSecondary
            font.pixelSize: ThemeManager.fontSizeSmall
        }
        Text {
            objectName: "databaseSchemaText"
            text: "Schema: " + (DataStore && DataStore.schemaVersion >= 0 ? "v" + DataStore.schemaVersion : "N/A")
            textFormat: Text.PlainText
            color: ThemeManager.textSecondary
            font.pixelSize: ThemeManager.fontSizeSmall
        }
        StatusLine {
            objectName: "databaseStatusText"
            text: root.databaseStatus
            succeeded: root.databaseSucceeded
        }
        SectionButton {
            id: moveDatabaseButton
            objectName: "moveDatabaseButton"
            text: "Move Database…"
            onClicked: {
                root.databaseStatus = ""
                root.databaseSucceeded = false
                root.openDatabaseFolderPicker()
            }
        }
        SectionButton {
            objectName: "createDatabaseButton"
            text: "Create New Database…"
            onClicked: {
                root.databaseStatus = ""
                root.databaseSucceeded = false
                root.ensureDatabaseFolderPicker()
                root.newDbFileName = "vorn.db"
                root.databaseCreateFolder = DataStore ? DataStore.databaseFolder() : ""
                createDatabaseDialog.open()
            }
        }
        SectionButton {
            objectName: "openDatabaseButton"
            text: "Open Database…"
            onClicked: {
                root.databaseStatus = ""
                root.databaseSucceeded = false
                root.openDatabaseFilePicker()
            }
        }
        SectionButton {
            objectName: "closeDatabaseButton"
            text: "Close Database"
            enabled: DataStore && DataStore.schemaVersion >= 0
            onClicked: {
                if (!DataStore)
                    return
                root._flush()
                DataStore.closeDatabase()
                root.databaseSucceeded = true
                root.databaseStatus = "Database closed."
            }
        }
        SectionButton {
            objectName: "runMigrationsButton"
            text: "Run Migrations"
            onClicked: {
                if (DataStore && DataStore.runMigrations())
                    console.log("Migrations complete")
            }
        }
    }

    SettingsSection {
        title: "Export"
        SectionButton {
            objectName: "exportNotebooksButton"
            text: "Export Notebooks…"
            onClicked: {
                root.exportStatus = ""
                root.exportSucceeded = false
                root.refreshNotebooks()
                root.ensureExportDestinationFolder()
                exportDialog.open()
            }
        }
    }

    SettingsSection {
        title: "Import"
        SectionButton {
            objectName: "importNotebooksButton"
            text: "Import Notebooks…"
            onClicked: {
                root.importStatus = ""
                root.importSucceeded = false
                // Erasing the store is chosen anew each time, never carried over.
                root.importReplaceExisting = false
                root.ensureImportSourceFolder()
                importDialog.open()
            }
        }
    }

    SettingsSection {
        title: "⚠️ Danger Zone"

        SettingsButton {
            id: resetAllDataButton
            objectName: "resetAllDataButton"
            Layout.fillWidth: true
            implicitHeight: 44
            text: "Reset All Data"
            textColor: ThemeManager.danger
            background: Rectangle {
                radius: ThemeManager.radiusSmall
                color: resetAllDataButton.pressed ? "#7a2020" : "transparent"
                border.width: 2
                border.color: ThemeManager.danger
            }
            onClicked: root.resetAllDataRequested()
        }
    }

    property Dialog _exportDialog: PageDialog {
        id: exportDialog
        page: root
        objectName: "exportDialog"
        title: "Export Notebooks"
        onOpened: exportFormatCombo.forceActiveFocus()
        contentNeed: Math.max(exportFormatRow.implicitWidth, exportNotebooksRow.implicitWidth,
                              exportAttachmentsRow.implicitWidth, exportButtonsRow.implicitWidth)
        contentItem: ColumnLayout {
            spacing: ThemeManager.spacingMedium
            SettingsRow {
                id: exportFormatRow
                label: "Format"
                controlWidth: Math.max(110, exportFormatCombo.fittingWidth)
                SettingsComboBox {
                    id: exportFormatCombo
                    objectName: "exportFormatCombo"
                    width: parent.width
                    model: ["Markdown (.md)", "HTML (.html)"]
                    currentIndex: root.exportFormatIndex
                    onActivated: index => { root.exportFormatIndex = index; root._exportOptionChanged() }
                }
            }
            SettingsRow {
                id: exportNotebooksRow
                label: "Notebooks"
                controlWidth: Math.max(110, exportAllNotebooksCheck.implicitWidth)
                SettingsCheckBox {
                    id: exportAllNotebooksCheck
                    objectName: "exportAllNotebooksCheck"
                    text: "All notebooks"
                    checked: root.exportAllNotebooks
                    onToggled: { root.exportAllNotebooks = checked; root._exportOptionChanged() }
                }
            }
            SettingsRow {
                id: exportAttachmentsRow
                label: "Attachments"
                controlWidth: Math.max(110, exportIncludeAttachmentsCheck.implicitWidth)
                SettingsCheckBox {
                    id: exportIncludeAttachmentsCheck
                    objectName: "exportIncludeAttachmentsCheck"
                    text: "Include attachments"
                    checked: root.exportIncludeAttachments
                    onToggled: { root.exportIncludeAttachments = checked; root._exportOptionChanged() }
                }
            }
            ScrollView {
                Layout.fillWidth: true
                Layout.preferredHeight: 180
                clip: true
                visible: !root.exportAllNotebooks
                Column {
                    spacing: 4
                    Repeater {
                        model: root.notebooksModel
                        delegate: SettingsCheckBox {
                            id: notebookCheck
                            required property int index
                            required property string name
                            required property bool selected
                            objectName: "exportNotebookCheck_" + index
                            checked: selected
                            onToggled: {
                                root.notebooksModel.setProperty(index, "selected", checked)
                                root._exportOptionChanged()
                            }
                            contentItem: Text {
                                leftPadding: notebookCheck.indicator.width + notebookCheck.spacing
                                text: notebookCheck.name
                                textFormat: Text.PlainText
                                color: ThemeManager.text
                                verticalAlignment: Text.AlignVCenter
                            }
                        }
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: ThemeManager.spacingSmall
                SettingsButton {
                    objectName: "exportChooseFolderButton"
                    text: "Choose Folder…"
                    onClicked: {
                        root._exportOptionChanged()
                        root.openFolderPicker()
                    }
                }
                Text {
                    objectName: "exportFolderText"
                    Layout.fillWidth: true
                    text: root.exportDestinationFolder.toString().length > 0
                          ? root._localPathFromUrl(root.exportDestinationFolder) : "No folder selected"
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    color: ThemeManager.textSecondary
                    font.pixelSize: ThemeManager.fontSizeSmall
                }
            }
            StatusSlot {
                lineObjectName: "exportStatusText"
                text: root.exportStatus
                succeeded: root.exportSucceeded
            }
            RowLayout {
                id: exportButtonsRow
                Layout.fillWidth: true
                spacing: ThemeManager.spacingSmall
                Item { Layout.fillWidth: true }
                SettingsButton {
                    objectName: "exportCancelButton"
                    // Once the export is written there is nothing left to cancel.
                    text: root.exportSucceeded ? "Close" : "Cancel"
                    onClicked: exportDialog.close()
                }
                SettingsButton {
                    objectName: "exportRunButton"
                    text: "Export"
                    enabled: {
                        // Re-evaluated on every change of the folder, the
                        // all-notebooks flag and each row's selection.
                        root.exportDestinationFolder; root.exportAllNotebooks; root.notebooksModel.count
                        for (let i = 0; i < root.notebooksModel.count; ++i) root.notebooksModel.get(i).selected
                        return root.canExport()
                    }
                    onClicked: root.runExport()
                }
            }
        }
    }

    property Dialog _importDialog: PageDialog {
        id: importDialog
        page: root
        objectName: "importDialog"
        title: "Import Notebooks"
        // On the first option: Space on "Import" would start an import
        // that may erase the store.
        onOpened: importFormatCombo.forceActiveFocus()
        contentNeed: Math.max(importFormatRow.implicitWidth, importBehaviorRow.implicitWidth,
                              importProgressRow.implicitWidth, importButtonsRow.implicitWidth)
        contentItem: ColumnLayout {
            spacing: ThemeManager.spacingMedium
            SettingsRow {
                id: importFormatRow
                label: "Format"
                controlWidth: Math.max(110, importFormatCombo.fittingWidth)
                SettingsComboBox {
                    id: importFormatCombo
                    objectName: "importFormatCombo"
                    width: parent.width
                    model: ["Auto", "Markdown (.md)", "HTML (.html)", "Notion"]
                    currentIndex: root.importFormatIndex
                    onActivated: index => { root.importFormatIndex = index; root._importOptionChanged() }
                }
            }
            SettingsRow {
                id: importBehaviorRow
                label: "Behavior"
                controlWidth: Math.max(110, importReplaceCheck.implicitWidth)
                SettingsCheckBox {
                    id: importReplaceCheck
                    objectName: "importReplaceCheck"
                    text: "Replace existing data"
                    checked: root.importReplaceExisting
                    onToggled: { root.importReplaceExisting = checked; root._importOptionChanged() }
                }
            }
            SettingsRow {
                id: importProgressRow
                label: "Progress"
                controlWidth: Math.max(110, importProgressCheck.implicitWidth)
                SettingsCheckBox {
                    id: importProgressCheck
                    objectName: "importProgressCheck"
                    text: "Show detailed progress"
                    checked: root.importDetailedProgress
                    onToggled: root.importDetailedProgress = checked
                }
            }
            // The warning's room is kept while it is hidden: ticking the
            // box moves nothing. A hidden text is not wrapped again when its
            // width changes, so an unseen copy measures the room.
            Item {
                Layout.fillWidth: true
                implicitHeight: importWarningRoom.implicitHeight
                Text {
                    id: importWarningRoom
                    width: parent.width
                    opacity: 0
                    Accessible.ignored: true
                    text: importReplaceWarning.text
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: importReplaceWarning.font
                }
                Text {
                    id: importReplaceWarning
                    objectName: "importReplaceWarning"
                    width: parent.width
                    visible: root.importReplaceExisting
                    text: "Replacing existing data will erase your current notebooks and attachments before importing."
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: ThemeManager.danger
                    font.pixelSize: ThemeManager.fontSizeSmall
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: ThemeManager.spacingSmall
                SettingsButton {
                    objectName: "importChooseFolderButton"
                    text: "Choose Folder…"
                    onClicked: {
                        root._importOptionChanged()
                        root.openImportFolderPicker()
                    }
                }
                Text {
                    objectName: "importFolderText"
                    Layout.fillWidth: true
                    text: root.importSourceFolder.toString().length > 0
                          ? root._localPathFromUrl(root.importSourceFolder) : "No folder selected"
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    color: ThemeManager.textSecondary
                    font.pixelSize: ThemeManager.fontSizeSmall
                }
            }
            StatusSlot {
                lineObjectName: "importStatusText"
                text: root.importStatus
                succeeded: root.importSucceeded
            }
            RowLayout {
                id: importButtonsRow
                Layout.fillWidth: true
                spacing: ThemeManager.spacingSmall
                Item { Layout.fillWidth: true }
                SettingsButton {
                    objectName: "importCancelButton"
                    text: root.importSucceeded ? "Close" : "Cancel"
                    onClicked: importDialog.close()
                }
                SettingsButton {
                    objectName: "importRunButton"
                    text: "Import"
                    enabled: root.importSourceFolder.toString().length > 0
                    onClicked: root.runImport()
                }
            }
        }
    }

    property Dialog _exportFolderPickerDialog: DataPathPickerDialog {
        id: exportFolderPickerDialog
        objectName: "exportFolderPickerDialog"
        title: "Choose Export Folder"
        page: root
        isMobile: root.isMobile
        acceptText: "Export"
        modelObjectName: "exportFolderListModel"
        pathFieldObjectName: "exportFolderPickerPathField"
        onNewFolderRequested: root.openNewFolderDialog("export")
        onChosen: target => {
            root.exportDestinationFolder = target
            if (DataStore)
                DataStore.setExportLastFolder(target)
            close()
        }
    }

    property Dialog _importFolderPickerDialog: DataPathPickerDialog {
        id: importFolderPickerDialog
        objectName: "importFolderPickerDialog"
        title: "Choose Import Folder"
        page: root
        isMobile: root.isMobile
        acceptText: "Choose"
        compact: true
        modelObjectName: "importFolderListModel"
        pathFieldObjectName: "importFolderPickerPathField"
        onNewFolderRequested: root.openNewFolderDialog("import")
        onChosen: target => {
            root.importSourceFolder = target
            if (DataStore)
                DataStore.setExportLastFolder(target)
            close()
        }
    }

    property Dialog _databaseFolderPickerDialog: DataPathPickerDialog {
        id: databaseFolderPickerDialog
        objectName: "databaseFolderPickerDialog"
        title: "Choose Database Folder"
        page: root
        isMobile: root.isMobile
        acceptText: root.databaseFolderPickerMode === "move" ? "Move Here" : "Choose"
        modelObjectName: "databaseFolderListModel"
        pathFieldObjectName: "databaseFolderPickerPathField"
        onNewFolderRequested: root.openNewFolderDialog("db")
        onChosen: target => {
            if (root.databaseFolderPickerMode !== "move") {
                root.databaseCreateFolder = target
                close()
                return
            }
            if (!DataStore)
                return
            root._flush()
            if (DataStore.moveDatabaseToFolder(target)) {
                root.databaseSucceeded = true
                root.databaseStatus = "Database moved."
                root.refreshNotebooks()
                close()
            }
        }
    }

    property Dialog _databaseFilePickerDialog: DataPathPickerDialog {
        id: databaseFilePickerDialog
        objectName: "databaseFilePickerDialog"
        title: "Open Database"
        page: root
        isMobile: root.isMobile
        chooseFile: true
        nameFilters: ["*.db", "*.sqlite", "*.sqlite3", "*.DB", "*.SQLITE", "*.SQLITE3"]
        acceptText: "Open"
        modelObjectName: "databaseFileListModel"
        pathFieldObjectName: "databaseFilePickerPathField"
        pathPlaceholder: "Path (folder or database file)"
        onNewFolderRequested: root.openNewFolderDialog("db")
        onChosen: target => {
            if (!DataStore)
                return
            root._flush()
            if (DataStore.openDatabaseFile(target)) {
                root.databaseSucceeded = true
                root.databaseStatus = "Database opened."
                root.refreshNotebooks()
                close()
            }
        }
    }

    property Dialog _createDatabaseDialog: PageDialog {
        id: createDatabaseDialog
        page: root
        objectName: "createDatabaseDialog"
        title: "Create New Database"
        contentItem: ColumnLayout {
            spacing: ThemeManager.spacingMedium
            SettingsRow {
                label: "Folder"
                SettingsButton {
                    objectName: "createDatabaseChooseFolderButton"
                    width: parent.width
                    text: "Choose Folder…"
                    onClicked: {
                        root.databaseFolderPickerStatus = ""
                        root.openDatabaseCreateFolderPicker()
                    }
                }
            }
            Text {
                objectName: "createDatabaseFolderText"
                Layout.fillWidth: true
                text: root.databaseCreateFolder.toString().length > 0
                      ? root._localPathFromUrl(root.databaseCreateFolder) : "(not selected)"
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                color: ThemeManager.textSecondary
                font.pixelSize: ThemeManager.fontSizeSmall
            }
            SettingsRow {
                label: "File name"
                TextField {
                    objectName: "createDatabaseNameField"
                    width: parent.width
                    placeholderText: "vorn.db"
                    text: root.newDbFileName
                    onTextEdited: root.newDbFileName = text
                }
            }
            StatusLine {
                objectName: "createDatabaseFolderPickerStatusText"
                text: root.databaseFolderPickerStatus
            }
            StatusLine {
                objectName: "createDatabaseStatusText"
                text: root.databaseStatus
                succeeded: root.databaseSucceeded
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: ThemeManager.spacingSmall
                Item { Layout.fillWidth: true }
                SettingsButton {
                    objectName: "createDatabaseCancelButton"
                    text: "Cancel"
                    onClicked: createDatabaseDialog.close()
                }
                SettingsButton {
                    objectName: "createDatabaseCreateButton"
                    text: "Create"
                    enabled: root.databaseCreateFolder.toString().length > 0 && root.newDbFileName.trim().length > 0
                    onClicked: {
                        if (!DataStore)
                            return
                        root._flush()
                        if (DataStore.createNewDatabase(root.databaseCreateFolder, root.newDbFileName)) {
                            root.databaseSucceeded = true
                            root.databaseStatus = "Database created."
                            root.refreshNotebooks()
                            createDatabaseDialog.close()
                        }
                    }
                }
            }
        }
    }

    property Dialog _newFolderDialog: PageDialog {
        id: newFolderDialog
        page: root
        wideWidth: 420
        objectName: "newFolderDialog"
        title: "New Folder"
        // The name is what the user came to type; Return creates as
        // "Create" does.
        onOpened: newFolderNameField.forceActiveFocus()
        contentItem: ColumnLayout {
            spacing: ThemeManager.spacingMedium
            TextField {
                id: newFolderNameField
                objectName: "newFolderNameField"
                Layout.fillWidth: true
                placeholderText: "Folder name"
                text: root.newFolderName
                onTextEdited: root.newFolderName = text
                onAccepted: {
                    if (newFolderCreateButton.enabled)
                        root.createNewFolder()
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: ThemeManager.spacingSmall
                Item { Layout.fillWidth: true }
                SettingsButton {
                    objectName: "newFolderCancelButton"
                    text: "Cancel"
                    onClicked: newFolderDialog.close()
                }
                SettingsButton {
                    id: newFolderCreateButton
                    objectName: "newFolderCreateButton"
                    text: "Create"
                    enabled: root.newFolderName.trim().length > 0
                    onClicked: root.createNewFolder()
                }
            }
        }
    }
}
