// The block editor's pure rules: Enter, the caret indicator, scrolling and the keyboard inset, the slash word and table, dates, range replacement and the format bar's link and sizes.

#include "BlockEditorEnterLogic.h"
#include "CursorMotionIndicatorLogic.h"
#include "EditorText.h"
#include "ScrollMath.h"

#include <QTest>

#include <cmath>
#include <limits>

using vorn::ui::BlockEditorEnterLogic;
using vorn::ui::CursorMotionIndicatorLogic;
using vorn::ui::EditorText;
using vorn::ui::ScrollMath;

namespace {

// Builds one format run in the map form that replaceRange and sliceRuns pass in and compare. The
// end is exclusive: run(8, 13) covers "today" in "Meeting today /now". The comparison is on whole
// maps, so the key names and the attrs have to match exactly.
QVariantMap run(int start, int end, const QVariantMap& attrs)
{
    return {{"start", start}, {"end", end}, {"attrs", attrs}};
}

const QVariantMap kBold{{"bold", true}};
const QVariantMap kItalic{{"italic", true}};
// Fills the second "inset" argument in the scrollMath rows to say that no override is given; the
// result then comes from the keyboard rectangle and its two flags.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

} // namespace

// Qt Test calls each name_data() first and then runs name() once per row, fetching columns by
// their names. Each test builds its own rules object, so rows share no state and can be added or
// reordered freely.
class TestBlockEditorRules : public QObject {
    Q_OBJECT

private slots:
    // The insert rows fix where the new block goes: above the block when the caret is at 0 in text
    // that is not empty, otherwise below it. For the other kinds the last four columns are
    // fillers, since enterAction() returns before it fetches them.
    void enterAction_data()
    {
        QTest::addColumn<QVariantMap>("params");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("insertIndex");
        QTest::addColumn<QString>("newType");
        QTest::addColumn<QString>("initial");
        QTest::addColumn<int>("caret");

        auto p = [](int index, int caret, const QString& type, const QString& content) {
            return QVariantMap{{"blockIndex", index}, {"cursorPos", caret}, {"blockType", type}, {"content", content}};
        };
        // Written without the helper because the blockIndex key itself must be absent, which is a
        // different input from the negative index in the next row.
        QTest::newRow("no index") << QVariantMap{{"cursorPos", 3}} << "noop" << -1 << "" << "" << 0;
        QTest::newRow("negative index") << p(-1, 0, "paragraph", "a") << "noop" << -1 << "" << "" << 0;
        QTest::newRow("paragraph end") << p(2, 5, "paragraph", "Hello") << "insert" << 3 << "paragraph" << "" << 0;
        // With the caret inside "Hello" the action still asks for an empty paragraph below, at 2 +
        // 1 = 3. It carries none of the text after the caret.
        QTest::newRow("paragraph middle") << p(2, 2, "paragraph", "Hello") << "insert" << 3 << "paragraph" << "" << 0;
        // At caret 0 the new block takes index 2 itself, so "Hello" moves down to 3 and the empty
        // line appears above it.
        QTest::newRow("paragraph start") << p(2, 0, "paragraph", "Hello") << "insert" << 2 << "paragraph" << "" << 0;
        // An empty paragraph has no text to push down, so caret 0 counts as the end here and the
        // new block goes below, at 1 + 1 = 2.
        QTest::newRow("empty paragraph at 0") << p(1, 0, "paragraph", "") << "insert" << 2 << "paragraph" << "" << 0;
        QTest::newRow("empty todo") << p(0, 0, "todo", "") << "convertTodoToParagraph" << -1 << "" << "" << 0;
        QTest::newRow("todo with a blank") << p(0, 1, "todo", " ") << "insert" << 1 << "todo" << "" << 0;
        QTest::newRow("todo start") << p(4, 0, "todo", "buy") << "insert" << 4 << "todo" << "" << 0;
        // A bullet keeps its marker inside its content, so "empty" means that nothing but the
        // marker is left. The dash, the round bullet and the star count alike.
        QTest::newRow("bullet marker") << p(0, 2, "bulleted", "- ") << "convertBulletedToParagraph" << -1 << "" << "" << 0;
        QTest::newRow("old bullet marker") << p(0, 2, "bulleted", "\u2022 ") << "convertBulletedToParagraph" << -1 << "" << "" << 0;
        QTest::newRow("spaced dash") << p(0, 2, "bulleted", "  -  ") << "convertBulletedToParagraph" << -1 << "" << "" << 0;
        QTest::newRow("star") << p(0, 1, "bulleted", "*") << "convertBulletedToParagraph" << -1 << "" << "" << 0;
        // "- milk" is 6 characters long, so caret 7 lies past its end and must still be taken as
        // the end. The new bullet starts with its own "- ", and caret 2 puts typing after that
        // marker.
        QTest::newRow("bullet end") << p(1, 7, "bulleted", "- milk") << "insert" << 2 << "bulleted" << "- " << 2;
        QTest::newRow("bullet start") << p(1, 0, "bulleted", "- milk") << "insert" << 1 << "bulleted" << "- " << 2;
        QTest::newRow("heading") << p(0, 3, "heading", "Top") << "insert" << 1 << "paragraph" << "" << 0;
        // Caret 0 does not mean "above" for a kanban block: the new paragraph goes to 3 + 1 = 4.
        // The image row below has the same index and caret but gives 3, so the type decides.
        QTest::newRow("kanban ignores caret") << p(3, 0, "kanban", "{}") << "insert" << 4 << "paragraph" << "" << 0;
        QTest::newRow("image above") << p(3, 0, "image", "{\"src\":\"x\"}") << "insert" << 3 << "paragraph" << "" << 0;
        // A caret of -1 stands for a block without a text control. It must not be treated like
        // caret 0, which would put the paragraph above.
        QTest::newRow("no text control") << p(3, -1, "columns", "{}") << "insert" << 4 << "paragraph" << "" << 0;
        QTest::newRow("empty type") << p(0, 1, "", "a") << "insert" << 1 << "paragraph" << "" << 0;
    }

    void enterAction()
    {
        QFETCH(QVariantMap, params);
        QFETCH(QString, kind);
        const QVariantMap action = BlockEditorEnterLogic().enterAction(params);
        QCOMPARE(action.value("kind").toString(), kind);
        // An action that inserts nothing must not carry an insertIndex at all, so that a caller
        // cannot mistake a leftover number for a position.
        if (kind != "insert") {
            QVERIFY(!action.contains("insertIndex"));
            return;
        }
        QFETCH(int, insertIndex);
        QFETCH(QString, newType);
        QFETCH(QString, initial);
        QFETCH(int, caret);
        QCOMPARE(action.value("insertIndex").toInt(), insertIndex);
        QCOMPARE(action.value("newBlockType").toString(), newType);
        QCOMPARE(action.value("initialContent").toString(), initial);
        QCOMPARE(action.value("focusCursorPos").toInt(), caret);
    }

    // Among these rows only plain arrow keys arm the indicator. Shift and the keypad flag leave an
    // arrow plain, while Ctrl, Alt and Meta turn it into a different command.
    void cursorIndicator_data()
    {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("arms");
        QTest::newRow("up") << 0 << int(Qt::Key_Up) << true;
        QTest::newRow("shift left") << int(Qt::ShiftModifier) << int(Qt::Key_Left) << true;
        // Qt can set the keypad flag on arrow keys, on macOS for the ordinary ones too, so a
        // strict test for "no modifiers" would break plain caret movement there.
        QTest::newRow("keypad right") << int(Qt::KeypadModifier) << int(Qt::Key_Right) << true;
        QTest::newRow("ctrl left") << int(Qt::ControlModifier) << int(Qt::Key_Left) << false;
        QTest::newRow("alt down") << int(Qt::AltModifier) << int(Qt::Key_Down) << false;
        QTest::newRow("meta up") << int(Qt::MetaModifier) << int(Qt::Key_Up) << false;
        QTest::newRow("letter") << 0 << int(Qt::Key_A) << false;
        QTest::newRow("home") << 0 << int(Qt::Key_Home) << false;
    }

    void cursorIndicator()
    {
        QFETCH(int, modifiers);
        QFETCH(int, key);
        QFETCH(bool, arms);
        QCOMPARE(CursorMotionIndicatorLogic().shouldArm(modifiers, key), arms);
    }

    // Arguments are positional. "reveal" takes the scroll position, region top and bottom, view
    // height and the two margins; "clamp" takes position, content height and view height; "inset"
    // takes window height, override, rectangle height and two flags.
    void scrollMath_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<QVariantList>("args");
        QTest::addColumn<double>("expected");
        // The region starts above the view, so its top edge less the margin becomes the position:
        // 50 - 12 = 38.
        QTest::newRow("reveal above") << "reveal" << QVariantList{100, 50, 60, 400, 12, 12} << 38.0;
        // The bottom edge plus the margin has to fit in the view: 520 + 12 - 400 = 132.
        QTest::newRow("reveal below") << "reveal" << QVariantList{0, 500, 520, 400, 12, 12} << 132.0;
        QTest::newRow("reveal inside") << "reveal" << QVariantList{0, 100, 120, 400, 12, 12} << 0.0;
        // A region of 800 px cannot fit in 400, so one edge has to win. It is the bottom one: 900
        // + 12 - 400 = 512.
        QTest::newRow("reveal taller than view ends at bottom")
            << "reveal" << QVariantList{0, 100, 900, 400, 12, 12} << 512.0;
        // The region's centre, (500 + 520) / 2 = 510, is placed 160 px below the top of the view,
        // which gives 350.
        QTest::newRow("center") << "center" << QVariantList{500, 520, 160} << 350.0;
        QTest::newRow("clamp below zero") << "clamp" << QVariantList{-5, 1000, 400} << 0.0;
        QTest::newRow("clamp past end") << "clamp" << QVariantList{900, 1000, 400} << 600.0;
        // Content shorter than the view has a negative largest position, 300 - 400 = -100; the
        // result must be 0 and not that limit.
        QTest::newRow("clamp short content") << "clamp" << QVariantList{50, 300, 400} << 0.0;
        QTest::newRow("override 500 in 800") << "inset" << QVariantList{800, 500, 0, false, false} << 300.0;
        // The override is the keyboard's top edge. At 900 in a window of 800 the difference is
        // -100, which is raised to 0; the next row is held at the window height from the other
        // side, 810 down to 800.
        QTest::newRow("override above window") << "inset" << QVariantList{800, 900, 0, false, false} << 0.0;
        QTest::newRow("override negative") << "inset" << QVariantList{800, -10, 0, false, false} << 800.0;
        // Without an override the desktop rectangle counts only while the keyboard is reported
        // visible. The mobile row below takes the same 250 px with that flag off.
        QTest::newRow("desktop rectangle hidden") << "inset" << QVariantList{800, kNaN, 250, false, false} << 0.0;
        QTest::newRow("desktop rectangle visible") << "inset" << QVariantList{800, kNaN, 250, true, false} << 250.0;
        QTest::newRow("mobile rectangle") << "inset" << QVariantList{800, kNaN, 250, false, true} << 250.0;
        QTest::newRow("rectangle taller than window") << "inset" << QVariantList{800, kNaN, 1200, true, false} << 800.0;
    }

    void scrollMath()
    {
        QFETCH(QString, function);
        QFETCH(QVariantList, args);
        QFETCH(double, expected);
        const ScrollMath math;
        // Reads an argument on demand. The "center" and "clamp" rows have only three, and
        // QList::at() does not allow an index past the end, so each branch may read no more than
        // its rows supply.
        auto d = [&](int i) { return args.at(i).toDouble(); };
        double actual = 0;
        if (function == "reveal")
            actual = math.contentYToRevealRegion(d(0), d(1), d(2), d(3), d(4), d(5));
        else if (function == "center")
            actual = math.contentYToPlaceRegionCenter(d(0), d(1), d(2));
        else if (function == "clamp")
            actual = math.clampContentY(d(0), d(1), d(2));
        else
            actual = math.keyboardHeightInWindow(d(0), d(1), d(2), args.at(3).toBool(), args.at(4).toBool());
        // Doubles are compared with a relative tolerance, which shrinks to nothing at zero: the
        // rows that expect 0.0 need an exact zero.
        QCOMPARE(actual, expected);
    }

    // The caret is given in content coordinates, the view and the keyboard in window coordinates.
    // By default the view covers window y 100 to 700 and the keyboard starts at 800, so it hides
    // nothing until a row moves it.
    void caretReveal_data()
    {
        QTest::addColumn<QVariantMap>("params");
        QTest::addColumn<bool>("scroll");
        QTest::addColumn<double>("contentY");
        const QVariantMap view{{"contentY", 0}, {"contentHeight", 3000}, {"viewHeight", 600},
                               {"viewTop", 100}, {"keyboardTop", 800}, {"caretHeight", 20}, {"margin", 12}};
        // Copies the default view and overrides only the named keys, so one row's changes cannot
        // leak into the next.
        auto with = [&](std::initializer_list<std::pair<QString, QVariant>> changes) {
            QVariantMap map = view;
            for (const auto& [key, value] : changes)
                map.insert(key, value);
            return map;
        };
        QTest::newRow("inside with room") << with({{"caretTop", 300}}) << false << 0.0;
        // Past the bottom margin: the caret comes back to 40 % of the view.
        QTest::newRow("just past the bottom margin") << with({{"caretTop", 570}}) << true << 340.0;
        // Centre at 40 % of 600: 240 from the top; caret centre 1010.
        QTest::newRow("far below") << with({{"caretTop", 1000}}) << true << 770.0;
        // The caret lies 100 px above the view. Its centre, 910, goes to 40 % of 600 as well: 910
        // - 240 = 670.
        QTest::newRow("above") << with({{"contentY", 1000}, {"caretTop", 900}}) << true << 670.0;
        // Centring would give 3000 - 240 = 2760, but the last position that still fills the view
        // is 3000 - 600 = 2400.
        QTest::newRow("clamped at the end") << with({{"caretTop", 2990}}) << true << 2400.0;
        // A keyboard from window y 500 leaves 400 px of the view: caret at
        // window y 520 is hidden.
        QTest::newRow("behind the keyboard") << with({{"keyboardTop", 500}, {"caretTop", 420}}) << true << 270.0;
        // The top 100 px of the view lie above the window.
        QTest::newRow("view above the window top")
            << with({{"viewTop", -100}, {"contentY", 500}, {"caretTop", 520}}) << true << 230.0;
        // The keyboard starts above the view's top, so no part of the view is left to show the
        // caret in, and nothing scrolls.
        QTest::newRow("no visible height") << with({{"keyboardTop", 50}, {"caretTop", 900}}) << false << 0.0;
    }

    void caretReveal()
    {
        QFETCH(QVariantMap, params);
        QFETCH(bool, scroll);
        QFETCH(double, contentY);
        const QVariantMap result = ScrollMath().revealContentY(params);
        QCOMPARE(result.value("scroll").toBool(), scroll);
        QCOMPARE(result.value("contentY").toDouble(), contentY);
    }

    // Here caretTop is measured from the top of the view and not of the content, so the current
    // contentY has to be added to the result. Leaving keyboardTop out means that the whole view is
    // visible.
    void caretRevealOnScreen()
    {
        // The caret 50 px below a 400 px view: its centre comes to 40 % of the view.
        const QVariantMap params{{"contentY", 100}, {"contentHeight", 5000}, {"viewHeight", 400},
                                 {"viewTop", 0}, {"caretTop", 450}, {"caretHeight", 20}, {"margin", 12}};
        QVariantMap result = ScrollMath().revealContentYOnScreen(params);
        QVERIFY(result.value("scroll").toBool());
        // Scroll position plus caret centre, 450 + 10, less 40 % of 400: the result is 400.
        QCOMPARE(result.value("contentY").toDouble(), 100.0 + 460 - 160);
        // A keyboard from y 300 shrinks the visible part to 300 px.
        QVariantMap keyboard = params;
        keyboard.insert("keyboardTop", 300);
        keyboard.insert("caretTop", 290);
        result = ScrollMath().revealContentYOnScreen(keyboard);
        QVERIFY(result.value("scroll").toBool());
        // The caret spans 290 to 310 and crosses the keyboard's edge at 300. Its centre, 300, goes
        // to 40 % of the remaining 300 px, which gives 280.
        QCOMPARE(result.value("contentY").toDouble(), 100.0 + 300 - 120);
        // At 100 to 120 the caret is well inside the visible 300 px, so the same keyboard causes
        // no scrolling.
        keyboard.insert("caretTop", 100);
        QVERIFY(!ScrollMath().revealContentYOnScreen(keyboard).value("scroll").toBool());
    }

    // A token starts at a slash that opens the text or follows a blank, and runs to the caret.
    // Caret -1 in this table means "not given", start -1 means "no token".
    void slashToken_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("caret");
        QTest::addColumn<int>("start");
        QTest::addColumn<QString>("filter");
        QTest::newRow("lone slash") << "/" << -1 << 0 << "";
        QTest::newRow("word") << "/hea" << 4 << 0 << "hea";
        QTest::newRow("after text") << "Hello /h" << -1 << 6 << "h";
        // Only the text before the caret filters the menu: caret 3 in "/date" gives "da", and "te"
        // is left out.
        QTest::newRow("caret inside word") << "/date" << 3 << 0 << "da";
        QTest::newRow("double slash") << "//" << 2 << 0 << "/";
        // A later slash in the same word does not start a new token; the token still begins at 0
        // and the second slash belongs to the filter.
        QTest::newRow("path") << "/usr/bin" << -1 << 0 << "usr/bin";
        QTest::newRow("after line feed") << "a\n/to" << -1 << 2 << "to";
        QTest::newRow("after tab") << "a\t/x" << -1 << 2 << "x";
        QTest::newRow("inside a word") << "a/b" << -1 << -1 << "";
        QTest::newRow("after letter") << "ab/" << -1 << -1 << "";
        QTest::newRow("after blank") << "/x " << -1 << -1 << "";
        QTest::newRow("caret 0") << "/x" << 0 << -1 << "";
        // A non-breaking space is no separator here, so the slash counts as standing inside a word
        // and opens nothing.
        QTest::newRow("non-breaking space joins") << QString("a\u00a0/x") << -1 << -1 << "";
        QTest::newRow("caret past the end") << "/ab" << 99 << 0 << "ab";
    }

    void slashToken()
    {
        QFETCH(QString, text);
        QFETCH(int, caret);
        QFETCH(int, start);
        QFETCH(QString, filter);
        // Caret -1 becomes an invalid QVariant, which makes the rule use the end of the text. The
        // expected end below follows the same rule and also limits a caret past the end: 99 in
        // "/ab" gives 3.
        const QVariant token = EditorText().slashTokenAt(text, caret < 0 ? QVariant() : QVariant(caret));
        if (start < 0) {
            QVERIFY(token.isNull() || !token.isValid());
            return;
        }
        const QVariantMap map = token.toMap();
        QCOMPARE(map.value("start").toInt(), start);
        QCOMPARE(map.value("filter").toString(), filter);
        QCOMPARE(map.value("end").toInt(), caret < 0 || caret > text.size() ? int(text.size()) : caret);
    }

    // The word is inline when anything but blanks stands outside the given range. "/date" with 0
    // to 3 leaves "te" and is inline, while a line feed before and a tab after the word count as
    // blank.
    void slashInline()
    {
        const EditorText rules;
        QVERIFY(!rules.slashWordIsInline("  /h  ", 2, 4));
        QVERIFY(rules.slashWordIsInline("/date", 0, 3));
        QVERIFY(rules.slashWordIsInline("Meeting /now", 8, 12));
        QVERIFY(!rules.slashWordIsInline("\n/x\t", 1, 3));
    }

    void slashFilter_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("empty") << "" << QStringList{};
        QTest::newRow("h") << "h" << QStringList{"Text", "Heading 1", "Heading 2", "Heading 3"};
        QTest::newRow("col") << "col" << QStringList{"2 columns", "3 columns"};
        // The "now" command mentions time in its description, yet it is not listed: descriptions
        // are not searched.
        QTest::newRow("time") << "time" << QStringList{"Date/Time"};
        QTest::newRow("slash") << "/" << QStringList{"Date/Time"};
        QTest::newRow("upper case") << "CODE" << QStringList{"Code"};
        QTest::newRow("type only") << "todo" << QStringList{"To-do"};
        QTest::newRow("ne") << "ne" << QStringList{};
        QTest::newRow("path") << "usr/bin" << QStringList{};
    }

    void slashFilter()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, labels);
        const QVariantList all = EditorText::default_slash_commands();
        QCOMPARE(all.size(), 18);
        const QVariantList filtered = EditorText().filterSlashCommands(all, filter);
        QStringList actual;
        for (const QVariant& command : filtered)
            actual << command.toMap().value("label").toString();
        // An empty filter must give back the complete table unchanged, compared entry by entry.
        // The labels column is not used for that row.
        if (filter.isEmpty())
            QCOMPARE(filtered, all);
        else
            QCOMPARE(actual, labels);
    }

    void slashTable()
    {
        const QVariantList all = EditorText::default_slash_commands();
        QStringList types;
        for (const QVariant& command : all)
            types << command.toMap().value("type").toString();
        QCOMPARE(types, (QStringList{"paragraph", "heading", "heading", "heading", "bulleted", "todo", "date",
                                     "datetime", "now", "image", "columns", "columns", "kanban", "code", "quote",
                                     "divider", "toggle", "page"}));
        QCOMPARE(all.at(3).toMap().value("level").toInt(), 3);
        QCOMPARE(all.at(11).toMap().value("count").toInt(), 3);
        // The icon is two code points, the box and a variation selector. The comparison fails if
        // the selector is lost.
        QCOMPARE(all.at(5).toMap().value("icon").toString(), QString("\u2611\uFE0F"));
        QCOMPARE(all.at(8).toMap().value("description").toString(), QString("Insert current date and time"));
    }

    void dateFormat_data()
    {
        QTest::addColumn<QDateTime>("when");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("dateTime");
        QTest::newRow("morning") << QDateTime(QDate(2025, 3, 5), QTime(9, 7), Qt::LocalTime) << "2025-03-05"
                                 << "2025-03-05 09:07";
        QTest::newRow("midnight") << QDateTime(QDate(2024, 12, 31), QTime(0, 0), Qt::LocalTime) << "2024-12-31"
                                  << "2024-12-31 00:00";
        QTest::newRow("seconds dropped") << QDateTime(QDate(2024, 1, 15), QTime(23, 59, 59), Qt::LocalTime)
                                         << "2024-01-15" << "2024-01-15 23:59";
        // The year is written as it is, without leading zeros; month and day are always padded to
        // two digits.
        QTest::newRow("short year") << QDateTime(QDate(999, 7, 4), QTime(12, 30), Qt::LocalTime) << "999-07-04"
                                    << "999-07-04 12:30";
    }

    void dateFormat()
    {
        QFETCH(QDateTime, when);
        QFETCH(QString, date);
        QFETCH(QString, dateTime);
        const EditorText rules;
        QCOMPARE(rules.formatLocalDate(when), date);
        QCOMPARE(rules.formatLocalDateTime(when), dateTime);
        // The same moment given in UTC is written in local time.
        QCOMPARE(rules.formatLocalDateTime(when.toUTC()), dateTime);
        QCOMPARE(rules.pad2(7), QString("07"));
        QCOMPARE(rules.pad2(12), QString("12"));
    }

    // Values out of range roll over into the next or previous unit, while text of the wrong form
    // gives no date at all.
    void dateRead_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QDateTime>("when");
        QTest::addColumn<bool>("hasTime");
        auto local = [](int y, int m, int d, int h = 0, int mi = 0) {
            return QDateTime(QDate(y, m, d), QTime(h, mi), Qt::LocalTime);
        };
        QTest::newRow("date") << "2025-03-05" << true << local(2025, 3, 5) << false;
        // February 2024 has 29 days, so day 30 becomes 1 March. By the same rule day 0 of March is
        // 29 February, and month 13 is January of the next year.
        QTest::newRow("30 February") << "2024-02-30" << true << local(2024, 3, 1) << false;
        QTest::newRow("month 13") << "2024-13-01" << true << local(2025, 1, 1) << false;
        QTest::newRow("day 0") << "2024-03-00" << true << local(2024, 2, 29) << false;
        // The seconds are read but dropped: the expected moment is 10:30:00.
        QTest::newRow("link with seconds") << "2024-01-15T10:30:45" << true << local(2024, 1, 15, 10, 30) << true;
        QTest::newRow("blank time") << " 2024-01-15 10:30 " << true << local(2024, 1, 15, 10, 30) << true;
        QTest::newRow("hour 24") << "2024-01-15 24:10" << true << local(2024, 1, 16, 0, 10) << true;
        // A one-digit hour does not form a time, but the date before it still counts: the result
        // is midnight with hasTime false.
        QTest::newRow("one-digit hour") << "2024-01-15 9:30" << true << local(2024, 1, 15) << false;
        QTest::newRow("dotted") << "15.01.2024" << false << QDateTime() << false;
        QTest::newRow("short year") << "999-01-01" << false << QDateTime() << false;
        QTest::newRow("trailing letters") << "2024-01-15x" << false << QDateTime() << false;
        // U+0662 is a decimal digit by Unicode, and QChar::isDigit() would accept it. The reader
        // must take ASCII digits only.
        QTest::newRow("non-ASCII digits") << QString("\u0662024-01-15") << false << QDateTime() << false;
        QTest::newRow("empty") << "" << false << QDateTime() << false;
    }

    void dateRead()
    {
        QFETCH(QString, text);
        QFETCH(bool, readable);
        QFETCH(QDateTime, when);
        QFETCH(bool, hasTime);
        const QVariant result = EditorText().parseLocalDateOrDateTime(text);
        if (!readable) {
            QVERIFY(result.isNull() || !result.isValid());
            return;
        }
        const QVariantMap map = result.toMap();
        QCOMPARE(map.value("date").toDateTime(), when);
        QCOMPARE(map.value("hasTime").toBool(), hasTime);
    }

    void findDate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::newRow("alone") << "2025-03-05" << "2025-03-05" << 0 << 10;
        QTest::newRow("in a sentence") << "Due 2025-03-05 at noon" << "2025-03-05" << 4 << 14;
        // The stored value joins date and time with "T" while the text has a blank; both spellings
        // must be found. The end is exclusive: 3 + 16 = 19.
        QTest::newRow("with time") << "At 2025-03-05 09:07 ok" << "2025-03-05T09:07" << 3 << 19;
        QTest::newRow("with T in text") << "x 2025-03-05T09:07" << "2025-03-05T09:07" << 2 << 18;
        QTest::newRow("seconds") << "x 2025-03-05 09:07:30" << "2025-03-05T09:07:30" << 2 << 21;
        // The first date belongs to a date-time, which is a different value, so the search goes on
        // to the free-standing date at 23.
        QTest::newRow("date of a date-time is not it") << "x 2025-03-05 09:07 and 2025-03-05" << "2025-03-05" << 23 << 33;
        QTest::newRow("part of a longer word") << "12025-03-05" << "2025-03-05" << -1 << -1;
        QTest::newRow("gone") << "nothing here" << "2025-03-05" << -1 << -1;
        QTest::newRow("not a value") << "2025-03-05" << "tomorrow" << -1 << -1;
    }

    void findDate()
    {
        QFETCH(QString, text);
        QFETCH(QString, value);
        QFETCH(int, start);
        QFETCH(int, end);
        const QVariantMap found = EditorText().findDateText(text, value);
        QCOMPARE(found.value("start").toInt(), start);
        QCOMPARE(found.value("end").toInt(), end);
    }

    // Runs before the range stay, runs after it shift by the change in length, and runs across it
    // are cut. The caret ends after the replacement, here at 14 + 16 = 30.
    void replaceRange_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVariantList>("runs");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<bool>("inherit");
        QTest::addColumn<QString>("newText");
        QTest::addColumn<QVariantList>("newRuns");
        QTest::addColumn<int>("caret");
        // "Meeting today /now" with "today" bold.
        QTest::newRow("slash word, bold kept") << "Meeting today /now" << QVariantList{run(8, 13, kBold)} << 14 << 18
                                               << "2025-03-05 09:07" << false << "Meeting today 2025-03-05 09:07"
                                               << QVariantList{run(8, 13, kBold)} << 30;
        // Two characters become four, so the italic run moves by 2, from 6..8 to 8..10, and the
        // caret is 3 + 4 = 7.
        QTest::newRow("runs after move") << "ab /x cd" << QVariantList{run(6, 8, kItalic)} << 3 << 5 << "DATE" << false
                                         << "ab DATE cd" << QVariantList{run(8, 10, kItalic)} << 7;
        // Bold 1..5 loses the replaced 2..4. The left piece stays at 1..2, and the right piece
        // 4..5 moves back by one to 3..4. Without inherit the new "X" is plain.
        QTest::newRow("run across the range is cut") << "abcdef" << QVariantList{run(1, 5, kBold)} << 2 << 4 << "X"
                                                     << false << "abXef"
                                                     << QVariantList{run(1, 2, kBold), run(3, 4, kBold)} << 3;
        // The ends are swapped and the larger one is limited to the length, so 9 and 1 mean 1..3.
        QTest::newRow("reversed and past the end") << "abc" << QVariantList{} << 9 << 1 << "Z" << false << "aZ"
                                                   << QVariantList{} << 2;
        QTest::newRow("inherits the replaced date's bold") << "on 2025-01-01!" << QVariantList{run(3, 13, kBold)} << 3
                                                           << 13 << "2026-02-02" << true << "on 2026-02-02!"
                                                           << QVariantList{run(3, 13, kBold)} << 13;
    }

    void replaceRange()
    {
        QFETCH(QString, text);
        QFETCH(QVariantList, runs);
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(QString, replacement);
        QFETCH(bool, inherit);
        QFETCH(QString, newText);
        QFETCH(QVariantList, newRuns);
        QFETCH(int, caret);
        const QVariantMap result = EditorText().replaceTextRange(text, runs, start, end, replacement, inherit);
        QCOMPARE(result.value("text").toString(), newText);
        QCOMPARE(result.value("runs").toList(), newRuns);
        QCOMPARE(result.value("cursorPosition").toInt(), caret);
    }

    // A slice keeps the overlapping part of each run and counts from the slice's start. From 2 to
    // 7, bold 0..3 leaves 2..3, which becomes 0..1, and italic 5..9 leaves 5..7, which becomes
    // 3..5. Runs that only touch the slice leave no empty entry, and swapped ends mean the same
    // slice.
    void sliceRuns()
    {
        const QVariantList runs{run(0, 3, kBold), run(5, 9, kItalic)};
        QCOMPARE(EditorText().sliceRuns(runs, 2, 7), (QVariantList{run(0, 1, kBold), run(3, 5, kItalic)}));
        QCOMPARE(EditorText().sliceRuns(runs, 3, 5), QVariantList{});
        QCOMPARE(EditorText().sliceRuns(runs, 7, 2), (QVariantList{run(0, 1, kBold), run(3, 5, kItalic)}));
    }

    void markdownLink_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("selStart");
        QTest::addColumn<int>("selEnd");
        QTest::addColumn<int>("caret");
        QTest::addColumn<QString>("newText");
        QTest::addColumn<int>("newStart");
        QTest::addColumn<int>("newEnd");
        // The selected word serves as label and as address, and the address is left selected so
        // that it can be typed over: 6 + 1 + 5 + 2 = 14, up to 19.
        QTest::newRow("word after six") << "Hello world!" << 6 << 11 << 11 << "Hello [world](world)!" << 14 << 19;
        QTest::newRow("backwards selection") << "Hello world!" << 11 << 6 << 6 << "Hello [world](world)!" << 14 << 19;
        QTest::newRow("parentheses") << "(ab)" << 0 << 4 << 4 << "[(ab)]((ab))" << 7 << 11;
        // Without a selection an empty link is inserted at the caret, and the new caret stands
        // between the parentheses: 5 + 3 = 8.
        QTest::newRow("caret 5") << "abcdefgh" << -1 << -1 << 5 << "abcde[]()fgh" << 8 << 8;
        QTest::newRow("empty block") << "" << 0 << 0 << 0 << "[]()" << 3 << 3;
    }

    void markdownLink()
    {
        QFETCH(QString, text);
        QFETCH(int, selStart);
        QFETCH(int, selEnd);
        QFETCH(int, caret);
        const QVariantMap result = EditorText().markdownLinkEdit(text, selStart, selEnd, caret);
        QTEST(result.value("text").toString(), "newText");
        QTEST(result.value("selectionStart").toInt(), "newStart");
        QTEST(result.value("selectionEnd").toInt(), "newEnd");
        QTEST(result.value("cursorPosition").toInt(), "newStart");
    }

    // The entries are pixels and the results points, three quarters as many, rounded to the
    // nearest whole with halves going up: 10 px is 7.5 and gives 8, 14 px is 10.5 and gives 11.
    void fontSizes_data()
    {
        QTest::addColumn<QVariant>("entry");
        QTest::addColumn<int>("points");
        const int table[][2] = {{10, 8}, {12, 9}, {14, 11}, {16, 12}, {18, 14}, {20, 15}, {24, 18}, {32, 24}};
        for (const auto& row : table)
            QTest::addRow("%d px", row[0]) << QVariant(QString::number(row[0])) << row[1];
        QTest::newRow("number") << QVariant(2) << 2;
        // The leading number is read and the rest ignored. Entries without a positive number give
        // 0.
        QTest::newRow("trailing letters") << QVariant("16px") << 12;
        QTest::newRow("one pixel") << QVariant("1") << 1;
        QTest::newRow("zero") << QVariant("0") << 0;
        QTest::newRow("negative") << QVariant("-12") << 0;
        QTest::newRow("words") << QVariant("big") << 0;
    }

    void fontSizes()
    {
        QFETCH(QVariant, entry);
        QFETCH(int, points);
        QCOMPARE(EditorText().fontSizePoints(entry), points);
    }
};

// Runs on a QCoreApplication, so the rules are tested without a display. The moc file has to be
// included below because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestBlockEditorRules)
#include "tst_block_editor_rules.moc"
