#include "Cmark.h"

#include "html_sanitizer.h"

#include <QRegularExpression>

#include <cmark.h>
#include <cstdlib>

namespace vorn::ui {
namespace {

// Cheap test before the regular expression: four digits and a hyphen.
bool mayHoldDate(QStringView text)
{
    for (qsizetype i = text.indexOf(u'-', 4); i >= 0; i = text.indexOf(u'-', i + 1)) {
        if (text[i - 1].isDigit() && text[i - 2].isDigit() && text[i - 3].isDigit() && text[i - 4].isDigit())
            return true;
    }
    return false;
}

void appendWithDateLinks(QString& out, QStringView segment)
{
    if (segment.size() < 10 || !mayHoldDate(segment)) {
        out += segment;
        return;
    }
    static const QRegularExpression isoDateOrDateTime(
        QStringLiteral(R"(\b(\d{4}-\d{2}-\d{2})(?:[ T](\d{2}:\d{2}(?::\d{2})?))?\b)"));
    qsizetype copied = 0;
    auto it = isoDateOrDateTime.globalMatch(segment);
    while (it.hasNext()) {
        const auto m = it.next();
        out += segment.mid(copied, m.capturedStart() - copied);
        const QString date = m.captured(1);
        const QString time = m.captured(2);
        const QString value = time.isEmpty() ? date : date + u'T' + time;
        const QString label = time.isEmpty() ? date : date + u' ' + time;
        out += QStringLiteral("<a href=\"vorn://date/%1\" style=\"color:#888888; text-decoration:none;\">%2</a>")
                   .arg(value.toHtmlEscaped(), label.toHtmlEscaped());
        copied = m.capturedEnd();
    }
    out += segment.mid(copied);
}

} // namespace

QString linkDates(QStringView html)
{
    const qsizetype n = html.size();
    QString out;
    out.reserve(n + n / 16);
    HtmlCommentScanner comments(html);
    qsizetype pos = 0;
    while (pos < n) {
        const qsizetype lt = html.indexOf(u'<', pos);
        if (lt < 0) {
            appendWithDateLinks(out, html.mid(pos));
            break;
        }
        appendWithDateLinks(out, html.mid(pos, lt - pos));
        const qsizetype commentEnd = comments.commentEndAt(lt);
        if (commentEnd >= 0) {
            out += html.mid(lt, commentEnd - lt);
            pos = commentEnd;
            continue;
        }
        const qsizetype gt = html.indexOf(u'>', lt + 1);
        if (gt < 0) {
            out += html.mid(lt);
            break;
        }
        out += html.mid(lt, gt - lt + 1);
        pos = gt + 1;
    }
    return out;
}

Cmark::Cmark(QObject* parent)
    : QObject(parent)
{
}

QString Cmark::toHtml(const QString& markdown) const
{
    if (markdown.isEmpty())
        return {};
    const QByteArray utf8 = markdown.toUtf8();
    char* rendered = cmark_markdown_to_html(utf8.constData(), size_t(utf8.size()),
                                            CMARK_OPT_UNSAFE | CMARK_OPT_HARDBREAKS);
    if (!rendered)
        return {};
    const QString html = QString::fromUtf8(rendered);
    std::free(rendered);
    // Without four digits and a hyphen anywhere there is no date to link.
    return sanitizeHtml(mayHoldDate(html) ? linkDates(html) : html);
}

} // namespace vorn::ui
