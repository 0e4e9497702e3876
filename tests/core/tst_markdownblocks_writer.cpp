// Protects the text that blocks are written as: stored page text and the clipboard form.

#include "MarkdownBlocks.h"

#include <QJSEngine>
#include <QtTest>

#include <climits>

using namespace vorn::ui;
using markdown_blocks::make_block;

namespace {

// Gives only a type and a text, so depth, checked, collapsed, language and level stay at
// make_block's defaults. Nothing is escaped here, which lets rows pass text that looks like a
// heading or a header line.
QVariantMap paragraph(const QString& content) { return make_block(QStringLiteral("paragraph"), content); }

// Takes the type name unchecked, so a row can also hand the writer a name it does not know.
QVariantMap typed(const QString& type, const QString& content) { return make_block(type, content); }

} // namespace

// The tests pin exact output, down to single spaces and line feeds, because stored pages and the
// clipboard depend on it. Most cases are rows of one table, and each row is checked against both
// serializeContent and serialize. The other tests cover what the table can't show: the two empty
// lists, loosely typed values, and calls through the meta-object and script.
class TestMarkdownBlocksWriter : public QObject {
    Q_OBJECT

private slots:
    void headerLine();
    void emptyLists();
    void serializeContent_data();
    void serializeContent();
    void serializePutsHeaderFirst();
    void convertsValuesFromSql();
    void nonMapElementIsAnEmptyParagraph();
    void ignoresOtherKeys();
    void invokablesForward();
    void singletonIsOneNativeInstance();
    void scriptCallers();
};

void TestMarkdownBlocksWriter::headerLine()
{
    QCOMPARE(MarkdownBlocks::headerLine(), QStringLiteral("<!-- vorn-blocks v1 -->"));
    // The length counts the characters of the line alone. No line feed is part of it, so callers
    // add their own.
    QCOMPARE(MarkdownBlocks::headerLine().size(), 23);
}

// No blocks and one empty paragraph give the same text, so the two can't be told apart once
// written. With the header there is one line feed in total, not one for the header and another for
// the content.
void TestMarkdownBlocksWriter::emptyLists()
{
    const QString header = MarkdownBlocks::headerLine();
    QCOMPARE(markdown_blocks::serializeContent({}), QStringLiteral("\n"));
    QCOMPARE(markdown_blocks::serialize({}), header + QStringLiteral("\n"));
    const QVariantList oneEmpty{paragraph(QString())};
    QCOMPARE(markdown_blocks::serializeContent(oneEmpty), QStringLiteral("\n"));
    QCOMPARE(markdown_blocks::serialize(oneEmpty), header + QStringLiteral("\n"));
}

void TestMarkdownBlocksWriter::serializeContent_data()
{
    QTest::addColumn<QVariantList>("blocks");
    QTest::addColumn<QString>("expected");

    // The level is make_block's last argument, after depth, checked, collapsed and language, so
    // all of these must be filled in to reach it.
    auto heading = [](int level) { return make_block("heading", "T", 0, false, false, {}, level); };
    auto todo = [](int depth, bool checked) { return make_block("todo", "x", depth, checked); };
    auto code = [](const QString& content, const QString& language) {
        return make_block("code", content, 0, false, false, language);
    };
    // The content holds a closing summary tag so that the toggle rows show it is written through
    // unescaped.
    auto toggle = [](bool collapsed) { return make_block("toggle", "a </summary> b", 0, false, collapsed); };
    // Asked from the code under test rather than spelled out, so the kanban row still holds if the
    // default board changes.
    const QString defaultBoard = markdown_blocks::default_kanban_json();

    // Blocks are joined by two line feeds and the page ends with one.
    QTest::newRow("two paragraphs") << QVariantList{paragraph("a"), paragraph("b")} << "a\n\nb\n";
    // An empty paragraph still takes its place in the join: "a", "" and "b" leave two separators
    // in a row, four line feeds in all.
    QTest::newRow("empty paragraph between")
        << QVariantList{paragraph("a"), paragraph(""), paragraph("b")} << "a\n\n\n\nb\n";
    // Trailing empty paragraphs are dropped before joining, so reading this page back can't
    // restore them.
    QTest::newRow("empty paragraphs at the end vanish")
        << QVariantList{paragraph("a"), paragraph(""), paragraph("")} << "a\n";
    QTest::newRow("empty paragraph first") << QVariantList{paragraph(""), paragraph("a")} << "\n\na\n";
    // The closing line feed is added even when the content already ends with one, so the content's
    // own is not lost.
    QTest::newRow("last content ends with a line feed") << QVariantList{paragraph("a\n")} << "a\n\n";
    QTest::newRow("paragraph unchanged") << QVariantList{paragraph("  # not a heading\n- x  ")}
                                         << "  # not a heading\n- x  \n";

    // Levels are held between 1 and 3: 0 and -3 become one mark, 5 becomes three.
    QTest::newRow("heading 0") << QVariantList{heading(0)} << "# T\n";
    QTest::newRow("heading -3") << QVariantList{heading(-3)} << "# T\n";
    QTest::newRow("heading 1") << QVariantList{heading(1)} << "# T\n";
    QTest::newRow("heading 2") << QVariantList{heading(2)} << "## T\n";
    QTest::newRow("heading 3") << QVariantList{heading(3)} << "### T\n";
    QTest::newRow("heading 5") << QVariantList{heading(5)} << "### T\n";
    // Only the first line gets the marks. The second line is written below as it is.
    QTest::newRow("heading with line feed") << QVariantList{make_block("heading", "a\nb", 0, false, false, {}, 2)}
                                            << "## a\nb\n";

    // Each depth step is two spaces, so depth 2 indents by four.
    QTest::newRow("todo depth 2 checked") << QVariantList{todo(2, true)} << "    - [x] x\n";
    QTest::newRow("todo depth -1") << QVariantList{todo(-1, false)} << "- [ ] x\n";
    QTest::newRow("todo depth 0") << QVariantList{todo(0, false)} << "- [ ] x\n";
    // The editor model keeps at most 64 levels; older rows may hold anything.
    QTest::newRow("todo depth 64") << QVariantList{todo(64, false)} << QString(128, u' ') + "- [ ] x\n";
    QTest::newRow("todo depth 65 written at 64") << QVariantList{todo(65, false)} << QString(128, u' ') + "- [ ] x\n";
    // Doubling this depth for the indent would overflow an int, so the limit of 64 has to apply
    // before the multiplication.
    QTest::newRow("todo depth 2147483647 written at 64") << QVariantList{todo(INT_MAX, true)}
                                                         << QString(128, u' ') + "- [x] x\n";
    // A depth that arrives as text is converted first and then limited like a number. The missing
    // checked key counts as unchecked.
    QTest::newRow("todo depth 2147483647 as SQL text")
        << QVariantList{QVariantMap{{"blockType", "todo"}, {"content", "x"}, {"depth", "2147483647"}}}
        << QString(128, u' ') + "- [ ] x\n";

    // Trailing line feeds of the list are cut and the page's closing one added, while the inner
    // indent stays.
    QTest::newRow("bulleted") << QVariantList{typed("bulleted", "- a\n  - b\n\n")} << "- a\n  - b\n";
    // Only line feeds are cut from the end. A carriage return before them is content and stays.
    QTest::newRow("bulleted keeps carriage return") << QVariantList{typed("bulleted", "- a\r\n")} << "- a\r\n";

    // Even empty code keeps one empty line between its fences.
    QTest::newRow("code empty with language") << QVariantList{code("", "js")} << "```js\n\n```\n";
    QTest::newRow("code loses trailing line feeds") << QVariantList{code("a\n\n", "")} << "```\na\n```\n";
    QTest::newRow("code keeps inner lines") << QVariantList{code("a\n\nb", "c++")} << "```c++\na\n\nb\n```\n";

    // Each line gets "> ", the empty middle one too, which leaves a space at its end.
    QTest::newRow("quote lines") << QVariantList{typed("quote", "a\n\nb")} << "> a\n> \n> b\n";
    QTest::newRow("quote empty") << QVariantList{typed("quote", "")} << "> \n";
    // Unlike code and bulleted lists, a quote keeps its trailing line feed: "a\n" is two lines,
    // and the second is written as an empty quote line.
    QTest::newRow("quote trailing line feed") << QVariantList{typed("quote", "a\n")} << "> a\n> \n";

    QTest::newRow("divider ignores content") << QVariantList{typed("divider", "ignored")} << "---\n";

    QTest::newRow("toggle open") << QVariantList{toggle(false)}
                                 << "<details open><summary>a </summary> b</summary></details>\n";
    QTest::newRow("toggle collapsed") << QVariantList{toggle(true)}
                                      << "<details><summary>a </summary> b</summary></details>\n";

    // The width goes into the image's title text, and a height of 0 is left out.
    QTest::newRow("image") << QVariantList{typed("image", R"({"src":"image://attachments/abc","w":640,"h":0})")}
                           << "![](image://attachments/abc \"vorn-w=640\")\n";

    // Content of nothing but white space counts as missing and is replaced by two empty columns.
    QTest::newRow("columns default") << QVariantList{typed("columns", "  \n ")}
                                     << "<!-- vorn-columns v1 {\"cols\":[\"\",\"\"]} -->\n";
    // Only the outer white space goes. The space after the colon stays, so the JSON is not parsed
    // and written anew.
    QTest::newRow("columns trimmed") << QVariantList{typed("columns", " {\"cols\": [\"a\"]}\n")}
                                     << "<!-- vorn-columns v1 {\"cols\": [\"a\"]} -->\n";
    QTest::newRow("columns unchecked") << QVariantList{typed("columns", "not json")}
                                       << "<!-- vorn-columns v1 not json -->\n";
    QTest::newRow("kanban default") << QVariantList{typed("kanban", "")}
                                    << "<!-- vorn-kanban v1 " + defaultBoard + " -->\n";
    QTest::newRow("kanban trimmed") << QVariantList{typed("kanban", "\t{\"columns\":[]} ")}
                                    << "<!-- vorn-kanban v1 {\"columns\":[]} -->\n";
    // A ">" of the JSON could end the comment early: "-->" or "--!>".
    QTest::newRow("columns with > written as \\u003e")
        << QVariantList{typed("columns", R"({"cols":["x --> <b>y</b>","--!>"]})")}
        << R"(<!-- vorn-columns v1 {"cols":["x --\u003e <b\u003ey</b\u003e","--!\u003e"]} -->)" "\n";
    QTest::newRow("kanban with > written as \\u003e")
        << QVariantList{typed("kanban", R"({"columns":[{"cards":["x --> <b>y</b>"],"title":">"}]})")}
        << R"(<!-- vorn-kanban v1 {"columns":[{"cards":["x --\u003e <b\u003ey</b\u003e"],"title":"\u003e"}]} -->)" "\n";
    // The replacement works on plain text, so it applies even where the content is not JSON.
    // Inside a JSON string the escape stands for the same character, so a parser gets the original
    // back.
    QTest::newRow("unchecked columns with >") << QVariantList{typed("columns", "a > b")}
                                              << "<!-- vorn-columns v1 a \\u003e b -->\n";

    // The fallback title is for a missing bar only. With a bar and nothing after it, as in "id|",
    // the title stays empty.
    QTest::newRow("link without bar") << QVariantList{typed("link", "abc")} << "[Untitled](vorn://page/abc)\n";
    QTest::newRow("link with title") << QVariantList{typed("link", "abc|My page")} << "[My page](vorn://page/abc)\n";
    QTest::newRow("link third piece dropped") << QVariantList{typed("link", "id|T|x")} << "[T](vorn://page/id)\n";
    QTest::newRow("link empty") << QVariantList{typed("link", "")} << "[Untitled](vorn://page/)\n";
    QTest::newRow("link empty title") << QVariantList{typed("link", "id|")} << "[](vorn://page/id)\n";
    // Guards against filling placeholders one after another: the title "%1" put in first would
    // then be taken for a placeholder and replaced by the id.
    QTest::newRow("link percent signs") << QVariantList{typed("link", "%2|%1")} << "[%1](vorn://page/%2)\n";

    // Type names are matched with their case, so "Heading" is unknown and its content is written
    // like a paragraph's.
    QTest::newRow("unknown type") << QVariantList{typed("Heading", "## kept")} << "## kept\n";
    QTest::newRow("no type") << QVariantList{QVariantMap{{"content", "only"}}} << "only\n";
    QTest::newRow("empty map") << QVariantList{QVariantMap{}, paragraph("a")} << "\n\na\n";
    // The readers skip a first header line, so a page that starts with one
    // gets its own header in front.
    QTest::newRow("first block holding the header line")
        << QVariantList{paragraph("<!-- vorn-blocks v1 -->\nx"), paragraph("a")}
        << "<!-- vorn-blocks v1 -->\n<!-- vorn-blocks v1 -->\nx\n\na\n";
    // Blank text before the header line and spaces around it don't hide it, so this page also gets
    // a header in front.
    QTest::newRow("header line after a blank first block")
        << QVariantList{paragraph(" "), paragraph(" <!-- vorn-blocks v1 --> ")}
        << "<!-- vorn-blocks v1 -->\n \n\n <!-- vorn-blocks v1 --> \n";
    // Other text comes first here, so the later header line is plain content and nothing is added.
    QTest::newRow("header line in a later block") << QVariantList{paragraph("a"), paragraph("<!-- vorn-blocks v1 -->")}
                                                  << "a\n\n<!-- vorn-blocks v1 -->\n";

    QTest::newRow("mixed page")
        << QVariantList{heading(1), paragraph("Intro"), todo(1, false), typed("divider", ""), code("x", "")}
        << "# T\n\nIntro\n\n  - [ ] x\n\n---\n\n```\nx\n```\n";
}

void TestMarkdownBlocksWriter::serializeContent()
{
    QFETCH(QVariantList, blocks);
    QFETCH(QString, expected);
    QCOMPARE(markdown_blocks::serializeContent(blocks), expected);
    // The clipboard form is the header line and the blocks' text, which is
    // also what a page text that needs a header of its own holds.
    const QString header = MarkdownBlocks::headerLine() + "\n";
    // Rows whose expected text already starts with the header must not get a second one from
    // serialize. For all other rows serialize puts exactly one in front.
    QCOMPARE(markdown_blocks::serialize(blocks), expected.startsWith(header) ? expected : header + expected);
}

void TestMarkdownBlocksWriter::serializePutsHeaderFirst()
{
    const QVariantList blocks{paragraph(""), paragraph("a")};
    // The first line feed ends the header line. The other two separate the empty first paragraph
    // from "a".
    QCOMPARE(markdown_blocks::serialize(blocks), "<!-- vorn-blocks v1 -->\n\n\na\n");
    QCOMPARE(markdown_blocks::serialize({paragraph("a"), paragraph("")}), "<!-- vorn-blocks v1 -->\na\n");
}

// Stored values may come as text, as 64-bit integers or as null, so the writer has to convert
// them: "1" indents by one step, 1 ticks the box, "2" gives two marks, "true" collapses.
void TestMarkdownBlocksWriter::convertsValuesFromSql()
{
    const QVariantMap todo{{"blockType", "todo"}, {"content", "x"}, {"depth", QStringLiteral("1")},
                           {"checked", qlonglong(1)}};
    const QVariantMap heading{{"blockType", "heading"}, {"content", "h"}, {"headingLevel", QStringLiteral("2")}};
    const QVariantMap toggle{{"blockType", "toggle"}, {"content", "t"}, {"collapsed", QStringLiteral("true")}};
    // Null content and null language act as empty strings, so the result is a bare fence around an
    // empty line.
    const QVariantMap code{{"blockType", "code"}, {"content", QVariant()}, {"language", QVariant()}};
    QCOMPARE(markdown_blocks::serializeContent({todo, heading, toggle, code}),
             "  - [x] x\n\n## h\n\n<details><summary>t</summary></details>\n\n```\n\n```\n");
}

void TestMarkdownBlocksWriter::nonMapElementIsAnEmptyParagraph()
{
    // The number is not turned into the text "42". It keeps its place as an empty block, hence the
    // two line feeds before "a".
    QCOMPARE(markdown_blocks::serializeContent({QVariant(42), paragraph("a")}), "\n\na\n");
    QCOMPARE(markdown_blocks::serializeContent({QStringLiteral("text")}), "\n");
}

// Keys the writer does not use, such as a record's id or position, must not leak into the text.
void TestMarkdownBlocksWriter::ignoresOtherKeys()
{
    QVariantMap block = paragraph("a");
    block.insert("blockId", "0f6d2a3c-1111-4222-8333-444455556666");
    block.insert("sortOrder", 3);
    block.insert("start", 10);
    QCOMPARE(markdown_blocks::serializeContent({block}), "a\n");
}

void TestMarkdownBlocksWriter::invokablesForward()
{
    MarkdownBlocks codec;
    const QVariantList blocks{paragraph("a"), make_block("todo", "t", 0, true)};
    QCOMPARE(codec.serializeContent(blocks), markdown_blocks::serializeContent(blocks));
    QCOMPARE(codec.serialize(blocks), markdown_blocks::serialize(blocks));

    QString text;
    // Calls by name through the meta-object, as QML does. The call returns false if no invokable
    // method has this name and signature.
    QVERIFY(QMetaObject::invokeMethod(&codec, "serializeContent", Q_RETURN_ARG(QString, text),
                                      Q_ARG(QVariantList, blocks)));
    QCOMPARE(text, "a\n\n- [x] t\n");
}

void TestMarkdownBlocksWriter::singletonIsOneNativeInstance()
{
    // Both engine arguments may be null, and each call returns the same object.
    MarkdownBlocks* first = MarkdownBlocks::create(nullptr, nullptr);
    QVERIFY(first);
    QCOMPARE(MarkdownBlocks::create(nullptr, nullptr), first);
    QVERIFY(!first->parent());
}

// Records made by QML are script objects: numbers arrive as doubles, and
// the readers' records must read back as plain script values.
void TestMarkdownBlocksWriter::scriptCallers()
{
    MarkdownBlocks codec;
    QJSEngine engine;
    // The codec lives on the stack, so the engine's garbage collector must not own it. Ownership
    // is set before the object is wrapped.
    QJSEngine::setObjectOwnership(&codec, QJSEngine::CppOwnership);
    engine.globalObject().setProperty("MarkdownBlocks", engine.newQObject(&codec));

    // The last record has no blockType and is written as a paragraph, and its blockId is ignored.
    const QJSValue text = engine.evaluate(
        "MarkdownBlocks.serializeContent([{blockType: 'todo', content: 'x', checked: true, depth: 1},"
        " {blockType: 'heading', content: 'h', headingLevel: 2}, {content: 'p', blockId: 'id'}])");
    QVERIFY2(!text.isError(), qPrintable(text.toString()));
    QCOMPARE(text.toString(), "  - [x] x\n\n## h\n\np\n");

    const QJSValue copied = engine.evaluate("MarkdownBlocks.serialize([{blockType: 'divider'}])");
    QCOMPARE(copied.toString(), "<!-- vorn-blocks v1 -->\n---\n");

    // Joins several results into one string to compare them at once. In "a\n\nb" the second block
    // starts at offset 3 and ends at 4, just past its last character, while the first block's raw
    // text includes its own line feed. The doubled backslashes leave the escapes for the script to
    // resolve.
    const QJSValue read = engine.evaluate(
        "var b = MarkdownBlocks.parse('# a\\n\\n- [x] t');"
        "var s = MarkdownBlocks.parseWithSpans('a\\n\\nb');"
        "[b.length, b[0].blockType, b[0].headingLevel, b[1].checked, s[1].start, s[1].end, s[0].raw,"
        " MarkdownBlocks.isVornBlocksPayload(MarkdownBlocks.serialize(b))].join('|')");
    QVERIFY2(!read.isError(), qPrintable(read.toString()));
    QCOMPARE(read.toString(), "2|heading|1|true|3|4|a\n|true");
}

QTEST_GUILESS_MAIN(TestMarkdownBlocksWriter)
#include "tst_markdownblocks_writer.moc"
