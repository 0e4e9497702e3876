// A page written by a hostile peer: pictures, img tags and a link address pointing at a loopback HTTP server, and a 20000 pt span. Nothing is fetched, no line grows past 72 pt, and an edit elsewhere leaves those blocks byte for byte as they came.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "BlockTypesHostilePage"
    when: windowShown
    visible: true
    width: 900
    height: 1400

    EditorTestSupport {
        id: support
        testCase: testCase
    }

    Component {
        id: editorComponent
        BlockEditor {
            width: testCase.width
            height: testCase.height
        }
    }

    function initTestCase() {
        verify(DataStore.initialize())
    }

    function linkPoint(rendered) {
        for (let y = 2; y < rendered.height; y += 3) {
            for (let x = 0; x < rendered.width; x += 2) {
                if (rendered.linkAt(x, y) !== "")
                    return Qt.point(x + 1, y)
            }
        }
        return null
    }

    function test_hostilePage() {
        const server = testSupport.httpServerUrl
        const img = "<img src=\"" + server + "/tag.png\">"
        const huge = "<span style='font-size: 20000pt'>huge</span>"
        const hostileLinkAddress = server + "/<img src=" + server + "/tip.png>"
        // Each hostile block as the stored page holds it, one per line.
        const blocks = [
            "![](" + server + "/picture.png)",
            "![](" + server + "/sized.png \"vorn-w=300 vorn-h=200\")",
            "Paragraph " + img + " and " + huge,
            "# Heading " + img + " " + huge,
            "> Quote " + img + " " + huge,
            "- [ ] To-do <a href='" + hostileLinkAddress.replace(/</g, "&lt;").replace(/>/g, "&gt;") + "'>peer</a> " + huge,
            "<details><summary>Toggle " + huge + "</summary></details>",
            // The codec writes ">" inside JSON as \u003e.
            "<!-- vorn-columns v1 {\"cols\":[\"" + img.replace(/"/g, "\\\"").replace(">", "\\u003e") + "\",\"x\"]} -->"
        ]
        const text = "Mine\n\n" + blocks.join("\n\n") + "\n"
        const id = support.makePage(text)
        compare(support.stored(id), text)
        const editor = createTemporaryObject(editorComponent, testCase)
        editor.loadPage(id)
        waitForRendering(editor)
        compare(support.types(editor), ["paragraph", "image", "image", "paragraph", "heading", "quote", "todo",
                                        "toggle", "columns"])
        const contentsBefore = support.contents(editor)

        // Rendered and editing layers stay within 72 pt (96 px) lines.
        for (const row of [3, 4, 5, 6]) {
            const block = support.delegate(editor, row).blockControl
            verify(block.renderedLayer.visible)
            verify(block.renderedLayer.implicitHeight < 200, "row " + row + " rendered " + block.renderedLayer.implicitHeight)
        }
        for (const row of [3, 4, 5, 6, 7]) {
            support.focusRow(editor, row)
            const control = support.delegate(editor, row).textControl
            wait(20)
            verify(control.contentHeight < 200, "row " + row + " editing " + control.contentHeight)
        }
        testCase.forceActiveFocus()

        // The link's address shows in the tool tip as text, after 1500 ms.
        const todo = support.delegate(editor, 6).blockControl
        tryVerify(() => todo.renderedLayer.visible, 1000)
        const point = linkPoint(todo.renderedLayer)
        verify(point)
        mouseMove(todo.renderedLayer, point.x, point.y)
        mouseMove(todo.renderedLayer, point.x + 1, point.y)
        tryVerify(() => findChild(todo, "linkToolTip") && findChild(todo, "linkToolTip").visible, 2500)
        const tip = findChild(todo, "linkToolTip")
        compare(tip.contentItem.textFormat, Text.PlainText)
        verify(tip.contentItem.text.indexOf("<img") >= 0, tip.contentItem.text)
        waitForRendering(editor)
        wait(300)
        compare(testSupport.httpRequestCount, 0)

        // An edit elsewhere saves the page; the peer's blocks are unchanged.
        support.focusRow(editor, 0)
        support.typeText(" too")
        editor.flushIfDirty()
        compare(support.contents(editor).slice(1), contentsBefore.slice(1))
        const stored = support.stored(id)
        verify(stored.startsWith("Mine too\n\n"), stored)
        for (const line of blocks)
            verify(stored.indexOf(line) >= 0, "kept: " + line + " IN: " + JSON.stringify(stored))
        compare(testSupport.httpRequestCount, 0)
    }
}
