import QtQuick
import vorn

// A picture row until it is used: the picture in the frame the image block
// gives it, without the block's handlers, handles and menu. The row makes
// its block when used; the block asks for the same picture, which the
// preview has in the cache by then.
Item {
    id: preview
    objectName: "imagePreview"

    property Item row: null

    readonly property var _read: BlockContent.readImage(preview.row ? preview.row.content || "" : "")
    readonly property string _loadSource: BlockContent.loadableImageSource(preview._read.src)
    readonly property int _naturalHeight: preview._loadSource !== "" ? BlockContent.naturalImageHeight(preview._loadSource) : 0
    readonly property real _areaWidth: Math.max(0, preview.width - 2 * ThemeManager.spacingSmall)
    readonly property real _areaHeight: BlockContent.imageAreaHeight(preview._read.h,
                                                                     picture.status === Image.Ready ? preview._naturalHeight : 0)
    readonly property real _shownHeight: BlockContent.imageAreaHeight(preview._read.h, preview._naturalHeight)
    readonly property real _frameWidth: BlockContent.imageFrameWidth(preview._read.w, preview._areaWidth)
    // As the block: pictures are asked for once the rows of the page exist.
    property bool _requesting: false
    readonly property real rowHeight: Math.max(80, preview._areaHeight + 2 * ThemeManager.spacingSmall)
    readonly property bool pictureShown: picture.status === Image.Ready

    width: parent ? parent.width : 0
    height: preview.rowHeight

    Component.onCompleted: Qt.callLater(function() { preview._requesting = true })

    Image {
        id: picture
        x: ThemeManager.spacingSmall + Math.round((preview._areaWidth - width) / 2)
        y: ThemeManager.spacingSmall
        width: preview._frameWidth
        height: preview._areaHeight
        source: preview._requesting ? preview._loadSource : ""
        asynchronous: true
        cache: true
        fillMode: Image.PreserveAspectFit
        sourceSize: Qt.size(Math.max(1, Math.round(preview._frameWidth)), Math.max(1, Math.round(preview._shownHeight)))
    }
}
