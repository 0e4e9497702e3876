#pragma once
// Text rules of the block editor that need no view: the slash word and the
// slash command table, the date text forms, range replacement over
// formatting runs, and the format bar's literal link.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

namespace vorn::ui {

class EditorText : public QObject {
    Q_OBJECT

public:
    explicit EditorText(QObject* parent = nullptr);

    // The slash menu's command table (SlashMenuCommand maps), in menu order.
    static QVariantList default_slash_commands();
    // The commands whose label or type contains the filter, ignoring case.
    static QVariantList filter_slash_commands(const QVariantList& commands, const QString& filter);
    // The word that begins with "/" and ends at the caret: {start, end,
    // filter}; a null value when there is none. A caret below 0 means the end.
    static QVariant slash_token_at(const QString& text, int cursorPos);
    // True when text before start or after end holds more than blanks.
    static bool slash_word_is_inline(const QString& text, int start, int end);

    static QString pad2(int n);
    static QString format_local_date(const QDateTime& when);
    static QString format_local_date_time(const QDateTime& when);
    // {date, hasTime} of a link value or date text, or a null value. Numbers
    // beyond their range roll over as the calendar does.
    static QVariant parse_local_date_or_date_time(const QString& text);
    // The first place where a date link's value stands in the text as its
    // label (date, or date, blank or "T", time) and as a whole word:
    // {start, end}, both -1 when it is not there.
    static QVariantMap find_date_text(const QString& text, const QString& linkValue);

    // Replaces [start, end) of the plain text (normalised, clamped to the
    // text) and carries the runs over: {text, runs, cursorPosition}. The new
    // text has no formatting unless inheritFormatting, when it takes that of
    // the first replaced character (of the one before an empty range).
    static QVariantMap replace_text_range(const QString& text, const QVariantList& runs, int start, int end,
                                          const QString& replacement, bool inheritFormatting);
    // The runs that overlap [start, end), cut to it and shifted to start at 0.
    static QVariantList slice_runs(const QVariantList& runs, int start, int end);
    // The format bar's literal markdown link around the selection or at the
    // caret: {text, selectionStart, selectionEnd, cursorPosition}.
    static QVariantMap markdown_link_edit(const QString& text, int selectionStart, int selectionEnd,
                                          int cursorPosition);
    // A font size entry in pixels as whole points (halves up, at least 1); 0
    // when the entry holds no number above 0.
    static int font_size_points(const QVariant& pixels);

    Q_INVOKABLE QVariantList defaultSlashCommands() const { return default_slash_commands(); }
    Q_INVOKABLE QVariantList filterSlashCommands(const QVariantList& commands, const QString& filter) const
    {
        return filter_slash_commands(commands, filter);
    }
    Q_INVOKABLE QVariant slashTokenAt(const QString& text, const QVariant& cursorPos) const;
    // The same in the `text` of a text control, read natively: checked on
    // every key, a long text copied into script each time.
    Q_INVOKABLE QVariant slashTokenIn(QObject* textControl, const QVariant& cursorPos) const;
    Q_INVOKABLE bool slashWordIsInline(const QString& text, int start, int end) const
    {
        return slash_word_is_inline(text, start, end);
    }
    Q_INVOKABLE QString pad2(const QVariant& n) const { return pad2(n.toInt()); }
    Q_INVOKABLE QString formatLocalDate(const QDateTime& when) const { return format_local_date(when); }
    Q_INVOKABLE QString formatLocalDateTime(const QDateTime& when) const { return format_local_date_time(when); }
    Q_INVOKABLE QVariant parseLocalDateOrDateTime(const QVariant& text) const
    {
        return parse_local_date_or_date_time(text.isNull() ? QString() : text.toString());
    }
    Q_INVOKABLE QVariantMap findDateText(const QString& text, const QString& linkValue) const
    {
        return find_date_text(text, linkValue);
    }
    Q_INVOKABLE QVariantMap replaceTextRange(const QString& text, const QVariantList& runs, int start, int end,
                                             const QString& replacement, bool inheritFormatting = false) const
    {
        return replace_text_range(text, runs, start, end, replacement, inheritFormatting);
    }
    Q_INVOKABLE QVariantList sliceRuns(const QVariantList& runs, int start, int end) const
    {
        return slice_runs(runs, start, end);
    }
    Q_INVOKABLE QVariantMap markdownLinkEdit(const QString& text, int selectionStart, int selectionEnd,
                                             int cursorPosition) const
    {
        return markdown_link_edit(text, selectionStart, selectionEnd, cursorPosition);
    }
    Q_INVOKABLE int fontSizePoints(const QVariant& pixels) const { return font_size_points(pixels); }
};

} // namespace vorn::ui
