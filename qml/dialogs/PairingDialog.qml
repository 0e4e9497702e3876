import QtQuick
import QtQuick.Controls
import vorn

// The pairing wizard as the main window hosts it: the live controller it
// pairs for, the signals the window answers, open() and visible.
Dialog {
    id: root

    property var externalSyncController: null
    // What the window's start step logs while pairing holds it back.
    property string mode: ""
    property bool previousSyncingState: false

    signal pairingSucceededApplied(string workspaceName, string peerHost, int peerPort, string peerDeviceName)
    signal addViaHostnameRequested()

    title: "Pair Device"
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    standardButtons: Dialog.Close
}
