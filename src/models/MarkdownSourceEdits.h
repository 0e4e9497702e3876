#pragma once
// Text rules of the markdown source editor: the clipboard header on load,
// list continuation and indentation, the slash word of a line, what a slash
// command writes, to-do toggling and reordering blocks by their spans.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

namespace vorn::ui {

class MarkdownSourceEdits : public QObject {
    Q_OBJECT

public:
    explicit MarkdownSourceEdits(QObject* parent = nullptr);

    // Drops a first non-blank line "<!-- vorn-blocks v1 -->" and one blank
    // line after it; any other text comes back unchanged.
    static QString strip_header_if_present(const QString& markdown);
    // The caret's line: {start, end, text}.
    static QVariantMap line_range(const QString& text, int cursorPos);
    // A list line: {matched, indent, marker, rest}.
    static QVariantMap match_list_line(const QString& line);
    // Tab ("tab"), Shift+Tab ("backtab") or Return ("return") on the caret's
    // line: {handled, text, cursorPosition}. Not handled off list lines.
    static QVariantMap list_key_edit(const QString& text, int cursorPos, const QString& key);
    // The filter of a slash word that is the whole line prefix before the
    // caret ("/" then no blank), or a null value.
    static QVariant slash_filter_at(const QString& text, int cursorPos);
    // The text that replaces a block span for a slash command. The slash word
    // [slashStart, slashEnd) (offsets into raw) goes; the rest of the span
    // stays: converting commands take it as their content, inserting ones
    // put their text where the word was. insertText is the date or time text
    // for "date", "datetime" and "now". A null value: the command writes
    // nothing ("kanban", unknown types).
    static QVariant slash_command_text(const QString& raw, int slashStart, int slashEnd, const QVariantMap& command,
                                       const QString& insertText);
    // The to-do box of a span's raw text flipped ("- [x]" / "- [X]" to "- [ ]",
    // else "- [ ]" to "- [x]").
    static QString toggle_todo(const QString& raw);
    // The spans' raw texts with one moved to index `to`, joined by an empty line.
    static QString reorder_spans(const QStringList& raws, int from, int to);

    Q_INVOKABLE QString stripHeaderIfPresent(const QVariant& markdown) const
    {
        return strip_header_if_present(markdown.isNull() ? QString() : markdown.toString());
    }
    Q_INVOKABLE QVariantMap lineRange(const QString& text, int cursorPos) const { return line_range(text, cursorPos); }
    Q_INVOKABLE QVariantMap matchListLine(const QString& line) const { return match_list_line(line); }
    Q_INVOKABLE QVariantMap listKeyEdit(const QString& text, int cursorPos, const QString& key) const
    {
        return list_key_edit(text, cursorPos, key);
    }
    Q_INVOKABLE QVariant slashFilterAt(const QString& text, int cursorPos) const
    {
        return slash_filter_at(text, cursorPos);
    }
    Q_INVOKABLE QVariant slashCommandText(const QString& raw, int slashStart, int slashEnd,
                                          const QVariantMap& command, const QString& insertText = QString()) const
    {
        return slash_command_text(raw, slashStart, slashEnd, command, insertText);
    }
    Q_INVOKABLE QString toggleTodo(const QString& raw) const { return toggle_todo(raw); }
    Q_INVOKABLE QString reorderSpans(const QStringList& raws, int from, int to) const
    {
        return reorder_spans(raws, from, to);
    }
};

} // namespace vorn::ui
