// The preference pages in the dialog: the general page's controls and start-up list (rebuilt only while shown), the gutter field, the sync page's workspace and switches, and the reset of all data.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "SettingsPages"
    when: windowShown
    width: 200
    height: 200

    SettingsHarness {
        id: harness
        testCase: testCase
    }

    SignalSpy {
        id: desktopRebuilds
        signalName: "modelReset"
    }

    SignalSpy {
        id: mobileRebuilds
        signalName: "modelReset"
    }

    function init() {
        DataStore.initialize()
        for (const page of DataStore.getAllPages())
            DataStore.deletePage(page.pageId)
        DataStore.setStartupPageMode(0)
        DataStore.setStartupFixedPageId("")
    }

    function cleanup() {
        harness.close()
        desktopRebuilds.clear()
        mobileRebuilds.clear()
        ThemeManager.setMode(ThemeManager.Dark)
        ThemeManager.setFontScale(ThemeManager.Medium)
        GeneralPreferences.loggingEnabled = true
        GeneralPreferences.logSizeMb = 5
        GeneralPreferences.viewHistoryDepth = 50
        EditorPreferences.gutterPositionPx = 0
        SyncPreferences.autoSyncEnabled = true
    }

    function page(name) {
        return harness.child(name)
    }

    function control(pageName, name) {
        return harness.childOf(page(pageName), name)
    }

    function createPage(title, depth, sortOrder) {
        return DataStore.createPage(title, "", DataStore.defaultNotebookId(), depth, sortOrder)
    }

    function typeText(text) {
        for (const ch of text)
            keyClick(ch)
    }

    // Replaces the whole text of a focused editable field.
    function retype(field, text) {
        field.forceActiveFocus()
        field.selectAll()
        keyClick(Qt.Key_Backspace)
        typeText(text)
    }

    // ---- General ----

    function test_startupListIndentsByDepthInStoreOrder() {
        createPage("Top", 0, 1)
        createPage("Deep", 2, 2)
        createPage("First", 0, 0)
        harness.open(900, 700)
        const model = page("desktopGeneralSettingsPage").startupPagesModel
        compare(model.count, 3)
        compare(model.get(0).title, "First")
        compare(model.get(1).title, "Top")
        compare(model.get(2).title, "    Deep")
        verify(model.get(2).pageId.length === 36)
    }

    function test_startupModeAndPageAreStored() {
        const first = createPage("First", 0, 0)
        const second = createPage("Second", 0, 1)
        harness.open(900, 700)
        const mode = control("desktopGeneralSettingsPage", "startupModeCombo")
        const pageCombo = control("desktopGeneralSettingsPage", "startupPageCombo")
        compare(mode.currentIndex, 0)
        verify(!pageCombo.parent.parent.visible)
        mode.forceActiveFocus()
        keyClick(Qt.Key_Down)
        compare(DataStore.startupPageMode(), 1)
        verify(pageCombo.parent.parent.visible)
        compare(DataStore.startupFixedPageId(), "") // nothing chosen yet
        compare(pageCombo.currentIndex, -1)
        harness.chooseEntry(pageCombo, "Second")
        compare(pageCombo.currentText, "Second")
        compare(DataStore.startupFixedPageId(), second)
        mode.forceActiveFocus()
        keyClick(Qt.Key_Up)
        compare(DataStore.startupPageMode(), 0)
        verify(!pageCombo.parent.parent.visible)
        compare(DataStore.startupFixedPageId(), second)
    }

    function test_storedStartupPageIsSelectedAndSurvivesItsDeletion() {
        createPage("First", 0, 0)
        const chosen = createPage("Chosen", 0, 1)
        DataStore.setStartupPageMode(1)
        DataStore.setStartupFixedPageId(chosen)
        harness.open(900, 700)
        const pageCombo = control("desktopGeneralSettingsPage", "startupPageCombo")
        compare(control("desktopGeneralSettingsPage", "startupModeCombo").currentIndex, 1)
        compare(pageCombo.currentText, "Chosen")
        DataStore.deletePage(chosen)
        const model = page("desktopGeneralSettingsPage").startupPagesModel
        tryCompare(model, "count", 1)
        compare(model.get(0).title, "First")
        compare(DataStore.startupFixedPageId(), chosen)
    }

    function test_hiddenPagesDoNotRebuildTheStartupList() {
        createPage("One", 0, 0)
        const dialog = harness.create(900, 700)
        const desktop = page("desktopGeneralSettingsPage")
        const mobile = page("mobileGeneralSettingsPage")
        desktopRebuilds.target = desktop.startupPagesModel
        mobileRebuilds.target = mobile.startupPagesModel
        for (let i = 0; i < 5; ++i)
            createPage("Closed " + i, 0, i + 1)
        wait(20)
        compare(desktopRebuilds.count, 0)
        compare(mobileRebuilds.count, 0)

        dialog.open()
        compare(desktopRebuilds.count, 1) // shown: built once, with every page
        compare(desktop.startupPagesModel.count, 6)
        for (let i = 0; i < 5; ++i)
            createPage("Burst " + i, 0, 10 + i)
        tryCompare(desktop.startupPagesModel, "count", 11)
        wait(20)
        compare(desktopRebuilds.count, 2) // the burst folds into one rebuild

        dialog.currentIndex = 1 // another tab
        createPage("Elsewhere", 0, 20)
        wait(20)
        compare(desktopRebuilds.count, 2)
        dialog.currentIndex = 0
        compare(desktopRebuilds.count, 3)
        compare(desktop.startupPagesModel.count, 12)
        wait(20)
        compare(desktopRebuilds.count, 3)
        compare(mobileRebuilds.count, 0) // the narrow layout never showed
    }

    function test_themeAndFontSizeFollowTheCombos() {
        harness.open(900, 700)
        const theme = control("desktopGeneralSettingsPage", "themeCombo")
        theme.forceActiveFocus()
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Down)
        compare(theme.currentText, "System")
        compare(ThemeManager.currentMode, ThemeManager.System)
        verify(ThemeManager.isDark)
        const font = control("desktopGeneralSettingsPage", "fontCombo")
        font.forceActiveFocus()
        keyClick(Qt.Key_Down)
        compare(ThemeManager.fontSizeScale, ThemeManager.Large)
        ThemeManager.setMode(ThemeManager.Light)
        compare(theme.currentIndex, 1)
        compare(control("mobileGeneralSettingsPage", "themeCombo").currentIndex, 1)
    }

    function test_loggingOffGreysOutTheLogSize() {
        harness.open(900, 700)
        GeneralPreferences.logSizeMb = 12
        const logSwitch = control("desktopGeneralSettingsPage", "loggingEnabledSwitch")
        const size = control("desktopGeneralSettingsPage", "logSizeSpinBox")
        verify(size.enabled)
        harness.clickItem(logSwitch)
        compare(GeneralPreferences.loggingEnabled, false)
        verify(!size.enabled)
        compare(size.value, 12)
        compare(GeneralPreferences.logSizeMb, 12)
        compare(size.contentItem.text, "12 MB")
        verify(!control("mobileGeneralSettingsPage", "logSizeSpinBox").enabled)
    }

    function test_typedSpinBoxText_data() {
        return [
            { tag: "log size with its suffix", box: "logSizeSpinBox", text: "37 MB", value: 37, shown: "37 MB" },
            { tag: "log size bare number", box: "logSizeSpinBox", text: "9", value: 9, shown: "9 MB" },
            { tag: "log size zero", box: "logSizeSpinBox", text: "0", value: 1, shown: "1 MB" },
            { tag: "log size too large", box: "logSizeSpinBox", text: "250", value: 100, shown: "100 MB" },
            { tag: "history zero", box: "viewHistoryDepthSpinBox", text: "0", value: 1, shown: "1" },
            { tag: "history", box: "viewHistoryDepthSpinBox", text: "120", value: 120, shown: "120" },
            { tag: "history no number", box: "viewHistoryDepthSpinBox", text: "", value: 50, shown: "50" },
        ]
    }

    function test_typedSpinBoxText(data) {
        harness.open(900, 700)
        const box = control("desktopGeneralSettingsPage", data.box)
        retype(box.contentItem, data.text)
        keyClick(Qt.Key_Return)
        compare(box.value, data.value)
        compare(box.contentItem.text, data.shown)
        const stored = data.box === "logSizeSpinBox" ? GeneralPreferences.logSizeMb : GeneralPreferences.viewHistoryDepth
        compare(stored, data.value)
    }

    function test_logLocationIsShown() {
        harness.open(900, 700)
        compare(control("desktopGeneralSettingsPage", "logLocationText").text, GeneralPreferences.logLocation)
        verify(GeneralPreferences.logLocation.endsWith("/logs/vorn.log"))
    }

    // ---- Editor ----

    function test_gutterFieldCommits_data() {
        return [
            { tag: "lowest", text: "-9999", value: -9999, shown: "-9999" },
            { tag: "highest", text: "9999", value: 9999, shown: "9999" },
            { tag: "a fifth digit cannot be typed", text: "12345", value: 1234, shown: "1234" },
            { tag: "zero", text: "0", value: 0, shown: "0" },
        ]
    }

    function test_gutterFieldCommits(data) {
        const dialog = harness.open(900, 700)
        dialog.currentIndex = 1
        const field = control("desktopEditorSettingsPage", "gutterPositionField")
        retype(field, data.text)
        keyClick(Qt.Key_Return)
        compare(EditorPreferences.gutterPositionPx, data.value)
        compare(field.text, data.shown)
        compare(control("mobileEditorSettingsPage", "gutterPositionField").text, data.shown)
    }

    function test_gutterFieldKeepsTypingAgainstOutsideChanges() {
        const dialog = harness.open(900, 700)
        dialog.currentIndex = 1
        const field = control("desktopEditorSettingsPage", "gutterPositionField")
        retype(field, "12")
        EditorPreferences.gutterPositionPx = 50
        compare(field.text, "12")
        compare(control("mobileEditorSettingsPage", "gutterPositionField").text, "50")
        keyClick(Qt.Key_Tab) // leaving the field commits what it shows
        compare(EditorPreferences.gutterPositionPx, 12)
    }

    // ---- Sync ----

    function syncPage() {
        return page("desktopSyncSettingsPage")
    }

    function openSyncTab(withoutController) {
        const dialog = harness.open(900, 700, withoutController)
        if (harness.controller)
            harness.controller.workspaceName = "Home"
        dialog.currentIndex = 3
        return dialog
    }

    function test_enterOnABlankNameFailsToSave() {
        openSyncTab()
        const field = control("desktopSyncSettingsPage", "workspaceNameField")
        compare(field.text, "Home")
        retype(field, "   ")
        verify(!control("desktopSyncSettingsPage", "saveWorkspaceButton").enabled)
        keyClick(Qt.Key_Return)
        compare(harness.controller.saveIdentityCalls.length, 1)
        compare(syncPage().statusMessage, "Failed to save workspace")
        verify(control("desktopSyncSettingsPage", "syncStatusText").visible)
        compare(field.text, "   ")
        compare(harness.controller.workspaceName, "Home")
    }

    function test_nameIsSavedTrimmed_data() {
        return [
            { tag: "sync stopped", syncing: false, status: "Workspace saved." },
            { tag: "sync running", syncing: true, status: "Workspace saved and sync restarted." },
        ]
    }

    function test_nameIsSavedTrimmed(data) {
        openSyncTab()
        harness.controller.syncing = data.syncing
        harness.controller.deviceName = "Desk"
        const field = control("desktopSyncSettingsPage", "workspaceNameField")
        retype(field, "  Office  ")
        harness.clickItem(control("desktopSyncSettingsPage", "saveWorkspaceButton"))
        compare(harness.controller.saveIdentityCalls[0].workspace, "  Office  ")
        compare(harness.controller.saveIdentityCalls[0].device, "Desk")
        compare(harness.controller.workspaceName, "Office")
        compare(field.text, "Office")
        compare(syncPage().statusMessage, data.status)
    }

    function test_comingBackToTheTabReloadsTheName() {
        const dialog = openSyncTab()
        const field = control("desktopSyncSettingsPage", "workspaceNameField")
        retype(field, "Office")
        keyClick(Qt.Key_Return)
        retype(field, "unsaved")
        compare(syncPage().statusMessage, "Workspace saved.")
        dialog.currentIndex = 4
        dialog.currentIndex = 3
        compare(syncPage().statusMessage, "")
        compare(field.text, "Office")
    }

    function test_withoutAControllerNothingIsSaved() {
        openSyncTab(true)
        const field = control("desktopSyncSettingsPage", "workspaceNameField")
        compare(field.text, "")
        verify(!control("desktopSyncSettingsPage", "syncEnabledSwitch").checked)
        retype(field, "Home")
        keyClick(Qt.Key_Return)
        compare(syncPage().statusMessage, "Sync controller unavailable")
    }

    function test_enableSyncStartsAndStopsTheController() {
        openSyncTab()
        const sw = control("desktopSyncSettingsPage", "syncEnabledSwitch")
        compare(sw.checked, false)
        harness.controller.syncing = true
        compare(sw.checked, true)
        harness.clickItem(sw)
        compare(harness.controller.stopSyncCalls, 1)
        compare(harness.controller.syncing, false)
        compare(sw.checked, false)
        sw.forceActiveFocus()
        keyClick(Qt.Key_Space)
        compare(harness.controller.startSyncCalls, 1)
        compare(sw.checked, true)
        harness.controller.syncing = false // stopped elsewhere
        compare(sw.checked, false)
        compare(control("mobileSyncSettingsPage", "syncEnabledSwitch").checked, false)
    }

    function test_autoSyncAndRetentionAreStored() {
        openSyncTab()
        const auto = control("desktopSyncSettingsPage", "autoSyncSwitch")
        harness.clickItem(auto)
        compare(SyncPreferences.autoSyncEnabled, false)
        const spin = control("desktopSyncSettingsPage", "deletedPagesRetentionSpin")
        compare(spin.value, DataStore.deletedPagesRetentionLimit())
        spin.forceActiveFocus()
        keyClick(Qt.Key_Down)
        compare(DataStore.deletedPagesRetentionLimit(), spin.value)
        retype(spin.contentItem, "7")
        keyClick(Qt.Key_Return)
        compare(DataStore.deletedPagesRetentionLimit(), 7)
        DataStore.setDeletedPagesRetentionLimit(100)
    }

    // ---- Reset ----

    function openReset(dialog) {
        dialog.currentIndex = 5
        harness.clickItem(control("desktopDataSettingsPage", "resetAllDataButton"))
        const confirm = harness.child("resetConfirmDialog")
        tryCompare(confirm, "opened", true)
        return confirm
    }

    function test_resetCancelChangesNothing() {
        const keep = createPage("Keep me", 0, 0)
        const dialog = harness.open(900, 700)
        const confirm = openReset(dialog)
        harness.clickItem(harness.childOf(confirm, "resetCancelButton"))
        tryCompare(confirm, "visible", false)
        verify(dialog.visible)
        compare(DataStore.getPage(keep).title, "Keep me")
    }

    function test_resetEmptiesTheStoreAndCloses() {
        const gone = createPage("Gone after reset", 0, 0)
        const dialog = harness.open(900, 700)
        let flushed = 0
        dialog.flushEditors = () => { ++flushed }
        const confirm = openReset(dialog)
        harness.clickItem(harness.childOf(confirm, "resetConfirmButton"))
        tryCompare(dialog, "visible", false)
        verify(!confirm.visible)
        compare(flushed, 1)
        verify(DataStore.isReady())
        compare(DataStore.getPage(gone).pageId, undefined)
    }

    function test_failedResetKeepsTheDialogOpenWithTheMessage() {
        const dialog = harness.open(900, 700)
        const confirm = openReset(dialog)
        verify(testFiles.replaceFileWithFolder(testDatabasePath))
        harness.clickItem(harness.childOf(confirm, "resetConfirmButton"))
        tryCompare(confirm, "visible", false)
        verify(dialog.visible)
        compare(dialog.currentIndex, 5)
        const status = control("desktopDataSettingsPage", "databaseStatusText")
        verify(status.visible)
        compare(status.text, "Failed to remove database file")
        compare(status.color, ThemeManager.danger)
        compare(page("mobileDataSettingsPage").databaseStatus, "Failed to remove database file")
        verify(testFiles.removeFolder(testDatabasePath))
        verify(DataStore.initialize())
    }
}
