// The data page over a real store: where store messages show, the export and import dialogs, the pickers with typed paths, the database actions, and editors flushed first.
import QtQuick
import QtQuick.Controls
import QtTest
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
        ]
    }

    function test_routing(data) {
        const page = makePage()
        const other = makePage()
        for (const name of data.open)
            openAndWait(dialogOf(page, name))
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
        for (const name of data.open)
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
        const field = find(picker.contentItem, "pickerPathField")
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
                compare(DataStore.getPageContentMarkdown(record.pageId), "flushed text\n")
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
}
