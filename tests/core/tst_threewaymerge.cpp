// Three-way merge of page text: clean merges, conflict blocks, the size fallback, and agreement with git on edits far apart.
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

std::string_view view(const QByteArray& bytes)
{
    return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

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

FarApartEdits far_apart_edits(QRandomGenerator& rng, int round)
{
    enum Kind { Replace, Insert, Delete };
    struct Region {
        int side, start, length, kind, newLines;
    };
    QList<Region> regions;
    int pos = 1 + int(rng.bounded(3));
    const int count = 2 + int(rng.bounded(5));
    for (int r = 0; r < count; ++r) {
        Region region{r % 2 == 0 ? int(rng.bounded(2)) : 1 - regions.last().side, pos, 1 + int(rng.bounded(3)),
                      int(rng.bounded(3)), 1 + int(rng.bounded(3))};
        regions << region;
        pos += region.length + 5 + int(rng.bounded(8));
    }
    const int n = pos + int(rng.bounded(4));

    QByteArrayList base;
    for (int i = 0; i < n; ++i)
        base << "r" + QByteArray::number(round) + " base " + QByteArray::number(i) + " "
                + QByteArray::number(rng.generate(), 36);

    FarApartEdits out;
    QByteArrayList sides[2];
    for (int side = 0; side < 2; ++side) {
        const QByteArray name = side == 0 ? "ours" : "theirs";
        for (int i = 0; i < n; ++i) {
            const Region* hit = nullptr;
            for (const Region& r : regions) {
                if (r.side == side && i >= r.start && i < r.start + r.length)
                    hit = &r;
            }
            if (hit && i == hit->start && hit->kind != Delete) {
                for (int k = 0; k < hit->newLines; ++k) {
                    const QByteArray line = name + " new " + QByteArray::number(i) + "." + QByteArray::number(k);
                    sides[side] << line;
                    out.added << line;
                }
            }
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

bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

class TestThreeWayMerge : public QObject {
    Q_OBJECT
private slots:
    void merge_data()
    {
        QTest::addColumn<QByteArray>("base");
        QTest::addColumn<QByteArray>("ours");
        QTest::addColumn<QByteArray>("theirs");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("same change on both sides") << QByteArray("a") << QByteArray("b\r\nc") << QByteArray("b\r\nc")
                                                   << 0 << QByteArray("b\r\nc");
        QTest::newRow("only theirs changed") << QByteArray("a\r\nb") << QByteArray("a\r\nb") << QByteArray("x\r\ny")
                                             << 0 << QByteArray("x\r\ny");
        QTest::newRow("only ours changed") << QByteArray("a\r\nb") << QByteArray("x\r\ny") << QByteArray("a\r\nb")
                                           << 0 << QByteArray("x\r\ny");
        QTest::newRow("different lines changed") << QByteArray("a\nb\nc") << QByteArray("a\nB\nc")
                                                 << QByteArray("a\nb\nC") << 0 << QByteArray("a\nB\nC");
        QTest::newRow("same line changed apart")
            << QByteArray("a") << QByteArray("b") << QByteArray("c") << 1
            << QByteArray("<<<<<<< ours\nb\n=======\nc\n>>>>>>> theirs");
        QTest::newRow("equal insertion merged once") << QByteArray("a\nb") << QByteArray("a\nX\nb")
                                                     << QByteArray("a\nX\nb\nY") << 0 << QByteArray("a\nX\nb\nY");
        QTest::newRow("deletion against change") << QByteArray("a\nb\nc") << QByteArray("a\nc")
                                                 << QByteArray("a\nB\nc") << 0 << QByteArray("a\nB\nc");
        QTest::newRow("different insertions at one place")
            << QByteArray("a\nc") << QByteArray("a\nX\nc") << QByteArray("a\nY\nc") << 1
            << QByteArray("a\n<<<<<<< ours\nX\n=======\nY\n>>>>>>> theirs\nc");
        QTest::newRow("a changed line joins the conflict next to it")
            << QByteArray("a\nb\nc\nd\ne") << QByteArray("A\nb\nc\nX\ne") << QByteArray("a\nb\nC\nY\ne") << 1
            << QByteArray("A\nb\n<<<<<<< ours\nX\n=======\nC\nY\n>>>>>>> theirs\ne");
        QTest::newRow("both delete the same line") << QByteArray("a\nb\nc") << QByteArray("a\nc")
                                                   << QByteArray("a\nc\nd") << 0 << QByteArray("a\nc\nd");
        QTest::newRow("carriage returns dropped when merging")
            << QByteArray("a\r\nb") << QByteArray("A\r\nb") << QByteArray("a\r\nB") << 0 << QByteArray("A\nB");
        QTest::newRow("appends at the end of both") << QByteArray("a") << QByteArray("a\nx") << QByteArray("a\ny")
                                                    << 1 << QByteArray("a\n<<<<<<< ours\nx\n=======\ny\n>>>>>>> theirs");
        // The empty text is one empty line, which meets theirs' new line.
        QTest::newRow("all of the base emptied on one side")
            << QByteArray("a\nb") << QByteArray("") << QByteArray("a\nb\nc") << 1
            << QByteArray("<<<<<<< ours\n\n=======\nc\n>>>>>>> theirs");
    }
    void merge()
    {
        QFETCH(QByteArray, base);
        QFETCH(QByteArray, ours);
        QFETCH(QByteArray, theirs);
        QFETCH(int, status);
        QFETCH(QByteArray, text);
        const MergeResult result = vorn::three_way_merge_text(view(base), view(ours), view(theirs));
        QCOMPARE(result.status, status);
        QCOMPARE(QByteArray::fromStdString(result.text), text);
    }

    void sizeLimit_data()
    {
        QTest::addColumn<int>("baseLines");
        QTest::addColumn<int>("largeLines");
        QTest::addColumn<bool>("otherEqualsBase");
        QTest::addColumn<int>("status");
        QTest::newRow("1,001 x 2,001 cells") << 1000 << 2000 << false << int(MergeResult::kFallback);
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

        QRandomGenerator rng(7321);
        for (int round = 0; round < 150; ++round) {
            const FarApartEdits edits = far_apart_edits(rng, round);
            const MergeResult ours = vorn::three_way_merge_text(view(edits.base), view(edits.ours), view(edits.theirs));
            const QByteArray merged = QByteArray::fromStdString(ours.text);
            const QString where = QStringLiteral("round %1").arg(round);
            QVERIFY2(ours.status == MergeResult::kClean, qPrintable(where));
            const QByteArrayList lines = merged.split('\n');
            for (const QByteArray& line : edits.added)
                QVERIFY2(lines.contains(line), qPrintable(where + ": missing " + line));
            for (const QByteArray& line : edits.removed)
                QVERIFY2(!lines.contains(line), qPrintable(where + ": kept " + line));

            QVERIFY(write_file(basePath, edits.base));
            QVERIFY(write_file(oursPath, edits.ours));
            QVERIFY(write_file(theirsPath, edits.theirs));
            QProcess process;
            process.setProcessEnvironment(env);
            process.start(git, {"merge-file", "-p", oursPath, basePath, theirsPath});
            QVERIFY2(process.waitForFinished(10000), qPrintable(where));
            QCOMPARE(process.exitCode(), 0);
            QVERIFY2(process.readAllStandardOutput() == merged, qPrintable(where));
        }
    }
};

QTEST_GUILESS_MAIN(TestThreeWayMerge)
#include "tst_threewaymerge.moc"
