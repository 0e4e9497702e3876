// The native types and singletons as QML sees them: each one reachable under its module and doing its job.
import QtQuick
import QtTest
import vorn

TestCase {
    id: testCase
    name: "Registration"
    when: windowShown
    width: 400
    height: 300

    function initTestCase() {
        verify(DataStore.initialize())
    }

    function createObject(source) {
        return Qt.createQmlObject(source, testCase, "dynamic")
    }

    // The error text of a component that must not load.
    function loadError(source) {
        try {
            const object = createObject(source)
            object.destroy()
            return ""
        } catch (e) {
            return e.qmlErrors.map(err => err.message).join("; ")
        }
    }

    function test_dataStoreWorksOnTheTestDatabase() {
        verify(DataStore.initialize())
        verify(DataStore.schemaVersion >= 0)
        const id = DataStore.createNotebook("  From QML  ")
        compare(id.length, 36)
        compare(DataStore.getNotebook(id).name, "From QML")
        verify(DataStore.databasePath.endsWith("vorn.db"))
    }

    function test_singletonsAreSharedAcrossComponents() {
        const source = "import QtQml; import vorn; QtObject { property QtObject store: DataStore; "
                     + "property QtObject clipboard: Clipboard; property QtObject blocks: MarkdownBlocks; "
                     + "property QtObject diff: TextDiff }"
        const first = createObject(source)
        const second = createObject(source)
        verify(first.store !== null)
        verify(first.store === second.store)
        verify(first.store === DataStore)
        verify(first.clipboard === second.clipboard)
        verify(first.blocks === MarkdownBlocks)
        verify(first.diff === second.diff)
        first.destroy()
        second.destroy()
    }

    function test_markdownBlocksParse() {
        const blocks = MarkdownBlocks.parse("# Title\n\n- [ ] task\n")
        compare(blocks.length, 2)
        compare(blocks[0].blockType, "heading")
        compare(blocks[0].headingLevel, 1)
        compare(blocks[0].content, "Title")
        compare(blocks[1].blockType, "todo")
        compare(blocks[1].checked, false)
        compare(MarkdownBlocks.serializeContent(blocks), "# Title\n\n- [ ] task\n")
    }

    function test_cmarkSanitises() {
        const html = Cmark.toHtml("*hi* <script>alert(1)</script>")
        verify(html.indexOf("<em>hi</em>") >= 0, html)
        verify(html.indexOf("<script") < 0, html)
    }

    function test_textDiffRoundTrip() {
        const patch = TextDiff.computeContentPatch("a\nb\nc\n", "a\nB\nc\n")
        verify(patch.length > 0)
        compare(TextDiff.applyContentPatch("a\nb\nc\n", patch), "a\nB\nc\n")
        compare(TextDiff.computeContentPatch("same\n", "same\n"), "")
    }

    function test_inlineRichTextParse() {
        const parsed = InlineRichText.parse("**bold** rest")
        compare(parsed.text, "bold rest")
        compare(parsed.runs[0].start, 0)
        compare(parsed.runs[0].end, 4)
        compare(parsed.runs[0].attrs.bold, true)
    }

    function test_inlineFormattingWraps() {
        const result = InlineFormatting.wrapSelection("hello world", 0, 5, 5, "**", "**", false)
        compare(result.text, "**hello** world")
    }

    function test_clipboardText() {
        Clipboard.setText("copied from a test")
        compare(Clipboard.text(), "copied from a test")
    }

    function test_fontUtilsListsFamilies() {
        verify(FontUtils.systemFontFamilies().length > 0)
    }

    SignalSpy {
        id: grantedSpy
        target: AndroidUtils
        signalName: "permissionGranted"
    }
    SignalSpy {
        id: deniedSpy
        target: AndroidUtils
        signalName: "permissionDenied"
    }
    SignalSpy {
        id: cameraSpy
        target: AndroidUtils
        signalName: "cameraPermissionGranted"
    }

    function test_androidUtilsOnTheDesktop() {
        compare(AndroidUtils.isAndroid(), false)
        verify(AndroidUtils.hasPermission("android.permission.CAMERA"))
        verify(AndroidUtils.hasCameraPermission())
        grantedSpy.clear()
        AndroidUtils.requestPermission("android.permission.CAMERA")
        compare(grantedSpy.count, 1) // before the call returned
        compare(grantedSpy.signalArguments[0][0], "android.permission.CAMERA")
        cameraSpy.clear()
        AndroidUtils.requestCameraPermission()
        compare(cameraSpy.count, 1)
        compare(deniedSpy.count, 0)
    }

    TextEdit {
        id: edit
        text: "bold and plain"
    }

    function test_highlighterLeavesTextAndUndoAlone() {
        const highlighter = createObject("import vorn; InlineRichTextHighlighter {}")
        highlighter.document = edit.textDocument
        highlighter.runs = [{ "start": 0, "end": 4, "attrs": { "bold": true } }]
        wait(50) // the formats are applied in a later turn of the event loop
        compare(edit.text, "bold and plain")
        compare(edit.canUndo, false)
        compare(highlighter.runs.length, 1)
        highlighter.destroy()
    }

    function test_contextProperties() {
        compare(dududAdeSafeMode, false)
        compare(debugSyncUiEnabled, false)
    }

    Image {
        id: attachmentImage
        asynchronous: true
        sourceSize: Qt.size(200, 200)
    }

    function test_attachmentImageAtTheRequestedSize() {
        const id = DataStore.saveAttachmentFromDataUrl(testWideImageDataUrl)
        verify(id.length > 0)
        attachmentImage.source = "image://attachments/" + id
        tryCompare(attachmentImage, "status", Image.Ready, 5000)
        compare(attachmentImage.implicitWidth, 200)
        compare(attachmentImage.implicitHeight, 100)
    }

    function test_singletonsAreNotInTheControllerModule() {
        verify(loadError("import Vorn 1.0; InlineRichTextHighlighter {}") !== "")
        compare(loadError("import vorn 1.0; InlineRichTextHighlighter {}"), "")
    }

    function test_modelsUnderBothModules_data() {
        return [
            { tag: "BlockModel", type: "BlockModel" },
            { tag: "PageTreeModel", type: "PageTreeModel" },
            { tag: "SearchResultModel", type: "SearchResultModel" },
        ]
    }

    function test_modelsUnderBothModules(data) {
        compare(loadError("import Vorn 1.0; " + data.type + " {}"), "")
        compare(loadError("import vorn 1.0; " + data.type + " {}"), "")
    }

    function test_editorControllerOnlyInTheControllerModule() {
        compare(loadError("import Vorn 1.0; EditorController {}"), "")
        verify(loadError("import vorn 1.0; EditorController {}") !== "")
    }

    function test_blockModelLoadsPageTextFromQml() {
        const model = createObject("import Vorn 1.0; BlockModel {}")
        model.loadFromMarkdown("# Title\n\n- [ ] task\n")
        compare(model.count, 2)
        compare(model.serializeContentToMarkdown(), "# Title\n\n- [ ] task\n")
        model.destroy()
    }

    function test_syncControllersOnlyInTheControllerModule_data() {
        return [
            { tag: "SyncController", type: "SyncController" },
            { tag: "PairingController", type: "PairingController" },
        ]
    }

    function test_syncControllersOnlyInTheControllerModule(data) {
        compare(loadError("import Vorn 1.0; " + data.type + " {}"), "")
        verify(loadError("import vorn 1.0; " + data.type + " {}") !== "")
    }

    function test_snapshotBuilderIsOneSharedSingleton() {
        const source = "import QtQml; import vorn; QtObject { property QtObject builder: SyncSnapshotBuilder }"
        const first = createObject(source)
        const second = createObject(source)
        verify(first.builder !== null)
        verify(first.builder === second.builder)
        const base = SyncSnapshotBuilder.buildPayloadBase("Team")
        compare(base.v, 3)
        compare(base.workspaceId, "Team")
        compare(base.pages.length, 0)
        const chunks = SyncSnapshotBuilder.buildChunkedPayloads(base, { "pages": [{ "pageId": "p" }] }, true, 524288)
        compare(chunks.length, 1)
        compare(chunks[0].full, true)
        first.destroy()
        second.destroy()
    }

    function test_syncControllerDefaultsFromQml() {
        const controller = createObject("import Vorn 1.0; SyncController {}")
        compare(controller.syncing, false)
        compare(controller.configured, false)
        compare(controller.applyIncomingEnabled, true)
        compare(controller.localAutoSyncEnabled, true)
        compare(controller.pairingFlowActive, false)
        compare(controller.peers.length, 0)
        compare(controller.remoteCursorBlockIndex, -1)
        verify(controller.dataStore === DataStore)
        controller.destroy()
    }
}
