import QtQuick
import QtQuick.Layouts
import vorn

// One button of the page tree's header: a bordered rectangle with a glyph
// and a label that runs its action on a click.
Rectangle {
    id: button

    property string glyph: ""
    property color glyphColor: ThemeManager.text
    property bool glyphBold: false
    property int glyphSize: ThemeManager.fontSizeNormal
    property string label: ""
    readonly property real implicitContentWidth: glyphText.glyphWidth + labelText.implicitWidth
                                                 + ThemeManager.spacingSmall

    signal clicked()

    implicitHeight: 36
    implicitWidth: implicitContentWidth + 20
    radius: ThemeManager.radiusSmall
    border.width: 1
    border.color: ThemeManager.border
    color: mouse.containsMouse || mouse.pressed ? ThemeManager.surfaceHover : ThemeManager.surface

    RowLayout {
        anchors.fill: parent
        anchors.margins: ThemeManager.spacingSmall
        spacing: ThemeManager.spacingSmall
        Text {
            id: glyphText
            readonly property bool drawn: button.glyph === pageGlyph.codePoint
            readonly property real glyphWidth: drawn ? Math.round(button.glyphSize * 0.8) : implicitWidth
            Layout.preferredWidth: glyphWidth
            text: button.glyph
            textFormat: Text.PlainText
            color: drawn ? "transparent" : button.glyphColor
            font.pixelSize: button.glyphSize
            font.bold: button.glyphBold
            Layout.alignment: Qt.AlignVCenter
            PageGlyph {
                id: pageGlyph
                objectName: "pageGlyph"
                visible: glyphText.drawn
                color: button.glyphColor
                pixelSize: button.glyphSize
                bold: button.glyphBold
            }
        }
        Text {
            id: labelText
            text: button.label
            textFormat: Text.PlainText
            color: ThemeManager.text
            font.pixelSize: ThemeManager.fontSizeNormal
            elide: Text.ElideRight
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
        }
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
