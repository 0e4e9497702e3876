// The data page over a real store: where store messages show, the export and import dialogs, the pickers with typed paths, New Folder from each picker, the database actions, and editors flushed first.
import QtQuick
import QtQuick.Controls
import QtTest
import Qt.labs.folderlistmodel
import vorn

TestCase {
    id: testCase
    name: "DataPage"
    when: windowShown
    width: 900
    height: 700

    Component {
        id: pageComponent
        DataSettingsPage {
            width: 900
            height: 700
        }
    }

    Component {
        id: folderListComponent
        FolderListModel {
            showFiles: false
            showHidden: true
            showDotAndDotDot: false
        }
    }

    function find(node, name) {
        if (!node)
            return null
        if (node.objectName === name)
            return node
        const lists = [node.children || [], node.data || []]
        if (node.contentItem)
            lists.push([node.contentItem])
        for (const list of lists) {
            for (let i = 0; i < list.length; ++i) {
                const found = find(list[i], name)
                if (found)
                    return found
            }
        }
        return null
    }

    function makePage() {
        const page = createTemporaryObject(pageComponent, testCase.parent)
        verify(page)
        return page
    }

    function dialogOf(page, name) {
        const dialog = page["_" + name]
        verify(dialog, name)
        return dialog
    }

    function openAndWait(dialog) {
        dialog.open()
        tryCompare(dialog, "opened", true)
    }

    function init() {
        if (!DataStore.isReady())
            DataStore.initialize()
    }

    function test_routing_data() {
        return [
            { tag: "new database folder picker", open: ["databaseFolderPickerDialog"], field: "databaseFolderPickerStatus" },
            { tag: "open database picker", open: ["databaseFilePickerDialog"], field: "databaseFilePickerStatus" },
            { tag: "create database", open: ["createDatabaseDialog"], field: "databaseStatus", flag: "databaseSucceeded" },
            { tag: "folder picker over create", open: ["createDatabaseDialog", "databaseFolderPickerDialog"], field: "databaseFolderPickerStatus" },
            { tag: "import picker over import", open: ["importDialog", "importFolderPickerDialog"], field: "importFolderPickerStatus" },
            { tag: "export picker over export", open: ["exportDialog", "exportFolderPickerDialog"], field: "exportFolderPickerStatus" },
            { tag: "import dialog", open: ["importDialog"], field: "importStatus", flag: "importSucceeded" },
            { tag: "nothing open", open: [], field: "exportStatus", flag: "exportSucceeded" },
            { tag: "new folder over export picker", open: ["exportDialog", "exportFolderPickerDialog", "newFolderDialog"],
              target: "export", field: "exportFolderPickerStatus" },
            { tag: "new folder over import picker", open: ["importDialog", "importFolderPickerDialog", "newFolderDialog"],
              target: "import", field: "importFolderPickerStatus" },
            { tag: "new folder over database folder picker", open: ["databaseFolderPickerDialog", "newFolderDialog"],
              target: "db", field: "databaseFolderPickerStatus" },
            { tag: "new folder over open database", open: ["databaseFilePickerDialog", "newFolderDialog"],
              target: "db", field: "databaseFilePickerStatus" },
        ]
    }

    function test_routing(data) {
        const page = makePage()
        const other = makePage()
        for (const name of data.open)
            openAndWait(dialogOf(page, name))
        if (data.target)
            page.newFolderTarget = data.target
        if (data.flag)
            page[data.flag] = true
        DataStore.error("Routed message")
        compare(page[data.field], "Routed message")
        if (data.flag)
            compare(page[data.flag], false)
        for (const field of ["databaseFolderPickerStatus", "databaseFilePickerStatus", "databaseStatus",
                             "importFolderPickerStatus", "exportFolderPickerStatus", "importStatus", "exportStatus"]) {
            if (field !== data.field)
                compare(page[field], "", field)
        }
        // The other instance has no dialog open: it keeps the message as its export status.
        compare(other.exportStatus, "Routed message")
        for (const name of data.open.slice().reverse())
            dialogOf(page, name).close()
    }

    function test_pathFunctions() {
        const page = makePage()
        compare(page._looksLikeFilePath(""), false)
        compare(page._looksLikeFilePath("/a/b/"), false)
        compare(page._looksLikeFilePath("C:\\a\\b\\"), false)
        compare(page._looksLikeFilePath("/a.d/file"), false)
        compare(page._looksLikeFilePath("/a/vorn.db"), true)
        compare(page._looksLikeFilePath("vorn.db"), true)
        compare(page._urlFromUserPathText("  file:///x/y  "), "file:///x/y")
        const folder = page._localPathFromUrl(DataStore.databaseFolder())
        const typed = folder + "/C# notes?%"
        const url = page._urlFromUserPathText(" " + typed + " ")
        verify(url.startsWith("file:///"), url)
        compare(page._localPathFromUrl(url), typed)
    }

    function test_exportThroughPickerIntoTypedFolder() {
        const page = makePage()
        const nb = DataStore.createNotebook("Typed export")
        const edited = DataStore.createPage("Edited", "", nb, 0, 0)
        // What an open editor still holds reaches the store before the export reads it.
        page.flushEditors = () => { DataStore.savePageContentMarkdown(edited, "flushed text") }
        const exportButton = find(page, "exportNotebooksButton")
        mouseClick(exportButton)
        const exportDialog = dialogOf(page, "exportDialog")
        tryCompare(exportDialog, "opened", true)
        compare(page.exportStatus, "")

        mouseClick(find(exportDialog.contentItem, "exportChooseFolderButton"))
        const picker = dialogOf(page, "exportFolderPickerDialog")
        tryCompare(picker, "opened", true)
        const field = find(picker.contentItem, "exportFolderPickerPathField")
        const target = page._localPathFromUrl(DataStore.databaseFolder()) + "/C# notes?%"
        field.forceActiveFocus()
        field.selectAll()
        for (const ch of target)
            keyClick(ch)
        compare(page.exportFolderPickerPathText, target)
        mouseClick(find(picker.contentItem, "pickerAcceptButton"))
        tryCompare(picker, "visible", false)
        compare(page._localPathFromUrl(page.exportDestinationFolder), target)

        const run = find(exportDialog.contentItem, "exportRunButton")
        verify(run.enabled)
        mouseClick(run)
        compare(page.exportStatus, "Export complete.")
        compare(page.exportSucceeded, true)
        // Remembered before the run; the store answers with it now that it exists.
        compare(DataStore.exportLastFolder().toString(), page.exportDestinationFolder.toString())
        // What was written there is a whole export folder, with the flushed text.
        verify(DataStore.importNotebooks(page.exportDestinationFolder, "auto", false))
        let copies = 0
        for (const record of DataStore.getAllPages()) {
            if (record.title === "Edited" && record.pageId !== edited) {
                compare(DataStore.getPageContentMarkdown(record.pageId), "flushed text")
                ++copies
            }
        }
        compare(copies, 1)
        exportDialog.close()
        DataStore.deleteNotebook(nb, true)
    }

    function test_pickerAcceptsCurrentFolderAndStopsAtTop() {
        const page = makePage()
        page.openFolderPicker()
        const picker = dialogOf(page, "exportFolderPickerDialog")
        tryCompare(picker, "opened", true)
        const start = page.folderPickerCurrentFolder.toString()
        verify(start.startsWith("file:"))
        // No selection: the folder shown is the choice.
        mouseClick(find(picker.contentItem, "pickerAcceptButton"))
        tryCompare(picker, "visible", false)
        compare(page.exportDestinationFolder.toString(), start)

        // A click on a row and then accepting chooses that row, unentered.
        const temp = makeTempFolder("click then accept")
        verify(DataStore.createFolder(temp, "Chosen").toString().length > 0)
        page.openFolderPicker()
        tryCompare(picker, "opened", true)
        picker.enterFolder(temp)
        let row = null
        tryVerify(() => (row = find(picker.contentItem, "pickerRow_Chosen")) !== null)
        mouseClick(row)
        const chosen = page._urlFromUserPathText(page._localPathFromUrl(temp) + "/Chosen")
        compare(page.folderPickerSelectedFolder.toString(), chosen)
        compare(page.folderPickerCurrentFolder.toString(), temp.toString())
        compare(find(picker.contentItem, "pickerSelectionText").text,
                "Selected: " + page._localPathFromUrl(chosen))
        mouseClick(find(picker.contentItem, "pickerAcceptButton"))
        tryCompare(picker, "visible", false)
        compare(page.exportDestinationFolder.toString(), chosen)
        testFiles.removeFolder(page._localPathFromUrl(temp))

        page.openFolderPicker()
        tryCompare(picker, "opened", true)
        picker.enterFolder("file:///")
        compare(find(picker.contentItem, "pickerUpButton").enabled, false)
        picker.enterFolder(DataStore.databaseFolder())
        verify(find(picker.contentItem, "pickerUpButton").enabled)
        picker.close()
    }

    function test_canExportFollowsTheSelection() {
        const page = makePage()
        DataStore.createNotebook("Second for export")
        page.refreshNotebooks()
        page.exportDestinationFolder = DataStore.databaseFolder()
        verify(page.canExport())
        page.exportAllNotebooks = false
        for (let i = 0; i < page.notebooksModel.count; ++i)
            page.notebooksModel.setProperty(i, "selected", false)
        compare(page.canExport(), false)
        page.notebooksModel.setProperty(0, "selected", true)
        verify(page.canExport())
        compare(page.selectedNotebookIds().length, 1)
        page.exportDestinationFolder = ""
        compare(page.canExport(), false)
    }

    function test_notebookNamesShowLiterally() {
        const page = makePage()
        const nb = DataStore.createNotebook("<b>x</b>")
        page.exportAllNotebooks = false
        mouseClick(find(page, "exportNotebooksButton"))
        const exportDialog = dialogOf(page, "exportDialog")
        tryCompare(exportDialog, "opened", true)
        let shown = null
        for (let i = 0; i < page.notebooksModel.count; ++i) {
            if (page.notebooksModel.get(i).name === "<b>x</b>")
                shown = find(exportDialog.contentItem, "exportNotebookCheck_" + i)
        }
        verify(shown)
        compare(shown.contentItem.text, "<b>x</b>")
        compare(shown.contentItem.textFormat, Text.PlainText)
        exportDialog.close()
        DataStore.deleteNotebook(nb, true)
    }

    function test_importShowsOutcome() {
        const page = makePage()
        let flushed = 0
        page.flushEditors = () => { ++flushed }
        mouseClick(find(page, "importNotebooksButton"))
        const importDialog = dialogOf(page, "importDialog")
        tryCompare(importDialog, "opened", true)
        page.importSourceFolder = DataStore.databaseFolder()
        mouseClick(find(importDialog.contentItem, "importRunButton"))
        compare(flushed, 1)
        compare(page.importStatus, "Import failed: missing vorn-export.json")
        compare(page.importSucceeded, false)
        compare(find(importDialog.contentItem, "importStatusText").color, ThemeManager.danger)
        page.importReplaceExisting = true
        verify(find(importDialog.contentItem, "importReplaceWarning").visible)
        page.importReplaceExisting = false
        importDialog.close()
    }


    // Erasing the store is never carried over from an earlier opening.
    function test_replaceStartsUntickedOnEveryOpening() {
        const page = makePage()
        const importDialog = dialogOf(page, "importDialog")
        const open = find(page, "importNotebooksButton")
        mouseClick(open)
        tryCompare(importDialog, "opened", true)
        const replace = find(importDialog.contentItem, "importReplaceCheck")
        mouseClick(replace)
        verify(replace.checked)
        verify(page.importReplaceExisting)
        verify(find(importDialog.contentItem, "importReplaceWarning").visible)
        mouseClick(find(importDialog.contentItem, "importCancelButton"))
        tryCompare(importDialog, "visible", false)

        mouseClick(open)
        tryCompare(importDialog, "opened", true)
        compare(replace.checked, false)
        compare(page.importReplaceExisting, false)
        compare(find(importDialog.contentItem, "importReplaceWarning").visible, false)
        importDialog.close()
    }

    // An export short of pictures says so in its status, as an import does,
    // and still counts as done.
    function test_exportSaysWhatItLeftOut() {
        const page = makePage()
        const folder = makeTempFolder("short")
        const nb = DataStore.createNotebook("Short of a picture")
        const id = DataStore.createPage("Gallery", "", nb, 0, 0)
        DataStore.savePageContentMarkdown(id, "![a](image://attachments/0a1b2c3d-0000-4000-8000-0000000000ee)\n")
        const dialog = dialogOf(page, "exportDialog")
        mouseClick(find(page, "exportNotebooksButton"))
        tryCompare(dialog, "opened", true)
        page.exportDestinationFolder = folder
        page.exportIncludeAttachments = true
        mouseClick(find(dialog.contentItem, "exportRunButton"))
        compare(page.exportStatus, "Export complete. 1 attachment could not be found.")
        compare(page.exportSucceeded, true)
        dialog.close()
        tryCompare(dialog, "visible", false)
        // The other exports of this run take everything.
        DataStore.deleteNotebook(nb, true)
    }

    function test_finishedRunOffersCloseAndReopensClean_data() {
        return [
            { tag: "export", dialog: "exportDialog", button: "exportNotebooksButton", prefix: "export",
              done: "Export complete.", option: "exportIncludeAttachmentsCheck" },
            { tag: "import", dialog: "importDialog", button: "importNotebooksButton", prefix: "import",
              done: "Import complete.", option: "importReplaceCheck" },
        ]
    }

    function test_finishedRunOffersCloseAndReopensClean(data) {
        const page = makePage()
        const folder = makeTempFolder(data.tag)
        const nb = DataStore.createNotebook("Finished " + data.tag)
        if (data.tag === "import")
            verify(DataStore.exportNotebooks([nb], folder, "markdown", false))
        const dialog = dialogOf(page, data.dialog)
        const status = find(dialog.contentItem, data.prefix + "StatusText")
        const close = find(dialog.contentItem, data.prefix + "CancelButton")
        mouseClick(find(page, data.button))
        tryCompare(dialog, "opened", true)
        if (data.tag === "export")
            page.exportDestinationFolder = folder
        else
            page.importSourceFolder = folder
        compare(close.text, "Cancel")
        mouseClick(find(dialog.contentItem, data.prefix + "RunButton"))
        compare(status.text, data.done)
        verify(status.visible)
        // Nothing is left to cancel.
        compare(close.text, "Close")
        mouseClick(close)
        tryCompare(dialog, "visible", false)

        mouseClick(find(page, data.button))
        tryCompare(dialog, "opened", true)
        compare(status.visible, false)
        compare(close.text, "Cancel")

        // A changed option makes the shown outcome one of another run.
        mouseClick(find(dialog.contentItem, data.prefix + "RunButton"))
        compare(status.text, data.done)
        const option = find(dialog.contentItem, data.option)
        mouseClick(option)
        compare(status.visible, false)
        compare(close.text, "Cancel")
        mouseClick(option)
        dialog.close()
        for (const record of DataStore.getAllNotebooks()) {
            if (record.name.startsWith("Finished " + data.tag))
                DataStore.deleteNotebook(record.notebookId, true)
        }
        testFiles.removeFolder(page._localPathFromUrl(folder))
    }

    function test_dialogsFitTheirContent_data() {
        return [
            { tag: "export, wide", mobile: false, width: 900, dialog: "exportDialog", button: "exportNotebooksButton",
              controls: ["exportFormatCombo", "exportAllNotebooksCheck", "exportIncludeAttachmentsCheck"] },
            { tag: "import, wide", mobile: false, width: 900, dialog: "importDialog", button: "importNotebooksButton",
              controls: ["importFormatCombo", "importReplaceCheck", "importProgressCheck"] },
            { tag: "export, narrow", mobile: true, width: 360, dialog: "exportDialog", button: "exportNotebooksButton",
              controls: ["exportFormatCombo", "exportAllNotebooksCheck", "exportIncludeAttachmentsCheck"] },
            { tag: "import, narrow", mobile: true, width: 360, dialog: "importDialog", button: "importNotebooksButton",
              controls: ["importFormatCombo", "importReplaceCheck", "importProgressCheck"] },
        ]
    }

    // Every control at its natural width and inside the dialog's border,
    // the combo boxes' longest entry not cut.
    function test_dialogsFitTheirContent(data) {
        const page = makePage()
        page.isMobile = data.mobile
        page.width = data.width
        mouseClick(find(page, data.button))
        const dialog = dialogOf(page, data.dialog)
        tryCompare(dialog, "opened", true)
        verify(dialog.width <= page.width)
        const content = dialog.contentItem
        for (const name of data.controls) {
            const control = find(content, name)
            verify(control, name)
            const at = control.mapToItem(content, 0, 0)
            verify(at.x >= 0, name)
            verify(at.x + control.width <= content.width + 0.5,
                   name + " ends at " + (at.x + control.width) + " of " + content.width)
            verify(control.width >= control.implicitWidth - 0.5, name + " is narrower than its content")
            if (control.count !== undefined) {
                for (let i = 0; i < control.count; ++i) {
                    control.currentIndex = i
                    verify(!control.contentItem.truncated, name + ": " + control.textAt(i))
                }
                control.currentIndex = 0
            }
        }
        dialog.close()
    }

    function test_openingAFolderAsDatabaseIsRefused() {
        const page = makePage()
        let flushed = 0
        page.flushEditors = () => { ++flushed }
        mouseClick(find(page, "openDatabaseButton"))
        const picker = dialogOf(page, "databaseFilePickerDialog")
        tryCompare(picker, "opened", true)
        const folderPath = page._localPathFromUrl(DataStore.databaseFolder())
        picker.chosen(page._urlFromUserPathText(folderPath))
        compare(flushed, 1)
        // The harness pins the database with VORN_DB_PATH, which the store
        // checks first; its message lands in the picker's status line.
        compare(page.databaseFilePickerStatus, "Open database failed: VORN_DB_PATH is set (path is controlled by environment)")
        verify(picker.visible)
        picker.close()
    }

    function test_closeAndCreateDatabase() {
        const page = makePage()
        let flushed = 0
        page.flushEditors = () => { ++flushed }
        const close = find(page, "closeDatabaseButton")
        verify(close.enabled)
        mouseClick(close)
        compare(flushed, 1)
        compare(page.databaseStatus, "Database closed.")
        compare(page.databaseSucceeded, true)
        compare(find(page, "databaseSchemaText").text, "Schema: N/A")
        compare(close.enabled, false)
        verify(find(page, "databasePathText").text.indexOf("vorn.db") > 0)
        verify(DataStore.initialize())
        verify(close.enabled)

        mouseClick(find(page, "createDatabaseButton"))
        const create = dialogOf(page, "createDatabaseDialog")
        tryCompare(create, "opened", true)
        compare(page.newDbFileName, "vorn.db")
        // VORN_DB_PATH pins the database here, so the store refuses: the
        // message lands in the dialog's status line.
        mouseClick(find(create.contentItem, "createDatabaseCreateButton"))
        compare(flushed, 2)
        compare(page.databaseStatus, "Create database failed: VORN_DB_PATH is set (path is controlled by environment)")
        compare(page.databaseSucceeded, false)
        create.close()
    }

    function test_focusFirstControl() {
        const page = makePage()
        verify(page.focusFirstControl())
        verify(find(page, "moveDatabaseButton").activeFocus)
        page.visible = false
        compare(page.focusFirstControl(), false)
    }

    // A fresh folder of its own under the store's folder, as a URL.
    function makeTempFolder(tag) {
        const folder = DataStore.createFolder(DataStore.databaseFolder(),
                                              "newfolder " + tag + " " + Date.now())
        verify(folder.toString().startsWith("file:"), tag)
        return folder
    }

    function typeInto(field, text) {
        mouseClick(field)
        field.selectAll()
        for (const ch of text)
            keyClick(ch)
    }

    // What the New Folder dialog does with a typed name, over the export
    // picker in a folder of its own: enters the cleaned folder inside it,
    // or stays and says it could not.
    function test_newFolder_data() {
        return [
            { tag: "plain name", name: "Trip", made: "Trip" },
            { tag: "slash stays inside", name: "a/b", made: "a b" },
            { tag: "punctuation cleaned", name: "  Q3: plans? ", made: "Q3 plans" },
            { tag: "existing folder entered", name: "Existing", precreate: "Existing", made: "Existing" },
            { tag: "dot dot", name: "..", refused: true },
            { tag: "only punctuation", name: "?*", refused: true },
            { tag: "name of an existing file", name: "vorn-export.json", fileThere: true, refused: true },
            // Root may write anywhere but here.
            { tag: "no permission", name: "x", parent: "file:///proc", refused: true },
        ]
    }

    function test_newFolder(data) {
        const page = makePage()
        const temp = makeTempFolder(data.tag)
        if (data.precreate)
            verify(DataStore.createFolder(temp, data.precreate).toString().length > 0)
        if (data.fileThere) {
            const nb = DataStore.createNotebook("New folder fixture")
            verify(DataStore.exportNotebooks([nb], temp, "markdown", false))
            DataStore.deleteNotebook(nb, true)
        }
        const parentFolder = data.parent ? data.parent : temp.toString()
        page.openFolderPicker()
        const picker = dialogOf(page, "exportFolderPickerDialog")
        tryCompare(picker, "opened", true)
        picker.enterFolder(parentFolder)
        page.exportFolderPickerStatus = "stale message"
        page.newFolderName = "left from before"

        mouseClick(find(picker.contentItem, "pickerNewFolderButton"))
        const dialog = dialogOf(page, "newFolderDialog")
        tryCompare(dialog, "opened", true)
        compare(page.newFolderName, "")
        compare(page.newFolderTarget, "export")
        compare(page.exportFolderPickerStatus, "")
        const create = find(dialog.contentItem, "newFolderCreateButton")
        compare(create.enabled, false)
        typeInto(find(dialog.contentItem, "newFolderNameField"), data.name)
        compare(page.newFolderName, data.name)
        verify(create.enabled)
        mouseClick(create)
        tryCompare(dialog, "visible", false)
        verify(picker.visible)

        if (data.refused) {
            compare(page.exportFolderPickerStatus, "Could not create folder.")
            compare(page.folderPickerCurrentFolder.toString(), parentFolder)
            compare(find(picker.contentItem, "pickerStatusText").visible, true)
        } else {
            const expected = page._urlFromUserPathText(page._localPathFromUrl(temp) + "/" + data.made)
            compare(page.folderPickerCurrentFolder.toString(), expected)
            compare(page.folderPickerSelectedFolder.toString(), "")
            compare(page.exportFolderPickerStatus, "")
            compare(page.exportFolderPickerPathText, page._localPathFromUrl(expected))
            // The new folder lies directly inside the one the picker stood in.
            compare(DataStore.parentFolder(page.folderPickerCurrentFolder).toString(), temp.toString())
            // Accepting now chooses the new folder.
            mouseClick(find(picker.contentItem, "pickerAcceptButton"))
            tryCompare(picker, "visible", false)
            compare(page.exportDestinationFolder.toString(), expected)
        }
        if (picker.visible)
            picker.close()
        compare(picker.listModel.objectName, "exportFolderListModel")
        // Only the one folder appeared there (the export's own notebook folder aside).
        const model = createTemporaryObject(folderListComponent, testCase, { folder: temp })
        tryCompare(model, "status", FolderListModel.Ready)
        const names = []
        for (let i = 0; i < model.count; ++i)
            names.push(model.get(i, "fileName"))
        const expected = data.fileThere ? ["New folder fixture"] : []
        if (!data.refused)
            expected.push(data.made)
        compare(names, expected)
        testFiles.removeFolder(page._localPathFromUrl(temp))
    }

    // Each picker's "New Folder…" makes the folder where that picker stands
    // and enters it there.
    function test_newFolderTargets_data() {
        return [
            { tag: "export", open: "openFolderPicker", picker: "exportFolderPickerDialog", target: "export" },
            { tag: "import", open: "openImportFolderPicker", picker: "importFolderPickerDialog", target: "import" },
            { tag: "database folder, move", open: "openDatabaseFolderPicker", picker: "databaseFolderPickerDialog", target: "db" },
            { tag: "database folder, select", open: "openDatabaseCreateFolderPicker", picker: "databaseFolderPickerDialog", target: "db" },
            { tag: "open database", open: "openDatabaseFilePicker", picker: "databaseFilePickerDialog", target: "db" },
        ]
    }

    function test_newFolderTargets(data) {
        const page = makePage()
        const temp = makeTempFolder(data.tag)
        page[data.open]()
        const picker = dialogOf(page, data.picker)
        tryCompare(picker, "opened", true)
        picker.enterFolder(temp)
        const folderPicker = dialogOf(page, "databaseFolderPickerDialog")

        mouseClick(find(picker.contentItem, "pickerNewFolderButton"))
        const dialog = dialogOf(page, "newFolderDialog")
        tryCompare(dialog, "opened", true)
        compare(page.newFolderTarget, data.target)
        // The name field takes the keys at once, and Return creates.
        const field = find(dialog.contentItem, "newFolderNameField")
        tryVerify(() => field.activeFocus, 1000, "the name field has the focus")
        for (const ch of "Inner")
            keyClick(ch)
        keyClick(Qt.Key_Return)
        tryCompare(dialog, "visible", false)

        const inner = page._urlFromUserPathText(page._localPathFromUrl(temp) + "/Inner")
        compare(picker.currentFolder.toString(), inner)
        compare(picker.selectedUrl.toString(), "")
        compare(picker.status, "")
        if (data.picker === "databaseFilePickerDialog") {
            // Made where the file picker stood; the folder picker was only the go-between.
            compare(folderPicker.currentFolder.toString(), temp.toString())
        }
        picker.close()
        testFiles.removeFolder(page._localPathFromUrl(temp))
    }

    function test_newFolderNeedsAName() {
        const page = makePage()
        page.openFolderPicker()
        const picker = dialogOf(page, "exportFolderPickerDialog")
        tryCompare(picker, "opened", true)
        const before = page.folderPickerCurrentFolder.toString()
        mouseClick(find(picker.contentItem, "pickerNewFolderButton"))
        const dialog = dialogOf(page, "newFolderDialog")
        tryCompare(dialog, "opened", true)
        const create = find(dialog.contentItem, "newFolderCreateButton")
        typeInto(find(dialog.contentItem, "newFolderNameField"), "   ")
        compare(create.enabled, false)
        keyClick(Qt.Key_Return)
        keyClick(Qt.Key_Enter)
        verify(dialog.visible, "Return makes no folder without a name")
        mouseClick(find(dialog.contentItem, "newFolderCancelButton"))
        tryCompare(dialog, "visible", false)
        compare(page.folderPickerCurrentFolder.toString(), before)
        compare(page.exportFolderPickerStatus, "")
        // No folder shown, nothing to make a folder in.
        picker.enterFolder("")
        compare(find(picker.contentItem, "pickerNewFolderButton").enabled, false)
        picker.close()
    }

    // The database file picker selects files and folders, opens nothing by
    // itself, and takes a typed file path as a selection in its folder.
    function test_filePickerSelects() {
        const page = makePage()
        const temp = makeTempFolder("file picker")
        verify(DataStore.createFolder(temp, "Sub").toString().length > 0)
        page.openDatabaseFilePicker()
        const picker = dialogOf(page, "databaseFilePickerDialog")
        tryCompare(picker, "opened", true)
        const open = find(picker.contentItem, "pickerAcceptButton")
        const field = find(picker.contentItem, "databaseFilePickerPathField")
        compare(field.placeholderText, "Path (folder or database file)")
        compare(open.enabled, false)
        compare(find(picker.contentItem, "pickerSelectionText").text, "Selected: (none)")

        const typed = page._localPathFromUrl(temp) + "/notes.db"
        typeInto(field, typed)
        keyClick(Qt.Key_Return)
        compare(page._localPathFromUrl(page.databaseFilePickerSelectedFile), typed)
        compare(page.databaseFilePickerCurrentFolder.toString(), temp.toString())
        compare(page.databaseFilePickerPathText, typed)
        verify(open.enabled)

        typeInto(field, page._localPathFromUrl(temp) + "/")
        keyClick(Qt.Key_Return)
        compare(page.databaseFilePickerSelectedFile.toString(), "")
        compare(open.enabled, false)

        // A click on a folder row selects it and shows its path; "Open" may then try it.
        picker.enterFolder(temp)
        let row = null
        tryVerify(() => (row = find(picker.contentItem, "pickerRow_Sub")) !== null)
        mouseClick(row)
        compare(page._localPathFromUrl(page.databaseFilePickerSelectedFile), page._localPathFromUrl(temp) + "/Sub")
        compare(page.databaseFilePickerPathText, page._localPathFromUrl(temp) + "/Sub")
        verify(open.enabled)
        picker.close()
        testFiles.removeFolder(page._localPathFromUrl(temp))
    }

    // The real window shows the picker with New Folder over it; a picture
    // of it is kept where the X server run asks.
    function test_newFolderScreenshot() {
        if (testScreenshotDir.length === 0)
            skip("screenshots only on the X server run")
        const page = makePage()
        const temp = makeTempFolder("screenshot")
        verify(DataStore.createFolder(temp, "Archive").toString().length > 0)
        verify(DataStore.createFolder(temp, "Projects").toString().length > 0)
        page.openFolderPicker()
        const picker = dialogOf(page, "exportFolderPickerDialog")
        tryCompare(picker, "opened", true)
        picker.enterFolder(temp)
        tryVerify(() => find(picker.contentItem, "pickerRow_Projects") !== null)
        mouseClick(find(picker.contentItem, "pickerRow_Archive"))
        mouseClick(find(picker.contentItem, "pickerNewFolderButton"))
        const dialog = dialogOf(page, "newFolderDialog")
        tryCompare(dialog, "opened", true)
        const field = find(dialog.contentItem, "newFolderNameField")
        typeInto(field, "Trip 2024")
        verify(field.activeFocus)
        const content = page.Window.window.contentItem
        waitForRendering(content)
        const shot = grabImage(content)
        shot.save(testScreenshotDir + "/data-page-new-folder-" + testPlatformName + ".png")
        dialog.close()
        picker.close()
        testFiles.removeFolder(page._localPathFromUrl(temp))
    }

    function cleanup() {
        ThemeManager.setFontScale(ThemeManager.Medium)
    }

    // A folder whose path is far wider than any dialog.
    function makeLongFolder() {
        return makeTempFolder("with a name long enough to fill every row of the dialog it is shown in, and more")
    }

    function test_buttonsShowTheirLabelsWhole_data() {
        const rows = []
        for (const scale of [{ name: "medium", value: ThemeManager.Medium }, { name: "large", value: ThemeManager.Large },
                             { name: "large after medium", value: ThemeManager.Large, later: true }]) {
            rows.push({ tag: "export, " + scale.name, scale: scale.value, later: scale.later, dialog: "exportDialog",
                        buttons: ["exportChooseFolderButton", "exportCancelButton", "exportRunButton"] })
            rows.push({ tag: "import, " + scale.name, scale: scale.value, later: scale.later, dialog: "importDialog",
                        buttons: ["importChooseFolderButton", "importCancelButton", "importRunButton"] })
            for (const picker of ["exportFolderPickerDialog", "importFolderPickerDialog", "databaseFolderPickerDialog",
                                  "databaseFilePickerDialog"]) {
                rows.push({ tag: picker + ", " + scale.name, scale: scale.value, later: scale.later, dialog: picker,
                            buttons: ["pickerUpButton", "pickerNewFolderButton", "pickerCancelButton",
                                      "pickerAcceptButton"] })
            }
        }
        return rows
    }

    // Beside a long path every button keeps the width its label needs,
    // also when the font grew after the dialog was first shown.
    function test_buttonsShowTheirLabelsWhole(data) {
        if (!data.later)
            ThemeManager.setFontScale(data.scale)
        const page = makePage()
        const folder = makeLongFolder()
        page.exportDestinationFolder = folder
        page.importSourceFolder = folder
        const dialog = dialogOf(page, data.dialog)
        openAndWait(dialog)
        if (data.later) {
            if (dialog.enterFolder !== undefined)
                dialog.enterFolder(folder)
            waitForRendering(dialog.contentItem)
            dialog.close()
            tryCompare(dialog, "visible", false)
            ThemeManager.setFontScale(data.scale)
            openAndWait(dialog)
        }
        if (dialog.enterFolder !== undefined)
            dialog.enterFolder(folder)
        waitForRendering(dialog.contentItem)
        for (const name of data.buttons) {
            const button = find(dialog.contentItem, name)
            verify(button, name)
            verify(button.width >= button.implicitWidth - 0.5,
                   name + " is " + button.width + " px wide, its label needs " + button.implicitWidth)
            verify(!button.contentItem.truncated, name + " shows \"" + button.text + "\" cut")
        }
        dialog.close()
        testFiles.removeFolder(page._localPathFromUrl(folder))
    }

    function where(item, page) {
        const at = item.mapToItem(page, 0, 0)
        return Math.round(at.x) + "," + Math.round(at.y) + " " + Math.round(item.width) + "x" + Math.round(item.height)
    }

    function test_importDialogStaysUnderThePointer_data() {
        return [
            { tag: "medium", scale: ThemeManager.Medium },
            { tag: "large", scale: ThemeManager.Large },
        ]
    }

    // Ticking "Replace existing data" and the outcome of a run, failed or
    // done, leave the dialog and its "Import" button where they were.
    function test_importDialogStaysUnderThePointer(data) {
        ThemeManager.setFontScale(data.scale)
        const page = makePage()
        const nb = DataStore.createNotebook("Stays put")
        const folder = makeTempFolder("stays put")
        verify(DataStore.exportNotebooks([nb], folder, "markdown", false))
        mouseClick(find(page, "importNotebooksButton"))
        const dialog = dialogOf(page, "importDialog")
        tryCompare(dialog, "opened", true)
        const run = find(dialog.contentItem, "importRunButton")
        const frame = dialog.background
        const before = where(run, page)
        const frameBefore = where(frame, page)

        mouseClick(find(dialog.contentItem, "importReplaceCheck"))
        verify(find(dialog.contentItem, "importReplaceWarning").visible)
        waitForRendering(dialog.contentItem)
        compare(where(run, page), before, "after ticking")
        compare(where(frame, page), frameBefore, "after ticking")
        mouseClick(find(dialog.contentItem, "importReplaceCheck"))
        verify(!find(dialog.contentItem, "importReplaceWarning").visible)

        // A failure (no export folder), then a success.
        page.importSourceFolder = DataStore.databaseFolder()
        mouseClick(run)
        compare(page.importSucceeded, false)
        verify(page.importStatus.startsWith("Import failed: "))
        waitForRendering(dialog.contentItem)
        compare(where(run, page), before, "after a failure")
        page.importSourceFolder = folder
        mouseClick(run)
        compare(page.importStatus, "Import complete.")
        waitForRendering(dialog.contentItem)
        compare(where(run, page), before, "after a success")
        compare(where(frame, page), frameBefore, "after a success")
        dialog.close()
        for (const record of DataStore.getAllNotebooks()) {
            if (record.name === "Stays put")
                DataStore.deleteNotebook(record.notebookId, true)
        }
        testFiles.removeFolder(page._localPathFromUrl(folder))
    }

    // An outcome longer than the room kept for it grows the dialog
    // downwards: its top stays where it opened.
    function test_longOutcomeGrowsDownwards() {
        const page = makePage()
        mouseClick(find(page, "importNotebooksButton"))
        const dialog = dialogOf(page, "importDialog")
        tryCompare(dialog, "opened", true)
        const top = dialog.y
        const height = dialog.height
        DataStore.error("Import failed: " + "a message long enough to take several lines of the status line. ".repeat(4))
        tryVerify(() => dialog.height > height)
        compare(dialog.y, top)
        dialog.close()
    }

    function test_dialogOpensWithFocusOffItsRunButton_data() {
        return [
            { tag: "import", prefix: "import", button: "importNotebooksButton" },
            { tag: "export", prefix: "export", button: "exportNotebooksButton" },
        ]
    }

    // Space right after opening must not start a run (an import may erase
    // the store): the focus is on the first option, not on the run button.
    function test_dialogOpensWithFocusOffItsRunButton(data) {
        const page = makePage()
        const folder = makeTempFolder("space " + data.tag)
        page.importSourceFolder = folder
        page.exportDestinationFolder = folder
        mouseClick(find(page, data.button))
        const dialog = dialogOf(page, data.prefix + "Dialog")
        tryCompare(dialog, "opened", true)
        const run = find(dialog.contentItem, data.prefix + "RunButton")
        const combo = find(dialog.contentItem, data.prefix + "FormatCombo")
        verify(run.enabled)
        tryVerify(() => combo.activeFocus)
        verify(!run.activeFocus)
        keyClick(Qt.Key_Space)
        compare(page[data.prefix + "Status"], "")
        if (combo.popup.visible) {
            keyClick(Qt.Key_Escape)
            tryCompare(combo.popup, "visible", false)
        }
        dialog.close()
        tryCompare(dialog, "visible", false)
        testFiles.removeFolder(page._localPathFromUrl(folder))
    }

    function test_dialogScreenshots_data() {
        const rows = []
        for (const theme of [{ name: "dark", value: ThemeManager.Dark }, { name: "light", value: ThemeManager.Light }]) {
            for (const scale of [{ name: "medium", value: ThemeManager.Medium }, { name: "large", value: ThemeManager.Large }])
                rows.push({ tag: theme.name + "-" + scale.name, theme: theme.value, scale: scale.value })
        }
        return rows
    }

    // The export and import dialogs and the import folder picker over a
    // long path, kept where the X server run asks.
    function test_dialogScreenshots(data) {
        if (testScreenshotDir.length === 0)
            skip("screenshots only on the X server run")
        ThemeManager.setMode(data.theme)
        ThemeManager.setFontScale(data.scale)
        const page = makePage()
        const folder = makeLongFolder()
        page.exportDestinationFolder = folder
        page.importSourceFolder = folder
        const content = page.Window.window.contentItem
        const shoot = (dialog, name) => {
            waitForRendering(content)
            grabImage(content).save(testScreenshotDir + "/data-page-" + name + "-" + data.tag + ".png")
        }
        const exportDialog = dialogOf(page, "exportDialog")
        mouseClick(find(page, "exportNotebooksButton"))
        tryCompare(exportDialog, "opened", true)
        shoot(exportDialog, "export")
        exportDialog.close()
        tryCompare(exportDialog, "visible", false)

        const importDialog = dialogOf(page, "importDialog")
        mouseClick(find(page, "importNotebooksButton"))
        tryCompare(importDialog, "opened", true)
        mouseClick(find(importDialog.contentItem, "importReplaceCheck"))
        shoot(importDialog, "import")
        mouseClick(find(importDialog.contentItem, "importChooseFolderButton"))
        const picker = dialogOf(page, "importFolderPickerDialog")
        tryCompare(picker, "opened", true)
        shoot(picker, "import-picker")
        picker.close()
        importDialog.close()
        tryCompare(importDialog, "visible", false)
        ThemeManager.setMode(ThemeManager.Dark)
        testFiles.removeFolder(page._localPathFromUrl(folder))
    }
}
