pragma Singleton
import QtQuick
import QtCore

// The general preferences, kept in the group "General". The file logger
// reads "loggingEnabled" and "logSizeMb" from the same store itself, so their
// types and defaults here must match its own.
Item {
    id: root

    readonly property bool settingsEnabled: Qt.application.name !== "vorn_qml_tests"

    property bool jumpToNewPageOnCreate: true
    property bool rememberWindowPositionOnStartup: true
    property bool pageTreeTypeaheadCaseSensitive: false
    property string pageTreeTitleDisplayMode: "wrap"
    property bool loggingEnabled: true
    property int logSizeMb: 5
    property int viewHistoryDepth: 50

    // The file the logger writes; empty when the platform has no
    // application-local data folder.
    readonly property string logLocation: {
        const folder = _localPath(StandardPaths.writableLocation(StandardPaths.AppLocalDataLocation))
        return folder.length > 0 ? folder + "/logs/vorn.log" : ""
    }

    function _localPath(url) {
        const text = url ? url.toString() : ""
        if (!text.startsWith("file://"))
            return text
        let path = decodeURIComponent(text.substring("file://".length))
        if (/^\/[A-Za-z]:/.test(path))
            path = path.substring(1) // "file:///C:/..." on Windows
        return path
    }

    function _titleDisplayMode(value) {
        return value === "truncate" ? "truncate" : "wrap"
    }

    // Zero and a non-number count as the default 50; at least 1.
    function _historyDepth(value) {
        const number = parseInt(value, 10)
        if (isNaN(number) || number === 0)
            return 50
        return Math.max(1, number)
    }

    Loader {
        id: settingsLoader
        active: root.settingsEnabled
        sourceComponent: PreferenceSettings {
            category: "General"
        }
        onLoaded: {
            root.jumpToNewPageOnCreate = item.readBool("jumpToNewPageOnCreate", true)
            root.rememberWindowPositionOnStartup = item.readBool("rememberWindowPositionOnStartup", true)
            root.pageTreeTypeaheadCaseSensitive = item.readBool("pageTreeTypeaheadCaseSensitive", false)
            root.pageTreeTitleDisplayMode = root._titleDisplayMode(item.readString("pageTreeTitleDisplayMode", "wrap"))
            root.loggingEnabled = item.readBool("loggingEnabled", true)
            root.logSizeMb = item.readInt("logSizeMb", 5)
            root.viewHistoryDepth = root._historyDepth(item.readString("viewHistoryDepth", "50"))
        }
    }

    // Later changes go to the store; it is written only by this object, so
    // nothing flows back from it after loading.
    Connections {
        target: root
        enabled: settingsLoader.item !== null
        function onJumpToNewPageOnCreateChanged() {
            settingsLoader.item.writeBool("jumpToNewPageOnCreate", root.jumpToNewPageOnCreate)
        }
        function onRememberWindowPositionOnStartupChanged() {
            settingsLoader.item.writeBool("rememberWindowPositionOnStartup", root.rememberWindowPositionOnStartup)
        }
        function onPageTreeTypeaheadCaseSensitiveChanged() {
            settingsLoader.item.writeBool("pageTreeTypeaheadCaseSensitive", root.pageTreeTypeaheadCaseSensitive)
        }
        function onPageTreeTitleDisplayModeChanged() {
            settingsLoader.item.writeString("pageTreeTitleDisplayMode", root._titleDisplayMode(root.pageTreeTitleDisplayMode))
        }
        function onLoggingEnabledChanged() {
            settingsLoader.item.writeBool("loggingEnabled", root.loggingEnabled)
        }
        function onLogSizeMbChanged() {
            settingsLoader.item.writeInt("logSizeMb", root.logSizeMb)
        }
        function onViewHistoryDepthChanged() {
            const store = settingsLoader.item
            if (store.readString("viewHistoryDepth", "") !== String(root.viewHistoryDepth))
                store.setValue("viewHistoryDepth", root._historyDepth(root.viewHistoryDepth))
        }
    }
}
