#include "html_sanitizer.h"

#include <QLatin1StringView>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <type_traits>

using namespace Qt::StringLiterals;

namespace vorn::ui {
namespace {

enum class Kind { Bare, A, Img, Span };

struct Element {
    QStringView name;
    QStringView startTag; // as written when it keeps no attributes
    QStringView endTag;
    Kind kind = Kind::Bare;
    bool isVoid = false;
};

// The allow list. Allowed tags other than a, img and span keep no attributes,
// so their attribute text is never read.
constexpr Element kElements[] = {
    {u"p", u"<p>", u"</p>"},
    {u"br", u"<br>", u"", Kind::Bare, true},
    {u"em", u"<em>", u"</em>"},
    {u"strong", u"<strong>", u"</strong>"},
    {u"code", u"<code>", u"</code>"},
    {u"pre", u"<pre>", u"</pre>"},
    {u"blockquote", u"<blockquote>", u"</blockquote>"},
    {u"ul", u"<ul>", u"</ul>"},
    {u"ol", u"<ol>", u"</ol>"},
    {u"li", u"<li>", u"</li>"},
    {u"h1", u"<h1>", u"</h1>"},
    {u"h2", u"<h2>", u"</h2>"},
    {u"h3", u"<h3>", u"</h3>"},
    {u"hr", u"<hr>", u"", Kind::Bare, true},
    {u"u", u"<u>", u"</u>"},
    {u"s", u"<s>", u"</s>"},
    {u"del", u"<del>", u"</del>"},
    {u"a", u"<a>", u"</a>", Kind::A},
    {u"img", u"<img>", u"", Kind::Img, true},
    {u"span", u"<span>", u"</span>", Kind::Span},
};
constexpr int kElementCount = int(std::size(kElements));
static_assert(kElementCount <= 32, "HtmlSanitizer counts open elements in a fixed array");
constexpr int kDropped = -1;
constexpr int kScript = -2;
constexpr int kStyle = -3;

int elementIndex(QStringView lowered)
{
    if (lowered.isEmpty())
        return kDropped;
    for (int i = 0; i < kElementCount; ++i) {
        const QStringView name = kElements[i].name;
        if (name.size() == lowered.size() && name[0] == lowered[0] && name == lowered)
            return i;
    }
    if (lowered == u"script")
        return kScript;
    if (lowered == u"style")
        return kStyle;
    return kDropped;
}

bool startsWithAny(QStringView text, std::initializer_list<QStringView> prefixes)
{
    for (QStringView prefix : prefixes)
        if (text.startsWith(prefix, Qt::CaseInsensitive))
            return true;
    return false;
}

bool isAsciiLetter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

bool isAsciiDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return isAsciiDigit(c) || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

bool equalsAny(QStringView text, std::initializer_list<QStringView> words)
{
    for (QStringView word : words)
        if (text.compare(word, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// An address is judged, and written, without its surrounding blanks. Browsers
// and Qt strip fewer blanks than QChar::isSpace knows, so a value they would
// read as a relative address must never be judged as an absolute one: every
// accepted scheme starts with an ASCII letter.
QStringView trimmedAddress(QStringView address)
{
    const QStringView t = address.trimmed();
    return !t.isEmpty() && isAsciiLetter(t[0]) ? t : QStringView();
}

// The rendering pass runs over every tag of every page shown, so the helpers
// below work on views and small buffers rather than temporary strings.

// `text` lower-cased into `buffer` when it is short and ASCII (all the names
// compared against are); otherwise into `fallback` by the general rule.
QStringView lowerInto(QStringView text, char16_t (&buffer)[24], QString& fallback)
{
    if (text.size() <= qsizetype(std::size(buffer))) {
        bool ascii = true;
        for (qsizetype i = 0; i < text.size() && ascii; ++i) {
            const char16_t c = text[i].unicode();
            ascii = c < 0x80;
            buffer[i] = (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
        }
        if (ascii)
            return QStringView(buffer, text.size());
    }
    fallback = lower(text);
    return fallback;
}

void appendEscaped(QString& out, QStringView value)
{
    auto special = [](QChar c) { return c == u'<' || c == u'>' || c == u'&' || c == u'"'; };
    qsizetype i = 0;
    while (i < value.size() && !special(value[i]))
        ++i;
    out += value.left(i);
    if (i == value.size())
        return;
    // Room for the longest replacement of every character left, written in
    // one pass, then cut to what was written.
    const qsizetype start = out.size();
    out.resize(start + 6 * (value.size() - i));
    char16_t* d = reinterpret_cast<char16_t*>(out.data()) + start;
    const char16_t* p = value.utf16() + i;
    const char16_t* const end = value.utf16() + value.size();
    for (; p != end; ++p) {
        switch (*p) {
        case u'<': std::memcpy(d, u"&lt;", 8); d += 4; break;
        case u'>': std::memcpy(d, u"&gt;", 8); d += 4; break;
        case u'&': std::memcpy(d, u"&amp;", 10); d += 5; break;
        case u'"': std::memcpy(d, u"&quot;", 12); d += 6; break;
        default: *d++ = *p; break;
        }
    }
    out.truncate(d - reinterpret_cast<const char16_t*>(out.constData()));
}

void appendAttribute(QString& out, QStringView name, QStringView value)
{
    out += u' ';
    out += name;
    out += u"=\"";
    appendEscaped(out, value);
    out += u'"';
}

bool isTagNameChar(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x80)
        return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-';
    return c.isLetterOrNumber();
}

// The attributes any allowed tag keeps, in the order they are written.
enum Attr { Href, Title, Style, Src, Alt, Width, Height, AttrCount };
constexpr QStringView kAttrNames[AttrCount] = {u"href", u"title", u"style", u"src", u"alt", u"width", u"height"};

int attrIndex(QStringView lowered)
{
    for (int i = 0; i < AttrCount; ++i)
        if (kAttrNames[i] == lowered)
            return i;
    return -1;
}

bool writesAttribute(Kind kind, int attr)
{
    switch (kind) {
    case Kind::A: return attr == Href || attr == Title || attr == Style;
    case Kind::Img: return attr == Src || attr == Alt || attr == Title || attr == Width || attr == Height;
    case Kind::Span: return attr == Style;
    case Kind::Bare: return false;
    }
    return false;
}

// Values point into the tag text, or into `decoded` when they held references.
struct AttrValues {
    QStringView value[AttrCount];
    QString decoded[AttrCount];

    void set(int index, QStringView raw)
    {
        if (raw.contains(u'&')) {
            decoded[index] = decodeCharacterReferences(raw);
            value[index] = decoded[index];
        } else {
            value[index] = raw;
        }
    }
};

// Walks the attribute text, calling `found` with each raw name and raw value.
template <typename Found>
void scanAttributes(QStringView text, Found&& found)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    auto skipSpace = [&] {
        while (i < n && text[i].isSpace())
            ++i;
    };
    for (;;) {
        skipSpace();
        if (i >= n)
            return;
        const qsizetype nameStart = i;
        while (i < n && !text[i].isSpace() && text[i] != u'=' && text[i] != u'>')
            ++i;
        if (i == nameStart)
            return;
        const QStringView name = text.mid(nameStart, i - nameStart);
        skipSpace();
        if (i >= n)
            return;
        if (text[i] != u'=')
            continue;
        ++i;
        skipSpace();
        if (i >= n)
            return;
        QStringView value;
        const QChar quote = text[i];
        if (quote == u'"' || quote == u'\'') {
            ++i;
            const qsizetype close = text.indexOf(quote, i);
            if (close < 0) {
                value = text.mid(i);
                i = n;
            } else {
                value = text.mid(i, close - i);
                i = close + 1;
            }
        } else {
            const qsizetype valueStart = i;
            while (i < n && !text[i].isSpace() && text[i] != u'>')
                ++i;
            value = text.mid(valueStart, i - valueStart);
        }
        found(name, value);
    }
}

// ---- Style values, each checked against the form its property takes ----

// Longer values are no colour, size or family list anyone writes; the bound
// also keeps every check below cheap.
constexpr qsizetype kMaxStyleValue = 256;

// "12", "1.5", ".5", with an optional sign when `signedOk`; the length read,
// or 0 when there is no number at `from`.
qsizetype numberAt(QStringView v, qsizetype from, bool signedOk)
{
    qsizetype i = from;
    if (signedOk && i < v.size() && (v[i] == u'+' || v[i] == u'-'))
        ++i;
    const qsizetype digitsFrom = i;
    while (i < v.size() && isAsciiDigit(v[i]))
        ++i;
    bool digits = i > digitsFrom;
    if (i < v.size() && v[i] == u'.') {
        const qsizetype fractionFrom = ++i;
        while (i < v.size() && isAsciiDigit(v[i]))
            ++i;
        if (i == fractionFrom)
            return 0;
        digits = true;
    }
    return digits ? i - from : 0;
}

// rgb(), rgba(), hsl() and hsla() with three or four numeric arguments,
// separated by commas, blanks or a slash.
bool isColourFunction(QStringView v)
{
    const qsizetype open = v.indexOf(u'(');
    if (open < 0 || !v.endsWith(u')') || !equalsAny(v.left(open), {u"rgb", u"rgba", u"hsl", u"hsla"}))
        return false;
    const QStringView args = v.mid(open + 1, v.size() - open - 2);
    auto isSeparator = [&](qsizetype i) { return args[i].isSpace() || args[i] == u',' || args[i] == u'/'; };
    int count = 0;
    qsizetype i = 0;
    for (;;) {
        while (i < args.size() && isSeparator(i))
            ++i;
        if (i >= args.size())
            break;
        const qsizetype length = numberAt(args, i, true);
        if (length == 0)
            return false;
        i += length;
        if (i < args.size() && args[i] == u'%')
            ++i;
        else if (args.mid(i).startsWith(u"deg", Qt::CaseInsensitive))
            i += 3;
        if (i < args.size() && !isSeparator(i))
            return false;
        ++count;
    }
    return count == 3 || count == 4;
}

bool isColour(QStringView v)
{
    if (v.startsWith(u'#')) {
        const qsizetype digits = v.size() - 1;
        if (digits != 3 && digits != 4 && digits != 6 && digits != 8)
            return false;
        return std::all_of(v.begin() + 1, v.end(), isHexDigit);
    }
    if (v.contains(u'('))
        return isColourFunction(v);
    // A colour name ("red", "transparent", "currentColor").
    return v.size() <= 32 && std::all_of(v.begin(), v.end(), isAsciiLetter);
}

// One family name: quoted, or words of letters, digits, "-" and "_".
bool isFamilyName(QStringView name)
{
    if (name.isEmpty())
        return false;
    const QChar first = name.front();
    if (first == u'"' || first == u'\'') {
        if (name.size() < 3 || name.back() != first)
            return false;
        const QStringView inner = name.mid(1, name.size() - 2);
        return std::none_of(inner.begin(), inner.end(), [first](QChar c) {
            return c == first || c.unicode() < 0x20 || c.unicode() == 0x7F || c == u'(' || c == u')';
        });
    }
    return std::all_of(name.begin(), name.end(), [](QChar c) {
        return c == u' ' || c == u'-' || c == u'_' || isAsciiDigit(c) || isAsciiLetter(c)
            || (c.unicode() >= 0x80 && c.isLetterOrNumber());
    });
}

bool isFamilyList(QStringView v)
{
    for (QStringView name : v.tokenize(u',')) {
        if (!isFamilyName(name.trimmed()))
            return false;
    }
    return true;
}

// A size in points or pixels, or a size keyword. Sizes above 72pt (96px) are
// written as that bound: content from a peer must not make text so large that
// laying it out takes gigabytes. The stored markup keeps its own number.
bool appendFontSize(QString& out, QStringView v)
{
    if (equalsAny(v, {u"xx-small", u"x-small", u"small", u"medium", u"large", u"x-large", u"xx-large",
                      u"smaller", u"larger"})) {
        out += v;
        return true;
    }
    const qsizetype length = numberAt(v, 0, false);
    if (length == 0 || length > 12 || v.size() != length + 2)
        return false;
    const QStringView unit = v.mid(length);
    const bool points = unit.compare(u"pt", Qt::CaseInsensitive) == 0;
    if (!points && unit.compare(u"px", Qt::CaseInsensitive) != 0)
        return false;
    const double size = v.left(length).toDouble();
    if (!(size > 0))
        return false;
    const double bound = points ? 72 : 96;
    if (size > bound)
        out += points ? QStringView(u"72pt") : QStringView(u"96px");
    else
        out += v;
    return true;
}

bool isFontWeight(QStringView v)
{
    if (equalsAny(v, {u"normal", u"bold", u"bolder", u"lighter"}))
        return true;
    if (v.isEmpty() || v.size() > 4 || !std::all_of(v.begin(), v.end(), isAsciiDigit))
        return false;
    const int weight = v.toInt();
    return weight >= 1 && weight <= 1000;
}

bool isTextDecoration(QStringView v)
{
    int count = 0;
    for (QStringView word : v.tokenize(u' ', Qt::SkipEmptyParts)) {
        if (!equalsAny(word, {u"none", u"underline", u"overline", u"line-through"}) || ++count > 4)
            return false;
    }
    return count > 0;
}

enum class Prop { Colour, Family, Size, FontStyle, Weight, Decoration, None };

Prop propOf(QStringView lowered)
{
    if (lowered == u"color" || lowered == u"background-color")
        return Prop::Colour;
    if (lowered == u"font-family")
        return Prop::Family;
    if (lowered == u"font-size")
        return Prop::Size;
    if (lowered == u"font-style")
        return Prop::FontStyle;
    if (lowered == u"font-weight")
        return Prop::Weight;
    if (lowered == u"text-decoration")
        return Prop::Decoration;
    return Prop::None;
}

// Appends the checked value of one declaration; false (and nothing appended)
// when the value is not of its property's form. CSS escapes, at-rules,
// comments and every function but the colour ones never pass, whatever
// property they hide in.
bool appendStyleValue(QString& out, Prop prop, QStringView value, bool escape)
{
    if (value.size() > kMaxStyleValue)
        return false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char16_t c = value[i].unicode();
        if (c == u'\\' || c == u'@' || (c == u'/' && i + 1 < value.size() && value[i + 1] == u'*'))
            return false;
        if ((c == u'(' || c == u')') && prop != Prop::Colour)
            return false;
    }
    switch (prop) {
    case Prop::Colour:
        if (!isColour(value))
            return false;
        break;
    case Prop::Family:
        if (!isFamilyList(value))
            return false;
        break;
    case Prop::Size: return appendFontSize(out, value);
    case Prop::FontStyle:
        if (!equalsAny(value, {u"normal", u"italic", u"oblique"}))
            return false;
        break;
    case Prop::Weight:
        if (!isFontWeight(value))
            return false;
        break;
    case Prop::Decoration:
        if (!isTextDecoration(value))
            return false;
        break;
    case Prop::None: return false;
    }
    if (escape)
        appendEscaped(out, value);
    else
        out += value;
    return true;
}

// Appends the kept declarations to `kept`, HTML-escaped when `escape` (to
// stand inside an attribute value as they are written).
void appendSanitizedStyle(QString& kept, QStringView style, bool escape)
{
    const qsizetype startSize = kept.size();
    for (QStringView part : style.tokenize(u';', Qt::SkipEmptyParts)) {
        const qsizetype colon = part.indexOf(u':');
        if (colon <= 0)
            continue;
        char16_t buffer[24];
        QString fallback;
        const QStringView prop = lowerInto(part.left(colon).trimmed(), buffer, fallback);
        const Prop kind = propOf(prop);
        if (kind == Prop::None)
            continue;
        const QStringView value = part.mid(colon + 1).trimmed();
        if (value.isEmpty())
            continue;
        const qsizetype declarationStart = kept.size();
        if (kept.size() > startSize)
            kept += u';';
        kept += prop;
        kept += u':';
        if (!appendStyleValue(kept, kind, value, escape))
            kept.truncate(declarationStart);
    }
    if (kept.size() > startSize)
        kept += u';';
}

// 1 to 4 digits: larger numbers only serve to overflow the layout.
QStringView imageDimension(QStringView value)
{
    const QStringView v = value.trimmed();
    if (v.isEmpty() || v.size() > 4 || !std::all_of(v.begin(), v.end(), isAsciiDigit))
        return {};
    return v;
}

// Writes the start tag of an allowed element; false when an image has no
// acceptable source and the tag is dropped. Only void elements get "/>".
bool appendStartTag(QString& out, const Element& element, const AttrValues& a, bool selfClosing)
{
    if (element.kind == Kind::Bare) {
        if (selfClosing && element.isVoid) {
            out += element.startTag.chopped(1);
            out += u"/>";
        } else {
            out += element.startTag;
        }
        return true;
    }
    const qsizetype start = out.size();
    out += element.startTag.chopped(1);
    auto writeStyle = [&] {
        const QStringView style = a.value[Style];
        if (style.isEmpty())
            return;
        const qsizetype attributeStart = out.size();
        out += u" style=\"";
        const qsizetype valueStart = out.size();
        appendSanitizedStyle(out, style, true);
        if (out.size() == valueStart)
            out.truncate(attributeStart);
        else
            out += u'"';
    };
    auto writeText = [&](int k) {
        const QStringView text = a.value[k].trimmed();
        if (!text.isEmpty())
            appendAttribute(out, kAttrNames[k], text);
    };
    switch (element.kind) {
    case Kind::A:
        if (isSafeHref(a.value[Href]))
            appendAttribute(out, u"href", trimmedAddress(a.value[Href]));
        writeText(Title);
        writeStyle();
        break;
    case Kind::Img: {
        if (!isSafeImageSource(a.value[Src])) {
            out.truncate(start);
            return false;
        }
        appendAttribute(out, u"src", trimmedAddress(a.value[Src]));
        writeText(Alt);
        writeText(Title);
        for (int k : {Width, Height}) {
            const QStringView size = imageDimension(a.value[k]);
            if (!size.isEmpty())
                appendAttribute(out, kAttrNames[k], size);
        }
        break;
    }
    case Kind::Span: writeStyle(); break;
    case Kind::Bare: break;
    }
    out += selfClosing && element.isVoid ? QStringView(u"/>") : QStringView(u">");
    return true;
}

void appendEndTag(QString& out, const Element& element)
{
    out += element.endTag;
}

void appendCodePoint(QString& out, char32_t cp)
{
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    const QChar pair[2] = {QChar::highSurrogate(cp), QChar::lowSurrogate(cp)};
    if (QChar::requiresSurrogates(cp))
        out.append(pair, 2);
    else
        out += QChar(char16_t(cp));
}

// The longest reference body read between "&" and ";" ("#x" and 8 digits,
// with room to spare): a ";" further on ends no reference, so it is never
// looked for, which keeps decoding linear however many "&" a value holds.
constexpr qsizetype kMaxReferenceBody = 11;

// Reads "#123", "#x1F" or a name between "&" and ";"; false when it is none
// of those.
bool decodeReference(QStringView ref, QString& out)
{
    if (ref.size() >= 2 && ref[0] == u'#') {
        const bool hex = ref[1] == u'x' || ref[1] == u'X';
        const QStringView digits = ref.mid(hex ? 2 : 1);
        if (digits.isEmpty() || digits.size() > 8)
            return false;
        char32_t cp = 0;
        for (QChar c : digits) {
            int v = -1;
            const char16_t u = c.unicode();
            if (u >= u'0' && u <= u'9')
                v = u - u'0';
            else if (hex && u >= u'a' && u <= u'f')
                v = u - u'a' + 10;
            else if (hex && u >= u'A' && u <= u'F')
                v = u - u'A' + 10;
            if (v < 0)
                return false;
            cp = cp * (hex ? 16 : 10) + char32_t(v);
        }
        appendCodePoint(out, cp);
        return true;
    }
    static const struct {
        QStringView name;
        char16_t ch;
    } named[] = {{u"amp", u'&'}, {u"lt", u'<'}, {u"gt", u'>'}, {u"quot", u'"'}, {u"apos", u'\''}, {u"nbsp", 0x00A0}};
    for (const auto& e : named) {
        if (ref == e.name) {
            out += QChar(e.ch);
            return true;
        }
    }
    return false;
}

} // namespace

QString lower(QStringView text)
{
    QString out(text.size(), Qt::Uninitialized);
    QChar* d = out.data();
    for (qsizetype i = 0; i < text.size(); ++i)
        d[i] = text[i].toLower();
    return out;
}

bool isAllowedTagName(QStringView name)
{
    return elementIndex(lower(name)) >= 0;
}

bool isSafeHref(QStringView href)
{
    const QStringView h = trimmedAddress(href);
    if (h.isEmpty())
        return false;
    // Every prefix, refused or accepted, is told apart by its first letter
    // but "v"; "javascript:", "vbscript:" and "data:" are refused.
    switch (h[0].toLower().unicode()) {
    case u'v': return h.startsWith(u"vorn://", Qt::CaseInsensitive);
    case u'h': return startsWithAny(h, {u"http://", u"https://"});
    case u'm': return h.startsWith(u"mailto:", Qt::CaseInsensitive);
    case u'f': return h.startsWith(u"file://", Qt::CaseInsensitive);
    default: return false;
    }
}

bool isSafeImageSource(QStringView src)
{
    const QStringView s = trimmedAddress(src);
    return !s.isEmpty() && startsWithAny(s, {u"image://attachments/", u"qrc:/", u"data:image/"});
}

QString sanitizeStyle(QStringView style)
{
    QString kept;
    appendSanitizedStyle(kept, style, false);
    return kept;
}

QString decodeCharacterReferences(QStringView text)
{
    const qsizetype firstAmp = text.indexOf(u'&');
    if (firstAmp < 0)
        return text.toString();
    auto isBodyChar = [](char16_t c) {
        return c == u'#' || (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    };
    const char16_t* const begin = text.utf16();
    const char16_t* const end = begin + text.size();
    QString out;
    out.reserve(text.size());
    const char16_t* copied = begin;
    for (const char16_t* p = begin + firstAmp; p < end; ++p) {
        if (*p != u'&')
            continue;
        // The ";" is looked for only as far as a reference can reach, and
        // no further than the first character no reference holds.
        const char16_t* const limit = std::min(end, p + 1 + kMaxReferenceBody + 1);
        const char16_t* q = p + 1;
        while (q < limit && isBodyChar(*q))
            ++q;
        if (q == limit || *q != u';' || q == p + 1)
            continue;
        out.append(reinterpret_cast<const QChar*>(copied), p - copied);
        if (decodeReference(QStringView(p + 1, q), out)) {
            copied = q + 1;
            p = q;
        } else {
            copied = p;
        }
    }
    out.append(reinterpret_cast<const QChar*>(copied), end - copied);
    return out;
}

QHash<QString, QString> parseAttributes(QStringView text)
{
    QHash<QString, QString> attributes;
    scanAttributes(text, [&](QStringView name, QStringView value) {
        attributes.insert(lower(name), decodeCharacterReferences(value));
    });
    return attributes;
}

QString buildAllowedTag(QStringView name, const QHash<QString, QString>& attributes, bool closing,
                        bool selfClosing)
{
    const int index = elementIndex(lower(name));
    if (index < 0)
        return {};
    const Element& element = kElements[index];
    QString out;
    if (closing) {
        if (!element.isVoid)
            appendEndTag(out, element);
        return out;
    }
    AttrValues values;
    for (int k = 0; k < AttrCount; ++k) {
        const auto it = attributes.constFind(kAttrNames[k].toString());
        if (it != attributes.constEnd())
            values.value[k] = *it;
    }
    if (appendStartTag(out, element, values, selfClosing) && selfClosing && !element.isVoid)
        appendEndTag(out, element);
    return out;
}

HtmlSanitizer::HtmlSanitizer(qsizetype expectedSize)
{
    m_out.reserve(expectedSize);
}

void HtmlSanitizer::startTag(int element, QStringView attributes, bool selfClosing)
{
    const Element& e = kElements[element];
    if (e.kind == Kind::A && m_writtenLinks > 0) {
        // A link inside a link: its text stays part of the outer link. It is
        // still tracked, so that its end tag does not close the outer one.
        if (!selfClosing) {
            m_open.append({element, false});
            ++m_openCount[element];
        }
        return;
    }
    AttrValues values;
    if (e.kind != Kind::Bare) {
        // Only the last value of a name counts, and only the names this
        // element writes are decoded.
        QStringView raw[AttrCount];
        scanAttributes(attributes, [&](QStringView rawName, QStringView rawValue) {
            char16_t nameBuffer[24];
            QString nameFallback;
            const int index = attrIndex(lowerInto(rawName, nameBuffer, nameFallback));
            if (index >= 0)
                raw[index] = rawValue;
        });
        for (int k = 0; k < AttrCount; ++k)
            if (!raw[k].isNull() && writesAttribute(e.kind, k))
                values.set(k, raw[k]);
    }
    if (!appendStartTag(m_out, e, values, selfClosing) || e.isVoid)
        return;
    if (selfClosing) {
        appendEndTag(m_out, e);
        return;
    }
    m_open.append({element, true});
    ++m_openCount[element];
    if (e.kind == Kind::A)
        ++m_writtenLinks;
}

void HtmlSanitizer::endTag(int element)
{
    if (m_openCount[element] == 0)
        return;
    // Closes what was opened inside the element too, innermost first.
    for (;;) {
        const Open open = m_open.takeLast();
        --m_openCount[open.element];
        if (open.written) {
            appendEndTag(m_out, kElements[open.element]);
            if (kElements[open.element].kind == Kind::A)
                --m_writtenLinks;
        }
        if (open.element == element)
            return;
    }
}

void HtmlSanitizer::closeAll()
{
    while (!m_open.isEmpty())
        endTag(m_open.last().element);
}

namespace {

// The scanner's two inputs. Positions are UTF-16 units of a QStringView or
// bytes of UTF-8; everything the scanner looks for is ASCII, so it is found
// alike in both.
struct Utf16Source {
    QStringView html;

    qsizetype size() const { return html.size(); }
    char16_t at(qsizetype i) const { return html[i].unicode(); }
    qsizetype find(char16_t c, qsizetype from) const { return html.indexOf(QChar(c), from); }
    qsizetype find(QLatin1StringView text, qsizetype from, Qt::CaseSensitivity cs) const
    {
        return html.indexOf(text, from, cs);
    }
    QStringView view(qsizetype from, qsizetype to, QString&) const { return html.mid(from, to - from); }
};

// UTF-8 decoded at `out`, which has room for one unit per byte; the end of
// what was written. Rendered HTML is mostly ASCII, which is widened directly.
QChar* decodeUtf8(QChar* out, QByteArrayView bytes)
{
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    char16_t* d = reinterpret_cast<char16_t*>(out);
    while (end - p >= 8) {
        quint64 word;
        std::memcpy(&word, p, 8);
        if (word & 0x8080808080808080ULL)
            break;
        for (int k = 0; k < 8; ++k)
            d[k] = char16_t(p[k]);
        p += 8;
        d += 8;
    }
    while (p != end && static_cast<signed char>(*p) >= 0)
        *d++ = char16_t(*p++);
    if (p == end)
        return reinterpret_cast<QChar*>(d);
    QStringDecoder decoder(QStringDecoder::Utf8);
    return decoder.appendToBuffer(reinterpret_cast<QChar*>(d), QByteArrayView(p, end - p));
}

struct Utf8Source {
    QByteArrayView html;
    HtmlSanitizer::TextHook hook = nullptr;
    HtmlSanitizer::TextHookFilter filter = nullptr;

    qsizetype size() const { return html.size(); }
    char16_t at(qsizetype i) const { return char16_t(static_cast<unsigned char>(html[i])); }
    qsizetype find(char16_t c, qsizetype from) const
    {
        if (from >= html.size())
            return -1;
        const void* hit = std::memchr(html.data() + from, int(c), size_t(html.size() - from));
        return hit ? static_cast<const char*>(hit) - html.data() : -1;
    }
    qsizetype find(QLatin1StringView text, qsizetype from, Qt::CaseSensitivity cs) const
    {
        return QLatin1StringView(html.data(), html.size()).indexOf(text, from, cs);
    }
    // Decoded into `scratch`, whose room is kept from tag to tag.
    QStringView view(qsizetype from, qsizetype to, QString& scratch) const
    {
        const QByteArrayView bytes = html.sliced(from, to - from);
        scratch.resize(bytes.size());
        scratch.truncate(decodeUtf8(scratch.data(), bytes) - scratch.constData());
        return scratch;
    }
};

void appendText(QString& out, const Utf16Source& source, qsizetype from, qsizetype to)
{
    out += source.html.sliced(from, to - from);
}

// Decoded in place at the end of `out`: a UTF-8 text is never shorter in
// bytes than in UTF-16 units.
void appendText(QString& out, const Utf8Source& source, qsizetype from, qsizetype to)
{
    const qsizetype start = out.size();
    out.resize(start + (to - from));
    out.truncate(decodeUtf8(out.data() + start, source.html.sliced(from, to - from)) - out.constData());
}

// When a closed "<!-- ... -->" comment starts at `lt`, the position just
// after its "-->" (a comment is taken whole even when it contains ">");
// otherwise -1. `missingFrom` remembers where "-->" was looked for in vain, so
// calls must come in left-to-right order.
template <typename Source>
qsizetype commentEndAt(const Source& source, qsizetype lt, qsizetype& missingFrom)
{
    if (lt + 3 >= source.size() || source.at(lt + 1) != u'!' || source.at(lt + 2) != u'-'
        || source.at(lt + 3) != u'-')
        return -1;
    // "<!-->" and "<!--->" close at once, as in HTML.
    const qsizetype from = lt + 2;
    if (from >= missingFrom)
        return -1;
    const qsizetype close = source.find("-->"_L1, from, Qt::CaseSensitive);
    if (close < 0) {
        missingFrom = from;
        return -1;
    }
    return close + 3;
}

} // namespace

template <typename Source>
void HtmlSanitizer::appendSegment(const Source& html, qsizetype from, qsizetype to)
{
    if constexpr (std::is_same_v<Source, Utf8Source>) {
        if (html.hook && from < to) {
            const QByteArrayView bytes = html.html.sliced(from, to - from);
            if (!html.filter || html.filter(bytes)) {
                // Both buffers keep their room from segment to segment.
                m_hookText.resize(bytes.size());
                m_hookText.truncate(decodeUtf8(m_hookText.data(), bytes) - m_hookText.constData());
                m_hookOut.truncate(0);
                if (html.hook(m_hookText, m_hookOut)) {
                    scan(Utf16Source{m_hookOut});
                    return;
                }
            }
        }
    }
    appendText(m_out, html, from, to);
}

template <typename Source>
void HtmlSanitizer::scan(const Source& html)
{
    const qsizetype n = html.size();
    qsizetype commentMissingFrom = n + 1;
    // Where an unclosed script or style was last looked for in vain: a later
    // search from further on cannot succeed either, so it is not repeated.
    qsizetype scriptMissingFrom = n + 1;
    qsizetype styleMissingFrom = n + 1;
    QString& scratch = m_scratch;

    qsizetype pos = 0;
    while (pos < n) {
        const qsizetype lt = html.find(u'<', pos);
        if (lt < 0) {
            appendSegment(html, pos, n);
            break;
        }
        appendSegment(html, pos, lt);
        const qsizetype commentEnd = commentEndAt(html, lt, commentMissingFrom);
        if (commentEnd >= 0) {
            pos = commentEnd;
            continue;
        }
        const qsizetype gt = html.find(u'>', lt + 1);
        if (gt < 0) {
            appendEscaped(m_out, html.view(lt, n, scratch));
            break;
        }
        pos = gt + 1;
        const QStringView body = html.view(lt + 1, gt, scratch).trimmed();
        if (body.isEmpty() || body[0] == u'!' || body[0] == u'?')
            continue;

        const bool closing = body[0] == u'/';
        qsizetype k = 0;
        if (closing) {
            k = 1;
            while (k < body.size() && body[k].isSpace())
                ++k;
        }
        const qsizetype nameStart = k;
        while (k < body.size() && isTagNameChar(body[k]))
            ++k;
        char16_t buffer[24];
        QString fallback;
        const QStringView name = lowerInto(body.mid(nameStart, k - nameStart), buffer, fallback);
        const int element = elementIndex(name);

        if (element == kScript || element == kStyle) {
            if (closing)
                continue;
            qsizetype& missingFrom = element == kScript ? scriptMissingFrom : styleMissingFrom;
            if (pos < missingFrom) {
                const QLatin1StringView endTag = element == kScript ? "</script>"_L1 : "</style>"_L1;
                const qsizetype end = html.find(endTag, pos, Qt::CaseInsensitive);
                if (end >= 0) {
                    pos = end + endTag.size();
                    continue;
                }
                missingFrom = pos;
            }
            continue;
        }
        if (element == kDropped)
            continue;
        if (closing)
            endTag(element);
        else
            startTag(element, body.mid(k), body.endsWith(u'/'));
    }
}

HtmlCommentScanner::HtmlCommentScanner(QStringView text)
    : m_text(text)
    , m_missingFrom(text.size() + 1)
{
}

qsizetype HtmlCommentScanner::commentEndAt(qsizetype lt)
{
    return vorn::ui::commentEndAt(Utf16Source{m_text}, lt, m_missingFrom);
}

void HtmlSanitizer::appendFragment(QStringView html)
{
    scan(Utf16Source{html});
    closeAll();
}

void HtmlSanitizer::appendFragment(QByteArrayView utf8, TextHook hook, TextHookFilter filter)
{
    scan(Utf8Source{utf8, hook, filter});
    closeAll();
}

QString sanitizeHtml(QStringView html)
{
    HtmlSanitizer sanitizer(html.size());
    sanitizer.appendFragment(html);
    return sanitizer.take();
}

} // namespace vorn::ui
