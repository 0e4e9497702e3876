// Merging two versions of a page's text against their common version: block by block while the structure holds, both sides kept where they collide.

#include "MarkdownBlocks.h"
#include "TextDiff.h"
#include "three_way_merge.h"

#include <QTest>

using vorn::MergeResult;
using vorn::ui::TextDiff;
namespace markdown_blocks = vorn::ui::markdown_blocks;

namespace {

QString paragraphs(int count, const QString& prefix)
{
    QStringList blocks;
    for (int i = 0; i < count; ++i)
        blocks << QStringLiteral("%1 %2 with some words to make it a line").arg(prefix).arg(i);
    return blocks.join(QStringLiteral("\n\n")) + u'\n';
}

QString replaceBlock(const QString& page, int index, const QString& text)
{
    QStringList blocks = page.trimmed().split(QStringLiteral("\n\n"));
    blocks[index] = text;
    return blocks.join(QStringLiteral("\n\n")) + u'\n';
}

QStringList contents(const QString& page)
{
    QStringList out;
    for (const QVariant& block : markdown_blocks::parse(page))
        out << block.toMap().value("content").toString();
    return out;
}

} // namespace

class TestPageMerge : public QObject {
    Q_OBJECT

private slots:
    void trivialSides_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("ours");
        QTest::addColumn<QString>("theirs");
        QTest::addColumn<QString>("text");
        QTest::newRow("theirs unchanged") << "a\n" << "b\n" << "a\n" << "b\n";
        QTest::newRow("ours unchanged") << "a\n" << "a\n" << "c\n" << "c\n";
        QTest::newRow("same edit") << "a\n" << "x\n" << "x\n" << "x\n";
        QTest::newRow("emptied by the peer") << "a\n\nb\n" << "a\n\nb\n" << "" << "";
    }

    void trivialSides()
    {
        QFETCH(QString, base);
        QFETCH(QString, ours);
        QFETCH(QString, theirs);
        const QVariantMap result = TextDiff().mergePageText(base, ours, theirs);
        QCOMPARE(result.value("status").toInt(), int(MergeResult::kClean));
        QTEST(result.value("text").toString(), "text");
    }

    void editsOfDifferentBlocksMerge()
    {
        const QString base = QStringLiteral("# Title\n\nfirst\n\n- [ ] task\n\nlast\n");
        const QString ours = QStringLiteral("# Title\n\nfirst typed\n\n- [ ] task\n\nlast\n");
        const QString theirs = QStringLiteral("# Title\n\nfirst\n\n- [ ] task\n\nlast from peer\n");
        const QVariantMap result = TextDiff().mergePageText(base, ours, theirs);
        QCOMPARE(result.value("status").toInt(), int(MergeResult::kClean));
        QCOMPARE(result.value("text").toString(), QString("# Title\n\nfirst typed\n\n- [ ] task\n\nlast from peer\n"));
    }

    void oneLineEditedOnBothSidesKeepsBoth()
    {
        const QString base = QStringLiteral("intro\n\nshared line\n\noutro\n");
        const QString ours = QStringLiteral("intro\n\nshared line, mine\n\noutro\n");
        const QString theirs = QStringLiteral("intro\n\nshared line, theirs\n\noutro\n");
        const QVariantMap result = TextDiff().mergePageText(base, ours, theirs);
        QCOMPARE(result.value("status").toInt(), int(MergeResult::kConflict));
        // Both versions survive as blocks of their own, between marker paragraphs.
        QCOMPARE(contents(result.value("text").toString()),
                 (QStringList{"intro", "<<<<<<< ours", "shared line, mine", "=======", "shared line, theirs",
                              "\\>>>>>>> theirs", "outro"}));
    }

    void longPageMergesBlockByBlock()
    {
        // 2,000 blocks are beyond the line merge's table; the whole text
        // merges as cleanly as the blocks do.
        const QString base = paragraphs(2000, QStringLiteral("Block"));
        const QString ours = replaceBlock(base, 1, QStringLiteral("Block 1 typed here"));
        const QString theirs = replaceBlock(base, 1500, QStringLiteral("Block 1500 from the peer"));
        const QByteArray b = base.toUtf8();
        const QByteArray o = ours.toUtf8();
        const QByteArray t = theirs.toUtf8();
        QCOMPARE(vorn::three_way_merge_text(b.toStdString(), o.toStdString(), t.toStdString()).status,
                 MergeResult::kClean);

        const QVariantMap result = TextDiff().mergePageText(base, ours, theirs);
        QCOMPARE(result.value("status").toInt(), int(MergeResult::kClean));
        const QStringList merged = contents(result.value("text").toString());
        QCOMPARE(merged.size(), 2000);
        QCOMPARE(merged.at(1), QString("Block 1 typed here"));
        QCOMPARE(merged.at(1500), QString("Block 1500 from the peer"));
        QCOMPARE(merged.at(1999), QString("Block 1999 with some words to make it a line"));
    }

    void structureChangeUsesTheLineMerge()
    {
        const QString base = QStringLiteral("a\n\nb\n\nc\n");
        const QString ours = QStringLiteral("a\n\nb\n\nnew block\n\nc\n");
        const QString theirs = QStringLiteral("a changed\n\nb\n\nc\n");
        const QVariantMap result = TextDiff().mergePageText(base, ours, theirs);
        QCOMPARE(result.value("status").toInt(), int(MergeResult::kClean));
        QCOMPARE(result.value("text").toString(), QString("a changed\n\nb\n\nnew block\n\nc\n"));
    }

    void lineConflictMarkersStandAlone()
    {
        const QString base = QStringLiteral("a\n\nb\n");
        const QString ours = QStringLiteral("a\n\nb mine\n\nextra\n");
        const QString theirs = QStringLiteral("a\n\nb theirs\n");
        const QVariantMap result = TextDiff().mergePageText(base, ours, theirs);
        QCOMPARE(result.value("status").toInt(), int(MergeResult::kConflict));
        const QStringList blocks = contents(result.value("text").toString());
        QVERIFY(blocks.contains("<<<<<<< ours"));
        QVERIFY(blocks.contains("b mine"));
        QVERIFY(blocks.contains("b theirs"));
        QVERIFY(blocks.contains("\\>>>>>>> theirs"));
        for (const QVariant& block : markdown_blocks::parse(result.value("text").toString()))
            QCOMPARE(block.toMap().value("blockType").toString(), QString("paragraph"));
    }

    void fallbackKeepsBothWholeTexts()
    {
        // Different structure, and every block changed on a page too long
        // for the line merge to diff in time.
        const QString base = paragraphs(15000, QStringLiteral("Base"));
        const QString ours = paragraphs(15001, QStringLiteral("Mine"));
        const QString theirs = paragraphs(14999, QStringLiteral("Theirs"));
        const QVariantMap result = TextDiff().mergePageText(base, ours, theirs);
        QCOMPARE(result.value("status").toInt(), int(MergeResult::kFallback));
        const QStringList blocks = contents(result.value("text").toString());
        QCOMPARE(blocks.size(), 15001 + 14999 + 3);
        QCOMPARE(blocks.first(), QString("<<<<<<< ours"));
        QCOMPARE(blocks.at(15001 + 1), QString("======="));
        QCOMPARE(blocks.last(), QString("\\>>>>>>> theirs"));
    }
};

QTEST_GUILESS_MAIN(TestPageMerge)
#include "tst_page_merge.moc"
