/*
 * Holds text helpers for the editor that keep no state between calls: slash commands, local dates,
 * formatting runs, Markdown links and font sizes. Structured results go out as variant maps and
 * lists, where a range includes its start and excludes its end. A slash token is looked up from
 * slashTokenIn() through slashTokenAt() to slash_token_at(), and its filter has the form
 * filter_slash_commands() takes. Formatting runs are read into Run values, cut and shifted, then
 * written back by runMap().
 */
#include "EditorText.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace vorn::ui {

namespace {

namespace key {
// Map keys are spelled once here, so that what runMap() writes is what readRuns() looks up.
const QString type = QStringLiteral("type");
const QString label = QStringLiteral("label");
const QString description = QStringLiteral("description");
const QString icon = QStringLiteral("icon");
const QString level = QStringLiteral("level");
const QString count = QStringLiteral("count");
const QString start = QStringLiteral("start");
const QString end = QStringLiteral("end");
const QString attrs = QStringLiteral("attrs");
const QString text = QStringLiteral("text");
const QString runs = QStringLiteral("runs");
} // namespace key

QVariantMap command(const char* type, const char* label, const char* description, const QString& icon)
{
    return {{key::type, QString::fromUtf8(type)},
            {key::label, QString::fromUtf8(label)},
            {key::description, QString::fromUtf8(description)},
            {key::icon, icon}};
}

// The map is taken by value, so the number is added to a copy and the caller's map stays as it
// was.
QVariantMap withNumber(QVariantMap map, const QString& name, int value)
{
    map.insert(name, value);
    return map;
}

// Only these three characters end a slash word; other Unicode spaces count as part of it.
bool isBlank(QChar c)
{
    return c == u' ' || c == u'\n' || c == u'\t';
}

// A stretch of text with one set of attributes, covering start up to but not including end.
struct Run {
    int start;
    int end;
    QVariantMap attrs;
};

// Keeps the given order and drops empty or reversed runs. A missing position reads as 0, so a map
// with neither position is dropped as well.
QList<Run> readRuns(const QVariantList& runs)
{
    QList<Run> out;
    out.reserve(runs.size());
    for (const QVariant& value : runs) {
        const QVariantMap map = value.toMap();
        Run run{map.value(key::start).toInt(), map.value(key::end).toInt(), map.value(key::attrs).toMap()};
        if (run.end > run.start)
            out.append(run);
    }
    return out;
}

QVariantMap runMap(int start, int end, const QVariantMap& attrs)
{
    return {{key::start, start}, {key::end, end}, {key::attrs, attrs}};
}

// Where runs overlap, the first in the list wins. An empty map means the character has no
// formatting.
QVariantMap attrsAt(const QList<Run>& runs, int pos)
{
    for (const Run& run : runs) {
        if (run.start <= pos && pos < run.end)
            return run.attrs;
    }
    return {};
}

} // namespace

EditorText::EditorText(QObject* parent) : QObject(parent) {}

// Several entries share a type and differ only by level or count, so the type alone does not
// identify an entry.
QVariantList EditorText::default_slash_commands()
{
    return {
        command("paragraph", "Text", "Plain text paragraph", QStringLiteral("\U0001F4DD")),
        withNumber(command("heading", "Heading 1", "Large heading", QStringLiteral("H1")), key::level, 1),
        withNumber(command("heading", "Heading 2", "Medium heading", QStringLiteral("H2")), key::level, 2),
        withNumber(command("heading", "Heading 3", "Small heading", QStringLiteral("H3")), key::level, 3),
        command("bulleted", "Bulleted list", "Multi-line list block", QStringLiteral("\u2022")),
        command("todo", "To-do", "Checkbox item", QStringLiteral("\u2611\uFE0F")),
        command("date", "Date", "Insert a date", QStringLiteral("\U0001F4C5")),
        command("datetime", "Date/Time", "Insert a date with optional time", QStringLiteral("\U0001F552")),
        command("now", "Now", "Insert current date and time", QStringLiteral("\u23F1")),
        command("image", "Image", "Upload an image", QStringLiteral("\U0001F5BC")),
        withNumber(command("columns", "2 columns", "Side-by-side columns", QStringLiteral("\u25A6")), key::count, 2),
        withNumber(command("columns", "3 columns", "Three columns", QStringLiteral("\u25A6")), key::count, 3),
        command("kanban", "Kanban", "Drag-and-drop board", QStringLiteral("\U0001F5C2")),
        command("code", "Code", "Code block", QStringLiteral("\U0001F4BB")),
        command("quote", "Quote", "Block quote", QStringLiteral("\u275D")),
        command("divider", "Divider", "Horizontal line", QStringLiteral("\u2014")),
        command("toggle", "Toggle", "Collapsible content", QStringLiteral("\u25B6")),
        command("page", "Page", "Link to or create a page", QStringLiteral("\U0001F517")),
    };
}

// Looks for the filter anywhere in the label or the type, ignoring case, and keeps the order of
// the commands. Descriptions are not searched: "check" does not find the to-do entry, although
// "Checkbox" stands in its description.
QVariantList EditorText::filter_slash_commands(const QVariantList& commands, const QString& filter)
{
    if (filter.isEmpty())
        return commands;
    const QString needle = filter.toLower();
    QVariantList out;
    for (const QVariant& value : commands) {
        const QVariantMap map = value.toMap();
        if (map.value(key::label).toString().toLower().contains(needle)
            || map.value(key::type).toString().toLower().contains(needle))
            out.append(value);
    }
    return out;
}

// Walks back from the cursor to the nearest blank and accepts the word after it only if it begins
// with a slash. In "see /da" with the cursor at 7, the blank at 3 gives start 4, end 7 and the
// filter "da". A slash inside a word, as in "a/b", gives no token. A negative cursor means the end
// of the text.
QVariant EditorText::slash_token_at(const QString& text, int cursorPos)
{
    const int length = static_cast<int>(text.size());
    const int p = cursorPos < 0 ? length : std::min(cursorPos, length);
    int w = -1;
    for (int i = p - 1; i >= 0; --i) {
        if (isBlank(text.at(i))) {
            w = i;
            break;
        }
    }
    const int start = w + 1;
    // The first test must come first: with the cursor right after a blank or at 0 there is no
    // word, and start may equal the length of the text.
    if (start >= p || text.at(start) != u'/')
        return QVariant();
    return QVariantMap{{key::start, start}, {key::end, p}, {QStringLiteral("filter"), text.mid(start + 1, p - start - 1)}};
}

QVariant EditorText::slashTokenAt(const QString& text, const QVariant& cursorPos) const
{
    // A missing cursor means the end of the text, passed on as -1. A negative number that was
    // really given is raised to 0 so that it is not taken for a missing one.
    const bool missing = !cursorPos.isValid() || cursorPos.isNull();
    return slash_token_at(text, missing ? -1 : std::max(0, cursorPos.toInt()));
}

QVariant EditorText::slashTokenIn(QObject* textControl, const QVariant& cursorPos) const
{
    // Without a control the text is empty, which yields no token.
    return slashTokenAt(textControl ? textControl->property("text").toString() : QString(), cursorPos);
}

// True if anything but whitespace stands outside the word: "buy /date" is inline, while "/date"
// with only blanks around it is not.
bool EditorText::slash_word_is_inline(const QString& text, int start, int end)
{
    const int length = static_cast<int>(text.size());
    const int a = std::clamp(start, 0, length);
    // The lower bound is a, so a reversed range becomes an empty one at a.
    const int b = std::clamp(end, a, length);
    return !text.left(a).trimmed().isEmpty() || !text.mid(b).trimmed().isEmpty();
}

// Puts a zero before a single digit, so 7 becomes "07" and 12 stays; longer numbers are not cut.
QString EditorText::pad2(int n)
{
    const QString digits = QString::number(n);
    return digits.size() == 1 ? QStringLiteral("0") + digits : digits;
}

QString EditorText::format_local_date(const QDateTime& when)
{
    // Converted first, because the calendar day of a moment depends on the time zone.
    const QDate date = when.toLocalTime().date();
    return QString::number(date.year()) + u'-' + pad2(date.month()) + u'-' + pad2(date.day());
}

QString EditorText::format_local_date_time(const QDateTime& when)
{
    const QTime time = when.toLocalTime().time();
    return format_local_date(when) + u' ' + pad2(time.hour()) + u':' + pad2(time.minute());
}

// Takes a date, optionally followed by a time after a space or a T. Without a valid date the
// result is an invalid QVariant; a time that does not match is ignored and leaves hasTime false at
// midnight.
QVariant EditorText::parse_local_date_or_date_time(const QString& text)
{
    static const QRegularExpression datePattern(QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})$"));
    static const QRegularExpression timePattern(QStringLiteral("^([0-9]{2}):([0-9]{2})"));
    QString s = text.trimmed();
    // Turning the T into a space lets one split serve both forms.
    const qsizetype t = s.indexOf(u'T');
    if (t >= 0)
        s[t] = u' ';
    const QStringList pieces = s.split(u' ');
    const QRegularExpressionMatch date = datePattern.match(pieces.value(0));
    if (!date.hasMatch())
        return QVariant();
    const int y = date.captured(1).toInt();
    const int m = date.captured(2).toInt();
    const int d = date.captured(3).toInt();
    int hour = 0;
    int minute = 0;
    bool hasTime = false;
    if (pieces.size() > 1) {
        // The pattern has no end anchor, so seconds after the minutes are accepted and dropped.
        const QRegularExpressionMatch time = timePattern.match(pieces.at(1));
        if (time.hasMatch()) {
            hour = time.captured(1).toInt();
            minute = time.captured(2).toInt();
            hasTime = true;
        }
    }
    // Month and day roll over like the calendar: day 30 of February is a
    // day in March, month 13 is January of the next year.
    const QDate day = QDate(y, 1, 1).addMonths(m - 1).addDays(d - 1);
    // Hours and minutes are added to midnight as seconds, so they can run over too: 24:30 falls on
    // the next day.
    const QDateTime when = QDateTime(day, QTime(0, 0), Qt::LocalTime).addSecs(qint64(hour) * 3600 + qint64(minute) * 60);
    return QVariantMap{{QStringLiteral("date"), when}, {QStringLiteral("hasTime"), hasTime}};
}

// Finds the first place in the text where the date of a link is written out. A link value with a
// time needs that time in the text, after a space or a T; a value of another form, or one not
// found, gives -1 for both positions.
QVariantMap EditorText::find_date_text(const QString& text, const QString& linkValue)
{
    static const QRegularExpression valuePattern(
        QStringLiteral("^([0-9]{4}-[0-9]{2}-[0-9]{2})(?:T([0-9]{2}:[0-9]{2}(?::[0-9]{2})?))?$"));
    const QVariantMap none{{key::start, -1}, {key::end, -1}};
    const QRegularExpressionMatch value = valuePattern.match(linkValue.trimmed());
    if (!value.hasMatch())
        return none;
    const QString date = QRegularExpression::escape(value.captured(1));
    const QString time = value.captured(2);
    // A date without time must not be the date part of a date with time.
    const QString pattern = time.isEmpty()
        ? QStringLiteral("(?<![\\w-])%1(?![\\w-])(?![ T][0-9]{2}:[0-9]{2})").arg(date)
        : QStringLiteral("(?<![\\w-])%1[ T]%2(?![\\w:])").arg(date, QRegularExpression::escape(time));
    // The guards on both sides keep a match from starting or ending inside a longer word or
    // number. A value with the time 09:30 does not match 09:30:15 in the text, since a colon may
    // not follow.
    const QRegularExpressionMatch match = QRegularExpression(pattern).match(text);
    if (!match.hasMatch())
        return none;
    return {{key::start, static_cast<int>(match.capturedStart())}, {key::end, static_cast<int>(match.capturedEnd())}};
}

// Replaces a range of text and rebuilds the runs in three steps: what lies before the range, the
// inserted text, and what lies after it, moved by the change in length. With a run 1 to 5,
// replacing 2 to 4 by three characters gives a shift of 1 and the runs 1 to 2, 2 to 5 if
// formatting is inherited, and 5 to 6. Touching runs with equal attributes are not joined.
QVariantMap EditorText::replace_text_range(const QString& text, const QVariantList& runs, int start, int end,
                                           const QString& replacement, bool inheritFormatting)
{
    const int length = static_cast<int>(text.size());
    const int a = std::clamp(std::min(start, end), 0, length);
    const int b = std::clamp(std::max(start, end), 0, length);
    const int inserted = static_cast<int>(replacement.size());
    const int shift = inserted - (b - a);
    const QList<Run> before = readRuns(runs);

    QVariantList out;
    for (const Run& run : before) {
        if (run.start < a)
            out.append(runMap(run.start, std::min(run.end, a), run.attrs));
    }
    if (inheritFormatting && inserted > 0) {
        // Replaced text takes the formatting of its first character, while a pure insertion takes
        // that of the character before it, or of the first character when it goes in at 0.
        const QVariantMap attrs = attrsAt(before, b > a ? a : std::max(0, a - 1));
        if (!attrs.isEmpty())
            out.append(runMap(a, a + inserted, attrs));
    }
    for (const Run& run : before) {
        // A run that began before the range is cut to start at b, so one that spans the range
        // comes out as two parts.
        if (run.end > b)
            out.append(runMap(std::max(run.start, b) + shift, run.end + shift, run.attrs));
    }
    return {{key::text, text.left(a) + replacement + text.mid(b)},
            {key::runs, out},
            {QStringLiteral("cursorPosition"), a + inserted}};
}

// Cuts the runs to the range and counts their positions from its start: a run 3 to 9 sliced from 5
// to 8 becomes 0 to 3.
QVariantList EditorText::slice_runs(const QVariantList& runs, int start, int end)
{
    const int a = std::max(0, std::min(start, end));
    const int b = std::max(start, end);
    QVariantList out;
    for (const Run& run : readRuns(runs)) {
        const int s = std::max(run.start, a);
        const int e = std::min(run.end, b);
        if (e > s)
            out.append(runMap(s - a, e - a, run.attrs));
    }
    return out;
}

// Wraps the selection as both the label and the target of a link, then selects the target so that
// typing replaces it. With "docs" selected at 4 the new selection is 4 + 4 + 3 = 11 to 4 + 8 + 3 =
// 15, the 3 being the bracket before the label and the two characters after it. Without a
// selection, an empty link goes in at the cursor, which ends up between the parentheses.
QVariantMap EditorText::markdown_link_edit(const QString& text, int selectionStart, int selectionEnd,
                                           int cursorPosition)
{
    const int length = static_cast<int>(text.size());
    // A negative end or two equal ends count as no selection, and the cursor position is used
    // instead.
    const bool selection = selectionStart >= 0 && selectionEnd >= 0 && selectionStart != selectionEnd;
    int a = std::max(0, cursorPosition);
    int b = a;
    if (selection) {
        a = std::max(0, std::min(selectionStart, selectionEnd));
        b = std::max(0, std::max(selectionStart, selectionEnd));
    }
    a = std::min(a, length);
    b = std::min(b, length);
    const QString selected = text.mid(a, b - a);
    const int l = static_cast<int>(selected.size());
    const QString link = u'[' + selected + QStringLiteral("](") + selected + u')';
    return {{key::text, text.left(a) + link + text.mid(b)},
            {QStringLiteral("selectionStart"), a + l + 3},
            {QStringLiteral("selectionEnd"), a + 2 * l + 3},
            {QStringLiteral("cursorPosition"), a + l + 3}};
}

// Turns pixels into points at three quarters, rounded to the nearest: 16 gives 12, and 14 gives
// 10.5, rounded up to 11. The result is 0 for text without leading digits and for zero or negative
// sizes, and at least 1 otherwise.
int EditorText::font_size_points(const QVariant& pixels)
{
    // Read like parseInt: leading blanks, an optional sign, then digits.
    const QString s = pixels.toString().trimmed();
    int i = 0;
    bool negative = false;
    if (i < s.size() && (s.at(i) == u'+' || s.at(i) == u'-')) {
        negative = s.at(i) == u'-';
        ++i;
    }
    const int digitsStart = i;
    // isDigit() also accepts digits of other scripts, hence the limit to ASCII. Reading stops at
    // the first other character, so "16px" and "16.9" both give 16.
    while (i < s.size() && s.at(i).isDigit() && s.at(i).unicode() < 128)
        ++i;
    if (i == digitsStart)
        return 0;
    bool ok = false;
    // Nine digits at most keep the value, and the points worked out from it, within the range of
    // int.
    const long long value = s.mid(digitsStart, i - digitsStart).left(9).toLongLong(&ok);
    if (!ok || negative || value <= 0)
        return 0;
    return std::max(1, static_cast<int>(std::floor(static_cast<double>(value) * 0.75 + 0.5)));
}

} // namespace vorn::ui
