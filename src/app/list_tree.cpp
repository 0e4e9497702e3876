#include "list_tree.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QVariantMap>

#include <vector>

namespace vorn::ui {

namespace {

constexpr auto kLooseNotesHeading = "Loose Notes";

struct PageRow {
    QString pageId;
    QString notebookId;
    QString title;
    QString parentId;
};

using RowSet = QList<const PageRow*>;
using ChildrenIndex = QHash<QString, RowSet>;

// Missing keys and null values read as the empty string.
QString text_value(const QVariantMap& map, const QString& key)
{
    const QVariant value = map.value(key);
    if (!value.isValid() || value.isNull())
        return QString();
    return value.toString();
}

QList<PageRow> to_page_rows(const QVariantList& pages)
{
    QList<PageRow> rows;
    rows.reserve(pages.size());
    for (const QVariant& item : pages) {
        const QVariantMap map = item.toMap();
        rows.append(PageRow{text_value(map, QStringLiteral("pageId")),
                            text_value(map, QStringLiteral("notebookId")),
                            text_value(map, QStringLiteral("title")),
                            text_value(map, QStringLiteral("parentId"))});
    }
    return rows;
}

// Each notebook's rows (and the loose rows under the empty key), in row
// order; one pass instead of one scan of all rows per notebook.
QHash<QString, RowSet> rows_by_notebook(const QList<PageRow>& rows)
{
    QHash<QString, RowSet> sets;
    for (const PageRow& row : rows)
        sets[row.notebookId].append(&row);
    return sets;
}

ChildrenIndex group_children_by_parent(const RowSet& set)
{
    ChildrenIndex index;
    for (const PageRow* row : set)
        index[row->parentId].append(row);
    return index;
}

// A row is top level when it has no parent or its parent is not in the set.
RowSet root_pages(const RowSet& set)
{
    QSet<QString> ids;
    ids.reserve(set.size());
    for (const PageRow* row : set)
        ids.insert(row->pageId);
    RowSet roots;
    for (const PageRow* row : set) {
        if (row->parentId.isEmpty() || !ids.contains(row->parentId))
            roots.append(row);
    }
    return roots;
}

// Depth-first walk of one set in output order. `open` is called when a row
// is emitted (level 1 for top-level rows), `close` after its children. A row
// whose id is already on the path (two pages sharing an id) is emitted but
// not descended into, so a bad tree cannot loop. An explicit stack keeps a
// very deep chain of pages from exhausting the call stack.
template <typename Visitor>
void walk_set(const RowSet& set, Visitor& visitor)
{
    const ChildrenIndex children = group_children_by_parent(set);
    const RowSet roots = root_pages(set);
    static const RowSet noChildren;
    const auto childrenOf = [&](const QString& id) -> const RowSet* {
        const auto it = children.constFind(id);
        return it == children.constEnd() ? &noChildren : &it.value();
    };

    struct Frame {
        const PageRow* row;
        const RowSet* children;
        qsizetype next;
        int childLevel;
    };
    std::vector<Frame> stack;
    QSet<QString> path;

    for (const PageRow* root : roots) {
        visitor.open(*root, 1);
        path.insert(root->pageId);
        stack.push_back(Frame{root, childrenOf(root->pageId), 0, 2});
        while (!stack.empty()) {
            Frame& top = stack.back();
            if (top.next >= top.children->size()) {
                path.remove(top.row->pageId);
                visitor.close(*top.row);
                stack.pop_back();
                continue;
            }
            const PageRow* child = top.children->at(top.next++);
            const int level = top.childLevel;
            visitor.open(*child, level);
            if (path.contains(child->pageId)) {
                visitor.close(*child);
                continue;
            }
            path.insert(child->pageId);
            stack.push_back(Frame{child, childrenOf(child->pageId), 0, level + 1});
        }
    }
}

// C0, DEL and C1: what a terminal acts on instead of showing.
bool is_control_character(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Titles, names and ids may come from a peer and the outline goes to a
// terminal: an escape sequence, a carriage return or a line feed inside a
// title must not reach it raw, so each control character shows as U+FFFD.
QString terminal_safe(QString text)
{
    for (QChar& c : text) {
        if (is_control_character(c.unicode()))
            c = QChar::ReplacementCharacter;
    }
    return text;
}

QString render_id_suffix(const QString& id, const ListTreeOptions& options)
{
    return options.includeIds ? QStringLiteral(" (") + terminal_safe(id) + QLatin1Char(')') : QString();
}

QString render_page_line(const PageRow& row, int level, const ListTreeOptions& options)
{
    return QString(2 * level, QLatin1Char(' ')) + QStringLiteral("- ") + terminal_safe(row.title)
        + render_id_suffix(row.pageId, options);
}

struct TextVisitor {
    QStringList& lines;
    const ListTreeOptions& options;

    void open(const PageRow& row, int level) { lines.append(render_page_line(row, level, options)); }
    void close(const PageRow&) {}
};

void render_notebook(QStringList& lines, const QString& heading, const RowSet& set,
                     const ListTreeOptions& options)
{
    lines.append(heading);
    TextVisitor visitor{lines, options};
    walk_set(set, visitor);
}

// JSON string with the escapes JSON requires; DEL and C1 are escaped too
// (the same string to a JSON reader) so that the document is as safe on a
// terminal as the outline. Every other character is written as itself.
void append_json_string(QByteArray& out, const QString& text)
{
    QString escaped;
    escaped.reserve(text.size() + 2);
    escaped.append(QLatin1Char('"'));
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        switch (c) {
        case u'"':
            escaped.append(QLatin1String("\\\""));
            break;
        case u'\\':
            escaped.append(QLatin1String("\\\\"));
            break;
        case u'\b':
            escaped.append(QLatin1String("\\b"));
            break;
        case u'\f':
            escaped.append(QLatin1String("\\f"));
            break;
        case u'\n':
            escaped.append(QLatin1String("\\n"));
            break;
        case u'\r':
            escaped.append(QLatin1String("\\r"));
            break;
        case u'\t':
            escaped.append(QLatin1String("\\t"));
            break;
        default:
            if (is_control_character(c)) {
                static constexpr char hex[] = "0123456789abcdef";
                escaped.append(QLatin1String("\\u00"));
                escaped.append(QLatin1Char(hex[c >> 4]));
                escaped.append(QLatin1Char(hex[c & 0xF]));
            } else {
                escaped.append(qc);
            }
        }
    }
    escaped.append(QLatin1Char('"'));
    out.append(escaped.toUtf8());
}

// Writes the page objects of a set as the members of an open array. Keys
// are written in sorted order: "children", "pageId", "title".
struct JsonVisitor {
    QByteArray& out;
    const ListTreeOptions& options;
    std::vector<bool> firstInArray{true};

    void open(const PageRow&, int)
    {
        if (!firstInArray.back())
            out.append(',');
        firstInArray.back() = false;
        out.append("{\"children\":[");
        firstInArray.push_back(true);
    }

    void close(const PageRow& row)
    {
        firstInArray.pop_back();
        out.append("],");
        if (options.includeIds) {
            out.append("\"pageId\":");
            append_json_string(out, row.pageId);
            out.append(',');
        }
        out.append("\"title\":");
        append_json_string(out, row.title);
        out.append('}');
    }
};

void pages_to_json_tree(QByteArray& out, const RowSet& set, const ListTreeOptions& options)
{
    out.append('[');
    JsonVisitor visitor{out, options};
    walk_set(set, visitor);
    out.append(']');
}

} // namespace

QString format_notebook_page_tree(const QVariantList& notebooks, const QVariantList& pages,
                                  const ListTreeOptions& options)
{
    const QList<PageRow> rows = to_page_rows(pages);
    const QHash<QString, RowSet> sets = rows_by_notebook(rows);

    QStringList lines;
    for (const QVariant& item : notebooks) {
        const QVariantMap notebook = item.toMap();
        const QString id = text_value(notebook, QStringLiteral("notebookId"));
        render_notebook(lines,
                        terminal_safe(text_value(notebook, QStringLiteral("name"))) + render_id_suffix(id, options),
                        sets.value(id), options);
    }
    if (options.includeLooseNotes) {
        const RowSet loose = sets.value(QString());
        if (!loose.isEmpty())
            render_notebook(lines, QLatin1String(kLooseNotesHeading), loose, options);
    }
    if (lines.isEmpty())
        return QString();
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString format_notebook_page_tree_json(const QVariantList& notebooks, const QVariantList& pages,
                                       const ListTreeOptions& options)
{
    const QList<PageRow> rows = to_page_rows(pages);
    const QHash<QString, RowSet> sets = rows_by_notebook(rows);

    QByteArray out;
    out.append('{');
    if (options.includeLooseNotes) {
        const RowSet loose = sets.value(QString());
        if (!loose.isEmpty()) {
            out.append("\"looseNotes\":{\"pages\":");
            pages_to_json_tree(out, loose, options);
            out.append("},");
        }
    }
    out.append("\"notebooks\":[");
    bool first = true;
    for (const QVariant& item : notebooks) {
        const QVariantMap notebook = item.toMap();
        const QString id = text_value(notebook, QStringLiteral("notebookId"));
        if (!first)
            out.append(',');
        first = false;
        out.append("{\"name\":");
        append_json_string(out, text_value(notebook, QStringLiteral("name")));
        if (options.includeIds) {
            out.append(",\"notebookId\":");
            append_json_string(out, id);
        }
        out.append(",\"pages\":");
        pages_to_json_tree(out, sets.value(id), options);
        out.append('}');
    }
    out.append("]}\n");
    return QString::fromUtf8(out);
}

} // namespace vorn::ui
