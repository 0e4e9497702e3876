pragma Singleton
import QtQuick
import vorn

// The one theme of the interface: the palette of both modes, the font
// families, the scaled font sizes and the layout metrics. Components bind to
// these, so a change of mode or font scale restyles everything at once. The
// two user choices persist in the group "Appearance".
Item {
    id: root

    enum Mode {
        Dark,
        Light,
        System
    }

    enum FontScale {
        Small,
        Medium,
        Large
    }

    property int currentMode: ThemeManager.Dark
    property int fontSizeScale: ThemeManager.Medium

    // System mode shows the dark palette, as does any unknown number.
    readonly property bool isDark: currentMode !== ThemeManager.Light
    readonly property real fontMultiplier: fontSizeScale === ThemeManager.Small ? 0.9
                                         : fontSizeScale === ThemeManager.Large ? 1.15 : 1.0
    readonly property bool settingsEnabled: Qt.application.name !== "vorn_qml_tests"

    readonly property color background: isDark ? "#191919" : "#ffffff"
    readonly property color surface: isDark ? "#202020" : "#f7f7f7"
    readonly property color surfaceHover: isDark ? "#2d2d2d" : "#ebebeb"
    readonly property color surfaceActive: isDark ? "#373737" : "#e0e0e0"
    readonly property color border: isDark ? "#373737" : "#e0e0e0"
    readonly property color borderLight: isDark ? "#2d2d2d" : "#ebebeb"
    readonly property color text: isDark ? "#e6e6e6" : "#1a1a1a"
    readonly property color textSecondary: isDark ? "#9b9b9b" : "#666666"
    readonly property color textMuted: isDark ? "#6b6b6b" : "#999999"
    readonly property color textPlaceholder: isDark ? "#505050" : "#b0b0b0"
    readonly property color accent: "#2383e2"
    readonly property color accentHover: "#0077db"
    readonly property color accentLight: "#202383e2"
    readonly property color remoteCursor: isDark ? "#ff5ca8" : "#b0005c"
    readonly property color success: "#2ea043"
    readonly property color danger: "#da3633"
    readonly property color codeBackground: isDark ? "#161616" : "#f5f5f5"
    readonly property color codeBorder: isDark ? "#303030" : "#ddd"

    readonly property string fontFamily: "Inter, SF Pro Text, -apple-system, BlinkMacSystemFont, sans-serif"
    readonly property string monoFontFamily: "JetBrains Mono, SF Mono, Menlo, Consolas, monospace"
    // font.family takes a single family: the first of each list that is
    // installed, else the list's generic last entry.
    readonly property string resolvedFontFamily: _firstInstalledFamily(fontFamily)
    readonly property string resolvedMonoFontFamily: _firstInstalledFamily(monoFontFamily)

    readonly property int fontSizeSmall: _scaled(12)
    readonly property int fontSizeNormal: _scaled(14)
    readonly property int fontSizeLarge: _scaled(16)
    readonly property int fontSizeXLarge: _scaled(20)
    // The font of body text, made once: text rows bind to it by the thousand.
    readonly property font bodyFont: Qt.font({ family: resolvedFontFamily, pixelSize: fontSizeNormal })
    readonly property int fontSizeH1: _scaled(30)
    readonly property int fontSizeH2: _scaled(24)
    readonly property int fontSizeH3: _scaled(20)

    readonly property int spacingTiny: 4
    readonly property int spacingSmall: 8
    readonly property int spacingMedium: 12
    readonly property int spacingLarge: 16
    readonly property int spacingXLarge: 24
    readonly property int spacingXXLarge: 32
    readonly property int radiusSmall: 4
    readonly property int radiusMedium: 6
    readonly property int radiusLarge: 8
    readonly property int sidebarWidth: 240
    readonly property int sidebarCollapsedWidth: 48
    readonly property int editorMaxWidth: 720
    readonly property int blockIndent: 24

    function setMode(mode) {
        currentMode = mode
    }

    function setFontScale(scale) {
        fontSizeScale = scale
    }

    // Halves round up (30 × 1.15 = 34.5 gives 35).
    function _scaled(base) {
        return Math.round(base * fontMultiplier)
    }

    // Rendered markup paints a link in the application palette's link colour
    // (pure blue) unless the link names a colour of its own: the accent.
    function themedLinks(html) {
        return String(html || "").replace(/<a href=/g, '<a style="color:' + root.accent + '" href=')
    }

    function _firstInstalledFamily(list) {
        const names = list.split(",").map(name => name.trim()).filter(name => name.length > 0)
        const installed = FontUtils.systemFontFamilies()
        for (const name of names) {
            if (installed.indexOf(name) >= 0)
                return name
        }
        return names.length > 0 ? names[names.length - 1] : ""
    }

    Loader {
        id: settingsLoader
        active: root.settingsEnabled
        sourceComponent: PreferenceSettings {
            category: "Appearance"
        }
        onLoaded: {
            root.currentMode = item.readInt("themeMode", ThemeManager.Dark)
            root.fontSizeScale = item.readInt("fontScale", ThemeManager.Medium)
        }
    }

    // Later changes go to the store; it is written only by this object, so
    // nothing flows back from it after loading.
    Connections {
        target: root
        enabled: settingsLoader.item !== null
        function onCurrentModeChanged() {
            settingsLoader.item.writeInt("themeMode", root.currentMode)
        }
        function onFontSizeScaleChanged() {
            settingsLoader.item.writeInt("fontScale", root.fontSizeScale)
        }
    }
}
