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

    // The target as the store holds it now, with its stored title; null
    // when a peer's change took it away while the menu was open. The tree's
    // row is asked too, for a page that is stored but not shown here.
    function currentTarget() {
        if (menu.targetKind === "notebook") {
            const notebook = DataStore.getNotebook(menu.targetNotebookId)
            return notebook.notebookId && tree.indexOfNotebookId(menu.targetNotebookId) >= 0
                    ? { title: notebook.name || "" } : null
        }
        const page = DataStore.getPage(menu.targetPageId)
        return page.pageId && tree.indexOfPageId(menu.targetPageId) >= 0 ? { title: page.title || "" } : null
    }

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
            if (!menu.currentTarget())
                return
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
        onTriggered: {
            if (menu.currentTarget())
                menu.tree.createTemplateFromPage(menu.targetPageId)
        }
    }
    MenuItem {
        text: "Create a Subpage from Template"
        visible: menu.targetKind !== "notebook"
        height: visible ? implicitHeight : 0
        enabled: menu.targetPageId !== ""
        onTriggered: {
            if (menu.currentTarget())
                menu.tree.beginCreateSubpageFromTemplate(menu.targetPageId)
        }
    }
    MenuSeparator {
        visible: menu.targetKind !== "notebook"
        height: visible ? implicitHeight : 0
    }
    MenuItem {
        text: "Rename"
        onTriggered: {
            // The title it has now: a peer may have renamed it meanwhile,
            // and the rename writes back whatever the field holds.
            const target = menu.currentTarget()
            if (!target)
                return
            if (menu.targetKind === "notebook")
                menu.tree.beginRenameNotebook(menu.targetNotebookId, target.title)
            else
                menu.tree.beginRenamePage(menu.targetPageId, target.title)
        }
    }
    MenuSeparator {}
    MenuItem {
        objectName: "pageContextMenuDelete"
        readonly property bool many: menu.tree.selectedNodeKeys.length > 1 && menu.tree.hasDeletableSelectedItems()
        text: many ? "Delete selected items" : menu.targetKind === "notebook" ? "Delete notebook" : "Delete"
        onTriggered: {
            if (many) {
                menu.tree.deleteSelectedItems()
                return
            }
            const target = menu.currentTarget()
            if (!target)
                return
            if (menu.targetKind === "notebook")
                menu.tree.requestDeleteNotebook(menu.targetNotebookId, target.title)
            else if (menu.tree._modelCount > 1)
                menu.tree.deletePage(menu.targetPageId)
        }
    }
}
