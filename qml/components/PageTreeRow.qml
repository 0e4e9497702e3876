import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import vorn

// One row of the page tree's list: indentation, expand glyph, icon, title or
// rename field, and the "+" and "⋯" buttons; a drag source for its page and
// a drop target for pages and files. Its index is the tree model's row.
Item {
    id: delegateItem

    required property Item tree
    required property ListView listView
    required property int treeIndex
    required property string kind
    required property string pageId
    required property string notebookId
    required property string title
    required property bool expanded
    required property int depth
    required property bool hasChildren
    required property bool rowVisible

    readonly property string rowKind: kind || "page"
    readonly property bool rowIsVisible: rowVisible
    readonly property bool rowHasKids: hasChildren
    readonly property bool rowIsCollapsedFolder: rowHasKids && !expanded
    readonly property int baseRowHeight: tree.collapsed ? 32 : (tree._isMobile ? Math.max(44, tree.actionButtonSize) : 28)
    readonly property bool editingThisRow: tree._inlineMode === "rename"
        && ((tree._inlineKind === "page" && rowKind === "page" && pageId === tree._inlinePageId)
            || (tree._inlineKind === "notebook" && rowKind === "notebook" && notebookId === tree._inlineNotebookId))
    readonly property int rowHeight: !tree.collapsed && !editingThisRow
                                     ? Math.max(baseRowHeight, Math.ceil(titleText.paintedHeight + 8)) : baseRowHeight
    readonly property bool rowHovered: rowHover.hovered || delegateMouseArea.containsMouse
    // The tree's node key, spelled out: a rebind sets each role in turn and
    // every dependent binding runs again each time, so these stay plain.
    readonly property string nodeKey: rowKind === "notebook" ? "notebook:" + notebookId : "page:" + pageId
    readonly property bool selected: tree.selectedNodeKeySet[nodeKey] === true
    readonly property bool isOpenPage: rowKind === "page" && pageId === tree.selectedPageId
    readonly property bool keyboardCurrent: listView.activeFocus && listView.currentIndex === index
    required property int index
    // The drag carries the page id through the source item.
    readonly property string dragPageId: rowKind === "page" ? pageId : ""

    // One handler names the row and its controls on each rebind: bound
    // names (a bindable property each) made a jump through the list
    // markedly slower.
    function _nameParts() {
        const i = treeIndex
        objectName = "pageTreeRow_" + i
        expandGlyph.objectName = "pageTreeExpandGlyph_" + i
        arrowMouse.objectName = "pageTreeExpandButton_" + i
        treeRowIcon.objectName = "pageTreeNodeIcon_" + i
        titleText.objectName = "pageTreeTitle_" + i
        mergeMark.objectName = "pageTreeMergeMark_" + i
        dragHandleCell.objectName = "pageTreeDragHandle_" + i
    }
    onTreeIndexChanged: _nameParts()
    Component.onCompleted: _nameParts()
    width: listView.width
    height: rowHeight

    HoverHandler { id: rowHover }

    Rectangle {
        id: rowBackground
        anchors.fill: parent
        radius: ThemeManager.radiusSmall
        // Only the open page looks selected; other rows of the selection (a
        // Ctrl click, a right click's target, a notebook) are tinted, so that
        // a page opened from elsewhere never leaves two rows alike.
        color: delegateItem.isOpenPage
               ? ThemeManager.surfaceActive
               : delegateItem.selected ? ThemeManager.accentLight
               : delegateItem.keyboardCurrent || delegateItem.rowHovered || dropArea.containsDrag
                 ? ThemeManager.surfaceHover : "transparent"
        border.width: delegateItem.keyboardCurrent ? 1 : 0
        border.color: ThemeManager.accent
    }

    MouseArea {
        id: delegateMouseArea
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onPressed: mouse => {
            if (mouse.button !== Qt.RightButton)
                return
            const t = delegateItem.tree
            t.ensureContextTargetSelected(delegateItem.rowKind, delegateItem.pageId, delegateItem.notebookId,
                                          delegateItem.treeIndex)
            t.openContextMenu(delegateItem.rowKind, delegateItem.pageId, delegateItem.notebookId, delegateItem.title)
        }
        onClicked: mouse => {
            if (mouse.button !== Qt.LeftButton)
                return
            const t = delegateItem.tree
            t._setKeyboardIndex(delegateItem.treeIndex)
            if (mouse.modifiers & Qt.ShiftModifier) {
                t.selectRangeToIndex(delegateItem.treeIndex)
            } else if (mouse.modifiers & Qt.ControlModifier) {
                t.toggleSelectionAtIndex(delegateItem.treeIndex)
            } else {
                t.setSingleSelectionAtIndex(delegateItem.treeIndex)
                t.handleRowTap(delegateItem.rowKind, delegateItem.pageId, delegateItem.notebookId, delegateItem.title)
            }
        }
    }

    // Drag.Internal follows the item holding Drag, which a target-less
    // DragHandler never moves: a proxy follows the pointer instead.
    function _followDrag(handler) {
        const p = delegateItem.tree.mapFromItem(null, handler.centroid.scenePosition.x,
                                                handler.centroid.scenePosition.y)
        dragProxy.x = p.x
        dragProxy.y = p.y
    }
    function _dragActiveChanged(handler) {
        if (handler.active) {
            _followDrag(handler)
            dragProxy.Drag.active = true
        } else {
            dragProxy.Drag.drop()
            dragProxy.Drag.active = false
        }
    }

    // On a phone only the handle drags, so a swipe elsewhere scrolls.
    DragHandler {
        id: dragHandler
        target: null
        enabled: delegateItem.rowKind === "page" && !delegateItem.editingThisRow && !delegateItem.tree._isMobile
        onCentroidChanged: {
            if (active)
                delegateItem._followDrag(dragHandler)
        }
        onActiveChanged: delegateItem._dragActiveChanged(dragHandler)
    }
    Item {
        id: dragProxy
        readonly property string dragPageId: delegateItem.dragPageId
        parent: delegateItem.tree
        width: 1
        height: 1
        Drag.source: dragProxy
        Drag.keys: ["application/x-vorn-page"]
        Drag.supportedActions: Qt.MoveAction
    }

    DropArea {
        id: dropArea
        anchors.fill: parent
        keys: ["application/x-vorn-page", "text/uri-list"]
        onDropped: drop => {
            const t = delegateItem.tree
            if (drop.hasUrls && drop.urls.length > 0) {
                t.importDroppedFiles(drop.urls, delegateItem.rowKind, delegateItem.pageId, delegateItem.notebookId)
                drop.accept()
                return
            }
            const dragged = drop.source && drop.source.dragPageId ? drop.source.dragPageId : ""
            if (dragged !== "") {
                t.movePageTo(delegateItem.rowKind, delegateItem.pageId, delegateItem.notebookId, dragged)
                drop.accept()
            }
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: ThemeManager.spacingSmall + (delegateItem.tree.collapsed ? 0 : delegateItem.depth * 20)
        anchors.rightMargin: ThemeManager.spacingSmall
        spacing: ThemeManager.spacingSmall

        Row {
            Layout.preferredWidth: 26
            Layout.fillHeight: true
            spacing: 2
            Item {
                width: 10
                height: parent.height
                Text {
                    id: expandGlyph
                    anchors.centerIn: parent
                    text: delegateItem.rowHasKids ? (delegateItem.expanded ? "﹀" : "〉") : ""
                    textFormat: Text.PlainText
                    color: ThemeManager.textMuted
                    font.pixelSize: delegateItem.tree.collapsed ? 11 : 10
                }
                MouseArea {
                    id: arrowMouse
                    anchors.fill: parent
                    enabled: delegateItem.rowHasKids
                    onClicked: delegateItem.tree.toggleExpandedAtIndex(delegateItem.treeIndex)
                }
            }
            // A page's glyph is drawn in the theme's colour: no installed font
            // has it at this size (it showed as an empty box). The width is
            // the emoji's, so titles stand where they did.
            Text {
                id: treeRowIcon
                readonly property bool drawn: delegateItem.rowKind !== "notebook"
                anchors.verticalCenter: parent.verticalCenter
                width: font.pixelSize * 17 / 16
                text: drawn ? "📄" : "📁"
                textFormat: Text.PlainText
                color: drawn ? "transparent" : ThemeManager.text
                font.pixelSize: delegateItem.tree.collapsed ? 14 : 12
                PageGlyph {
                    objectName: "pageGlyph"
                    visible: treeRowIcon.drawn
                    color: ThemeManager.textSecondary
                    pixelSize: treeRowIcon.font.pixelSize
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: !delegateItem.tree.collapsed

            Text {
                id: titleText
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                visible: !delegateItem.editingThisRow
                // Peers' titles and previews are shown as typed, never as markup.
                textFormat: Text.PlainText
                text: {
                    void delegateItem.tree._cursorPageSetRevision
                    if (delegateItem.rowKind === "page" && delegateItem.tree._cursorPageSet[delegateItem.pageId]) {
                        void delegateItem.tree.remoteCursorsRevision
                        return delegateItem.tree.titleWithCursorSuffix(delegateItem.pageId, delegateItem.title)
                    }
                    return delegateItem.title
                }
                wrapMode: delegateItem.tree.titleDisplayMode === "truncate" ? Text.NoWrap : Text.Wrap
                elide: delegateItem.tree.titleDisplayMode === "truncate" ? Text.ElideRight : Text.ElideNone
                maximumLineCount: delegateItem.tree.titleDisplayMode === "truncate" ? 1 : 100
                color: ThemeManager.text
                font.pixelSize: ThemeManager.fontSizeSmall
                font.weight: delegateItem.rowKind === "notebook" ? Font.Medium : Font.Normal
            }
            // Made only for the row being renamed: a field per row would
            // double what every row costs to create.
            Loader {
                anchors.fill: parent
                active: delegateItem.editingThisRow
                sourceComponent: TextField {
                    id: renameField
                    objectName: delegateItem.tree.objectName + "_renameField"
                    text: delegateItem.tree._inlineText
                    color: ThemeManager.text
                    font.pixelSize: ThemeManager.fontSizeSmall
                    onTextEdited: delegateItem.tree._inlineText = text
                    Keys.onReturnPressed: delegateItem.tree.commitInlineEdit()
                    Keys.onEnterPressed: delegateItem.tree.commitInlineEdit()
                    Keys.onEscapePressed: delegateItem.tree.cancelInlineEdit()
                    Component.onCompleted: {
                        delegateItem.tree._activeRenameField = renameField
                        forceActiveFocus()
                        selectAll()
                    }
                    Component.onDestruction: {
                        if (delegateItem.tree._activeRenameField === renameField)
                            delegateItem.tree._activeRenameField = null
                    }
                }
            }
        }

        // The page holds a merged text of a conflict that waits for the user.
        Rectangle {
            id: mergeMark
            readonly property bool shown: delegateItem.rowKind === "page"
                                          && delegateItem.tree.mergeAwaitingPages[delegateItem.pageId] === true
            visible: shown
            Layout.preferredWidth: shown ? 8 : 0
            Layout.preferredHeight: 8
            Layout.alignment: Qt.AlignVCenter
            radius: 4
            color: ThemeManager.danger
        }

        Item {
            id: dragHandleCell
            visible: delegateItem.tree._isMobile && delegateItem.rowKind === "page" && !delegateItem.tree.collapsed
            Layout.preferredWidth: 18
            Layout.fillHeight: true
            Layout.alignment: Qt.AlignVCenter
            Text {
                anchors.centerIn: parent
                text: "≡"
                textFormat: Text.PlainText
                color: ThemeManager.textMuted
                font.pixelSize: 12
            }
            // The handle drags only on a phone; elsewhere it costs nothing.
            Loader {
                anchors.fill: parent
                active: delegateItem.tree._isMobile && delegateItem.rowKind === "page"
                sourceComponent: Item {
                    DragHandler {
                        id: mobileDragHandler
                        target: null
                        enabled: !delegateItem.editingThisRow
                        onCentroidChanged: {
                            if (active)
                                delegateItem._followDrag(mobileDragHandler)
                        }
                        onActiveChanged: delegateItem._dragActiveChanged(mobileDragHandler)
                    }
                }
            }
        }

        // The buttons' room, while they take one (below).
        Item {
            visible: !delegateItem.tree.collapsed && actions.reserveActionsWidth
            Layout.preferredWidth: actions.actionsWidth
            Layout.maximumWidth: Layout.preferredWidth
            Layout.fillHeight: true
        }
    }

    // The buttons are made when they show (hover, or always on a phone):
    // most rows never need them. Shown always, or beside a title cut to
    // one line, they take room of their own; shown by hovering over a
    // wrapped title, they lie over its end on the row's colour, so the
    // title wraps in the whole row and hovering never wraps it anew.
    Item {
        id: actions
        readonly property bool actionsShown: (delegateItem.tree.actionsAlwaysVisible || delegateItem.rowHovered)
                                             && !delegateItem.tree.collapsed
        readonly property int visibleActionCount: delegateItem.rowIsCollapsedFolder ? 1 : 2
        readonly property int actionsWidth: Math.max(0, visibleActionCount * delegateItem.tree.actionButtonSize
                                                     + Math.max(0, visibleActionCount - 1) * 2)
        readonly property bool reserveActionsWidth: actionsShown && (delegateItem.tree.actionsAlwaysVisible
                                                                     || delegateItem.tree.titleDisplayMode === "truncate")
        visible: actionsShown
        anchors.right: parent.right
        anchors.rightMargin: ThemeManager.spacingSmall
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: actionsWidth

        Rectangle {
            visible: !actions.reserveActionsWidth
            x: -ThemeManager.spacingTiny
            width: parent.width - x
            height: parent.height
            color: ThemeManager.surface
            Rectangle {
                anchors.fill: parent
                color: rowBackground.color
            }
        }

        Loader {
            active: actions.actionsShown
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: Row {
                spacing: 2
                Rectangle {
                    objectName: "pageTreeAddChildButton_" + delegateItem.treeIndex
                    visible: !delegateItem.rowIsCollapsedFolder
                    width: delegateItem.tree.actionButtonSize
                    height: width
                    radius: ThemeManager.radiusSmall
                    color: addChildMouse.containsMouse ? ThemeManager.surfaceHover : "transparent"
                    Text {
                        anchors.centerIn: parent
                        text: "+"
                        textFormat: Text.PlainText
                        color: ThemeManager.textSecondary
                        font.pixelSize: 14
                    }
                    MouseArea {
                        id: addChildMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        enabled: actions.actionsShown
                        onClicked: {
                            if (delegateItem.rowKind === "notebook")
                                delegateItem.tree.createPageWithNotebook("", delegateItem.notebookId, undefined)
                            else
                                delegateItem.tree.createPage(delegateItem.pageId, undefined)
                        }
                    }
                }
                Rectangle {
                    objectName: "pageTreeMenuButton_" + delegateItem.treeIndex
                    width: delegateItem.tree.actionButtonSize
                    height: width
                    radius: ThemeManager.radiusSmall
                    color: menuMouse.containsMouse ? ThemeManager.surfaceHover : "transparent"
                    Text {
                        anchors.centerIn: parent
                        text: "⋯"
                        textFormat: Text.PlainText
                        color: ThemeManager.textSecondary
                        font.pixelSize: 14
                    }
                    MouseArea {
                        id: menuMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        enabled: actions.actionsShown
                        onClicked: {
                            const t = delegateItem.tree
                            t.ensureContextTargetSelected(delegateItem.rowKind, delegateItem.pageId,
                                                          delegateItem.notebookId, delegateItem.treeIndex)
                            t.openContextMenu(delegateItem.rowKind, delegateItem.pageId, delegateItem.notebookId,
                                              delegateItem.title)
                        }
                    }
                }
            }
        }
    }
}
