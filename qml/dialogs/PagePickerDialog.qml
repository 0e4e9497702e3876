import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import vorn

// A modal chooser of one page out of the list the host gives it, narrowed by
// title as the user types. It knows nothing of storage; the host acts on
// pageSelected.
Dialog {
    id: root

    property var pages: []
    property string dialogTitle: "Link to Page"
    property string dialogIcon: "🔗"
    property string searchPlaceholderText: "Search pages..."
    property string emptyText: "No pages found"
    property var filteredPages: pages

    signal pageSelected(string pageId, string pageTitle)

    function filterPages() {
        const all = root.pages || []
        // Not trimmed: a leading blank is part of what the user looks for.
        const filter = filterField.text.toLowerCase()
        if (filter === "") {
            root.filteredPages = all
            return
        }
        const found = []
        for (let i = 0; i < all.length; ++i) {
            const page = all[i]
            if (page && page.title !== undefined && page.title !== null
                    && String(page.title).toLowerCase().includes(filter))
                found.push(page)
        }
        root.filteredPages = found
    }

    function _choose(page) {
        if (!page)
            return
        root.pageSelected(String(page.pageId || ""), page.title === undefined || page.title === null
                                                      ? "" : String(page.title))
        root.close()
    }

    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: parent ? Math.min(400, parent.width * 0.9) : 400
    height: parent ? Math.min(500, parent.height * 0.8) : 500
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    padding: 0
    standardButtons: Dialog.Cancel

    // The Close button and the scroll bar take the theme from the window's
    // palette; a palette of the dialog's own kept the old colours in them
    // when the theme changed while it was open.

    onAboutToShow: {
        filterField.text = ""
        root.filterPages()
    }
    onOpened: filterField.forceActiveFocus()

    background: Rectangle {
        color: ThemeManager.surface
        border.width: 1
        border.color: ThemeManager.border
        radius: ThemeManager.radiusMedium
    }

    header: ColumnLayout {
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: ThemeManager.spacingMedium
            spacing: ThemeManager.spacingSmall
            Text {
                text: root.dialogIcon
                textFormat: Text.PlainText
                font.pixelSize: 20
                color: ThemeManager.text
            }
            Text {
                objectName: "pagePickerTitle"
                Layout.fillWidth: true
                text: root.dialogTitle
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: ThemeManager.text
                font.pixelSize: ThemeManager.fontSizeLarge
                font.weight: Font.Medium
            }
        }

        Rectangle {
            objectName: "pagePickerFilterBox"
            Layout.fillWidth: true
            Layout.preferredHeight: 36
            Layout.leftMargin: ThemeManager.spacingMedium
            Layout.rightMargin: ThemeManager.spacingMedium
            Layout.bottomMargin: ThemeManager.spacingSmall
            color: ThemeManager.background
            radius: ThemeManager.radiusSmall
            border.width: filterField.activeFocus ? 2 : 1
            border.color: filterField.activeFocus ? ThemeManager.accent : ThemeManager.border

            RowLayout {
                anchors.fill: parent
                anchors.margins: ThemeManager.spacingSmall
                spacing: ThemeManager.spacingSmall
                Text {
                    text: "🔍"
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    color: ThemeManager.textMuted
                }
                TextInput {
                    id: filterField
                    objectName: "pagePickerFilterField"
                    Layout.fillWidth: true
                    clip: true
                    color: ThemeManager.text
                    font.pixelSize: ThemeManager.fontSizeNormal
                    selectByMouse: true
                    verticalAlignment: TextInput.AlignVCenter
                    onTextChanged: root.filterPages()
                    // Return takes the page only when the filter left one.
                    onAccepted: {
                        if (root.filteredPages.length === 1)
                            root._choose(root.filteredPages[0])
                    }

                    Text {
                        objectName: "pagePickerFilterHint"
                        anchors.fill: parent
                        verticalAlignment: Text.AlignVCenter
                        visible: filterField.text.length === 0 && !filterField.activeFocus
                        text: root.searchPlaceholderText
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: ThemeManager.textPlaceholder
                        font: filterField.font
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: ThemeManager.border
        }
    }

    contentItem: ListView {
        id: pageList
        objectName: "pagePickerList"
        clip: true
        model: root.filteredPages
        boundsBehavior: Flickable.StopAtBounds
        keyNavigationEnabled: false

        delegate: Rectangle {
            id: row
            required property var modelData
            required property int index
            readonly property int depth: Number(modelData && modelData.depth ? modelData.depth : 0)
            objectName: "pagePickerRow_" + index
            width: ListView.view ? ListView.view.width : 0
            height: 48
            color: rowMouse.containsMouse ? ThemeManager.surfaceHover : "transparent"

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: ThemeManager.spacingMedium + 16 * row.depth
                anchors.rightMargin: ThemeManager.spacingMedium
                spacing: ThemeManager.spacingSmall
                Text {
                    objectName: "pagePickerRowIcon"
                    text: row.depth > 0 ? "📑" : "📄"
                    textFormat: Text.PlainText
                    font.pixelSize: 16
                    color: ThemeManager.text
                }
                Text {
                    objectName: "pagePickerRowTitle"
                    Layout.fillWidth: true
                    text: row.modelData && row.modelData.title !== undefined && row.modelData.title !== null
                          ? String(row.modelData.title) : ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: ThemeManager.text
                    font.pixelSize: ThemeManager.fontSizeNormal
                }
            }

            MouseArea {
                id: rowMouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: root._choose(row.modelData)
            }
        }

        Text {
            objectName: "pagePickerEmpty"
            anchors.centerIn: parent
            visible: pageList.count === 0
            text: root.emptyText
            textFormat: Text.PlainText
            color: ThemeManager.textMuted
            font.pixelSize: ThemeManager.fontSizeNormal
        }
    }
}
