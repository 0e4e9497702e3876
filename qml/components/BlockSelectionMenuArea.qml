import QtQuick

// The right-press area over a block row that lies in a cross-block
// selection: it opens the selection's menu. A press that is not for the menu
// passes on to the block.
MouseArea {
    id: multiSelectContextMenuMouse

    required property Item row

    objectName: "multiSelectContextMenuMouse"
    anchors.fill: parent
    z: 10
    acceptedButtons: Qt.RightButton
    onPressed: (mouse) => {
        const row = multiSelectContextMenuMouse.row
        if (row.editor && row.rangeSelected && row.editor.hasCrossBlockSelection === true
                && typeof row.editor.openCrossBlockContextMenuAt === "function") {
            const p = multiSelectContextMenuMouse.mapToItem(row.editor, mouse.x, mouse.y)
            row.editor.openCrossBlockContextMenuAt(p.x, p.y)
            mouse.accepted = true
            return
        }
        mouse.accepted = false
    }
}
