// Merging two versions of a page's text against their common version: block by block while the structure holds, both sides kept where they collide.

#include "MarkdownBlocks.h"
#include "TextDiff.h"
#include "three_way_merge.h"

#include <QTest>

using vorn::MergeResult;
using vorn::ui::TextDiff;
namespace markdown_blocks = vorn::ui::markdown_blocks;

namespace {

// Block i carries the number i, so tests can find a block by its index. Blocks are separated by an
// empty line and the page ends with one line feed, the form in which the block writer leaves a
// page.
QString paragraphs(int count, const QString& prefix)
{
    QStringList blocks;
    for (int i = 0; i < count; ++i)
        blocks << QStringLiteral("%1 %2 with some words to make it a line").arg(prefix).arg(i);
    return blocks.join(QStringLiteral("\n\n")) + u'\n';
}

// The index counts from 0 and must lie within the page. This works only for pages whose blocks
// hold no empty line themselves, since it splits at each one. Trimming first keeps the final line
// feed out of the last block, and it is added back at the end.
QString replaceBlock(const QString& page, int index, const QString& text)
{
    QStringList blocks = page.trimmed().split(QStringLiteral("\n\n"));
    blocks[index] = text;
    return blocks.join(QStringLiteral("\n\n")) + u'\n';
}

// Reduces a page to the contents of its blocks, so tests can compare order and text without
// depending on how each block is written.
QStringList contents(const QString& page)
{
    QStringList out;
    for (const QVariant& block : markdown_blocks::parse(page))
        out << block.toMap().value("content").toString();
    return out;
}

// Calls the line merges directly, past mergePageText, with markers in their page form. Without a
// known base the base text is not used. Any status other than a conflict gives an empty string, so
// a caller that checks for text checks the status too.
QString merge_text(const QString& base, const QString& ours, const QString& theirs, bool baseKnown)
{
    const QByteArray b = base.toUtf8();
    const QByteArray o = ours.toUtf8();
    const QByteArray t = theirs.toUtf8();
    const MergeResult result = baseKnown
        ? vorn::three_way_merge_text(b.toStdString(), o.toStdString(), t.toStdString(),
                                     vorn::ConflictMarkers::PageBlocks)
        : vorn::merge_text_keeping_both(o.toStdString(), t.toStdString(), vorn::ConflictMarkers::PageBlocks);
    return result.status == MergeResult::kConflict ? QString::fromStdString(result.text) : QString();
}

// Outside code, a marker line is a paragraph of its own; nothing reads it as a quote.
void verify_markers_are_paragraphs(const QString& page)
{
    // The closing marker is listed with and without its backslash, so either form has to stand
    // alone.
    const QStringList markers{"<<<<<<< ours", "=======", ">>>>>>> theirs", "\\>>>>>>> theirs"};
    for (const QVariant& value : markdown_blocks::parse(page)) {
        const QVariantMap block = value.toMap();
        const QString type = block.value("blockType").toString();
        const QString content = block.value("content").toString();
        // A conflict within code may leave its markers between the fences, where they are lines of
        // the code and not blocks.
        if (type == "code")
            continue;
        // Looks for six ">" rather than seven, because a reader that took the marker for a quote
        // would strip the first one from the content.
        QVERIFY2(!content.contains(QStringLiteral(">>>>>> theirs")) || type == "paragraph", qPrintable(content));
        for (const QString& line : content.split(u'\n')) {
            // A whole line equal to a marker must be the block's entire content. If it shared a
            // paragraph with the text beside it, the second comparison would fail.
            if (markers.contains(line)) {
                QCOMPARE(type, QString("paragraph"));
                QCOMPARE(content, line);
            }
        }
    }
}

} // namespace

// Most tests call mergePageText with base, ours and theirs in that order and check both the status
// and the text. Clean means one text without markers, conflict means both versions of the places
// that collide, and fallback means both whole texts. Several tests also read the result back as
// blocks, since a merged page is stored and edited like any other.
class TestPageMerge : public QObject {
    Q_OBJECT

private slots:
    // When one side equals the base, the other side is taken whole. When both made the same edit,
    // it is taken once.
    void trivialSides_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("ours");
        QTest::addColumn<QString>("theirs");
        QTest::addColumn<QString>("text");
        QTest::newRow("theirs unchanged") << "a\n" << "b\n" << "a\n" << "b\n";
        QTest::newRow("ours unchanged") << "a\n" << "a\n" << "c\n" << "c\n";
        QTest::newRow("same edit") << "a\n" << "x\n" << "x\n" << "x\n";
        // An empty text from the peer is a real edit here: our side did not change, so the page
        // becomes empty and the merge still counts as clean.
        QTest::newRow("emptied by the peer") << "a\n\nb\n" << "a\n\nb\n" << "" << "";
    }

    void trivialSides()
    {
        QFETCH(QString, base);
        QFETCH(QString, ours);
        QFETCH(QString, theirs);
        const QVariantMap result = TextDiff().mergePageText(base, ours, theirs);
        QCOMPARE(result.value("status").toInt(), int(MergeResult::kClean));
        // Compares with the expected value in the "text" column of the current row.
        QTEST(result.value("text").toString(), "text");
    }

    // Each side edits another paragraph and the number of blocks stays at four, so both edits fit
    // into one page without markers.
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

    // Both sides changed the same text: the merged page holds both forms,
    // reads as blocks with every marker a paragraph and writes back byte
    // for byte, whichever merge made it.
    void conflictsSurviveTheBlockCodec_data()
    {
        // Each row lists in "kept" the pieces of both sides that must still be found in the merged
        // text.
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("ours");
        QTest::addColumn<QString>("theirs");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("middle paragraph") << "intro\n\nshared\n\noutro\n" << "intro\n\nshared mine\n\noutro\n"
                                          << "intro\n\nshared theirs\n\noutro\n"
                                          << QStringList{"shared mine", "shared theirs"};
        // Two separate places collide with an unchanged block between them, so four pieces have to
        // survive.
        QTest::newRow("first and last blocks")
            << "alpha first line\n\nbravo second line\n\ncharlie third line\n"
            << "alpha first line A4-edit\n\nbravo second line\n\ncharlie third line A5\n"
            << "alpha first line B4\n\nbravo second line\n\ncharlie third line B4-edit\n"
            << QStringList{"alpha first line A4-edit", "alpha first line B4", "charlie third line A5",
                           "charlie third line B4-edit"};
        // The collision is in the middle line of one paragraph, so the markers have to split that
        // paragraph to stand as blocks of their own.
        QTest::newRow("line inside a paragraph") << "l1\nl2\nl3\n\nnext\n" << "l1\nl2 mine\nl3\n\nnext\n"
                                                 << "l1\nl2 theirs\nl3\n\nnext\n"
                                                 << QStringList{"l2 mine", "l2 theirs"};
        // One side ticks the box and the other renames the task. Both edits touch the same line,
        // so they are kept as two versions and not combined.
        QTest::newRow("to-do") << "- [ ] task\n\nnext\n" << "- [x] task\n\nnext\n" << "- [ ] task renamed\n\nnext\n"
                               << QStringList{"- [x] task", "- [ ] task renamed"};
        QTest::newRow("quote line") << "> q1\n> q2\n\nnext\n" << "> q1\n> q2 mine\n\nnext\n"
                                    << "> q1\n> q2 theirs\n\nnext\n" << QStringList{"> q2 mine", "> q2 theirs"};
        // The sides differ in heading level as well as in text, and each version keeps its own
        // level.
        QTest::newRow("heading") << "# Title\n\nbody\n" << "# Title mine\n\nbody\n" << "## Title theirs\n\nbody\n"
                                 << QStringList{"# Title mine", "## Title theirs"};
        QTest::newRow("bullet item") << "- a\n- b\n\nnext\n" << "- a\n- b mine\n\nnext\n"
                                     << "- a\n- b theirs\n\nnext\n" << QStringList{"- b mine", "- b theirs"};
        // The changed line lies between code fences, where the check for marker paragraphs does
        // not apply. The page must still write back unchanged.
        QTest::newRow("code line") << "```js\nx = 1\ny = 2\n```\n\nnext\n" << "```js\nx = 10\ny = 2\n```\n\nnext\n"
                                   << "```js\nx = 11\ny = 2\n```\n\nnext\n" << QStringList{"x = 10", "x = 11"};
        // Where the base has one block, our side has two and theirs one, so the blocks can't
        // simply be paired by position.
        QTest::newRow("one block against two") << "a\n\nb\n\nc\n" << "a\n\nx\n\ny\n\nc\n" << "a\n\nz\n\nc\n"
                                               << QStringList{"x", "y", "z"};
        // Nothing is common to all three versions, so there is no unchanged text around the
        // conflict.
        QTest::newRow("whole page") << "a\n" << "mine\n" << "theirs\n" << QStringList{"mine", "theirs"};
    }

    void conflictsSurviveTheBlockCodec()
    {
        QFETCH(QString, base);
        QFETCH(QString, ours);
        QFETCH(QString, theirs);
        QFETCH(QStringList, kept);
        const QVariantMap page = TextDiff().mergePageText(base, ours, theirs);
        // Without a known base every line of both sides is kept, between
        // markers only where the sides differ in one place.
        const QList<std::tuple<const char*, QString, bool>> merges{
            {"line merge", merge_text(base, ours, theirs, true), true},
            {"no known base", merge_text(base, ours, theirs, false), false},
            {"page merge",
             page.value("status").toInt() == MergeResult::kConflict ? page.value("text").toString() : QString(), true},
        };
        for (const auto& [name, text, marked] : merges) {
            // An empty text means that this merge did not report a conflict.
            QVERIFY2(!text.isEmpty(), name);
            // Reading and writing the merged page must give the same bytes, or saving it after
            // opening would change it.
            QCOMPARE(markdown_blocks::serializeContent(markdown_blocks::parse(text)), text);
            verify_markers_are_paragraphs(text);
            if (marked) {
                QVERIFY2(text.contains(QStringLiteral("<<<<<<< ours")), name);
                // This also matches the marker with a backslash in front, so both written forms
                // pass.
                QVERIFY2(text.contains(QStringLiteral(">>>>>>> theirs")), name);
            }
            for (const QString& line : kept)
                QVERIFY2(text.contains(line), qPrintable(QStringLiteral("%1: %2 in %3").arg(name, line, text)));
        }
    }

    // Both sides added blocks at one place of the version both hold: a clean
    // merge with both, in one order whichever side merges, that the block
    // codec keeps as it is.
    void additionsAtOnePlaceMergeInOneOrder_data()
    {
        // Each row has one expected text for both directions. If the order depended on the side,
        // two devices merging the same pair would end up with different pages.
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("ours");
        QTest::addColumn<QString>("theirs");
        QTest::addColumn<QString>("merged");
        QTest::newRow("blocks added at the end") << "a\n\nb\n" << "a\n\nb\n\nmine\n" << "a\n\nb\n\ntheirs\n"
                                                 << "a\n\nb\n\nmine\n\ntheirs\n";
        // The additions land between two existing blocks, and the heading must stay below both of
        // them.
        QTest::newRow("blocks added before a heading")
            << "- [ ] t\n\n# H\n" << "- [ ] t\n\nmine\n\n# H\n" << "- [ ] t\n\ntheirs\n\n# H\n"
            << "- [ ] t\n\nmine\n\ntheirs\n\n# H\n";
        // An edit of the last block and an addition right after it touch neighbouring places but
        // don't collide, so both are taken.
        QTest::newRow("last block edited, a block added after it")
            << "a\n\nb\n" << "a\n\nb mine\n" << "a\n\nb\n\ntheirs\n" << "a\n\nb mine\n\ntheirs\n";
        // The shared block "x" appears once, followed by the "y" that only one side has.
        QTest::newRow("one addition begins with the other")
            << "a\n" << "a\n\nx\n" << "a\n\nx\n\ny\n" << "a\n\nx\n\ny\n";
        // The peer's block comes first here although ours is passed first, so the order can't come
        // from the side. In this row and the first two, the addition that sorts lower comes first.
        QTest::newRow("three lines, both append")
            << "alpha first line\n\nbravo second line\n\ncharlie third line\n"
            << "alpha first line\n\nbravo second line\n\ncharlie third line\n\nb8 kelp hazel\n"
            << "alpha first line\n\nbravo second line\n\ncharlie third line\n\na7 walnut grove\n"
            << "alpha first line\n\nbravo second line\n\ncharlie third line\n\na7 walnut grove\n\nb8 kelp hazel\n";
    }

    void additionsAtOnePlaceMergeInOneOrder()
    {
        QFETCH(QString, base);
        QFETCH(QString, ours);
        QFETCH(QString, theirs);
        QFETCH(QString, merged);
        // Runs the merge a second time with the sides swapped and expects the same text.
        for (const auto& [mine, other] : {std::pair{ours, theirs}, std::pair{theirs, ours}}) {
            const QVariantMap page = TextDiff().mergePageText(base, mine, other);
            QCOMPARE(page.value("status").toInt(), int(MergeResult::kClean));
            QCOMPARE(page.value("text").toString(), merged);
            // The expected text itself has to pass through the block codec unchanged, so storing
            // the merged page does not alter it.
            QCOMPARE(markdown_blocks::serializeContent(markdown_blocks::parse(merged)), merged);
        }
    }

    void longPageMergesBlockByBlock()
    {
        // 2,000 blocks are beyond the line merge's table; the whole text
        // merges as cleanly as the blocks do.
        const QString base = paragraphs(2000, QStringLiteral("Block"));
        // The two edits lie far apart, at indexes 1 and 1500, and leave the number of blocks as it
        // was.
        const QString ours = replaceBlock(base, 1, QStringLiteral("Block 1 typed here"));
        const QString theirs = replaceBlock(base, 1500, QStringLiteral("Block 1500 from the peer"));
        const QByteArray b = base.toUtf8();
        const QByteArray o = ours.toUtf8();
        const QByteArray t = theirs.toUtf8();
        // Checks the line merge on its own first, on the whole text and with its default markers.
        // The page merge follows with the same input.
        QCOMPARE(vorn::three_way_merge_text(b.toStdString(), o.toStdString(), t.toStdString()).status,
                 MergeResult::kClean);

        const QVariantMap result = TextDiff().mergePageText(base, ours, theirs);
        QCOMPARE(result.value("status").toInt(), int(MergeResult::kClean));
        const QStringList merged = contents(result.value("text").toString());
        // No block may be lost or doubled. Besides the two edits, the last block is checked to
        // show that the page's untouched end arrives intact.
        QCOMPARE(merged.size(), 2000);
        QCOMPARE(merged.at(1), QString("Block 1 typed here"));
        QCOMPARE(merged.at(1500), QString("Block 1500 from the peer"));
        QCOMPARE(merged.at(1999), QString("Block 1999 with some words to make it a line"));
    }

    // Our side has four blocks and the base three, so positions no longer match: "c" is third in
    // the base but fourth in ours. Merging by lines still takes the inserted block from one side
    // and the changed first block from the other.
    void structureChangeUsesTheLineMerge()
    {
        const QString base = QStringLiteral("a\n\nb\n\nc\n");
        const QString ours = QStringLiteral("a\n\nb\n\nnew block\n\nc\n");
        const QString theirs = QStringLiteral("a changed\n\nb\n\nc\n");
        const QVariantMap result = TextDiff().mergePageText(base, ours, theirs);
        QCOMPARE(result.value("status").toInt(), int(MergeResult::kClean));
        QCOMPARE(result.value("text").toString(), QString("a changed\n\nb\n\nnew block\n\nc\n"));
    }

    // Both sides edit "b", and ours also adds a block, so the block counts differ and the lines
    // collide as well. The markers from this path must be separate paragraphs too.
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
        // Had a marker joined the text next to it or read as a quote, the block types or the
        // contents checked above would differ.
        for (const QVariant& block : markdown_blocks::parse(result.value("text").toString()))
            QCOMPARE(block.toMap().value("blockType").toString(), QString("paragraph"));
    }

    void fallbackKeepsBothWholeTexts()
    {
        // Different structure, and every block changed on a page too long
        // for the line merge to diff in time.
        const QString base = paragraphs(15000, QStringLiteral("Base"));
        // The prefixes differ, so no block is the same in any two of the three versions, and the
        // counts 15000, 15001 and 14999 rule out pairing by position.
        const QString ours = paragraphs(15001, QStringLiteral("Mine"));
        const QString theirs = paragraphs(14999, QStringLiteral("Theirs"));
        const QVariantMap result = TextDiff().mergePageText(base, ours, theirs);
        QCOMPARE(result.value("status").toInt(), int(MergeResult::kFallback));
        const QStringList blocks = contents(result.value("text").toString());
        // All blocks of both sides plus three markers make 30003. The base text is not part of the
        // result.
        QCOMPARE(blocks.size(), 15001 + 14999 + 3);
        QCOMPARE(blocks.first(), QString("<<<<<<< ours"));
        // The opening marker is at index 0 and our 15001 blocks fill 1 to 15001, so the separator
        // is at 15002.
        QCOMPARE(blocks.at(15001 + 1), QString("======="));
        QCOMPARE(blocks.last(), QString("\\>>>>>>> theirs"));
    }
};

// Runs the tests without a GUI application, so no display is needed. The moc file is included
// below because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestPageMerge)
#include "tst_page_merge.moc"
