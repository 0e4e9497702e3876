import QtQuick
import QtQuick.Controls
import vorn

// A strip over the foot of the window that tells what the store refused
// and why, until a later save succeeds or the user dismisses it. It never
// takes the keyboard: typing goes on where it was.
Rectangle {
    id: root

    // What is shown; empty hides the notice.
    property string message: ""

    // A page's text the store did not take (its message may be empty when
    // the page could not be read at all).
    function showSaveFailure(pageTitle, storeMessage) {
        const reason = storeMessage ? StoreFailure.reason(storeMessage) : "the page cannot be read"
        root.message = "Could not save “" + (pageTitle || "Untitled") + "”: " + reason
                       + ". The text stays here and is saved as soon as possible."
    }

    // Any other refused operation, as the store words it ("Failed to create
    // page: …"), with the page it concerned when the caller knows it (a
    // title, or a list of titles when it concerned several).
    function showStoreError(storeMessage, pageTitle) {
        const text = String(storeMessage || "")
        const colon = text.indexOf(": ")
        const lead = colon > 0 ? text.substring(0, colon) : "The operation failed"
        const titles = Array.isArray(pageTitle) ? pageTitle : pageTitle ? [pageTitle] : []
        const named = titles.map(title => " “" + title + "”").join(",")
        root.message = lead + named + ": " + StoreFailure.reason(text) + "."
    }

    function clear() {
        root.message = ""
    }

    objectName: "storeFailureNotice"
    visible: root.message !== ""
    height: noticeText.implicitHeight + 2 * ThemeManager.spacingSmall
    radius: ThemeManager.radiusSmall
    color: ThemeManager.surface
    border.width: 1
    border.color: ThemeManager.danger

    Text {
        id: noticeText
        objectName: "storeFailureNoticeText"
        anchors.left: parent.left
        anchors.right: dismissButton.left
        anchors.verticalCenter: parent.verticalCenter
        anchors.margins: ThemeManager.spacingSmall
        text: root.message
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: ThemeManager.text
        font.pixelSize: ThemeManager.fontSizeNormal
    }

    ToolButton {
        id: dismissButton
        objectName: "storeFailureNoticeDismiss"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.rightMargin: ThemeManager.spacingSmall
        width: 24
        height: 24
        focusPolicy: Qt.NoFocus
        text: "×"
        Accessible.name: "Dismiss"
        onClicked: root.clear()
    }
}
