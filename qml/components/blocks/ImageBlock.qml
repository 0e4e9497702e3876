import QtQuick
import QtQuick.Controls
import vorn

// One picture at a stored size or one derived from the picture. A click
// selects it and shows eight resize handles; dragging the picture moves the
// row; its menu deletes the row or forgets the size. Only attachments and
// data: pictures are ever loaded: a page may come from a peer, and any
// other address would reach the network or the file system.
Item {
    id: root

    property string content: ""
    property var editor: null
    property int blockIndex: -1

    property string imageSource: ""
    property real desiredWidth: 0
    property real desiredHeight: 0
    property bool updatingFromModel: false
    property bool selected: false
    property bool resizing: false
    property bool pendingResizeEmit: false

    signal contentEdited(string newContent)
    signal enterPressed()
    signal backspaceOnEmpty()
    signal blockFocused()

    property alias textControl: keyCatcher

    function loadFromContent() {
        root.updatingFromModel = true
        const read = BlockContent.readImage(root.content || "")
        const loadable = BlockContent.loadableImageSource(read.src)
        if (loadable !== root._loadSource)
            root._naturalHeight = loadable !== "" ? BlockContent.naturalImageHeight(loadable) : 0
        root.imageSource = read.src
        root.desiredWidth = read.w
        root.desiredHeight = read.h
        // Last: the picture is requested once its frame size is known.
        root._loadSource = loadable
        root.updatingFromModel = false
    }

    function emitContent() {
        if (root.updatingFromModel)
            return
        const json = BlockContent.writeImage(root.imageSource, root.desiredWidth, root.desiredHeight)
        if (json !== root.content)
            root.contentEdited(json)
    }

    function scheduleEmitContent() {
        if (root.updatingFromModel)
            return
        root.pendingResizeEmit = true
        resizeEmitTimer.restart()
    }

    function resetSize() {
        root.desiredWidth = 0
        root.desiredHeight = 0
        root.emitContent()
    }

    function _logLoadError(error) {
        console.warn("ImageBlock: load error source=", root.imageSource, "error=", error)
    }

    // What the picture element is given: empty for a source that must not
    // be loaded.
    property string _loadSource: ""
    // The file's own height, read from its header: the decode is made at the
    // frame's size and cannot tell it.
    property int _naturalHeight: 0
    // The decode size, held while a handle is dragged: the picture is scaled
    // meanwhile and decoded anew at the size the drag ends with.
    property size _heldRequestSize: Qt.size(0, 0)
    // Pictures are asked for once the rows of the page exist: decoding
    // beside the building of hundreds of rows slows that down.
    property bool _requesting: false
    // Set by a reorder drag of the current press.
    property bool _reorderDragged: false
    readonly property real _areaHeight: BlockContent.imageAreaHeight(root.desiredHeight,
                                                                      picture.status === Image.Ready ? root._naturalHeight : 0)
    // The size the frame has once the picture is there: decoded at it from
    // the start, so the picture is decoded once.
    readonly property real _shownHeight: BlockContent.imageAreaHeight(root.desiredHeight, root._naturalHeight)
    readonly property real _frameWidth: BlockContent.imageFrameWidth(root.desiredWidth, column.width)

    implicitHeight: Math.max(80, column.implicitHeight + 2 * ThemeManager.spacingSmall)

    onContentChanged: root.loadFromContent()
    // Refused when the picture would be asked for, not at once: a row that
    // becomes an image holds its old text until the editor writes the
    // picture's content in the same turn, and that text is no source.
    function _refuseSourceNotAllowed() {
        if (root._requesting && root.imageSource !== "" && BlockContent.loadableImageSource(root.imageSource) === "")
            root._logLoadError("source not allowed")
    }
    onImageSourceChanged: root._refuseSourceNotAllowed()
    on_RequestingChanged: root._refuseSourceNotAllowed()
    onResizingChanged: {
        if (root.resizing)
            root._heldRequestSize = picture.sourceSize
    }
    Component.onCompleted: {
        root.loadFromContent()
        // Not scheduleLater: pictures load in safe mode too.
        Qt.callLater(function() { root._requesting = true })
    }


    Timer {
        id: resizeEmitTimer
        interval: 50
        onTriggered: {
            if (!root.pendingResizeEmit)
                return
            root.pendingResizeEmit = false
            root.emitContent()
        }
    }

    Column {
        id: column
        x: ThemeManager.spacingSmall
        y: ThemeManager.spacingSmall
        width: Math.max(0, root.width - 2 * ThemeManager.spacingSmall)
        spacing: ThemeManager.spacingSmall

        Item {
            id: imageArea
            objectName: "imageArea"
            width: column.width
            height: root._areaHeight
            visible: root.imageSource !== ""

            Item {
                id: frame
                objectName: "imageFrame"
                anchors.centerIn: parent
                width: root._frameWidth
                height: root._areaHeight

                Image {
                    id: picture
                    objectName: "picture"
                    anchors.fill: parent
                    source: root._requesting ? root._loadSource : ""
                    asynchronous: true
                    cache: true
                    fillMode: Image.PreserveAspectFit
                    sourceSize: root.resizing ? root._heldRequestSize
                                              : Qt.size(Math.max(1, Math.round(root._frameWidth)),
                                                        Math.max(1, Math.round(root._shownHeight)))
                    // Image has no error text: the status says what failed.
                    onStatusChanged: {
                        if (picture.status === Image.Error)
                            root._logLoadError("status " + picture.status)
                    }
                }

                Rectangle {
                    id: paintedBox
                    objectName: "paintedBox"
                    anchors.centerIn: parent
                    width: picture.paintedWidth > 0 ? picture.paintedWidth : frame.width
                    height: picture.paintedHeight > 0 ? picture.paintedHeight : frame.height
                    visible: root.selected
                    color: "transparent"
                    border.width: 1
                    border.color: "black"
                }

                TapHandler {
                    id: selectTap
                    acceptedButtons: Qt.LeftButton
                    onPressedChanged: {
                        if (selectTap.pressed)
                            root._reorderDragged = false
                    }
                    // A drag shorter than the tap's own threshold still
                    // ends in a tap: a reorder drag selects, never focuses.
                    onTapped: {
                        if (root._reorderDragged)
                            return
                        root.selected = true
                        keyCatcher.forceActiveFocus()
                    }
                }

                TapHandler {
                    acceptedButtons: Qt.RightButton
                    onTapped: function(eventPoint, button) {
                        menuLoader.active = true
                        menuLoader.item.popup(frame, eventPoint.position.x, eventPoint.position.y)
                    }
                }

                DragHandler {
                    id: reorderDrag
                    target: null
                    acceptedButtons: Qt.LeftButton
                    dragThreshold: 2
                    enabled: !root.resizing && root.editor !== null && root.editor !== undefined
                    grabPermissions: PointerHandler.CanTakeOverFromAnything

                    function editorY() {
                        return frame.mapToItem(root.editor, reorderDrag.centroid.position.x,
                                               reorderDrag.centroid.position.y).y
                    }

                    onActiveChanged: {
                        if (!root.editor)
                            return
                        if (reorderDrag.active) {
                            root._reorderDragged = true
                            root.selected = true
                            root.editor.startReorderBlock(root.blockIndex)
                            root.editor.updateReorderBlockByEditorY(reorderDrag.editorY())
                        } else {
                            root.editor.endReorderBlock()
                        }
                    }
                    onCentroidChanged: {
                        if (reorderDrag.active && root.editor)
                            root.editor.updateReorderBlockByEditorY(reorderDrag.editorY())
                    }
                }

                // Made while the image is selected: a page may hold many
                // pictures.
                Loader {
                    anchors.fill: parent
                    active: root.selected
                    sourceComponent: Item {
                        Repeater {
                            model: [
                                { key: "nw", label: "\u2196\u2198", shape: Qt.SizeFDiagCursor, dx: -1, dy: -1 },
                                { key: "n", label: "\u2195", shape: Qt.SizeVerCursor, dx: 0, dy: -1 },
                                { key: "ne", label: "\u2197\u2199", shape: Qt.SizeBDiagCursor, dx: 1, dy: -1 },
                                { key: "w", label: "\u2194", shape: Qt.SizeHorCursor, dx: -1, dy: 0 },
                                { key: "e", label: "\u2194", shape: Qt.SizeHorCursor, dx: 1, dy: 0 },
                                { key: "sw", label: "\u2197\u2199", shape: Qt.SizeBDiagCursor, dx: -1, dy: 1 },
                                { key: "s", label: "\u2195", shape: Qt.SizeVerCursor, dx: 0, dy: 1 },
                                { key: "se", label: "\u2196\u2198", shape: Qt.SizeFDiagCursor, dx: 1, dy: 1 }
                            ]

                            Item {
                                id: handle
                                required property var modelData

                                objectName: "resizeHandle_" + modelData.key
                                visible: root.selected
                                width: 18
                                height: 18
                                x: paintedBox.x + (modelData.dx + 1) / 2 * paintedBox.width - width / 2
                                y: paintedBox.y + (modelData.dy + 1) / 2 * paintedBox.height - height / 2

                                property real startWidth: 0
                                property real startHeight: 0

                                Text {
                                    anchors.centerIn: parent
                                    text: handle.modelData.label
                                    textFormat: Text.PlainText
                                    color: "black"
                                    font.pixelSize: 12
                                }

                                HoverHandler {
                                    cursorShape: handle.modelData.shape
                                }

                                DragHandler {
                                    id: resizeDrag
                                    target: null
                                    acceptedButtons: Qt.LeftButton
                                    dragThreshold: 0
                                    grabPermissions: PointerHandler.CanTakeOverFromAnything

                                    onActiveChanged: {
                                        if (resizeDrag.active) {
                                            root.resizing = true
                                            handle.startWidth = root.desiredWidth > 0 ? root.desiredWidth : frame.width
                                            handle.startHeight = root.desiredHeight > 0 ? root.desiredHeight : imageArea.height
                                            return
                                        }
                                        root.resizing = false
                                        root.pendingResizeEmit = false
                                        resizeEmitTimer.stop()
                                        root.emitContent()
                                    }
                                    onCentroidChanged: {
                                        if (!resizeDrag.active)
                                            return
                                        const moved = Qt.point(resizeDrag.centroid.scenePosition.x - resizeDrag.centroid.scenePressPosition.x,
                                                               resizeDrag.centroid.scenePosition.y - resizeDrag.centroid.scenePressPosition.y)
                                        const sizes = BlockContent.imageResize(handle.startWidth, handle.startHeight,
                                                                               handle.modelData.dx, handle.modelData.dy,
                                                                               moved.x, moved.y, imageArea.width)
                                        if (sizes.w !== undefined)
                                            root.desiredWidth = sizes.w
                                        if (sizes.h !== undefined)
                                            root.desiredHeight = sizes.h
                                        root.scheduleEmitContent()
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }

        Text {
            objectName: "imageHint"
            width: column.width
            visible: !imageArea.visible
            text: "Paste an image (Ctrl+V) or use /image to upload"
            textFormat: Text.PlainText
            color: ThemeManager.textMuted
            font.pixelSize: ThemeManager.fontSizeSmall
            wrapMode: Text.WordWrap
        }
    }

    MouseArea {
        anchors.fill: parent
        enabled: !imageArea.visible
        cursorShape: enabled ? Qt.IBeamCursor : Qt.ArrowCursor
        onClicked: keyCatcher.forceActiveFocus()
    }

    // Holds the image's focus and keys; hidden and read-only, so typed and
    // pasted text never lands in it.
    TextEdit {
        id: keyCatcher
        visible: false
        readOnly: true
        textFormat: TextEdit.PlainText

        onActiveFocusChanged: {
            if (keyCatcher.activeFocus)
                root.blockFocused()
            else
                root.selected = false
        }
        Keys.onShortcutOverride: (event) => BlockKeys.shortcutOverride(root, event)
        Keys.onReturnPressed: root.enterPressed()
        Keys.onEnterPressed: root.enterPressed()
        Keys.onPressed: (event) => {
            if (BlockKeys.isSelectionStep(event)) {
                BlockKeys.editorPass(root, event)
                return
            }
            if (BlockKeys.editorPass(root, event) || BlockKeys.routeCommon(root, keyCatcher, event, false, false))
                return
            if (event.key === Qt.Key_Backspace) {
                event.accepted = true
                // A held Backspace that emptied and removed the row below
                // lands here: only a fresh press removes the image.
                if (!event.isAutoRepeat)
                    root.backspaceOnEmpty()
                return
            }
            // The image has no caret: the arrows stay here.
            if ((event.key === Qt.Key_Up || event.key === Qt.Key_Down) && event.modifiers === Qt.NoModifier)
                event.accepted = true
        }
    }

    Loader {
        id: menuLoader
        active: false
        sourceComponent: Menu {
            objectName: "imageContextMenu"
            MenuItem {
                text: "Delete"
                onTriggered: {
                    if (root.editor && typeof root.editor.deleteBlockAt === "function")
                        root.editor.deleteBlockAt(root.blockIndex)
                }
            }
            MenuItem {
                text: "Reset size"
                enabled: root.desiredWidth > 0 || root.desiredHeight > 0
                onTriggered: root.resetSize()
            }
        }
    }
}
