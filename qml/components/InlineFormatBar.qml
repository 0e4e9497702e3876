import QtQuick
import QtQuick.Controls
import vorn

// The format toolbar of the block editor. It knows nothing of the editor:
// every action reads the current block through getState, formats it with
// InlineRichText and hands the result to applyState. It keeps no formatting
// state of its own.
Item {
    id: bar

    property var getState: null
    property var applyState: null
    property bool collapsed: false
    readonly property bool _isMobile: Qt.platform.os === "android" || Qt.platform.os === "ios"
    readonly property int _mobileRowHeight: 44
    readonly property int _mobilePadding: 4
    readonly property int _desktopPadding: 4
    readonly property var textColors: [
        { name: "Black", value: "#000000" }, { name: "Gray", value: "#6b7280" },
        { name: "Red", value: "#dc2626" }, { name: "Orange", value: "#ea580c" },
        { name: "Green", value: "#16a34a" }, { name: "Blue", value: "#2563eb" },
        { name: "Purple", value: "#7c3aed" }
    ]
    readonly property var fontSizes: ["10", "12", "14", "16", "18", "20", "24", "32"]
    // The installed family the theme's font resolves to ("sans-serif" is
    // no family name the font list holds).
    readonly property string themeFontFamily: themeFontProbe.fontInfo.family

    Text {
        id: themeFontProbe
        visible: false
        font.family: ThemeManager.resolvedFontFamily
    }

    // The size boxes show the text's size, the theme's, until the user
    // picks one, and again whenever the theme's size changes. A theme size
    // that no entry holds is shown as it is, with no entry current.
    function _themeSizeIndex() { return bar.fontSizes.indexOf(String(ThemeManager.fontSizeNormal)) }
    function _sizeBoxText(box) {
        return box.currentIndex >= 0 ? box.currentText : String(ThemeManager.fontSizeNormal)
    }

    function bold() { bar._format({ type: "bold", toggle: true }, {}) }
    function italic() { bar._format({ type: "italic", toggle: true }, {}) }
    function underline() { bar._format({ type: "underline", toggle: true }, {}) }
    function strike() { bar._format({ type: "strike", toggle: true }, {}) }

    function fontFamily(family) {
        const name = family === undefined || family === null ? "" : String(family).trim()
        if (name === "")
            return
        bar._format({ type: "fontFamily", value: name }, { focusTarget: "toolbar" })
    }

    function fontSize(px) {
        const points = EditorText.fontSizePoints(px === undefined || px === null ? "" : String(px))
        if (points <= 0)
            return
        bar._format({ type: "fontSizePt", value: points }, { focusTarget: "toolbar" })
    }

    function textColor(hex) {
        const value = hex === undefined || hex === null ? "" : String(hex).trim()
        if (value === "")
            return
        bar._format({ type: "color", value: value }, {})
    }

    function link() {
        const state = bar._stateOrNull()
        if (!state)
            return
        const selStart = state.selectionStart === undefined ? -1 : state.selectionStart
        const selEnd = state.selectionEnd === undefined ? -1 : state.selectionEnd
        const caret = state.cursorPosition === undefined ? 0 : state.cursorPosition
        bar._apply(EditorText.markdownLinkEdit(state.text || "", selStart, selEnd, caret))
    }

    function _format(fmt, opts) {
        const state = bar._stateOrNull()
        if (!state)
            return
        const result = InlineRichText.applyFormat(state.text || "", state.runs || [],
                                                  state.selectionStart === undefined ? -1 : state.selectionStart,
                                                  state.selectionEnd === undefined ? -1 : state.selectionEnd,
                                                  state.cursorPosition === undefined ? 0 : state.cursorPosition,
                                                  fmt, state.typingAttrs || ({}))
        if (result && Object.keys(result).length > 0 && opts && opts.focusTarget)
            result.focusTarget = opts.focusTarget
        bar._apply(result)
    }

    function _stateOrNull() {
        const state = bar._safeCall(bar.getState, null)
        if (!state || state.text === undefined)
            return null
        return state
    }

    function _safeCall(fn, fallback) {
        if (typeof fn !== "function")
            return fallback
        try {
            return fn()
        } catch (e) {
            return fallback
        }
    }

    function _apply(result) {
        if (!result || Object.keys(result).length === 0 || typeof bar.applyState !== "function")
            return
        bar.applyState(result)
    }

    function scheduleLater(callback) {
        if (typeof dududAdeSafeMode !== "undefined" && dududAdeSafeMode)
            return
        Qt.callLater(function() { callback() })
    }

    implicitWidth: toolBar.implicitWidth
    implicitHeight: toolBar.implicitHeight

    ToolBar {
        id: toolBar
        focusPolicy: Qt.NoFocus
        readonly property int minWidth: bar._isMobile ? 0 : (bar.collapsed ? 0 : 400)
        readonly property real contentWidthNeeded: contentLoader.item ? Math.ceil(contentLoader.item.implicitWidth) : 220
        readonly property real contentWidthImplicit: contentLoader.item ? Math.ceil(contentLoader.item.implicitWidth) : 400
        readonly property int pad: bar._isMobile ? 2 * bar._mobilePadding : 2 * bar._desktopPadding
        x: bar._isMobile ? 0 : Math.round((bar.width - width) / 2)
        width: bar._isMobile ? bar.width : Math.min(bar.width, Math.max(minWidth, contentWidthNeeded + pad))
        implicitWidth: bar._isMobile ? bar.width : Math.max(minWidth, contentWidthImplicit + pad)
        implicitHeight: contentLoader.item ? contentLoader.item.implicitHeight + pad
                                           : (bar._isMobile ? bar._mobileRowHeight + pad : 32)
        padding: 0

        background: Rectangle {
            color: ThemeManager.surface
            border.width: 1
            border.color: ThemeManager.border
            radius: ThemeManager.radiusSmall
        }

        contentItem: Item {
            Loader {
                id: contentLoader
                x: bar._isMobile ? bar._mobilePadding : bar._desktopPadding
                y: x
                width: Math.max(0, toolBar.width - 2 * x)
                sourceComponent: bar._isMobile ? (bar.collapsed ? mobileCollapsed : mobileExpanded)
                                               : (bar.collapsed ? desktopCollapsed : desktopExpanded)
            }
        }
    }

    Menu {
        id: colorMenu
        objectName: "formatBarColorMenu"
        x: 0
        y: toolBar.height

        Instantiator {
            model: bar.textColors
            delegate: MenuItem {
                required property var modelData
                text: modelData.name
                focusPolicy: Qt.NoFocus
                onTriggered: bar.textColor(modelData.value)
            }
            onObjectAdded: (index, object) => colorMenu.insertItem(index, object)
            onObjectRemoved: (index, object) => colorMenu.removeItem(object)
        }
    }

    component BarButton: AbstractButton {
        id: button
        focusPolicy: Qt.NoFocus
        implicitHeight: 28
        implicitWidth: Math.max(28, label.implicitWidth + 16)
        property bool boldLabel: false
        property bool italicLabel: false
        contentItem: Text {
            id: label
            text: button.text
            textFormat: Text.PlainText
            color: ThemeManager.text
            font.bold: button.boldLabel
            font.italic: button.italicLabel
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: ThemeManager.radiusSmall
            color: button.pressed ? ThemeManager.surfaceActive : button.hovered ? ThemeManager.surfaceHover : "transparent"
        }
    }

    Component {
        id: desktopExpanded
        Item {
            // The widest the controls need side by side, at least 400; the
            // flow wraps them when the bar is narrower.
            implicitWidth: {
                let sum = 0
                let shown = 0
                for (let i = 0; i < flow.children.length; ++i) {
                    const child = flow.children[i]
                    const natural = Math.max(child.implicitWidth > 0 ? child.implicitWidth : 0,
                                             child.width > 0 ? child.width : 0)
                    if (!child.visible || natural <= 0)
                        continue
                    sum += Math.ceil(natural)
                    ++shown
                }
                return Math.max(400, sum + Math.max(0, shown - 1) * ThemeManager.spacingSmall)
            }
            implicitHeight: flow.implicitHeight

        Flow {
            id: flow
            width: parent.width
            spacing: ThemeManager.spacingSmall

            BarButton { objectName: "formatBarBold"; text: "B"; boldLabel: true; onClicked: bar.bold() }
            BarButton { objectName: "formatBarItalic"; text: "I"; italicLabel: true; onClicked: bar.italic() }
            BarButton { objectName: "formatBarUnderline"; text: "U"; onClicked: bar.underline() }
            BarButton { objectName: "formatBarStrike"; text: "S"; onClicked: bar.strike() }
            BarButton { objectName: "formatBarLink"; text: "Link"; onClicked: bar.link() }
            BarButton { objectName: "formatBarColor"; text: "Color"; onClicked: colorMenu.open() }
            ComboBox {
                id: familyBox
                objectName: "formatBarFontFamily"
                width: 220
                height: 28
                focusPolicy: Qt.StrongFocus
                model: FontUtils.systemFontFamilies()
                // Until the user picks one: the theme's font, not the first
                // family installed.
                Component.onCompleted: familyBox.currentIndex = Math.max(0, familyBox.find(bar.themeFontFamily))
                onActivated: {
                    bar.fontFamily(familyBox.textAt(familyBox.currentIndex))
                    bar.scheduleLater(function() { familyBox.forceActiveFocus() })
                }
            }
            ComboBox {
                id: sizeBox
                objectName: "formatBarFontSize"
                width: 90
                height: 28
                focusPolicy: Qt.StrongFocus
                model: bar.fontSizes
                displayText: bar._sizeBoxText(sizeBox)
                Component.onCompleted: sizeBox.currentIndex = bar._themeSizeIndex()
                Connections {
                    target: ThemeManager
                    function onFontSizeNormalChanged() { sizeBox.currentIndex = bar._themeSizeIndex() }
                }
                onActivated: {
                    bar.fontSize(sizeBox.textAt(sizeBox.currentIndex))
                    bar.scheduleLater(function() { sizeBox.forceActiveFocus() })
                }
            }
            BarButton { objectName: "formatBarCollapse"; text: "\u25B4"; onClicked: bar.collapsed = true }
        }
        }
    }

    Component {
        id: desktopCollapsed
        Row {
            height: 32
            spacing: ThemeManager.spacingSmall
            BarButton {
                objectName: "formatBarExpandLabel"
                anchors.verticalCenter: parent.verticalCenter
                text: "Formatting"
                onClicked: bar.collapsed = false
            }
            BarButton {
                objectName: "formatBarExpand"
                anchors.verticalCenter: parent.verticalCenter
                text: "\u25BE"
                onClicked: bar.collapsed = false
            }
        }
    }

    Component {
        id: mobileExpanded
        Flow {
            spacing: 4
            Button { text: "B"; font.bold: true; height: bar._mobileRowHeight; focusPolicy: Qt.NoFocus; onClicked: bar.bold() }
            Button { text: "I"; font.italic: true; height: bar._mobileRowHeight; focusPolicy: Qt.NoFocus; onClicked: bar.italic() }
            Button { text: "U"; height: bar._mobileRowHeight; focusPolicy: Qt.NoFocus; onClicked: bar.underline() }
            Button { text: "S"; height: bar._mobileRowHeight; focusPolicy: Qt.NoFocus; onClicked: bar.strike() }
            Button { text: "Color"; height: bar._mobileRowHeight; focusPolicy: Qt.NoFocus; onClicked: colorMenu.open() }
            Button { text: "^"; height: bar._mobileRowHeight; focusPolicy: Qt.NoFocus; onClicked: bar.collapsed = true }
            ComboBox {
                id: mobileFamily
                width: 200
                height: bar._mobileRowHeight
                focusPolicy: Qt.NoFocus
                model: [ThemeManager.fontFamily, ThemeManager.monoFontFamily, "Sans Serif", "Serif", "Monospace"]
                popup.z: 20000
                onActivated: bar.fontFamily(mobileFamily.currentText)
            }
            ComboBox {
                id: mobileSize
                width: 120
                height: bar._mobileRowHeight
                focusPolicy: Qt.NoFocus
                model: bar.fontSizes
                popup.z: 20000
                displayText: bar._sizeBoxText(mobileSize)
                Component.onCompleted: mobileSize.currentIndex = bar._themeSizeIndex()
                Connections {
                    target: ThemeManager
                    function onFontSizeNormalChanged() { mobileSize.currentIndex = bar._themeSizeIndex() }
                }
                onActivated: bar.fontSize(mobileSize.currentText)
            }
        }
    }

    Component {
        id: mobileCollapsed
        Row {
            height: bar._mobileRowHeight
            spacing: 4
            Text {
                height: bar._mobileRowHeight
                verticalAlignment: Text.AlignVCenter
                text: "Formatting"
                textFormat: Text.PlainText
                color: ThemeManager.text
            }
            Button { text: "v"; height: bar._mobileRowHeight; focusPolicy: Qt.NoFocus; onClicked: bar.collapsed = false }
        }
    }
}
