// The markdown source editor's text rules: the clipboard header, list keys, the slash word, slash commands, to-do boxes and block reordering.

#include "MarkdownSourceEdits.h"

#include <QTest>

using vorn::ui::MarkdownSourceEdits;

// Checks the editor's text rules by pairing input strings with the exact strings that must come
// back. Most rules have a data method that fills rows and a method of the same name that runs once
// per row, fetches the columns and compares the result. Each call works on a fresh temporary
// MarkdownSourceEdits, so a rule has to work from its arguments alone and no state passes between
// rows. Carets and slash spans are offsets into the whole text, not into a line.
class TestMarkdownSourceEdits : public QObject {
    Q_OBJECT

private slots:
    // The header is dropped together with the blanks around it on its own line, and just when no
    // text stands before it. In the first row two of the three line breaks go and one stays, so
    // "\nText" is left. A header below other text is content and stays.
    void stripHeader_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("header and blank") << "\n<!-- vorn-blocks v1 -->\n\nText" << "\nText";
        QTest::newRow("indented header") << "  <!-- vorn-blocks v1 -->  \nText" << "Text";
        QTest::newRow("no blank after") << "<!-- vorn-blocks v1 -->\nText\n" << "Text\n";
        QTest::newRow("header later") << "Text\n<!-- vorn-blocks v1 -->\n" << "Text\n<!-- vorn-blocks v1 -->\n";
        QTest::newRow("plain") << "# Title\n" << "# Title\n";
        QTest::newRow("empty") << "" << "";
    }

    void stripHeader()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        QCOMPARE(MarkdownSourceEdits().stripHeaderIfPresent(stored), shown);
    }

    // A caret moves by what is inserted or removed before it. Return at 6 in "- item" adds a line
    // break and "- ", three characters, so the caret lands on 9. Tab adds two blanks, taking 3 to
    // 5, and backtab takes two away.
    void listKeys_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("caret");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("handled");
        QTest::addColumn<QString>("newText");
        QTest::addColumn<int>("newCaret");
        QTest::newRow("continue item") << "- item" << 6 << "return" << true << "- item\n- " << 9;
        // Return on an item with no text ends the list: the "- " goes and a line break takes its
        // place, so the caret stands at 8, the end of the new text.
        QTest::newRow("end empty item") << "- item\n- " << 9 << "return" << true << "- item\n\n" << 8;
        // The new line repeats the indent and the box as it is, a checked one included: nine
        // characters with the line break, from 12 to 21.
        QTest::newRow("checked box repeats") << "  - [x] done" << 12 << "return" << true << "  - [x] done\n  - [x] " << 21;
        QTest::newRow("split in the middle") << "- abc" << 3 << "return" << true << "- a\n- bc" << 6;
        QTest::newRow("not a list line") << "plain" << 5 << "return" << false << "" << 0;
        QTest::newRow("dash without blank") << "-item" << 5 << "return" << false << "" << 0;
        QTest::newRow("asterisk") << "* item" << 6 << "return" << false << "" << 0;
        QTest::newRow("tab indents") << "- a" << 3 << "tab" << true << "  - a" << 5;
        QTest::newRow("backtab outdents") << "x\n  - a" << 7 << "backtab" << true << "x\n- a" << 5;
        // A single leading blank is less than one step, so the text stays as it is, yet the key
        // still counts as handled.
        QTest::newRow("backtab one blank") << " - a" << 4 << "backtab" << true << " - a" << 4;
        // Two blanks are removed but the caret stood after just one of them, so it stops at 0
        // instead of going negative.
        QTest::newRow("backtab caret at line start") << "  - a" << 1 << "backtab" << true << "- a" << 0;
        QTest::newRow("tab off list") << "text" << 2 << "tab" << false << "" << 0;
        QTest::newRow("second line") << "- a\n- b" << 7 << "return" << true << "- a\n- b\n- " << 10;
    }

    void listKeys()
    {
        QFETCH(QString, text);
        QFETCH(int, caret);
        QFETCH(QString, key);
        QFETCH(bool, handled);
        const QVariantMap result = MarkdownSourceEdits().listKeyEdit(text, caret, key);
        QCOMPARE(result.value("handled").toBool(), handled);
        // An unhandled key has no edit to look at, so newText and newCaret of such rows are not
        // compared.
        if (!handled)
            return;
        QTEST(result.value("text").toString(), "newText");
        QTEST(result.value("cursorPosition").toInt(), "newCaret");
    }

    // The menu opens when the slash starts its line and no blank lies between it and the caret.
    // The filter is the text between the two: "hea" for "/hea" with the caret at 4.
    void slashFilter_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("caret");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("filter");
        QTest::newRow("empty line") << "a\n/" << 3 << true << "";
        QTest::newRow("word") << "/hea" << 4 << true << "hea";
        QTest::newRow("after text") << "ab /x" << 5 << false << "";
        QTest::newRow("with blank") << "/to do" << 6 << false << "";
        QTest::newRow("caret before slash") << "/x" << 0 << false << "";
    }

    void slashFilter()
    {
        QFETCH(QString, text);
        QFETCH(int, caret);
        QFETCH(bool, opens);
        const QVariant filter = MarkdownSourceEdits().slashFilterAt(text, caret);
        // A lone slash opens the menu with an empty filter, so an empty string cannot mean
        // "closed". That case is told by a null or invalid variant instead.
        QCOMPARE(!filter.isNull() && filter.isValid(), opens);
        if (opens)
            QTEST(filter.toString(), "filter");
    }

    // The slash word spans slashStart up to but not including slashEnd: "/da" after "Notes\n" is 6
    // to 9. That word is taken out first, and the command then works on the block that remains.
    void slashCommands_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<int>("slashStart");
        QTest::addColumn<int>("slashEnd");
        QTest::addColumn<QVariantMap>("command");
        QTest::addColumn<QString>("insert");
        QTest::addColumn<QString>("result");
        // A level or count of 0 is left out of the map, so such rows also show what a command does
        // when the key is missing, as with columns falling back to two.
        auto cmd = [](const QString& type, int level = 0, int count = 0) {
            QVariantMap map{{"type", type}};
            if (level)
                map.insert("level", level);
            if (count)
                map.insert("count", count);
            return map;
        };
        QTest::newRow("text of a lone slash") << "/\n" << 0 << 1 << cmd("paragraph") << "" << "\n";
        QTest::newRow("heading 2") << "/\n" << 0 << 1 << cmd("heading", 2) << "" << "## \n";
        // Levels above 3 are held at 3, so 5 gives three hashes.
        QTest::newRow("heading 5 is 3") << "/h\n" << 0 << 2 << cmd("heading", 5) << "" << "### \n";
        QTest::newRow("heading to bulleted") << "/## Title\n" << 0 << 1 << cmd("bulleted") << "" << "- Title\n";
        QTest::newRow("quote to text") << "/> a\n> b\n" << 0 << 1 << cmd("paragraph") << "" << "a\nb\n";
        QTest::newRow("upper-case box") << "/- [X] task\n" << 0 << 1 << cmd("paragraph") << "" << "[X] task\n";
        QTest::newRow("todo keeps text") << "/- [ ] buy\n" << 0 << 1 << cmd("todo") << "" << "- [ ] buy\n";
        QTest::newRow("code") << "/\n" << 0 << 1 << cmd("code") << "" << "```\n\n```\n";
        QTest::newRow("quote of nothing") << "/\n" << 0 << 1 << cmd("quote") << "" << "> \n";
        QTest::newRow("toggle of nothing") << "/\n" << 0 << 1 << cmd("toggle") << ""
                                           << "<details><summary>Toggle</summary></details>\n";
        // With the slash line gone the block is just "Notes", and that text becomes the heading.
        // The date command below differs: it puts its text where the slash word stood.
        QTest::newRow("heading under notes") << "Notes\n/\n" << 6 << 7 << cmd("heading", 1) << "" << "# Notes\n";
        QTest::newRow("date under notes") << "Notes\n/da\n" << 6 << 9 << cmd("date") << "2025-03-05"
                                          << "Notes\n2025-03-05\n";
        QTest::newRow("now") << "/now\n" << 0 << 4 << cmd("now") << "2025-03-05 09:07" << "2025-03-05 09:07\n";
        QTest::newRow("page") << "/p\n" << 0 << 2 << cmd("page") << "" << "[Page](vorn://page/)\n";
        QTest::newRow("image") << "/\n" << 0 << 1 << cmd("image") << "" << "![]()\n";
        // The divider goes after the remaining text, with a blank line between. Markdown would
        // read "---" directly under a text line as a heading underline.
        QTest::newRow("divider under notes") << "Notes\n/\n" << 6 << 7 << cmd("divider") << "" << "Notes\n\n---\n";
        QTest::newRow("columns without count") << "/\n" << 0 << 1 << cmd("columns") << ""
                                               << "<!-- vorn-columns v1 {\"cols\":[\"\",\"\"]} -->\n";
        QTest::newRow("three columns") << "/3\n" << 0 << 2 << cmd("columns", 0, 3) << ""
                                       << "<!-- vorn-columns v1 {\"cols\":[\"\",\"\",\"\"]} -->\n";
    }

    void slashCommands()
    {
        QFETCH(QString, raw);
        QFETCH(int, slashStart);
        QFETCH(int, slashEnd);
        QFETCH(QVariantMap, command);
        QFETCH(QString, insert);
        QTEST(MarkdownSourceEdits().slashCommandText(raw, slashStart, slashEnd, command, insert).toString(), "result");
    }

    void kanbanWritesNothing()
    {
        // A command with no source form gives a null variant, which differs from an empty string
        // that would clear the block.
        QVERIFY(MarkdownSourceEdits().slashCommandText("/\n", 0, 1, {{"type", "kanban"}}).isNull());
    }

    // A checked box is recognised in either case but written with a small x. Two blanks after the
    // dash do not match the pattern, so that text comes back as it went in.
    void toggleTodo_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("toggled");
        QTest::newRow("open") << "- [ ] a\n" << "- [x] a\n";
        QTest::newRow("checked") << "- [x] a\n" << "- [ ] a\n";
        QTest::newRow("upper") << "- [X] a\n" << "- [ ] a\n";
        QTest::newRow("two blanks") << "-  [ ] a\n" << "-  [ ] a\n";
    }

    void toggleTodo()
    {
        QFETCH(QString, raw);
        QTEST(MarkdownSourceEdits().toggleTodo(raw), "toggled");
    }

    // The second number is the index the moved block has afterwards: 0 to 2 turns a, b, c, d into
    // b, c, a, d. The pieces are joined with two line breaks and keep their own trailing one,
    // which gives three after "b\n" but two after "d".
    void reorder()
    {
        const QStringList raws{"a\n", "b\n", "c\n", "d"};
        QCOMPARE(MarkdownSourceEdits().reorderSpans(raws, 0, 2), QString("b\n\n\nc\n\n\na\n\n\nd"));
        QCOMPARE(MarkdownSourceEdits().reorderSpans(raws, 3, 0), QString("d\n\na\n\n\nb\n\n\nc\n"));
    }
};

QTEST_GUILESS_MAIN(TestMarkdownSourceEdits)
#include "tst_markdown_source_edits.moc"
