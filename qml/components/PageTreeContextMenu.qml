import QtQuick
import QtQuick.Controls
import vorn

// The page tree's popup menu for one target row: tree-wide folding and
// creation, and the target's creation, template, rename and delete actions.
Menu {
    id: menu

    required property Item tree
    property string targetKind: "page"
    property string targetPageId: ""
    property string targetNotebookId: ""
    property string targetTitle: ""
    property bool canCollapseAll: false
    property bool canExpandAll: false

    function refreshExpansionActions() {
        canCollapseAll = tree.hasAnyExpandableRowsWithState(true)
        canExpandAll = tree.hasAnyExpandableRowsWithState(false)
    }

    objectName: "pageContextMenu"
    // The style's menu is 200 px wide whatever its entries, and cut
    // "Create a Subpage from Template" short: as wide as the widest entry.
    width: {
        let widest = 0
        for (let i = 0; i < menu.count; ++i) {
            const item = menu.itemAt(i)
            if (item)
                widest = Math.max(widest, item.implicitWidth)
        }
        return Math.max(menu.implicitWidth, widest + menu.leftPadding + menu.rightPadding)
    }
    onAboutToShow: refreshExpansionActions()

    MenuItem {
        text: "New notebook"
        onTriggered: menu.tree.beginNewNotebook()
    }
    MenuSeparator {}
    MenuItem {
        text: "Collapse all"
        enabled: menu.canCollapseAll
        onTriggered: menu.tree.collapseAll()
    }
    MenuItem {
        text: "Expand all"
        enabled: menu.canExpandAll
        onTriggered: menu.tree.expandAll()
    }
    MenuSeparator {}
    MenuItem {
        text: menu.targetKind === "notebook" ? "New page in notebook" : "Add sub-page"
        onTriggered: {
            if (menu.targetKind === "notebook")
                menu.tree.createPageWithNotebook("", menu.targetNotebookId, undefined)
            else
                menu.tree.createPage(menu.targetPageId, undefined)
        }
    }
    MenuItem {
        text: "Create Template from Page"
        visible: menu.targetKind !== "notebook"
        height: visible ? implicitHeight : 0
        enabled: menu.targetPageId !== ""
        onTriggered: menu.tree.createTemplateFromPage(menu.targetPageId)
    }
    MenuItem {
        text: "Create a Subpage from Template"
        visible: menu.targetKind !== "notebook"
        height: visible ? implicitHeight : 0
        enabled: menu.targetPageId !== ""
        onTriggered: menu.tree.beginCreateSubpageFromTemplate(menu.targetPageId)
    }
    MenuSeparator {
        visible: menu.targetKind !== "notebook"
        height: visible ? implicitHeight : 0
    }
    MenuItem {
        text: "Rename"
        onTriggered: {
            if (menu.targetKind === "notebook")
                menu.tree.beginRenameNotebook(menu.targetNotebookId, menu.targetTitle)
            else
                menu.tree.beginRenamePage(menu.targetPageId, menu.targetTitle)
        }
    }
    MenuSeparator {}
    MenuItem {
        objectName: "pageContextMenuDelete"
        readonly property bool many: menu.tree.selectedNodeKeys.length > 1 && menu.tree.hasDeletableSelectedItems()
        text: many ? "Delete selected items" : menu.targetKind === "notebook" ? "Delete notebook" : "Delete"
        onTriggered: {
            if (many)
                menu.tree.deleteSelectedItems()
            else if (menu.targetKind === "notebook")
                menu.tree.requestDeleteNotebook(menu.targetNotebookId, menu.targetTitle)
            else if (menu.tree._modelCount > 1)
                menu.tree.deletePage(menu.targetPageId)
        }
    }
}
