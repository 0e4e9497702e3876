#include "MarkdownBlocks.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QQmlEngine>
#include <QStringList>
#include <QStringView>

#include <algorithm>
#include <limits>
#include <map>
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
// The closing line of a merge's conflict block as older merges stored it.
// Read as a quote it would be written back as "> >>>>>> theirs"; as
// paragraph text it stays as it is.
constexpr QLatin1String kMergeTheirsMarker(">>>>>>> theirs");

bool is_quote_line(QStringView trimmed)
{
    return trimmed.startsWith(u'>') && trimmed != kMergeTheirsMarker;
}

// Keys and block types. Made from literals, so they share static data and
// copying one (into every record) never touches a reference count.
struct Names {
    const QString blockType = u"blockType"_s;
    const QString content = u"content"_s;
    const QString depth = u"depth"_s;
    const QString checked = u"checked"_s;
    const QString collapsed = u"collapsed"_s;
    const QString language = u"language"_s;
    const QString headingLevel = u"headingLevel"_s;
    const QString start = u"start"_s;
    const QString end = u"end"_s;
    const QString raw = u"raw"_s;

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

// ---------------------------------------------------------------------------
// Records

// Records are copies of a template holding every key with its neutral value:
// copying a map copies its tree without comparing keys, which makes this the
// cheapest way to build a QVariantMap. The values are then set in key order.
using RecordTree = std::map<QString, QVariant>;

RecordTree makeTemplate(bool withSpans)
{
    const Names& n = names();
    RecordTree tree;
    tree.emplace(n.blockType, QString());
    tree.emplace(n.checked, false);
    tree.emplace(n.collapsed, false);
    tree.emplace(n.content, QString());
    tree.emplace(n.depth, 0);
    tree.emplace(n.headingLevel, 0);
    tree.emplace(n.language, QString());
    if (withSpans) {
        tree.emplace(n.start, 0);
        tree.emplace(n.end, 0);
        tree.emplace(n.raw, QString());
    }
    return tree;
}

const RecordTree& recordTemplate(bool withSpans)
{
    static const RecordTree plain = makeTemplate(false);
    static const RecordTree spanned = makeTemplate(true);
    return withSpans ? spanned : plain;
}

struct Fields {
    const QString* blockType = nullptr;
    QString content;
    int depth = 0;
    bool checked = false;
    bool collapsed = false;
    QString language;
    int headingLevel = 0;
};

struct Span {
    qsizetype start = 0;
    qsizetype end = 0;
    QString raw;
};

// Fills a map copied from the template. The walk follows the keys' sorted
// order: blockType, checked, collapsed, content, depth, [end], headingLevel,
// language, [raw, start].
void fill(QVariantMap& map, Fields&& fields, Span* span)
{
    map = QVariantMap(RecordTree(recordTemplate(span != nullptr)));
    auto it = map.begin();
    it->setValue(*fields.blockType);
    ++it;
    if (fields.checked)
        it->setValue(true);
    ++it;
    if (fields.collapsed)
        it->setValue(true);
    ++it;
    it->setValue(std::move(fields.content));
    ++it;
    if (fields.depth != 0)
        it->setValue(fields.depth);
    ++it;
    if (span) {
        it->setValue(static_cast<int>(span->end));
        ++it;
    }
    if (fields.headingLevel != 0)
        it->setValue(fields.headingLevel);
    ++it;
    if (!fields.language.isEmpty())
        it->setValue(std::move(fields.language));
    if (span) {
        ++it;
        it->setValue(std::move(span->raw));
        ++it;
        it->setValue(static_cast<int>(span->start));
    }
}

// ---------------------------------------------------------------------------
// Line patterns
//
// The line tests are hand-written equivalents of these Perl-compatible
// patterns, as Qt's PCRE2 matches them ("\s" is ASCII white space, "."
// anything but a line feed; the tested text is one line):
//   bullet item   ^\s*-\s+(?!\[).+$                                      raw line
//   toggle        ^<details(\s+open)?>\s*<summary>(.*)</summary>\s*</details>\s*$   trimmed line
//   heading       ^(#{1,3})\s+(.*)$                                      trimmed line
//   todo          ^(\s*)-\s+\[([ xX])\]\s+(.*)$                          raw line
//   columns       ^<!--\s*vorn-columns\s+v1\s+(.+?)\s*-->\s*$            raw line
//   kanban        ^<!--\s*vorn-kanban\s+v1\s+(.+?)\s*-->\s*$             raw line
//   image, angle  ^!\[[^\]]*\]\(<([^>]+)>(?:\s+"([^"]*)")?\)\s*$         raw line
//   image, plain  ^!\[[^\]]*\]\(([^)]+?)(?:\s+"([^"]*)")?\)\s*$          raw line
// PCRE2 refuses to match text that is not valid UTF-16 (a lone surrogate),
// so every test that succeeds also checks that.

constexpr bool isAsciiSpace(char16_t u) { return u == u' ' || (u >= u'\t' && u <= u'\r'); }

qsizetype skipAsciiSpace(QStringView s, qsizetype i)
{
    while (i < s.size() && isAsciiSpace(s[i].unicode()))
        ++i;
    return i;
}

// Length of the text without its trailing ASCII white space.
qsizetype endWithoutAsciiSpace(QStringView s)
{
    qsizetype e = s.size();
    while (e > 0 && isAsciiSpace(s[e - 1].unicode()))
        --e;
    return e;
}

// Column of the first character that is not ASCII white space; -1 for none.
qsizetype firstNonSpaceColumn(QStringView line)
{
    const qsizetype i = skipAsciiSpace(line, 0);
    return i < line.size() ? i : -1;
}

bool at(QStringView s, qsizetype i, char16_t c) { return i >= 0 && i < s.size() && s[i].unicode() == c; }

bool startsWithAt(QStringView s, qsizetype i, QLatin1String what)
{
    return i <= s.size() && s.sliced(i).startsWith(what);
}

// After the dash, the pattern takes a run of white space and then needs one
// more character that is not "[". The run may give back its last character,
// so a run of two or more always matches; a run of one needs a following
// character other than "[".
bool isBulletItem(QStringView line)
{
    qsizetype i = skipAsciiSpace(line, 0);
    if (!at(line, i, u'-'))
        return false;
    ++i;
    const qsizetype run = skipAsciiSpace(line, i) - i;
    if (run == 0)
        return false;
    if (run == 1 && (i + 1 >= line.size() || line[i + 1] == u'['))
        return false;
    return line.isValidUtf16();
}

struct TodoMatch {
    qsizetype indent = 0;
    bool checked = false;
    QStringView content;
};

bool matchTodo(QStringView line, TodoMatch& m)
{
    qsizetype i = skipAsciiSpace(line, 0);
    if (!at(line, i, u'-'))
        return false;
    m.indent = i;
    const qsizetype afterDash = i + 1;
    i = skipAsciiSpace(line, afterDash);
    if (i == afterDash || !at(line, i, u'['))
        return false;
    if (i + 2 >= line.size())
        return false;
    const char16_t box = line[i + 1].unicode();
    if ((box != u' ' && box != u'x' && box != u'X') || line[i + 2] != u']')
        return false;
    const qsizetype afterBox = i + 3;
    i = skipAsciiSpace(line, afterBox);
    if (i == afterBox || !line.isValidUtf16())
        return false;
    m.checked = box != u' ';
    m.content = line.sliced(i);
    return true;
}

bool matchHeading(QStringView trimmed, int& level, QStringView& content)
{
    qsizetype hashes = 0;
    while (hashes < trimmed.size() && trimmed[hashes] == u'#')
        ++hashes;
    if (hashes == 0 || hashes > 3)
        return false;
    const qsizetype i = skipAsciiSpace(trimmed, hashes);
    if (i == hashes || !trimmed.isValidUtf16())
        return false;
    level = static_cast<int>(hashes);
    content = trimmed.sliced(i);
    return true;
}

// The summary runs from "<summary>" to the "</summary>" that, after white
// space, is followed by the "</details>" ending the (trimmed) line.
bool matchToggle(QStringView trimmed, bool& collapsed, QStringView& content)
{
    if (!trimmed.startsWith(kDetailsOpen))
        return false;
    qsizetype i = kDetailsOpen.size();
    if (at(trimmed, i, u'>')) {
        collapsed = true;
        ++i;
    } else {
        const qsizetype afterSpace = skipAsciiSpace(trimmed, i);
        if (afterSpace == i || !startsWithAt(trimmed, afterSpace, "open>"_L1))
            return false;
        collapsed = false;
        i = afterSpace + 5;
    }
    i = skipAsciiSpace(trimmed, i);
    if (!startsWithAt(trimmed, i, "<summary>"_L1))
        return false;
    const qsizetype summaryStart = i + 9;
    if (!trimmed.endsWith("</details>"_L1))
        return false;
    qsizetype closeEnd = trimmed.size() - 10;
    while (closeEnd > 0 && isAsciiSpace(trimmed[closeEnd - 1].unicode()))
        --closeEnd;
    const qsizetype summaryEnd = closeEnd - 10;
    if (summaryEnd < summaryStart || trimmed.sliced(summaryEnd, 10) != "</summary>"_L1)
        return false;
    if (!trimmed.isValidUtf16())
        return false;
    content = trimmed.sliced(summaryStart, summaryEnd - summaryStart);
    return true;
}

// The JSON of a columns or kanban comment line, trimmed. The lazy capture
// ends before the white space that precedes the only "-->" followed by white
// space alone; when that leaves nothing but white space, the capture is one
// white-space character, which trims to the empty text.
bool matchComment(QStringView raw, QLatin1String kind, QStringView& json)
{
    if (!raw.startsWith(kCommentOpen))
        return false;
    qsizetype i = skipAsciiSpace(raw, kCommentOpen.size());
    if (!startsWithAt(raw, i, kind))
        return false;
    i += kind.size();
    const qsizetype afterKind = i;
    i = skipAsciiSpace(raw, i);
    if (i == afterKind || !startsWithAt(raw, i, "v1"_L1))
        return false;
    const qsizetype middleStart = i + 2;
    const qsizetype end = endWithoutAsciiSpace(raw);
    const qsizetype closeStart = end - 3;
    if (closeStart < middleStart || raw.sliced(closeStart, 3) != "-->"_L1)
        return false;
    const QStringView middle = raw.sliced(middleStart, closeStart - middleStart);
    if (middle.size() < 2 || !isAsciiSpace(middle[0].unicode()) || !raw.isValidUtf16())
        return false;
    json = middle.trimmed();
    return true;
}

struct ImageMatch {
    QStringView source;
    QStringView title;
};

// The optional title group and the closing parenthesis from `i` on:
// `) \s*$` or `\s+"title") \s*$`.
bool matchImageTail(QStringView raw, qsizetype i, QStringView& title)
{
    if (at(raw, i, u')')) {
        title = QStringView();
        return skipAsciiSpace(raw, i + 1) == raw.size();
    }
    const qsizetype quote = skipAsciiSpace(raw, i);
    if (quote == i || !at(raw, quote, u'"'))
        return false;
    const qsizetype close = raw.indexOf(u'"', quote + 1);
    if (close < 0 || !at(raw, close + 1, u')') || skipAsciiSpace(raw, close + 2) != raw.size())
        return false;
    title = raw.sliced(quote + 1, close - quote - 1);
    return true;
}

bool matchImage(QStringView raw, ImageMatch& m)
{
    if (!raw.startsWith(kImageOpen))
        return false;
    const qsizetype altEnd = raw.indexOf(u']', 2);
    if (altEnd < 0 || !at(raw, altEnd + 1, u'('))
        return false;
    const qsizetype s = altEnd + 2;

    // Angle form: the source is everything up to the first ">".
    if (at(raw, s, u'<')) {
        const qsizetype close = raw.indexOf(u'>', s + 1);
        if (close > s + 1 && matchImageTail(raw, close + 1, m.title)) {
            if (!raw.isValidUtf16())
                return false;
            m.source = raw.sliced(s + 1, close - s - 1);
            return true;
        }
    }

    // Plain form. The lazy source stops at the earliest point where the rest
    // matches; it cannot pass the first ")". With a title, the line must end
    // in `")` (then white space), the title opens at the last quote before
    // that, and the source ends where the white space before that quote
    // begins. Without a title, the first ")" must be the last character
    // before trailing white space.
    const qsizetype firstClose = raw.indexOf(u')', s);
    if (firstClose < 0)
        return false;
    const qsizetype end = endWithoutAsciiSpace(raw);
    qsizetype sourceEnd = -1;
    if (end - 2 > s && raw[end - 1] == u')' && raw[end - 2] == u'"') {
        const qsizetype titleClose = end - 2;
        const qsizetype titleOpen = raw.lastIndexOf(u'"', titleClose - 1);
        if (titleOpen >= s + 2 && isAsciiSpace(raw[titleOpen - 1].unicode())) {
            qsizetype spaceStart = titleOpen - 1;
            while (spaceStart > s + 1 && isAsciiSpace(raw[spaceStart - 1].unicode()))
                --spaceStart;
            if (spaceStart <= firstClose) {
                sourceEnd = spaceStart;
                m.title = raw.sliced(titleOpen + 1, titleClose - titleOpen - 1);
            }
        }
    }
    if (sourceEnd < 0 && firstClose >= s + 1 && firstClose == end - 1) {
        sourceEnd = firstClose;
        m.title = QStringView();
    }
    if (sourceEnd < 0 || !raw.isValidUtf16())
        return false;
    m.source = raw.sliced(s, sourceEnd - s);
    return true;
}

// ---------------------------------------------------------------------------
// JSON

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

// Reads JSON that lies in a subset whose reading by QJsonDocument is known
// exactly, and gives the text Qt's compact writer would make of it: white
// space dropped, the keys of every object sorted. The subset: object keys of
// printable ASCII without escapes and without repeats; strings without raw
// control characters and with no escapes but \" \\ \b \f \n \r \t (which Qt
// writes back alike); integers of up to 15 digits other than -0; true, false,
// null; nesting up to 64 levels; at most 64 distinct keys at the top level.
// Text outside the subset, valid or not, is left to QJsonDocument, so the
// two paths never disagree.
class JsonSubset {
public:
    JsonSubset(QStringView text, bool write) : m_in(text), m_write(write)
    {
        if (write)
            m_out.reserve(text.size());
    }

    // True when the whole text is one object in the subset.
    bool readObject()
    {
        skipSpace();
        if (!at(m_in, m_pos, u'{') || !object(1))
            return false;
        skipSpace();
        return m_pos == m_in.size();
    }

    const QString& text() const { return m_out; }

    // The value text of a key of the top-level object; empty when absent.
    QStringView topLevelValue(QLatin1String key) const
    {
        for (const TopLevel& member : m_topLevel) {
            if (member.key == key)
                return member.value;
        }
        return QStringView();
    }

private:
    struct Member {
        QStringView key;
        qsizetype start; // in m_out, relative to the object's first member
        qsizetype end;
    };
    struct TopLevel {
        QStringView key;
        QStringView value;
    };

    void skipSpace()
    {
        while (m_pos < m_in.size()) {
            const char16_t c = m_in[m_pos].unicode();
            if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n')
                return;
            ++m_pos;
        }
    }

    void put(char16_t c)
    {
        if (m_write)
            m_out.append(QChar(c));
    }
    void put(QStringView s)
    {
        if (m_write)
            m_out.append(s);
    }

    bool value(int depth)
    {
        if (m_pos >= m_in.size())
            return false;
        switch (m_in[m_pos].unicode()) {
        case u'{':
            return object(depth + 1);
        case u'[':
            return array(depth + 1);
        case u'"':
            return string(false);
        case u't':
            return literal("true"_L1);
        case u'f':
            return literal("false"_L1);
        case u'n':
            return literal("null"_L1);
        default:
            return number();
        }
    }

    bool literal(QLatin1String word)
    {
        if (!startsWithAt(m_in, m_pos, word))
            return false;
        put(m_in.sliced(m_pos, word.size()));
        m_pos += word.size();
        return true;
    }

    bool number()
    {
        const qsizetype start = m_pos;
        if (at(m_in, m_pos, u'-'))
            ++m_pos;
        const qsizetype digitsStart = m_pos;
        while (m_pos < m_in.size() && m_in[m_pos] >= u'0' && m_in[m_pos] <= u'9')
            ++m_pos;
        const qsizetype digits = m_pos - digitsStart;
        if (digits == 0 || digits > 15 || (digits > 1 && m_in[digitsStart] == u'0'))
            return false;
        if (at(m_in, m_pos, u'.') || at(m_in, m_pos, u'e') || at(m_in, m_pos, u'E'))
            return false;
        if (digitsStart > start && digits == 1 && m_in[digitsStart] == u'0')
            return false;
        put(m_in.sliced(start, m_pos - start));
        return true;
    }

    bool string(bool key)
    {
        const qsizetype start = m_pos++;
        while (m_pos < m_in.size()) {
            const char16_t c = m_in[m_pos].unicode();
            if (c == u'"') {
                ++m_pos;
                put(m_in.sliced(start, m_pos - start));
                return true;
            }
            if (c < 0x20)
                return false;
            if (key && c >= 0x7f)
                return false;
            if (c == u'\\') {
                if (key || m_pos + 1 >= m_in.size())
                    return false;
                switch (m_in[m_pos + 1].unicode()) {
                case u'"':
                case u'\\':
                case u'b':
                case u'f':
                case u'n':
                case u'r':
                case u't':
                    m_pos += 2;
                    continue;
                default:
                    return false;
                }
            }
            ++m_pos;
        }
        return false;
    }

    bool array(int depth)
    {
        if (depth > 64)
            return false;
        ++m_pos;
        put(u'[');
        skipSpace();
        if (at(m_in, m_pos, u']')) {
            ++m_pos;
            put(u']');
            return true;
        }
        while (true) {
            skipSpace();
            if (!value(depth))
                return false;
            skipSpace();
            if (at(m_in, m_pos, u',')) {
                ++m_pos;
                put(u',');
                continue;
            }
            if (!at(m_in, m_pos, u']'))
                return false;
            ++m_pos;
            put(u']');
            return true;
        }
    }

    bool object(int depth)
    {
        if (depth > 64)
            return false;
        ++m_pos;
        put(u'{');
        const std::size_t base = m_members.size();
        const qsizetype contentStart = m_out.size();
        skipSpace();
        if (at(m_in, m_pos, u'}')) {
            ++m_pos;
            put(u'}');
            return true;
        }
        bool sorted = true;
        while (true) {
            skipSpace();
            if (!at(m_in, m_pos, u'"'))
                return false;
            const qsizetype keyStart = m_pos + 1;
            const qsizetype memberStart = m_out.size() - contentStart;
            if (!string(true))
                return false;
            const QStringView key = m_in.sliced(keyStart, m_pos - 1 - keyStart);
            skipSpace();
            if (!at(m_in, m_pos, u':'))
                return false;
            ++m_pos;
            put(u':');
            skipSpace();
            const qsizetype valueStart = m_pos;
            if (!value(depth))
                return false;
            if (m_members.size() > base) {
                const int order = m_members.back().key.compare(key);
                if (order == 0)
                    return false;
                if (order > 0)
                    sorted = false;
            }
            m_members.push_back({key, memberStart, m_out.size() - contentStart});
            if (depth == 1) {
                // Top-level values are read back, so a repeated key (Qt keeps
                // the last) is left to QJsonDocument; so are very wide objects.
                if (m_topLevel.size() >= 64)
                    return false;
                for (const TopLevel& member : m_topLevel) {
                    if (member.key == key)
                        return false;
                }
                m_topLevel.push_back({key, m_in.sliced(valueStart, m_pos - valueStart)});
            }
            skipSpace();
            if (at(m_in, m_pos, u',')) {
                ++m_pos;
                put(u',');
                continue;
            }
            if (!at(m_in, m_pos, u'}'))
                return false;
            ++m_pos;
            break;
        }
        if (!sorted && m_write && !sortMembers(base, contentStart))
            return false;
        m_members.resize(base);
        put(u'}');
        return true;
    }

    bool sortMembers(std::size_t base, qsizetype contentStart)
    {
        const auto first = m_members.begin() + static_cast<std::ptrdiff_t>(base);
        std::sort(first, m_members.end(),
                  [](const Member& a, const Member& b) { return a.key.compare(b.key) < 0; });
        for (auto it = first + 1; it < m_members.end(); ++it) {
            if (it->key == (it - 1)->key)
                return false;
        }
        const QString members = m_out.sliced(contentStart);
        m_out.truncate(contentStart);
        for (auto it = first; it < m_members.end(); ++it) {
            if (it != first)
                m_out.append(u',');
            m_out.append(QStringView(members).sliced(it->start, it->end - it->start));
        }
        return true;
    }

    QStringView m_in;
    qsizetype m_pos = 0;
    const bool m_write;
    QString m_out;
    std::vector<Member> m_members;
    std::vector<TopLevel> m_topLevel;
};

// The text of a string token of the subset (escapes limited to those the
// subset allows).
QString decodeJsonString(QStringView token)
{
    const QStringView body = token.sliced(1, token.size() - 2);
    if (!body.contains(u'\\'))
        return body.toString();
    QString out;
    out.reserve(body.size());
    for (qsizetype i = 0; i < body.size(); ++i) {
        QChar c = body[i];
        if (c == u'\\') {
            switch (body[++i].unicode()) {
            case u'b':
                c = u'\b';
                break;
            case u'f':
                c = u'\f';
                break;
            case u'n':
                c = u'\n';
                break;
            case u'r':
                c = u'\r';
                break;
            case u't':
                c = u'\t';
                break;
            default:
                c = body[i];
                break;
            }
        }
        out.append(c);
    }
    return out;
}

// QJsonValue::toInt(0) of a value token of the subset: integers within the
// 32-bit range, 0 for everything else.
int jsonIntValue(QStringView token)
{
    bool ok = false;
    const qlonglong value = token.toLongLong(&ok, 10);
    if (!ok || value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return 0;
    return static_cast<int>(value);
}

// A JSON string literal as Qt's writer makes it.
void appendJsonString(QString& out, QStringView s)
{
    out.append(u'"');
    qsizetype plain = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (c >= 0x20 && c != u'"' && c != u'\\')
            continue;
        out.append(s.sliced(plain, i - plain));
        plain = i + 1;
        out.append(u'\\');
        switch (c) {
        case u'"':
            out.append(u'"');
            break;
        case u'\\':
            out.append(u'\\');
            break;
        case u'\b':
            out.append(u'b');
            break;
        case u'\f':
            out.append(u'f');
            break;
        case u'\n':
            out.append(u'n');
            break;
        case u'\r':
            out.append(u'r');
            break;
        case u'\t':
            out.append(u't');
            break;
        default: {
            static constexpr char16_t hex[] = u"0123456789abcdef";
            out.append(u"u00"_s);
            out.append(QChar(hex[c >> 4]));
            out.append(QChar(hex[c & 0xf]));
        }
        }
    }
    out.append(s.sliced(plain));
    out.append(u'"');
}

void appendInt(QString& out, int value)
{
    char16_t digits[12];
    int n = 0;
    qint64 v = value;
    const bool negative = v < 0;
    if (negative)
        v = -v;
    do {
        digits[n++] = static_cast<char16_t>(u'0' + v % 10);
        v /= 10;
    } while (v > 0);
    if (negative)
        out.append(u'-');
    while (n > 0)
        out.append(QChar(digits[--n]));
}

// Reads an image title token's number; anything that is not a 32-bit
// integer reads as 0.
int sizeTokenValue(QStringView rest)
{
    bool ok = false;
    const int value = rest.toInt(&ok, 10);
    return ok ? value : 0;
}

struct ImageFields {
    QStringView source;
    int width = 0;
    int height = 0;
};

std::optional<ImageFields> readImageLine(QStringView raw)
{
    ImageMatch m;
    if (!matchImage(raw, m))
        return std::nullopt;
    ImageFields fields;
    fields.source = m.source.trimmed();
    for (QStringView piece : m.title.trimmed().split(u' ', Qt::SkipEmptyParts)) {
        if (piece.startsWith(kWidthToken))
            fields.width = sizeTokenValue(piece.sliced(kWidthToken.size()));
        else if (piece.startsWith(kHeightToken))
            fields.height = sizeTokenValue(piece.sliced(kHeightToken.size()));
    }
    return fields;
}

std::optional<QString> parseImage(QStringView raw)
{
    const std::optional<ImageFields> fields = readImageLine(raw);
    if (!fields)
        return std::nullopt;
    const QStringView src = fields->source;
    const int width = fields->width;
    const int height = fields->height;
    // {"h":…,"src":…,"w":…}: the keys in sorted order, compact, as Qt writes
    // the object.
    QString json;
    json.reserve(src.size() + 32);
    json.append(u"{\"h\":"_s);
    appendInt(json, height);
    json.append(u",\"src\":"_s);
    appendJsonString(json, src);
    json.append(u",\"w\":"_s);
    appendInt(json, width);
    json.append(u'}');
    return json;
}

// The columns text as it was before the writer wrote its ">" as "\u003e"
// (inside strings, the only place a ">" of valid JSON can stand).
QString withGreaterThanRestored(QStringView json)
{
    static constexpr QStringView escaped = u"\\u003e";
    if (!json.contains(escaped))
        return json.toString();
    QString out;
    out.reserve(json.size());
    bool inString = false;
    for (qsizetype i = 0; i < json.size(); ++i) {
        const QChar c = json[i];
        if (!inString) {
            inString = c == u'"';
            out.append(c);
        } else if (c == u'\\') {
            if (json.sliced(i).startsWith(escaped)) {
                out.append(u'>');
                i += escaped.size() - 1;
            } else {
                out.append(json.sliced(i, std::min<qsizetype>(2, json.size() - i)));
                ++i;
            }
        } else {
            inString = c != u'"';
            out.append(c);
        }
    }
    return out;
}

std::optional<QString> parseColumns(QStringView raw)
{
    QStringView json;
    if (!matchComment(raw, "vorn-columns"_L1, json))
        return std::nullopt;
    if (!JsonSubset(json, false).readObject()) {
        const std::optional<QJsonDocument> doc = parseJson(json);
        if (!doc || !doc->isObject())
            return std::nullopt;
    }
    return withGreaterThanRestored(json);
}

std::optional<QString> parseKanban(QStringView raw)
{
    QStringView json;
    if (!matchComment(raw, "vorn-kanban"_L1, json))
        return std::nullopt;
    JsonSubset subset(json, true);
    if (subset.readObject()) {
        if (!subset.topLevelValue("columns"_L1).startsWith(u'['))
            return std::nullopt;
        return subset.text();
    }
    const std::optional<QJsonDocument> doc = parseJson(json);
    if (!doc || !doc->isObject())
        return std::nullopt;
    const QJsonObject board = doc->object();
    if (!board.value(u"columns"_s).isArray())
        return std::nullopt;
    return compactJson(board);
}

QString imageLineForm(QStringView source, QStringView title, bool angle)
{
    QString line;
    line.reserve(source.size() + title.size() + 8);
    line.append(angle ? u"![](<"_s : u"![]("_s);
    line.append(source);
    if (angle)
        line.append(u'>');
    line.append(title);
    line.append(u')');
    return line;
}

bool needsAngleBrackets(QStringView source)
{
    return source.contains(u' ') || source.contains(u'(') || source.contains(u')');
}

// The image line in the form the reader gives back: angle brackets when the
// source holds a blank or a parenthesis, else plain; the other form when that
// one does not read back (a ">" ends the angle form; a tab and a quoted word
// read as a title). A source that neither form keeps (one holding both ")"
// and ">") is written with each ">" as "%3E", so that every later save writes
// the same line. One holding a line feed or a lone surrogate reads as text in
// every form and is left as it is.
QString imageLineReadBack(QStringView source, QStringView title, int width, int height)
{
    const auto readsBack = [&](const QString& line, QStringView src) {
        const std::optional<ImageFields> back = readImageLine(line);
        return back && back->source == src && back->width == width && back->height == height;
    };
    const auto firstThatReadsBack = [&](QStringView src) -> std::optional<QString> {
        const bool angle = needsAngleBrackets(src);
        for (const bool form : {angle, !angle}) {
            QString line = imageLineForm(src, title, form);
            if (readsBack(line, src))
                return line;
        }
        return std::nullopt;
    };
    if (!source.contains(u'\n')) {
        if (std::optional<QString> line = firstThatReadsBack(source))
            return *std::move(line);
        if (source.contains(u'>')) {
            const QString encoded = source.toString().replace(u'>', u"%3E"_s);
            if (std::optional<QString> line = firstThatReadsBack(encoded))
                return *std::move(line);
        }
    }
    return imageLineForm(source, title, needsAngleBrackets(source));
}

// The image line of an image block's content: JSON with `src`, `w` and `h`,
// or (older content) the bare source.
void appendImageLine(QString& out, QStringView content)
{
    const QStringView trimmed = content.trimmed();
    QString source = trimmed.toString();
    int width = 0;
    int height = 0;
    if (trimmed.startsWith(u'{')) {
        JsonSubset subset(trimmed, false);
        if (subset.readObject()) {
            const QStringView src = subset.topLevelValue("src"_L1);
            source = src.startsWith(u'"') ? decodeJsonString(src).trimmed() : QString();
            width = jsonIntValue(subset.topLevelValue("w"_L1));
            height = jsonIntValue(subset.topLevelValue("h"_L1));
        } else if (const std::optional<QJsonDocument> doc = parseJson(trimmed); doc && doc->isObject()) {
            const QJsonObject object = doc->object();
            const QJsonValue src = object.value(u"src"_s);
            source = src.isString() ? src.toString().trimmed() : QString();
            width = object.value(u"w"_s).toInt(0);
            height = object.value(u"h"_s).toInt(0);
        }
    }
    if (source.isEmpty()) {
        out.append(u"![]()"_s);
        return;
    }
    QString title;
    if (width > 0 || height > 0) {
        title.append(u" \""_s);
        if (width > 0) {
            title.append(kWidthToken);
            appendInt(title, width);
        }
        if (height > 0) {
            if (width > 0)
                title.append(u' ');
            title.append(kHeightToken);
            appendInt(title, height);
        }
        title.append(u'"');
    }
    out.append(imageLineReadBack(source, title, std::max(width, 0), std::max(height, 0)));
}

// ---------------------------------------------------------------------------
// Reader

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

// The reader shared by parse and parseWithSpans. The two differ in where a
// paragraph ends, in the order of the bullet and todo tests and in how a
// "<details" line that is no toggle is treated. Lines are cut one at a time
// as the reader reaches them; every block function leaves `line` at the
// first line it did not take and says whether there is one.
class Reader {
public:
    // With `contents`, the records are not built: each block's content is
    // appended there instead, and its type to `types` when given.
    Reader(const QString& input, bool withSpans, QStringList* contents = nullptr, QStringList* types = nullptr)
        : m_input(input), m_text(input), m_withSpans(withSpans), m_contents(contents), m_types(types)
    {
        // Trailing lines that are entirely empty hold no block text (white-
        // space-only lines stay), so an unclosed code fence does not gain the
        // text's final line feeds.
        qsizetype end = m_text.size();
        while (end > 0 && m_text[end - 1] == u'\n')
            --end;
        m_contentEnd = end;
    }

    QVariantList run()
    {
        Line line;
        if (!load(line, 0))
            return {};
        while (line.blank()) {
            if (!next(line))
                return {};
        }
        if (line.trimmed == kHeaderLine && !next(line))
            return {};
        if (!m_contents)
            m_out.reserve(m_text.size() / 80 + 4);
        bool more = true;
        while (more)
            more = m_withSpans ? spanBlock(line) : plainBlock(line);
        flushParagraph();
        return std::move(m_out);
    }

private:
    bool load(Line& line, qsizetype start) const
    {
        if (start >= m_contentEnd)
            return false;
        const qsizetype lf = m_text.indexOf(u'\n', start);
        line.start = start;
        line.textEnd = lf < 0 ? m_text.size() : lf;
        line.end = lf < 0 ? m_text.size() : lf + 1;
        line.text = m_text.sliced(start, line.textEnd - start);
        line.trimmed = line.text.trimmed();
        return true;
    }

    bool next(Line& line) const { return load(line, line.end); }

    QString slice(qsizetype start, qsizetype end) const { return m_input.sliced(start, end - start); }

    // Every block ends the paragraph being gathered, so it is flushed first.
    void emitBlock(Fields&& fields, qsizetype start, qsizetype spanEnd)
    {
        flushParagraph();
        if (m_contents) {
            m_contents->append(std::move(fields.content));
            if (m_types)
                m_types->append(*fields.blockType);
            return;
        }
        QVariant& record = m_out.emplaceBack(QMetaType::fromType<QVariantMap>());
        QVariantMap& map = *static_cast<QVariantMap*>(record.data());
        if (m_withSpans) {
            Span span{start, spanEnd, slice(start, spanEnd)};
            fill(map, std::move(fields), &span);
        } else {
            fill(map, std::move(fields), nullptr);
        }
    }

    void emitTyped(const QString& blockType, QString content, qsizetype start, qsizetype spanEnd)
    {
        Fields fields;
        fields.blockType = &blockType;
        fields.content = std::move(content);
        emitBlock(std::move(fields), start, spanEnd);
    }

    void flushParagraph()
    {
        if (m_paragraphStart < 0)
            return;
        const qsizetype start = m_paragraphStart;
        m_paragraphStart = -1;
        emitTyped(names().paragraph, slice(start, m_paragraphTextEnd), start, m_paragraphEnd);
    }

    // A bullet item and its continuation lines: further items, or lines
    // indented past the item's dash.
    bool bulletBlock(Line& line)
    {
        const qsizetype dashColumn = line.text.indexOf(u'-');
        const qsizetype start = line.start;
        qsizetype textEnd = line.textEnd;
        qsizetype end = line.end;
        bool more;
        while ((more = next(line))) {
            if (line.blank())
                break;
            if (firstNonSpaceColumn(line.text) <= dashColumn && !isBulletItem(line.text))
                break;
            textEnd = line.textEnd;
            end = line.end;
        }
        emitTyped(names().bulleted, slice(start, textEnd), start, end);
        return more;
    }

    bool codeBlock(Line& line)
    {
        Fields fields;
        fields.blockType = &names().code;
        fields.language = line.trimmed.sliced(3).trimmed().toString();
        const qsizetype start = line.start;
        qsizetype contentStart = -1;
        qsizetype contentEnd = -1;
        bool closed = false;
        while (next(line)) {
            if (line.trimmed == kFence) {
                closed = true;
                break;
            }
            if (contentStart < 0)
                contentStart = line.start;
            contentEnd = line.textEnd;
        }
        if (contentStart >= 0)
            fields.content = slice(contentStart, contentEnd);
        emitBlock(std::move(fields), start, closed ? line.end : m_text.size());
        return closed && next(line);
    }

    bool quoteBlock(Line& line)
    {
        const qsizetype start = line.start;
        qsizetype end = line.end;
        QString content;
        bool first = true;
        bool more;
        do {
            QStringView piece = line.trimmed.sliced(1);
            if (piece.startsWith(u' '))
                piece = piece.sliced(1);
            if (!first)
                content.append(u'\n');
            content.append(piece);
            first = false;
            end = line.end;
        } while ((more = next(line)) && is_quote_line(line.trimmed));
        emitTyped(names().quote, std::move(content), start, end);
        return more;
    }

    // Columns, kanban or image line; false when the line is none of them.
    bool richBlock(const Line& line)
    {
        const QStringView raw = line.text;
        std::optional<QString> content;
        const QString* blockType = nullptr;
        if (raw.startsWith(kCommentOpen)) {
            if ((content = parseColumns(raw)))
                blockType = &names().columns;
            else if ((content = parseKanban(raw)))
                blockType = &names().kanban;
        } else if (raw.startsWith(kImageOpen)) {
            if ((content = parseImage(raw)))
                blockType = &names().image;
        }
        if (!blockType)
            return false;
        emitTyped(*blockType, std::move(*content), line.start, line.end);
        return true;
    }

    bool toggleBlock(const Line& line)
    {
        bool collapsed = false;
        QStringView content;
        if (!matchToggle(line.trimmed, collapsed, content))
            return false;
        Fields fields;
        fields.blockType = &names().toggle;
        fields.content = content.toString();
        fields.collapsed = collapsed;
        emitBlock(std::move(fields), line.start, line.end);
        return true;
    }

    bool headingBlock(const Line& line)
    {
        int level = 0;
        QStringView content;
        if (!matchHeading(line.trimmed, level, content))
            return false;
        Fields fields;
        fields.blockType = &names().heading;
        fields.content = content.toString();
        fields.headingLevel = level;
        emitBlock(std::move(fields), line.start, line.end);
        return true;
    }

    bool todoBlock(const Line& line)
    {
        TodoMatch m;
        if (!matchTodo(line.text, m))
            return false;
        Fields fields;
        fields.blockType = &names().todo;
        fields.content = m.content.toString();
        fields.depth = static_cast<int>(std::min<qsizetype>(m.indent / 2, markdown_blocks::maxDepth));
        fields.checked = m.checked;
        emitBlock(std::move(fields), line.start, line.end);
        return true;
    }

    bool plainBlock(Line& line)
    {
        if (isBulletItem(line.text))
            return bulletBlock(line);
        if (richBlock(line))
            return next(line);
        if (line.trimmed.startsWith(kFence))
            return codeBlock(line);
        if (line.trimmed.startsWith(kDetailsOpen)) {
            flushParagraph();
            if (toggleBlock(line))
                return next(line);
        }
        if (line.trimmed == kDivider) {
            emitTyped(names().divider, QString(), line.start, line.end);
            return next(line);
        }
        if (headingBlock(line) || todoBlock(line))
            return next(line);
        if (is_quote_line(line.trimmed))
            return quoteBlock(line);
        if (line.blank()) {
            flushParagraph();
        } else {
            if (m_paragraphStart < 0)
                m_paragraphStart = line.start;
            m_paragraphTextEnd = line.textEnd;
            m_paragraphEnd = line.end;
        }
        return next(line);
    }

    bool spanBlock(Line& line)
    {
        while (line.blank()) {
            if (!next(line))
                return false;
        }
        if (richBlock(line))
            return next(line);
        if (line.trimmed.startsWith(kFence))
            return codeBlock(line);
        if (toggleBlock(line))
            return next(line);
        if (line.trimmed == kDivider) {
            emitTyped(names().divider, QString(), line.start, line.end);
            return next(line);
        }
        if (headingBlock(line) || todoBlock(line))
            return next(line);
        if (isBulletItem(line.text))
            return bulletBlock(line);
        if (is_quote_line(line.trimmed))
            return quoteBlock(line);
        const qsizetype start = line.start;
        qsizetype textEnd = line.textEnd;
        qsizetype end = line.end;
        bool more;
        while ((more = next(line)) && !line.blank()) {
            textEnd = line.textEnd;
            end = line.end;
        }
        emitTyped(names().paragraph, slice(start, textEnd), start, end);
        return more;
    }

    const QString& m_input;
    const QStringView m_text;
    const bool m_withSpans;
    QStringList* const m_contents;
    QStringList* const m_types;
    qsizetype m_contentEnd = 0;
    QVariantList m_out;
    qsizetype m_paragraphStart = -1;
    qsizetype m_paragraphTextEnd = -1;
    qsizetype m_paragraphEnd = -1;
};

// ---------------------------------------------------------------------------
// Writer

// A key's value as text, without a copy when it already is a string.
class TextValue {
public:
    TextValue(const QVariantMap& record, const QString& key)
    {
        const auto it = record.constFind(key);
        if (it == record.cend())
            return;
        if (it->typeId() == QMetaType::QString) {
            m_view = *static_cast<const QString*>(it->constData());
        } else {
            m_owned = it->toString();
            m_view = m_owned;
        }
    }
    QStringView view() const { return m_view; }
    QString toString() const { return m_view.toString(); }

private:
    QString m_owned;
    QStringView m_view;
};

int intValue(const QVariantMap& record, const QString& key)
{
    const auto it = record.constFind(key);
    return it == record.cend() ? 0 : it->toInt();
}

bool boolValue(const QVariantMap& record, const QString& key)
{
    const auto it = record.constFind(key);
    return it != record.cend() && it->toBool();
}

QStringView withoutTrailingNewlines(QStringView text)
{
    qsizetype n = text.size();
    while (n > 0 && text[n - 1] == u'\n')
        --n;
    return text.first(n);
}

void appendRepeated(QString& out, qsizetype count, char16_t c)
{
    for (qsizetype k = 0; k < count; ++k)
        out.append(QChar(c));
}

// A ">" in the JSON would let "-->" (or "--!>") end the comment early for an
// HTML reader such as the renderer, which would then show the rest of the
// line; "\u003e" is the same JSON value.
void appendCommentJson(QString& out, QStringView json)
{
    qsizetype plain = 0;
    for (qsizetype i = json.indexOf(u'>'); i >= 0; i = json.indexOf(u'>', plain)) {
        out.append(json.sliced(plain, i - plain));
        out.append(u"\\u003e"_s);
        plain = i + 1;
    }
    out.append(json.sliced(plain));
}

void appendComment(QString& out, QLatin1String kind, QStringView content, const QString& fallback)
{
    const QStringView json = content.trimmed();
    out.append(u"<!-- vorn-"_s);
    out.append(kind);
    out.append(u" v1 "_s);
    appendCommentJson(out, json.isEmpty() ? QStringView(fallback) : json);
    out.append(u" -->"_s);
}

void appendBlockText(QString& out, const QVariantMap& record)
{
    const Names& n = names();
    const TextValue type(record, n.blockType);
    const QStringView blockType = type.view();
    const TextValue contentValue(record, n.content);
    const QStringView content = contentValue.view();

    if (blockType == n.paragraph) {
        out.append(content);
    } else if (blockType == n.heading) {
        const int level = intValue(record, n.headingLevel);
        appendRepeated(out, level <= 0 ? 1 : (level >= 3 ? 3 : level), u'#');
        out.append(u' ');
        out.append(content);
    } else if (blockType == n.todo) {
        // Clamped: a stored depth of 2^31 would take gigabytes of spaces.
        const int depth = std::min(intValue(record, n.depth), markdown_blocks::maxDepth);
        if (depth > 0)
            appendRepeated(out, qsizetype(2) * depth, u' ');
        out.append(boolValue(record, n.checked) ? u"- [x] "_s : u"- [ ] "_s);
        out.append(content);
    } else if (blockType == n.bulleted) {
        out.append(withoutTrailingNewlines(content));
    } else if (blockType == n.code) {
        out.append(kFence);
        out.append(TextValue(record, n.language).view());
        out.append(u'\n');
        out.append(withoutTrailingNewlines(content));
        out.append(u'\n');
        out.append(kFence);
    } else if (blockType == n.quote) {
        out.append(u"> "_s);
        qsizetype pieceStart = 0;
        qsizetype lf;
        while ((lf = content.indexOf(u'\n', pieceStart)) >= 0) {
            out.append(content.sliced(pieceStart, lf + 1 - pieceStart));
            out.append(u"> "_s);
            pieceStart = lf + 1;
        }
        out.append(content.sliced(pieceStart));
    } else if (blockType == n.divider) {
        out.append(kDivider);
    } else if (blockType == n.toggle) {
        out.append(boolValue(record, n.collapsed) ? u"<details>"_s : u"<details open>"_s);
        out.append(u"<summary>"_s);
        out.append(content);
        out.append(u"</summary></details>"_s);
    } else if (blockType == n.image) {
        appendImageLine(out, content);
    } else if (blockType == n.columns) {
        appendComment(out, "columns"_L1, content, markdown_blocks::default_columns_json());
    } else if (blockType == n.kanban) {
        appendComment(out, "kanban"_L1, content, markdown_blocks::default_kanban_json());
    } else if (blockType == n.link) {
        out.append(markdown_blocks::link_to_markdown(contentValue.toString()));
    } else {
        out.append(content);
    }
}

bool firstNonBlankLineIsHeader(QStringView text)
{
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

// About the joined text of `blocks`: each text with its separator and a
// short marker.
qsizetype joinedSizeEstimate(const QVariantList& blocks)
{
    const Names& n = names();
    qsizetype size = 32 + kHeaderLine.size();
    for (const QVariant& block : blocks) {
        const QVariantMap record = block.toMap();
        size += TextValue(record, n.content).view().size() + 16;
    }
    return size;
}

// Block texts separated by one empty line; empty block texts at the end are
// dropped; one final line feed; the header, when given, on the first line.
QString joinBlocks(const QVariantList& blocks, bool withHeader)
{
    // Sized from the block texts, and trimmed after: grown by appending, a
    // page of one long block ended in a buffer half as large again as its
    // text, which the editor keeps as the page's last saved text.
    QString out;
    out.reserve(joinedSizeEstimate(blocks));
    if (withHeader) {
        out.append(kHeaderLine);
        out.append(u'\n');
    }
    // Length of the text up to the end of the last non-empty block text;
    // what follows it is only separators.
    qsizetype keep = withHeader ? kHeaderLine.size() : 0;
    bool any = false;
    for (const QVariant& block : blocks) {
        if (any)
            out.append(u"\n\n"_s);
        const qsizetype before = out.size();
        if (block.typeId() == QMetaType::QVariantMap)
            appendBlockText(out, *static_cast<const QVariantMap*>(block.constData()));
        else
            appendBlockText(out, block.toMap());
        if (out.size() > before)
            keep = out.size();
        any = true;
    }
    out.truncate(keep);
    if (keep > 0 || !withHeader || out.isEmpty())
        out.append(u'\n');
    // The readers skip a first line that is the header, so page text whose
    // first block begins with that line gets a header of its own in front:
    // it then reads back whole, and the next save writes the same text.
    if (!withHeader && firstNonBlankLineIsHeader(out))
        out.prepend(QString(kHeaderLine) + u'\n');
    if (out.capacity() - out.size() > out.size() / 8 + 1024)
        out.squeeze();
    return out;
}

} // namespace

namespace markdown_blocks {

QString headerLine() { return QString(kHeaderLine); }

QString serializeContent(const QVariantList& blocks) { return joinBlocks(blocks, false); }

QString serialize(const QVariantList& blocks) { return joinBlocks(blocks, true); }

QVariantList parse(const QString& markdown) { return Reader(markdown, false).run(); }

QVariantList parseWithSpans(const QString& markdown) { return Reader(markdown, true).run(); }

QStringList blockContentsWithSpans(const QString& markdown, QStringList* blockTypes)
{
    QStringList contents;
    Reader(markdown, true, &contents, blockTypes).run();
    return contents;
}

bool isVornBlocksPayload(const QString& markdown) { return firstNonBlankLineIsHeader(markdown); }

QVariantMap make_block(const QString& blockType, const QString& content, int depth, bool checked,
                       bool collapsed, const QString& language, int headingLevel)
{
    Fields fields;
    fields.blockType = &blockType;
    fields.content = content;
    fields.depth = depth;
    fields.checked = checked;
    fields.collapsed = collapsed;
    fields.language = language;
    fields.headingLevel = headingLevel;
    QVariantMap record;
    fill(record, std::move(fields), nullptr);
    return record;
}

QString trim_right_newlines(const QString& text)
{
    return text.first(withoutTrailingNewlines(text).size());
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
    QString line;
    appendImageLine(line, content);
    return line;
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
