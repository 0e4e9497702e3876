import QtQuick
import QtQuick.Controls

// The menu of a link in a text block's editing layer: follow it or edit it
// as markdown. The block makes it on the first right press on a link.
Menu {
    id: linkContextMenu

    required property Item block

    objectName: "linkContextMenu"

    MenuItem {
        text: "Follow link"
        enabled: linkContextMenu.block.currentLinkHref !== ""
        onTriggered: linkContextMenu.block.activateLink({ href: linkContextMenu.block.currentLinkHref })
    }
    MenuItem {
        text: "Edit link"
        enabled: linkContextMenu.block.currentLinkHref !== ""
        onTriggered: linkContextMenu.block.editLinkAt(linkContextMenu.block.textControl.cursorPosition)
    }
}
