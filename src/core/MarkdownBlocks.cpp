#include "MarkdownBlocks.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QStringList>
#include <QStringView>

#include <vector>

namespace vorn::ui {

namespace {

using namespace Qt::StringLiterals;

constexpr QLatin1String kHeaderLine("<!-- vorn-blocks v1 -->");
constexpr QLatin1String kFence("```");
constexpr QLatin1String kDivider("---");
constexpr QLatin1String kDetailsOpen("<details");
constexpr QLatin1String kCommentOpen("<!--");
constexpr QLatin1String kImageOpen("![");
constexpr QLatin1String kPageLinkScheme("vorn://page/");
constexpr QLatin1String kUntitled("Untitled");
constexpr QLatin1String kWidthToken("vorn-w=");
constexpr QLatin1String kHeightToken("vorn-h=");

// Keys and block types as shared strings, built once, so that records are
// made and read without building these strings again.
struct Names {
    const QString blockType = QString::fromLatin1(block_keys::blockType);
    const QString content = QString::fromLatin1(block_keys::content);
    const QString depth = QString::fromLatin1(block_keys::depth);
    const QString checked = QString::fromLatin1(block_keys::checked);
    const QString collapsed = QString::fromLatin1(block_keys::collapsed);
    const QString language = QString::fromLatin1(block_keys::language);
    const QString headingLevel = QString::fromLatin1(block_keys::headingLevel);
    const QString start = QString::fromLatin1(block_keys::start);
    const QString end = QString::fromLatin1(block_keys::end);
    const QString raw = QString::fromLatin1(block_keys::raw);

    const QString paragraph = u"paragraph"_s;
    const QString heading = u"heading"_s;
    const QString todo = u"todo"_s;
    const QString bulleted = u"bulleted"_s;
    const QString code = u"code"_s;
    const QString quote = u"quote"_s;
    const QString divider = u"divider"_s;
    const QString toggle = u"toggle"_s;
    const QString image = u"image"_s;
    const QString columns = u"columns"_s;
    const QString kanban = u"kanban"_s;
    const QString link = u"link"_s;
};

const Names& names()
{
    static const Names n;
    return n;
}

// Compiled once per process, on first use, then only matched against.
QRegularExpression compiled(const QString& pattern)
{
    QRegularExpression re(pattern);
    re.optimize();
    return re;
}

const QRegularExpression& bulletItemPattern()
{
    static const QRegularExpression re = compiled(uR"re(^\s*-\s+(?!\[).+$)re"_s);
    return re;
}
const QRegularExpression& togglePattern()
{
    static const QRegularExpression re =
        compiled(uR"re(^<details(\s+open)?>\s*<summary>(.*)</summary>\s*</details>\s*$)re"_s);
    return re;
}
const QRegularExpression& headingPattern()
{
    static const QRegularExpression re = compiled(uR"re(^(#{1,3})\s+(.*)$)re"_s);
    return re;
}
const QRegularExpression& todoPattern()
{
    static const QRegularExpression re = compiled(uR"re(^(\s*)-\s+\[([ xX])\]\s+(.*)$)re"_s);
    return re;
}
const QRegularExpression& columnsPattern()
{
    static const QRegularExpression re = compiled(uR"re(^<!--\s*vorn-columns\s+v1\s+(.+?)\s*-->\s*$)re"_s);
    return re;
}
const QRegularExpression& kanbanPattern()
{
    static const QRegularExpression re = compiled(uR"re(^<!--\s*vorn-kanban\s+v1\s+(.+?)\s*-->\s*$)re"_s);
    return re;
}
const QRegularExpression& imageAnglePattern()
{
    static const QRegularExpression re =
        compiled(uR"re(^!\[[^\]]*\]\(<([^>]+)>(?:\s+"([^"]*)")?\)\s*$)re"_s);
    return re;
}
const QRegularExpression& imagePlainPattern()
{
    static const QRegularExpression re =
        compiled(uR"re(^!\[[^\]]*\]\(([^)]+?)(?:\s+"([^"]*)")?\)\s*$)re"_s);
    return re;
}

// The white space of the patterns' "\s": ASCII only.
constexpr bool isAsciiSpace(QChar c)
{
    const char16_t u = c.unicode();
    return u == u' ' || (u >= u'\t' && u <= u'\r');
}

// Column of the first character that is not ASCII white space; -1 for none.
qsizetype firstNonSpaceColumn(QStringView line)
{
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (!isAsciiSpace(line[i]))
            return i;
    }
    return -1;
}

// The bullet and todo patterns both need a dash as the first non-space
// character; testing that first spares most lines a regex match.
bool startsWithDash(QStringView line)
{
    const qsizetype col = firstNonSpaceColumn(line);
    return col >= 0 && line[col] == u'-';
}

bool isBulletItem(QStringView line)
{
    return startsWithDash(line) && bulletItemPattern().match(line).hasMatch();
}

std::optional<QJsonDocument> parseJson(QStringView text)
{
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    return doc;
}

QString compactJson(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Reads an image title token's number; anything that is not a 32-bit
// integer reads as 0.
int sizeTokenValue(QStringView rest)
{
    bool ok = false;
    const int value = rest.toInt(&ok, 10);
    return ok ? value : 0;
}

std::optional<QString> parseImage(QStringView raw)
{
    if (!raw.startsWith(kImageOpen))
        return std::nullopt;
    QRegularExpressionMatch m = imageAnglePattern().match(raw);
    if (!m.hasMatch()) {
        m = imagePlainPattern().match(raw);
        if (!m.hasMatch())
            return std::nullopt;
    }
    const QString src = m.capturedView(1).trimmed().toString();
    const QStringView title = m.capturedView(2).trimmed();
    int width = 0;
    int height = 0;
    for (QStringView piece : title.split(u' ', Qt::SkipEmptyParts)) {
        if (piece.startsWith(kWidthToken))
            width = sizeTokenValue(piece.mid(kWidthToken.size()));
        else if (piece.startsWith(kHeightToken))
            height = sizeTokenValue(piece.mid(kHeightToken.size()));
    }
    QJsonObject object;
    object.insert(u"h"_s, height);
    object.insert(u"src"_s, src);
    object.insert(u"w"_s, width);
    return compactJson(object);
}

std::optional<QString> parseColumns(QStringView raw)
{
    if (!raw.startsWith(kCommentOpen))
        return std::nullopt;
    const QRegularExpressionMatch m = columnsPattern().match(raw);
    if (!m.hasMatch())
        return std::nullopt;
    const QStringView json = m.capturedView(1).trimmed();
    const std::optional<QJsonDocument> doc = parseJson(json);
    if (!doc || !doc->isObject())
        return std::nullopt;
    return json.toString();
}

std::optional<QString> parseKanban(QStringView raw)
{
    if (!raw.startsWith(kCommentOpen))
        return std::nullopt;
    const QRegularExpressionMatch m = kanbanPattern().match(raw);
    if (!m.hasMatch())
        return std::nullopt;
    const std::optional<QJsonDocument> doc = parseJson(m.capturedView(1).trimmed());
    if (!doc || !doc->isObject())
        return std::nullopt;
    const QJsonObject board = doc->object();
    if (!board.value(u"columns"_s).isArray())
        return std::nullopt;
    return compactJson(board);
}

// One line of the input: offsets in UTF-16 code units. `end` lies past the
// line feed, or at the input length for the last line.
struct Line {
    qsizetype start = 0;
    qsizetype textEnd = 0;
    qsizetype end = 0;
    QStringView text;
    QStringView trimmed;

    bool blank() const { return trimmed.isEmpty(); }
};

std::vector<Line> splitLines(QStringView input)
{
    std::vector<Line> lines;
    lines.reserve(static_cast<std::size_t>(input.size() / 20 + 1));
    qsizetype start = 0;
    while (true) {
        const qsizetype lf = input.indexOf(u'\n', start);
        const qsizetype textEnd = lf < 0 ? input.size() : lf;
        Line line;
        line.start = start;
        line.textEnd = textEnd;
        line.end = lf < 0 ? input.size() : lf + 1;
        line.text = input.sliced(start, textEnd - start);
        line.trimmed = line.text.trimmed();
        lines.push_back(line);
        if (lf < 0)
            break;
        start = lf + 1;
    }
    return lines;
}

// Lines that can hold block text: trailing lines that are entirely empty
// are dropped (white-space-only lines stay), so an unclosed code fence does
// not gain the text's final line feeds.
qsizetype contentLineCount(const std::vector<Line>& lines)
{
    auto n = static_cast<qsizetype>(lines.size());
    while (n > 0 && lines[static_cast<std::size_t>(n - 1)].text.isEmpty())
        --n;
    return n;
}

// Index of the first block line: past leading blank lines and the header
// line when it is the first non-blank line; n when the text has no blocks.
qsizetype firstBlockLine(const std::vector<Line>& lines, qsizetype n)
{
    qsizetype i = 0;
    while (i < n && lines[static_cast<std::size_t>(i)].blank())
        ++i;
    if (i < n && lines[static_cast<std::size_t>(i)].trimmed == kHeaderLine)
        ++i;
    return i;
}

// The reader shared by parse and parseWithSpans. The two differ in where a
// paragraph ends, in the order of the bullet and todo tests and in how a
// "<details" line that is no toggle is treated.
class Reader {
public:
    Reader(const QString& input, bool withSpans)
        : m_input(input), m_lines(splitLines(input)), m_n(contentLineCount(m_lines)),
          m_withSpans(withSpans)
    {
    }

    QVariantList run()
    {
        QVariantList blocks;
        m_out = &blocks;
        qsizetype i = firstBlockLine(m_lines, m_n);
        while (i < m_n) {
            if (m_withSpans)
                i = spanBlock(i);
            else
                i = plainBlock(i);
        }
        flushParagraph();
        return blocks;
    }

private:
    const Line& line(qsizetype i) const { return m_lines[static_cast<std::size_t>(i)]; }

    QString slice(qsizetype first, qsizetype last) const
    {
        if (last < first)
            return QString();
        return m_input.sliced(line(first).start, line(last).textEnd - line(first).start);
    }

    // Every block ends the paragraph being gathered, so it is flushed first.
    void append(QVariantMap record, qsizetype first, qsizetype spanEnd)
    {
        flushParagraph();
        if (m_withSpans) {
            const qsizetype start = line(first).start;
            record.insert(names().start, static_cast<int>(start));
            record.insert(names().end, static_cast<int>(spanEnd));
            record.insert(names().raw, m_input.sliced(start, spanEnd - start));
        }
        m_out->append(record);
    }

    void appendTyped(const QString& blockType, const QString& content, qsizetype first, qsizetype last)
    {
        append(markdown_blocks::make_block(blockType, content), first, line(last).end);
    }

    void flushParagraph()
    {
        if (m_paragraphFirst < 0)
            return;
        const qsizetype first = m_paragraphFirst;
        m_paragraphFirst = -1;
        appendTyped(names().paragraph, slice(first, m_paragraphLast), first, m_paragraphLast);
    }

    // A bullet item and its continuation lines: further items, or lines
    // indented past the item's dash. Returns the index after the block.
    qsizetype bulletBlock(qsizetype i)
    {
        const qsizetype dashColumn = line(i).text.indexOf(u'-');
        qsizetype j = i + 1;
        while (j < m_n) {
            const Line& next = line(j);
            if (next.blank())
                break;
            if (firstNonSpaceColumn(next.text) <= dashColumn && !isBulletItem(next.text))
                break;
            ++j;
        }
        appendTyped(names().bulleted, slice(i, j - 1), i, j - 1);
        return j;
    }

    qsizetype codeBlock(qsizetype i)
    {
        const QString language = line(i).trimmed.sliced(3).trimmed().toString();
        qsizetype j = i + 1;
        while (j < m_n && line(j).trimmed != kFence)
            ++j;
        const bool closed = j < m_n;
        QVariantMap record =
            markdown_blocks::make_block(names().code, slice(i + 1, j - 1), 0, false, false, language);
        append(record, i, closed ? line(j).end : m_input.size());
        return closed ? j + 1 : m_n;
    }

    qsizetype quoteBlock(qsizetype i)
    {
        QString content;
        qsizetype j = i;
        while (j < m_n && line(j).trimmed.startsWith(u'>')) {
            QStringView piece = line(j).trimmed.sliced(1);
            if (piece.startsWith(u' '))
                piece = piece.sliced(1);
            if (j > i)
                content.append(u'\n');
            content.append(piece);
            ++j;
        }
        appendTyped(names().quote, content, i, j - 1);
        return j;
    }

    // Columns, kanban or image line; false when the line is none of them.
    bool richBlock(qsizetype i)
    {
        const QStringView raw = line(i).text;
        std::optional<QString> content;
        const QString* blockType = nullptr;
        if ((content = parseColumns(raw)))
            blockType = &names().columns;
        else if ((content = parseKanban(raw)))
            blockType = &names().kanban;
        else if ((content = parseImage(raw)))
            blockType = &names().image;
        else
            return false;
        appendTyped(*blockType, *content, i, i);
        return true;
    }

    bool toggleBlock(qsizetype i)
    {
        const QStringView trimmed = line(i).trimmed;
        if (!trimmed.startsWith(kDetailsOpen))
            return false;
        const QRegularExpressionMatch m = togglePattern().match(trimmed);
        if (!m.hasMatch())
            return false;
        const bool collapsed = m.capturedView(1).isEmpty();
        append(markdown_blocks::make_block(names().toggle, m.captured(2), 0, false, collapsed),
               i, line(i).end);
        return true;
    }

    bool headingBlock(qsizetype i)
    {
        const QStringView trimmed = line(i).trimmed;
        if (!trimmed.startsWith(u'#'))
            return false;
        const QRegularExpressionMatch m = headingPattern().match(trimmed);
        if (!m.hasMatch())
            return false;
        append(markdown_blocks::make_block(names().heading, m.captured(2), 0, false, false,
                                           QString(), static_cast<int>(m.capturedLength(1))),
               i, line(i).end);
        return true;
    }

    bool todoBlock(qsizetype i)
    {
        const QStringView raw = line(i).text;
        if (!startsWithDash(raw))
            return false;
        const QRegularExpressionMatch m = todoPattern().match(raw);
        if (!m.hasMatch())
            return false;
        const bool checked = m.capturedView(2).compare(u"x", Qt::CaseInsensitive) == 0;
        append(markdown_blocks::make_block(names().todo, m.captured(3),
                                           static_cast<int>(m.capturedLength(1) / 2), checked),
               i, line(i).end);
        return true;
    }

    qsizetype plainBlock(qsizetype i)
    {
        const Line& current = line(i);
        if (isBulletItem(current.text))
            return bulletBlock(i);
        if (richBlock(i))
            return i + 1;
        if (current.trimmed.startsWith(kFence))
            return codeBlock(i);
        if (current.trimmed.startsWith(kDetailsOpen)) {
            flushParagraph();
            if (toggleBlock(i))
                return i + 1;
        }
        if (current.trimmed == kDivider) {
            appendTyped(names().divider, QString(), i, i);
            return i + 1;
        }
        if (headingBlock(i) || todoBlock(i))
            return i + 1;
        if (current.trimmed.startsWith(u'>'))
            return quoteBlock(i);
        if (current.blank()) {
            flushParagraph();
        } else {
            if (m_paragraphFirst < 0)
                m_paragraphFirst = i;
            m_paragraphLast = i;
        }
        return i + 1;
    }

    qsizetype spanBlock(qsizetype i)
    {
        while (i < m_n && line(i).blank())
            ++i;
        if (i >= m_n)
            return m_n;
        const Line& current = line(i);
        if (richBlock(i))
            return i + 1;
        if (current.trimmed.startsWith(kFence))
            return codeBlock(i);
        if (toggleBlock(i))
            return i + 1;
        if (current.trimmed == kDivider) {
            appendTyped(names().divider, QString(), i, i);
            return i + 1;
        }
        if (headingBlock(i) || todoBlock(i))
            return i + 1;
        if (isBulletItem(current.text))
            return bulletBlock(i);
        if (current.trimmed.startsWith(u'>'))
            return quoteBlock(i);
        qsizetype j = i + 1;
        while (j < m_n && !line(j).blank())
            ++j;
        appendTyped(names().paragraph, slice(i, j - 1), i, j - 1);
        return j;
    }

    const QString& m_input;
    const std::vector<Line> m_lines;
    const qsizetype m_n;
    const bool m_withSpans;
    QVariantList* m_out = nullptr;
    qsizetype m_paragraphFirst = -1;
    qsizetype m_paragraphLast = -1;
};

QString headingText(const QString& content, int level)
{
    const int n = level <= 0 ? 1 : (level >= 3 ? 3 : level);
    return QString(n, u'#') + u' ' + content;
}

QString todoText(const QString& content, int depth, bool checked)
{
    QString indent = depth > 0 ? QString(2 * depth, u' ') : QString();
    return indent + (checked ? u"- [x] "_s : u"- [ ] "_s) + content;
}

QString codeText(const QString& content, const QString& language)
{
    return QString(kFence) + language + u'\n' + markdown_blocks::trim_right_newlines(content) + u'\n'
        + kFence;
}

QString quoteText(const QString& content)
{
    QString out;
    out.reserve(content.size() + 8);
    out.append(u"> ");
    for (QChar c : content) {
        out.append(c);
        if (c == u'\n')
            out.append(u"> ");
    }
    return out;
}

QString commentLine(const QString& kind, const QString& content, const QString& fallback)
{
    const QString json = content.trimmed();
    return u"<!-- vorn-"_s + kind + u" v1 "_s + (json.isEmpty() ? fallback : json) + u" -->"_s;
}

QString blockText(const QVariantMap& record)
{
    const QString blockType = record.value(names().blockType).toString();
    const QString content = record.value(names().content).toString();
    if (blockType == names().heading)
        return headingText(content, record.value(names().headingLevel).toInt());
    if (blockType == names().todo)
        return todoText(content, record.value(names().depth).toInt(),
                        record.value(names().checked).toBool());
    if (blockType == names().bulleted)
        return markdown_blocks::trim_right_newlines(content);
    if (blockType == names().code)
        return codeText(content, record.value(names().language).toString());
    if (blockType == names().quote)
        return quoteText(content);
    if (blockType == names().divider)
        return QString(kDivider);
    if (blockType == names().toggle) {
        const bool collapsed = record.value(names().collapsed).toBool();
        return (collapsed ? u"<details>"_s : u"<details open>"_s) + u"<summary>"_s + content
            + u"</summary></details>"_s;
    }
    if (blockType == names().image)
        return markdown_blocks::image_to_markdown(content);
    if (blockType == names().columns)
        return commentLine(names().columns, content, markdown_blocks::default_columns_json());
    if (blockType == names().kanban)
        return commentLine(names().kanban, content, markdown_blocks::default_kanban_json());
    if (blockType == names().link)
        return markdown_blocks::link_to_markdown(content);
    return content;
}

// Block texts separated by one empty line, trailing empty texts dropped,
// ending with one line feed; the header, when given, on the first line.
QString joinBlocks(const QVariantList& blocks, bool withHeader)
{
    std::vector<QString> texts;
    texts.reserve(static_cast<std::size_t>(blocks.size()));
    qsizetype size = 0;
    for (const QVariant& block : blocks) {
        texts.push_back(blockText(block.toMap()));
        size += texts.back().size() + 2;
    }
    while (!texts.empty() && texts.back().isEmpty())
        texts.pop_back();

    QString out;
    out.reserve(size + 32);
    if (withHeader) {
        out.append(kHeaderLine);
        out.append(u'\n');
    }
    for (std::size_t k = 0; k < texts.size(); ++k) {
        if (k > 0)
            out.append(u"\n\n");
        out.append(texts[k]);
    }
    if (!texts.empty())
        out.append(u'\n');
    else if (!withHeader)
        out.append(u'\n');
    return out;
}

} // namespace

namespace markdown_blocks {

QString headerLine() { return QString(kHeaderLine); }

QString serializeContent(const QVariantList& blocks) { return joinBlocks(blocks, false); }

QString serialize(const QVariantList& blocks) { return joinBlocks(blocks, true); }

QVariantList parse(const QString& markdown) { return Reader(markdown, false).run(); }

QVariantList parseWithSpans(const QString& markdown) { return Reader(markdown, true).run(); }

bool isVornBlocksPayload(const QString& markdown)
{
    const QStringView text(markdown);
    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype lf = text.indexOf(u'\n', start);
        if (lf < 0)
            lf = text.size();
        const QStringView trimmed = text.sliced(start, lf - start).trimmed();
        if (!trimmed.isEmpty())
            return trimmed == kHeaderLine;
        start = lf + 1;
    }
    return false;
}

QVariantMap make_block(const QString& blockType, const QString& content, int depth, bool checked,
                       bool collapsed, const QString& language, int headingLevel)
{
    // Inserted in key order at the end, so each insertion is constant time.
    const Names& n = names();
    QVariantMap record;
    record.insert(record.cend(), n.blockType, blockType);
    record.insert(record.cend(), n.checked, checked);
    record.insert(record.cend(), n.collapsed, collapsed);
    record.insert(record.cend(), n.content, content);
    record.insert(record.cend(), n.depth, depth);
    record.insert(record.cend(), n.headingLevel, headingLevel);
    record.insert(record.cend(), n.language, language);
    return record;
}

QString trim_right_newlines(const QString& text)
{
    qsizetype n = text.size();
    while (n > 0 && text[n - 1] == u'\n')
        --n;
    return text.first(n);
}

QString link_to_markdown(const QString& content)
{
    const QStringList pieces = content.split(u'|');
    const QString& pageId = pieces.first();
    const QString title = pieces.size() >= 2 ? pieces.at(1) : QString(kUntitled);
    return u'[' + title + u"]("_s + kPageLinkScheme + pageId + u')';
}

bool is_bulleted_list_item(const QString& line) { return isBulletItem(line); }

QString image_to_markdown(const QString& content)
{
    const QString trimmed = content.trimmed();
    QString source = trimmed;
    int width = 0;
    int height = 0;
    if (trimmed.startsWith(u'{')) {
        const std::optional<QJsonDocument> doc = parseJson(trimmed);
        if (doc && doc->isObject()) {
            const QJsonObject object = doc->object();
            const QJsonValue src = object.value(u"src"_s);
            source = src.isString() ? src.toString().trimmed() : QString();
            width = object.value(u"w"_s).toInt(0);
            height = object.value(u"h"_s).toInt(0);
        }
    }
    if (source.isEmpty())
        return u"![]()"_s;

    QStringList tokens;
    if (width > 0)
        tokens.append(kWidthToken + QString::number(width));
    if (height > 0)
        tokens.append(kHeightToken + QString::number(height));
    const QString title = tokens.isEmpty() ? QString() : u" \""_s + tokens.join(u' ') + u'"';

    const bool angle = source.contains(u' ') || source.contains(u'(') || source.contains(u')');
    if (angle)
        return u"![](<"_s + source + u'>' + title + u')';
    return u"![]("_s + source + title + u')';
}

std::optional<QString> parse_image(const QString& rawLine) { return parseImage(rawLine); }

std::optional<QString> parse_columns(const QString& rawLine) { return parseColumns(rawLine); }

std::optional<QString> parse_kanban(const QString& rawLine) { return parseKanban(rawLine); }

QString default_kanban_json()
{
    static const QString json = [] {
        auto column = [](const QString& title, const QJsonArray& cards) {
            QJsonObject object;
            object.insert(u"cards"_s, cards);
            object.insert(u"title"_s, title);
            return object;
        };
        QJsonObject board;
        board.insert(u"columns"_s, QJsonArray{column(u"To Do"_s, QJsonArray{u"Plan project"_s}),
                                             column(u"Doing"_s, QJsonArray()),
                                             column(u"Done"_s, QJsonArray())});
        return compactJson(board);
    }();
    return json;
}

QString default_columns_json() { return u"{\"cols\":[\"\",\"\"]}"_s; }

} // namespace markdown_blocks

MarkdownBlocks::MarkdownBlocks(QObject* parent) : QObject(parent) {}

MarkdownBlocks* MarkdownBlocks::create(QQmlEngine* qmlEngine, QJSEngine*)
{
    static MarkdownBlocks instance;
    if (qmlEngine)
        QQmlEngine::setObjectOwnership(&instance, QQmlEngine::CppOwnership);
    return &instance;
}

} // namespace vorn::ui
