import QtQuick

// A stand-alone palette object with the same names as ThemeManager, at the
// base font sizes and without persistence. Nothing in the interface creates
// it; the look of the application comes from ThemeManager only.
QtObject {
    id: theme

    property string mode: "dark"
    readonly property bool isDark: mode === "dark"

    readonly property color background: isDark ? "#191919" : "#ffffff"
    readonly property color surface: isDark ? "#202020" : "#f7f7f7"
    readonly property color surfaceHover: isDark ? "#2d2d2d" : "#ebebeb"
    readonly property color surfaceActive: isDark ? "#373737" : "#e0e0e0"
    readonly property color border: isDark ? "#373737" : "#e0e0e0"
    readonly property color borderLight: isDark ? "#2d2d2d" : "#ebebeb"
    readonly property color text: isDark ? "#e6e6e6" : "#1a1a1a"
    readonly property color textSecondary: isDark ? "#9b9b9b" : "#6b6b6b"
    readonly property color textMuted: isDark ? "#6b6b6b" : "#9b9b9b"
    readonly property color textPlaceholder: isDark ? "#505050" : "#b0b0b0"
    readonly property color accent: "#2383e2"
    readonly property color accentHover: "#0077db"
    readonly property color accentLight: isDark ? "#202383e2" : "#152383e2"
    readonly property color remoteCursor: isDark ? "#ff5ca8" : "#b0005c"
    readonly property color success: "#2ea043"
    readonly property color danger: "#da3633"
    readonly property color codeBackground: isDark ? "#161616" : "#f5f5f5"
    readonly property color codeBorder: isDark ? "#303030" : "#e0e0e0"

    readonly property string fontFamily: "Inter, SF Pro Text, -apple-system, sans-serif"
    readonly property string monoFontFamily: "JetBrains Mono, SF Mono, Menlo, monospace"

    readonly property int fontSizeSmall: 12
    readonly property int fontSizeNormal: 14
    readonly property int fontSizeLarge: 16
    readonly property int fontSizeXLarge: 20
    readonly property int fontSizeH1: 30
    readonly property int fontSizeH2: 24
    readonly property int fontSizeH3: 20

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

    function toggleTheme() {
        mode = mode === "dark" ? "light" : "dark"
    }

    function setDarkMode() {
        mode = "dark"
    }

    function setLightMode() {
        mode = "light"
    }
}
