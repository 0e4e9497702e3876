// Three-way merge of page text: clean merges, conflict blocks, the size fallback, and agreement with git on edits far apart,
// within the line table and beyond it.
#include "three_way_merge.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using vorn::MergeResult;

namespace {

// The view points into the array, so the array must stay alive and unchanged while the merge reads
// it.
std::string_view view(const QByteArray& bytes)
{
    return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The number makes each line distinct within one text, and the prefix keeps texts with different
// prefixes free of common lines.
QByteArray numbered(int count, const char* prefix)
{
    QByteArrayList lines;
    for (int i = 0; i < count; ++i)
        lines << QByteArray(prefix) + QByteArray::number(i);
    return lines.join('\n');
}

// Three texts where ours and theirs change regions of the base at least
// five unchanged lines apart, so any line merge tool agrees on the result.
struct FarApartEdits {
    QByteArray base, ours, theirs;
    QByteArrayList added;   // lines either side brought in
    QByteArrayList removed; // base lines either side took out
};

// Works in three steps: choose regions of the base with gaps between them, write a base of unique
// lines, then build each side by copying the base and applying only the regions that belong to it.
FarApartEdits far_apart_edits(QRandomGenerator& rng, int round)
{
    enum Kind { Replace, Insert, Delete };
    struct Region {
        // Side 0 is ours and 1 is theirs; start and length count base lines. The newLines count
        // has no effect on a Delete.
        int side, start, length, kind, newLines;
    };
    QList<Region> regions;
    // Starting at 1 to 3 leaves at least the first line unchanged, so there is common text before
    // the first edit.
    int pos = 1 + int(rng.bounded(3));
    const int count = 2 + int(rng.bounded(5));
    for (int r = 0; r < count; ++r) {
        // The first region picks a side at random and each later one takes the opposite side. With
        // at least two regions, both sides are sure to have changes.
        Region region{r % 2 == 0 ? int(rng.bounded(2)) : 1 - regions.last().side, pos, 1 + int(rng.bounded(3)),
                      int(rng.bounded(3)), 1 + int(rng.bounded(3))};
        regions << region;
        // Leaves 5 to 12 untouched lines. A region at 2 with length 3 puts the next one at 10 or
        // later.
        pos += region.length + 5 + int(rng.bounded(8));
    }
    // The gap after the last region is already part of pos, so the base ends with at least five
    // unchanged lines.
    const int n = pos + int(rng.bounded(4));

    QByteArrayList base;
    // The index makes every line unique and the random suffix keeps lines from looking alike, so
    // there is only one way to line up the texts and no tie on which two tools could differ.
    for (int i = 0; i < n; ++i)
        base << "r" + QByteArray::number(round) + " base " + QByteArray::number(i) + " "
                + QByteArray::number(rng.generate(), 36);

    FarApartEdits out;
    QByteArrayList sides[2];
    for (int side = 0; side < 2; ++side) {
        const QByteArray name = side == 0 ? "ours" : "theirs";
        for (int i = 0; i < n; ++i) {
            // Regions do not overlap, so at most one of them covers a given line on this side.
            const Region* hit = nullptr;
            for (const Region& r : regions) {
                if (r.side == side && i >= r.start && i < r.start + r.length)
                    hit = &r;
            }
            // New lines are written once, on reaching the first line of the region and before that
            // base line is dealt with. A Replace then drops its base lines below, while an Insert
            // keeps them.
            if (hit && i == hit->start && hit->kind != Delete) {
                for (int k = 0; k < hit->newLines; ++k) {
                    // Side, base index and counter together make each new line unique, so finding
                    // it in the merged text proves that this very edit arrived.
                    const QByteArray line = name + " new " + QByteArray::number(i) + "." + QByteArray::number(k);
                    sides[side] << line;
                    out.added << line;
                }
            }
            // Replace and Delete both drop the base lines of the region. They are recorded so that
            // the test can check that none of them comes back.
            if (hit && hit->kind != Insert) {
                out.removed << base[i];
                continue;
            }
            sides[side] << base[i];
        }
    }
    // Every text ends with a line feed, the form git expects of its files.
    out.base = base.join('\n') + '\n';
    out.ours = sides[0].join('\n') + '\n';
    out.theirs = sides[1].join('\n') + '\n';
    return out;
}

// Succeeds only when all bytes were accepted. The file is closed when f goes out of scope, which
// flushes it before git reads it, and no text mode is set, so line feeds stay as they are.
bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Kilobytes of a /proc/self/status field; 0 where there is none.
qint64 status_kb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // The colon makes the match cover the whole field name and not just the start of a longer one.
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        // A line such as "VmRSS:   1234 kB" is cut to "1234 kB" and then to 1234. If no number
        // follows the name, the result is 0.
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// What git merge-file makes of the three texts; null when git is missing.
QByteArray git_merge(const QByteArray& base, const QByteArray& ours, const QByteArray& theirs, int* exitCode)
{
    // The result is also null when a file cannot be written or git does not finish in time. The
    // exit code is set only after the process has ended, so callers give it a starting value.
    const QString git = QStandardPaths::findExecutable(QStringLiteral("git"));
    if (git.isEmpty())
        return {};
    QTemporaryDir dir;
    const QString basePath = dir.filePath("base.txt");
    const QString oursPath = dir.filePath("ours.txt");
    const QString theirsPath = dir.filePath("theirs.txt");
    if (!write_file(basePath, base) || !write_file(oursPath, ours) || !write_file(theirsPath, theirs))
        return {};
    // An empty home directory and no system configuration keep the settings of the machine, such
    // as a different conflict style, from changing git's output.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", dir.path());
    env.insert("GIT_CONFIG_NOSYSTEM", "1");
    QProcess process;
    process.setProcessEnvironment(env);
    // With -p the result goes to standard output and the files stay as they are. The base belongs
    // in the middle; another order would merge different texts.
    process.start(git, {"merge-file", "-p", oursPath, basePath, theirsPath});
    if (!process.waitForFinished(60000))
        return {};
    *exitCode = process.exitCode();
    return process.readAllStandardOutput();
}

} // namespace

// Small tables pin the rules for single lines and conflict blocks, random and large texts are
// compared with git, and the last slots cover merging without a base and texts that are too
// different.
class TestThreeWayMerge : public QObject {
    Q_OBJECT
private slots:
    // Status 0 is a clean merge and 1 a conflict. The text is compared byte for byte, so these
    // rows also fix which side comes first.
    void merge_data()
    {
        QTest::addColumn<QByteArray>("base");
        QTest::addColumn<QByteArray>("ours");
        QTest::addColumn<QByteArray>("theirs");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("text");
        // Equal sides are returned as they are, carriage returns included, without a line merge.
        QTest::newRow("same change on both sides") << QByteArray("a") << QByteArray("b\r\nc") << QByteArray("b\r\nc")
                                                   << 0 << QByteArray("b\r\nc");
        // When one side equals the base, the other side is the answer byte for byte, so its CR LF
        // endings survive. They are dropped only when lines really have to be merged, as a later
        // row shows.
        QTest::newRow("only theirs changed") << QByteArray("a\r\nb") << QByteArray("a\r\nb") << QByteArray("x\r\ny")
                                             << 0 << QByteArray("x\r\ny");
        QTest::newRow("only ours changed") << QByteArray("a\r\nb") << QByteArray("x\r\ny") << QByteArray("a\r\nb")
                                           << 0 << QByteArray("x\r\ny");
        QTest::newRow("different lines changed") << QByteArray("a\nb\nc") << QByteArray("a\nB\nc")
                                                 << QByteArray("a\nb\nC") << 0 << QByteArray("a\nB\nC");
        QTest::newRow("same line changed apart")
            << QByteArray("a") << QByteArray("b") << QByteArray("c") << 1
            << QByteArray("<<<<<<< ours\nb\n=======\nc\n>>>>>>> theirs");
        // Both sides add X at the same place, and it appears once. Y comes from theirs alone and
        // is kept as an ordinary insertion.
        QTest::newRow("equal insertion merged once") << QByteArray("a\nb") << QByteArray("a\nX\nb")
                                                     << QByteArray("a\nX\nb\nY") << 0 << QByteArray("a\nX\nb\nY");
        // Ours takes out line b while theirs rewrites it. The rewritten line is kept and there is
        // no conflict, so a deletion does not discard the other side's new text.
        QTest::newRow("deletion against change") << QByteArray("a\nb\nc") << QByteArray("a\nc")
                                                 << QByteArray("a\nB\nc") << 0 << QByteArray("a\nB\nc");
        // Both additions are kept without a conflict, theirs before ours. The row with appends at
        // the end follows the same order.
        QTest::newRow("different insertions at one place")
            << QByteArray("a\nc") << QByteArray("a\nY\nc") << QByteArray("a\nX\nc") << 0
            << QByteArray("a\nX\nY\nc");
        QTest::newRow("a changed line keeps its place before the other side's insertion")
            << QByteArray("a\nb\nc") << QByteArray("a\nb\nY\nc") << QByteArray("a\nB\nc") << 0
            << QByteArray("a\nB\nY\nc");
        // Ours adds X right after its version of the changed line, so X goes into the block with B
        // and does not stand outside as a separate insertion.
        QTest::newRow("one line changed on both sides, one side also adding")
            << QByteArray("a\nb") << QByteArray("a\nB\nX") << QByteArray("a\nb2") << 1
            << QByteArray("a\n<<<<<<< ours\nB\nX\n=======\nb2\n>>>>>>> theirs");
        // Only theirs changes c, but the next line d is changed by both, so C is drawn into the
        // block. A stays outside because the unchanged b lies between them.
        QTest::newRow("a changed line joins the conflict next to it")
            << QByteArray("a\nb\nc\nd\ne") << QByteArray("A\nb\nc\nX\ne") << QByteArray("a\nb\nC\nY\ne") << 1
            << QByteArray("A\nb\n<<<<<<< ours\nX\n=======\nC\nY\n>>>>>>> theirs\ne");
        QTest::newRow("both delete the same line") << QByteArray("a\nb\nc") << QByteArray("a\nc")
                                                   << QByteArray("a\nc\nd") << 0 << QByteArray("a\nc\nd");
        QTest::newRow("carriage returns dropped when merging")
            << QByteArray("a\r\nb") << QByteArray("A\r\nb") << QByteArray("a\r\nB") << 0 << QByteArray("A\nB");
        QTest::newRow("appends at the end of both") << QByteArray("a") << QByteArray("a\ny") << QByteArray("a\nx")
                                                    << 0 << QByteArray("a\nx\ny");
        // The words "b one two" occur in order within theirs, so the longer line contains both
        // edits and is taken without a conflict.
        QTest::newRow("both typed on at the end of one line")
            << QByteArray("a\nb one\nc") << QByteArray("a\nb one two\nc")
            << QByteArray("a\nb one two three four\nc") << 0 << QByteArray("a\nb one two three four\nc");
        // Words are compared whole. As plain characters "b w1" begins "b w10", and without this
        // rule the edit made by ours would be lost.
        QTest::newRow("a word that only begins the other side's word is not held")
            << QByteArray("a\nb\nc") << QByteArray("a\nb w1\nc") << QByteArray("a\nb w10\nc") << 1
            << QByteArray("a\n<<<<<<< ours\nb w1\n=======\nb w10\n>>>>>>> theirs\nc");
        // The words need not be adjacent: "buy", "milk" and "today" appear in that order in ours,
        // with "fresh" between the first two.
        QTest::newRow("one side's line holds the other's words in order")
            << QByteArray("a\nbuy milk\nc") << QByteArray("a\nbuy fresh milk today please\nc")
            << QByteArray("a\nbuy milk today\nc") << 0 << QByteArray("a\nbuy fresh milk today please\nc");
        // The words "buy milk" are in order within theirs, yet ours removed "now", a word of the
        // base. Taking the longer line would silently undo that removal, so it is a conflict.
        QTest::newRow("a word of the base taken out on the shorter side")
            << QByteArray("a\nbuy milk now\nc") << QByteArray("a\nbuy milk\nc")
            << QByteArray("a\nbuy milk now please\nc") << 1
            << QByteArray("a\n<<<<<<< ours\nbuy milk\n=======\nbuy milk now please\n>>>>>>> theirs\nc");
        QTest::newRow("neither line holds the other")
            << QByteArray("a\nb\nc") << QByteArray("a\nb x\nc") << QByteArray("a\nb y\nc") << 1
            << QByteArray("a\n<<<<<<< ours\nb x\n=======\nb y\n>>>>>>> theirs\nc");
        // The empty text is one empty line, which takes the place of the
        // base's lines, before theirs' new line.
        QTest::newRow("all of the base emptied on one side")
            << QByteArray("a\nb") << QByteArray("") << QByteArray("a\nb\nc") << 0 << QByteArray("\nc");
    }
    void merge()
    {
        QFETCH(QByteArray, base);
        QFETCH(QByteArray, ours);
        QFETCH(QByteArray, theirs);
        QFETCH(int, status);
        QFETCH(QByteArray, text);
        // No marker style is given, so conflicts come out as plain marker lines. pageBlockMarkers
        // covers the other style.
        const MergeResult result = vorn::three_way_merge_text(view(base), view(ours), view(theirs));
        QCOMPARE(result.status, status);
        QCOMPARE(QByteArray::fromStdString(result.text), text);
    }

    // For page text each marker stands apart as a paragraph, the closing
    // one escaped; inside a code fence the markers stay plain lines.
    void pageBlockMarkers_data()
    {
        QTest::addColumn<QByteArray>("base");
        QTest::addColumn<QByteArray>("ours");
        QTest::addColumn<QByteArray>("theirs");
        QTest::addColumn<QByteArray>("text");
        // In Markdown a row of equals signs directly under text makes that text a heading, and a
        // leading > starts a quote. The blank lines and the backslash keep both markers plain
        // paragraphs.
        QTest::newRow("whole page") << QByteArray("a\n") << QByteArray("b\n") << QByteArray("c\n")
                                    << QByteArray("<<<<<<< ours\n\nb\n\n=======\n\nc\n\n\\>>>>>>> theirs\n");
        // The blank lines that already surround the changed block are used again, so none is
        // doubled before the first marker or after the last.
        QTest::newRow("between blocks") << QByteArray("x\n\na\n\ny\n") << QByteArray("x\n\nb\n\ny\n")
                                        << QByteArray("x\n\nc\n\ny\n")
                                        << QByteArray("x\n\n<<<<<<< ours\n\nb\n\n=======\n\nc\n\n\\>>>>>>> theirs\n\ny\n");
        // Here x and y touch the changed line, so blank lines are added on the outside as well.
        // The result has the same form as in the row above.
        QTest::newRow("inside a paragraph") << QByteArray("x\na\ny\n") << QByteArray("x\nb\ny\n") << QByteArray("x\nc\ny\n")
                                            << QByteArray("x\n\n<<<<<<< ours\n\nb\n\n=======\n\nc\n\n\\>>>>>>> theirs\n\ny\n");
        // Inside a fence text is shown literally, so an added blank line or backslash would become
        // part of the code.
        QTest::newRow("inside code") << QByteArray("```\na\n```\n") << QByteArray("```\nb\n```\n")
                                     << QByteArray("```\nc\n```\n")
                                     << QByteArray("```\n<<<<<<< ours\nb\n=======\nc\n>>>>>>> theirs\n```\n");
    }

    void pageBlockMarkers()
    {
        QFETCH(QByteArray, base);
        QFETCH(QByteArray, ours);
        QFETCH(QByteArray, theirs);
        const MergeResult result =
            vorn::three_way_merge_text(view(base), view(ours), view(theirs), vorn::ConflictMarkers::PageBlocks);
        // Every row is a conflict, because the two sides change the same single line in different
        // ways. Just the layout of the markers varies.
        QCOMPARE(result.status, MergeResult::kConflict);
        QTEST(QByteArray::fromStdString(result.text), "text");
    }

    // Cells are counted as lines plus one on each side: 1,001 x 2,001 = 2,003,001 is over
    // 2,000,000 and 1,000 x 2,000 is exactly on it. Both have to merge cleanly, so passing the
    // limit alone does not cause the fallback.
    void sizeLimit_data()
    {
        QTest::addColumn<int>("baseLines");
        QTest::addColumn<int>("largeLines");
        QTest::addColumn<bool>("otherEqualsBase");
        QTest::addColumn<int>("status");
        QTest::newRow("1,001 x 2,001 cells") << 1000 << 2000 << false << int(MergeResult::kClean);
        QTest::newRow("exactly 2,000,000 cells") << 999 << 1999 << false << int(MergeResult::kClean);
        QTest::newRow("over the limit, other side unchanged") << 1000 << 2000 << true << int(MergeResult::kClean);
    }
    void sizeLimit()
    {
        QFETCH(int, baseLines);
        QFETCH(int, largeLines);
        QFETCH(bool, otherEqualsBase);
        QFETCH(int, status);
        const QByteArray base = numbered(baseLines, "line ");
        const QByteArray theirs = base + '\n' + numbered(largeLines - baseLines, "theirs ");
        QByteArray ours = base;
        if (!otherEqualsBase)
            ours.replace("line 5\n", "line five\n");
        const MergeResult result = vorn::three_way_merge_text(view(base), view(ours), view(theirs));
        QCOMPARE(result.status, status);
        // With ours equal to the base, the result has to be theirs unchanged, whatever the number
        // of cells.
        if (otherEqualsBase) {
            QCOMPARE(QByteArray::fromStdString(result.text), theirs);
        } else if (status == MergeResult::kClean) {
            QByteArray expected = theirs;
            expected.replace("line 5\n", "line five\n");
            QCOMPARE(QByteArray::fromStdString(result.text), expected);
        }
    }

    // Edits far apart merge cleanly, keep both sides' work and give exactly
    // what git merge-file gives for the same three files.
    void farApartEditsMatchGit()
    {
        const QString git = QStandardPaths::findExecutable(QStringLiteral("git"));
        if (git.isEmpty())
            QSKIP("git is not on PATH: cannot compare with git merge-file");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString basePath = dir.filePath("base.txt");
        const QString oursPath = dir.filePath("ours.txt");
        const QString theirsPath = dir.filePath("theirs.txt");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", dir.path());
        env.insert("GIT_CONFIG_NOSYSTEM", "1");

        // The fixed seed gives the same 150 cases on each run, so a failing round can be repeated.
        QRandomGenerator rng(7321);
        for (int round = 0; round < 150; ++round) {
            const FarApartEdits edits = far_apart_edits(rng, round);
            const MergeResult ours = vorn::three_way_merge_text(view(edits.base), view(edits.ours), view(edits.theirs));
            const QByteArray merged = QByteArray::fromStdString(ours.text);
            const QString where = QStringLiteral("round %1").arg(round);
            QVERIFY2(ours.status == MergeResult::kClean, qPrintable(where));
            const QByteArrayList lines = merged.split('\n');
            // These checks do not depend on git. They name the line that was lost or wrongly kept,
            // where the comparison at the end only says that the texts differ.
            for (const QByteArray& line : edits.added)
                QVERIFY2(lines.contains(line), qPrintable(where + ": missing " + line));
            for (const QByteArray& line : edits.removed)
                QVERIFY2(!lines.contains(line), qPrintable(where + ": kept " + line));

            // The same three paths are used in each round. Opening for writing truncates, so
            // nothing of a longer earlier text remains.
            QVERIFY(write_file(basePath, edits.base));
            QVERIFY(write_file(oursPath, edits.ours));
            QVERIFY(write_file(theirsPath, edits.theirs));
            QProcess process;
            process.setProcessEnvironment(env);
            process.start(git, {"merge-file", "-p", oursPath, basePath, theirsPath});
            QVERIFY2(process.waitForFinished(10000), qPrintable(where));
            // For merge-file, 0 means a merge without conflicts. It is checked before the output,
            // since a conflict would also print text.
            QCOMPARE(process.exitCode(), 0);
            QVERIFY2(process.readAllStandardOutput() == merged, qPrintable(where));
        }
    }

    // Beyond the line table: edits far apart still merge as git merges them,
    // edits of the same lines still conflict, and a page of 100,000 lines
    // takes memory in proportion to its lines, not a table of their squares.
    void largeTexts_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("overlapping");
        QTest::newRow("10,000 lines, far apart") << 10000 << false;
        QTest::newRow("10,000 lines, the same line") << 10000 << true;
        QTest::newRow("100,000 lines, far apart") << 100000 << false;
        QTest::newRow("100,000 lines, the same line") << 100000 << true;
    }
    void largeTexts()
    {
        QFETCH(int, lines);
        QFETCH(bool, overlapping);
        // Seeding with the line count gives the two rows of one size the same base, so they differ
        // only in the edits made by theirs.
        QRandomGenerator rng(lines);
        QByteArrayList base;
        for (int i = 0; i < lines; ++i)
            base << "base " + QByteArray::number(i) + " " + QByteArray::number(rng.generate(), 36);
        QByteArrayList ours = base;
        QByteArrayList theirs = base;
        ours[100] = "ours changed this line";
        ours.insert(lines / 2, "ours inserted this line");
        if (overlapping) {
            theirs[100] = "theirs changed this line";
        } else {
            // Set before the removal at lines / 3, which shifts all later lines up by one. The
            // other order would change a different base line.
            theirs[lines - 100] = "theirs changed this line";
            theirs.removeAt(lines / 3);
        }
        const QByteArray b = base.join('\n') + '\n';
        const QByteArray o = ours.join('\n') + '\n';
        const QByteArray t = theirs.join('\n') + '\n';

        // On Linux, writing 5 to this file resets the recorded peak memory of the process. QFile
        // may buffer the byte, so the file is closed before memory is read. Where this fails, the
        // memory check is left out, as the peak could come from an earlier row.
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        const bool peakResets = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
        clear.close();
        const qint64 before = status_kb("VmRSS");
        const MergeResult result = vorn::three_way_merge_text(view(b), view(o), view(t));
        // The peak during the merge minus the memory in use before it. A table for 100,000 lines
        // would take 10^10 bits, about 1.25 GB, against the 64 MB allowed below.
        const qint64 grown = status_kb("VmHWM") - before;

        const QByteArray merged = QByteArray::fromStdString(result.text);
        QCOMPARE(result.status, overlapping ? MergeResult::kConflict : MergeResult::kClean);
        QVERIFY(merged.contains("ours inserted this line"));
        if (overlapping) {
            QVERIFY(merged.contains("<<<<<<< ours\nours changed this line\n=======\ntheirs changed this line\n"
                                    ">>>>>>> theirs\n"));
        } else {
            QVERIFY(merged.contains("theirs changed this line"));
            // The line that theirs removed has to be gone. Its index and random suffix make it
            // unique, so no other line can match.
            QVERIFY(!merged.contains(base[lines / 3] + '\n'));
        }
        // The texts are a few MB; a line table for them would hold lines^2 bits.
        if (peakResets)
            QVERIFY2(grown < 64 * 1024, qPrintable(QStringLiteral("%1 KB").arg(grown)));

        int exitCode = -1;
        const QByteArray git = git_merge(b, o, t, &exitCode);
        if (git.isNull())
            QSKIP("git is not on PATH: cannot compare with git merge-file");
        // Without overlap the two results must be equal byte for byte. With it only the exit code
        // is compared, where 1 means one conflict, because the marker lines of the two tools need
        // not match.
        if (!overlapping) {
            QCOMPARE(exitCode, 0);
            QVERIFY(git == merged);
        } else {
            QCOMPARE(exitCode, 1);
        }
    }

    // Texts too different to diff in time still come back whole, as the
    // fallback the caller must not apply on its own.
    // Without a known base every line of either side stays; only equal
    // sides are clean.
    void keepingBoth_data()
    {
        QTest::addColumn<QByteArray>("ours");
        QTest::addColumn<QByteArray>("theirs");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("equal sides") << QByteArray("a\nb") << QByteArray("a\nb") << 0 << QByteArray("a\nb");
        // Theirs already has each line of ours in the same order, so nothing has to be decided and
        // the status is clean.
        QTest::newRow("a side that holds every line of the other is the merge")
            << QByteArray("a\nc") << QByteArray("a\nb\nc") << 0 << QByteArray("a\nb\nc");
        // The text has both additions and no markers, yet the status is 1. Without a base there is
        // no telling whether x was added by one side or deleted by the other, so callers must read
        // the status and not look for markers.
        QTest::newRow("lines added apart") << QByteArray("x\na\nb") << QByteArray("a\nb\ny") << 1
                                           << QByteArray("x\na\nb\ny");
        QTest::newRow("a line changed on both sides comes in both forms")
            << QByteArray("a\nB\nc") << QByteArray("a\nb2\nc") << 1
            << QByteArray("a\n<<<<<<< ours\nB\n=======\nb2\n>>>>>>> theirs\nc");
        // The same word rule as in the three-way merge picks the longer line, but here the status
        // stays 1.
        QTest::newRow("a line one side only added to comes once, the fuller")
            << QByteArray("a\nB one\nc") << QByteArray("a\nB one two\nc") << 1 << QByteArray("a\nB one two\nc");
        QTest::newRow("nothing shared") << QByteArray("x") << QByteArray("y") << 1
                                        << QByteArray("<<<<<<< ours\nx\n=======\ny\n>>>>>>> theirs");
    }
    void keepingBoth()
    {
        QFETCH(QByteArray, ours);
        QFETCH(QByteArray, theirs);
        QFETCH(int, status);
        QFETCH(QByteArray, text);
        const MergeResult result = vorn::merge_text_keeping_both(view(ours), view(theirs));
        QCOMPARE(result.status, status);
        QCOMPARE(QByteArray::fromStdString(result.text), text);
    }

    // The three texts share no line, which is the most work a diff can have, and 30,001 x 30,001
    // cells, about 900 million, are far beyond the table. largeTexts has more lines but few
    // differences and still merges.
    void nearlyEveryLineChangedFallsBack()
    {
        const QByteArray base = numbered(30000, "base ");
        const QByteArray ours = numbered(30000, "ours ");
        const QByteArray theirs = numbered(30000, "theirs ");
        const MergeResult result = vorn::three_way_merge_text(view(base), view(ours), view(theirs));
        QCOMPARE(result.status, MergeResult::kFallback);
        // Finding the last line of theirs shows that the fallback text reaches the end of that
        // side and was not cut off when the diff was given up.
        QVERIFY(QByteArray::fromStdString(result.text).contains("theirs 29999"));
    }
};

// The slots need no window, only an application object for QProcess and the paths, so the main
// function without a GUI is used.
QTEST_GUILESS_MAIN(TestThreeWayMerge)
#include "tst_threewaymerge.moc"
