// The theme on the controls the style would draw in its own colours: the date picker's buttons, the settings fields through a theme switch while open, and every dialog's title and content at the one dialog inset.
import QtQuick
import QtQuick.Controls
import QtTest
import vorn

TestCase {
    id: testCase
    name: "ThemeControls"
    when: windowShown
    visible: true
    width: 900
    height: 700

    Component {
        id: pickerComponent
        DatePickerPopup {}
    }

    Component {
        id: dataPageComponent
        DataSettingsPage {
            width: 900
            height: 700
        }
    }

    Component {
        id: headerComponent
        DialogHeader {}
    }

    Component {
        id: treeComponent
        PageTree {
            width: 300
            height: 400
        }
    }

    ListModel { id: pairedModel }
    ListModel { id: availableModel }

    // A dialog with the theme in its palette, as the window gives one, over
    // the page of a row.
    Component {
        id: themedDialogComponent
        Popup {
            id: dialog
            property string page: ""
            width: 560
            height: 500
            palette.base: ThemeManager.background
            palette.text: ThemeManager.text
            palette.window: ThemeManager.surface
            palette.windowText: ThemeManager.text
            palette.button: ThemeManager.surfaceHover
            palette.buttonText: ThemeManager.text
            palette.mid: ThemeManager.border
            Loader {
                anchors.fill: parent
                sourceComponent: dialog.page === "sync" ? syncPage : devicesPage
            }
            Component {
                id: syncPage
                SyncSettingsPage {}
            }
            Component {
                id: devicesPage
                DevicesSettingsPage {
                    pairedDevicesModel: pairedModel
                    availableDevicesModel: availableModel
                }
            }
        }
    }

    function initTestCase() {
        verify(DataStore.initialize())
    }

    function cleanup() {
        ThemeManager.setMode(ThemeManager.Dark)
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

    function findText(node, text) {
        if (!node)
            return null
        if (node.text === text && node.font !== undefined && node.contentItem === undefined)
            return node
        const lists = [node.children || [], node.data || []]
        for (const list of lists) {
            for (let i = 0; i < list.length; ++i) {
                const found = findText(list[i], text)
                if (found)
                    return found
            }
        }
        return null
    }

    function themes_data() {
        return [
            { tag: "dark", mode: ThemeManager.Dark },
            { tag: "light", mode: ThemeManager.Light }
        ]
    }

    function test_datePickerButtonsAreThemed_data() {
        const rows = []
        for (const theme of themes_data()) {
            for (const name of ["datePickerOk", "datePickerCancel"])
                rows.push({ tag: theme.tag + " " + name, mode: theme.mode, name: name })
        }
        return rows
    }

    // Cancel and OK are the themed buttons, whatever palette the popup has.
    function test_datePickerButtonsAreThemed(data) {
        ThemeManager.setMode(data.mode)
        const picker = createTemporaryObject(pickerComponent, testCase)
        picker.open()
        tryCompare(picker, "opened", true)
        const button = find(picker.contentItem, data.name)
        verify(button)
        compare(button.background.color, ThemeManager.surfaceHover)
        compare(button.contentItem.color, ThemeManager.text)
        // A theme switch while it is open reaches them.
        ThemeManager.setMode(data.mode === ThemeManager.Dark ? ThemeManager.Light : ThemeManager.Dark)
        compare(button.background.color, ThemeManager.surfaceHover)
        compare(button.contentItem.color, ThemeManager.text)
    }

    function test_settingsFieldsFollowASwitchWhileOpen_data() {
        const rows = []
        for (const theme of themes_data()) {
            rows.push({ tag: theme.tag + " workspace name", mode: theme.mode, page: "sync", name: "workspaceNameField" })
            rows.push({ tag: theme.tag + " device name", mode: theme.mode, page: "devices", name: "deviceNameField" })
        }
        return rows
    }

    // The theme is switched on the settings dialog itself, which stays open:
    // its fields must not keep the old theme's colours (the style's field
    // stayed black on the light theme).
    function test_settingsFieldsFollowASwitchWhileOpen(data) {
        ThemeManager.setMode(data.mode)
        const dialog = createTemporaryObject(themedDialogComponent, testCase, { page: data.page })
        dialog.open()
        tryCompare(dialog, "opened", true)
        const field = find(dialog.contentItem, data.name)
        verify(field, data.name)
        compare(field.background.color, ThemeManager.background)
        compare(field.color, ThemeManager.text)
        ThemeManager.setMode(data.mode === ThemeManager.Dark ? ThemeManager.Light : ThemeManager.Dark)
        compare(field.background.color, ThemeManager.background)
        compare(field.color, ThemeManager.text)
        compare(field.placeholderTextColor, ThemeManager.textMuted)
    }

    function test_dialogTitleAndContentShareTheInset_data() {
        return [
            { tag: "date picker", picker: true },
            { tag: "export", dialog: "_exportDialog" },
            { tag: "import", dialog: "_importDialog" },
            { tag: "create database", dialog: "_createDatabaseDialog" },
            { tag: "new folder", dialog: "_newFolderDialog" },
            { tag: "delete notebook", tree: "deleteNotebookDialog" }
        ]
    }

    // Every dialog's title starts as far in from its frame as the shared
    // title row sets, in the theme's text colour, and its content lines up
    // with the title (the style's title sat against the edge, its padding
    // left the content nearly so).
    function test_dialogTitleAndContentShareTheInset(data) {
        const inset = createTemporaryObject(headerComponent, testCase).leftPadding
        verify(inset >= ThemeManager.spacingMedium)
        let popup
        let titleX
        if (data.picker) {
            popup = createTemporaryObject(pickerComponent, testCase)
            popup.open()
            tryCompare(popup, "opened", true)
            const title = findText(popup.contentItem, "Pick a date")
            verify(title, "the title")
            titleX = title.mapToItem(popup.background, title.leftPadding, 0).x
            compare(title.color, ThemeManager.text)
        } else {
            if (data.tree) {
                const tree = createTemporaryObject(treeComponent, testCase)
                popup = findChild(tree, data.tree)
            } else {
                popup = createTemporaryObject(dataPageComponent, testCase)[data.dialog]
            }
            verify(popup, data.dialog || data.tree)
            popup.open()
            tryCompare(popup, "opened", true)
            verify(popup.header, "a title row")
            compare(popup.header.text, popup.title)
            compare(popup.header.color, ThemeManager.text)
            titleX = popup.header.mapToItem(popup.background, popup.header.leftPadding, 0).x
        }
        compare(titleX, inset)
        compare(popup.contentItem.mapToItem(popup.background, 0, 0).x, inset)
        popup.close()
    }
}
