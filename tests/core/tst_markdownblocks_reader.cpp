// Protects how page and clipboard text is read back into blocks, with and without spans.

#include "MarkdownBlocks.h"

#include <QtTest>

using namespace vorn::ui;
using markdown_blocks::make_block;

namespace {

// The first line that marks block text. Its 23 characters plus a line feed matter to the offsets
// expected in spans_data, so a change of length here moves those numbers.
const QString kHeader = QStringLiteral("<!-- vorn-blocks v1 -->");

// These builders fix the argument order of make_block: type, content, depth, checked, collapsed,
// language, heading level. Fields not passed keep the defaults of make_block, and since rows
// compare whole maps, a changed default shows up in the expected records too.
QVariantMap paragraph(const QString& content) { return make_block("paragraph", content); }
QVariantMap heading(const QString& content, int level) { return make_block("heading", content, 0, false, false, {}, level); }
QVariantMap todo(const QString& content, int depth, bool checked) { return make_block("todo", content, depth, checked); }
QVariantMap bulleted(const QString& content) { return make_block("bulleted", content); }
QVariantMap code(const QString& content, const QString& language) { return make_block("code", content, 0, false, false, language); }
QVariantMap quote(const QString& content) { return make_block("quote", content); }
QVariantMap divider() { return make_block("divider", {}); }
QVariantMap toggle(const QString& content, bool collapsed) { return make_block("toggle", content, 0, false, collapsed); }

// The records without the span keys, for comparing the two readers.
QVariantList withoutSpans(QVariantList records)
{
    // The list arrives by value, so the caller's records keep their spans. toMap returns a copy,
    // which is why the reduced map has to be assigned back to the record.
    for (QVariant& record : records) {
        QVariantMap map = record.toMap();
        map.remove(block_keys::start);
        map.remove(block_keys::end);
        map.remove(block_keys::raw);
        record = map;
    }
    return records;
}

// Half-open range in UTF-16 units of the source text: the character at end is no longer part of
// the block, so end - start is the length of raw.
struct Span {
    int start;
    int end;
};

} // namespace

// QTest columns and QFETCH pass values through the meta-type system, so the list type has to be
// declared to it. The macro specialises a Qt template and therefore stands at global scope, after
// the unnamed namespace has closed.
Q_DECLARE_METATYPE(QList<Span>)

class TestMarkdownBlocksReader : public QObject {
    Q_OBJECT

private slots:
    // Qt Test finds these slots by name: the one ending in _data fills a table, and its namesake
    // then runs once per row. The two names must stay paired, or the test runs without its rows
    // and QFETCH has nothing to fetch.
    void emptyTexts_data();
    void emptyTexts();
    void isVornBlocksPayload_data();
    void isVornBlocksPayload();
    void bothReaders_data();
    void bothReaders();
    void readersDiffer_data();
    void readersDiffer();
    void spans_data();
    void spans();
    // Slots without a _data partner run once and build their input themselves.
    void recordsCarryAllKeys();
    void spansCoverEveryNonBlankLine();
    void bulletItemPattern_data();
    void bulletItemPattern();
    void roundTripOfEveryType();
    void olderMergeMarkersWriteBackUnchanged();
    void samplePage();
    void invokablesForward();
};

void TestMarkdownBlocksReader::emptyTexts_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::newRow("empty") << "";
    QTest::newRow("blank lines") << "\n  \n\t\n";
    QTest::newRow("header alone") << kHeader;
    // A header on its own gives no blocks, and the line feed after it must not turn into an empty
    // paragraph.
    QTest::newRow("header with line feed") << kHeader + "\n";
    QTest::newRow("header after blank lines") << "\n \n  " + kHeader + "  \n\n";
}

// Both readers have to return an empty list for these texts, not a list holding one empty
// paragraph.
void TestMarkdownBlocksReader::emptyTexts()
{
    QFETCH(QString, markdown);
    QVERIFY(markdown_blocks::parse(markdown).isEmpty());
    QVERIFY(markdown_blocks::parseWithSpans(markdown).isEmpty());
}

void TestMarkdownBlocksReader::isVornBlocksPayload_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<bool>("expected");
    QTest::newRow("empty") << "" << false;
    QTest::newRow("blank only") << " \n\n" << false;
    QTest::newRow("header") << kHeader << true;
    QTest::newRow("header and blocks") << kHeader + "\n# a\n" << true;
    // Blank lines before the header and white space around it do not matter; the first non-blank
    // line is what decides.
    QTest::newRow("blank lines then padded header") << "\n  \n   " + kHeader + " \t\nx" << true;
    QTest::newRow("carriage return") << kHeader + "\r\nx" << true;
    // A header further down does not count, so a page that merely quotes the header is not taken
    // for a payload.
    QTest::newRow("text before header") << "x\n" + kHeader << false;
    // The comparison is exact in case and in version number, as this row and the next one show.
    QTest::newRow("other case") << "<!-- VORN-blocks v1 -->" << false;
    QTest::newRow("other version") << "<!-- vorn-blocks v2 -->" << false;
    QTest::newRow("page text") << "# Title\n\nbody\n" << false;
}

void TestMarkdownBlocksReader::isVornBlocksPayload()
{
    QFETCH(QString, markdown);
    QFETCH(bool, expected);
    QCOMPARE(markdown_blocks::isVornBlocksPayload(markdown), expected);
}

// Texts that both readers read to the same list.
void TestMarkdownBlocksReader::bothReaders_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QVariantList>("expected");

    // Lines that touch form one paragraph joined by a line feed, while a run of blank lines,
    // however long, only separates and leaves no block behind.
    QTest::newRow("paragraphs") << "a\nb\n\n\nc\n" << QVariantList{paragraph("a\nb"), paragraph("c")};
    // Paragraph content is kept as written, including indentation and trailing spaces, unlike
    // headings, whose content is trimmed.
    QTest::newRow("paragraph keeps white space") << "  a  \n\tb " << QVariantList{paragraph("  a  \n\tb ")};
    QTest::newRow("header skipped") << kHeader + "\na\n" << QVariantList{paragraph("a")};
    QTest::newRow("padded header skipped") << "\n  " + kHeader + "  \n\na" << QVariantList{paragraph("a")};
    QTest::newRow("header later is text") << "a\n\n" + kHeader << QVariantList{paragraph("a"), paragraph(kHeader)};
    // At most one header is skipped. A second one directly below is ordinary text and must survive
    // as a paragraph.
    QTest::newRow("second header is text") << kHeader + "\n" + kHeader << QVariantList{paragraph(kHeader)};

    QTest::newRow("headings") << "# a\n\n## b  \n\n  ### c" << QVariantList{heading("a", 1), heading("b", 2), heading("c", 3)};
    QTest::newRow("heading tab") << "#\tt" << QVariantList{heading("t", 1)};
    QTest::newRow("heading extra space") << "##   t" << QVariantList{heading("t", 2)};
    QTest::newRow("heading four hashes") << "#### t" << QVariantList{paragraph("#### t")};
    QTest::newRow("heading without space") << "#t" << QVariantList{paragraph("#t")};
    // With nothing after the hashes there is no heading, and the line stays a paragraph with its
    // trailing space, so no typed character is lost.
    QTest::newRow("heading empty content") << "# " << QVariantList{paragraph("# ")};

    QTest::newRow("todo") << "- [ ] a\n\n- [x] b\n\n- [X] c"
                          << QVariantList{todo("a", 0, false), todo("b", 0, true), todo("c", 0, true)};
    QTest::newRow("todo depth 1") << "  - [x] word" << QVariantList{todo("word", 1, true)};
    // Depth is the number of leading spaces divided by two and rounded down: three spaces give 1,
    // four give 2.
    QTest::newRow("todo odd indent") << "   - [x] word" << QVariantList{todo("word", 1, true)};
    QTest::newRow("todo depth 2") << "    - [ ] w" << QVariantList{todo("w", 2, false)};
    QTest::newRow("todo depth 64") << QString(128, u' ') + "- [ ] w" << QVariantList{todo("w", 64, false)};
    // A depth above 64 is cut to 64: 1000 spaces would be depth 500, yet the record says 64. The
    // row before sits exactly on the limit with 128 spaces.
    QTest::newRow("todo deeper than 64 reads at 64") << QString(1000, u' ') + "- [ ] w"
                                                     << QVariantList{todo("w", 64, false)};
    // A tab is accepted as indentation but adds nothing to the depth, which counts spaces.
    QTest::newRow("todo tab indent") << "\t- [ ] w" << QVariantList{todo("w", 0, false)};
    QTest::newRow("todo without trailing space") << "- [ ]" << QVariantList{paragraph("- [ ]")};
    QTest::newRow("todo with empty content") << "- [ ] " << QVariantList{todo("", 0, false)};
    QTest::newRow("todo content loses leading spaces") << "- [ ]    x  " << QVariantList{todo("x  ", 0, false)};
    QTest::newRow("todo bad box") << "- [y] x" << QVariantList{paragraph("- [y] x")};
    QTest::newRow("consecutive todos") << "- [ ] a\n  - [x] b"
                                       << QVariantList{todo("a", 0, false), todo("b", 1, true)};

    // A whole run of bullet lines becomes one block whose content keeps the dashes and the
    // indentation, so nesting lives in the text and not in the depth field.
    QTest::newRow("bullets") << "- a\n- b\n  - c\n    more" << QVariantList{bulleted("- a\n- b\n  - c\n    more")};
    QTest::newRow("bullet then column 0") << "- a\n  b\nc" << QVariantList{bulleted("- a\n  b"), paragraph("c")};
    QTest::newRow("indented todo joins bullets") << "- a\n  - [ ] t" << QVariantList{bulleted("- a\n  - [ ] t")};
    QTest::newRow("unindented todo ends bullets") << "- a\n- [ ] t" << QVariantList{bulleted("- a"), todo("t", 0, false)};
    QTest::newRow("blank line splits bullets") << "- a\n\n- b" << QVariantList{bulleted("- a"), bulleted("- b")};
    // A continuation has to be indented further than the dash of its item. Here the dash is at
    // column 2, so three spaces continue the item and two spaces end the block.
    QTest::newRow("continuation by column") << "  - a\n   b\n  c"
                                            << QVariantList{bulleted("  - a\n   b"), paragraph("  c")};
    // A dash and one space has no content and is text. A second space already counts as content,
    // so the next row is a bullet; the same limit is checked in bulletItemPattern_data.
    QTest::newRow("dash and one space") << "- " << QVariantList{paragraph("- ")};
    QTest::newRow("dash and two spaces") << "-  " << QVariantList{bulleted("-  ")};
    QTest::newRow("star bullet is text") << "* a" << QVariantList{paragraph("* a")};
    // Lines are split at the line feed alone, so a carriage return stays at the end of each bullet
    // line, the last one included.
    QTest::newRow("bullet keeps carriage return") << "- a\r\n- b\r\n" << QVariantList{bulleted("- a\r\n- b\r")};

    // White space after the language name is dropped, and blank lines inside the fence belong to
    // the code instead of ending the block.
    QTest::newRow("code") << "```js \nlet a;\n\n  b\n```\nafter"
                          << QVariantList{code("let a;\n\n  b", "js"), paragraph("after")};
    QTest::newRow("code empty") << "```\n```" << QVariantList{code("", "")};
    QTest::newRow("code fence indented") << "  ```py\nx\n  ```  " << QVariantList{code("x", "py")};
    // A fence that is never closed runs to the end of the text, and the empty lines at its end are
    // left out of the content.
    QTest::newRow("code unclosed") << "```\na\n\nb\n\n" << QVariantList{code("a\n\nb", "")};
    // Only truly empty lines are dropped from the end of an unclosed fence; a line holding a space
    // stays, which gives the content \"a\\n \".
    QTest::newRow("code unclosed keeps blank lines with spaces") << "```\na\n \n" << QVariantList{code("a\n ", "")};
    // The closing fence must be exactly three backticks once the line is trimmed, so four of them
    // are content.
    QTest::newRow("four backticks are content") << "```\n````\n```" << QVariantList{code("````", "")};
    QTest::newRow("code hides other kinds") << "```\n# h\n- [ ] t\n```" << QVariantList{code("# h\n- [ ] t", "")};

    // One space after the angle bracket is removed if there is one: two spaces leave one in front
    // of c, and a bare marker gives an empty last line, hence the line feed at the end of the
    // content.
    QTest::newRow("quote") << "> a\n>b\n>  c\n> \nx"
                           << QVariantList{quote("a\nb\n c\n"), paragraph("x")};
    QTest::newRow("quote indented") << "  > a  " << QVariantList{quote("a")};
    QTest::newRow("older merge markers are text")
        << "<<<<<<< ours\nmine\n=======\ntheirs\n>>>>>>> theirs\n"
        << QVariantList{paragraph("<<<<<<< ours\nmine\n=======\ntheirs\n>>>>>>> theirs")};
    // The exact line of seven angle brackets and theirs is not read as a quote, even right below
    // one. Otherwise it would lose its first bracket when read. With more text after it, as in the
    // next row, it is a quote again and does lose that bracket.
    QTest::newRow("closing merge marker ends a quote") << "> q\n>>>>>>> theirs"
                                                       << QVariantList{quote("q"), paragraph(">>>>>>> theirs")};
    QTest::newRow("more after the marker is a quote") << ">>>>>>> theirs too" << QVariantList{quote(">>>>>> theirs too")};

    QTest::newRow("divider") << "---\n\n  ---  " << QVariantList{divider(), divider()};
    QTest::newRow("long rule is text") << "----" << QVariantList{paragraph("----")};

    QTest::newRow("toggle open") << "<details open><summary>T</summary></details>" << QVariantList{toggle("T", false)};
    QTest::newRow("toggle collapsed") << "  <details><summary> T </summary> </details> "
                                      << QVariantList{toggle(" T ", true)};
    // The summary runs to the last closing tag on the line, so an earlier closing tag stays part
    // of the content.
    QTest::newRow("toggle greedy summary") << "<details><summary>a</summary>b</summary></details>"
                                           << QVariantList{toggle("a</summary>b", true)};

    QTest::newRow("header then blocks") << kHeader + "\n# T\n\n- [ ] a\n\n---\n"
                                        << QVariantList{heading("T", 1), todo("a", 0, false), divider()};
    // The heading and the divider lose the carriage return through trimming, while the paragraph
    // keeps it. A line with nothing but a carriage return counts as blank and separates blocks.
    QTest::newRow("carriage returns") << "# h\r\n\r\npara\r\n\r\n---\r\n"
                                      << QVariantList{heading("h", 1), paragraph("para\r"), divider()};
}

void TestMarkdownBlocksReader::bothReaders()
{
    QFETCH(QString, markdown);
    QFETCH(QVariantList, expected);
    QCOMPARE(markdown_blocks::parse(markdown), expected);
    // The second reader adds start, end and raw, which are removed first so that one expected list
    // can serve both readers.
    QCOMPARE(withoutSpans(markdown_blocks::parseWithSpans(markdown)), expected);
}

void TestMarkdownBlocksReader::readersDiffer_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QVariantList>("parsed");
    QTest::addColumn<QVariantList>("spanned");

    // parse starts a new block at a line of another kind, whereas parseWithSpans lets a paragraph
    // run on to the next blank line. Text pasted without blank lines between its blocks therefore
    // reads differently in the two.
    QTest::newRow("paragraph then heading") << "text\n# h" << QVariantList{paragraph("text"), heading("h", 1)}
                                            << QVariantList{paragraph("text\n# h")};
    QTest::newRow("paragraph then other kinds")
        << "a\n---\n- [ ] t\n> q\nb"
        << QVariantList{paragraph("a"), divider(), todo("t", 0, false), quote("q"), paragraph("b")}
        << QVariantList{paragraph("a\n---\n- [ ] t\n> q\nb")};
    QTest::newRow("dash, two spaces and a box") << "-  [x] t" << QVariantList{bulleted("-  [x] t")}
                                                << QVariantList{todo("t", 0, true)};
    // Capitals make this no valid toggle, yet its opening tag still ends the paragraph before it
    // in parse. The line itself then becomes a paragraph.
    QTest::newRow("malformed details splits in parse")
        << "p\n<details OPEN><summary>x</summary></details>"
        << QVariantList{paragraph("p"), paragraph("<details OPEN><summary>x</summary></details>")}
        << QVariantList{paragraph("p\n<details OPEN><summary>x</summary></details>")};
    // The expected lists are equal here: once such a line has begun a paragraph, both readers add
    // the plain lines below it.
    QTest::newRow("malformed details gathers following lines")
        << "<details>\nmore" << QVariantList{paragraph("<details>\nmore")} << QVariantList{paragraph("<details>\nmore")};
}

void TestMarkdownBlocksReader::readersDiffer()
{
    QFETCH(QString, markdown);
    QFETCH(QVariantList, parsed);
    QFETCH(QVariantList, spanned);
    QCOMPARE(markdown_blocks::parse(markdown), parsed);
    QCOMPARE(withoutSpans(markdown_blocks::parseWithSpans(markdown)), spanned);
}

void TestMarkdownBlocksReader::spans_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QList<Span>>("spans");

    QTest::newRow("one character") << "a" << QList<Span>{{0, 1}};
    // A span includes the line feed that ends its last line but not the blank line after it: a and
    // its line feed fill 0 to 2, the blank line is 2 to 3, and b starts at 3.
    QTest::newRow("two paragraphs") << "a\n\nb" << QList<Span>{{0, 2}, {3, 4}};
    QTest::newRow("final line feed") << "a\n" << QList<Span>{{0, 2}};
    // The header takes 0 to 23 and its line feed ends at 24; the empty line ends at 25 and the
    // line of two spaces at 28, where the heading starts. Neither the header nor the blank lines
    // around the block belong to a span.
    QTest::newRow("header and blank lines") << kHeader + "\n\n  \n# h\n\n\n" << QList<Span>{{28, 32}};
    QTest::newRow("code closed") << "```\nx\n```\n\nb" << QList<Span>{{0, 10}, {11, 12}};
    // The span reaches the end of the text, 4 + 2 + 1 + 1 = 8, although the blank lines at the end
    // are missing from the content. Content and raw may thus differ in length.
    QTest::newRow("code unclosed") << "```\nx\n\n\n" << QList<Span>{{0, 8}};
    QTest::newRow("fence on the last line") << "a\n\n```" << QList<Span>{{0, 2}, {3, 6}};
    // Blocks that touch have touching spans: the quote starts at 8, exactly where the bullets end.
    QTest::newRow("bullets and quote") << "- a\n  b\n> q\n>r\n\nz" << QList<Span>{{0, 8}, {8, 15}, {16, 17}};
    // The emoji takes two UTF-16 units, so the first line with its line feed is 5 long and not 4.
    // The accented letter is two bytes in UTF-8 but one unit here, which puts the end at 9.
    QTest::newRow("utf-16 offsets") << QString::fromUtf8("\xF0\x9F\x98\x80 x\n\n# \xC3\xA9")
                                    << QList<Span>{{0, 5}, {6, 9}};
}

void TestMarkdownBlocksReader::spans()
{
    QFETCH(QString, markdown);
    QFETCH(QList<Span>, spans);
    const QVariantList records = markdown_blocks::parseWithSpans(markdown);
    // A failed QCOMPARE leaves the function, so this check also keeps the indexing of spans below
    // within range.
    QCOMPARE(records.size(), spans.size());
    for (qsizetype k = 0; k < records.size(); ++k) {
        const QVariantMap record = records.at(k).toMap();
        QCOMPARE(record.value("start").toInt(), spans.at(k).start);
        QCOMPARE(record.value("end").toInt(), spans.at(k).end);
        QCOMPARE(record.value("raw").toString(), markdown.mid(spans.at(k).start, spans.at(k).end - spans.at(k).start));
    }
}

void TestMarkdownBlocksReader::recordsCarryAllKeys()
{
    // QVariantMap returns its keys in sorted order, so this list has to be alphabetical for the
    // comparison to hold. A new key goes in at its sorted place.
    const QStringList seven{"blockType", "checked", "collapsed", "content", "depth", "headingLevel", "language"};
    const QString text = "# h\n\n- [x] t\n\n```c\nx\n```\n\n<details><summary>s</summary></details>\n\n"
                         "<!-- vorn-kanban v1 {\"columns\":[]} -->\n\n- b\n\n> q\n\n---\n\np\n";
    const QVariantList parsed = markdown_blocks::parse(text);
    QCOMPARE(parsed.size(), 9);
    for (const QVariant& record : parsed) {
        QCOMPARE(record.toMap().keys(), seven);
        QCOMPARE(record.toMap().value("depth").typeId(), QMetaType::Int);
        QCOMPARE(record.toMap().value("checked").typeId(), QMetaType::Bool);
    }
    // The span keys are appended at the end and so break the order; sorting restores what keys()
    // returns.
    QStringList withSpans = seven + QStringList{"end", "raw", "start"};
    withSpans.sort();
    for (const QVariant& record : markdown_blocks::parseWithSpans(text))
        QCOMPARE(record.toMap().keys(), withSpans);
}

// Generated texts: spans are ordered, disjoint, start at line starts, and
// every non-blank line but a leading header lies in one of them.
void TestMarkdownBlocksReader::spansCoverEveryNonBlankLine()
{
    // Valid markers, near misses and blank lines are mixed so that blocks start and end in unusual
    // places. The empty string is listed twice, which makes separators more frequent.
    const QStringList vocabulary{
        "# h", "text", "  more text ", "- a", "  - [x] t", "-  [ ] t", "```", "```js", "> q", ">", "---",
        "<details><summary>s</summary></details>", "<details OPEN>", "", "", "  ", "\r", "![](a.png)",
        "<!-- vorn-kanban v1 {\"columns\":[]} -->", "<!-- vorn-columns v1 [] -->", kHeader, "    - b",
    };
    // The fixed seed gives the same texts on every run, so a failure can be repeated. Changing the
    // vocabulary or the order of the draws changes all texts after that point.
    QRandomGenerator rng(20240601);
    for (int round = 0; round < 500; ++round) {
        QStringList lines;
        // The upper bound is exclusive, so a text has 1 to 13 lines.
        const int count = rng.bounded(1, 14);
        for (int k = 0; k < count; ++k)
            lines.append(vocabulary.at(rng.bounded(vocabulary.size())));
        const QString text = lines.join('\n') + (rng.bounded(2) ? "\n" : "");

        const QVariantList records = markdown_blocks::parseWithSpans(text);
        QList<QPair<int, int>> spans;
        int previousEnd = 0;
        for (const QVariant& record : records) {
            const QVariantMap map = record.toMap();
            const int start = map.value("start").toInt();
            const int end = map.value("end").toInt();
            // Starting no earlier than the previous end means ordered and not overlapping; end >
            // start rules out empty spans. The text is passed along so that a failure prints the
            // input that caused it.
            QVERIFY2(start >= previousEnd && end > start && end <= text.size(), qPrintable(text));
            QVERIFY2(start == 0 || text.at(start - 1) == '\n', qPrintable(text));
            QCOMPARE(map.value("raw").toString(), text.mid(start, end - start));
            spans.append({start, end});
            previousEnd = end;
        }

        int offset = 0;
        bool seenNonBlank = false;
        for (const QString& line : text.split('\n')) {
            const bool blank = line.trimmed().isEmpty();
            // This has to be worked out before seenNonBlank is set below, since a header is exempt
            // only as the first non-blank line. A later one is text and must be covered.
            const bool skippedHeader = !seenNonBlank && !blank && line.trimmed() == kHeader;
            if (!blank)
                seenNonBlank = true;
            if (!blank && !skippedHeader) {
                // Checking the first character of the line is enough, because the loop above has
                // shown that spans start at line starts. The lambda copies offset, which is safe
                // as it is rebuilt for each line.
                const bool covered = std::any_of(spans.cbegin(), spans.cend(), [offset](const QPair<int, int>& span) {
                    return offset >= span.first && offset < span.second;
                });
                QVERIFY2(covered, qPrintable(QStringLiteral("line at %1 of %2").arg(offset).arg(text)));
            }
            // split removes the line feeds, so one is added back per line to stay in step with
            // offsets in the text.
            offset += line.size() + 1;
        }
    }
}

void TestMarkdownBlocksReader::bulletItemPattern_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("expected");
    QTest::newRow("item") << "- a" << true;
    QTest::newRow("indented item") << "   -\ta" << true;
    QTest::newRow("dash alone") << "-" << false;
    QTest::newRow("dash and space") << "- " << false;
    QTest::newRow("dash and two spaces") << "-  " << true;
    QTest::newRow("no space after dash") << "-a" << false;
    QTest::newRow("checkbox") << "- [ ] a" << false;
    // The checkbox exclusion applies to a box right after dash and one space. This agrees with
    // parse, which reads such a line as a bullet.
    QTest::newRow("bracket after two spaces") << "-  [x] a" << true;
    QTest::newRow("other character first") << "x - a" << false;
    // The carriage return counts as content after the space, so this is an item while the same
    // line without it is not.
    QTest::newRow("carriage return") << "- \r" << true;
}

void TestMarkdownBlocksReader::bulletItemPattern()
{
    QFETCH(QString, line);
    QFETCH(bool, expected);
    QCOMPARE(markdown_blocks::is_bulleted_list_item(line), expected);
}

void TestMarkdownBlocksReader::roundTripOfEveryType()
{
    const QVariantList blocks{
        heading("Title", 2),
        paragraph("Some *text*\nover two lines"),
        todo("done", 1, true),
        todo("open", 0, false),
        bulleted("- one\n  - two\n- three"),
        code("int main() {}\n\n// end", "cpp"),
        quote("first\n\nthird"),
        divider(),
        toggle("Details", true),
        toggle("Open one", false),
        make_block("image", R"({"h":0,"src":"image://attachments/abc","w":320})"),
        make_block("columns", R"({"cols":["a","b"]})"),
        make_block("kanban", markdown_blocks::default_kanban_json()),
    };
    const QString text = markdown_blocks::serializeContent(blocks);
    QCOMPARE(markdown_blocks::parse(text), blocks);
    QCOMPARE(withoutSpans(markdown_blocks::parseWithSpans(text)), blocks);
    // serialize puts the header in front, which parse skips, so the blocks are the same as from
    // serializeContent. The two checks below confirm that the header is the difference.
    QCOMPARE(markdown_blocks::parse(markdown_blocks::serialize(blocks)), blocks);
    QVERIFY(markdown_blocks::isVornBlocksPayload(markdown_blocks::serialize(blocks)));
    QVERIFY(!markdown_blocks::isVornBlocksPayload(text));

    // A link block is kept out of the list above because it does not come back as itself: it is
    // written as a Markdown link and read as a paragraph.
    const QVariantList link{make_block("link", "abc|Other page")};
    QCOMPARE(markdown_blocks::parse(markdown_blocks::serializeContent(link)),
             QVariantList{paragraph("[Other page](vorn://page/abc)")});
}

// A page as the editors write it reads back and writes out to the same text.
// Pages that older merges left with raw conflict blocks keep them when the
// block editor opens and saves them.
void TestMarkdownBlocksReader::olderMergeMarkersWriteBackUnchanged()
{
    const QString page = QStringLiteral("<<<<<<< ours\nalpha first line\n=======\nalpha first line A4-edit\n"
                                        ">>>>>>> theirs\nbravo second line B3-edit\n\nintro\n\n<<<<<<< ours\n"
                                        "charlie B4-edit\n=======\ncharlie\n>>>>>>> theirs\n");
    // If the closing marker were read as a quote, it would split the paragraph and the page would
    // be written back differently. The comparison is exact, down to the final line feed.
    QCOMPARE(markdown_blocks::serializeContent(markdown_blocks::parse(page)), page);
}

void TestMarkdownBlocksReader::samplePage()
{
    // The directory macro must be a string literal supplied by the build, since it is joined with
    // the file name at compile time. The file is opened without text mode, so line endings arrive
    // unchanged.
    QFile file(QStringLiteral(VORN_TEST_DATA_DIR "/sample_page.md"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    const QVariantList parsed = markdown_blocks::parse(text);
    QCOMPARE(parsed.size(), 14);
    // This holds only while the sample keeps a blank line between a paragraph and the block after
    // it; otherwise the readers would differ as in readersDiffer_data.
    QCOMPARE(withoutSpans(markdown_blocks::parseWithSpans(text)), parsed);
    // The sample has to be in the exact form the writer produces, so an edit to its spacing alone
    // can fail here.
    QCOMPARE(markdown_blocks::serializeContent(parsed), text);

    QStringList types;
    for (const QVariant& record : parsed)
        types.append(record.toMap().value("blockType").toString());
    QCOMPARE(types, (QStringList{"heading", "paragraph", "todo", "todo", "bulleted", "code", "quote", "divider",
                                 "toggle", "image", "columns", "kanban", "heading", "paragraph"}));

    for (const QVariant& record : markdown_blocks::parseWithSpans(text)) {
        const QVariantMap map = record.toMap();
        const int start = map.value("start").toInt();
        const int end = map.value("end").toInt();
        QCOMPARE(map.value("raw").toString(), text.mid(start, end - start));
        // This includes the last block, so the sample file has to end with a line feed.
        QVERIFY(map.value("raw").toString().endsWith('\n'));
    }
}

void TestMarkdownBlocksReader::invokablesForward()
{
    MarkdownBlocks codec;
    const QString text = kHeader + "\n# a\n\nb\n";
    QCOMPARE(codec.parse(text), markdown_blocks::parse(text));
    QCOMPARE(codec.parseWithSpans(text), markdown_blocks::parseWithSpans(text));
    QVERIFY(codec.isVornBlocksPayload(text));

    QVariantList records;
    // Calling by name goes through the meta-object, as a caller outside C++ would. invokeMethod
    // returns false if the method is not invokable or its argument types do not match, which the
    // direct calls above cannot show.
    QVERIFY(QMetaObject::invokeMethod(&codec, "parse", Q_RETURN_ARG(QVariantList, records), Q_ARG(QString, text)));
    QCOMPARE(records, (QVariantList{heading("a", 1), paragraph("b")}));
    // Starts as false so that the check below passes only if the call really wrote its result.
    bool payload = false;
    QVERIFY(QMetaObject::invokeMethod(&codec, "isVornBlocksPayload", Q_RETURN_ARG(bool, payload),
                                      Q_ARG(QString, text)));
    QVERIFY(payload);
}

// Runs the tests with a core application and no GUI. The moc include below is needed because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestMarkdownBlocksReader)
#include "tst_markdownblocks_reader.moc"
