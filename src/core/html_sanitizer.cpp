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

const QSet<QString>& allowedProps()
{
    static const QSet<QString> props = {
        QStringLiteral("color"),      QStringLiteral("background-color"), QStringLiteral("font-family"),
        QStringLiteral("font-size"),  QStringLiteral("font-style"),       QStringLiteral("font-weight"),
        QStringLiteral("text-decoration"),
    };
    return props;
}

bool startsWithAny(QStringView text, std::initializer_list<QStringView> prefixes)
{
    for (QStringView prefix : prefixes)
        if (text.startsWith(prefix, Qt::CaseInsensitive))
            return true;
    return false;
}

void appendAttribute(QString& out, QStringView name, const QString& value)
{
    out += u' ';
    out += name;
    out += QStringLiteral("=\"");
    out += value.toHtmlEscaped();
    out += u'"';
}

bool isTagNameChar(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x80)
        return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-';
    return c.isLetterOrNumber();
}

// The tag name lower-cased into `buffer` when it is ASCII (every allowed name
// is); false for a longer or non-ASCII name, which takes the general path.
bool asciiLowerName(QStringView name, char16_t (&buffer)[16], QStringView& lowered)
{
    if (name.size() > qsizetype(std::size(buffer)))
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (c >= 0x80)
            return false;
        buffer[i] = (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
    }
    lowered = QStringView(buffer, name.size());
    return true;
}

// Allowed tags that keep no attributes, so their attribute text is never read.
bool isBareTag(QStringView name)
{
    static const QStringView bare[] = {u"p",  u"br", u"em", u"strong", u"code", u"pre", u"blockquote", u"ul", u"ol",
                                       u"li", u"h1", u"h2", u"h3",     u"hr",   u"u",   u"s",          u"del"};
    for (QStringView b : bare)
        if (b == name)
            return true;
    return false;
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
    for (QStringView part : style.split(u';', Qt::SkipEmptyParts)) {
        const qsizetype colon = part.indexOf(u':');
        if (colon <= 0)
            continue;
        const QString prop = lower(part.left(colon).trimmed());
        if (!allowedProps().contains(prop))
            continue;
        const QStringView rawValue = part.mid(colon + 1);
        if (rawValue.contains(u"url(", Qt::CaseInsensitive))
            continue;
        const QStringView value = rawValue.trimmed();
        if (value.isEmpty())
            continue;
        if (!kept.isEmpty())
            kept += u';';
        kept += prop;
        kept += u':';
        kept += value;
    }
    if (!kept.isEmpty())
        kept += u';';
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
    const qsizetype n = text.size();
    qsizetype i = 0;
    auto skipSpace = [&] {
        while (i < n && text[i].isSpace())
            ++i;
    };
    for (;;) {
        skipSpace();
        if (i >= n)
            break;
        const qsizetype nameStart = i;
        while (i < n && !text[i].isSpace() && text[i] != u'=' && text[i] != u'>')
            ++i;
        if (i == nameStart)
            break;
        const QString name = lower(text.mid(nameStart, i - nameStart));
        skipSpace();
        if (i >= n)
            break;
        if (text[i] != u'=')
            continue;
        ++i;
        skipSpace();
        if (i >= n)
            break;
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
        attributes.insert(name, decodeCharacterReferences(value));
    }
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

    QString out = u'<' + tag;
    auto value = [&](const QString& key) { return attributes.value(key); };
    if (tag == u"a") {
        const QString href = value(QStringLiteral("href"));
        if (!href.isEmpty() && isSafeHref(href))
            appendAttribute(out, u"href", href);
        const QString title = value(QStringLiteral("title"));
        if (!title.isEmpty())
            appendAttribute(out, u"title", title);
        const QString style = sanitizeStyle(value(QStringLiteral("style")));
        if (!style.isEmpty())
            appendAttribute(out, u"style", style);
    } else if (tag == u"img") {
        const QString src = value(QStringLiteral("src"));
        if (src.isEmpty() || !isSafeImageSource(src))
            return {};
        appendAttribute(out, u"src", src);
        for (QStringView key : {QStringView(u"alt"), QStringView(u"title"), QStringView(u"width"),
                                QStringView(u"height")}) {
            const QString v = value(key.toString());
            if (!v.isEmpty())
                appendAttribute(out, key, v);
        }
    } else if (tag == u"span") {
        const QString style = sanitizeStyle(value(QStringLiteral("style")));
        if (!style.isEmpty())
            appendAttribute(out, u"style", style);
    }
    out += selfClosing ? QStringLiteral("/>") : QStringLiteral(">");
    return out;
}

HtmlCommentScanner::HtmlCommentScanner(QStringView text)
    : m_text(text)
    , m_missingFrom(text.size() + 1)
{
}

qsizetype HtmlCommentScanner::commentEndAt(qsizetype lt)
{
    if (!m_text.mid(lt).startsWith(u"<!--"))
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
            out += html.mid(lt).toString().toHtmlEscaped();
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
        const QStringView rawName = body.mid(nameStart, k - nameStart);
        char16_t buffer[16];
        QStringView name;
        QString lowered;
        if (!asciiLowerName(rawName, buffer, name)) {
            lowered = lower(rawName);
            name = lowered;
        }

        if (!closing && (name == u"script" || name == u"style")) {
            qsizetype& missingFrom = name == u"script" ? scriptMissingFrom : styleMissingFrom;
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

        const bool selfClosing = !closing && body.endsWith(u'/');
        if (isBareTag(name)) {
            out += closing ? QStringView(u"</") : QStringView(u"<");
            out += name;
            out += selfClosing ? QStringView(u"/>") : QStringView(u">");
            continue;
        }
        if (name != u"a" && name != u"img" && name != u"span")
            continue;
        const QStringView attributeText = body.mid(k);
        const QHash<QString, QString> attributes =
            closing || attributeText.isEmpty() ? QHash<QString, QString>() : parseAttributes(attributeText);
        out += buildAllowedTag(name, attributes, closing, selfClosing);
    }
    return out;
}

} // namespace vorn::ui
