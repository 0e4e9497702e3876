// Protects what survives writing blocks and reading them back: the documented losses, round trips, fixed points, spans and the line patterns.

#include "MarkdownBlocks.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>
#include <climits>
#include <optional>

using namespace vorn::ui;
using markdown_blocks::make_block;

namespace {

// The readers take this line as the page header when it stands first, so it yields no block there.
// After another block it is ordinary text: the row "header line later is kept" expects a paragraph
// holding it. Written twice in a row, the first copy is the header and the second is a paragraph.
const QString kHeader = QStringLiteral("<!-- vorn-blocks v1 -->");

// These helpers name the one or two fields each type carries and leave the rest at make_block's
// defaults. The positional arguments run type, content, depth, checked, collapsed, language,
// level, so heading must fill in five values to reach its level.
QVariantMap paragraph(const QString& content) { return make_block("paragraph", content); }
QVariantMap heading(const QString& content, int level) { return make_block("heading", content, 0, false, false, {}, level); }
QVariantMap todo(const QString& content, int depth, bool checked) { return make_block("todo", content, depth, checked); }
QVariantMap bulleted(const QString& content) { return make_block("bulleted", content); }
QVariantMap code(const QString& content, const QString& language) { return make_block("code", content, 0, false, false, language); }
QVariantMap quote(const QString& content) { return make_block("quote", content); }
QVariantMap divider() { return make_block("divider", {}); }
QVariantMap toggle(const QString& content, bool collapsed) { return make_block("toggle", content, 0, false, collapsed); }
QVariantMap typed(const QString& type, const QString& content) { return make_block(type, content); }

// Lets a parseWithSpans result be compared with a parse result, whose records lack these three
// keys. The list is taken by value, so the caller's records keep their spans.
QVariantList withoutSpans(QVariantList records)
{
    for (QVariant& record : records) {
        // toMap gives a copy, so the edited map has to be assigned back to the element below or
        // the removals would be lost.
        QVariantMap map = record.toMap();
        map.remove(block_keys::start);
        map.remove(block_keys::end);
        map.remove(block_keys::raw);
        record = map;
    }
    return records;
}

// Failure messages show control characters and lone surrogates as escapes.
QByteArray shown(const QString& text) { return text.toUtf8().toPercentEncoding(" !\"#$&'()*+,-./:;<=>?@[]^_`{|}~"); }

// Words of several scripts, astral characters included, so that UTF-16
// offsets and surrogate pairs are exercised everywhere.
const QStringList& words()
{
    static const QStringList list{
        "note", "plan", "review", "Zürich", "café", "naïve", "straße", "Привет", "мир", "λόγος",
        "日本語", "メモ", "会議", "회의", "🙂", "🚀", "𝄞", "a*b*", "x_y", "[link](u)", "`c`", "#tag", "-", ">", "<b>",
    };
    return list;
}

// Source of the test data. The seed is fixed by each test, so a failing round comes back on the
// next run; adding or removing a draw shifts the data of the rounds that follow.
class Random {
public:
    explicit Random(quint32 seed) : m_rng(seed) {}

    // Both ends are included: bounded leaves out its upper limit, hence the added one. between(0,
    // 11) can give 11. The high value must stay below INT_MAX or the addition overflows.
    int between(int low, int high) { return static_cast<int>(m_rng.bounded(low, high + 1)); }
    // Compares a draw from 1 to 100, so chance(0) never holds, chance(100) always does, and
    // chance(30) holds for the draws 1 to 30.
    bool chance(int percent) { return between(1, 100) <= percent; }
    // The list must not be empty, since there would be no index to draw. Entries are equally
    // likely, so repeating one raises its share; the lists below use that for blank lines and
    // empty strings.
    template <typename T>
    T pick(const QList<T>& list) { return list.at(m_rng.bounded(static_cast<quint32>(list.size()))); }

    // Words joined by single spaces; the first one starts with a letter, so
    // the text never begins like another kind of line.
    QString text(int low, int high)
    {
        QString out = pick(QStringList{"Plain", "über", "Ωmega", "日記", "ok"});
        // The count includes the opening word, which is why the loop starts at 1: text(1, 1) is a
        // single word. Bits such as "-" or ">" from words() can therefore stand inside the text
        // but not at its start.
        const int n = between(low, high);
        for (int k = 1; k < n; ++k)
            out += u' ' + pick(words());
        return out;
    }

private:
    QRandomGenerator m_rng;
};

// ---------------------------------------------------------------------------
// Block lists drawn from what survives a write and a read.

QString imageJson(int h, const QString& src, int w)
{
    // QJsonObject keeps its keys sorted, so the result has the key order the reader gives,
    // whatever the order of insertion: imageJson(0, "a.png", 5) is {"h":0,"src":"a.png","w":5}.
    QJsonObject object;
    object.insert("h", h);
    object.insert("src", src);
    object.insert("w", w);
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QVariantMap survivingBlock(Random& r)
{
    // The upper bound has to match the cases: 0 to 10 have labels and 11 falls to default. A new
    // case needs a higher bound to be reached.
    switch (r.between(0, 11)) {
    case 0: {
        // Lines that pass no other test; white space around them is kept,
        // and so is a carriage return at the end.
        QStringList lines;
        const int n = r.between(1, 3);
        for (int k = 0; k < n; ++k)
            lines << QString(r.chance(20) ? "  " : "") + r.text(1, 8) + (r.chance(10) ? "\r" : r.chance(10) ? "  " : "");
        // A single line feed keeps the lines in one paragraph. None of them is blank, because text
        // always gives at least one word; a blank line would split the block in two.
        return paragraph(lines.join('\n'));
    }
    case 1:
        // The text has no white space at its ends and the level stays within 1 to 3, as the reader
        // strips the former and the writer clamps the latter.
        return heading(r.text(1, 6), r.between(1, 3));
    case 2:
        return todo(r.chance(10) ? QString() : r.text(1, 6) + (r.chance(10) ? " " : ""),
                    r.chance(10) ? r.pick(QList<int>{64, 65, 1000, INT_MAX}) : r.between(0, 3), r.chance(50));
    case 3: {
        // The first line has to be an item, or the text would open as a paragraph. Later lines may
        // be nested items, boxes or indented text: they stay in the list's content as raw lines,
        // the box included.
        QStringList lines{"- " + r.text(1, 5)};
        const int n = r.between(0, 4);
        for (int k = 0; k < n; ++k) {
            switch (r.between(0, 3)) {
            case 0:
                lines << "- " + r.text(1, 4);
                break;
            case 1:
                lines << "  - " + r.text(1, 4);
                break;
            case 2:
                lines << "  - [x] " + r.text(1, 3);
                break;
            default:
                lines << "   " + r.text(1, 4);
                break;
            }
        }
        return bulleted(lines.join('\n'));
    }
    case 4: {
        // Any lines but a fence line, blank ones and indented ones included.
        QStringList lines;
        const int n = r.between(0, 5);
        for (int k = 0; k < n; ++k)
            lines << r.pick(QStringList{"", "  ", "    x = 1;", "# not a heading", "- [ ] not a todo", "> q", r.text(1, 5)});
        // Example: the lines "> q" and "" join to "> q" plus a line feed, which the writer would
        // trim, so "end" is appended. A single empty line gives an empty content and gets "end" as
        // well.
        const QString content = n == 0 ? QString() : lines.join('\n');
        // A content whose last line is empty would lose it with the line
        // feeds the writer trims.
        return code(content.endsWith('\n') || (n > 0 && lines.last().isEmpty()) ? content + "end" : content,
                    r.pick(QStringList{"", "js", "c++", "日本"}));
    }
    case 5: {
        QStringList lines;
        // Empty lines are allowed here, since each line is written behind its own quote mark.
        // Leading spaces survive because the reader drops just one space after the mark; trailing
        // ones would not, so none are made.
        const int n = r.between(1, 3);
        for (int k = 0; k < n; ++k)
            lines << (r.chance(20) ? QString() : QString(r.chance(20) ? "  " : "") + r.text(1, 6));
        return quote(lines.join('\n'));
    }
    case 6:
        return divider();
    case 7:
        // A closing summary tag inside the content survives because the pattern's group is greedy
        // and runs to the last such tag on the line. Padding survives since the content is not
        // trimmed.
        return toggle(r.pick(QStringList{"", " padded ", "a </summary> b", "<i>x</i>", "\r"}) + r.text(1, 5), r.chance(50));
    case 8: {
        // None of these sources holds both ")" and ">", the pair that neither image form can carry
        // unchanged, and none has white space at its ends, which the reader trims. A size of 0
        // stands for no size on the line.
        const QString src = r.pick(QStringList{"image://attachments/6f1c2a9e", "a.png", "my pic (1).png", "dir/é.png",
                                               "x\"y.png", "a\\b.png", "🙂.png", "a b>c", "x>y.png", "<x> y",
                                               "a\t\"b\"", "<a> (1"});
        return typed("image", imageJson(r.chance(50) ? 0 : r.between(1, 2000), src, r.chance(50) ? 0 : r.between(1, 2000)));
    }
    case 9:
        // Columns JSON comes back as text, not re-encoded, so the odd spacing of the second entry
        // must survive. The last entry holds "-->", which the writer has to escape and the reader
        // has to restore.
        return typed("columns", r.pick(QStringList{R"({"cols":["",""]})", R"({ "cols" : [ "a" ,"b"] })", "{}",
                                                   R"({"cols":["-->","ü"],"x":[1,true,null]})"}));
    case 10: {
        // Boards as the reader gives them back: compact, sorted keys.
        QJsonObject column;
        column.insert("cards", QJsonArray{r.text(1, 3), r.text(1, 2)});
        column.insert("title", r.text(1, 2));
        QJsonObject board;
        board.insert("columns", QJsonArray{column});
        if (r.chance(50))
            board.insert("name", r.text(1, 2));
        if (r.chance(50))
            board.insert("wrapColumns", r.chance(50));
        return typed("kanban", QString::fromUtf8(QJsonDocument(board).toJson(QJsonDocument::Compact)));
    }
    default:
        // Round trips as long as the default board is itself compact with sorted keys, since
        // kanban JSON is re-encoded on reading.
        return typed("kanban", markdown_blocks::default_kanban_json());
    }
}

// A block as the readers give it back: a todo's depth within what the editor
// model keeps.
QVariantMap readBack(QVariantMap block)
{
    // Mirrors the clamp the readers apply: INT_MAX becomes the maximum, 3 stays 3 and a negative
    // depth becomes 0. The audit rows spell the limit out as 64 levels and 128 spaces, so they
    // change together with maxDepth.
    if (block.value("blockType") == "todo")
        block.insert("depth", std::clamp(block.value("depth").toInt(), 0, markdown_blocks::maxDepth));
    return block;
}

QVariantList readBack(const QVariantList& blocks)
{
    QVariantList out;
    for (const QVariant& block : blocks)
        out << readBack(block.toMap());
    return out;
}

// ---------------------------------------------------------------------------
// Page texts: lines of every kind, near misses and non-ASCII text, with line
// feed or carriage return and line feed line ends.

QStringList pageLines()
{
    // Real forms stand beside near misses: "#nospace" lacks the space, "- [ ]" lacks white space
    // after the box, "----" is too long for a divider, and a kanban whose columns value is an
    // object is not a board. The three empty strings make blank lines, and so block boundaries,
    // more frequent. 130 spaces mean depth 65 and 2001 mean depth 1000, both past the maximum.
    return {
        "Plain text über alles", "  indented text 🙂", "trailing  ", "# Heading", "##   Heading two  ", "#### four",
        "#nospace", "# ", "- item", "  - nested item", "-  [x] two spaces", "- [ ] todo", "  - [x] done", "   - [X] odd",
        "- [y] not a box", "- [ ]", "* star", "```", "```js", "  ```  ", "````", "> quote", ">", ">> nested", "---",
        "----", " --- ", "<details><summary>s</summary></details>", "<details open> <summary> s </summary>  </details>",
        "<details OPEN><summary>x</summary></details>", "<details>", "![](a.png)", "![alt](my pic.png \"vorn-w=5\")",
        "![](<a (1).png> \"vorn-h=3 big\")", "![](a.png \"vorn-w=-4\")", "![]()", "![](a.png) more",
        "<!-- vorn-columns v1 {\"cols\":[\"a\",\"b\"]} -->", "<!-- vorn-columns v1 [1] -->",
        "<!--vorn-kanban v1 {\"name\":\"B\",\"columns\":[{\"title\":\"T\",\"cards\":[\"c\"]}]}  -->",
        "<!-- vorn-kanban v1 {\"columns\":{}} -->", "<!-- vorn-kanban v1 {\"columns\":[],\"a\":1.5e3} -->", "", "", "",
        "  ", "\t", QString(QChar(0x00a0)), "日本語のメモ", "emoji 🚀 line", "lone " + QString(QChar(0xd800)) + " surrogate",
        "# " + QString(QChar(0xdc00)), "\u2028 separator",
        // Image sources that need angle brackets and hold ">", in the forms
        // older writers left them, and todos deeper than the model keeps.
        "![](a b>c)", "![](<a b>c>)", "![](<<a b>c>>)", "![](<a> )", "![](a\t\"b\")", "![](<x> y \"vorn-w=3\")",
        markdown_blocks::image_to_markdown(R"({"src":"a) b>c","h":4})"), QString(130, ' ') + "- [x] deep",
        QString(2001, ' ') + "- [ ] deeper", "<!-- vorn-kanban v1 {\"columns\":[{\"cards\":[\"x --> <b>y</b>\"]}]} -->",
        "<!-- vorn-columns v1 {\"cols\":[\"a\\u003eb\",\"-->\"]} -->",
    };
}

QString pageText(Random& r, const QStringList& lines)
{
    QStringList picked;
    const int n = r.between(1, 16);
    for (int k = 0; k < n; ++k)
        picked << r.pick(lines);
    // One line ending is chosen for the whole text. With carriage returns, a reader that splits at
    // line feeds sees one at the end of its lines, so the line tests must cope with it.
    const QString eol = r.chance(30) ? "\r\n" : "\n";
    QString text = picked.join(eol);
    // Half of the texts end without a line ending, so the last line is met both closed and open;
    // the span checks depend on having both.
    if (r.chance(50))
        text += eol;
    // Added last so that it is the first line of the text. The picked lines may hold the header
    // too, which gives the doubled header case.
    if (r.chance(10))
        text = kHeader + eol + text;
    return text;
}

// ---------------------------------------------------------------------------
// What one line reads as, worked out from the documented patterns with
// QRegularExpression and QJsonDocument: the reference for the reader's own
// line tests.

struct Patterns {
    QRegularExpression bullet{R"(^\s*-\s+(?!\[).+$)"};
    // Without the Unicode option, \s covers ASCII white space, while QString::trimmed also drops
    // characters such as U+00A0. So it matters whether a pattern is given the raw line or the
    // trimmed one.
    QRegularExpression toggle{R"(^<details(\s+open)?>\s*<summary>(.*)</summary>\s*</details>\s*$)"};
    QRegularExpression heading{R"(^(#{1,3})\s+(.*)$)"};
    QRegularExpression todo{R"(^(\s*)-\s+\[([ xX])\]\s+(.*)$)"};
    // The lazy group ends at a "-->" that closes the line, because the pattern is anchored there.
    // A "-->" inside the JSON is passed over, which is how lines from older writers still read.
    QRegularExpression columns{R"(^<!--\s*vorn-columns\s+v1\s+(.+?)\s*-->\s*$)"};
    QRegularExpression kanban{R"(^<!--\s*vorn-kanban\s+v1\s+(.+?)\s*-->\s*$)"};
    // The source may not hold ">". When this form fails the plain one below is tried, and that one
    // accepts anything but ")", angle brackets included.
    QRegularExpression imageAngle{R"re(^!\[[^\]]*\]\(<([^>]+)>(?:\s+"([^"]*)")?\)\s*$)re"};
    QRegularExpression imagePlain{R"re(^!\[[^\]]*\]\(([^)]+?)(?:\s+"([^"]*)")?\)\s*$)re"};
};

const Patterns& patterns()
{
    // Built once on first use, so the thousands of rounds share the compiled patterns.
    static const Patterns p;
    return p;
}

std::optional<QJsonDocument> json(const QString& text)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Success means valid JSON of any kind: "[1]" passes here, which is why the callers test
    // isObject themselves.
    return error.error == QJsonParseError::NoError ? std::optional(doc) : std::nullopt;
}

std::optional<QString> referenceColumns(const QString& line)
{
    const QRegularExpressionMatch m = patterns().columns.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    // The JSON is checked before the escapes are replaced, and the text itself is returned rather
    // than a new encoding, so spacing and key order stay as they stand on the line.
    QString text = m.captured(1).trimmed();
    const std::optional<QJsonDocument> doc = json(text);
    if (!doc || !doc->isObject())
        return std::nullopt;
    // The writer's "\u003e" (not itself escaped) reads back as ">".
    static const QRegularExpression written(R"((?<!\\)((?:\\\\)*)\\u003e)");
    return text.replace(written, "\\1>");
}

std::optional<QString> referenceKanban(const QString& line)
{
    const QRegularExpressionMatch m = patterns().kanban.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    const std::optional<QJsonDocument> doc = json(m.captured(1).trimmed());
    // A board must be an object with an array under "columns"; otherwise the line falls through to
    // the later tests and ends as a paragraph.
    if (!doc || !doc->isObject() || !doc->object().value("columns").isArray())
        return std::nullopt;
    // Unlike columns, the board is encoded anew, so spacing is dropped and keys are sorted. This
    // is why survivingBlock makes boards through QJsonDocument.
    return QString::fromUtf8(doc->toJson(QJsonDocument::Compact));
}

std::optional<QString> referenceImage(const QString& line)
{
    // The angle form goes first, so that its brackets are not taken as part of the source. For
    // ![](<a b>c>) it fails, as text follows the first ">", and the plain form reads the source as
    // "<a b>c>", brackets included.
    QRegularExpressionMatch m = patterns().imageAngle.match(line);
    if (!m.hasMatch())
        m = patterns().imagePlain.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    int width = 0;
    int height = 0;
    // Both prefixes are seven characters long, hence mid(7). Unknown words are skipped, a size
    // that is not a number becomes 0, negative ones are kept, and a repeated size takes the last
    // value. The title "vorn-h=3 big" gives height 3 and width 0.
    for (const QString& piece : m.captured(2).trimmed().split(' ', Qt::SkipEmptyParts)) {
        if (piece.startsWith("vorn-w="))
            width = piece.mid(7).toInt();
        else if (piece.startsWith("vorn-h="))
            height = piece.mid(7).toInt();
    }
    return imageJson(height, m.captured(1).trimmed(), width);
}

// The records of a text made of this one line. The span reader tests the
// todo pattern before the bullet pattern.
QVariantList referenceOneLine(const QString& line, bool spansOrder)
{
    const Patterns& p = patterns();
    // The tests further down use either the raw or the trimmed line on purpose. Columns, kanban
    // and image lines must start in the first column, while fences, toggles, dividers, headings
    // and quotes may be indented.
    const QString t = line.trimmed();
    if (t.isEmpty() || t == kHeader)
        return {};
    const QRegularExpressionMatch todoMatch = p.todo.match(line);
    const auto todoRecord = [&] {
        // Two characters of indent make one level, rounded down and capped: three spaces give
        // depth 1 and 130 give 64. The trimmed, lowercased mark makes "x" and "X" checked and a
        // space unchecked.
        return todo(todoMatch.captured(3),
                    std::min(static_cast<int>(todoMatch.capturedLength(1) / 2), markdown_blocks::maxDepth),
                    todoMatch.captured(2).trimmed().toLower() == "x");
    };
    // A todo line starts with a dash, so no test before the todo test in the
    // span reader's order can hold for it.
    if (spansOrder && todoMatch.hasMatch())
        return {todoRecord()};
    if (p.bullet.match(line).hasMatch())
        return {bulleted(line)};
    if (const auto content = referenceColumns(line))
        return {typed("columns", *content)};
    if (const auto content = referenceKanban(line))
        return {typed("kanban", *content)};
    if (const auto content = referenceImage(line))
        return {typed("image", *content)};
    // The text ends with this line, so the block has no content. What follows the first three
    // backticks is the language, a fourth backtick included.
    if (t.startsWith("```"))
        return {code({}, t.mid(3).trimmed())};
    // The tag states "open" while the record states collapsed, so an absent attribute means
    // collapsed. The match is case sensitive; "OPEN" makes the line a paragraph.
    if (const QRegularExpressionMatch m = p.toggle.match(t); m.hasMatch())
        return {toggle(m.captured(2), m.captured(1).isEmpty())};
    if (t == "---")
        return {divider()};
    // Trimming comes first, so "## " is just "##" here, lacks the white space the pattern needs,
    // and ends as a paragraph. Four marks fail as well.
    if (const QRegularExpressionMatch m = p.heading.match(t); m.hasMatch())
        return {heading(m.captured(2), static_cast<int>(m.capturedLength(1)))};
    if (todoMatch.hasMatch())
        return {todoRecord()};
    // One mark and at most one space are removed: ">> nested" gives "> nested", and a lone ">"
    // gives an empty quote.
    if (t.startsWith('>'))
        return {quote(t.mid(t.startsWith("> ") ? 2 : 1))};
    return {paragraph(line)};
}

// Single lines built to sit on the edges of the patterns: every pattern's
// pieces in and out of order, ASCII and Unicode white space, carriage
// returns, lone surrogates, and JSON inside and outside the forms whose
// reading the codec knows by heart.
QString edgeLine(Random& r)
{
    static const QStringList bits{
        "-", " ", "  ", "\t", "\r", "\v", "[", "]", "[ ]", "[x]", "[X]", "[y]", "x", "#", "##", "###", "####", ">",
        "<details", " open", "open>", ">", "<summary>", "</summary>", "</details>", "<!--", "vorn-columns", "vorn-kanban",
        "v1", "-->", "![", "](", "(", ")", "<", "\"", "vorn-w=", "vorn-h=", "12", "-3", "é", "🙂", "```", "---", "{}",
        QString(QChar(0x00a0)), QString(QChar(0x3000)), QString(QChar(0xd800)), QString(QChar(0xdc00)), "\u2028",
    };
    // Mixes boards and columns that must be accepted with broken JSON, repeated keys, unusual
    // numbers, nested values and escapes, so that a reader with shortcuts for common forms is
    // compared with QJsonDocument on both sides of them.
    static const QStringList jsonTexts{
        R"({"columns":[]})", R"({"columns":[{"title":"T","cards":["a","b"]}],"name":"N"})",
        R"({"name":"N","columns":[{"title":"T","cards":[]}],"wrapColumns":true})", R"({ "cols" : [ "a", "" ] })",
        R"({"columns":[],"columns":{}})", R"({"b":1,"a":2,"b":[3]})", R"({"columns":[1.5,1e3,-0,100000000000000]})",
        R"({"columns":["\/","\u0041","\x","a\"b\\c\n\t"]})", R"({"é":1,"z":2,"！":3,"😀":4,"columns":[]})",
        R"({"columns":[],})", R"({"columns":[01]})", R"({"columns":[tru]})", "[1,2]", "{", "", R"({"cols":"-->"})",
        R"({"columns":[{"a":{"b":{"c":[[[]]]}}}]})", R"({"columns":[" x\t "],"name":"\u00e9"})", R"({"columns":[-0]})",
        R"({"columns":["a\/b"]})", R"({"columns":[{"a":1,"a":2}]})", R"({"columns":[{"b":1,"a":2,"b":3}]})",
        R"({"cols":["a\u003eb","\\u003e","\\\u003e","\u003E"],"columns":["--\u003e"]})",
    };
    static const QStringList imageBits{"a.png", "my pic", "(1)", ")", "(", "<", ">", "\"", " ", "\t", "vorn-w=640",
                                       "vorn-h=-2", "vorn-w=x", "big", "é", "🙂", "\\", "\r",
                                       QString(QChar(0xd800))};
    QString line;
    // The free mix of bits has two of the seven values and so twice the weight of the other
    // builders; the default takes value 6.
    switch (r.between(0, 6)) {
    case 0:
    case 1: {
        const int n = r.between(0, 10);
        for (int k = 0; k < n; ++k)
            line += r.pick(bits);
        return line;
    }
    case 2:
        // Some pieces must make the match fail: a leading space breaks the start anchor, JSON
        // placed right after "v1" lacks the required white space, and a trailing "x" breaks the
        // end anchor.
        return r.pick(QStringList{"<!-- vorn-kanban v1 ", "<!--vorn-columns\tv1  ", "<!-- vorn-columns v1", " <!-- vorn-kanban v1 "})
            + r.pick(jsonTexts) + r.pick(QStringList{" -->", "-->", " -->  \r", " --> x"});
    case 3: {
        line = r.pick(QStringList{"![", "![alt", "["}) + r.pick(QStringList{"](", "](<", "]"});
        const int n = r.between(0, 6);
        for (int k = 0; k < n; ++k)
            line += r.pick(imageBits);
        return line + r.pick(QStringList{")", "\")", " \"vorn-w=5\")", "", ") "});
    }
    case 4:
        // A tab before "open" is accepted as white space, while "open" stuck to the tag name is
        // not. The no-break space at the end goes away through trimming, not through the pattern.
        return r.pick(QStringList{"", " ", "\t"}) + "<details" + r.pick(QStringList{">", " open>", "\topen>", " OPEN>", "open>", ""})
            + r.pick(QStringList{"", " "}) + r.pick(QStringList{"<summary>", ""}) + r.pick(QStringList{"", "a", "</summary>", "🙂", "\r"})
            + r.pick(QStringList{"</summary>", "", "</summary> "}) + r.pick(QStringList{"</details>", " </details>", "</details> x", ""})
            + r.pick(QStringList{"", " ", "\r", QString(QChar(0x00a0))});
    case 5:
        return QString(r.between(0, 5), ' ') + r.pick(QStringList{"#", "##", "###", "####", "-", "- ", "-  ", "-\t"})
            + r.pick(QStringList{"", " ", "[", "[ ]", "[x] ", "[X]\t", "[ ] ", " [x]  "}) + r.pick(QStringList{"", "a", " b ", "🙂", "\r"});
    default:
        return r.pick(pageLines());
    }
}

// The image line of an image block's content, worked out with QJsonDocument.
QString referenceImageLine(const QString& content)
{
    // Stands for the writer as long as the source holds no ">", and imageContent makes none. For
    // such sources the writer also picks between the two forms and may write %3E; the audit rows
    // cover that.
    const QString trimmed = content.trimmed();
    QString source = trimmed;
    int width = 0;
    int height = 0;
    if (trimmed.startsWith('{')) {
        // Text that starts with a brace but does not parse stays a bare source as a whole, so a
        // size such as 01 puts the entire JSON text on the image line.
        if (const std::optional<QJsonDocument> doc = json(trimmed); doc && doc->isObject()) {
            const QJsonValue src = doc->object().value("src");
            // An object whose "src" is absent or not a string has an empty source. The line is
            // then the bare empty image, and its sizes are dropped with it.
            source = src.isString() ? src.toString().trimmed() : QString();
            // toInt gives the default 0 for a value that is not a whole number, so 1.5, true and
            // the string "640" mean no size.
            width = doc->object().value("w").toInt(0);
            height = doc->object().value("h").toInt(0);
        }
    }
    if (source.isEmpty())
        return "![]()";
    QStringList tokens;
    if (width > 0)
        tokens << "vorn-w=" + QString::number(width);
    if (height > 0)
        tokens << "vorn-h=" + QString::number(height);
    const QString title = tokens.isEmpty() ? QString() : " \"" + tokens.join(' ') + '"';
    // Parentheses or a space call for angle brackets, as a ")" would end the plain form early. The
    // title follows the closing bracket: "my pic.png" with width 5 gives ![](<my pic.png>
    // "vorn-w=5").
    if (source.contains(' ') || source.contains('(') || source.contains(')'))
        return "![](<" + source + '>' + title + ')';
    return "![](" + source + title + ')';
}

// Image contents as the image block writes them, and the odd ones stored
// content may hold: keys in any order or repeated, sizes of every JSON kind,
// escapes, white space, the bare source of older content.
QString imageContent(Random& r)
{
    const QStringList sources{"\"image://attachments/6f1c\"", "\"  a.png \"", "\"my pic.png\"", "\"a(1).png\"",
                              "\"\"", "5", "true", "null", "\"x\\\"y\"", "\"a\\\\b\"", "\"\\t a \\n\"",
                              "\"é 🙂\"", "\"\\/x\"", "\"\\u0041\"", "[\"a\"]", "{\"src\":\"in\"}"};
    const QStringList sizes{"0", "640", "-5", "1.5", "1e3", "2147483647", "2147483648", "-2147483649", R"("640")",
                            "true", "null", "01", "-0", "1.0", "100000000000000"};
    const QStringList spaces{"", "", " ", "\t"};
    QStringList members;
    if (r.chance(80))
        members << R"("src":)" + r.pick(spaces) + r.pick(sources);
    if (r.chance(50))
        members << R"("w":)" + r.pick(sizes);
    if (r.chance(50))
        members << R"("h":)" + r.pick(sizes) + r.pick(spaces);
    if (r.chance(15))
        members << R"("src":"second.png")";
    if (r.chance(15))
        members << R"("other":[1,{"b":2}])";
    // A Fisher-Yates shuffle, so that a repeated "src" may come before or after the first one. The
    // signed index matters: with no members it starts at -1 and the loop does not run.
    for (qsizetype i = members.size() - 1; i > 0; --i)
        members.swapItemsAt(i, r.between(0, static_cast<int>(i)));
    if (r.chance(10))
        return r.pick(QStringList{" a.png ", "{not json", "[1]", "", "my pic.png"});
    // The occasional comma after the last member makes the JSON invalid, which sends the content
    // down the bare source path.
    return r.pick(spaces) + '{' + members.join(',' + r.pick(spaces)) + (r.chance(5) ? "," : "") + '}' + r.pick(spaces);
}

// One row of documentedLosses: the blocks given to the writer, then what parse and parseWithSpans
// are expected to read from its text. The latter two differ where the readers split lines
// differently.
struct Case {
    QVariantList written;
    QVariantList parsed;
    QVariantList spanned;
};

} // namespace

// Needed for Case to be a QtTest column. The macro specializes a Qt template, so it has to stand
// at global scope and before the first use of the column.
Q_DECLARE_METATYPE(Case)

class TestMarkdownBlocksProps : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs a slot whose name ends in _data first, to fill the table for the slot of the
    // same name, which is then called once per row. The names must stay paired.
    void documentedLosses_data();
    void documentedLosses();
    void auditCasesReadBack_data();
    void auditCasesReadBack();
    void auditPageTextsSettle_data();
    void auditPageTextsSettle();
    void survivingBlocksRoundTrip();
    void pageTextIsAFixedPointAfterOnePass();
    void spansAndGapsRebuildTheInput();
    void blockContentsAreTheSpannedRecordsContents();
    void lineTestsFollowThePatterns();
    void imageLinesFollowTheJsonReading();
};

// The format's "does not survive" cases: what a block list reads back as
// after the writer's text.
void TestMarkdownBlocksProps::documentedLosses_data()
{
    QTest::addColumn<Case>("c");
    // The last argument is given just for rows where the two readers disagree; otherwise
    // parseWithSpans is held to the same result as parse.
    const auto row = [](const char* name, const QVariantList& written, const QVariantList& parsed,
                        std::optional<QVariantList> spanned = std::nullopt) {
        QTest::newRow(name) << Case{written, parsed, spanned.value_or(parsed)};
    };
    const QString board = markdown_blocks::default_kanban_json();

    row("paragraph: empty one vanishes", {paragraph("a"), paragraph(""), paragraph("b")}, {paragraph("a"), paragraph("b")});
    row("paragraph: blank one vanishes", {paragraph("a"), paragraph(" \t "), paragraph("b")}, {paragraph("a"), paragraph("b")});
    row("paragraph: blank lines split it", {paragraph("a\n\nb\n \nc")}, {paragraph("a"), paragraph("b"), paragraph("c")});
    // Shows the main difference between the readers: parse ends a paragraph at a line of another
    // kind, while parseWithSpans carries it on until a blank line.
    row("paragraph: a line of another kind is its own block", {paragraph("text\n# h\n- [ ] t")},
        {paragraph("text"), heading("h", 1), todo("t", 0, false)}, QVariantList{paragraph("text\n# h\n- [ ] t")});
    row("paragraph: trailing line feeds", {paragraph("a\n\n")}, {paragraph("a")});
    row("paragraph: header line later is kept", {paragraph("a"), paragraph(kHeader)}, {paragraph("a"), paragraph(kHeader)});

    row("heading: surrounding white space", {heading("  a b \t", 2)}, {heading("a b", 2)});
    row("heading: level 0 is written as 1", {heading("a", 0)}, {heading("a", 1)});
    row("heading: level 7 is written as 3", {heading("a", 7)}, {heading("a", 3)});
    // The written line "## " has nothing after its space, so the heading pattern fails on the
    // trimmed line and the paragraph keeps the raw one.
    row("heading: empty reads as a paragraph", {heading("", 2)}, {paragraph("## ")});
    row("heading: line feed splits it", {heading("a\nb", 1)}, {heading("a", 1), paragraph("b")});

    row("todo: leading white space of the content", {todo("  x ", 1, true)}, {todo("x ", 1, true)});
    row("todo: negative depth", {todo("x", -2, false)}, {todo("x", 0, false)});
    row("todo: line feed splits it", {todo("a\nb", 1, false)}, {todo("a", 1, false), paragraph("b")});

    row("bulleted: other bullet characters", {bulleted("- a\n* b")}, {bulleted("- a"), paragraph("* b")});
    row("bulleted: first line not an item", {bulleted("* a\n- b")}, {paragraph("* a"), bulleted("- b")},
        QVariantList{paragraph("* a\n- b")});
    row("bulleted: blank lines split it", {bulleted("- a\n\n- b")}, {bulleted("- a"), bulleted("- b")});
    row("bulleted: trailing line feeds", {bulleted("- a\n  more\n\n")}, {bulleted("- a\n  more")});

    row("code: trailing line feeds", {code("x\n\n", "")}, {code("x", "")});
    row("code: language trimmed", {code("x", " js ")}, {code("x", "js")});
    // The indented fence closes the block, leaving "b" and the writer's own closing fence outside
    // it. parse takes that fence as the start of a new, empty code block; parseWithSpans keeps it
    // in the paragraph begun by "b".
    row("code: fence line in the content ends it", {code("a\n  ```\nb", "py")},
        {code("a", "py"), paragraph("b"), code("", "")}, QVariantList{code("a", "py"), paragraph("b\n```")});

    row("quote: trailing white space of each line", {quote("a  \n  b\t\n")}, {quote("a\n  b\n")});

    row("divider: content", {typed("divider", "gone")}, {divider()});

    // Neither of the two lines is a whole toggle, so both read as text and join into one
    // paragraph.
    row("toggle: line feed breaks the line", {toggle("a\nb", false)},
        {paragraph("<details open><summary>a\nb</summary></details>")});

    row("image: keys in the reader's order", {typed("image", R"({"src":"a.png","w":5,"h":0})")},
        {typed("image", R"({"h":0,"src":"a.png","w":5})")});
    row("image: older bare source", {typed("image", " a.png ")}, {typed("image", R"({"h":0,"src":"a.png","w":0})")});
    row("image: negative size", {typed("image", R"({"src":"a.png","w":-5,"h":3})")},
        {typed("image", R"({"h":3,"src":"a.png","w":0})")});
    // Without a source the sizes are not written, and the plain image pattern wants at least one
    // character between the parentheses, so the line is not an image any more.
    row("image: empty source", {typed("image", R"({"w":5})")}, {paragraph("![]()")});
    row("columns: content trimmed", {typed("columns", "  {\"cols\": []}\n")}, {typed("columns", "{\"cols\": []}")});
    row("columns: blank content", {typed("columns", " \n ")}, {typed("columns", R"({"cols":["",""]})")});
    row("columns: not an object", {typed("columns", "[1]")}, {paragraph("<!-- vorn-columns v1 [1] -->")});
    row("columns: JSON over two lines", {typed("columns", "{\"cols\":\n[]}")},
        {paragraph("<!-- vorn-columns v1 {\"cols\":\n[]} -->")});
    row("kanban: compact with sorted keys",
        {typed("kanban", R"({"name":"B", "columns":[{"title":"T","cards":["c"]}],"wrapColumns":false})")},
        {typed("kanban", R"({"columns":[{"cards":["c"],"title":"T"}],"name":"B","wrapColumns":false})")});
    row("kanban: empty content", {typed("kanban", "")}, {typed("kanban", board)});
    row("kanban: columns not an array", {typed("kanban", R"({"name":"B","columns":{}})")},
        {paragraph(R"(<!-- vorn-kanban v1 {"name":"B","columns":{}} -->)")});

    // The first field becomes the link target and the second its label; the third leaves no trace
    // in the text.
    row("link: reads as a paragraph", {typed("link", "id|Other page|x")}, {paragraph("[Other page](vorn://page/id)")});

    // Each line states just its own type's field: the heading its level, the toggle its collapsed
    // state, the code block its language. Depth, checked and the other extras return to the
    // defaults.
    row("any type: keys the line does not express",
        {make_block("paragraph", "p", 3, true, true, "js", 2), make_block("heading", "h", 2, true, true, "js", 2),
         make_block("toggle", "t", 4, true, true, "js", 2), make_block("code", "c", 1, true, true, "js", 2)},
        {paragraph("p"), heading("h", 2), toggle("t", true), code("c", "js")});
}

void TestMarkdownBlocksProps::documentedLosses()
{
    QFETCH(Case, c);
    const QString text = markdown_blocks::serializeContent(c.written);
    QCOMPARE(markdown_blocks::parse(text), c.parsed);
    QCOMPARE(withoutSpans(markdown_blocks::parseWithSpans(text)), c.spanned);
}

// Blocks that an old database, the editor or a peer may hold, written once:
// the text they give, what reads back, and that saving it again changes
// nothing.
void TestMarkdownBlocksProps::auditCasesReadBack_data()
{
    QTest::addColumn<QVariantList>("blocks");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariantList>("parsed");
    const QString deep(128, ' ');

    QTest::newRow("todo of an old database with depth 2147483647") << QVariantList{todo("x", INT_MAX, false)}
                                                                 << deep + "- [ ] x\n" << QVariantList{todo("x", 64, false)};
    // The depth is a string and the other keys are absent, so the writer must convert the value
    // and do without the rest of the record.
    QTest::newRow("todo depth 2147483647 as SQL text")
        << QVariantList{QVariantMap{{"blockType", "todo"}, {"content", "x"}, {"depth", "2147483647"}}}
        << deep + "- [ ] x\n" << QVariantList{todo("x", 64, false)};
    // In angle brackets the source would end at its own ">", so it is written plain, which works
    // because it holds no ")".
    QTest::newRow("image source that needs angle brackets and holds >") << QVariantList{typed("image", R"({"src":"a b>c"})")}
                                                                      << "![](a b>c)\n"
                                                                      << QVariantList{typed("image", imageJson(0, "a b>c", 0))};
    // The ")" rules out the plain form and the ">" rules out the angle form, so the ">" is written
    // as %3E. The source changes once, to "a) b%3Ec", and then stays.
    QTest::newRow("image source that no form keeps") << QVariantList{typed("image", R"({"src":"a) b>c","w":9})")}
                                                     << "![](<a) b%3Ec> \"vorn-w=9\")\n"
                                                     << QVariantList{typed("image", imageJson(0, "a) b%3Ec", 9))};
    QTest::newRow("kanban card x --> <b>y</b>")
        << QVariantList{typed("kanban", R"({"columns":[{"cards":["x --> <b>y</b>"],"title":"T"}]})")}
        << R"(<!-- vorn-kanban v1 {"columns":[{"cards":["x --\u003e <b\u003ey</b\u003e"],"title":"T"}]} -->)" "\n"
        << QVariantList{typed("kanban", R"({"columns":[{"cards":["x --> <b>y</b>"],"title":"T"}]})")};
    QTest::newRow("column x --> <b>y</b>") << QVariantList{typed("columns", R"({"cols":["x --> <b>y</b>"]})")}
                                           << R"(<!-- vorn-columns v1 {"cols":["x --\u003e <b\u003ey</b\u003e"]} -->)" "\n"
                                           << QVariantList{typed("columns", R"({"cols":["x --> <b>y</b>"]})")};
    // The writer puts a header of its own before the block's line. Without it the reader would
    // take the block for the page header and drop it.
    QTest::newRow("first block holding the header line") << QVariantList{paragraph(kHeader), paragraph("a")}
                                                         << kHeader + "\n" + kHeader + "\n\na\n"
                                                         << QVariantList{paragraph(kHeader), paragraph("a")};
}

void TestMarkdownBlocksProps::auditCasesReadBack()
{
    QFETCH(QVariantList, blocks);
    QFETCH(QString, text);
    QFETCH(QVariantList, parsed);
    QCOMPARE(markdown_blocks::serializeContent(blocks), text);
    QCOMPARE(markdown_blocks::parse(text), parsed);
    QCOMPARE(withoutSpans(markdown_blocks::parseWithSpans(text)), parsed);
    // Writes the blocks as read, not as given, so a clamped depth or an encoded source has to
    // produce the same text again.
    QCOMPARE(markdown_blocks::serializeContent(parsed), text);
}

// Stored page texts that used to change on every save (and go to peers
// each time): one save gives the text that every later save keeps.
void TestMarkdownBlocksProps::auditPageTextsSettle_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("saved");
    QTest::newRow("![](a b>c)") << "![](a b>c)\n" << "![](a b>c)\n";
    QTest::newRow("![](<a b>c>)") << "![](<a b>c>)\n" << "![](<a b>c>)\n";
    // The space after ">" makes the plain form match with the source "<a>". Written back without
    // that space it would read as "a", so the ">" is encoded.
    QTest::newRow("![](<a> )") << "![](<a> )\n" << "![](<a%3E)\n";
    // Written plain, the quoted word after the tab would be taken for a title and the source cut
    // down to "a"; the brackets have to stay.
    QTest::newRow("tab before a quoted word") << "![](<a\t\"b\">)\n" << "![](<a\t\"b\">)\n";
    QTest::newRow("header line twice") << kHeader + "\n" + kHeader + "\nx\n" << kHeader + "\n" + kHeader + "\nx\n";
    QTest::newRow("todo indented by 1000 spaces") << QString(1000, ' ') + "- [ ] x\n" << QString(128, ' ') + "- [ ] x\n";
    QTest::newRow("kanban card holding --> as older writers left it")
        << R"(<!-- vorn-kanban v1 {"columns":[{"cards":["x --> y"]}]} -->)" "\n"
        << R"(<!-- vorn-kanban v1 {"columns":[{"cards":["x --\u003e y"]}]} -->)" "\n";
}

void TestMarkdownBlocksProps::auditPageTextsSettle()
{
    QFETCH(QString, stored);
    QFETCH(QString, saved);
    const QString once = markdown_blocks::serializeContent(markdown_blocks::parse(stored));
    QCOMPARE(once, saved);
    // The second pass is what keeps a page from changing on later saves; the check above covers
    // the first one alone.
    QCOMPARE(markdown_blocks::serializeContent(markdown_blocks::parse(once)), once);
}

// Lists of blocks that survive read back unchanged, through the page text
// and the clipboard form, with both readers; a todo's depth beyond the
// model's maximum reads back at that maximum.
void TestMarkdownBlocksProps::survivingBlocksRoundTrip()
{
    Random r(20240611);
    for (int round = 0; round < 3000; ++round) {
        QVariantList blocks;
        const int n = r.between(1, 12);
        for (int k = 0; k < n; ++k)
            blocks << survivingBlock(r);

        const QString text = markdown_blocks::serializeContent(blocks);
        const QVariantList parsed = markdown_blocks::parse(text);
        const QVariantList expected = readBack(blocks);
        // Tested by hand first so that the round and the text are logged before QCOMPARE ends the
        // test.
        if (parsed != expected) {
            qWarning("round %d, text: %s", round, shown(text).constData());
            QCOMPARE(parsed, expected);
        }
        QCOMPARE(withoutSpans(markdown_blocks::parseWithSpans(text)), expected);
        // The clipboard form comes from serialize rather than serializeContent, and must read back
        // to the same blocks.
        QCOMPARE(markdown_blocks::parse(markdown_blocks::serialize(blocks)), expected);
        // Saving what was read writes the same text.
        QCOMPARE(markdown_blocks::serializeContent(parsed), text);
    }
}

// Reading any page text and writing it again gives a text that reads and
// writes back to itself, so a page settles after one save.
void TestMarkdownBlocksProps::pageTextIsAFixedPointAfterOnePass()
{
    Random r(7);
    // The padded copy checks that the header is recognized after trimming, and picking either one
    // more than once puts headers in the middle of a text.
    const QStringList lines = pageLines() + QStringList{kHeader, "  " + kHeader + " "};
    for (int round = 0; round < 4000; ++round) {
        const QString text = pageText(r, lines);
        const QString once = markdown_blocks::serializeContent(markdown_blocks::parse(text));
        const QString twice = markdown_blocks::serializeContent(markdown_blocks::parse(once));
        if (twice != once) {
            qWarning("round %d, text: %s", round, shown(text).constData());
            QCOMPARE(twice, once);
        }
    }
}

// The spans lie in order on whole lines, each `raw` is its slice of the
// input, and what lies between them is blank lines (and a leading header):
// gaps and spans together are the input, code unit for code unit.
void TestMarkdownBlocksProps::spansAndGapsRebuildTheInput()
{
    Random r(99);
    const QStringList lines = pageLines() + QStringList{kHeader, "  " + kHeader + " "};
    for (int round = 0; round < 3000; ++round) {
        const QString text = pageText(r, lines);
        QString rebuilt;
        bool seenBlock = false;
        // Adds the stretch between two spans to the rebuilt text and checks that it starts on a
        // line and holds blank lines, with at most one header before the first block. QVERIFY2
        // returns from the lambda alone, so callers must look at currentTestFailed afterwards.
        const auto checkGap = [&](int from, int to) {
            const QString gap = text.mid(from, to - from);
            rebuilt += gap;
            QVERIFY2(gap.isEmpty() || from == 0 || text.at(from - 1) == '\n', shown(text).constData());
            for (const QString& line : gap.split('\n')) {
                if (line.trimmed().isEmpty())
                    continue;
                QVERIFY2(!seenBlock && line.trimmed() == kHeader, shown(text).constData());
                // The header sets the flag as well, so a second header line in a gap fails: it
                // should have been read as a paragraph.
                seenBlock = true;
            }
        };
        int previousEnd = 0;
        for (const QVariant& record : markdown_blocks::parseWithSpans(text)) {
            const QVariantMap map = record.toMap();
            const int start = map.value("start").toInt();
            const int end = map.value("end").toInt();
            const QString raw = map.value("raw").toString();
            // Spans do not overlap, are not empty and stay inside the text. A line feed belongs to
            // the span of the line it ends, as the next two checks require.
            QVERIFY2(previousEnd <= start && start < end && end <= text.size(), shown(text).constData());
            QVERIFY2(start == 0 || text.at(start - 1) == '\n', shown(text).constData());
            QVERIFY2(end == text.size() || text.at(end - 1) == '\n', shown(text).constData());
            QCOMPARE(raw, text.mid(start, end - start));
            // Comes before the span is appended and before seenBlock is set: the rebuilt text must
            // grow in input order, and a header in front of the first block must still be allowed.
            checkGap(previousEnd, start);
            if (QTest::currentTestFailed())
                return;
            QVERIFY2(!raw.trimmed().isEmpty(), shown(text).constData());
            seenBlock = true;
            rebuilt += raw;
            previousEnd = end;
        }
        // Covers the blank lines after the last block, or the whole text when no block was found.
        checkGap(previousEnd, static_cast<int>(text.size()));
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(rebuilt, text);
    }
}

// The reader's line tests give what the documented patterns give, on lines
// built around the patterns' edges.
// Search reads block contents without the records: the same texts and
// types, in the same order, as parseWithSpans gives.
void TestMarkdownBlocksProps::blockContentsAreTheSpannedRecordsContents()
{
    Random r(7);
    const QStringList lines = pageLines() + QStringList{kHeader, "  " + kHeader + " "};
    for (int round = 0; round < 3000; ++round) {
        const QString text = pageText(r, lines);
        QStringList expected;
        QStringList expectedTypes;
        for (const QVariant& record : markdown_blocks::parseWithSpans(text)) {
            expected << record.toMap().value("content").toString();
            expectedTypes << record.toMap().value("blockType").toString();
        }
        // Called once without and once with the list for the types, because asking for the types
        // must not change the contents.
        QVERIFY2(markdown_blocks::blockContentsWithSpans(text) == expected, shown(text).constData());
        QStringList types;
        QVERIFY2(markdown_blocks::blockContentsWithSpans(text, &types) == expected, shown(text).constData());
        QVERIFY2(types == expectedTypes, shown(text).constData());
    }
}

void TestMarkdownBlocksProps::lineTestsFollowThePatterns()
{
    Random r(31337);
    for (int round = 0; round < 20000; ++round) {
        const QString line = edgeLine(r);
        const QByteArray where = shown(line);
        QVERIFY2(markdown_blocks::is_bulleted_list_item(line) == patterns().bullet.match(line).hasMatch(), where);
        // Compares optionals, so a line that the reader accepts and the pattern refuses fails just
        // as a different content does.
        QVERIFY2(markdown_blocks::parse_columns(line) == referenceColumns(line), where);
        QVERIFY2(markdown_blocks::parse_kanban(line) == referenceKanban(line), where);
        QVERIFY2(markdown_blocks::parse_image(line) == referenceImage(line), where);
        // The line is also read as a whole page, which checks the order of the tests as well as
        // each test on its own. The two readers need separate references because of that order.
        if (markdown_blocks::parse(line) != referenceOneLine(line, false)) {
            qWarning("line: %s", where.constData());
            QCOMPARE(markdown_blocks::parse(line), referenceOneLine(line, false));
        }
        if (withoutSpans(markdown_blocks::parseWithSpans(line)) != referenceOneLine(line, true)) {
            qWarning("line: %s", where.constData());
            QCOMPARE(withoutSpans(markdown_blocks::parseWithSpans(line)), referenceOneLine(line, true));
        }
    }
}

// The writer reads an image block's JSON as QJsonDocument does, repeated
// keys, odd numbers and escapes included.
void TestMarkdownBlocksProps::imageLinesFollowTheJsonReading()
{
    Random r(4242);
    for (int round = 0; round < 5000; ++round) {
        const QString content = imageContent(r);
        QCOMPARE(markdown_blocks::image_to_markdown(content), referenceImageLine(content));
        // The same line must come out when the block goes through the page writer, which adds just
        // the closing line feed here and no header.
        QCOMPARE(markdown_blocks::serializeContent({typed("image", content)}), referenceImageLine(content) + '\n');
    }
}

// Runs with a QCoreApplication, so no display is needed. The moc output is included below because
// the class with Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(TestMarkdownBlocksProps)
#include "tst_markdownblocks_props.moc"
