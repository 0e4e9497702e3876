import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import vorn

// The "Editor" tab: the horizontal offset of the block gutter.
SettingsPage {
    id: root

    function focusFirstControl() {
        if (!gutterPositionField.visible || !gutterPositionField.enabled) {
            console.log("EditorSettingsPage focus: gutterPositionField unavailable visible=",
                        gutterPositionField.visible, "enabled=", gutterPositionField.enabled)
            return false
        }
        console.log("EditorSettingsPage focus: focusing gutterPositionField")
        gutterPositionField.forceActiveFocus()
        return true
    }

    function _commitGutterPosition() {
        const number = parseInt(gutterPositionField.text, 10)
        EditorPreferences.gutterPositionPx = isNaN(number) ? 0 : number
        gutterPositionField.text = String(EditorPreferences.gutterPositionPx)
    }

    SettingsSection {
        title: "Layout"

        SettingsRow {
            label: "Gutter position (px)"
            TextField {
                id: gutterPositionField
                objectName: "gutterPositionField"
                width: parent.width
                validator: IntValidator { bottom: -9999; top: 9999 }
                inputMethodHints: Qt.ImhFormattedNumbersOnly
                color: ThemeManager.text
                font.pixelSize: ThemeManager.fontSizeSmall
                verticalAlignment: TextInput.AlignVCenter
                leftPadding: 8
                background: Rectangle {
                    implicitHeight: 32
                    radius: ThemeManager.radiusSmall
                    color: gutterPositionField.activeFocus ? ThemeManager.surfaceActive : ThemeManager.surfaceHover
                    border.width: 1
                    border.color: ThemeManager.border
                }
                // Not bound: while the field has focus the typed text stays.
                Component.onCompleted: text = String(EditorPreferences.gutterPositionPx)
                onEditingFinished: root._commitGutterPosition()

                // Follows the preference except while the user types here.
                Connections {
                    target: EditorPreferences
                    function onGutterPositionPxChanged() {
                        if (!gutterPositionField.activeFocus)
                            gutterPositionField.text = String(EditorPreferences.gutterPositionPx)
                    }
                }
            }
        }

        Text {
            Layout.fillWidth: true
            text: "Positive values move the gutter right; negative values move it left."
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            color: ThemeManager.textMuted
            font.pixelSize: ThemeManager.fontSizeSmall
        }
    }
}
