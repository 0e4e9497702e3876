// The conflict dialog's line diff: the exact table walk within the cell limit, common lines kept and a minimal middle above it, and the HTML exact to the character.
#include "ConflictDiff.h"

#include <QRandomGenerator>
#include <QTest>

using vorn::LineDiffOp;

namespace {

const QString kAdd = QStringLiteral("rgba(46, 160, 67, 1.000)");
const QString kDel = QStringLiteral("rgba(218, 54, 51, 1.000)");
const QString kSame = QStringLiteral("rgba(230, 237, 243, 1.000)");

// "=x|-y|+z"
QString describe(const std::vector<LineDiffOp>& ops)
{
    // Each operation becomes its sign and its text, so an empty deleted line shows as a bare "-"
    // and an empty list as an empty string.
    QStringList parts;
    for (const LineDiffOp& op : ops)
        parts << (op.kind == LineDiffOp::Kind::Same ? QStringLiteral("=")
                  : op.kind == LineDiffOp::Kind::Add ? QStringLiteral("+")
                                                     : QStringLiteral("-"))
                     + op.text;
    return parts.join(QLatin1Char('|'));
}

QString numberedLines(int count, const QString& prefix = QStringLiteral("line "))
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << prefix + QString::number(i);
    return lines.join(QLatin1Char('\n'));
}

// The body is inserted as it stands, so expected values must already be escaped.
QString span(const QString& color, const QString& body)
{
    return QStringLiteral("<span style=\"color: ") + color + QStringLiteral(";\">") + body + QStringLiteral("</span>");
}

// Breaks stand only between the spans, with none after the last. The block's own colour is that of
// unchanged lines.
QString pre(const QStringList& spans)
{
    return QStringLiteral("<pre style=\"margin: 0; white-space: pre-wrap; font-family: monospace; color: ") + kSame
           + QStringLiteral(";\">") + spans.join(QStringLiteral("<br/>")) + QStringLiteral("</pre>");
}

int count(const std::vector<LineDiffOp>& ops, LineDiffOp::Kind kind)
{
    return int(std::count_if(ops.begin(), ops.end(), [kind](const LineDiffOp& op) { return op.kind == kind; }));
}

// The texts the operations describe on the old and the new side.
QPair<QString, QString> sides(const std::vector<LineDiffOp>& ops)
{
    // "=x|-y|+z" gives "x\ny" and "x\nz". Comparing these with the inputs proves a diff correct
    // without fixing which alignment was chosen. No lines and one empty line both join to an empty
    // string, so this check suits longer texts.
    QStringList oldLines;
    QStringList newLines;
    for (const LineDiffOp& op : ops) {
        if (op.kind != LineDiffOp::Kind::Add)
            oldLines << op.text;
        if (op.kind != LineDiffOp::Kind::Del)
            newLines << op.text;
    }
    return {oldLines.join(QLatin1Char('\n')), newLines.join(QLatin1Char('\n'))};
}

// Every stretch of changes lists its deletions before its additions.
bool deletionsFirst(const std::vector<LineDiffOp>& ops)
{
    // An unchanged line starts a new stretch: "-b|+x|=d|-c" passes, while "-b|+x|-c" fails.
    bool sawAdd = false;
    for (const LineDiffOp& op : ops) {
        if (op.kind == LineDiffOp::Kind::Same)
            sawAdd = false;
        else if (op.kind == LineDiffOp::Kind::Add)
            sawAdd = true;
        else if (sawAdd)
            return false;
    }
    return true;
}

} // namespace

class TestConflictDiff : public QObject {
    Q_OBJECT

private slots:
    void splitLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        // Empty text has no lines at all, whereas a lone feed makes two empty ones. The diffs from
        // and to empty text below depend on this.
        QTest::newRow("empty") << QString() << QStringList();
        QTest::newRow("one line") << "a" << QStringList{"a"};
        QTest::newRow("trailing feed") << "a\n" << QStringList{"a", ""};
        QTest::newRow("lone feed") << "\n" << QStringList{"", ""};
        // Only the line feed separates; the carriage return stays part of its line and counts in
        // comparisons.
        QTest::newRow("carriage return kept") << "a\r\nb" << QStringList{"a\r", "b"};
    }
    void splitLines()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        QCOMPARE(vorn::conflict_split_lines(text), lines);
    }

    void smallDiffs_data()
    {
        QTest::addColumn<QString>("oldText");
        QTest::addColumn<QString>("newText");
        QTest::addColumn<QString>("ops");
        QTest::newRow("both empty") << "" << "" << "";
        QTest::newRow("all added") << "" << "a\nb" << "+a|+b";
        QTest::newRow("equal") << "a\nb" << "a\nb" << "=a|=b";
        QTest::newRow("replaced below equal") << "x\ny" << "x\nz" << "=x|-y|+z";
        // Either copy could be matched at the same cost. This row fixes the choice: the addition
        // comes first and the last copy is the equal one.
        QTest::newRow("surplus copy first") << "x" << "x\nx" << "+x|=x";
        // "a\n" is the lines "a" and "", so dropping the feed deletes an empty line.
        QTest::newRow("trailing feed dropped") << "a\n" << "a" << "=a|-";
        QTest::newRow("lone feed added") << "" << "\n" << "+|+";
        // "a\r" and "a" differ, so those lines are replaced; the last line has no carriage return
        // and stays equal.
        QTest::newRow("crlf against lf") << "a\r\nb\r\nc" << "a\nb\nc" << "-a\r|-b\r|+a|+b|=c";
        // The stretch is grouped, not paired line by line as -b, +x, -c, +y.
        QTest::newRow("stretch deletions first") << "a\nb\nc\nd" << "a\nx\ny\nd" << "=a|-b|-c|+x|+y|=d";
    }
    void smallDiffs()
    {
        QFETCH(QString, oldText);
        QFETCH(QString, newText);
        QFETCH(QString, ops);
        QCOMPARE(describe(vorn::conflict_line_diff(oldText, newText)), ops);
    }

    void html_data()
    {
        QTest::addColumn<QString>("oldText");
        QTest::addColumn<QString>("newText");
        QTest::addColumn<QString>("html");
        // No operations give an empty string, not an empty pre element.
        QTest::newRow("both empty") << "" << "" << "";
        QTest::newRow("added lines") << "" << "a\nb" << pre({span(kAdd, "+ a"), span(kAdd, "+ b")});
        QTest::newRow("equal") << "a\nb" << "a\nb" << pre({span(kSame, "  a"), span(kSame, "  b")});
        QTest::newRow("replaced") << "x\ny" << "x\nz"
                                  << pre({span(kSame, "  x"), span(kDel, "- y"), span(kAdd, "+ z")});
        // The sign and its blank are kept even when the line has no text.
        QTest::newRow("empty deleted line") << "a\n" << "a" << pre({span(kSame, "  a"), span(kDel, "- ")});
        QTest::newRow("escaped") << "" << "<b>&\"'\t"
                                 << pre({span(kAdd, "+ &lt;b&gt;&amp;&quot;&#39;\t")});
        // The input is plain text, so its ampersand is escaped once and the reader sees "&lt;" as
        // it was typed.
        QTest::newRow("entity not escaped twice") << "&lt;" << "&lt;" << pre({span(kSame, "  &amp;lt;")});
    }
    void html()
    {
        QFETCH(QString, oldText);
        QFETCH(QString, newText);
        QFETCH(QString, html);
        QCOMPARE(vorn::conflict_diff_html(vorn::conflict_line_diff(oldText, newText), kAdd, kDel, kSame), html);
    }

    // Around the cell limit: 446 x 446 and 399 x 499 use the table, 447 x 447
    // keeps its equal lines unchanged instead of showing them all replaced.
    void cellLimit_data()
    {
        QTest::addColumn<int>("oldLines");
        QTest::addColumn<int>("newLines");
        // The table has one more row and column than there are lines: 447 * 447 is 199,809 cells,
        // 448 * 448 is 200,704, and 400 * 500 is exactly 200,000, which still counts as within the
        // limit.
        QTest::newRow("446, table") << 446 << 446;
        QTest::newRow("447, above") << 447 << 447;
        QTest::newRow("399 x 499, exactly the limit") << 399 << 499;
        QTest::newRow("500 x 700, above") << 500 << 700;
    }
    void cellLimit()
    {
        QFETCH(int, oldLines);
        QFETCH(int, newLines);
        const QString oldText = numberedLines(oldLines);
        const QString newText = numberedLines(newLines);
        const auto ops = vorn::conflict_line_diff(oldText, newText);
        // The shorter text is the beginning of the longer one, so all its lines match and the
        // surplus consists of additions.
        QCOMPARE(count(ops, LineDiffOp::Kind::Same), std::min(oldLines, newLines));
        QCOMPARE(count(ops, LineDiffOp::Kind::Add), std::max(0, newLines - oldLines));
        QCOMPARE(count(ops, LineDiffOp::Kind::Del), 0);
        QCOMPARE(sides(ops), qMakePair(oldText, newText));

        // The same sizes with the middle line changed: one deletion, one addition.
        QStringList changed = newText.split(QLatin1Char('\n'));
        changed[std::min(oldLines, newLines) / 2] = QStringLiteral("changed");
        const auto edited = vorn::conflict_line_diff(oldText, changed.join(QLatin1Char('\n')));
        QCOMPARE(count(edited, LineDiffOp::Kind::Del), 1);
        QCOMPARE(count(edited, LineDiffOp::Kind::Add), 1 + std::max(0, newLines - oldLines));
        QVERIFY(deletionsFirst(edited));
    }

    void oneChangeInFiveThousand()
    {
        const QString oldText = numberedLines(5000);
        QStringList lines = oldText.split(QLatin1Char('\n'));
        lines[2500] = QStringLiteral("edited");
        const auto ops = vorn::conflict_line_diff(oldText, lines.join(QLatin1Char('\n')));
        // 4,999 unchanged lines, one deletion and one addition.
        QCOMPARE(ops.size(), std::size_t(5001));
        QCOMPARE(describe({ops.begin() + 2499, ops.begin() + 2503}), QStringLiteral("=line 2499|-line 2500|+edited|=line 2501"));
    }

    // Above the limit with scattered edits the middle is a minimal script, in
    // the dialog's order, that still describes both texts.
    void scatteredEdits_data()
    {
        QTest::addColumn<int>("every");
        QTest::newRow("every 20th line") << 20;
        QTest::newRow("every 7th line") << 7;
    }
    void scatteredEdits()
    {
        QFETCH(int, every);
        // Seeding with the row's own value makes the edits the same in each run.
        QRandomGenerator rng(every);
        QStringList oldLines = numberedLines(3000).split(QLatin1Char('\n'));
        QStringList newLines;
        int changes = 0;
        for (int i = 0; i < oldLines.size(); ++i) {
            if (i % every != 3) {
                newLines << oldLines[i];
                continue;
            }
            ++changes;
            // 0 replaces the line, 1 keeps it and adds one below, and 2 drops it.
            switch (rng.bounded(3)) {
            case 0: newLines << QStringLiteral("new ") + QString::number(i); break;
            case 1: newLines << oldLines[i] << QStringLiteral("extra ") + QString::number(i); break;
            default: break;
            }
        }
        const QString oldText = oldLines.join(QLatin1Char('\n'));
        const QString newText = newLines.join(QLatin1Char('\n'));
        const auto ops = vorn::conflict_line_diff(oldText, newText);
        QCOMPARE(sides(ops), qMakePair(oldText, newText));
        QVERIFY(deletionsFirst(ops));
        const int edits = count(ops, LineDiffOp::Kind::Add) + count(ops, LineDiffOp::Kind::Del);
        // A replacement costs two edits, the other changes one. A minimal script can't need more
        // than the edits that made the text, so twice the changes is an upper bound.
        QVERIFY2(edits <= 2 * changes, qPrintable(QString::number(edits)));
    }

    // Past 1,000 edits the differing middle goes coarse; common ends stay.
    void coarsePastThousandEdits()
    {
        const QString head = QStringLiteral("head");
        const QString tail = QStringLiteral("tail");
        // 602 lines on each side make 603 * 603 = 363,609 cells, above the table's limit, and the
        // middle needs 600 + 600 = 1,200 edits.
        const QString oldText = head + QLatin1Char('\n') + numberedLines(600, QStringLiteral("old ")) + QLatin1Char('\n') + tail;
        const QString newText = head + QLatin1Char('\n') + numberedLines(600, QStringLiteral("new ")) + QLatin1Char('\n') + tail;
        const auto ops = vorn::conflict_line_diff(oldText, newText);
        // The two common lines plus 600 deletions and 600 additions.
        QCOMPARE(ops.size(), std::size_t(1202));
        QCOMPARE(ops.front().kind, LineDiffOp::Kind::Same);
        QCOMPARE(ops.back().kind, LineDiffOp::Kind::Same);
        // Index 0 is the common head, so the deletions fill 1 to 600 and the additions 601 to
        // 1200.
        for (std::size_t i = 1; i <= 600; ++i)
            QCOMPARE(ops[i].kind, LineDiffOp::Kind::Del);
        for (std::size_t i = 601; i <= 1200; ++i)
            QCOMPARE(ops[i].kind, LineDiffOp::Kind::Add);
    }

    void qmlFacade()
    {
        vorn::ui::ConflictDiff diff;
        // QML receives a list of maps, with the kind as a word and the line under "text". Index 0
        // is the unchanged "x".
        const QVariantList ops = diff.lineDiffOps(QStringLiteral("x\ny"), QStringLiteral("x\nz"));
        QCOMPARE(ops.size(), 3);
        QCOMPARE(ops[1].toMap().value("kind").toString(), QStringLiteral("del"));
        QCOMPARE(ops[2].toMap().value("kind").toString(), QStringLiteral("add"));
        QCOMPARE(ops[2].toMap().value("text").toString(), QStringLiteral("z"));
        // Two empty texts give an empty string here as well, so a dialog can tell that there is
        // nothing to show.
        QCOMPARE(diff.diffHtml(QString(), QString(), kAdd, kDel, kSame), QString());
    }
};

// Creates only a core application, so the test runs without a display.
QTEST_GUILESS_MAIN(TestConflictDiff)
#include "tst_conflict_diff.moc"
