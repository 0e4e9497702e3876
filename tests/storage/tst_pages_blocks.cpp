// The blocks table: a page's blocks are replaced whole, read back in order, and bad records are left out alone.

#include "DataStore.h"
#include "pages_test_support.h"

#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

using pages_test::TestStore;

namespace {
// Sets three keys and no more. Tests insert checked, depth, language and the like into the
// returned map, so a key left out shows what the store makes of an absent value.
QVariantMap block(const QString& id, const QString& type, const QString& content)
{
    return {{"blockId", id}, {"blockType", type}, {"content", content}};
}
} // namespace

class TestPageBlocks : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { pages_test::prepareEnvironment(); }

    void saveAndReadInListOrder();
    void saveReplacesAllBlocksOfThePage();
    void badRecordsAreLeftOut();
    void deleteAndUnknownPages();
};

void TestPageBlocks::saveAndReadInListOrder()
{
    TestStore s;
    QVERIFY(s.ready);
    QVariantMap todo = block("b2", "todo", "buy milk");
    todo.insert("checked", true);
    todo.insert("depth", 1);
    todo.insert("sortOrder", 40);
    // A caller's time from 1999 shows that the store stamps blocks itself: the check further down
    // wants a time after 2000.
    todo.insert("updatedAt", "1999-01-01 00:00:00.000");
    QVariantMap code = block("b3", "code", "int x;");
    code.insert("language", "cpp");
    code.insert("collapsed", true);
    QVariantMap heading = block("b1", "heading", "Title");
    heading.insert("headingLevel", 2);
    heading.insert("sortOrder", 99);

    QSignalSpy content(&*s, &vorn::ui::DataStore::pageContentChanged);
    // Three blocks go in with one call, and the spy must count one signal for the page, not one
    // per block.
    s->saveBlocksForPage("page", {heading, todo, code});
    QCOMPARE(content.count(), 1);
    QCOMPARE(content.first().first().toString(), QStringLiteral("page"));

    const QVariantList read = s->getBlocksForPage("page");
    QCOMPARE(read.size(), 3);
    QStringList ids;
    QSet<QString> times;
    for (int i = 0; i < read.size(); ++i) {
        const QVariantMap b = read.at(i).toMap();
        ids << b.value("blockId").toString();
        QCOMPARE(b.value("sortOrder").toInt(), i);
        // Times go into a set, so a single element at the end means that all blocks of one save
        // share one time stamp.
        times.insert(b.value("updatedAt").toString());
        // A record read back has the same ten keys whether or not the saved map named them.
        QCOMPARE(b.size(), 10);
    }
    QCOMPARE(ids, QStringList({"b1", "b2", "b3"}));
    QCOMPARE(times.size(), 1);
    // The stamps are compared as text, which works because they start with the year.
    QVERIFY(*times.begin() > QStringLiteral("2000"));

    const QVariantMap h = read.at(0).toMap();
    QCOMPARE(h.value("blockType").toString(), QStringLiteral("heading"));
    QCOMPARE(h.value("headingLevel").toInt(), 2);
    QCOMPARE(h.value("checked").toBool(), false);
    QCOMPARE(h.value("language").toString(), QString(""));
    const QVariantMap t = read.at(1).toMap();
    // The type is checked apart from the value, because toBool() would also accept the integer 1
    // that the column holds.
    QCOMPARE(t.value("checked").typeId(), QMetaType::Bool);
    QCOMPARE(t.value("checked").toBool(), true);
    QCOMPARE(t.value("depth").toInt(), 1);
    QCOMPARE(s.scalar("SELECT checked FROM blocks WHERE id = 'b2'").toInt(), 1);
    const QVariantMap c = read.at(2).toMap();
    QCOMPARE(c.value("language").toString(), QStringLiteral("cpp"));
    QCOMPARE(c.value("collapsed").toBool(), true);
    // An absent key is stored as NULL.
    QVERIFY(s.scalar("SELECT language FROM blocks WHERE id = 'b1'").isNull());
}

void TestPageBlocks::saveReplacesAllBlocksOfThePage()
{
    TestStore s;
    QVERIFY(s.ready);
    s->saveBlocksForPage("page", {block("a", "paragraph", "one"), block("b", "paragraph", "two")});
    // Another page is saved between the two saves of "page", so a replacement that reached beyond
    // its own page would show in the last count.
    s->saveBlocksForPage("other", {block("c", "paragraph", "three")});
    s->saveBlocksForPage("page", {block("d", "paragraph", "four")});
    QCOMPARE(s.count("blocks", "page_id = 'page'"), 1);
    QCOMPARE(s->getBlocksForPage("page").first().toMap().value("blockId").toString(), QStringLiteral("d"));

    QSignalSpy content(&*s, &vorn::ui::DataStore::pageContentChanged);
    // An empty list is a real save: it clears the page's rows and still signals once.
    s->saveBlocksForPage("page", {});
    QCOMPARE(content.count(), 1);
    QCOMPARE(s.count("blocks", "page_id = 'page'"), 0);
    QCOMPARE(s.count("blocks", "page_id = 'other'"), 1);
}

void TestPageBlocks::badRecordsAreLeftOut()
{
    TestStore s;
    QVERIFY(s.ready);
    s->saveBlocksForPage("other", {block("taken", "paragraph", "elsewhere")});
    QVariantMap untyped{{"blockId", "untyped"}, {"content", "no type"}};

    const QRegularExpression failure(QStringLiteral("DataStore: Failed to save block:"));
    // Each call expects one warning, and the test fails if one does not come. The three failures
    // are the second "x", the id held by the other page, and the record without a type.
    QTest::ignoreMessage(QtWarningMsg, failure);
    QTest::ignoreMessage(QtWarningMsg, failure);
    QTest::ignoreMessage(QtWarningMsg, failure);
    QSignalSpy content(&*s, &vorn::ui::DataStore::pageContentChanged);
    // The list positions are 0 and 1 for the two "x", 2 for "taken", 3 for the untyped record and
    // 4 for "y". Rows 0 and 4 remain.
    s->saveBlocksForPage("page", {block("x", "paragraph", "first"), block("x", "paragraph", "second"),
                                  block("taken", "paragraph", "clash"), untyped, block("y", "quote", "kept")});
    QCOMPARE(content.count(), 1);
    const QVariantList read = s->getBlocksForPage("page");
    QCOMPARE(read.size(), 2);
    // Of two records with the same id, the earlier one is kept.
    QCOMPARE(read.at(0).toMap().value("content").toString(), QStringLiteral("first"));
    QCOMPARE(read.at(1).toMap().value("blockId").toString(), QStringLiteral("y"));
    // The sort order is the record's place in the list, gaps included.
    QCOMPARE(read.at(1).toMap().value("sortOrder").toInt(), 4);
    // Block ids are unique across pages, and a clash leaves the block of the page that holds the
    // id as it was.
    QCOMPARE(s->getBlocksForPage("other").first().toMap().value("content").toString(), QStringLiteral("elsewhere"));
}

void TestPageBlocks::deleteAndUnknownPages()
{
    TestStore s;
    QVERIFY(s.ready);
    s->saveBlocksForPage("page", {block("a", "paragraph", "one")});
    // An empty page id is a key like others: its block is stored, and deleting "page" leaves it in
    // place.
    s->saveBlocksForPage("", {block("e", "paragraph", "empty page id")});
    QVERIFY(s->getBlocksForPage("unknown").isEmpty());
    QSignalSpy content(&*s, &vorn::ui::DataStore::pageContentChanged);
    s->deleteBlocksForPage("page");
    // Deleting sends no content signal, unlike saving an empty list for the same page.
    QCOMPARE(content.count(), 0);
    QCOMPARE(s.count("blocks", "page_id = 'page'"), 0);
    QCOMPARE(s->getBlocksForPage("").size(), 1);

    // This store has not been initialized. Reads come back empty, and writes return without a
    // signal.
    vorn::ui::DataStore idle;
    QVERIFY(idle.getBlocksForPage("page").isEmpty());
    QSignalSpy idleContent(&idle, &vorn::ui::DataStore::pageContentChanged);
    idle.saveBlocksForPage("page", {block("z", "paragraph", "z")});
    idle.deleteBlocksForPage("page");
    QCOMPARE(idleContent.count(), 0);
}

QTEST_GUILESS_MAIN(TestPageBlocks)
#include "tst_pages_blocks.moc"
