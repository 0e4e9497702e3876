/*
 * Works out edits on raw markdown: each function takes a text, mostly with offsets, and gives back
 * a new text or a map, and nothing is kept between calls. line_range finds the caret's line for
 * list_key_edit and slash_filter_at, and list_key_edit takes that line apart with match_list_line
 * and joins the pieces again. slash_command_text cuts out the slash word and then goes one of
 * three ways: a text in its place, a block of its own, or the rest of the span in a new form.
 * Caret offsets outside the text act as its nearest end.
 */
#include "MarkdownSourceEdits.h"

#include "MarkdownBlocks.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

namespace vorn::ui {

namespace {

const QString kType = QStringLiteral("type");
const QString kHandled = QStringLiteral("handled");
const QString kText = QStringLiteral("text");
const QString kCursor = QStringLiteral("cursorPosition");

QVariantMap notHandled()
{
    return {{kHandled, false}};
}

QVariantMap handled(const QString& text, int cursor)
{
    return {{kHandled, true}, {kText, text}, {kCursor, cursor}};
}

// The marker of a block the content came from, as the slash command table
// strips it before writing the new form.
QString stripMarker(QString content)
{
    // The blank after the marks is required: "## Plan" becomes "Plan", while "#tag" and "####
    // Plan" stay as they are.
    static const QRegularExpression heading(QStringLiteral("^#{1,3}\\s+"));
    if (content.startsWith(u'#'))
        content.remove(heading);
    // The box forms come before the plain dash, or "- [ ] milk" would lose just "- " and keep "[ ]
    // milk". The tests run one after another on what is left, so "- > a" ends as "a".
    if (content.startsWith(QStringLiteral("- [ ] ")))
        content = content.mid(6);
    if (content.startsWith(QStringLiteral("- [x] ")))
        content = content.mid(6);
    if (content.startsWith(QStringLiteral("- ")))
        content = content.mid(2);
    // The first line decides whether this is a quote; lines inside it that lack the marker are
    // kept whole.
    if (content.startsWith(QStringLiteral("> "))) {
        QStringList lines = content.split(u'\n');
        for (QString& line : lines) {
            if (line.startsWith(QStringLiteral("> ")))
                line = line.mid(2);
        }
        content = lines.join(u'\n');
    }
    return content;
}

QString columnsLine(int count)
{
    QJsonArray cols;
    for (int i = 0; i < count; ++i)
        cols.append(QString());
    // Compact JSON keeps the comment on one line. A count of 2 gives <!-- vorn-columns v1
    // {"cols":["",""]} -->.
    const QByteArray json = QJsonDocument(QJsonObject{{QStringLiteral("cols"), cols}}).toJson(QJsonDocument::Compact);
    return QStringLiteral("<!-- vorn-columns v1 ") + QString::fromUtf8(json) + QStringLiteral(" -->");
}

QString quoteLines(const QString& content)
{
    QStringList lines = content.split(u'\n');
    for (QString& line : lines)
        line.prepend(QStringLiteral("> "));
    return lines.join(u'\n');
}

// The form of a converting command around the content, or a null string.
QString convertedForm(const QVariantMap& command, const QString& content)
{
    const QString type = command.value(kType).toString();
    if (type == QStringLiteral("paragraph"))
        return content;
    if (type == QStringLiteral("heading")) {
        // An absent level counts as 1, and any level other than 1 or 2 gets three marks.
        const int level = command.value(QStringLiteral("level"), 1).toInt();
        const QString marker = level == 1 ? QStringLiteral("# ") : level == 2 ? QStringLiteral("## ") : QStringLiteral("### ");
        return marker + content;
    }
    if (type == QStringLiteral("bulleted"))
        return QStringLiteral("- ") + content;
    if (type == QStringLiteral("todo"))
        return QStringLiteral("- [ ] ") + content;
    if (type == QStringLiteral("code"))
        return QStringLiteral("```\n") + content + QStringLiteral("\n```");
    if (type == QStringLiteral("quote"))
        return quoteLines(content);
    if (type == QStringLiteral("toggle"))
        // A summary holds one line: a line feed would break the toggle apart.
        return QStringLiteral("<details><summary>")
            + (content.isEmpty() ? QStringLiteral("Toggle") : QString(content).replace(u'\n', u' '))
            + QStringLiteral("</summary></details>");
    // The null string tells slash_command_text that no form exists for this type; it answers with
    // a null value.
    return QString();
}

// The line of a block that stands on its own, or a null string.
QString insertedBlock(const QVariantMap& command)
{
    const QString type = command.value(kType).toString();
    if (type == QStringLiteral("image"))
        return QStringLiteral("![]()");
    if (type == QStringLiteral("divider"))
        return QStringLiteral("---");
    if (type == QStringLiteral("columns")) {
        const QVariant count = command.value(QStringLiteral("count"));
        // An absent or null count gives 2 columns; a given one is held to 1 to 12, so 0 becomes 1
        // and 20 becomes 12.
        return columnsLine(count.isValid() && !count.isNull() ? std::clamp(count.toInt(), 1, 12) : 2);
    }
    return QString();
}

} // namespace

MarkdownSourceEdits::MarkdownSourceEdits(QObject* parent) : QObject(parent) {}

QString MarkdownSourceEdits::strip_header_if_present(const QString& markdown)
{
    QStringList lines = markdown.split(u'\n');
    qsizetype first = 0;
    while (first < lines.size() && lines.at(first).trimmed().isEmpty())
        ++first;
    // Blank lines above the header are kept. After the removal, first points at the line that
    // followed the header, which is why the same index is tested again for the one blank line to
    // drop.
    if (first >= lines.size() || lines.at(first).trimmed() != markdown_blocks::headerLine())
        return markdown;
    lines.removeAt(first);
    if (first < lines.size() && lines.at(first).trimmed().isEmpty())
        lines.removeAt(first);
    return lines.join(u'\n');
}

QVariantMap MarkdownSourceEdits::line_range(const QString& text, int cursorPos)
{
    const int length = static_cast<int>(text.size());
    const int c = std::clamp(cursorPos, 0, length);
    // The search starts left of the caret, as a line feed right at the caret ends this line and
    // does not begin it. Caret 0 has its own case because a position of -1 would search from the
    // end of the text. No line feed gives -1 + 1 = 0. In "ab\ncd" with the caret at 4, start is 3
    // and end is 5.
    const int start = c == 0 ? 0 : static_cast<int>(text.lastIndexOf(u'\n', c - 1)) + 1;
    int end = static_cast<int>(text.indexOf(u'\n', c));
    if (end < 0)
        end = length;
    return {{QStringLiteral("start"), start}, {QStringLiteral("end"), end}, {kText, text.mid(start, end - start)}};
}

QVariantMap MarkdownSourceEdits::match_list_line(const QString& line)
{
    static const QRegularExpression box(QStringLiteral("^([ \\t]*)(-[ \\t]+\\[[ xX]\\][ \\t]+)(.*)$"),
                                        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression dash(QStringLiteral("^([ \\t]*)(-[ \\t]+)(.*)$"),
                                         QRegularExpression::DotMatchesEverythingOption);
    // The box pattern goes first because the dash pattern matches to-do lines too and would leave
    // "[ ] " in the rest. "  - [x] milk" gives two blanks as indent, "- [x] " as marker and "milk"
    // as rest.
    QRegularExpressionMatch match = box.match(line);
    if (!match.hasMatch())
        match = dash.match(line);
    if (!match.hasMatch())
        return {{QStringLiteral("matched"), false}};
    return {{QStringLiteral("matched"), true},
            {QStringLiteral("indent"), match.captured(1)},
            {QStringLiteral("marker"), match.captured(2)},
            {QStringLiteral("rest"), match.captured(3)}};
}

QVariantMap MarkdownSourceEdits::list_key_edit(const QString& text, int cursorPos, const QString& key)
{
    const int c = std::clamp(cursorPos, 0, static_cast<int>(text.size()));
    const QVariantMap line = line_range(text, c);
    const int start = line.value(QStringLiteral("start")).toInt();
    const int end = line.value(QStringLiteral("end")).toInt();
    const QVariantMap list = match_list_line(line.value(kText).toString());
    if (!list.value(QStringLiteral("matched")).toBool())
        return notHandled();
    const QString indent = list.value(QStringLiteral("indent")).toString();
    const QString marker = list.value(QStringLiteral("marker")).toString();
    const QString rest = list.value(QStringLiteral("rest")).toString();
    const QString before = text.left(start);
    const QString after = text.mid(end);

    if (key == QStringLiteral("tab"))
        return handled(before + QStringLiteral("  ") + indent + marker + rest + after, c + 2);
    if (key == QStringLiteral("backtab")) {
        // A smaller indent cannot give up two characters: the key counts as handled and the text
        // stays the same.
        if (indent.size() < 2)
            return handled(text, c);
        // The caret stays on its line: with start 10 and the caret at 11 it goes to 10, not 9.
        return handled(before + indent.mid(2) + marker + rest + after, std::max(start, c - 2));
    }
    if (key == QStringLiteral("return")) {
        // Return on an item without text ends the list: the marker goes and an empty line takes
        // its place. "a\n- " becomes "a\n\n" with the caret at 3.
        if (rest.trimmed().isEmpty())
            return handled(before + u'\n' + after, start + 1);
        // The line is split at the caret and its second half becomes the new item. "- milk" with
        // the caret at 4 turns into "- mi\n- lk", the caret at 4 + 3 = 7, right after the new
        // marker.
        const QString inserted = u'\n' + indent + marker;
        return handled(text.left(c) + inserted + text.mid(c), c + static_cast<int>(inserted.size()));
    }
    return notHandled();
}

QVariant MarkdownSourceEdits::slash_filter_at(const QString& text, int cursorPos)
{
    const int c = std::clamp(cursorPos, 0, static_cast<int>(text.size()));
    const QVariantMap line = line_range(text, c);
    const int start = line.value(QStringLiteral("start")).toInt();
    const QString prefix = text.mid(start, c - start);
    if (!prefix.startsWith(u'/'))
        return QVariant();
    for (QChar ch : prefix) {
        if (ch.isSpace())
            return QVariant();
    }
    // A lone "/" gives an empty text, which differs from the invalid value returned above: the
    // slash word is there, with nothing typed after it yet.
    return prefix.mid(1);
}

QVariant MarkdownSourceEdits::slash_command_text(const QString& raw, int slashStart, int slashEnd,
                                                 const QVariantMap& command, const QString& insertText)
{
    const int length = static_cast<int>(raw.size());
    const int a = std::clamp(slashStart, 0, length);
    // Clamped from a upwards, so an end before the start makes an empty word and no text is
    // doubled in head and tail.
    const int b = std::clamp(slashEnd, a, length);
    const QString type = command.value(kType).toString();
    const QString head = raw.left(a);
    const QString tail = raw.mid(b);

    // Text that stands in for the word, inside the block.
    if (type == QStringLiteral("date") || type == QStringLiteral("datetime") || type == QStringLiteral("now"))
        return head + insertText + tail;
    if (type == QStringLiteral("page"))
        return head + QStringLiteral("[Page](vorn://page/)") + tail;

    // A block that stands on its own, between what was before and after the
    // word, each kept as a block of its own.
    const QString block = insertedBlock(command);
    if (!block.isNull()) {
        QStringList parts;
        // A head of nothing but blanks is dropped, or the join below would put empty lines above
        // the new block.
        const QString before = markdown_blocks::trim_right_newlines(head).trimmed().isEmpty()
            ? QString()
            : markdown_blocks::trim_right_newlines(head);
        if (!before.isEmpty())
            parts << before;
        parts << block;
        const QString rest = markdown_blocks::trim_right_newlines(tail);
        // One leading line feed is taken off the rest, since the join already puts an empty line
        // between the parts.
        if (!rest.trimmed().isEmpty())
            parts << (rest.startsWith(u'\n') ? rest.mid(1) : rest);
        return parts.join(QStringLiteral("\n\n")) + u'\n';
    }

    // Head and tail are joined before the marker is stripped, so the word may stand anywhere in
    // the block. "- milk /h1" without its word is "- milk", then "milk", and a level 1 heading
    // writes "# milk" and a line feed.
    const QString content = stripMarker((head + tail).trimmed());
    const QString form = convertedForm(command, content);
    if (form.isNull())
        return QVariant();
    return form + u'\n';
}

QString MarkdownSourceEdits::toggle_todo(const QString& raw)
{
    QString out = raw;
    const QString checkedLower = QStringLiteral("- [x]");
    const QString checkedUpper = QStringLiteral("- [X]");
    const QString open = QStringLiteral("- [ ]");
    if (out.contains(checkedLower) || out.contains(checkedUpper)) {
        // The three box texts are equally long, so the size of one serves for each replacement and
        // the offsets behind it do not move.
        qsizetype at = out.indexOf(checkedLower);
        if (at >= 0)
            out.replace(at, open.size(), open);
        at = out.indexOf(checkedUpper);
        if (at >= 0)
            out.replace(at, open.size(), open);
        return out;
    }
    const qsizetype at = out.indexOf(open);
    if (at >= 0)
        out.replace(at, open.size(), checkedLower);
    return out;
}

QString MarkdownSourceEdits::reorder_spans(const QStringList& raws, int from, int to)
{
    QStringList list = raws;
    // With an index that cannot be used the spans are still joined, in their old order.
    if (from < 0 || from >= list.size() || to < 0)
        return list.join(QStringLiteral("\n\n"));
    // The target index counts in the list without the moved span: moving 0 to 2 in a, b, c leaves
    // b, c and then gives b, c, a. A larger target puts the span last.
    const QString moved = list.takeAt(from);
    list.insert(std::min<qsizetype>(to, list.size()), moved);
    return list.join(QStringLiteral("\n\n"));
}

} // namespace vorn::ui
