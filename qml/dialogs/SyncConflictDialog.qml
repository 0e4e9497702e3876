import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import vorn

// One page conflict: both versions as markdown source, a line diff from the
// local to the remote text with the store's merge verdict, and the three ways
// out. The store carries out the choice; a click first checks that the stored
// conflict is still the one on screen.
Dialog {
    id: root

    property var conflict: ({})
    readonly property string pageId: conflict && conflict.pageId ? String(conflict.pageId) : ""
    readonly property string localDeviceName: conflict && conflict.localDeviceName ? String(conflict.localDeviceName)
                                                                                   : "This device"
    readonly property string remoteDeviceName: conflict && conflict.remoteDeviceName ? String(conflict.remoteDeviceName)
                                                                                     : "Other device"
    property var mergePreview: ({})
    readonly property bool isMobile: (typeof AndroidUtils !== "undefined" && AndroidUtils && AndroidUtils.isAndroid())
                                     || (parent ? parent.width < 600 : false)

    // Two devices of the same name still read as two sides.
    readonly property bool namesAlike: localDeviceName.trim().toLowerCase() === remoteDeviceName.trim().toLowerCase()
    readonly property string localLabel: namesAlike ? localDeviceName + " (this device)" : localDeviceName
    readonly property string remoteLabel: namesAlike ? remoteDeviceName + " (other device)" : remoteDeviceName
    readonly property string localText: conflict && conflict.localContentMarkdown ? String(conflict.localContentMarkdown) : ""
    readonly property string remoteText: conflict && conflict.remoteContentMarkdown ? String(conflict.remoteContentMarkdown) : ""
    // "Try merge" already put a text of both forms into the page: the
    // conflict waits for the user to accept it (as edited since) or pick a side.
    readonly property bool mergeAwaitsAcceptance: !!(conflict && conflict.mergedAt)
    readonly property string verdictText: {
        if (!mergePreview || mergePreview.kind === undefined)
            return "Merge preview unavailable."
        if (mergeAwaitsAcceptance)
            return "The merged text below is in the page, as edited there since, and waits to be accepted."
        if (mergePreview.kind === "clean")
            return "Diff between local and remote changes. Automatic merge looks clean."
        if (mergePreview.kind === "conflict")
            return "Diff between local and remote changes. Automatic merge has conflicts."
        return "Diff between local and remote changes. Automatic merge used fallback mode."
    }
    readonly property string changedNotice: "This conflict changed while it was open."
    property bool conflictChanged: false

    function cssColor(c) {
        return "rgba(" + Math.round(c.r * 255) + ", " + Math.round(c.g * 255) + ", " + Math.round(c.b * 255)
                + ", " + c.a.toFixed(3) + ")"
    }

    function escapeHtml(text) {
        return ConflictDiff.escapeHtml(text === undefined || text === null ? "" : String(text))
    }

    function splitLines(text) {
        return ConflictDiff.splitLines(text === undefined || text === null ? "" : String(text))
    }

    // The table walk and its index (at) live natively, where the middle of two
    // long texts can be diffed in time growing with the differences.
    function lineDiffOps(aText, bText) {
        return ConflictDiff.lineDiffOps(aText ? String(aText) : "", bText ? String(bText) : "")
    }

    function mergePreviewDiffHtml(localContent, remoteContent) {
        return ConflictDiff.diffHtml(localContent ? String(localContent) : "", remoteContent ? String(remoteContent) : "",
                                     cssColor(ThemeManager.success), cssColor(ThemeManager.danger),
                                     cssColor(ThemeManager.text))
    }

    function _sameAsShown(stored) {
        const keys = ["localUpdatedAt", "remoteUpdatedAt", "localContentMarkdown", "remoteContentMarkdown",
                      "localTitle", "remoteTitle", "mergedAt"]
        for (let i = 0; i < keys.length; ++i) {
            const shown = conflict && conflict[keys[i]] !== undefined ? String(conflict[keys[i]]) : ""
            const now = stored[keys[i]] !== undefined ? String(stored[keys[i]]) : ""
            if (shown !== now)
                return false
        }
        return true
    }

    function _fetchPreview() {
        mergePreview = pageId !== "" ? DataStore.previewMergeForPageConflict(pageId) : ({})
    }

    function resolve(resolution, confirmed) {
        if (pageId === "") {
            close()
            return
        }
        const stored = DataStore.getPageConflict(pageId)
        if (!stored || !stored.pageId) {
            close()
            return
        }
        if (!_sameAsShown(stored)) {
            // Main set this record; showing the stored one is the point here.
            conflict = stored
            _fetchPreview()
            conflictChanged = true
            return
        }
        if (resolution === "merge" && !confirmed && !mergeAwaitsAcceptance
                && (!mergePreview || mergePreview.kind !== "clean")) {
            mergeConfirm.open()
            return
        }
        const resolvedPage = pageId
        DataStore.resolvePageConflict(resolvedPage, resolution)
        // Main may already show the next conflict in this dialog.
        if (visible && pageId === resolvedPage)
            close()
    }

    title: "Sync conflict"
    modal: true
    anchors.centerIn: parent
    padding: ThemeManager.spacingMedium
    width: parent ? (isMobile ? parent.width * 0.95 : Math.min(720, parent.width * 0.95)) : 720
    height: parent ? (isMobile ? Math.min(parent.height * 0.84, parent.height - 88) : Math.min(640, parent.height * 0.92))
                   : 640

    onOpened: {
        conflictChanged = false
        if (pageId !== "") {
            const stored = DataStore.getPageConflict(pageId)
            if (stored && stored.pageId)
                conflict = stored
        }
        _fetchPreview()
    }

    background: Rectangle {
        color: ThemeManager.surface
        radius: ThemeManager.radiusLarge
        border.width: root.isMobile ? 0 : 1
        border.color: ThemeManager.border
    }

    header: Item {
        implicitHeight: 52
        RowLayout {
            anchors.fill: parent
            anchors.margins: ThemeManager.spacingMedium
            Text {
                Layout.fillWidth: true
                text: root.title
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                color: ThemeManager.text
                font.pixelSize: ThemeManager.fontSizeLarge
                font.weight: Font.Medium
            }
            ToolButton {
                objectName: "conflictCloseButton"
                contentItem: Text {
                    text: "✕"
                    textFormat: Text.PlainText
                    color: ThemeManager.text
                    font.pixelSize: 16
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    color: parent.pressed ? ThemeManager.surfaceActive : "transparent"
                    radius: ThemeManager.radiusSmall
                }
                onClicked: root.close()
            }
        }
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            color: ThemeManager.border
        }
    }

    component SourceView: ScrollView {
        property alias text: area.text
        property alias textArea: area
        clip: true
        contentWidth: availableWidth
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
        TextArea {
            id: area
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.PlainText
            color: ThemeManager.text
            selectedTextColor: ThemeManager.text
            selectionColor: ThemeManager.accentLight
            font.family: ThemeManager.resolvedMonoFontFamily
            background: Rectangle {
                color: ThemeManager.surfaceHover
                border.width: 1
                border.color: ThemeManager.border
                radius: ThemeManager.radiusSmall
            }
        }
    }

    component PlainTab: TabButton {
        id: tab
        contentItem: Text {
            text: tab.text
            textFormat: Text.PlainText
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: ThemeManager.text
            font.pixelSize: ThemeManager.fontSizeNormal
            font.weight: tab.checked ? Font.Medium : Font.Normal
        }
        background: Rectangle {
            color: tab.checked ? ThemeManager.surfaceHover : "transparent"
            radius: ThemeManager.radiusSmall
        }
    }

    component FooterButton: Button {
        id: button
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.preferredWidth: 1
        contentItem: Text {
            text: button.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: ThemeManager.text
            font.pixelSize: ThemeManager.fontSizeNormal
        }
        background: Rectangle {
            radius: ThemeManager.radiusSmall
            color: button.pressed ? ThemeManager.surfaceActive : button.hovered ? ThemeManager.surfaceHover
                                                                                : ThemeManager.surface
            border.width: button.visualFocus ? 2 : 1
            border.color: button.visualFocus ? ThemeManager.accent : ThemeManager.border
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: ThemeManager.spacingMedium

        Text {
            objectName: "conflictExplanation"
            Layout.fillWidth: true
            text: root.mergeAwaitsAcceptance
                  ? "This note holds a merge of both devices' versions with both forms of the lines that "
                    + "changed on both. Edit the page until it reads right, then accept the merged text, or keep "
                    + "one version. The other device is " + root.remoteLabel + "."
                  : "This note was edited on both devices since the last sync. The other device is "
                    + root.remoteLabel + ". Choose which version to keep, or try an automatic merge."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: ThemeManager.textSecondary
            font.pixelSize: ThemeManager.fontSizeNormal
        }

        Text {
            objectName: "conflictChangedNotice"
            Layout.fillWidth: true
            visible: root.conflictChanged
            text: root.changedNotice
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: ThemeManager.danger
            font.pixelSize: ThemeManager.fontSizeNormal
        }

        TabBar {
            id: tabs
            objectName: "conflictTabs"
            Layout.fillWidth: true
            background: Item {}
            PlainTab { objectName: "localTab"; text: root.localLabel }
            PlainTab { objectName: "remoteTab"; text: root.remoteLabel }
            PlainTab { objectName: "mergeTab"; text: "Merge" }
        }

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: tabs.currentIndex

            SourceView { objectName: "localTextView"; text: root.localText }
            SourceView { objectName: "remoteTextView"; text: root.remoteText }

            Item {
                id: mergePage
                readonly property bool hasPreview: !!(root.mergePreview && root.mergePreview.kind !== undefined)
                Text {
                    id: verdict
                    objectName: "mergeVerdict"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    text: root.verdictText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: ThemeManager.textSecondary
                    font.pixelSize: ThemeManager.fontSizeNormal
                }
                ScrollView {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: verdict.bottom
                    anchors.topMargin: ThemeManager.spacingSmall
                    anchors.bottom: mergePage.hasPreview ? mergedTitle.top : parent.bottom
                    anchors.bottomMargin: mergePage.hasPreview ? ThemeManager.spacingSmall : 0
                    clip: true
                    contentWidth: availableWidth
                    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                    TextArea {
                        objectName: "mergeDiffView"
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        textFormat: TextEdit.RichText
                        color: ThemeManager.text
                        selectedTextColor: ThemeManager.text
                        selectionColor: ThemeManager.accentLight
                        background: null
                        // Only escaped diff HTML is shown as rich text here.
                        text: root.mergePreviewDiffHtml(root.localText, root.remoteText)
                    }
                }
                // What "Try merge" would write, as plain text.
                Text {
                    id: mergedTitle
                    objectName: "mergedTitleText"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: mergedText.top
                    anchors.bottomMargin: ThemeManager.spacingSmall
                    visible: mergePage.hasPreview
                    text: "Merged title: " + (root.mergePreview && root.mergePreview.mergedTitle
                                              ? root.mergePreview.mergedTitle : "")
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: ThemeManager.textSecondary
                    font.pixelSize: ThemeManager.fontSizeNormal
                }
                SourceView {
                    id: mergedText
                    objectName: "mergedTextView"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: mergePage.hasPreview ? parent.height * 0.4 : 0
                    visible: mergePage.hasPreview
                    text: root.mergePreview && root.mergePreview.mergedMarkdown ? root.mergePreview.mergedMarkdown : ""
                }
            }
        }
    }

    footer: Item {
        implicitHeight: root.isMobile ? 88 : 72
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            height: 1
            color: ThemeManager.border
        }
        RowLayout {
            anchors.fill: parent
            anchors.margins: ThemeManager.spacingSmall
            spacing: ThemeManager.spacingSmall
            FooterButton {
                objectName: "keepLocalButton"
                text: "Keep " + root.localLabel
                onClicked: root.resolve("local", false)
            }
            FooterButton {
                objectName: "keepRemoteButton"
                text: "Keep " + root.remoteLabel
                onClicked: root.resolve("remote", false)
            }
            FooterButton {
                objectName: "tryMergeButton"
                text: root.mergeAwaitsAcceptance ? "Accept merged text" : "Try merge"
                onClicked: root.resolve("merge", false)
            }
        }
    }

    Dialog {
        id: mergeConfirm
        objectName: "mergeConfirmDialog"
        parent: root.contentItem
        anchors.centerIn: parent
        modal: true
        width: Math.min(560, root.width * 0.9)
        height: Math.min(420, root.height * 0.8)
        padding: ThemeManager.spacingMedium
        background: Rectangle {
            color: ThemeManager.surface
            radius: ThemeManager.radiusLarge
            border.width: 1
            border.color: ThemeManager.border
        }
        // What the page will hold, for the user to read before accepting it:
        // the conflict stays open until then.
        contentItem: ColumnLayout {
            spacing: ThemeManager.spacingSmall
            Text {
                Layout.fillWidth: true
                text: "The merged text keeps both versions between conflict markers. It goes into the page, "
                      + "and the conflict stays open until you accept the merged text."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: ThemeManager.text
                font.pixelSize: ThemeManager.fontSizeNormal
            }
            SourceView {
                objectName: "mergeConfirmText"
                Layout.fillWidth: true
                Layout.fillHeight: true
                text: root.mergePreview && root.mergePreview.mergedMarkdown ? root.mergePreview.mergedMarkdown : ""
            }
        }
        footer: RowLayout {
            spacing: ThemeManager.spacingSmall
            FooterButton {
                objectName: "mergeAnywayButton"
                Layout.margins: ThemeManager.spacingSmall
                Layout.preferredHeight: 36
                text: "Merge anyway"
                onClicked: {
                    mergeConfirm.close()
                    root.resolve("merge", true)
                }
            }
            FooterButton {
                objectName: "mergeCancelButton"
                Layout.margins: ThemeManager.spacingSmall
                Layout.preferredHeight: 36
                text: "Cancel"
                onClicked: mergeConfirm.close()
            }
        }
    }
}
