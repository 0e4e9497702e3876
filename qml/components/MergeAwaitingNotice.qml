import QtQuick
import QtQuick.Controls
import vorn

// A bar over the editor of a page whose conflict merge, with both forms of
// the lines both devices changed, waits for the user: it leads to the
// conflict dialog, where the merged text is accepted or a side chosen.
Rectangle {
    id: root

    property string pageId: ""

    signal reviewRequested(string pageId)

    implicitHeight: row.implicitHeight + 2 * ThemeManager.spacingSmall
    radius: ThemeManager.radiusSmall
    color: ThemeManager.surface
    border.color: ThemeManager.danger

    Row {
        id: row
        anchors.fill: parent
        anchors.margins: ThemeManager.spacingSmall
        spacing: ThemeManager.spacingSmall

        Label {
            objectName: "mergeAwaitingNoticeText"
            width: row.width - reviewButton.width - row.spacing
            anchors.verticalCenter: parent.verticalCenter
            text: "This page holds both versions of lines changed on two devices. Edit it until it reads right, "
                  + "then accept the merged text."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: ThemeManager.text
        }

        Button {
            id: reviewButton
            objectName: "mergeAwaitingReviewButton"
            anchors.verticalCenter: parent.verticalCenter
            text: "Review merge"
            focusPolicy: Qt.NoFocus
            onClicked: root.reviewRequested(root.pageId)
        }
    }
}
