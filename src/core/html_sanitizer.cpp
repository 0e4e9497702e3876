#include "html_sanitizer.h"

#include <QSet>

#include <iterator>

namespace vorn::ui {
namespace {

const QSet<QString>& allowedTags()
{
    static const QSet<QString> allowed = {
        QStringLiteral("p"),  QStringLiteral("br"),  QStringLiteral("em"),   QStringLiteral("strong"),
        QStringLiteral("code"), QStringLiteral("pre"), QStringLiteral("blockquote"), QStringLiteral("ul"),
        QStringLiteral("ol"), QStringLiteral("li"),  QStringLiteral("h1"),   QStringLiteral("h2"),
        QStringLiteral("h3"), QStringLiteral("hr"),  QStringLiteral("u"),    QStringLiteral("s"),
        QStringLiteral("del"), QStringLiteral("a"),  QStringLiteral("img"),  QStringLiteral("span"),
    };
    return allowed;
}

bool isAllowedProp(QStringView lowered)
{
    static const QStringView props[] = {u"color",     u"background-color", u"font-family", u"font-size",
                                        u"font-style", u"font-weight",      u"text-decoration"};
    for (QStringView p : props)
        if (p == lowered)
            return true;
    return false;
}

bool startsWithAny(QStringView text, std::initializer_list<QStringView> prefixes)
{
    for (QStringView prefix : prefixes)
        if (text.startsWith(prefix, Qt::CaseInsensitive))
            return true;
    return false;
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
    qsizetype copied = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        QStringView replacement;
        switch (value[i].unicode()) {
        case u'<': replacement = u"&lt;"; break;
        case u'>': replacement = u"&gt;"; break;
        case u'&': replacement = u"&amp;"; break;
        case u'"': replacement = u"&quot;"; break;
        default: continue;
        }
        out += value.mid(copied, i - copied);
        out += replacement;
        copied = i + 1;
    }
    out += value.mid(copied);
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

enum class TagKind { Dropped, Bare, A, Img, Span, Script, Style };

// Allowed tags other than a, img and span keep no attributes, so their
// attribute text is never read.
TagKind tagKind(QStringView lowered)
{
    static const QStringView bare[] = {u"p",  u"br", u"em", u"strong", u"code", u"pre", u"blockquote", u"ul", u"ol",
                                       u"li", u"h1", u"h2", u"h3",     u"hr",   u"u",   u"s",          u"del"};
    if (lowered == u"a")
        return TagKind::A;
    if (lowered == u"img")
        return TagKind::Img;
    if (lowered == u"span")
        return TagKind::Span;
    if (lowered == u"script")
        return TagKind::Script;
    if (lowered == u"style")
        return TagKind::Style;
    for (QStringView b : bare)
        if (b == lowered)
            return TagKind::Bare;
    return TagKind::Dropped;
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

void appendSanitizedStyle(QString& kept, QStringView style)
{
    const qsizetype startSize = kept.size();
    qsizetype from = 0;
    while (from <= style.size()) {
        qsizetype end = style.indexOf(u';', from);
        if (end < 0)
            end = style.size();
        const QStringView part = style.mid(from, end - from);
        from = end + 1;
        const qsizetype colon = part.indexOf(u':');
        if (colon <= 0)
            continue;
        char16_t buffer[24];
        QString fallback;
        const QStringView prop = lowerInto(part.left(colon).trimmed(), buffer, fallback);
        if (!isAllowedProp(prop))
            continue;
        const QStringView rawValue = part.mid(colon + 1);
        if (rawValue.contains(u"url(", Qt::CaseInsensitive))
            continue;
        const QStringView value = rawValue.trimmed();
        if (value.isEmpty())
            continue;
        if (kept.size() > startSize)
            kept += u';';
        kept += prop;
        kept += u':';
        kept += value;
    }
    if (kept.size() > startSize)
        kept += u';';
}

// Writes the opening tag of an allowed a, img or span; false when an image
// has no acceptable source and the tag is dropped.
bool appendAttributedTag(QString& out, TagKind kind, QStringView name, const AttrValues& a, bool selfClosing)
{
    const qsizetype start = out.size();
    out += u'<';
    out += name;
    auto writeStyle = [&] {
        const QStringView style = a.value[Style];
        if (style.isEmpty())
            return;
        QString kept;
        appendSanitizedStyle(kept, style);
        if (!kept.isEmpty())
            appendAttribute(out, u"style", kept);
    };
    if (kind == TagKind::A) {
        if (!a.value[Href].isEmpty() && isSafeHref(a.value[Href]))
            appendAttribute(out, u"href", a.value[Href]);
        if (!a.value[Title].isEmpty())
            appendAttribute(out, u"title", a.value[Title]);
        writeStyle();
    } else if (kind == TagKind::Img) {
        if (a.value[Src].isEmpty() || !isSafeImageSource(a.value[Src])) {
            out.truncate(start);
            return false;
        }
        appendAttribute(out, u"src", a.value[Src]);
        for (int k : {Alt, Title, Width, Height})
            if (!a.value[k].isEmpty())
                appendAttribute(out, kAttrNames[k], a.value[k]);
    } else {
        writeStyle();
    }
    out += selfClosing ? QStringView(u"/>") : QStringView(u">");
    return true;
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
    return allowedTags().contains(lower(name));
}

bool isSafeHref(QStringView href)
{
    const QStringView h = href.trimmed();
    if (startsWithAny(h, {u"javascript:", u"vbscript:", u"data:"}))
        return false;
    return startsWithAny(h, {u"vorn://", u"http://", u"https://", u"mailto:", u"file://"});
}

bool isSafeImageSource(QStringView src)
{
    return startsWithAny(src.trimmed(), {u"image://attachments/", u"qrc:/", u"data:image/"});
}

QString sanitizeStyle(QStringView style)
{
    QString kept;
    appendSanitizedStyle(kept, style);
    return kept;
}

QString decodeCharacterReferences(QStringView text)
{
    if (!text.contains(u'&'))
        return text.toString();
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&') {
            const qsizetype semicolon = text.indexOf(u';', i + 1);
            if (semicolon > i + 1 && semicolon - i <= 12
                && decodeReference(text.mid(i + 1, semicolon - i - 1), out)) {
                i = semicolon;
                continue;
            }
        }
        out += text[i];
    }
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
    const QString tag = lower(name);
    if (!allowedTags().contains(tag))
        return {};
    if (closing)
        return QStringLiteral("</") + tag + u'>';
    const TagKind kind = tagKind(tag);
    QString out;
    if (kind == TagKind::Bare) {
        out = u'<' + tag + (selfClosing ? QStringLiteral("/>") : QStringLiteral(">"));
        return out;
    }
    AttrValues values;
    for (int k = 0; k < AttrCount; ++k) {
        const auto it = attributes.constFind(kAttrNames[k].toString());
        if (it != attributes.constEnd())
            values.value[k] = *it;
    }
    appendAttributedTag(out, kind, tag, values, selfClosing);
    return out;
}

HtmlCommentScanner::HtmlCommentScanner(QStringView text)
    : m_text(text)
    , m_missingFrom(text.size() + 1)
{
}

qsizetype HtmlCommentScanner::commentEndAt(qsizetype lt)
{
    if (lt + 3 >= m_text.size() || m_text[lt + 1] != u'!' || m_text[lt + 2] != u'-' || m_text[lt + 3] != u'-')
        return -1;
    // "<!-->" and "<!--->" close at once, as in HTML.
    const qsizetype from = lt + 2;
    if (from >= m_missingFrom)
        return -1;
    const qsizetype close = m_text.indexOf(u"-->", from);
    if (close < 0) {
        m_missingFrom = from;
        return -1;
    }
    return close + 3;
}

QString sanitizeHtml(QStringView html)
{
    const qsizetype n = html.size();
    QString out;
    out.reserve(n);
    HtmlCommentScanner comments(html);
    // Where an unclosed script or style was last looked for in vain: a later
    // search from further on cannot succeed either, so it is not repeated.
    qsizetype scriptMissingFrom = n + 1;
    qsizetype styleMissingFrom = n + 1;

    qsizetype pos = 0;
    while (pos < n) {
        const qsizetype lt = html.indexOf(u'<', pos);
        if (lt < 0) {
            out += html.mid(pos);
            break;
        }
        out += html.mid(pos, lt - pos);
        const qsizetype commentEnd = comments.commentEndAt(lt);
        if (commentEnd >= 0) {
            pos = commentEnd;
            continue;
        }
        const qsizetype gt = html.indexOf(u'>', lt + 1);
        if (gt < 0) {
            appendEscaped(out, html.mid(lt));
            break;
        }
        pos = gt + 1;
        const QStringView body = html.mid(lt + 1, gt - lt - 1).trimmed();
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
        const TagKind kind = tagKind(name);

        if (kind == TagKind::Script || kind == TagKind::Style) {
            if (closing)
                continue;
            qsizetype& missingFrom = kind == TagKind::Script ? scriptMissingFrom : styleMissingFrom;
            if (pos < missingFrom) {
                const QString endTag = QStringLiteral("</") + name.toString() + u'>';
                const qsizetype end = html.indexOf(endTag, pos, Qt::CaseInsensitive);
                if (end >= 0) {
                    pos = end + endTag.size();
                    continue;
                }
                missingFrom = pos;
            }
            continue;
        }
        if (kind == TagKind::Dropped)
            continue;
        if (closing) {
            out += u"</";
            out += name;
            out += u'>';
            continue;
        }
        const bool selfClosing = body.endsWith(u'/');
        if (kind == TagKind::Bare) {
            out += u'<';
            out += name;
            out += selfClosing ? QStringView(u"/>") : QStringView(u">");
            continue;
        }
        AttrValues values;
        scanAttributes(body.mid(k), [&](QStringView rawName, QStringView rawValue) {
            char16_t nameBuffer[24];
            QString nameFallback;
            const int index = attrIndex(lowerInto(rawName, nameBuffer, nameFallback));
            if (index >= 0)
                values.set(index, rawValue);
        });
        appendAttributedTag(out, kind, name, values, selfClosing);
    }
    return out;
}

} // namespace vorn::ui
