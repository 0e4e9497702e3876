import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import vorn

// One page conflict: keep this device's version, the peer's, or merge them.
Dialog {
    id: root

    property var conflict: null
    readonly property string pageId: conflict && conflict.pageId ? conflict.pageId : ""

    function resolve(resolution) {
        const id = pageId
        if (id)
            DataStore.resolvePageConflict(id, resolution)
        close()
    }

    title: "Sync Conflict"
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    standardButtons: Dialog.Close

    RowLayout {
        spacing: ThemeManager.spacingSmall

        Button {
            objectName: "keepLocalButton"
            text: "Keep " + (root.conflict && root.conflict.localDeviceName ? root.conflict.localDeviceName : "")
            contentItem: Label {
                text: parent.text
                textFormat: Text.PlainText
            }
            onClicked: root.resolve("local")
        }
        Button {
            objectName: "keepRemoteButton"
            text: "Keep " + (root.conflict && root.conflict.remoteDeviceName ? root.conflict.remoteDeviceName : "")
            contentItem: Label {
                text: parent.text
                textFormat: Text.PlainText
            }
            onClicked: root.resolve("remote")
        }
        Button {
            objectName: "tryMergeButton"
            text: "Try merge"
            onClicked: root.resolve("merge")
        }
    }
}
