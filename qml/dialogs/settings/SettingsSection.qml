import QtQuick
import QtQuick.Layouts
import vorn

// A titled group of rows on a settings page. The title line stays even when
// the title is empty, so sections line up.
ColumnLayout {
    id: root

    property string title: ""
    default property alias content: sectionContent.children
    // The width its rows need whole, margins included: every child that
    // states a neededWidth (rows do); text that wraps counts for nothing.
    readonly property real neededWidth: {
        let widest = 0
        for (let i = 0; i < sectionContent.children.length; ++i) {
            const child = sectionContent.children[i]
            if (child.neededWidth !== undefined)
                widest = Math.max(widest, child.neededWidth)
        }
        return widest + 2 * ThemeManager.spacingMedium
    }

    Layout.fillWidth: true
    Layout.margins: ThemeManager.spacingMedium
    spacing: ThemeManager.spacingSmall

    Text {
        objectName: "sectionTitle"
        Layout.fillWidth: true
        text: root.title
        textFormat: Text.PlainText
        color: ThemeManager.text
        font.pixelSize: ThemeManager.fontSizeNormal
        font.weight: Font.Medium
    }

    ColumnLayout {
        id: sectionContent
        objectName: "sectionContent"
        Layout.fillWidth: true
        spacing: ThemeManager.spacingSmall
    }
}
