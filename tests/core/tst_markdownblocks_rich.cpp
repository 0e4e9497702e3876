// Protects the one-line forms of image, columns and kanban blocks and the JSON they carry.

#include "Cmark.h"
#include "MarkdownBlocks.h"

#include <QtTest>

using namespace vorn::ui;
using markdown_blocks::make_block;

// Table-driven Qt tests that send block JSON through the Markdown writer and Markdown lines
// through the readers, comparing exact strings both ways. A slot ending in _data fills a table,
// and the slot of the same name runs once for each row, fetching the row's columns by name. Blocks
// are built with make_block, written by serializeContent, and read by parse or by the reader for
// one block type. An empty optional in a row means that the reader declines the line. The metatype
// declaration lets std::optional<QString> be a column type. The slots share only the constant and
// helper below, so none depends on another having run.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

const QString kAttachment = QStringLiteral("image://attachments/3f2a9c1e-0b7d-4e55-9a21-6c8d0e4f1b23");

// Builds the JSON that the image reader is expected to return. Keys stand in alphabetical order
// because the comparisons are of text, not of parsed objects. The source goes in without JSON
// escaping, so one holding a quote or a tab needs a literal written by hand.
QString imageJson(int h, const QString& src, int w)
{
    // Each arg() call replaces the lowest-numbered marker in the string so far, including markers
    // that came in with the source. A source such as "a%3Eb" would have its %3 replaced by the
    // width as well, so sources with a percent sign before a digit must not be passed here.
    return QStringLiteral(R"({"h":%1,"src":"%2","w":%3})").arg(h).arg(src).arg(w);
}

} // namespace

class TestMarkdownBlocksRich : public QObject {
    Q_OBJECT

private slots:
    void imageToMarkdown_data();
    void imageToMarkdown();
    void parseImage_data();
    void parseImage();
    void imageReadsBackThroughTheReaders_data();
    void imageReadsBackThroughTheReaders();
    void parseColumns_data();
    void parseColumns();
    void parseKanban_data();
    void parseKanban();
    void defaultKanban();
    void commentJsonEndsOnlyAtItsEnd_data();
    void commentJsonEndsOnlyAtItsEnd();
    void commentLineSpreadOverLines();
};

// Pins the written line for each kind of image content. A size is written only when it is a
// positive whole number that fits; otherwise it is dropped and the image is still written.
void TestMarkdownBlocksRich::imageToMarkdown_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("line");

    QTest::newRow("attachment") << QStringLiteral(R"({"src":"%1","w":0,"h":0})").arg(kAttachment)
                                << "![](" + kAttachment + ")";
    QTest::newRow("width only") << QStringLiteral(R"({"src":"a.png","w":640,"h":0})") << "![](a.png \"vorn-w=640\")";
    QTest::newRow("height only") << QStringLiteral(R"({"src":"a.png","h":20})") << "![](a.png \"vorn-h=20\")";
    // The title's order is fixed by the writer and does not follow the order of the keys in the
    // JSON.
    QTest::newRow("both, width first") << QStringLiteral(R"({"h":480,"w":640,"src":"a.png"})")
                                       << "![](a.png \"vorn-w=640 vorn-h=480\")";
    QTest::newRow("negative sizes") << QStringLiteral(R"({"src":"a.png","w":-5,"h":-1})") << "![](a.png)";
    QTest::newRow("fractional width") << QStringLiteral(R"({"src":"a.png","w":1.5})") << "![](a.png)";
    QTest::newRow("width as text") << QStringLiteral(R"({"src":"a.png","w":"640"})") << "![](a.png)";
    // The value is 2^32, one past the 32-bit range. It must be dropped, not wrapped to some
    // smaller number.
    QTest::newRow("width too large") << QStringLiteral(R"({"src":"a.png","w":4294967296})") << "![](a.png)";
    QTest::newRow("source trimmed") << QStringLiteral(R"(  {"src":"  a.png "}  )") << "![](a.png)";
    // A blank in the source calls for the angle-bracket form, since a bare Markdown destination
    // ends at a blank.
    QTest::newRow("space in source") << QStringLiteral(R"({"src":"my pic.png","w":10})")
                                     << "![](<my pic.png> \"vorn-w=10\")";
    QTest::newRow("parenthesis in source") << QStringLiteral(R"({"src":"a(1).png"})") << "![](<a(1).png>)";
    // Content that is not a JSON object is taken as the source itself, with the blanks around it
    // trimmed.
    QTest::newRow("older plain source") << QStringLiteral("  https://example.org/x.png ")
                                        << "![](https://example.org/x.png)";
    QTest::newRow("empty content") << QString() << "![]()";
    QTest::newRow("no src") << QStringLiteral(R"({"w":10})") << "![]()";
    QTest::newRow("src not a string") << QStringLiteral(R"({"src":5})") << "![]()";
    // An opening brace alone does not make the content JSON. When parsing fails, the whole text
    // becomes the source, and its blank then brings in the angle brackets.
    QTest::newRow("brace but not json") << QStringLiteral("{not json") << "![](<{not json>)";
    QTest::newRow("json array") << QStringLiteral("[1]") << "![]([1])";
    // Text that looks like arg() markers must come out unchanged, so the line cannot be built by
    // inserting the source and then calling arg() on the result.
    QTest::newRow("percent signs") << QStringLiteral("%2%1.png") << "![](%2%1.png)";
    // Written in the form that reads back, so that every save writes the same line.
    QTest::newRow("space and > in source") << QStringLiteral(R"({"src":"a b>c"})") << "![](a b>c)";
    QTest::newRow("space and > in sized source") << QStringLiteral(R"({"src":"a b>c","w":5})")
                                                 << "![](a b>c \"vorn-w=5\")";
    // Written bare, the tab and the quoted word would look like a source followed by a title.
    QTest::newRow("tab before a quoted word") << QStringLiteral(R"({"src":"a\t\"b\""})") << "![](<a\t\"b\">)";
    // Left as it is, the source would look like the angle-bracket form of plain "a". With its last
    // character as %3E the line no longer has that shape.
    QTest::newRow("source in angle brackets") << QStringLiteral(R"({"src":"<a>"})") << "![](<a%3E)";
    // The parenthesis needs the angle brackets, and inside them a ">" has to be written as %3E.
    QTest::newRow("parenthesis and > in source") << QStringLiteral(R"({"src":"a) b>c"})") << "![](<a) b%3Ec>)";
    QTest::newRow("line feed in source stays") << QStringLiteral(R"({"src":"a\nb>c"})") << "![](a\nb>c)";
}

void TestMarkdownBlocksRich::imageToMarkdown()
{
    QFETCH(QString, content);
    QFETCH(QString, line);
    QCOMPARE(markdown_blocks::image_to_markdown(content), line);
    // The document writer must give the same line as the single-block writer, plus one line feed.
    QCOMPARE(markdown_blocks::serializeContent({make_block("image", content)}), line + "\n");
}

// Pins which lines count as an image and what JSON they give. The result carries both sizes, with
// 0 for one that is missing or unreadable.
void TestMarkdownBlocksRich::parseImage_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<std::optional<QString>>("content");

    QTest::newRow("attachment") << "![](" + kAttachment + ")" << std::optional(imageJson(0, kAttachment, 0));
    QTest::newRow("width") << "![](a.png \"vorn-w=640\")" << std::optional(imageJson(0, "a.png", 640));
    QTest::newRow("both") << "![](a.png \"vorn-w=640 vorn-h=480\")" << std::optional(imageJson(480, "a.png", 640));
    // The title is read as words split at blanks: "big" and "x" are skipped, and the sizes are
    // found in either order. The alt text is not kept, and blanks after the closing parenthesis do
    // no harm.
    QTest::newRow("other order and words") << "![alt text](a.png  \"big vorn-h=2  x vorn-w=3\")  "
                                           << std::optional(imageJson(2, "a.png", 3));
    QTest::newRow("later token wins") << "![](a.png \"vorn-w=1 vorn-w=2\")" << std::optional(imageJson(0, "a.png", 2));
    QTest::newRow("width not a number") << "![](a.png \"vorn-w=wide\")" << std::optional(imageJson(0, "a.png", 0));
    // A number beyond the int range counts as no size, but the line remains an image.
    QTest::newRow("width too large") << "![](a.png \"vorn-w=99999999999\")" << std::optional(imageJson(0, "a.png", 0));
    // The reader keeps a negative size although the writer drops one, so this value would be gone
    // after the next save.
    QTest::newRow("negative stays") << "![](a.png \"vorn-h=-4\")" << std::optional(imageJson(-4, "a.png", 0));
    QTest::newRow("token case") << "![](a.png \"VORN-W=5\")" << std::optional(imageJson(0, "a.png", 0));
    QTest::newRow("empty title") << "![](a.png \"\")" << std::optional(imageJson(0, "a.png", 0));
    QTest::newRow("angle form") << "![](<my pic (1).png> \"vorn-w=10\")" << std::optional(imageJson(0, "my pic (1).png", 10));
    // With a ">" inside, the outer brackets are not taken as the angle form, and they stay part of
    // the source.
    QTest::newRow("angle source with >") << "![](<a>b.png>)" << std::optional(imageJson(0, "<a>b.png>", 0));
    // The writer produces this line for an image without a source, yet the reader declines it.
    QTest::newRow("empty source") << "![]()" << std::optional<QString>();
    QTest::newRow("indented") << " ![](a.png)" << std::optional<QString>();
    QTest::newRow("text after") << "![](a.png) more" << std::optional<QString>();
    QTest::newRow("bracket in alt") << "![a]b](a.png)" << std::optional<QString>();
    QTest::newRow("not an image") << "[link](a.png)" << std::optional<QString>();
}

void TestMarkdownBlocksRich::parseImage()
{
    QFETCH(QString, line);
    QFETCH(std::optional<QString>, content);
    QCOMPARE(markdown_blocks::parse_image(line), content);
}

// The content read back need not equal the content written: keys come back in alphabetical order,
// missing sizes become 0, and a negative size is lost.
void TestMarkdownBlocksRich::imageReadsBackThroughTheReaders_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("readBack");
    QTest::newRow("attachment") << QStringLiteral(R"({"src":"%1","w":0,"h":0})").arg(kAttachment)
                                << imageJson(0, kAttachment, 0);
    QTest::newRow("sized") << QStringLiteral(R"({"src":"a.png","w":640,"h":480})") << imageJson(480, "a.png", 640);
    QTest::newRow("space and parenthesis") << QStringLiteral(R"({"src":"a (b).png","w":0,"h":3})")
                                           << imageJson(3, "a (b).png", 0);
    QTest::newRow("older plain source") << QStringLiteral("a.png") << imageJson(0, "a.png", 0);
    QTest::newRow("zero and negative sizes") << QStringLiteral(R"({"src":"a.png","w":0,"h":-2})")
                                             << imageJson(0, "a.png", 0);
    QTest::newRow("space and >") << QStringLiteral(R"({"src":"a b>c","h":7})") << imageJson(7, "a b>c", 0);
    QTest::newRow("angle-bracketed word and blank") << QStringLiteral(R"({"src":"<x> y"})")
                                                    << imageJson(0, "<x> y", 0);
    // Spelled out by hand because imageJson would put the tab and the quotes in unescaped.
    QTest::newRow("tab before a quoted word") << QStringLiteral(R"({"src":"a\t\"b\"","w":2})")
                                              << QStringLiteral(R"({"h":0,"src":"a\t\"b\"","w":2})");
    // The only row whose source changes. The reader does not decode %3E, so the first save alters
    // the source, and later saves keep it as it then is.
    QTest::newRow("parenthesis and >, as %3E") << QStringLiteral(R"({"src":"a) b>c"})")
                                               << QStringLiteral(R"({"h":0,"src":"a) b%3Ec","w":0})");
}

void TestMarkdownBlocksRich::imageReadsBackThroughTheReaders()
{
    QFETCH(QString, content);
    QFETCH(QString, readBack);
    const QString text = markdown_blocks::serializeContent({make_block("image", content)});
    const QVariantList expected{make_block("image", readBack)};
    QCOMPARE(markdown_blocks::parse(text), expected);
    // The reader that also reports spans must agree with parse; its record is compared by content
    // only.
    const QVariantList spans = markdown_blocks::parseWithSpans(text);
    QCOMPARE(spans.size(), 1);
    QCOMPARE(spans.first().toMap().value("content").toString(), readBack);

    // An image without source reads back as text.
    QCOMPARE(markdown_blocks::parse(markdown_blocks::serializeContent({make_block("image", "{}")})),
             QVariantList{make_block("paragraph", "![]()")});
}

// Column content is returned as the text between the marker and the closing, not rebuilt from
// parsed JSON, so inner spacing and key order survive.
void TestMarkdownBlocksRich::parseColumns_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<std::optional<QString>>("content");

    QTest::newRow("default") << R"(<!-- vorn-columns v1 {"cols":["",""]} -->)" << std::optional<QString>(R"({"cols":["",""]})");
    QTest::newRow("empty object") << "<!-- vorn-columns v1 {} -->" << std::optional<QString>("{}");
    QTest::newRow("spacing kept") << R"(<!--vorn-columns   v1 	{ "cols" : [ "a" ] }   -->  )"
                                  << std::optional<QString>(R"({ "cols" : [ "a" ] })");
    // The JSON ends at the last "-->" of the line. Stopping at the first would leave {"cols":["
    // and the line would be declined.
    QTest::newRow("last closing wins") << "<!-- vorn-columns v1 {\"cols\":[\"-->\"]} -->"
                                       << std::optional<QString>("{\"cols\":[\"-->\"]}");
    // Valid JSON is not enough; the top level must be an object.
    QTest::newRow("array") << "<!-- vorn-columns v1 [1,2] -->" << std::optional<QString>();
    QTest::newRow("malformed") << "<!-- vorn-columns v1 {\"cols\": -->" << std::optional<QString>();
    QTest::newRow("other version") << "<!-- vorn-columns v2 {} -->" << std::optional<QString>();
    QTest::newRow("indented") << " <!-- vorn-columns v1 {} -->" << std::optional<QString>();
    QTest::newRow("text after") << "<!-- vorn-columns v1 {} --> x" << std::optional<QString>();
    QTest::newRow("no space before json") << "<!-- vorn-columns v1{} -->" << std::optional<QString>();
    // The writer's form of ">" reads back as ">"; other escapes stay as written.
    QTest::newRow("written >") << R"(<!-- vorn-columns v1 {"cols":["a --\u003e b"]} -->)"
                               << std::optional<QString>(R"({"cols":["a --> b"]})");
    QTest::newRow("escaped backslash before u003e") << R"(<!-- vorn-columns v1 {"cols":["\\u003e"]} -->)"
                                                    << std::optional<QString>(R"({"cols":["\\u003e"]})");
    QTest::newRow("upper-case escape stays") << R"(<!-- vorn-columns v1 {"cols":["\u003E"]} -->)"
                                             << std::optional<QString>(R"({"cols":["\u003E"]})");
}

void TestMarkdownBlocksRich::parseColumns()
{
    QFETCH(QString, line);
    QFETCH(std::optional<QString>, content);
    QCOMPARE(markdown_blocks::parse_columns(line), content);

    const QVariantList parsed = markdown_blocks::parse(line);
    QCOMPARE(parsed.size(), 1);
    // A line the columns reader declines must not be lost: it becomes one paragraph holding the
    // line unchanged, leading blank included.
    if (content)
        QCOMPARE(parsed.first(), QVariant(make_block("columns", *content)));
    else
        QCOMPARE(parsed.first(), QVariant(make_block("paragraph", line)));
}

// Unlike columns, kanban content is rebuilt as compact JSON with sorted keys, so the expected text
// can differ from the text in the line.
void TestMarkdownBlocksRich::parseKanban_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<std::optional<QString>>("content");

    // Keys are sorted at both levels: "name, columns" becomes "columns, name", and within a column
    // "title, cards" becomes "cards, title".
    QTest::newRow("board component order")
        << R"(<!-- vorn-kanban v1 {"name": "B", "columns": [{"title": "A", "cards": ["x"]}], "wrapColumns": true} -->)"
        << std::optional<QString>(R"({"columns":[{"cards":["x"],"title":"A"}],"name":"B","wrapColumns":true})");
    QTest::newRow("empty columns") << R"(<!-- vorn-kanban v1 {"columns":[]} -->)"
                                   << std::optional<QString>(R"({"columns":[]})");
    QTest::newRow("columns missing") << R"(<!-- vorn-kanban v1 {"name":"B"} -->)" << std::optional<QString>();
    QTest::newRow("columns not an array") << R"(<!-- vorn-kanban v1 {"columns":{}} -->)" << std::optional<QString>();
    QTest::newRow("array") << R"(<!-- vorn-kanban v1 [] -->)" << std::optional<QString>();
    QTest::newRow("malformed") << R"(<!-- vorn-kanban v1 {"columns":[} -->)" << std::optional<QString>();
    // The JSON would do for a board, but the marker names the other block type, so the kanban
    // reader must decline it.
    QTest::newRow("columns line") << R"(<!-- vorn-columns v1 {"columns":[]} -->)" << std::optional<QString>();
}

void TestMarkdownBlocksRich::parseKanban()
{
    QFETCH(QString, line);
    QFETCH(std::optional<QString>, content);
    QCOMPARE(markdown_blocks::parse_kanban(line), content);
    if (content) {
        QCOMPARE(markdown_blocks::parse(line), QVariantList{make_block("kanban", *content)});
        // The content is already in sorted, compact form here, so writing and reading it again
        // must change nothing. Otherwise a board would differ after every save.
        const QString written = markdown_blocks::serializeContent({make_block("kanban", *content)});
        QCOMPARE(markdown_blocks::parse(written), QVariantList{make_block("kanban", *content)});
    }
}

void TestMarkdownBlocksRich::defaultKanban()
{
    const QString expected = QStringLiteral(
        R"({"columns":[{"cards":["Plan project"],"title":"To Do"},{"cards":[],"title":"Doing"},{"cards":[],"title":"Done"}]})");
    QCOMPARE(markdown_blocks::default_kanban_json(), expected);
    // Two calls must give the same text, so the default cannot hold anything generated per call.
    QCOMPARE(markdown_blocks::default_kanban_json(), markdown_blocks::default_kanban_json());
    // The default must already be in the form the kanban reader produces, or a new board would
    // change when first read back.
    QCOMPARE(markdown_blocks::parse_kanban("<!-- vorn-kanban v1 " + expected + " -->"), std::optional(expected));
    QCOMPARE(markdown_blocks::default_columns_json(), QStringLiteral(R"({"cols":["",""]})"));
    QCOMPARE(markdown_blocks::default_columns_json().size(), 16);
}

// A card or column holding "-->" must not end the page's HTML comment: the
// renderer would show the rest of the board, its markup rendered.
void TestMarkdownBlocksRich::commentJsonEndsOnlyAtItsEnd_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("content");
    QTest::newRow("kanban card") << "kanban" << R"({"columns":[{"cards":["x --> <b>y</b>"],"title":"T"}]})";
    // HTML parsers also accept "--!>" as the end of a comment, so guarding against "-->" alone
    // would not be enough.
    QTest::newRow("kanban title") << "kanban" << R"({"columns":[{"cards":[],"title":"x --!> <b>y</b>"}]})";
    QTest::newRow("column") << "columns" << R"({"cols":["x --> <b>y</b>",""]})";
}

void TestMarkdownBlocksRich::commentJsonEndsOnlyAtItsEnd()
{
    QFETCH(QString, type);
    QFETCH(QString, content);
    const QString text = markdown_blocks::serializeContent({make_block("paragraph", "before"), make_block(type, content),
                                                            make_block("paragraph", "after")});
    // Blocks are separated by an empty line: index 0 is "before", 1 is empty, and 2 is the
    // comment. This holds because the contents in the table have no line feeds.
    const QString line = text.split(u'\n').at(2);
    // chopped(4) takes off the closing " -->". No ">" at all may remain before it, which rules out
    // both ways of ending the comment early.
    QVERIFY2(line.endsWith(" -->") && !line.chopped(4).contains(u'>'), qPrintable(line));

    const QString html = Cmark().toHtml(text);
    QVERIFY2(html.contains("before") && html.contains("after"), qPrintable(html));
    // The letter y occurs only in the block's content, not in the two paragraphs or their tags, so
    // finding it means that part of the comment reached the page.
    QVERIFY2(!html.contains(u'y') && !html.contains("<b>"), qPrintable(html));

    // The escaping belongs to the written line alone; reading must give back the content with its
    // ">" restored.
    QCOMPARE(markdown_blocks::parse(text).at(1), QVariant(make_block(type, content)));
}

// Content with line feeds is written as it stands, not compacted, so the comment covers three
// lines. The columns reader works on a single line, and the test pins that such a block does not
// come back as columns. It leaves open which block types come back instead.
void TestMarkdownBlocksRich::commentLineSpreadOverLines()
{
    const QString content = QStringLiteral("{\n  \"cols\": [\"a\", \"b\"]\n}");
    const QString text = markdown_blocks::serializeContent({make_block("columns", content)});
    QCOMPARE(text, QStringLiteral("<!-- vorn-columns v1 {\n  \"cols\": [\"a\", \"b\"]\n} -->\n"));
    for (const QVariant& record : markdown_blocks::parse(text))
        QVERIFY(record.toMap().value("blockType").toString() != QStringLiteral("columns"));
}

// Starts the tests with a QCoreApplication, so no display is needed. The .moc include has to
// follow the class, because Q_OBJECT is used in a .cpp file.
QTEST_GUILESS_MAIN(TestMarkdownBlocksRich)
#include "tst_markdownblocks_rich.moc"
