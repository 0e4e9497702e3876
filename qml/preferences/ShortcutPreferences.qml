pragma Singleton
import QtQuick

// The twelve key sequences the user can change, kept in the group
// "Shortcuts". Shortcuts bind their sequence to these properties, so a
// change takes effect at once. Nothing here validates a sequence.
Item {
    id: root

    readonly property bool settingsEnabled: Qt.application.name !== "vorn_qml_tests"

    property string newPageShortcut: "Ctrl+N"
    property string findShortcut: "Ctrl+F"
    property string toggleSidebarShortcut: "Ctrl+\\"
    property string focusPageTreeShortcut: "Ctrl+E"
    property string openSettingsShortcut: "Ctrl+Alt+S"
    property string showShortcutHelpShortcut: "Ctrl+Shift+?"
    property string focusDocumentEndShortcut: "Ctrl+End"
    property string boldShortcut: "Ctrl+B"
    property string italicShortcut: "Ctrl+I"
    property string underlineShortcut: "Ctrl+U"
    property string linkShortcut: "Ctrl+L"
    property string toggleFormatBarShortcut: "Ctrl+Shift+M"

    // In the order of declaration, which is also the settings page's order.
    readonly property var _names: [
        "newPageShortcut", "findShortcut", "toggleSidebarShortcut", "focusPageTreeShortcut",
        "openSettingsShortcut", "showShortcutHelpShortcut", "focusDocumentEndShortcut",
        "boldShortcut", "italicShortcut", "underlineShortcut", "linkShortcut",
        "toggleFormatBarShortcut"
    ]
    // The defaults, in the same order.
    readonly property var _defaults: [
        "Ctrl+N", "Ctrl+F", "Ctrl+\\", "Ctrl+E", "Ctrl+Alt+S", "Ctrl+Shift+?", "Ctrl+End",
        "Ctrl+B", "Ctrl+I", "Ctrl+U", "Ctrl+L", "Ctrl+Shift+M"
    ]
    // True while the stored values are being copied in, so that a partly
    // copied set is never mirrored back over the store.
    property bool _loading: false

    // Copies every stored sequence that differs into this object.
    function syncRootFromSettings() {
        const store = settingsLoader.item
        if (!store)
            return
        for (let i = 0; i < _names.length; ++i) {
            const stored = store.readString(_names[i], _defaults[i])
            if (root[_names[i]] !== stored)
                root[_names[i]] = stored
        }
    }

    // Writes every sequence of this object that differs from the store.
    function syncSettingsFromRoot() {
        const store = settingsLoader.item
        if (!store)
            return
        for (let i = 0; i < _names.length; ++i) {
            if (store.readString(_names[i], _defaults[i]) !== root[_names[i]])
                store.setValue(_names[i], root[_names[i]])
        }
    }

    Loader {
        id: settingsLoader
        active: root.settingsEnabled
        sourceComponent: PreferenceSettings {
            category: "Shortcuts"
        }
        onLoaded: {
            root._loading = true
            root.syncRootFromSettings()
            root._loading = false
        }
    }

    // Later changes go to the store; it is written only by this object, so
    // nothing flows back from it after loading.
    Connections {
        target: root
        enabled: settingsLoader.item !== null && !root._loading
        function onNewPageShortcutChanged() { root.syncSettingsFromRoot() }
        function onFindShortcutChanged() { root.syncSettingsFromRoot() }
        function onToggleSidebarShortcutChanged() { root.syncSettingsFromRoot() }
        function onFocusPageTreeShortcutChanged() { root.syncSettingsFromRoot() }
        function onOpenSettingsShortcutChanged() { root.syncSettingsFromRoot() }
        function onShowShortcutHelpShortcutChanged() { root.syncSettingsFromRoot() }
        function onFocusDocumentEndShortcutChanged() { root.syncSettingsFromRoot() }
        function onBoldShortcutChanged() { root.syncSettingsFromRoot() }
        function onItalicShortcutChanged() { root.syncSettingsFromRoot() }
        function onUnderlineShortcutChanged() { root.syncSettingsFromRoot() }
        function onLinkShortcutChanged() { root.syncSettingsFromRoot() }
        function onToggleFormatBarShortcutChanged() { root.syncSettingsFromRoot() }
    }
}
