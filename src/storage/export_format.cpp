// Export folder format: names, attachment references and the HTML page.

#include "export_format.h"

#include "Cmark.h"
#include "text_replace.h"

#include <QRegularExpression>

namespace vorn::ui {

namespace {

// Both the collecting and the rewriting of markdown references use this one compiled pattern, so
// they agree on what a reference is. Group 1 is the id: exactly 36 hex digits or hyphens in any
// arrangement, in either case.
const QRegularExpression& attachment_reference_pattern()
{
    static const QRegularExpression pattern(QStringLiteral("image://attachments/([0-9a-fA-F-]{36})"));
    return pattern;
}

} // namespace

// Surrounding spaces and letter case are ignored, so " MD " gives the markdown constant. An empty
// result means the format is not known, and callers have to test for it.
QString normalize_export_format(const QString& format)
{
    const QString f = format.trimmed().toLower();
    if (f == QLatin1String("markdown") || f == QLatin1String("md"))
        return QString::fromLatin1(export_format_markdown);
    if (f == QLatin1String("html") || f == QLatin1String("htm"))
        return QString::fromLatin1(export_format_html);
    return {};
}

// Known types come from the table; for others the extension is built from the subtype.
// "image/x-foo+json" loses "+json", and its hyphen becomes an underscore, which gives "x_foo". The
// result is never empty: "bin" stands in when nothing usable is left.
QString extension_from_mime_type(const QString& mimeType)
{
    const QString mime = mimeType.trimmed().toLower();
    static const QHash<QString, QString> fixed = {
        {QStringLiteral("image/png"), QStringLiteral("png")},     {QStringLiteral("image/jpeg"), QStringLiteral("jpg")},
        {QStringLiteral("image/jpg"), QStringLiteral("jpg")},     {QStringLiteral("image/webp"), QStringLiteral("webp")},
        {QStringLiteral("image/gif"), QStringLiteral("gif")},     {QStringLiteral("image/bmp"), QStringLiteral("bmp")},
        {QStringLiteral("image/svg+xml"), QStringLiteral("svg")},
    };
    // The table is asked first because the derived form can differ: "image/jpeg" would otherwise
    // give "jpeg" instead of "jpg".
    const auto known = fixed.constFind(mime);
    if (known != fixed.cend())
        return known.value();
    const qsizetype slash = mime.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral("bin");
    QString sub = mime.mid(slash + 1);
    const qsizetype plus = sub.indexOf(QLatin1Char('+'));
    if (plus >= 0)
        sub.truncate(plus);
    sub = sub.trimmed();
    QString ext;
    for (const QChar c : sub) {
        const char16_t u = c.unicode();
        const bool ascii = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
        // Letters and digits of other scripts are kept as well. Everything else, underscores
        // included, becomes an underscore, and a run of such characters yields just one. The two
        // halves of a surrogate pair are seen separately, so they too end as a single underscore.
        if (ascii || (!c.isSurrogate() && c.isLetterOrNumber()))
            ext.append(c);
        else if (!ext.endsWith(QLatin1Char('_')))
            ext.append(QLatin1Char('_'));
    }
    ext = ext.trimmed();
    while (ext.endsWith(QLatin1Char('_')))
        ext.chop(1);
    while (ext.startsWith(QLatin1Char('_')))
        ext.remove(0, 1);
    ext = ext.left(80).toLower();
    return ext.isEmpty() ? QStringLiteral("bin") : ext;
}

// An id used several times is returned once. Ids keep the spelling of the text, so the same id in
// upper and lower case gives two entries.
QSet<QString> collect_attachment_ids_from_markdown(const QString& markdown)
{
    QSet<QString> ids;
    auto it = attachment_reference_pattern().globalMatch(markdown);
    while (it.hasNext())
        ids.insert(it.next().captured(1));
    return ids;
}

// The map is keyed by the id exactly as the text spells it. A reference whose id has no entry
// stays unchanged. Paths go in unescaped, so a caller that puts the result into HTML has to escape
// it afterwards.
QString rewrite_attachment_urls_in_markdown(const QString& markdown, const QHash<QString, QString>& attachmentPaths)
{
    if (markdown.isEmpty() || attachmentPaths.isEmpty())
        return markdown;
    return replace_matches(markdown, attachment_reference_pattern(), [&](const QRegularExpressionMatch& m) {
        const auto found = attachmentPaths.constFind(m.captured(1));
        return found != attachmentPaths.cend() ? found.value() : m.captured(0);
    });
}

// Working character by character in one pass keeps the ampersands it writes from being escaped
// again. Apostrophes pass through unchanged, so an attribute that holds the result must be in
// double quotes.
QString html_escape_export(const QString& text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        default: out += c;
        }
    }
    return out;
}

// The page carries its text twice: as rendered HTML for the reader, and as escaped markdown in a
// hidden textarea, from which extract_embedded_markdown_from_vorn_html gets it back.
QString html_document_for_page(const QString& title, const QString& markdown, const QString& pageId,
                               const QString& notebookId, const QHash<QString, QString>& pageFiles,
                               const QHash<QString, QString>& attachmentPaths)
{
    // The sanitiser keeps only attachment addresses as image sources, so the
    // text is rendered before its references are turned into file paths and
    // the rendered sources are pointed at the files afterwards.
    QString body;
    {
        Cmark renderer;
        body = renderer.toHtml(markdown);
    }
    if (!body.isEmpty()) {
        // Turns a list item that starts with a task mark into a disabled checkbox: "<li>[x] Milk"
        // becomes a ticked box followed by "Milk". Group 1 keeps an opening paragraph tag in front
        // of the box, so its closing tag still has a partner.
        static const QRegularExpression task(QStringLiteral("<li>(\\s*(?:<p>)?)\\s*\\[( |x|X)\\]\\s*"));
        body = replace_matches(body, task, [](const QRegularExpressionMatch& m) {
            const bool ticked = m.captured(2) != QLatin1String(" ");
            return QStringLiteral("<li>") + m.captured(1)
                + (ticked ? QStringLiteral("<input type=\"checkbox\" checked disabled onclick=\"return false\" /> ")
                          : QStringLiteral("<input type=\"checkbox\" disabled onclick=\"return false\" /> "));
        });
    }
    // A link to a page that has no file in the map keeps its original address. The file name is
    // escaped because it lands inside a quoted attribute.
    if (!body.isEmpty() && !pageFiles.isEmpty()) {
        static const QRegularExpression link(QStringLiteral("href=\"vorn://page/([^\"]+)\""));
        body = replace_matches(body, link, [&](const QRegularExpressionMatch& m) {
            const QString file = pageFiles.value(m.captured(1));
            return file.isEmpty() ? m.captured(0) : QStringLiteral("href=\"") + html_escape_export(file) + QLatin1Char('"');
        });
    }
    if (!body.isEmpty() && !attachmentPaths.isEmpty()) {
        // The closing quote is part of the pattern, so a source with anything after the
        // 36-character id is left as it is.
        static const QRegularExpression source(QStringLiteral("src=\"image://attachments/([0-9a-fA-F-]{36})\""));
        body = replace_matches(body, source, [&](const QRegularExpressionMatch& m) {
            const QString file = attachmentPaths.value(m.captured(1));
            return file.isEmpty() ? m.captured(0) : QStringLiteral("src=\"") + html_escape_export(file) + QLatin1Char('"');
        });
    }
    const QString safeTitle = html_escape_export(title);
    // A reader in text mode drops every CR; as a reference it survives.
    QString embedded = html_escape_export(rewrite_attachment_urls_in_markdown(markdown, attachmentPaths));
    // This has to follow the escaping; done earlier, the reference's own ampersand would be
    // escaped and the text would read back as "&#13;" instead of a CR.
    embedded.replace(QLatin1Char('\r'), QLatin1String("&#13;"));

    QString out;
    out.reserve(body.size() + embedded.size() + 1400);
    out += QLatin1String("<!doctype html>\n<html>\n<head>\n  <meta charset=\"utf-8\" />\n"
                         "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />\n"
                         "  <meta name=\"vorn-page-id\" content=\"");
    out += html_escape_export(pageId);
    out += QLatin1String("\" />\n  <meta name=\"vorn-notebook-id\" content=\"");
    out += html_escape_export(notebookId);
    out += QLatin1String("\" />\n  <meta name=\"vorn-export\" content=\"1\" />\n  <title>");
    out += safeTitle;
    out += QLatin1String(
        "</title>\n  <style>\n"
        "    :root { color-scheme: light dark; }\n"
        "    body { font-family: system-ui, -apple-system, Segoe UI, Roboto, Arial, sans-serif; margin: 2rem; "
        "max-width: 900px; line-height: 1.5; }\n"
        "    img { max-width: 100%; height: auto; }\n"
        "    pre { padding: 0.75rem 1rem; overflow: auto; border-radius: 8px; background: rgba(127,127,127,0.12); }\n"
        "    code { font-family: ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, \"Liberation Mono\", "
        "\"Courier New\", monospace; }\n"
        "    a { color: #2f7cff; }\n"
        "    input[type=checkbox] { margin-right: 0.5rem; }\n"
        "    #vorn-markdown { display: none; }\n"
        "  </style>\n</head>\n<body>\n<textarea id=\"vorn-markdown\">");
    // Since every "<" of the text is escaped, a "</textarea>" written in the page cannot end the
    // element early.
    out += embedded;
    out += QLatin1String("</textarea>\n");
    out += body;
    out += QLatin1String("\n</body>\n</html>\n");
    return out;
}

// No value means that the HTML has no such textarea; an empty text means that the exported page
// was empty. Attachment references come back as the file paths put in at export, not as attachment
// addresses.
std::optional<QString> extract_embedded_markdown_from_vorn_html(const QString& html)
{
    if (html.isEmpty())
        return std::nullopt;
    // The lazy group stops at the first closing tag, and its character class also matches line
    // breaks, which a dot would not.
    static const QRegularExpression area(
        QStringLiteral("<textarea[^>]*\\bid\\s*=\\s*\"vorn-markdown\"[^>]*>([\\s\\S]*?)</textarea>"));
    const QRegularExpressionMatch m = area.match(html);
    if (!m.hasMatch())
        return std::nullopt;
    const QString inner = m.captured(1);
    if (inner.isEmpty())
        return QStringLiteral("");
    // One pattern covers all references because replacing them name by name could decode twice:
    // "&amp;lt;" would become "&lt;" and then "<".
    static const QRegularExpression reference(QStringLiteral("&(#x[0-9A-Fa-f]+|#[0-9]+|amp|lt|gt|quot|apos);"));
    return replace_matches(inner, reference, [](const QRegularExpressionMatch& r) -> QString {
        const QString name = r.captured(1);
        if (name == QLatin1String("amp"))
            return QStringLiteral("&");
        if (name == QLatin1String("lt"))
            return QStringLiteral("<");
        if (name == QLatin1String("gt"))
            return QStringLiteral(">");
        if (name == QLatin1String("quot"))
            return QStringLiteral("\"");
        if (name == QLatin1String("apos"))
            return QStringLiteral("'");
        bool ok = false;
        // "#x41" is read as hexadecimal 41 and gives "A"; "#13" is read as decimal and restores
        // the CR written at export. A number too large for the type clears ok, and the reference
        // stays as text.
        const qulonglong code = name.startsWith(QLatin1String("#x")) ? name.mid(2).toULongLong(&ok, 16)
                                                                     : name.mid(1).toULongLong(&ok, 10);
        // Only Unicode scalar values other than U+0000 make a character.
        if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return r.captured(0);
        const char32_t c = char32_t(code);
        // A code above U+FFFF becomes two UTF-16 units here, which a single QChar could not hold.
        return QString::fromUcs4(&c, 1);
    });
}

} // namespace vorn::ui
