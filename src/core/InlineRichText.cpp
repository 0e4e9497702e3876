#include "InlineRichText.h"

#include "text_span.h"

#include <QColor>
#include <QJSEngine>
#include <QRegularExpression>

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>
#include <vector>

namespace vorn::ui {
namespace {

const QString kFontFamily = QStringLiteral("fontFamily");
const QString kFontPointSize = QStringLiteral("fontPointSize");
const QString kColor = QStringLiteral("color");
const QString kHref = QStringLiteral("href");
const QString kBold = QStringLiteral("bold");
const QString kItalic = QStringLiteral("italic");
const QString kUnderline = QStringLiteral("underline");
const QString kStrike = QStringLiteral("strike");
const QString kStart = QStringLiteral("start");
const QString kEnd = QStringLiteral("end");
const QString kAttrs = QStringLiteral("attrs");
const QString kText = QStringLiteral("text");
const QString kRuns = QStringLiteral("runs");
const QString kTypingAttrs = QStringLiteral("typingAttrs");
const QString kSelectionStart = QStringLiteral("selectionStart");
const QString kSelectionEnd = QStringLiteral("selectionEnd");
const QString kCursorPosition = QStringLiteral("cursorPosition");
const QString kUntitled = QStringLiteral("Untitled");

struct InlineAttrs {
    QString fontFamily;
    int fontPointSize = 0;
    std::optional<QColor> color;
    QString href;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;

    friend bool operator==(const InlineAttrs&, const InlineAttrs&) = default;
    bool isEmpty() const { return *this == InlineAttrs{}; }
};

struct Run {
    int start = 0;
    int end = 0;
    InlineAttrs attrs;

    friend bool operator==(const Run&, const Run&) = default;
};

using Runs = std::vector<Run>;

struct TagState {
    InlineAttrs tagAttrs;
    InlineAttrs savedAttrs;
};

InlineAttrs attrsFromVariantMap(const QVariantMap& map)
{
    InlineAttrs a;
    auto it = map.constFind(kFontFamily);
    if (it != map.constEnd())
        a.fontFamily = it->toString();
    it = map.constFind(kFontPointSize);
    if (it != map.constEnd()) {
        const int size = it->toInt();
        a.fontPointSize = size > 0 ? size : 0;
    }
    it = map.constFind(kColor);
    if (it != map.constEnd()) {
        const QString name = it->toString();
        if (!name.isEmpty()) {
            const QColor c = QColor::fromString(name);
            if (c.isValid())
                a.color = c;
        }
    }
    it = map.constFind(kHref);
    if (it != map.constEnd())
        a.href = it->toString();
    it = map.constFind(kBold);
    if (it != map.constEnd())
        a.bold = it->toBool();
    it = map.constFind(kItalic);
    if (it != map.constEnd())
        a.italic = it->toBool();
    it = map.constFind(kUnderline);
    if (it != map.constEnd())
        a.underline = it->toBool();
    it = map.constFind(kStrike);
    if (it != map.constEnd())
        a.strike = it->toBool();
    return a;
}

QVariantMap attrsToVariantMap(const InlineAttrs& a)
{
    QVariantMap map;
    if (!a.fontFamily.isEmpty())
        map.insert(kFontFamily, a.fontFamily);
    if (a.fontPointSize > 0)
        map.insert(kFontPointSize, a.fontPointSize);
    if (a.color)
        map.insert(kColor, a.color->name());
    if (!a.href.isEmpty())
        map.insert(kHref, a.href);
    if (a.bold)
        map.insert(kBold, true);
    if (a.italic)
        map.insert(kItalic, true);
    if (a.underline)
        map.insert(kUnderline, true);
    if (a.strike)
        map.insert(kStrike, true);
    return map;
}

void sortByStart(Runs& runs)
{
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.start < b.start; });
}

Runs runsFromVariantList(const QVariantList& list)
{
    Runs runs;
    runs.reserve(list.size());
    for (const QVariant& v : list) {
        const QVariantMap map = v.toMap();
        const int start = map.value(kStart).toInt();
        const int end = map.value(kEnd).toInt();
        if (start < end)
            runs.push_back({start, end, attrsFromVariantMap(map.value(kAttrs).toMap())});
    }
    sortByStart(runs);
    return runs;
}

QVariantList runsToVariantList(const Runs& runs)
{
    QVariantList list;
    list.reserve(qsizetype(runs.size()));
    for (const Run& r : runs) {
        QVariantMap map;
        map.insert(kStart, r.start);
        map.insert(kEnd, r.end);
        map.insert(kAttrs, attrsToVariantMap(r.attrs));
        list.append(map);
    }
    return list;
}

// Runs that cover [0, length) without gaps, empty runs or equal neighbours.
Runs normalizeRuns(const Runs& in, int length)
{
    if (length <= 0)
        return {};
    Runs f;
    f.reserve(in.size() + 1);
    int cursor = 0;
    for (const Run& r : in) {
        const int end = std::min(r.end, length);
        if (end <= 0)
            continue;
        const int start = std::clamp(r.start, 0, length);
        if (start >= end)
            continue;
        if (start > cursor)
            f.push_back({cursor, start, {}});
        if (!f.empty() && f.back().end == start && f.back().attrs == r.attrs)
            f.back().end = end;
        else
            f.push_back({start, end, r.attrs});
        cursor = end;
    }
    if (cursor < length) {
        if (!f.empty() && f.back().end == cursor && f.back().attrs.isEmpty())
            f.back().end = length;
        else
            f.push_back({cursor, length, {}});
    }
    Runs out;
    out.reserve(f.size());
    for (const Run& r : f) {
        if (r.start >= r.end)
            continue;
        if (!out.empty() && out.back().end == r.start && out.back().attrs == r.attrs)
            out.back().end = r.end;
        else
            out.push_back(r);
    }
    return out;
}

InlineAttrs mergeAttrs(const InlineAttrs& base, const InlineAttrs& extra)
{
    InlineAttrs m = base;
    if (!extra.fontFamily.isEmpty())
        m.fontFamily = extra.fontFamily;
    if (extra.fontPointSize > 0)
        m.fontPointSize = extra.fontPointSize;
    if (extra.color)
        m.color = extra.color;
    if (!extra.href.isEmpty())
        m.href = extra.href;
    m.bold = base.bold || extra.bold;
    m.italic = base.italic || extra.italic;
    m.underline = base.underline || extra.underline;
    m.strike = base.strike || extra.strike;
    return m;
}

// ---- Reading markup ----

// A backslash before ASCII punctuation stands for the character itself, as in
// the markdown renderer that shows an unfocused row. The writer escapes "*"
// and "<" where they would otherwise be markup here or there; the renderer's
// other emphasis and code markers ("_", "`", "~") it escapes wherever the
// text has them, so a typed "_word_" shows as typed in both. "[" stays: a
// "[label](address)" in the text is a link the renderer is meant to show.
inline bool isEscapable(QChar c)
{
    return c.unicode() < 128 && (c.isPunct() || c.isSymbol());
}

// Markers of the renderer alone: this reader takes them as text.
inline bool isRendererMarker(QChar c)
{
    return c == u'_' || c == u'`' || c == u'~';
}

// A backslash the renderer would take as an escape or a hard line break
// unless doubled.
inline bool renderedBackslashNeedsDoubling(const QString& raw, qsizetype p)
{
    return p + 1 < raw.size() && (raw[p + 1] == u'\n' || isEscapable(raw[p + 1]));
}

// A "<" the renderer would read as the start of a tag, a comment or an
// address.
inline bool renderedLessThanOpens(const QString& raw, qsizetype p)
{
    if (p + 1 >= raw.size())
        return false;
    const QChar next = raw[p + 1];
    return (next.unicode() < 128 && next.isLetter()) || next == u'/' || next == u'!' || next == u'?';
}

// Escapes the renderer needs on top of this reader's: its own markers,
// backslashes and "<" that it would read differently, and, since it pairs
// emphasis across line feeds where this reader does not, every star of a
// text with a line feed that is not between blanks.
void addRendererEscapes(const QString& raw, const std::vector<unsigned char>& isText, std::vector<unsigned char>& esc)
{
    const bool multiLine = raw.contains(u'\n');
    const auto blank = [&](qsizetype p) { return p < 0 || p >= raw.size() || raw[p].isSpace(); };
    for (qsizetype p = 0; p < raw.size(); ++p) {
        if (!isText[size_t(p)] || esc[size_t(p)])
            continue;
        const QChar ch = raw[p];
        if (isRendererMarker(ch) || (ch == u'\\' && renderedBackslashNeedsDoubling(raw, p))
            || (ch == u'<' && renderedLessThanOpens(raw, p))
            || (ch == u'*' && multiLine && !(blank(p - 1) && blank(p + 1))))
            esc[size_t(p)] = 1;
    }
}

QString decodeEscapes(QStringView s)
{
    if (!s.contains(u'\\'))
        return s.toString();
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == u'\\' && i + 1 < s.size() && isEscapable(s[i + 1]))
            ++i;
        out += s[i];
    }
    return out;
}

// The writer's entities of an address, and "&#10;", its form of a line feed
// (the tag patterns do not reach across one).
QString decodeHrefEntities(QStringView s)
{
    static const struct {
        QStringView entity;
        QChar ch;
    } table[] = {{u"&amp;", u'&'}, {u"&quot;", u'"'}, {u"&#39;", u'\''}, {u"&lt;", u'<'},
                 {u"&gt;", u'>'},  {u"&#10;", u'\n'}};
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        bool replaced = false;
        if (s[i] == u'&') {
            for (const auto& e : table) {
                if (s.sliced(i).startsWith(e.entity)) {
                    out += e.ch;
                    i += e.entity.size() - 1;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            out += s[i];
    }
    return out;
}

// A backslash before a character stands for that character, except "\a"
// (with one optional blank after it), the CSS escape of a line feed that the
// writer uses inside a quoted family.
QString unescapeBackslashes(QStringView s)
{
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == u'\\' && i + 1 < s.size()) {
            ++i;
            if (s[i] == u'a' || s[i] == u'A') {
                out += u'\n';
                if (i + 1 < s.size() && s[i + 1] == u' ')
                    ++i;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

bool isCssSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v';
}

struct Declaration {
    QStringView name;  // trimmed
    QStringView value; // everything after the colon
};

// The declarations of a style value, cut at the semicolons that lie outside a
// quoted string. A string counts only where it opens a value and is closed;
// any other quote is an ordinary character, as older markup may hold one.
std::vector<Declaration> readDeclarations(QStringView style)
{
    std::vector<Declaration> out;
    qsizetype i = 0;
    const qsizetype n = style.size();
    while (i < n) {
        const qsizetype start = i;
        qsizetype colon = -1;
        bool valueStarted = false;
        while (i < n && style[i] != u';') {
            const QChar c = style[i];
            if (colon < 0) {
                if (c == u':')
                    colon = i;
                ++i;
                continue;
            }
            if (!valueStarted && !isCssSpace(c)) {
                valueStarted = true;
                if (c == u'"' || c == u'\'') {
                    qsizetype j = i + 1;
                    while (j < n && style[j] != c) {
                        if (c == u'"' && style[j] == u'\\' && j + 1 < n)
                            ++j;
                        ++j;
                    }
                    if (j < n) {
                        i = j + 1;
                        continue;
                    }
                }
            }
            ++i;
        }
        if (colon >= 0)
            out.push_back({style.sliced(start, colon - start).trimmed(),
                           style.sliced(colon + 1, i - colon - 1)});
        ++i; // the semicolon
    }
    return out;
}

// The first of each of the three properties that reads; other declarations,
// and the text inside a value, set nothing.
InlineAttrs styleSpanAttrs(const QString& style)
{
    static const QRegularExpression sizeRe(QStringLiteral(R"(^\s*([0-9]+)\s*(pt|px)?)"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression colorRe(QStringLiteral(R"(^\s*(#[0-9a-fA-F]{6}))"));

    InlineAttrs a;
    bool familyRead = false;
    bool sizeRead = false;
    bool colorRead = false;
    for (const Declaration& d : readDeclarations(style)) {
        if (!familyRead && d.name.compare(u"font-family", Qt::CaseInsensitive) == 0) {
            if (d.value.isEmpty())
                continue;
            familyRead = true;
            const QStringView value = d.value.trimmed();
            if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
                a.fontFamily = unescapeBackslashes(value.sliced(1, value.size() - 2));
            else if (value.size() >= 2 && value.startsWith(u'\'') && value.endsWith(u'\''))
                a.fontFamily = value.sliced(1, value.size() - 2).toString();
            else
                a.fontFamily = value.toString();
        } else if (!sizeRead && d.name.compare(u"font-size", Qt::CaseInsensitive) == 0) {
            const auto size = sizeRe.match(d.value);
            if (!size.hasMatch())
                continue;
            sizeRead = true;
            bool ok = false;
            int n = size.capturedView(1).toInt(&ok);
            if (!ok)
                n = 0;
            int points = n;
            if (size.capturedView(2).compare(u"px", Qt::CaseInsensitive) == 0)
                points = int(std::lround(n * 0.75));
            a.fontPointSize = std::max(1, points);
        } else if (!colorRead && d.name == u"color") {
            const auto color = colorRe.match(d.value);
            if (!color.hasMatch())
                continue;
            colorRead = true;
            const QColor c = QColor::fromString(color.capturedView(1));
            if (c.isValid())
                a.color = c;
        }
    }
    return a;
}

enum class TagAction { Text, Push, Pop };

const QRegularExpression& styleAttrPattern()
{
    static const QRegularExpression re(QStringLiteral(R"(style\s*=\s*(['"])(.*?)\1)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression& hrefAttrPattern()
{
    static const QRegularExpression re(QStringLiteral(R"(href\s*=\s*(['"])(.*?)\1)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

// What the tag reader does with one "<...>" stretch.
TagAction classifyTag(QStringView tag, InlineAttrs& pushed)
{
    const QRegularExpression& styleRe = styleAttrPattern();
    const QRegularExpression& hrefRe = hrefAttrPattern();

    const QString lower = tag.toString().toLower();
    pushed = InlineAttrs{};
    if (lower.startsWith(u"<span") && lower.contains(u"style=")) {
        const auto m = styleRe.match(tag);
        if (!m.hasMatch())
            return TagAction::Text;
        QString style = m.captured(2);
        style.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
        pushed = styleSpanAttrs(style);
        return TagAction::Push;
    }
    if (lower == u"</span>")
        return TagAction::Pop;
    if (lower == u"<b>" || lower == u"<strong>") {
        pushed.bold = true;
        return TagAction::Push;
    }
    if (lower == u"</b>" || lower == u"</strong>")
        return TagAction::Pop;
    if (lower == u"<i>" || lower == u"<em>") {
        pushed.italic = true;
        return TagAction::Push;
    }
    if (lower == u"</i>" || lower == u"</em>")
        return TagAction::Pop;
    if (lower == u"<u>") {
        pushed.underline = true;
        return TagAction::Push;
    }
    if (lower == u"</u>")
        return TagAction::Pop;
    if (lower.startsWith(u"<a") && lower.contains(u"href=")) {
        const auto m = hrefRe.match(tag);
        if (!m.hasMatch())
            return TagAction::Text;
        pushed.href = decodeHrefEntities(m.capturedView(2));
        return TagAction::Push;
    }
    if (lower == u"</a>")
        return TagAction::Pop;
    if (lower == u"<s>" || lower == u"<del>" || lower == u"<strike>") {
        pushed.strike = true;
        return TagAction::Push;
    }
    if (lower == u"</s>" || lower == u"</del>" || lower == u"</strike>")
        return TagAction::Pop;
    return TagAction::Text;
}

struct Parsed {
    QString text;
    Runs runs;
};

// Pass 1: emphasis markers to <b>/<i> tags. Escaped characters are copied
// with their backslash and never open or close a pair.
QString convertEmphasis(const QString& markup)
{
    static const QString openTags[4] = {{}, QStringLiteral("<i>"), QStringLiteral("<b>"),
                                        QStringLiteral("<b><i>")};
    static const QString closeTags[4] = {{}, QStringLiteral("</i>"), QStringLiteral("</b>"),
                                         QStringLiteral("</i></b>")};
    const qsizetype n = markup.size();
    const QChar* d = markup.constData();
    auto startsWithStars = [&](qsizetype at, int count) {
        if (at + count > n)
            return false;
        for (int k = 0; k < count; ++k)
            if (d[at + k] != u'*')
                return false;
        return true;
    };
    // Every scan starts on a character boundary of the same left-to-right
    // reading, so once a marker is missing from some point on, it stays missing.
    qsizetype missingFrom[4] = {n, n, n, n};
    auto findClosing = [&](qsizetype from, int count) -> qsizetype {
        if (from >= missingFrom[count])
            return -1;
        for (qsizetype j = from; j < n;) {
            if (d[j] == u'\\' && j + 1 < n && isEscapable(d[j + 1])) {
                j += 2;
                continue;
            }
            if (d[j] == u'*' && startsWithStars(j, count))
                return j;
            ++j;
        }
        missingFrom[count] = from;
        return -1;
    };

    QString out;
    qsizetype copied = 0;
    qsizetype i = 0;
    while (i < n) {
        const QChar ch = d[i];
        if (ch == u'\\' && i + 1 < n && isEscapable(d[i + 1])) {
            i += 2;
            continue;
        }
        if (ch == u'*') {
            bool accepted = false;
            for (int count = 3; count >= 1 && !accepted; --count) {
                if (!startsWithStars(i, count))
                    continue;
                const qsizetype close = findClosing(i + count, count);
                if (close <= i + count)
                    continue;
                const QStringView content = QStringView(markup).mid(i + count, close - i - count);
                if (content.contains(u'\n'))
                    continue;
                if (out.isEmpty())
                    out.reserve(n + 32);
                out += QStringView(markup).mid(copied, i - copied);
                out += openTags[count];
                out += content;
                out += closeTags[count];
                i = close + count;
                copied = i;
                accepted = true;
            }
            if (accepted)
                continue;
        }
        ++i;
    }
    if (copied == 0)
        return markup;
    out += QStringView(markup).mid(copied);
    return out;
}

// Pass 2: tags to plain text and runs.
Parsed readTags(const QString& c)
{
    Parsed result;
    QString& p = result.text;
    Runs runs;
    std::vector<TagState> stack;
    InlineAttrs current;
    InlineAttrs open;
    bool changed = false;
    qsizetype openStart = 0;

    auto append = [&](QStringView s) {
        if (s.isEmpty())
            return;
        if (changed) {
            changed = false;
            if (!(current == open)) {
                if (p.size() > openStart)
                    runs.push_back({int(openStart), int(p.size()), open});
                openStart = p.size();
                open = current;
            }
        }
        if (p.isNull())
            p.reserve(c.size());
        p += s;
    };

    const qsizetype n = c.size();
    const QChar* d = c.constData();
    qsizetype nextGt = -2; // -2: not searched yet; -1: none left
    qsizetype textFrom = 0;
    qsizetype i = 0;
    while (i < n) {
        const QChar ch = d[i];
        if (ch == u'\\' && i + 1 < n && isEscapable(d[i + 1])) {
            append(QStringView(c).mid(textFrom, i - textFrom));
            append(QStringView(d + i + 1, 1));
            i += 2;
            textFrom = i;
            continue;
        }
        if (ch != u'<') {
            ++i;
            continue;
        }
        append(QStringView(c).mid(textFrom, i - textFrom));
        if (nextGt == -2 || (nextGt >= 0 && nextGt <= i))
            nextGt = c.indexOf(u'>', i + 1);
        if (nextGt < 0) {
            append(u"<");
            ++i;
            textFrom = i;
            continue;
        }
        const QStringView tag = QStringView(c).mid(i, nextGt - i + 1);
        InlineAttrs pushed;
        switch (classifyTag(tag, pushed)) {
        case TagAction::Text:
            append(decodeEscapes(tag));
            break;
        case TagAction::Push:
            stack.push_back({pushed, current});
            current = mergeAttrs(current, pushed);
            changed = true;
            break;
        case TagAction::Pop:
            if (!stack.empty()) {
                current = stack.back().savedAttrs;
                stack.pop_back();
                changed = true;
            }
            break;
        }
        i = nextGt + 1;
        textFrom = i;
    }
    // Markup with neither tag nor escape is its own text: a long row's plain
    // text shares it rather than holding a copy of the page beside it.
    if (textFrom == 0)
        p = c;
    else
        append(QStringView(c).mid(textFrom));
    if (p.size() > openStart)
        runs.push_back({int(openStart), int(p.size()), open});
    result.runs = normalizeRuns(runs, int(p.size()));
    return result;
}

Parsed parseMarkup(const QString& markup)
{
    return readTags(convertEmphasis(markup));
}

// ---- Writing markup ----

QString styleText(const InlineAttrs& a)
{
    QString style;
    if (!a.fontFamily.isEmpty()) {
        QString family = a.fontFamily;
        family.replace(u'\\', QStringLiteral("\\\\"));
        family.replace(u'"', QStringLiteral("\\\""));
        // The tag patterns do not reach across a line feed: CSS's own escape.
        family.replace(u'\n', QStringLiteral("\\a "));
        style += QStringLiteral("font-family: \"") + family + QStringLiteral("\";");
    }
    if (a.fontPointSize > 0) {
        if (!style.isEmpty())
            style += u' ';
        style += QStringLiteral("font-size: ") + QString::number(a.fontPointSize) + QStringLiteral("pt;");
    }
    if (a.color) {
        if (!style.isEmpty())
            style += u' ';
        style += QStringLiteral("color: ") + a.color->name() + u';';
    }
    return style;
}

QString escapeHref(const QString& href)
{
    QString out;
    out.reserve(href.size() + 8);
    for (QChar ch : href) {
        switch (ch.unicode()) {
        case u'&': out += QStringLiteral("&amp;"); break;
        case u'"': out += QStringLiteral("&quot;"); break;
        case u'\'': out += QStringLiteral("&#39;"); break;
        case u'<': out += QStringLiteral("&lt;"); break;
        case u'>': out += QStringLiteral("&gt;"); break;
        case u'\n': out += QStringLiteral("&#10;"); break;
        default: out += ch;
        }
    }
    return out;
}

// The unescaped markup, with a note of which characters are the user's text
// (so that only those are ever escaped) and where each emphasis pair stands.
struct MarkupDraft {
    struct Pair {
        qsizetype open;
        qsizetype close;
        int count;
    };

    explicit MarkupDraft(bool track_, qsizetype capacity)
        : track(track_)
    {
        out.reserve(capacity);
        if (track)
            isText.reserve(size_t(capacity));
    }

    void markup(QStringView s)
    {
        out += s;
        if (track)
            isText.insert(isText.end(), size_t(s.size()), 0);
    }
    void text(QStringView s)
    {
        out += s;
        if (track)
            isText.insert(isText.end(), size_t(s.size()), 1);
    }

    bool track;
    QString out;
    std::vector<unsigned char> isText;
    std::vector<Pair> pairs;
};

void writeRun(MarkupDraft& w, const QString& text, const Run& run)
{
    const InlineAttrs& a = run.attrs;
    const QStringView slice = QStringView(text).mid(run.start, run.end - run.start);
    QString style = styleText(a);
    if (!a.href.isEmpty())
        w.markup(QString(QStringLiteral("<a href='") + escapeHref(a.href) + QStringLiteral("'>")));
    if (a.underline)
        w.markup(u"<u>");
    if (a.strike)
        w.markup(u"<s>");
    if (!style.isEmpty()) {
        style.replace(u'\'', QStringLiteral("&#39;"));
        w.markup(QString(QStringLiteral("<span style='") + style + QStringLiteral("'>")));
    }
    // Emphasis markers pair only within one line, so a bold or italic run that
    // spans lines is written with tags instead; it reads back the same.
    const bool emphasis = a.bold || a.italic;
    const bool multiLine = emphasis && slice.contains(u'\n');
    const int count = multiLine || !emphasis ? 0 : (a.bold && a.italic ? 3 : a.bold ? 2 : 1);
    const QStringView marker = QStringView(u"***").left(count);
    if (multiLine) {
        if (a.bold)
            w.markup(u"<strong>");
        if (a.italic)
            w.markup(u"<em>");
    }
    const qsizetype openAt = w.out.size();
    w.markup(marker);
    w.text(slice);
    if (count > 0) {
        w.pairs.push_back({openAt, w.out.size(), count});
        w.markup(marker);
    }
    if (multiLine) {
        if (a.italic)
            w.markup(u"</em>");
        if (a.bold)
            w.markup(u"</strong>");
    }
    if (!style.isEmpty())
        w.markup(u"</span>");
    if (a.strike)
        w.markup(u"</s>");
    if (a.underline)
        w.markup(u"</u>");
    if (!a.href.isEmpty())
        w.markup(u"</a>");
}

// Whether the tag reader takes the stretch from a "<" at k to the ">" at q as
// text, as classifyTag says, asked for the "<"s before one ">" from left to
// right. Asking classifyTag for each would cost the stretch's length every
// time; but a stretch longer than every fixed tag is a tag only when it opens
// with "<span" or "<a", holds "style=" or "href=" and matches that attribute
// pattern, and where the last literal and the next match lie is found once
// for all the "<"s of the stretch. A pattern finds nothing in text holding a
// lone surrogate.
class StretchReader {
public:
    // As s.toLower() == lower for the literals used here: the only other
    // characters that lower-case to ASCII letters give "i" and "k". (Unicode
    // case folding, which compare() uses, would take "ſ" for "s".)
    static bool equalsAsciiLower(QStringView s, QStringView lower)
    {
        if (s.size() != lower.size())
            return false;
        for (qsizetype i = 0; i < s.size(); ++i) {
            char16_t c = s[i].unicode();
            if (c >= u'A' && c <= u'Z')
                c = char16_t(c + (u'a' - u'A'));
            if (c != lower[i].unicode())
                return false;
        }
        return true;
    }

    explicit StretchReader(QStringView raw) : m_raw(raw) {}

    bool readsAsText(qsizetype k, qsizetype q)
    {
        const QStringView stretch = m_raw.sliced(k, q - k + 1);
        if (stretch.size() <= kLongestFixedTag) {
            InlineAttrs ignored;
            return classifyTag(stretch, ignored) == TagAction::Text;
        }
        const bool span = equalsAsciiLower(stretch.first(5), u"<span");
        if (!span && !equalsAsciiLower(stretch.first(2), u"<a"))
            return true;
        if (q != m_q)
            scan(k, q);
        if ((span ? m_lastStyleLiteral : m_lastHrefLiteral) < k || m_lastLone >= k)
            return true;
        return !hasMatchFrom(span ? styleAttrPattern() : hrefAttrPattern(),
                             span ? m_styleMatch : m_hrefMatch, k);
    }

private:
    static constexpr qsizetype kLongestFixedTag = 16;
    static constexpr qsizetype kUnknown = -2;
    static constexpr qsizetype kNone = -1;

    void scan(qsizetype from, qsizetype q)
    {
        m_q = q;
        m_lastStyleLiteral = m_lastHrefLiteral = m_lastLone = -1;
        m_styleMatch = m_hrefMatch = kUnknown;
        for (qsizetype p = from; p <= q; ++p) {
            const QChar c = m_raw[p];
            if (c.isSurrogate()) {
                const bool paired = c.isHighSurrogate()
                    ? p + 1 <= q && m_raw[p + 1].isLowSurrogate()
                    : p > from && m_raw[p - 1].isHighSurrogate();
                if (!paired)
                    m_lastLone = p;
            } else if (c == u'=') {
                if (p - 5 >= from && equalsAsciiLower(m_raw.sliced(p - 5, 5), u"style"))
                    m_lastStyleLiteral = p - 5;
                if (p - 4 >= from && equalsAsciiLower(m_raw.sliced(p - 4, 4), u"href"))
                    m_lastHrefLiteral = p - 4;
            }
        }
    }

    // A match in the stretch from k exists when the leftmost one from an
    // earlier k starts at or after k; none from an earlier k means none.
    bool hasMatchFrom(const QRegularExpression& re, qsizetype& matchStart, qsizetype k)
    {
        if (matchStart >= k)
            return true;
        if (matchStart == kNone)
            return false;
        // The stretch from k holds no lone surrogate (the caller checked), so
        // the pattern needs no validity check, which would cost the whole
        // stretch on every call.
        const auto m = re.match(m_raw.sliced(k, m_q - k + 1), 0, QRegularExpression::NormalMatch,
                                QRegularExpression::DontCheckSubjectStringMatchOption);
        matchStart = m.hasMatch() ? k + m.capturedStart(0) : kNone;
        return m.hasMatch();
    }

    QStringView m_raw;
    qsizetype m_q = -1;
    qsizetype m_lastStyleLiteral = -1;
    qsizetype m_lastHrefLiteral = -1;
    qsizetype m_lastLone = -1;
    qsizetype m_styleMatch = kUnknown;
    qsizetype m_hrefMatch = kUnknown;
};

// Decides which characters of the user's text need a backslash: those that the
// reader would otherwise take as markup where they stand. Follows the reader's
// two passes over the draft.
std::optional<std::vector<unsigned char>> minimalEscapes(const MarkupDraft& w)
{
    const QString& raw = w.out;
    const auto& isText = w.isText;
    const qsizetype n = raw.size();
    std::vector<unsigned char> esc(size_t(n), 0);

    std::vector<int> starRun(size_t(n) + 1, 0);
    for (qsizetype p = n - 1; p >= 0; --p)
        starRun[p] = raw[p] == u'*' ? starRun[p + 1] + 1 : 0;
    std::vector<int> nextMatch[4];
    for (int m = 1; m <= 3; ++m) {
        nextMatch[m].assign(size_t(n) + 1, int(n));
        for (qsizetype p = n - 1; p >= 0; --p)
            nextMatch[m][p] = starRun[p] >= m ? int(p) : nextMatch[m][p + 1];
    }
    std::vector<int> nextLf(size_t(n) + 1, int(n));
    for (qsizetype p = n - 1; p >= 0; --p)
        nextLf[p] = raw[p] == u'\n' ? int(p) : nextLf[p + 1];

    // A backslash of the text is doubled when what follows could be read as escaped.
    for (qsizetype p = 0; p + 1 < n; ++p)
        if (isText[p] && raw[p] == u'\\' && isEscapable(raw[p + 1]))
            esc[p] = 1;

    // Escaping a star can free an earlier one that was blocked by it (a pair
    // needs content), so every check honours the escapes made so far. Later
    // stars are taken as unescaped; the writer checks the outcome anyway.
    qsizetype work = 0;
    const qsizetype budget = 32 * n + 1024;
    auto closingFrom = [&](qsizetype from, int count) -> qsizetype {
        for (qsizetype q = nextMatch[count][from]; q < n; q = nextMatch[count][q + 1]) {
            if (++work > budget)
                return n;
            bool clean = true;
            for (int k = 0; k < count; ++k)
                clean = clean && !esc[q + k];
            if (clean)
                return q;
        }
        return n;
    };
    auto opensWith = [&](qsizetype at, int count) {
        if (starRun[at] < count)
            return false;
        for (int k = 0; k < count; ++k)
            if (esc[at + k])
                return false;
        const qsizetype from = at + count;
        const qsizetype close = closingFrom(from, count);
        return close < n && close > from && nextLf[from] >= close;
    };
    auto opens = [&](qsizetype at) {
        return opensWith(at, 3) || opensWith(at, 2) || opensWith(at, 1);
    };
    auto recheckBefore = [&](qsizetype at) {
        for (qsizetype h = at - 1; h >= 0 && isText[h] && raw[h] == u'*'; --h) {
            ++work;
            if (!esc[h] && opens(h))
                esc[h] = 1;
        }
    };

    // Pass 1: stars.
    size_t pairIndex = 0;
    qsizetype i = 0;
    while (i < n) {
        if (pairIndex < w.pairs.size() && w.pairs[pairIndex].open == i) {
            const auto pair = w.pairs[pairIndex++];
            const qsizetype sliceStart = i + pair.count;
            for (int longer = 3; longer > pair.count; --longer) {
                if (opensWith(i, longer)) {
                    esc[sliceStart] = 1; // a star of the text that would lengthen the marker
                    break;
                }
            }
            // A star run inside the text that would close the pair early: its
            // last star in reach blocks every closing that starts in the run.
            qsizetype p = sliceStart;
            for (;;) {
                const qsizetype q = closingFrom(p, pair.count);
                if (q >= pair.close)
                    break;
                const qsizetype last = std::min(q + pair.count, pair.close) - 1;
                esc[last] = 1;
                p = last + 1;
            }
            recheckBefore(i);
            i = pair.close + pair.count;
            continue;
        }
        if (isText[i] && raw[i] == u'*' && opens(i)) {
            esc[i] = 1;
            recheckBefore(i);
        }
        ++i;
    }
    if (work > budget)
        return std::nullopt;

    // Pass 2: "<" of the text. A stretch up to the next ">" is read as one tag;
    // it may stay unescaped only when it is all text and reads back as text.
    std::vector<int> nextStop(size_t(n) + 1, int(n));
    for (qsizetype p = n - 1; p >= 0; --p)
        nextStop[p] = (!isText[p] || raw[p] == u'>') ? int(p) : nextStop[p + 1];
    StretchReader stretches(raw);
    qsizetype insideUntil = -1;
    for (qsizetype k = 0; k < n; ++k) {
        if (!isText[k] || raw[k] != u'<' || k <= insideUntil)
            continue;
        const qsizetype q = nextStop[k + 1];
        if (q >= n)
            continue;
        if (!isText[q]) {
            esc[k] = 1;
            continue;
        }
        if (stretches.readsAsText(k, q))
            insideUntil = q;
        else
            esc[k] = 1;
    }
    return esc;
}

// Every "*" and "<" of the text escaped: always reads back, used when the
// minimal choice does not.
std::vector<unsigned char> fullEscapes(const MarkupDraft& w)
{
    const QString& raw = w.out;
    const qsizetype n = raw.size();
    std::vector<unsigned char> esc(size_t(n), 0);
    for (qsizetype p = 0; p < n; ++p) {
        if (!w.isText[p])
            continue;
        const QChar ch = raw[p];
        if (ch == u'*' || ch == u'<' || (ch == u'\\' && p + 1 < n && isEscapable(raw[p + 1])))
            esc[p] = 1;
    }
    return esc;
}

QString applyEscapes(const QString& raw, const std::vector<unsigned char>& esc)
{
    QString out;
    out.reserve(raw.size() + 16);
    for (qsizetype p = 0; p < raw.size(); ++p) {
        if (esc[p])
            out += u'\\';
        out += raw[p];
    }
    return out;
}

// The reader's patterns match no text holding a lone surrogate, so an address
// or a family keeps its place in the markup only as valid UTF-16.
QString withoutLoneSurrogates(const QString& s)
{
    if (s.isValidUtf16())
        return s;
    QString out = s;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out[i];
        if (c.isHighSurrogate() && i + 1 < out.size() && out[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            out[i] = QChar::ReplacementCharacter;
    }
    return out;
}

// The runs as they can be written: attribute texts valid UTF-16, bold and
// italic stopping short of the blanks at either end of a run (a markdown
// reader takes no marker next to a blank for emphasis and shows the stars),
// and neighbours that became equal joined.
Runs writableRuns(const QString& text, const Runs& in, int length)
{
    bool changed = false;
    Runs runs;
    runs.reserve(in.size() + 2);
    for (Run r : in) {
        if (!r.attrs.href.isValidUtf16()) {
            r.attrs.href = withoutLoneSurrogates(r.attrs.href);
            changed = true;
        }
        if (!r.attrs.fontFamily.isValidUtf16()) {
            r.attrs.fontFamily = withoutLoneSurrogates(r.attrs.fontFamily);
            changed = true;
        }
        if (!r.attrs.bold && !r.attrs.italic) {
            runs.push_back(r);
            continue;
        }
        int first = r.start;
        while (first < r.end && text[first].isSpace())
            ++first;
        int last = r.end;
        while (last > first && text[last - 1].isSpace())
            --last;
        if (first == r.start && last == r.end) {
            runs.push_back(r);
            continue;
        }
        changed = true;
        InlineAttrs blank = r.attrs;
        blank.bold = blank.italic = false;
        runs.push_back({r.start, first, blank});
        runs.push_back({first, last, r.attrs});
        runs.push_back({last, r.end, blank});
    }
    return changed ? normalizeRuns(runs, length) : runs;
}

// Whether `runs` write the text of `length` characters as it stands: one
// after another from its start to its end, none with an attribute.
bool coversPlainly(const Runs& runs, qsizetype length)
{
    qsizetype at = 0;
    for (const Run& r : runs) {
        if (r.start != at || !r.attrs.isEmpty())
            return false;
        at = r.end;
    }
    return at == length;
}

bool escapable(QChar c)
{
    return c == u'*' || c == u'<' || c == u'\\' || isRendererMarker(c);
}

QString serializeRuns(const QString& text, const Runs& runs, std::optional<bool> mayNeedEscapes = std::nullopt)
{
    const bool needsEscapes = mayNeedEscapes ? *mayNeedEscapes : std::any_of(text.cbegin(), text.cend(), escapable);
    // Unformatted text that needs no escape is its own markup: the text is
    // handed back shared, not copied, which on a long block is a copy of the
    // whole page per key.
    if (!needsEscapes && coversPlainly(runs, text.size()))
        return text;
    MarkupDraft draft(needsEscapes, text.size() + 32);
    for (const Run& r : runs)
        writeRun(draft, text, r);
    if (!needsEscapes)
        return draft.out;

    if (auto escapes = minimalEscapes(draft)) {
        addRendererEscapes(draft.out, draft.isText, *escapes);
        QString markup = applyEscapes(draft.out, *escapes);
        const Parsed back = parseMarkup(markup);
        if (back.text == text && back.runs == runs)
            return markup;
    }
    std::vector<unsigned char> escapes = fullEscapes(draft);
    addRendererEscapes(draft.out, draft.isText, escapes);
    return applyEscapes(draft.out, escapes);
}

// ---- Editing ----

InlineAttrs attrsAtPos(const Runs& runs, int pos)
{
    if (runs.empty())
        return {};
    const int p = std::max(pos, 0);
    auto it = std::upper_bound(runs.begin(), runs.end(), p,
                               [](int value, const Run& r) { return value < r.start; });
    if (it != runs.begin()) {
        const Run& r = *std::prev(it);
        if (r.end > p)
            return r.attrs;
    }
    return runs.front().attrs;
}

std::optional<Run> link_run_at(const Runs& runs, int pos)
{
    const int p = std::max(pos, 0);
    for (const Run& r : runs)
        if (r.start <= p && p < r.end && !r.attrs.href.isEmpty())
            return r;
    if (pos > 0) {
        for (const Run& r : runs)
            if (r.start <= pos - 1 && pos - 1 < r.end && !r.attrs.href.isEmpty())
                return r;
    }
    return std::nullopt;
}

Runs applyDelta(Runs runs, int at, int removed, int inserted, const InlineAttrs& insertedAttrs,
                int newLength)
{
    const int delta = inserted - removed;
    Runs out;
    out.reserve(runs.size() + 2);
    for (const Run& r : runs) {
        if (r.end <= at) {
            out.push_back(r);
        } else if (r.start >= at + removed) {
            out.push_back({r.start + delta, r.end + delta, r.attrs});
        } else {
            if (r.start < at)
                out.push_back({r.start, at, r.attrs});
            if (at + removed < r.end)
                out.push_back({at + inserted, r.end + delta, r.attrs});
        }
    }
    if (inserted > 0)
        out.push_back({at, at + inserted, insertedAttrs});
    sortByStart(out);
    return normalizeRuns(out, newLength);
}

QVariantMap editResult(const QString& text, const Runs& runs, int selectionStart, int selectionEnd,
                       int cursorPosition)
{
    QVariantMap result;
    result.insert(kText, text);
    result.insert(kRuns, runsToVariantList(runs));
    result.insert(kSelectionStart, selectionStart);
    result.insert(kSelectionEnd, selectionEnd);
    result.insert(kCursorPosition, cursorPosition);
    return result;
}

bool isBooleanFormat(const QString& type)
{
    return type == kBold || type == kItalic || type == kUnderline || type == kStrike;
}

bool booleanAttr(const InlineAttrs& a, const QString& type)
{
    if (type == kBold)
        return a.bold;
    if (type == kItalic)
        return a.italic;
    if (type == kUnderline)
        return a.underline;
    if (type == kStrike)
        return a.strike;
    return false;
}

InlineAttrs setFormat(InlineAttrs a, const QString& type, const QVariant& value, bool on)
{
    if (type == kBold)
        a.bold = on;
    else if (type == kItalic)
        a.italic = on;
    else if (type == kUnderline)
        a.underline = on;
    else if (type == kStrike)
        a.strike = on;
    else if (type == kFontFamily)
        a.fontFamily = value.toString();
    else if (type == QLatin1String("fontSizePt")) {
        const int size = value.toInt();
        a.fontPointSize = size > 0 ? size : 0;
    } else if (type == kColor) {
        const QColor c = QColor::fromString(value.toString());
        if (c.isValid())
            a.color = c;
    }
    return a;
}

// An empty typing map means "as the character before", so a style switched
// off as the last one set would go on in the text typed next. The style stays
// in the map as false instead.
QVariantMap typingMapAfter(const InlineAttrs& attrs, const QString& type)
{
    QVariantMap map = attrsToVariantMap(attrs);
    if (map.isEmpty() && isBooleanFormat(type))
        map.insert(type, false);
    return map;
}

} // namespace

InlineRichText::InlineRichText(QObject* parent)
    : QObject(parent)
{
}

InlineRichText* InlineRichText::create(QQmlEngine*, QJSEngine*)
{
    static InlineRichText instance;
    QJSEngine::setObjectOwnership(&instance, QJSEngine::CppOwnership);
    return &instance;
}

QString InlineRichText::serialize(const QString& text, const QVariantList& runs) const
{
    const int length = int(text.size());
    return serializeRuns(text, writableRuns(text, normalizeRuns(runsFromVariantList(runs), length), length));
}

bool InlineRichText::mayNeedEscapes(QStringView text)
{
    return std::any_of(text.begin(), text.end(), escapable);
}

QString InlineRichText::serialize(const QString& text, const QVariantList& runs, bool mayNeedEscapes) const
{
    const int length = int(text.size());
    return serializeRuns(text, writableRuns(text, normalizeRuns(runsFromVariantList(runs), length), length),
                         mayNeedEscapes);
}

QVariantMap InlineRichText::parse(const QString& markup) const
{
    const Parsed parsed = parseMarkup(markup);
    QVariantMap result;
    result.insert(kText, parsed.text);
    result.insert(kRuns, runsToVariantList(parsed.runs));
    return result;
}

QVariantMap InlineRichText::attrsAt(const QVariantList& runs, int pos) const
{
    // Beyond the last run's end (or before 0) lies the empty set; clamping
    // first keeps pos + 1 within int.
    const Runs read = runsFromVariantList(runs);
    int extent = 0;
    for (const Run& r : read)
        extent = std::max(extent, r.end);
    if (pos < 0 || pos >= extent)
        return {};
    return attrsToVariantMap(attrsAtPos(normalizeRuns(read, pos + 1), pos));
}

QVariantMap InlineRichText::linkAt(const QVariantList& runs, int pos) const
{
    QVariantMap result;
    const auto link = link_run_at(runsFromVariantList(runs), pos);
    if (!link) {
        result.insert(kStart, -1);
        result.insert(kEnd, -1);
        result.insert(kHref, QString());
        return result;
    }
    result.insert(kStart, link->start);
    result.insert(kEnd, link->end);
    result.insert(kHref, link->attrs.href);
    result.insert(kAttrs, attrsToVariantMap(link->attrs));
    return result;
}

QVariantMap InlineRichText::insertLink(const QString& text, const QVariantList& runs, int start,
                                       int end, const QString& label, const QString& href) const
{
    // Clamped to the text, so that the positions of the result stay within
    // the new text (and within int).
    const int length = int(text.size());
    const int a = std::clamp(std::min(start, end), 0, length);
    const int b = std::clamp(std::max(start, end), 0, length);
    const QString shown = label.isEmpty() ? kUntitled : label;
    const QString newText = text.left(a) + shown + text.mid(b);
    InlineAttrs linkAttrs;
    linkAttrs.href = href;
    const Runs newRuns = applyDelta(normalizeRuns(runsFromVariantList(runs), length), a, b - a,
                                    int(shown.size()), linkAttrs, int(newText.size()));
    const int cursor = a + int(shown.size());
    return editResult(newText, newRuns, cursor, cursor, cursor);
}

QVariantMap InlineRichText::replaceLinkWithMarkdown(const QString& text, const QVariantList& runs,
                                                    int pos) const
{
    const Runs normalized = normalizeRuns(runsFromVariantList(runs), int(text.size()));
    const auto link = link_run_at(normalized, pos);
    if (!link) {
        QVariantMap result;
        result.insert(kText, text);
        result.insert(kRuns, runs);
        result.insert(kSelectionStart, pos);
        result.insert(kSelectionEnd, pos);
        result.insert(kCursorPosition, pos);
        return result;
    }
    const int s = link->start;
    const int e = link->end;
    const QString markdown = QStringLiteral("[%1](%2)").arg(text.mid(s, e - s), link->attrs.href);
    const QString newText = text.left(s) + markdown + text.mid(e);
    const Runs newRuns = applyDelta(normalized, s, e - s, int(markdown.size()), InlineAttrs{},
                                    int(newText.size()));
    const int after = s + int(markdown.size());
    return editResult(newText, newRuns, s, after, after);
}

QVariantMap InlineRichText::reconcileTextChange(const QString& beforeText, const QString& afterText,
                                                const QVariantList& runs,
                                                const QVariantMap& typingAttrs,
                                                int cursorPosition) const
{
    const int beforeLen = int(beforeText.size());
    const int afterLen = int(afterText.size());
    const int prefix = int(vorn::commonPrefixLength(beforeText, afterText));
    int removed = beforeLen - prefix;
    int inserted = afterLen - prefix;
    if (removed > 0 && inserted > 0) {
        const int suffix = int(vorn::commonSuffixLength(beforeText, afterText, std::min(removed, inserted)));
        removed -= suffix;
        inserted -= suffix;
    }
    return reconcileSplice(beforeLen, prefix, removed, inserted, runs, typingAttrs, cursorPosition);
}

QVariantMap InlineRichText::reconcileSplice(int beforeLength, int prefix, int removed, int inserted,
                                            const QVariantList& runs, const QVariantMap& typingAttrs,
                                            int cursorPosition) const
{
    const int afterLen = beforeLength - removed + inserted;
    const Runs normalized = normalizeRuns(runsFromVariantList(runs), beforeLength);
    const InlineAttrs insertedAttrs = !typingAttrs.isEmpty() && inserted > 0
        ? attrsFromVariantMap(typingAttrs)
        : attrsAtPos(normalized, prefix > 0 ? prefix - 1 : 0);
    const Runs newRuns = applyDelta(normalized, prefix, removed, inserted, insertedAttrs, afterLen);

    QVariantMap typing = typingAttrs;
    if (removed > 0 && inserted == 0) {
        const int at = std::max(std::min(cursorPosition, afterLen - 1), 0);
        typing = attrsToVariantMap(attrsAtPos(newRuns, at));
    }

    QVariantMap result;
    result.insert(kRuns, runsToVariantList(newRuns));
    result.insert(kTypingAttrs, typing);
    result.insert(QStringLiteral("changeStart"), prefix);
    result.insert(QStringLiteral("removedLen"), removed);
    result.insert(QStringLiteral("insertedLen"), inserted);
    return result;
}

QVariantMap InlineRichText::applyFormat(const QString& text, const QVariantList& runs,
                                        int selectionStart, int selectionEnd, int cursorPosition,
                                        const QVariantMap& format,
                                        const QVariantMap& typingAttrs) const
{
    const int length = int(text.size());
    const Runs normalized = normalizeRuns(runsFromVariantList(runs), length);
    const int a = std::max(std::min(selectionStart, selectionEnd), 0);
    const int b = std::max(std::max(selectionStart, selectionEnd), 0);
    const bool hasSelection = a != b && selectionStart >= 0 && selectionEnd >= 0;
    const QString type = format.value(QStringLiteral("type")).toString();
    const bool toggle = format.value(QStringLiteral("toggle")).toBool();
    const QVariant value = format.value(QStringLiteral("value"));

    if (hasSelection) {
        bool on = true;
        if (toggle && isBooleanFormat(type)) {
            // Cleared only when every run the selection meets already has it.
            bool allSet = true;
            for (const Run& r : normalized) {
                if (r.end > a && r.start < b && !booleanAttr(r.attrs, type)) {
                    allSet = false;
                    break;
                }
            }
            on = !allSet;
        }
        Runs cut;
        cut.reserve(normalized.size() + 4);
        for (const Run& r : normalized) {
            if (!(r.end > a && r.start < b)) {
                cut.push_back(r);
                continue;
            }
            if (r.start < a)
                cut.push_back({r.start, a, r.attrs});
            cut.push_back({std::max(r.start, a), std::min(r.end, b), setFormat(r.attrs, type, value, on)});
            if (r.end > b)
                cut.push_back({b, r.end, r.attrs});
        }
        QVariantMap result = editResult(text, normalizeRuns(cut, length), a, b, b);
        result.insert(kTypingAttrs, typingAttrs);
        return result;
    }

    const InlineAttrs base = typingAttrs.isEmpty()
        ? attrsAtPos(normalized, std::max(std::min(cursorPosition, length - 1), 0))
        : attrsFromVariantMap(typingAttrs);
    bool on = true;
    if (toggle && isBooleanFormat(type))
        on = !booleanAttr(base, type);
    QVariantMap result = editResult(text, normalized, a, b, std::clamp(cursorPosition, 0, length));
    result.insert(kTypingAttrs, typingMapAfter(setFormat(base, type, value, on), type));
    return result;
}

} // namespace vorn::ui
