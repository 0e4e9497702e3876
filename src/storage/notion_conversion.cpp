// Notion export text conversions.

#include "notion_conversion.h"
#include "text_replace.h"

#include <QDir>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace vorn::ui {

QString notion_normalize_relative_path(const QString& path)
{
    // Cleaning comes first, so "a/./b/../c.md" is already "a/c.md" here and an empty path stays
    // empty.
    QString cleaned = QDir::cleanPath(path);
    cleaned.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (cleaned.startsWith(QLatin1String("./")))
        cleaned.remove(0, 2);
    // "." stands for the root itself and becomes empty, which callers take as naming no file.
    return cleaned == QLatin1String(".") ? QString() : cleaned;
}

// Undoes what a link adds to a path, then joins it to the page's folder. The order matters: angle
// brackets, fragment and query go while the text is still percent-encoded, so a "%23" or "%3F"
// that belongs to a file name is not taken for a separator. In "Team", "My%20Page.md#top" gives
// "Team/My Page.md".
QString notion_resolve_relative_target(const QString& pageDir, const QString& target)
{
    QString t = target.trimmed();
    if (t.isEmpty())
        return {};
    if (t.size() >= 2 && t.startsWith(QLatin1Char('<')) && t.endsWith(QLatin1Char('>')))
        t = t.mid(1, t.size() - 2);
    const qsizetype hash = t.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        t.truncate(hash);
        if (t.isEmpty())
            return {};
    }
    const qsizetype query = t.indexOf(QLatin1Char('?'));
    if (query >= 0) {
        t.truncate(query);
        if (t.isEmpty())
            return {};
    }
    // An address with one of these schemes names nothing in the export, so its link is left as it
    // stands.
    for (const char* scheme : {"http://", "https://", "mailto:", "vorn://", "image://", "data:"}) {
        if (t.startsWith(QLatin1String(scheme), Qt::CaseInsensitive))
            return {};
    }
    QString decoded = QUrl::fromPercentEncoding(t.toUtf8());
    if (decoded.isEmpty())
        return {};
    // A leading slash counts from the export root, so the page's folder is not put before it. Only
    // one slash is removed.
    if (decoded.startsWith(QLatin1Char('/')))
        decoded.remove(0, 1);
    else if (!pageDir.isEmpty())
        decoded = pageDir + QLatin1Char('/') + decoded;
    const QString normalized = notion_normalize_relative_path(decoded);
    // A ".." left at the front after cleaning climbs out of the root: "../a.md" gives "a.md" for a
    // page in "Team", but is refused for a page in the root.
    if (normalized.isEmpty() || normalized == QLatin1String("..") || normalized.startsWith(QLatin1String("../")))
        return {};
    // A path that cleaning left rooted ("/x" from "//x") is not inside.
    if (normalized.startsWith(QLatin1Char('/')))
        return {};
    return normalized;
}

namespace {

// Makes one CSV value fit one table cell. CR LF is folded before a lone CR, or one line end would
// give two breaks. Backslashes are doubled before the bars are escaped, or the backslash put
// before a bar would itself be doubled and the bar would split the cell.
QString escape_cell(QString cell)
{
    cell.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    cell.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    cell.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    cell.replace(QLatin1Char('|'), QLatin1String("\\|"));
    cell.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    return cell;
}

} // namespace

// Keys of `targets` are root-relative paths as `notion_resolve_relative_target` returns them,
// values are what the link is to say instead. A link that resolves to nothing, or to a path the
// map lacks, keeps its exact text.
QString notion_rewrite_internal_links(const QString& text, const QString& pageDir, const QHash<QString, QString>& targets)
{
    if (text.isEmpty() || targets.isEmpty())
        return text;
    // Link texts with balanced brackets ("[WIP] Roadmap"), targets with
    // balanced parentheses (a page titled "Plan (draft)").
    static const QRegularExpression mdLinkRe(QStringLiteral(
        "(?<open>!?\\[(?:[^\\[\\]]++|(?<br>\\[(?:[^\\[\\]]++|(?&br))*\\]))*\\]\\()"
        "(?<target>(?:[^()]++|(?<pa>\\((?:[^()]++|(?&pa))*\\)))+)(?<close>\\))"));
    static const QRegularExpression htmlAttrRe(QStringLiteral("((?:href|src)\\s*=\\s*\")([^\"]+)(\")"),
                                               QRegularExpression::CaseInsensitiveOption);
    const QString first = replace_matches(text, mdLinkRe, [&](const QRegularExpressionMatch& m) {
        const QString target = m.captured(u"target");
        // What follows the first space is a link title, as in (a.md "Note"): only the part before
        // it is looked up, and the rest is put back behind the new address.
        const qsizetype space = target.indexOf(QLatin1Char(' '));
        const QString path = space >= 0 ? target.left(space) : target;
        const QString tail = space >= 0 ? target.mid(space) : QString();
        const QString value = targets.value(notion_resolve_relative_target(pageDir, path));
        return value.isEmpty() ? m.captured(0) : m.captured(u"open") + value + tail + m.captured(u"close");
    });
    // HTML attributes are replaced in the result of the first pass, so a text mixing both kinds of
    // link gets both done.
    return replace_matches(first, htmlAttrRe, [&](const QRegularExpressionMatch& m) {
        const QString value = targets.value(notion_resolve_relative_target(pageDir, m.captured(2)));
        return value.isEmpty() ? m.captured(0) : m.captured(1) + value + m.captured(3);
    });
}

// Reads the CSV one character at a time, then writes the first row as the header and pads short
// rows to the widest one. The input a,"x|y" followed by a line with b gives "| a | x\|y |", "| ---
// | --- |" and "| b |  |".
QString notion_csv_to_markdown_table(const QString& csv)
{
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    // With CR LF line ends the CR has been gathered into the last field of the row by the time the
    // LF arrives, so it is taken off here.
    auto endField = [&] {
        if (field.endsWith(QLatin1Char('\r')))
            field.chop(1);
        row.append(field);
        field.clear();
    };
    auto endRow = [&] {
        rows.append(row);
        row.clear();
    };
    for (qsizetype i = 0; i < csv.size(); ++i) {
        const QChar c = csv.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // Inside quotes a doubled quote is one literal quote; the second is skipped so
                // that it does not close the field.
                if (i + 1 < csv.size() && csv.at(i + 1) == QLatin1Char('"')) {
                    field += QLatin1Char('"');
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            endField();
        } else if (c == QLatin1Char('\n')) {
            endField();
            endRow();
        } else {
            field += c;
        }
    }
    // Takes in a last row without a line end. After a final line end both are empty, so no blank
    // row is added; a text ending in a comma still gets its empty last field.
    if (!field.isEmpty() || !row.isEmpty()) {
        endField();
        endRow();
    }
    qsizetype columns = 0;
    for (const QStringList& r : rows)
        columns = qMax(columns, r.size());
    // An empty CSV still gives a valid table of one empty column.
    if (rows.isEmpty() || columns < 1)
        return QStringLiteral("|  |\n| --- |\n");
    auto writeRow = [columns](const QStringList& r) {
        QString line = QStringLiteral("|");
        for (qsizetype i = 0; i < columns; ++i)
            line += QLatin1Char(' ') + escape_cell(i < r.size() ? r.at(i) : QString()) + QStringLiteral(" |");
        return line;
    };
    QString out = writeRow(rows.first()) + QLatin1Char('\n') + QLatin1Char('|');
    for (qsizetype i = 0; i < columns; ++i)
        out += QStringLiteral(" --- |");
    out += QLatin1Char('\n');
    for (qsizetype i = 1; i < rows.size(); ++i)
        out += writeRow(rows.at(i)) + QLatin1Char('\n');
    return out;
}

// "_all" goes first because it stands behind the id, where it would keep the pattern from matching
// at the end. The id is 32 hex digits, or the same in dashed groups of 8-4-4-4-12, after a space,
// "_" or "-".
QString strip_notion_export_suffix(const QString& baseName)
{
    QString text = baseName.trimmed();
    if (text.endsWith(QLatin1String("_all"), Qt::CaseInsensitive)) {
        text.chop(4);
        text = text.trimmed();
    }
    static const QRegularExpression pattern(QStringLiteral(
        "^(.*?)[\\s_-]+([0-9a-fA-F]{32}|[0-9a-fA-F]{8}(?:-[0-9a-fA-F]{4}){3}-[0-9a-fA-F]{12})$"));
    const QRegularExpressionMatch m = pattern.match(text);
    // When nothing but separators stands before the id, the text is kept, so that a name does not
    // become empty.
    if (m.hasMatch() && !m.captured(1).trimmed().isEmpty())
        return m.captured(1).trimmed();
    return text;
}

// The name runs up to the next tag or line end, whichever comes first.
QString notion_workspace_name_from_index_html(const QString& html)
{
    static const QRegularExpression pattern(QStringLiteral("Workspace name:\\s*([^<\\r\\n]+)"));
    const QRegularExpressionMatch m = pattern.match(html);
    return m.hasMatch() ? m.captured(1).trimmed() : QString();
}

} // namespace vorn::ui
