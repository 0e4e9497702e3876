pragma Singleton
import QtQuick

// Which block component shows a row of each type, made once per engine.
// A type with a component of its own loads the file of that name from
// blocks/, so a new block type needs only its file; while the file is not
// there, the row shows through the read-only stand-in and its stored form
// stays untouched. Every other type is a paragraph.
QtObject {
    id: registry

    readonly property var componentNames: ({
        "heading": "HeadingBlock", "todo": "TodoBlock", "image": "ImageBlock", "columns": "ColumnsBlock",
        "kanban": "KanbanBlock", "code": "CodeBlock", "quote": "QuoteBlock", "divider": "DividerBlock",
        "toggle": "ToggleBlock"
    })
    // The inputs each component takes from the row delegate.
    readonly property var inputsByName: ({
        "ParagraphBlock": ["content", "editor", "blockIndex", "multiBlockSelectionActive"],
        "HeadingBlock": ["content", "editor", "blockIndex", "multiBlockSelectionActive", "level"],
        "TodoBlock": ["content", "editor", "blockIndex", "multiBlockSelectionActive", "isChecked"],
        "QuoteBlock": ["content", "editor", "blockIndex", "multiBlockSelectionActive"],
        "CodeBlock": ["content", "editor", "blockIndex", "multiBlockSelectionActive", "codeLanguage"],
        "ToggleBlock": ["content", "editor", "blockIndex", "multiBlockSelectionActive", "isCollapsed"],
        "ImageBlock": ["content", "editor", "blockIndex"],
        "ColumnsBlock": ["content", "editor", "blockIndex"],
        "KanbanBlock": ["content", "editor", "blockIndex"],
        "DividerBlock": ["editor"],
        "ReadOnlyBlock": ["content", "editor", "blockIndex", "blockType"]
    })
    // Component signal, delegate signal.
    readonly property var forwardedSignals: [
        ["contentEdited", "contentEdited"], ["enterPressed", "blockEnterPressed"],
        ["backspaceOnEmpty", "blockBackspaceOnEmpty"], ["indentRequested", "requestIndent"],
        ["outdentRequested", "requestOutdent"], ["moveUpRequested", "requestMoveUp"],
        ["moveDownRequested", "requestMoveDown"], ["checkedToggled", "blockCheckedToggled"],
        ["collapseToggled", "blockCollapseToggled"], ["languageEdited", "languageEdited"],
        ["blockFocused", "blockFocused"]
    ]
    property var _cache: ({})

    // The wait before a touch drag over a block starts a selection (see
    // BlockSelectionDrag). Only delayed drags make one, so the rows share
    // this one component instead of holding their own.
    readonly property Component selectionDelayTimer: Component {
        Timer {
            property var drag: null
            interval: drag && drag.editor ? drag.editor.blockSelectDelayMs : 0
            repeat: false
            onTriggered: {
                if (drag)
                    drag._delayElapsed()
            }
        }
    }

    // The markup a paragraph renders: its task markers show as ballot boxes.
    function paragraphMarkdownForRender(content) {
        return (content || "").replace(/\[([\s xX])\]/g, (match, mark) =>
            (mark === "x" || mark === "X") ? "\u2611" : "\u2610")
    }

    // A heading's: its level (1, 2, or 3 for every other) as a marker.
    function headingMarkdownForRender(level, content) {
        const marker = level === 1 ? "#" : level === 2 ? "##" : "###"
        return marker + " " + registry.paragraphMarkdownForRender(content)
    }

    // Plain text as a text editor shows it wholly selected in this colour,
    // for a preview that stands in a selection.
    function selectedLookHtml(text, selectionColor) {
        const escaped = String(text).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
                                    .replace(/\n/g, "<br>")
        return "<span style=\"white-space:pre-wrap;background-color:" + selectionColor
               + ";color:#ffffff\">" + escaped + "</span>"
    }

    // {name, component} for a row type; component is null only when even the
    // stand-in cannot load.
    function forType(type) {
        const own = registry.componentNames[type]
        const name = own || "ParagraphBlock"
        const component = registry._load(name)
        if (component)
            return { name: name, component: component }
        return { name: "ReadOnlyBlock", component: registry._load("ReadOnlyBlock") }
    }

    // Whether the row delegate holds the text of a row of this type. A
    // board's text (its whole JSON) would be copied into script on every
    // write; its row hands it from the model to the board natively instead
    // (see Block).
    function rowHoldsContent(type) {
        return type !== "kanban"
    }

    // Whether a row of this type has a component of its own in the module.
    function hasOwnComponent(type) {
        const own = registry.componentNames[type]
        return own !== undefined && registry._load(own) !== null
    }

    // The parts of a row that show only now and then (Block's gutter, tint,
    // carets and selection press area) and the link menu and tool tip of a
    // text block: one component per engine for all rows, where one declared
    // in the row would cost every row its own. The name is the file's path
    // below this folder, without ".qml". A row makes a part with
    // createObject(row, { row: row }) (a text block: { block: block }), so
    // the part is its child and goes with it.
    function part(name) {
        return registry._loadFile(name)
    }

    function _load(name) {
        return registry._loadFile("blocks/" + name)
    }

    // The component of a file below this folder (its path without ".qml"),
    // made once per engine; null when it does not load.
    function _loadFile(path) {
        if (registry._cache[path] !== undefined)
            return registry._cache[path]
        const component = Qt.createComponent(Qt.resolvedUrl(path + ".qml"), Component.PreferSynchronous)
        const ready = component.status === Component.Ready ? component : null
        if (!ready && component.status === Component.Error && !component.errorString().includes("No such file"))
            console.warn("BlockComponents: " + path + " does not load:", component.errorString())
        registry._cache[path] = ready
        return ready
    }
}
