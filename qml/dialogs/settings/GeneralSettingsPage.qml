import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import vorn

// The "General" tab: appearance, navigation, the page opened at launch and
// logging. Controls store their value as the user changes it.
SettingsPage {
    id: root

    // Rows: pageId and title (indented two blanks per level of depth).
    property StartupPageListModel startupPagesModel: StartupPageListModel {}
    // The store's page changes rebuild the page list only while this page
    // shows, once per burst; changes while hidden rebuild it on showing.
    property Connections dataStoreConnections: Connections {
        target: DataStore
        function onPagesChanged() {
            root._startupPagesStale = true
            if (root.visible)
                root._startupPagesRefreshTimer.restart()
        }
    }

    // One width for the control slots of every row, that of the widest
    // entry of the fixed lists, so that the controls line up.
    readonly property real controlColumnWidth: Math.max(110, themeCombo.fittingWidth, fontCombo.fittingWidth,
                                                        pageTreeTitleDisplayCombo.fittingWidth,
                                                        startupModeCombo.fittingWidth)

    function focusFirstControl() {
        return _focusControl(themeCombo, "themeCombo")
    }

    function refreshStartupPages() {
        _startupPagesStale = false
        _startupPagesRefreshTimer.stop()
        if (DataStore)
            startupPagesModel.rebuildFromStore(DataStore)
        else
            startupPagesModel.clear()
        _selectStoredStartupPage()
    }

    // Page list not yet built, or pages changed since.
    property bool _startupPagesStale: true
    property Timer _startupPagesRefreshTimer: Timer {
        interval: 0
        onTriggered: root.refreshStartupPages()
    }

    function _focusControl(control, name) {
        if (!control || !control.visible || !control.enabled) {
            console.log("GeneralSettingsPage focus: " + name + " unavailable visible=",
                        control ? control.visible : "n/a", "enabled=", control ? control.enabled : "n/a")
            return false
        }
        console.log("GeneralSettingsPage focus: focusing " + name)
        control.forceActiveFocus()
        return true
    }

    function _selectStoredStartupPage() {
        const stored = DataStore ? DataStore.startupFixedPageId() : ""
        if (!stored)
            return
        const index = startupPagesModel.indexOfPageId(stored)
        if (index >= 0)
            startupPageCombo.currentIndex = index
    }

    // Typed text: the integer at its start, clamped; none keeps the value.
    function _spinValueFromText(text, current, low, high) {
        const number = parseInt(String(text), 10)
        if (isNaN(number))
            return current
        return Math.min(high, Math.max(low, number))
    }

    onVisibleChanged: {
        if (visible && _startupPagesStale)
            refreshStartupPages()
    }

    SettingsSection {
        title: "Appearance"

        SettingsRow {
            label: "Theme"
            controlWidth: root.controlColumnWidth
            SettingsComboBox {
                id: themeCombo
                objectName: "themeCombo"
                width: parent.width
                model: ["Dark", "Light", "System"]
                currentIndex: ThemeManager.currentMode
                onCurrentIndexChanged: ThemeManager.setMode(currentIndex)
            }
        }
        SettingsRow {
            label: "Font size"
            controlWidth: root.controlColumnWidth
            SettingsComboBox {
                id: fontCombo
                objectName: "fontCombo"
                width: parent.width
                model: ["Small", "Medium", "Large"]
                currentIndex: ThemeManager.fontSizeScale
                onCurrentIndexChanged: ThemeManager.setFontScale(currentIndex)
            }
        }
    }

    SettingsSection {
        title: "Navigation"

        SettingsRow {
            label: "Jump to new page on creation"
            controlWidth: root.controlColumnWidth
            SettingsSwitch {
                id: jumpToNewPageSwitch
                objectName: "jumpToNewPageSwitch"
                checked: GeneralPreferences.jumpToNewPageOnCreate
                onToggled: GeneralPreferences.jumpToNewPageOnCreate = checked
            }
        }
        SettingsRow {
            label: "Remember window position"
            controlWidth: root.controlColumnWidth
            SettingsSwitch {
                id: rememberWindowPositionSwitch
                objectName: "rememberWindowPositionSwitch"
                checked: GeneralPreferences.rememberWindowPositionOnStartup
                onToggled: GeneralPreferences.rememberWindowPositionOnStartup = checked
            }
        }
        SettingsRow {
            label: "Page tree title display"
            controlWidth: root.controlColumnWidth
            SettingsComboBox {
                id: pageTreeTitleDisplayCombo
                objectName: "pageTreeTitleDisplayCombo"
                width: parent.width
                model: ["Wrap", "Truncate with ellipses"]
                currentIndex: GeneralPreferences.pageTreeTitleDisplayMode === "truncate" ? 1 : 0
                onActivated: index => GeneralPreferences.pageTreeTitleDisplayMode = index === 1 ? "truncate" : "wrap"
            }
        }
        SettingsRow {
            label: "View history depth"
            controlWidth: root.controlColumnWidth
            SettingsSpinBox {
                id: viewHistoryDepthSpinBox
                objectName: "viewHistoryDepthSpinBox"
                from: 1
                to: 200
                editable: true
                value: GeneralPreferences.viewHistoryDepth
                validator: IntValidator { bottom: 1; top: 200 }
                valueFromText: (text, locale) => root._spinValueFromText(text, GeneralPreferences.viewHistoryDepth, 1, 200)
                textFromValue: (value, locale) => String(value)
                onValueModified: {
                    if (value !== GeneralPreferences.viewHistoryDepth)
                        GeneralPreferences.viewHistoryDepth = value
                }
            }
        }
    }

    SettingsSection {
        title: "Startup"

        SettingsRow {
            label: "Open on launch"
            controlWidth: root.controlColumnWidth
            SettingsComboBox {
                id: startupModeCombo
                objectName: "startupModeCombo"
                width: parent.width
                model: ["Last viewed page", "Always open a page"]
                // Read once: the store offers the mode only through a call.
                Component.onCompleted: currentIndex = DataStore && DataStore.startupPageMode() === 1 ? 1 : 0
                onActivated: index => {
                    if (DataStore)
                        DataStore.setStartupPageMode(index)
                }
            }
        }
        SettingsRow {
            label: "Page"
            visible: startupModeCombo.currentIndex === 1
            controlWidth: root.controlColumnWidth
            SettingsComboBox {
                id: startupPageCombo
                objectName: "startupPageCombo"
                width: parent.width
                model: root.startupPagesModel
                textRole: "title"
                valueRole: "pageId"
                // The box lines up with the others; the list is as wide as
                // the titles need.
                measuredEntries: [root.startupPagesModel.longestTitle]
                Component.onCompleted: root._selectStoredStartupPage()
                onActivated: index => {
                    if (DataStore && index >= 0)
                        DataStore.setStartupFixedPageId(currentValue)
                }
            }
        }
    }

    SettingsSection {
        title: "Logging"

        SettingsRow {
            label: "Enable logging"
            controlWidth: root.controlColumnWidth
            SettingsSwitch {
                id: loggingEnabledSwitch
                objectName: "loggingEnabledSwitch"
                checked: GeneralPreferences.loggingEnabled
                onToggled: GeneralPreferences.loggingEnabled = checked
            }
        }
        SettingsRow {
            label: "Log size"
            controlWidth: root.controlColumnWidth
            SettingsSpinBox {
                id: logSizeSpinBox
                objectName: "logSizeSpinBox"
                from: 1
                to: 100
                editable: true
                enabled: GeneralPreferences.loggingEnabled
                value: GeneralPreferences.logSizeMb
                // The shown text keeps its " MB" while edited: the value is
                // read from the leading digits.
                validator: IntValidator { bottom: 1; top: 100 }
                valueFromText: (text, locale) => root._spinValueFromText(text, GeneralPreferences.logSizeMb, 1, 100)
                textFromValue: (value, locale) => value + " MB"
                onValueModified: {
                    if (value !== GeneralPreferences.logSizeMb)
                        GeneralPreferences.logSizeMb = value
                }
            }
        }
        Flow {
            // The location stands as wide as the page less 180 px: the
            // page is wide enough for it on one line.
            readonly property real neededWidth: Math.ceil(logLocationMetrics.advanceWidth) + 1 + 180
                                                - ThemeManager.spacingLarge - 2 * ThemeManager.spacingMedium
            Layout.fillWidth: true
            spacing: ThemeManager.spacingSmall

            TextMetrics {
                id: logLocationMetrics
                font: logLocationText.font
                text: logLocationText.text
            }

            Text {
                text: "Log location"
                textFormat: Text.PlainText
                color: ThemeManager.textSecondary
                font.pixelSize: ThemeManager.fontSizeNormal
            }
            // A path too long for the window breaks after a separator
            // where it can, not inside a name.
            Text {
                id: logLocationText
                objectName: "logLocationText"
                width: Math.max(0, root.width - 180)
                text: GeneralPreferences.logLocation
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: ThemeManager.text
                font.pixelSize: ThemeManager.fontSizeSmall
            }
        }
    }
}
