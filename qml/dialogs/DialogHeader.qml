import QtQuick
import vorn

// The title row of a dialog, inset as far as the dialogs' content (their
// padding is spacingMedium) and in the theme's colours: the style's own title
// sits against the dialog's edge.
Text {
    visible: text.length > 0
    leftPadding: ThemeManager.spacingMedium
    rightPadding: ThemeManager.spacingMedium
    topPadding: ThemeManager.spacingLarge
    bottomPadding: ThemeManager.spacingSmall
    textFormat: Text.PlainText
    elide: Text.ElideRight
    color: ThemeManager.text
    font.pixelSize: ThemeManager.fontSizeLarge
    font.weight: Font.DemiBold
}
