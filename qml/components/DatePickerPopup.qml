import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import vorn

// The date picker: a month calendar with an optional time. OK reports the
// chosen day at the chosen time (midnight without time); Cancel reports
// itself; Escape or a press outside close it silently.
Popup {
    id: picker

    property date selectedDate: new Date()
    property bool includeTime: false
    property date viewDate: new Date(picker.selectedDate.getFullYear(), picker.selectedDate.getMonth(), 1)

    signal accepted(date selectedDate)
    signal canceled()

    function updatePosition() {
        const host = picker.parent
        if (!host)
            return
        const margin = ThemeManager.spacingMedium
        const im = Qt.inputMethod
        const rect = im ? im.keyboardRectangle : null
        const keyboardTop = im && im.visible && rect && rect.height > 0 ? rect.y : host.height
        picker.x = Math.max(margin, Math.min((host.width - picker.width) / 2,
                                             Math.max(margin, host.width - picker.width - margin)))
        picker.y = Math.max(margin, Math.min((keyboardTop - picker.height) / 2,
                                             Math.max(margin, keyboardTop - picker.height - margin)))
    }

    function showPreviousMonth() {
        picker.viewDate = new Date(picker.viewDate.getFullYear(), picker.viewDate.getMonth() - 1, 1)
    }

    function showNextMonth() {
        picker.viewDate = new Date(picker.viewDate.getFullYear(), picker.viewDate.getMonth() + 1, 1)
    }

    function pressDay(day) {
        picker.selectedDate = new Date(day.getFullYear(), day.getMonth(), day.getDate(),
                                       picker.selectedDate.getHours(), picker.selectedDate.getMinutes())
    }

    function accept() {
        const hour = picker.includeTime ? hourBox.value : 0
        const minute = picker.includeTime ? minuteBox.value : 0
        const chosen = new Date(picker.selectedDate.getFullYear(), picker.selectedDate.getMonth(),
                                picker.selectedDate.getDate(), hour, minute, 0, 0)
        picker.close()
        picker.accepted(chosen)
    }

    function cancel() {
        picker.close()
        picker.canceled()
    }

    function _syncFieldsFromDate() {
        hourBox.value = picker.selectedDate.getHours()
        minuteBox.value = picker.selectedDate.getMinutes()
    }

    // Every editor holds a picker: its month of day cells is made when the
    // picker first shows, not with the window.
    property bool _daysMade: false

    width: 340
    padding: ThemeManager.spacingMedium
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    onSelectedDateChanged: {
        if (picker.selectedDate.getFullYear() !== picker.viewDate.getFullYear()
                || picker.selectedDate.getMonth() !== picker.viewDate.getMonth())
            picker.viewDate = new Date(picker.selectedDate.getFullYear(), picker.selectedDate.getMonth(), 1)
        picker._syncFieldsFromDate()
    }
    onAboutToShow: {
        picker._daysMade = true
        picker.updatePosition()
    }
    onWidthChanged: if (picker.visible) picker.updatePosition()
    onHeightChanged: if (picker.visible) picker.updatePosition()
    Component.onCompleted: picker._syncFieldsFromDate()

    Connections {
        target: Qt.inputMethod
        function onVisibleChanged() { if (picker.visible) picker.updatePosition() }
        function onKeyboardRectangleChanged() { if (picker.visible) picker.updatePosition() }
    }

    background: Rectangle {
        color: ThemeManager.surface
        border.width: 1
        border.color: ThemeManager.border
        radius: ThemeManager.radiusMedium
    }

    contentItem: ColumnLayout {
        spacing: ThemeManager.spacingMedium

        Text {
            text: "Pick a date"
            textFormat: Text.PlainText
            color: ThemeManager.text
            font.pixelSize: ThemeManager.fontSizeNormal
            font.weight: Font.DemiBold
        }

        SettingsCheckBox {
            id: includeTimeBox
            objectName: "datePickerIncludeTime"
            text: "Include time"
            checked: picker.includeTime
            onToggled: picker.includeTime = includeTimeBox.checked
        }

        RowLayout {
            visible: picker.includeTime
            spacing: ThemeManager.spacingSmall
            Layout.fillWidth: true

            Text {
                text: "Time"
                textFormat: Text.PlainText
                color: ThemeManager.textSecondary
            }
            SettingsSpinBox {
                id: hourBox
                objectName: "datePickerHour"
                from: 0
                to: 23
                editable: true
            }
            Text {
                text: ":"
                textFormat: Text.PlainText
                color: ThemeManager.textSecondary
            }
            SettingsSpinBox {
                id: minuteBox
                objectName: "datePickerMinute"
                from: 0
                to: 59
                editable: true
            }
            Item { Layout.fillWidth: true }
        }

        RowLayout {
            spacing: ThemeManager.spacingSmall
            Layout.fillWidth: true

            ToolButton {
                text: "\u2039"
                onClicked: picker.showPreviousMonth()
            }
            Text {
                objectName: "datePickerMonthTitle"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: grid.title
                textFormat: Text.PlainText
                color: ThemeManager.text
                font.pixelSize: ThemeManager.fontSizeNormal
            }
            ToolButton {
                text: "\u203A"
                onClicked: picker.showNextMonth()
            }
        }

        DayOfWeekRow {
            Layout.fillWidth: true
            spacing: ThemeManager.spacingMedium
            locale: grid.locale
            delegate: Text {
                required property string shortName
                text: shortName
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                color: ThemeManager.textSecondary
                font.pixelSize: ThemeManager.fontSizeSmall
            }
        }

        MonthGrid {
            id: grid
            objectName: "datePickerMonthGrid"
            Layout.fillWidth: true
            Layout.preferredHeight: 6 * 48 + 5 * grid.spacing
            Layout.minimumHeight: 6 * 48 + 5 * grid.spacing
            month: picker.viewDate.getMonth()
            year: picker.viewDate.getFullYear()
            spacing: 0
            padding: 0
            font.pixelSize: ThemeManager.fontSizeSmall
            onPressed: (day) => {
                if (day.getMonth() === grid.month)
                    picker.pressDay(day)
            }

            delegate: picker._daysMade ? dayCell : null
        }

        Component {
            id: dayCell

            Item {
                id: cell
                required property var model
                readonly property bool inMonth: cell.model.month === grid.month
                readonly property bool selected: cell.inMonth
                                                 && cell.model.year === picker.selectedDate.getFullYear()
                                                 && cell.model.month === picker.selectedDate.getMonth()
                                                 && cell.model.day === picker.selectedDate.getDate()
                implicitWidth: Math.max(36, Math.floor((grid.availableWidth - 6 * grid.spacing) / 7))
                implicitHeight: 48

                Rectangle {
                    anchors.fill: parent
                    anchors.margins: 4
                    visible: cell.inMonth
                    radius: ThemeManager.radiusSmall
                    color: cell.selected ? ThemeManager.accentLight
                                         : cellHover.hovered ? ThemeManager.surfaceHover : "transparent"
                    border.width: cell.selected ? 2 : 0
                    border.color: ThemeManager.accent

                    Text {
                        anchors.centerIn: parent
                        text: cell.model.day
                        textFormat: Text.PlainText
                        color: cell.selected ? ThemeManager.accent : ThemeManager.text
                        font.pixelSize: ThemeManager.fontSizeSmall
                    }
                }

                HoverHandler {
                    id: cellHover
                    enabled: cell.inMonth
                    cursorShape: Qt.PointingHandCursor
                }
            }
        }

        RowLayout {
            spacing: ThemeManager.spacingSmall
            Layout.fillWidth: true

            Item { Layout.fillWidth: true }
            SettingsButton {
                objectName: "datePickerCancel"
                text: "Cancel"
                onClicked: picker.cancel()
            }
            SettingsButton {
                objectName: "datePickerOk"
                text: "OK"
                onClicked: picker.accept()
            }
        }
    }
}
