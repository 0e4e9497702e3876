// Pages in the store: reading, creating with unique sibling titles, renaming, saving and deleting with tombstones.

#include "DataStore.h"
#include "pages_test_support.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QSqlDriver>
#include <QSignalSpy>
#include <QTest>

#include <sqlite3.h>

using pages_test::TestStore;

namespace {

// The form expected of updated_at and deleted_at, such as "2020-01-01 00:00:00.000". Each field
// has a fixed width and the year comes first, so two such texts compared as strings also compare
// as times, which later tests rely on.
const QRegularExpression kMillisForm(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}$"));
// The form expected of created_at, without milliseconds. The end anchor makes it refuse a text
// with ".000" behind it, so a column that took the other form would fail the test.
const QRegularExpression kSecondsForm(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
// The notebook a page gets when it is made at the top level, or saved, without naming one. An
// empty notebook id that is given on purpose is a different case and stays empty.
const QString kDefaultNotebook = QStringLiteral("00000000-0000-0000-0000-000000000001");

// Writes a page row by plain SQL, past the store's own methods, so the title stays as given,
// nothing is journalled and no signal is sent. An invalid parent is bound as NULL and an empty
// string as empty text, which lets a test set up both kinds of top-level page.
void insertPage(TestStore& s, const QString& id, const QString& notebook, const QString& title,
                const QVariant& parent = QVariant(), int sortOrder = 0, const QString& createdAt = QString(),
                const QString& updatedAt = QStringLiteral("2020-01-01 00:00:00.000"), const QString& content = QString())
{
    // The content column refuses NULL, and a null QString would be bound as NULL, so null content
    // is turned into empty text here. An empty createdAt takes the fixed default for the same kind
    // of convenience.
    s.exec(QStringLiteral("INSERT INTO pages (id, notebook_id, title, parent_id, sort_order, created_at, updated_at, "
                          "content_markdown) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
           {id, notebook, title, parent, sortOrder,
            createdAt.isEmpty() ? QStringLiteral("2020-01-01 00:00:00") : createdAt, updatedAt,
            content.isNull() ? QStringLiteral("") : content});
}

} // namespace

// Tests the page methods of the store against a real SQLite database. Apart from the test of a
// store that is not ready, each test builds its own TestStore, calls the store through its arrow
// operator, and checks the result both through the readers and through direct SQL helpers such as
// pageColumn, count and journalRow. The SQL side shows what the readers blur, above all NULL
// against empty text. Signal spies are mostly made after the setup, so that their counts cover
// just the calls under test. A slot ending in _data supplies the rows for the slot of the same
// name, which Qt Test runs once per row.
class TestPages : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this slot once before the first test, so the environment is prepared before a
    // store is opened.
    void initTestCase() { pages_test::prepareEnvironment(); }

    void readersGiveRecordsInTreeOrder();
    void listsKeepEveryStoredText_data();
    void listsKeepEveryStoredText();
    void listedTextsStandAlone_data();
    void listedTextsStandAlone();
    void readersOnAStoreThatIsNotReady();
    void matchPageContent_data();
    void matchPageContent();
    void createPageNumbersSiblingTitles_data();
    void createPageNumbersSiblingTitles();
    void createPageStoresAndJournalsTheRow();
    void createPageChoosesTheNotebook();
    void createPageFromTemplateCopiesTextAndBlocks();
    void createPageFromTemplateEdgeCases();
    void renamePage();
    void deviceName_data();
    void deviceName();
    void savePageCreator_data();
    void savePageCreator();
    void savePageNotebookAndRefusals();
    void savePageContentMarkdownUpdatesOrCreates();
    void savePageContentMarkdownRefusesDeletedPage();
    void savePageContentMarkdownWritesTraceInOrder();
    void saveSeesTheStoredTextAsItReads_data();
    void saveSeesTheStoredTextAsItReads();
    void savedTextIsStoredAsAnyWriteStoresIt_data();
    void savedTextIsStoredAsAnyWriteStoresIt();
    void savePageContentMarkdownKeepsNoCopyOfTheText_data();
    void savePageContentMarkdownKeepsNoCopyOfTheText();
    void deletePageLeavesTombstoneAndChildren();
    void deletePageOfEmptyOrUnknownIdDoesNothing();
    void deletePagePrunesToTheRetentionLimit();
};

// Checks order, keys and values of the page readers on four rows. The expected order follows from
// the pair sort order and creation time: c has 0, a and b both have 1 with a created a day
// earlier, and d has 2.
void TestPages::readersGiveRecordsInTreeOrder()
{
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    // This row goes in before "a" although it must be listed after it, so plain insertion order
    // cannot pass for the right order.
    insertPage(s, QStringLiteral("b"), QStringLiteral("nb"), QStringLiteral("B"), QVariant(), 1,
               QStringLiteral("2020-01-02 00:00:00"), QStringLiteral("2020-01-01 00:00:00.000"), QStringLiteral("text b"));
    // The parent is empty text here and NULL for "b"; both must read as a top-level page.
    insertPage(s, QStringLiteral("a"), QStringLiteral("nb"), QStringLiteral("A"), QStringLiteral(""), 1,
               QStringLiteral("2020-01-01 00:00:00"));
    insertPage(s, QStringLiteral("c"), QStringLiteral(""), QStringLiteral("Loose"), QVariant(), 0);
    insertPage(s, QStringLiteral("d"), QStringLiteral("nb"), QStringLiteral("Child"), QStringLiteral("a"), 2);

    const QVariantList all = s->getAllPages();
    QStringList order;
    for (const QVariant& v : all)
        order << v.toMap().value(QStringLiteral("pageId")).toString();
    // Sort order first, then creation time for equal sort orders.
    QCOMPARE(order, QStringList({"c", "a", "b", "d"}));

    // Every listed record is the page's own record without its text, whatever
    // the row before it held (another creator, a NULL or empty parent).
    s.exec(QStringLiteral("UPDATE pages SET created_by = 'Other' WHERE id = 'a'"));
    const QVariantList relisted = s->getAllPages();
    QCOMPARE(relisted.size(), 4);
    for (const QVariant& v : relisted) {
        // The single-page reader serves as the reference: it fetches one row without neighbours,
        // so a value carried over from the row before in the list shows up as a difference between
        // the two maps.
        QVariantMap expected = s->getPage(v.toMap().value(QStringLiteral("pageId")).toString());
        expected.remove(QStringLiteral("contentMarkdown"));
        QCOMPARE(v.toMap(), expected);
    }

    // Index 2 is page "b" in the order c, a, b, d. The list has 10 keys and the full record 11,
    // the extra one being the text, so a new key in the record means changing both numbers.
    const QVariantMap listed = all.at(2).toMap();
    QCOMPARE(listed.size(), 10);
    QVERIFY(!listed.contains(QStringLiteral("contentMarkdown")));
    QCOMPARE(listed.value(QStringLiteral("parentId")).toString(), QString());

    const QVariantMap full = s->getPage(QStringLiteral("b"));
    QCOMPARE(full.size(), 11);
    QCOMPARE(full.value(QStringLiteral("contentMarkdown")).toString(), QStringLiteral("text b"));
    QCOMPARE(full.value(QStringLiteral("notebookId")).toString(), QStringLiteral("nb"));
    QCOMPARE(full.value(QStringLiteral("sortOrder")).toInt(), 1);
    // NULL and empty text both read as a top-level page.
    QCOMPARE(full.value(QStringLiteral("parentId")).toString(), QString(""));
    // QCOMPARE treats a null and an empty QString as equal, so these lines check just that no
    // parent is reported. Whether the text is null is checked in listsKeepEveryStoredText.
    QCOMPARE(s->getPage(QStringLiteral("a")).value(QStringLiteral("parentId")).toString(), QString(""));
    QCOMPARE(s->getPage(QStringLiteral("d")).value(QStringLiteral("parentId")).toString(), QStringLiteral("a"));

    QVERIFY(s->getPage(QStringLiteral("nope")).isEmpty());
    // A missing page gives a null text, which lets a caller tell it from a page whose text is
    // merely empty.
    QVERIFY(s->getPageContentMarkdown(QStringLiteral("nope")).isNull());
    QVERIFY(s->getPageContentMarkdown(QString()).isNull());
    QCOMPARE(s->getPageContentMarkdown(QStringLiteral("b")), QStringLiteral("text b"));

    QStringList inNotebook;
    for (const QVariant& v : s->getPagesForNotebook(QStringLiteral("nb")))
        inNotebook << v.toMap().value(QStringLiteral("pageId")).toString();
    QCOMPARE(inNotebook, QStringList({"a", "b", "d"}));
    // An empty notebook id is a value to look for, not a wildcard: it finds the one page stored
    // with empty notebook text and none of the three in "nb".
    const QVariantList loose = s->getPagesForNotebook(QString(""));
    QCOMPARE(loose.size(), 1);
    QCOMPARE(loose.first().toMap().value(QStringLiteral("pageId")).toString(), QStringLiteral("c"));
}

void TestPages::listsKeepEveryStoredText_data()
{
    // Consecutive rows whose texts repeat, nearly repeat or differ only in
    // length: the lists share a text equal to the row before's and must
    // never hand on the previous row's text.
    QTest::addColumn<QVariantList>("values");
    // The third value extends the one before it and the fourth is a prefix of it, so a comparison
    // over the shorter length alone would wrongly take them as equal.
    QTest::newRow("ASCII") << QVariantList{"nb", "nb", "nbx", "n", "nb"};
    // The first and fourth texts have the same length, 4 characters and 5 UTF-8 bytes, and differ
    // in one letter's case, so comparing lengths is not enough to call two texts equal.
    QTest::newRow("non-ASCII") << QVariantList{"\u00fcber", "\u00fcber", "\u00fcbe", "\u00dcber", "\u03a3\u03af\u03c3"};
    // The two emoji share their first UTF-16 unit and their first three UTF-8 bytes, and differ
    // just in the last one. The final value is the first half of the opening text.
    QTest::newRow("CJK and emoji") << QVariantList{"\u6771\u4eac", "\u6771\u4eac\U0001F600", "\U0001F600",
                                                   "\U0001F601", "\u6771"};
    QTest::newRow("NULL and empty") << QVariantList{QVariant(), "", QVariant(), "x", ""};
    // An integer must read as its decimal text, so 7 and "7" both give "7", while 70 starts with
    // the same digit and must still stay apart.
    QTest::newRow("a number in a text column") << QVariantList{7, 7, "7", 70, QVariant()};
}

// Stores one value in six text columns of a row and reads the rows back by three routes: the page
// list, the tree list and the single-page reader. All must give the value of their own row.
void TestPages::listsKeepEveryStoredText()
{
    QFETCH(QVariantList, values);
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    // Only the parent may be NULL; the other columns take empty text then.
    for (int i = 0; i < values.size(); ++i) {
        const QVariant& v = values.at(i);
        const QVariant notNull = v.isNull() ? QVariant(QStringLiteral("")) : v;
        // The loop index is also the sort order, so the lists return the rows in the order of the
        // test data. Without that, values meant as neighbours would not follow each other and
        // position i would not belong to value i.
        s.exec(QStringLiteral("INSERT INTO pages (id, notebook_id, title, parent_id, sort_order, created_by, "
                              "last_updated_by, created_at, updated_at, content_markdown) "
                              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, '')"),
               {QStringLiteral("p%1").arg(i), notNull, notNull, v, i, notNull, notNull, notNull,
                QStringLiteral("2020-01-01 00:00:00.000")});
    }
    // The expected reading of a stored value: NULL becomes empty text that is not null, and a
    // number becomes its digits.
    const auto text = [](const QVariant& v) { return v.isNull() ? QStringLiteral("") : v.toString(); };

    const QVariantList all = s->getAllPages();
    QCOMPARE(all.size(), values.size());
    QList<vorn::ui::DataStore::TreePage> tree;
    QVERIFY(s->readTreePages(&tree));
    QCOMPARE(tree.size(), values.size());
    for (int i = 0; i < values.size(); ++i) {
        const QString expected = text(values.at(i));
        const QVariantMap listed = all.at(i).toMap();
        QCOMPARE(listed.value(QStringLiteral("pageId")).toString(), QStringLiteral("p%1").arg(i));
        // These are the six columns that took the test value. The id and the update time are left
        // out because they were given values of their own.
        for (const char* key : {"notebookId", "title", "parentId", "createdBy", "lastUpdatedBy", "createdAt"}) {
            QCOMPARE(listed.value(QLatin1String(key)).toString(), expected);
            // Never a null text, also for a NULL column.
            QVERIFY(!listed.value(QLatin1String(key)).toString().isNull());
        }
        // The full record carries the page text, which the list leaves out, so that key is removed
        // before the two maps are compared as wholes.
        QVariantMap full = s->getPage(QStringLiteral("p%1").arg(i));
        full.remove(QStringLiteral("contentMarkdown"));
        QCOMPARE(listed, full);
        QCOMPARE(tree.at(i).notebookId, expected);
        QCOMPARE(tree.at(i).title, expected);
        QCOMPARE(tree.at(i).parentId, expected);
    }
}

void TestPages::listedTextsStandAlone_data()
{
    QTest::addColumn<QString>("title");
    QTest::newRow("ASCII") << QStringLiteral("Plan");
    QTest::newRow("non-ASCII") << QStringLiteral("\u00dcber \u6771\u4eac \U0001F600");
    // With an empty title the later append must give exactly " and more", so nothing from a
    // neighbouring text may slip in.
    QTest::newRow("empty") << QString("");
}

// A listed record's texts are whole strings of their own: ended where they
// end, and a change to one (in place, once the list is gone) leaves the others.
void TestPages::listedTextsStandAlone()
{
    QFETCH(QString, title);
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    s.exec(QStringLiteral("INSERT INTO pages (id, notebook_id, title, sort_order, updated_at, content_markdown) "
                          "VALUES ('page-1', '', ?, 0, '2020-01-01 00:00:00.000', '')"),
           {title});
    // The strings are declared outside the block so that they outlive the list and the record they
    // came from.
    QString id, listedTitle, updatedAt;
    {
        // The list and the record end with this block. After it, nothing in the test shares the
        // three strings any more, so an append can work in their own storage. With the list still
        // alive, a shared string would be copied first and an overlap between texts could stay
        // hidden.
        const QVariantList all = s->getAllPages();
        QCOMPARE(all.size(), 1);
        const QVariantMap record = all.at(0).toMap();
        id = record.value(QStringLiteral("pageId")).toString();
        listedTitle = record.value(QStringLiteral("title")).toString();
        updatedAt = record.value(QStringLiteral("updatedAt")).toString();
    }
    // Reads the unit one past the last character, where a complete QString has its terminator. For
    // the empty title this is the unit at index 0.
    for (const QString* text : {&id, &listedTitle, &updatedAt})
        QCOMPARE(text->utf16()[text->size()], u'\0');
    // Growing the title and the id would overwrite whatever followed them if the texts lay end to
    // end in one buffer; the comparisons that follow look at all three for such damage.
    listedTitle.append(QStringLiteral(" and more"));
    id.append(QLatin1Char('x'));
    QCOMPARE(listedTitle, title + QStringLiteral(" and more"));
    QCOMPARE(id, QStringLiteral("page-1x"));
    QCOMPARE(updatedAt, QStringLiteral("2020-01-01 00:00:00.000"));
    // Shortens the third text by ".000" to check the opposite direction: the title, already
    // changed, must not move with it.
    updatedAt.chop(4);
    QCOMPARE(updatedAt, QStringLiteral("2020-01-01 00:00:00"));
    QCOMPARE(listedTitle, title + QStringLiteral(" and more"));
}

void TestPages::matchPageContent_data()
{
    QTest::addColumn<QString>("pageId");
    QTest::addColumn<QStringList>("candidates");
    // The expected result is the index of the first equal candidate, counted from 0. It is -1 when
    // the page exists but no candidate fits, and -2 when there is no such page.
    QTest::addColumn<int>("expected");
    QTest::newRow("the second") << "b" << QStringList{"text", "text b"} << 1;
    QTest::newRow("the first of two equal") << "b" << QStringList{"text b", "text b"} << 0;
    // The first candidate has one space too many and the second differs in letter case, so the
    // comparison neither trims nor folds case.
    QTest::newRow("none, by one character") << "b" << QStringList{"text b ", "Text b"} << -1;
    QTest::newRow("no candidates") << "b" << QStringList{} << -1;
    QTest::newRow("empty text") << "a" << QStringList{"x", ""} << 1;
    // The one candidate is empty on purpose: a missing page must not be treated like a page with
    // empty text, which would give 0.
    QTest::newRow("unknown page") << "nope" << QStringList{""} << -2;
    QTest::newRow("no id") << "" << QStringList{""} << -2;
}

// Page "a" gets empty text from insertPage's default and page "b" gets "text b"; the data rows
// refer to these two ids.
void TestPages::matchPageContent()
{
    QFETCH(QString, pageId);
    QFETCH(QStringList, candidates);
    QFETCH(int, expected);
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    insertPage(s, QStringLiteral("a"), QStringLiteral("nb"), QStringLiteral("A"));
    insertPage(s, QStringLiteral("b"), QStringLiteral("nb"), QStringLiteral("B"), QVariant(), 1, QString(),
               QStringLiteral("2020-01-01 00:00:00.000"), QStringLiteral("text b"));
    QCOMPARE(s->matchPageContent(pageId, candidates), expected);
}

// Calls the page methods on a store that was built but never initialised. They must return empty
// results, leave quietly and send no pagesChanged signal.
void TestPages::readersOnAStoreThatIsNotReady()
{
    vorn::ui::DataStore store;
    QSignalSpy pages(&store, &vorn::ui::DataStore::pagesChanged);
    // Tells Qt Test to expect this one warning; the test fails if it does not come. The
    // expectation has to be set before the call that logs it.
    QTest::ignoreMessage(QtWarningMsg, "DataStore: Not initialized");
    QVERIFY(store.getAllPages().isEmpty());
    // From here on any warning fails the test. The line must stay below getAllPages, whose warning
    // is expected, and above the other calls, which have to be silent.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    QVERIFY(store.getPage(QStringLiteral("x")).isEmpty());
    QVERIFY(store.getPagesForNotebook(QString()).isEmpty());
    QVERIFY(store.getPageContentMarkdown(QStringLiteral("x")).isNull());
    // The result is -2, as for an unknown page, even though the null candidate might look like a
    // match for a text that could not be read.
    QCOMPARE(store.matchPageContent(QStringLiteral("x"), {QString()}), -2);
    QVERIFY(store.createPage(QStringLiteral("t"), QString(), QString(), 0, 0).isEmpty());
    store.deletePage(QStringLiteral("x"));
    store.savePageContentMarkdown(QStringLiteral("x"), QStringLiteral("y"));
    QCOMPARE(pages.count(), 0);
}

void TestPages::createPageNumbersSiblingTitles_data()
{
    QTest::addColumn<QStringList>("topLevel");
    QTest::addColumn<QStringList>("children");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("underParent");
    QTest::addColumn<QString>("expected");

    QTest::newRow("free title") << QStringList{"Other"} << QStringList{} << "Plan" << false << "Plan";
    // The plain title counts as the unnumbered first one, so the next page gets 1 and not 2.
    QTest::newRow("first number is 1") << QStringList{"Untitled"} << QStringList{} << "Untitled" << false
                                       << "Untitled (1)";
    QTest::newRow("next free number") << QStringList{"Untitled", "Untitled (1)"} << QStringList{} << "Untitled"
                                      << false << "Untitled (2)";
    // The lowest free number is taken, not the highest plus one: with "Untitled" and "Untitled
    // (2)" present, 1 is free and gets used.
    QTest::newRow("gap is reused") << QStringList{"Untitled", "Untitled (2)"} << QStringList{} << "Untitled" << false
                                   << "Untitled (1)";
    // The new page goes under the parent, whose one child is "Untitled". The top level also holds
    // "Untitled (1)", but those titles do not count there, so 1 is still free.
    QTest::newRow("children are other siblings")
        << QStringList{"Untitled", "Untitled (1)"} << QStringList{"Untitled"} << "Untitled" << true << "Untitled (1)";
    QTest::newRow("top level ignores children") << QStringList{"Parent"} << QStringList{"Note"} << "Note" << false
                                                << "Note";
    // Titles are compared with letter case, so "plan" does not stand in the way of "Plan".
    QTest::newRow("letter case differs") << QStringList{"plan"} << QStringList{} << "Plan" << false << "Plan";
    QTest::newRow("blank title") << QStringList{} << QStringList{} << "   " << false << "Untitled";
    // The spaces go before the search for siblings; otherwise "  Plan " would seem free and a
    // second "Plan" would be stored.
    QTest::newRow("trimmed before comparing") << QStringList{"Plan"} << QStringList{} << "  Plan " << false
                                              << "Plan (1)";
    // QString::arg replaces markers such as %1. A title put into a pattern before its number would
    // have its own %1 replaced, so this title must come through unchanged with " (1)" behind it.
    QTest::newRow("placeholder text stays text") << QStringList{"50%1 done"} << QStringList{} << "50%1 done" << false
                                                 << "50%1 done (1)";
}

// Builds the siblings described by the data row with plain SQL, then lets the store create one
// page and checks the title it chose.
void TestPages::createPageNumbersSiblingTitles()
{
    QFETCH(QStringList, topLevel);
    QFETCH(QStringList, children);
    QFETCH(QString, title);
    QFETCH(bool, underParent);
    QFETCH(QString, expected);

    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    const QString nb = QStringLiteral("nb-1");
    insertPage(s, QStringLiteral("parent"), nb, QStringLiteral("Parent"), QStringLiteral(""));
    // The counter runs on through both loops, and its parity decides which kind of top-level
    // parent a row gets: even rows have empty text, odd rows NULL.
    int n = 0;
    for (const QString& t : topLevel) {
        // Top-level rows alternate between NULL and empty text as parent.
        const QVariant parent = n % 2 ? QVariant() : QVariant(QStringLiteral(""));
        insertPage(s, QStringLiteral("top-%1").arg(n), nb, t, parent);
        ++n;
    }
    for (const QString& t : children) {
        insertPage(s, QStringLiteral("child-%1").arg(n), nb, t, QStringLiteral("parent"));
        ++n;
    }
    // A page of the same title in another notebook is no sibling.
    insertPage(s, QStringLiteral("elsewhere"), QStringLiteral("nb-2"), expected);

    // The page in "nb-2" already bears the expected title, so a search that ignored the notebook
    // would go one number too far. In the row "free title", for example, it would give "Plan (1)".
    const QString id = s->createPage(title, underParent ? QStringLiteral("parent") : QString(), nb, 1, 0);
    QVERIFY(!id.isEmpty());
    QCOMPARE(s->getPage(id).value(QStringLiteral("title")).toString(), expected);
}

// Follows a new page through its signal, its stored row and its row in pending_page_sync.
void TestPages::createPageStoresAndJournalsTheRow()
{
    TestStore s;
    QVERIFY(s.ready);
    pages_test::setDeviceName(QStringLiteral("Desk"));
    QSignalSpy pages(&*s, &vorn::ui::DataStore::pagesChanged);
    QSignalSpy content(&*s, &vorn::ui::DataStore::pageContentChanged);

    // Depth and sort order are both negative to show that they are handled differently: depth -3
    // is raised to 0, while sort order -5 is stored as it is.
    const QString id = s->createPage(QStringLiteral("Notes"), QString(), QStringLiteral("nb"), -3, -5);
    // 36 characters are the 32 hex digits of a UUID with its 4 hyphens and no braces. Lower case
    // matters because ids are compared as text.
    QCOMPARE(id.size(), 36);
    QCOMPARE(id, id.toLower());
    QCOMPARE(pages.count(), 1);
    QCOMPARE(content.count(), 0);

    const QVariantMap page = s->getPage(id);
    QCOMPARE(page.value(QStringLiteral("depth")).toInt(), 0);
    QCOMPARE(page.value(QStringLiteral("sortOrder")).toInt(), -5);
    QCOMPARE(page.value(QStringLiteral("createdBy")).toString(), QStringLiteral("Desk"));
    QCOMPARE(page.value(QStringLiteral("lastUpdatedBy")).toString(), QStringLiteral("Desk"));
    QVERIFY2(kSecondsForm.match(page.value(QStringLiteral("createdAt")).toString()).hasMatch(),
             qPrintable(page.value(QStringLiteral("createdAt")).toString()));
    QVERIFY2(kMillisForm.match(page.value(QStringLiteral("updatedAt")).toString()).hasMatch(),
             qPrintable(page.value(QStringLiteral("updatedAt")).toString()));
    QCOMPARE(page.value(QStringLiteral("contentMarkdown")).toString(), QString(""));
    // The comparison above cannot tell NULL from empty text, so the raw columns are asked: the
    // content must be empty but not NULL, and the missing parent must be NULL.
    QVERIFY(!s.scalar(QStringLiteral("SELECT content_markdown FROM pages WHERE id = ?"), {id}).isNull());
    QVERIFY(s.scalar(QStringLiteral("SELECT parent_id FROM pages WHERE id = ?"), {id}).isNull());

    // The journal row of a new page has an empty base time and base text, carries the same time as
    // the page row, and holds no full text, as the page starts empty. force_full stays 0 here,
    // while savePage sets it to 1.
    const QVariantMap row = s.journalRow(id);
    QVERIFY(!row.isEmpty());
    QCOMPARE(row.value(QStringLiteral("base_updated_at")).toString(), QString(""));
    QCOMPARE(row.value(QStringLiteral("base_content_markdown")).toString(), QString(""));
    QCOMPARE(row.value(QStringLiteral("updated_at")).toString(), page.value(QStringLiteral("updatedAt")).toString());
    QCOMPARE(row.value(QStringLiteral("content_patch")).toString(), QString(""));
    QVERIFY(row.value(QStringLiteral("content_markdown")).isNull());
    QCOMPARE(row.value(QStringLiteral("force_full")).toInt(), 0);
}

void TestPages::createPageChoosesTheNotebook()
{
    TestStore s;
    QVERIFY(s.ready);
    // With a parent but no notebook, the page keeps an empty notebook id and does not fall back to
    // the default. The parent id has no row of its own and is stored all the same.
    const QString underLooseParent = s->createPage(QStringLiteral("A"), QStringLiteral("some-parent"), QString(), 1, 0);
    QCOMPARE(s.pageColumn(underLooseParent, QStringLiteral("notebook_id")), QString(""));
    QCOMPARE(s.pageColumn(underLooseParent, QStringLiteral("parent_id")), QStringLiteral("some-parent"));

    // With neither parent nor notebook, the page goes to the default notebook.
    const QString topLevel = s->createPage(QStringLiteral("B"), QString(), QString(), 0, 0);
    QCOMPARE(s.pageColumn(topLevel, QStringLiteral("notebook_id")), kDefaultNotebook);

    // A missing default notebook row is made again on the way.
    s.exec(QStringLiteral("DELETE FROM notebooks"));
    s->createPage(QStringLiteral("C"), QString(), QString(), 0, 0);
    QCOMPARE(s.count(QStringLiteral("notebooks"), QStringLiteral("id = ?"), {kDefaultNotebook}), 1);
}

void TestPages::createPageFromTemplateCopiesTextAndBlocks()
{
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    const QString templ = s->createPage(QStringLiteral("Weekly"), QString(), QStringLiteral("nb"), 1, 0);
    // The text is saved separately, as createPage takes none. Text and blocks are both stored on
    // the template so that the copying of each can be seen.
    s->savePageContentMarkdown(templ, QStringLiteral("# Week\n\n- [ ] review\n"));
    QVariantList blocks{
        QVariantMap{{"blockId", "t-1"}, {"blockType", "heading"}, {"content", "Week"}, {"headingLevel", 1}},
        QVariantMap{{"blockId", "t-2"}, {"blockType", "todo"}, {"content", "review"}, {"checked", true}},
    };
    s->saveBlocksForPage(templ, blocks);

    // The spies start after the template is complete, so its own signals do not count towards
    // those of the copy.
    QSignalSpy pages(&*s, &vorn::ui::DataStore::pagesChanged);
    QSignalSpy content(&*s, &vorn::ui::DataStore::pageContentChanged);
    // The empty title means that the template's title is used. It then passes through the same
    // sibling numbering as any new page, and "Weekly" is taken by the template itself.
    const QString copy = s->createPageFromTemplate(templ, QString(), QString(), QStringLiteral("nb"), 1, 3);
    QVERIFY(!copy.isEmpty());
    QVERIFY(copy != templ);
    // The template is a sibling with the same title.
    QCOMPARE(s.pageColumn(copy, QStringLiteral("title")), QStringLiteral("Weekly (1)"));
    QCOMPARE(s->getPageContentMarkdown(copy), QStringLiteral("# Week\n\n- [ ] review\n"));
    QCOMPARE(s.pageColumn(copy, QStringLiteral("sort_order")), QStringLiteral("3"));
    QCOMPARE(pages.count(), 1);
    // The test asks for at least one content signal and leaves the exact number open, unlike
    // pagesChanged, which must come once.
    QVERIFY(content.count() >= 1);

    const QVariantList copied = s->getBlocksForPage(copy);
    QCOMPARE(copied.size(), 2);
    QCOMPARE(copied.at(0).toMap().value("content").toString(), QStringLiteral("Week"));
    QCOMPARE(copied.at(1).toMap().value("checked").toBool(), true);
    for (const QVariant& b : copied) {
        // Copied blocks need ids of their own, or the copy and the template would claim the same
        // blocks. The new ids have the 36-character form that page ids have.
        const QString blockId = b.toMap().value("blockId").toString();
        QCOMPARE(blockId.size(), 36);
        QVERIFY(blockId != "t-1" && blockId != "t-2");
    }
    // The template keeps its own blocks.
    QCOMPARE(s->getBlocksForPage(templ).size(), 2);

    // A title that is given wins over the template's and is trimmed. "Sprint" is free among the
    // siblings, so it gets no number.
    const QString named = s->createPageFromTemplate(templ, QStringLiteral("  Sprint  "), QString(),
                                                    QStringLiteral("nb"), 1, 4);
    QCOMPARE(s.pageColumn(named, QStringLiteral("title")), QStringLiteral("Sprint"));
}

void TestPages::createPageFromTemplateEdgeCases()
{
    TestStore s;
    QVERIFY(s.ready);
    // The store is not cleared here and may already hold pages, so the count is compared with this
    // earlier value and not with 0.
    const int before = s.count(QStringLiteral("pages"));
    QVERIFY(s->createPageFromTemplate(QStringLiteral("missing"), QString(), QString(), QString(), 0, 0).isEmpty());
    // A title of its own does not help when the template id is empty: no page is made.
    QVERIFY(s->createPageFromTemplate(QString(), QStringLiteral("x"), QString(), QString(), 0, 0).isEmpty());
    QCOMPARE(s.count(QStringLiteral("pages")), before);

    const QString empty = s->createPage(QStringLiteral("Blank"), QString(), QStringLiteral("nb"), 1, 0);
    QSignalSpy pages(&*s, &vorn::ui::DataStore::pagesChanged);
    QSignalSpy content(&*s, &vorn::ui::DataStore::pageContentChanged);
    // The template has neither text nor blocks, so the copy announces a new page but no change of
    // content.
    QVERIFY(!s->createPageFromTemplate(empty, QString(), QString(), QStringLiteral("nb"), 1, 0).isEmpty());
    QCOMPARE(pages.count(), 1);
    QCOMPARE(content.count(), 0);
}

void TestPages::renamePage()
{
    TestStore s;
    QVERIFY(s.ready);
    pages_test::setDeviceName(QStringLiteral("Tablet"));
    const QString id = s->createPage(QStringLiteral("Old"), QString(), QStringLiteral("nb"), 1, 0);
    // A stored time ahead of the clock: each rename still moves it forward.
    const QString ahead = pages_test::hourAhead();
    // With the stored time an hour ahead, a stamp taken from the clock alone would move the time
    // backwards. The store must then use the stored time plus one millisecond.
    s.exec(QStringLiteral("UPDATE pages SET updated_at = ? WHERE id = ?"), {ahead, id});

    QSignalSpy pages(&*s, &vorn::ui::DataStore::pagesChanged);
    s->renamePage(id, QStringLiteral("  New  "));
    QCOMPARE(s.pageColumn(id, QStringLiteral("updated_at")), pages_test::msAfter(ahead, 1));
    // A title of blanks becomes "Untitled". The rename still counts as a change, so the time goes
    // forward a second step, to two milliseconds after the starting value.
    s->renamePage(id, QStringLiteral("   "));
    QCOMPARE(s.pageColumn(id, QStringLiteral("updated_at")), pages_test::msAfter(ahead, 2));
    QCOMPARE(s.pageColumn(id, QStringLiteral("title")), QStringLiteral("Untitled"));
    QCOMPARE(s.pageColumn(id, QStringLiteral("last_updated_by")), QStringLiteral("Tablet"));
    QCOMPARE(pages.count(), 2);
    // The journal must carry the time of the latest rename, the same as the page row; an older one
    // would describe a state the page no longer has.
    QCOMPARE(s.journalRow(id).value(QStringLiteral("updated_at")).toString(),
             pages_test::msAfter(ahead, 2));

    QSignalSpy errors(&*s, &vorn::ui::DataStore::error);
    // An unknown or empty id is passed over: no signal, no error and no journal row for a page
    // that does not exist.
    s->renamePage(QStringLiteral("no-such-page"), QStringLiteral("X"));
    s->renamePage(QString(), QStringLiteral("X"));
    QCOMPARE(pages.count(), 2);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(s.count(QStringLiteral("pending_page_sync"), QStringLiteral("page_id = 'no-such-page'")), 0);
}

void TestPages::deviceName_data()
{
    QTest::addColumn<QVariant>("setting");
    QTest::addColumn<QString>("expected");
    // An invalid QVariant means that no name is set at all. This row depends on device names set
    // by earlier tests, such as "Tablet", no longer being in force.
    QTest::newRow("unset") << QVariant() << "This Device";
    QTest::newRow("blank") << QVariant(QStringLiteral("   ")) << "This Device";
    QTest::newRow("padded") << QVariant(QStringLiteral("  Laptop ")) << "Laptop";
}

void TestPages::deviceName()
{
    QFETCH(QVariant, setting);
    QFETCH(QString, expected);
    TestStore s;
    QVERIFY(s.ready);
    if (setting.isValid())
        pages_test::setDeviceName(setting.toString());
    const QString id = s->createPage(QStringLiteral("P"), QString(), QStringLiteral("nb"), 1, 0);
    QCOMPARE(s.pageColumn(id, QStringLiteral("created_by")), expected);
    // A new page has empty text, so "x" is a real change; saving an equal text would write nothing
    // and leave last_updated_by untested.
    s->savePageContentMarkdown(id, QStringLiteral("x"));
    QCOMPARE(s.pageColumn(id, QStringLiteral("last_updated_by")), expected);
}

void TestPages::savePageCreator_data()
{
    QTest::addColumn<bool>("existing");
    QTest::addColumn<QVariant>("createdBy");
    // The expected creator follows an order: the given name, trimmed, if anything is left of it;
    // then the name already stored; then this device's name.
    QTest::addColumn<QString>("expected");
    QTest::newRow("new page, no creator") << false << QVariant() << "Here";
    QTest::newRow("new page, padded creator") << false << QVariant(QStringLiteral("  Phone ")) << "Phone";
    QTest::newRow("existing page keeps its creator") << true << QVariant() << "Original";
    QTest::newRow("existing page, blank creator") << true << QVariant(QStringLiteral("  ")) << "Original";
    QTest::newRow("existing page, new creator") << true << QVariant(QStringLiteral("Other")) << "Other";
}

void TestPages::savePageCreator()
{
    QFETCH(bool, existing);
    QFETCH(QVariant, createdBy);
    QFETCH(QString, expected);
    TestStore s;
    QVERIFY(s.ready);
    pages_test::setDeviceName(QStringLiteral("Here"));
    // The row is written by SQL so that its creator differs from both the device name and the
    // names given in the data rows.
    if (existing)
        s.exec(QStringLiteral("INSERT INTO pages (id, title, created_by) VALUES ('p', 'T', 'Original')"));
    QVariantMap page{{"pageId", "p"}, {"notebookId", "nb"}, {"title", "T"}, {"contentMarkdown", "body"}};
    // The key is added just when the data row has a value, as a missing creator and a blank one
    // are separate cases with the same outcome.
    if (createdBy.isValid())
        page.insert(QStringLiteral("createdBy"), createdBy);
    s->savePage(page);
    QCOMPARE(s.pageColumn(QStringLiteral("p"), QStringLiteral("created_by")), expected);
    // The updater is this device in each case, even where the page names another creator.
    QCOMPARE(s.pageColumn(QStringLiteral("p"), QStringLiteral("last_updated_by")), QStringLiteral("Here"));
}

void TestPages::savePageNotebookAndRefusals()
{
    TestStore s;
    QVERIFY(s.ready);
    QSignalSpy pages(&*s, &vorn::ui::DataStore::pagesChanged);
    QSignalSpy errors(&*s, &vorn::ui::DataStore::error);

    // The map has no notebookId, so the default notebook is used. The empty parentId becomes NULL,
    // the title loses its spaces, and the updatedAt from the caller is not taken over.
    s->savePage({{"pageId", "a"}, {"title", "  A  "}, {"contentMarkdown", "one"}, {"depth", 2}, {"sortOrder", 7},
                 {"parentId", ""}, {"updatedAt", "1999-01-01 00:00:00.000"}});
    QCOMPARE(s.pageColumn("a", "notebook_id"), kDefaultNotebook);
    QCOMPARE(s.pageColumn("a", "title"), QStringLiteral("A"));
    QCOMPARE(s.pageColumn("a", "depth"), QStringLiteral("2"));
    QCOMPARE(s.pageColumn("a", "sort_order"), QStringLiteral("7"));
    QVERIFY(s.scalar("SELECT parent_id FROM pages WHERE id = 'a'").isNull());
    // The store stamps the time itself.
    QVERIFY(s.pageColumn("a", "updated_at") > QStringLiteral("2000"));
    QCOMPARE(s.journalRow("a").value("force_full").toInt(), 1);

    // Here notebookId is present but empty, and is stored as empty text. Together with the save
    // before and the null value below, this separates three cases: missing, empty and null.
    s->savePage({{"pageId", "a"}, {"notebookId", ""}, {"title", "A"}, {"contentMarkdown", "one"}});
    QCOMPARE(s.pageColumn("a", "notebook_id"), QString(""));
    // Same text: the change is journalled without new text, but the pending
    // text change from the first save is still described.
    QCOMPARE(s.journalRow("a").value("content_markdown").toString(), QStringLiteral("one"));
    QCOMPARE(pages.count(), 2);

    // Without contentMarkdown the save fails, and the message names the column. The expected
    // warning must be announced before the call that logs it.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Failed to save page: .*content_markdown")));
    s->savePage({{"pageId", "b"}, {"notebookId", "nb"}, {"title", "B"}});
    QCOMPARE(errors.count(), 1);
    QVERIFY(errors.first().first().toString().startsWith(QStringLiteral("Failed to save page: ")));
    QVERIFY(errors.first().first().toString().size() > QStringLiteral("Failed to save page: ").size());
    // A refused save must leave neither a page nor a journal row; a journal row alone would
    // announce a change that was never stored.
    QCOMPARE(s.count("pages", "id = 'b'"), 0);
    QCOMPARE(s.count("pending_page_sync", "page_id = 'b'"), 0);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Failed to save page: .*notebook_id")));
    // The key is present with a null value. That is refused, where a missing key would have given
    // the default notebook.
    s->savePage({{"pageId", "c"}, {"notebookId", QVariant::fromValue(nullptr)}, {"title", "C"},
                 {"contentMarkdown", "x"}});
    QCOMPARE(errors.count(), 2);
    QCOMPARE(s.count("pages", "id = 'c'"), 0);
    QCOMPARE(pages.count(), 2);

    // A map without pageId stores nothing that is announced: the signal count stays at 2.
    s->savePage({{"title", "no id"}, {"contentMarkdown", "x"}});
    QCOMPARE(pages.count(), 2);
}

void TestPages::savePageContentMarkdownUpdatesOrCreates()
{
    TestStore s;
    QVERIFY(s.ready);
    // Parent, depth and sort order get values that differ from the defaults, so that a text save
    // which reset them would be noticed.
    const QString id = s->createPage(QStringLiteral("Kept"), QStringLiteral("par"), QStringLiteral("nb"), 2, 9);
    s->savePageContentMarkdown(id, QStringLiteral("first"));
    const QString stamped = s.pageColumn(id, "updated_at");

    QSignalSpy pages(&*s, &vorn::ui::DataStore::pagesChanged);
    QSignalSpy content(&*s, &vorn::ui::DataStore::pageContentChanged);
    // Saving the same text again is no change: no signal is sent and the stored time stays where
    // it was.
    s->savePageContentMarkdown(id, QStringLiteral("first"));
    QCOMPARE(content.count(), 0);
    QCOMPARE(s.pageColumn(id, "updated_at"), stamped);

    s->savePageContentMarkdown(id, QStringLiteral("second"));
    QCOMPARE(content.count(), 1);
    QCOMPARE(content.first().first().toString(), id);
    // Only the text, the updater and the time change.
    QCOMPARE(s.pageColumn(id, "title"), QStringLiteral("Kept"));
    QCOMPARE(s.pageColumn(id, "parent_id"), QStringLiteral("par"));
    QCOMPARE(s.pageColumn(id, "notebook_id"), QStringLiteral("nb"));
    QCOMPARE(s.pageColumn(id, "depth"), QStringLiteral("2"));
    QCOMPARE(s.pageColumn(id, "sort_order"), QStringLiteral("9"));

    // An id without a row creates the page under that very id, with the title "Untitled" in the
    // default notebook.
    s->savePageContentMarkdown(QStringLiteral("fresh-id"), QStringLiteral("from an editor"));
    QCOMPARE(s.pageColumn("fresh-id", "title"), QStringLiteral("Untitled"));
    QCOMPARE(s.pageColumn("fresh-id", "notebook_id"), kDefaultNotebook);
    QCOMPARE(s.pageColumn("fresh-id", "parent_id"), QString(""));
    // The parent is empty text here, while createPage stores NULL for a top-level page. Code that
    // looks for top-level rows has to accept both.
    QVERIFY(!s.scalar("SELECT parent_id FROM pages WHERE id = 'fresh-id'").isNull());
    QCOMPARE(s.pageColumn("fresh-id", "content_markdown"), QStringLiteral("from an editor"));
    QCOMPARE(content.count(), 2);
    // Even the save that made a new page sends just pageContentChanged, so a listener to
    // pagesChanged alone does not hear of it.
    QCOMPARE(pages.count(), 0);
}

void TestPages::saveSeesTheStoredTextAsItReads_data()
{
    // The stored side is given as bytes because some rows hold sequences that a QString cannot
    // express.
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("writes");
    QTest::newRow("same bytes") << QByteArray("abc\n") << QStringLiteral("abc\n") << false;
    QTest::newRow("one byte differs") << QByteArray("abc\n") << QStringLiteral("abd\n") << true;
    // The literal is split before the "e" because a hex escape takes every hex digit that follows;
    // joined up, the "e" would become part of the escape.
    QTest::newRow("same letters beyond ASCII")
        << QByteArray("Stra\xC3\x9F" "e") << QStringLiteral("Stra\u00dfe") << false;
    // The byte order mark is dropped on reading, so the row reads as "abc" and the same text needs
    // no write.
    QTest::newRow("stored with a byte order mark")
        << QByteArray("\xEF\xBB\xBF" "abc") << QStringLiteral("abc") << false;
    QTest::newRow("a byte order mark saved, none stored") << QByteArray("abc") << QStringLiteral("\uFEFFabc") << true;
    // The stored mark disappears on reading but the one in the new text does not, so the two
    // differ and the save writes, although the bytes would be the same.
    QTest::newRow("a byte order mark on both sides")
        << QByteArray("\xEF\xBB\xBF" "abc") << QStringLiteral("\uFEFFabc") << true;
    // The lone byte FF reads as U+FFFD, which equals the text being saved. Nothing is written, and
    // the original byte stays in the row.
    QTest::newRow("ill-formed stored bytes read as U+FFFD")
        << QByteArray("a\xFF" "b") << QStringLiteral("a\uFFFDb") << false;
    QTest::newRow("U+FFFD on both sides") << QByteArray("a\xEF\xBF\xBD" "b") << QStringLiteral("a\uFFFDb") << false;
    QTest::newRow("U+FFFD saved over other bytes") << QByteArray("a?b") << QStringLiteral("a\uFFFDb") << true;
}

// A save writes only when the text differs from the stored one as the store
// reads it back, whatever bytes another program left in the row.
void TestPages::saveSeesTheStoredTextAsItReads()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, text);
    QFETCH(bool, writes);
    TestStore s;
    QVERIFY(s.ready);
    const QString id = s->createPage(QStringLiteral("Stored"), QString(), QString(), 0, 0);
    // A QByteArray is bound as a blob. The cast makes it text without changing its bytes, which is
    // how ill-formed UTF-8 gets into the column. The fixed time serves as a marker that a write
    // would replace.
    s.exec(QStringLiteral("UPDATE pages SET content_markdown = CAST(? AS TEXT), updated_at = '2024-01-01 00:00:00.000' "
                          "WHERE id = ?"),
           {stored, id});
    // Removes the journal row left by createPage, so that a row found afterwards can come from the
    // save alone.
    s.exec(QStringLiteral("DELETE FROM pending_page_sync"));
    // The call reports success in both cases; true means that the text is stored, not that
    // something was written.
    QVERIFY(s->savePageContentMarkdown(id, text));
    QCOMPARE(s.pageColumn(id, "updated_at") != QLatin1String("2024-01-01 00:00:00.000"), writes);
    QCOMPARE(s.count("pending_page_sync", "page_id = ?", {id}), writes ? 1 : 0);
}

void TestPages::savedTextIsStoredAsAnyWriteStoresIt_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("letters beyond ASCII") << QStringLiteral("Stra\u00dfe, \u6771\u4eac\n");
    QTest::newRow("a character beyond 16 bits") << QStringLiteral("note \U0001F5CE\n");
    // A lone surrogate has no valid UTF-8 form. The test does not fix which bytes replace it, just
    // that both ways of writing agree on them.
    QTest::newRow("a lone surrogate") << QStringLiteral("broken ") + QChar(char16_t(0xD800)) + QStringLiteral(" pair\n");
    QTest::newRow("empty") << QStringLiteral("");
}

// A saved text is stored with the bytes the store's other writes give the
// same text, and reads back as they do.
void TestPages::savedTextIsStoredAsAnyWriteStoresIt()
{
    QFETCH(QString, text);
    TestStore s;
    QVERIFY(s.ready);
    const QString id = s->createPage(QStringLiteral("Saved"), QString(), QString(), 0, 0);
    // A first save puts a text into the row that differs from every data row. Without it, the
    // empty case would equal the new page's empty text and the save would be skipped.
    QVERIFY(s->savePageContentMarkdown(id, QStringLiteral("before\n")));
    QVERIFY(s->savePageContentMarkdown(id, text));
    s.exec(QStringLiteral("INSERT INTO pages (id, notebook_id, title, content_markdown) VALUES ('written', 'nb', 'W', ?)"),
           {text});
    // Comparing hex digits shows the stored bytes themselves; two different byte sequences could
    // read back as the same text.
    const QString sql = QStringLiteral("SELECT hex(content_markdown) FROM pages WHERE id = ?");
    QCOMPARE(s.scalar(sql, {id}).toString(), s.scalar(sql, {QStringLiteral("written")}).toString());
    QCOMPARE(s->getPageContentMarkdown(id), s->getPageContentMarkdown(QStringLiteral("written")));
}

void TestPages::savePageContentMarkdownKeepsNoCopyOfTheText_data()
{
    // The starting states differ in what a save finds: no page at all, a page with a pending
    // journal row, or a page whose journal row is gone.
    QTest::addColumn<QString>("before");
    QTest::newRow("a new page") << "none";
    QTest::newRow("a page saved before") << "saved";
    QTest::newRow("a page a peer wrote last") << "synced";
}

// Once a save returns, neither the store nor SQLite holds its text: a long
// page's save left it held by the statements kept for the next save, in
// UTF-16 and in a UTF-8 copy sized for twice its length.
void TestPages::savePageContentMarkdownKeepsNoCopyOfTheText()
{
    QFETCH(QString, before);
    TestStore s;
    QVERIFY(s.ready);
    // The driver hands out its connection as a QVariant that holds a sqlite3 pointer, so constData
    // gives the address of that pointer. The handle belongs to the driver and must not be closed
    // here.
    sqlite3* handle = *static_cast<sqlite3* const*>(s.db().driver()->handle().constData());
    QVERIFY(handle);
    const QString id = before == QLatin1String("none") ? QStringLiteral("new-page")
                                                       : s->createPage(QStringLiteral("Long"), QString(), QString(), 0, 0);
    if (before != QLatin1String("none"))
        QVERIFY(s->savePageContentMarkdown(id, QStringLiteral("short text\n")));
    // Deleting the journal row leaves the page as it would be with no local change waiting.
    if (before == QLatin1String("synced"))
        s.exec(QStringLiteral("DELETE FROM pending_page_sync WHERE page_id = ?"), {id});

    QString text;
    for (int i = 0; i < 12000; ++i)
        text += QStringLiteral("Zeile %1 eines langen Textes, mit Umlauten: äöü ß und einem Strich – fertig.\n").arg(i);
    const qsizetype utf8Bytes = text.toUtf8().size();
    // One line takes 81 bytes plus the digits of its number, which makes 1,020,890 bytes for
    // 12,000 lines. The margin is small, so shortening the line needs a higher count.
    QVERIFY(utf8Bytes > 1000 * 1000);
    // Gives back the connection's spare cache memory before measuring, and again after the save,
    // so that cached pages are not mistaken for a kept copy of the text. The counter covers the
    // sqlite3 library linked here as a whole, so the Qt driver must use the same one.
    sqlite3_db_release_memory(handle);
    const sqlite3_int64 sqliteBefore = sqlite3_memory_used();

    QVERIFY(s->savePageContentMarkdown(id, text));
    // QString shares its data between copies. The text was built in this function alone, so it
    // counts as detached unless someone still holds a copy after the save.
    QVERIFY2(text.isDetached(), "the store still holds the saved text");
    sqlite3_db_release_memory(handle);
    const sqlite3_int64 held = sqlite3_memory_used() - sqliteBefore;
    // The limit is a quarter of the text, about 255,000 bytes. That leaves room for small
    // allocations, while one full copy of over a million bytes goes well past it.
    QVERIFY2(held < utf8Bytes / 4, qPrintable(QStringLiteral("SQLite holds %1 bytes more").arg(held)));
    QCOMPARE(s->getPageContentMarkdown(id), text);
}

void TestPages::savePageContentMarkdownRefusesDeletedPage()
{
    TestStore s;
    QVERIFY(s.ready);
    const QString id = s->createPage(QStringLiteral("Gone"), QString(), QStringLiteral("nb"), 1, 0);
    s->deletePage(id);
    // A peer's deletion leaves only the tombstone too.
    s.exec(QStringLiteral("INSERT INTO deleted_pages (page_id, deleted_at) VALUES ('peer-deleted', "
                          "'2024-01-01 00:00:00.000')"));

    QSignalSpy errors(&*s, &vorn::ui::DataStore::error);
    QSignalSpy content(&*s, &vorn::ui::DataStore::pageContentChanged);
    // Both ids must be refused alike, although the first was deleted through the store and the
    // second is known from its tombstone alone.
    for (const QString& gone : {id, QStringLiteral("peer-deleted")}) {
        // Each expectation covers one message, so it is set again in every round.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Failed to save page content: .*deleted")));
        s->savePageContentMarkdown(gone, QStringLiteral("late autosave"));
        QCOMPARE(s.count("pages", "id = ?", {gone}), 0);
        QCOMPARE(s.count("pending_page_sync", "page_id = ?", {gone}), 0);
        // The tombstone must survive the refused save; without it the next late save would bring
        // the page back under its old id.
        QCOMPARE(s.count("deleted_pages", "page_id = ?", {gone}), 1);
    }
    QCOMPARE(errors.count(), 2);
    QVERIFY(errors.first().first().toString().startsWith(QStringLiteral("Failed to save page content: ")));
    QCOMPARE(content.count(), 0);
    // Makes sure the refused text was not put into a new page under some other id.
    QCOMPARE(s.count("pages", "title = 'Untitled' AND content_markdown = 'late autosave'"), 0);
}

void TestPages::savePageContentMarkdownWritesTraceInOrder()
{
    TestStore s;
    QVERIFY(s.ready);
    const QString id = s->createPage(QStringLiteral("Traced"), QString(), QStringLiteral("nb"), 1, 0);
    const QString tracePath = s.dir.filePath(QStringLiteral("trace.jsonl"));
    // The trace is switched on just around the two saves, so createPage leaves no events in it. No
    // check stands between setting and clearing the variable, as a failing one would return early
    // and leave tracing on for later tests.
    qputenv("VORN_SYNC_TRACE_PATH", tracePath.toUtf8());
    s->savePageContentMarkdown(id, QStringLiteral("größe"));
    s->savePageContentMarkdown(id, QStringLiteral("größe"));
    qunsetenv("VORN_SYNC_TRACE_PATH");

    QFile file(tracePath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QStringList events;
    QList<QJsonObject> lines;
    // The file holds one JSON object per line. The last line break leaves an empty piece at the
    // end, which is skipped.
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const QJsonObject obj = QJsonDocument::fromJson(line).object();
        events << obj.value("event").toString();
        lines << obj;
    }
    // The unchanged second save writes nothing at all.
    QCOMPARE(events, QStringList({"local_edit", "pending_page_sync_upsert", "datastore_save_done",
                                  "page_content_changed"}));
    // The sizes are in UTF-8 bytes, not characters: "größe" has 5 letters, of which ö and ß take
    // two bytes each, which makes 7.
    QCOMPARE(lines.at(0).value("contentBytes").toInt(), 7);
    QCOMPARE(lines.at(0).value("pageId").toString(), id);
    QCOMPARE(lines.at(1).value("fullBytes").toInt(), 7);
    // The journal takes the whole text here and not a patch, which fits the full size of 7 bytes
    // in the line above.
    QCOMPARE(lines.at(1).value("usesPatch").toBool(), false);
    QCOMPARE(lines.at(3).value("source").toString(), QStringLiteral("savePageContentMarkdown"));
}

void TestPages::deletePageLeavesTombstoneAndChildren()
{
    TestStore s;
    QVERIFY(s.ready);
    const QString parent = s->createPage(QStringLiteral("Parent"), QString(), QStringLiteral("nb"), 1, 0);
    const QString child = s->createPage(QStringLiteral("Child"), parent, QStringLiteral("nb"), 2, 0);
    // The page gets a block and a pending text change so that its deletion has something to clear
    // in each table.
    s->saveBlocksForPage(parent, {QVariantMap{{"blockId", "b1"}, {"blockType", "paragraph"}, {"content", "x"}}});
    s->savePageContentMarkdown(parent, QStringLiteral("text"));
    // Confirms that a journal row exists before the deletion; otherwise finding none afterwards
    // would prove nothing.
    QCOMPARE(s.count("pending_page_sync", "page_id = ?", {parent}), 1);

    QSignalSpy pages(&*s, &vorn::ui::DataStore::pagesChanged);
    s->deletePage(parent);
    QCOMPARE(pages.count(), 1);
    QCOMPARE(s.count("pages", "id = ?", {parent}), 0);
    QCOMPARE(s.count("blocks", "page_id = ?", {parent}), 0);
    QCOMPARE(s.count("pending_page_sync", "page_id = ?", {parent}), 0);
    QCOMPARE(s.count("deleted_pages", "page_id = ?", {parent}), 1);
    const QString firstDeletion = s.scalar("SELECT deleted_at FROM deleted_pages WHERE page_id = ?", {parent}).toString();
    QVERIFY(kMillisForm.match(firstDeletion).hasMatch());
    // The child keeps its row and its parent id.
    QCOMPARE(s.pageColumn(child, "parent_id"), parent);

    // The same id, stored again and deleted again, moves its tombstone.
    s.exec("UPDATE deleted_pages SET deleted_at = '2001-01-01 00:00:00.000' WHERE page_id = ?", {parent});
    // savePage may bring a deleted id back, whereas savePageContentMarkdown refuses it. The empty
    // text has to be given, as a save without contentMarkdown fails.
    s->savePage({{"pageId", parent}, {"notebookId", "nb"}, {"title", "Again"}, {"contentMarkdown", ""}});
    s->deletePage(parent);
    // The second deletion must reuse the existing tombstone with a new time and not add another
    // for the same page.
    QCOMPARE(s.count("deleted_pages", "page_id = ?", {parent}), 1);
    QVERIFY(s.scalar("SELECT deleted_at FROM deleted_pages WHERE page_id = ?", {parent}).toString()
            > QStringLiteral("2001-01-01 00:00:00.000"));
}

void TestPages::deletePageOfEmptyOrUnknownIdDoesNothing()
{
    TestStore s;
    QVERIFY(s.ready);
    // With a limit of 1 and two old tombstones, any pruning would remove "t1". The count of 2
    // below therefore shows that these calls do not even start it.
    QSettings().setValue(QStringLiteral("sync/deleted_pages_retention"), 1);
    s.exec("INSERT INTO deleted_pages (page_id, deleted_at) VALUES ('t1', '2020-01-01 00:00:00.000'), "
           "('t2', '2020-01-02 00:00:00.000')");
    QSignalSpy pages(&*s, &vorn::ui::DataStore::pagesChanged);
    QSignalSpy errors(&*s, &vorn::ui::DataStore::error);
    s->deletePage(QString());
    s->deletePage(QStringLiteral("never-existed"));
    QCOMPARE(pages.count(), 0);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(s.count("deleted_pages"), 2);
    // An id the store has never held gets no tombstone, so a mistaken call cannot block a later
    // page with that id.
    QCOMPARE(s.count("deleted_pages", "page_id = 'never-existed'"), 0);
}

void TestPages::deletePagePrunesToTheRetentionLimit()
{
    TestStore s;
    QVERIFY(s.ready);
    // The limit is 2, and the deletion below brings the number of tombstones to three. The oldest,
    // "old1", has to go, while "old2" and the new one stay.
    QSettings().setValue(QStringLiteral("sync/deleted_pages_retention"), 2);
    s.exec("INSERT INTO deleted_pages (page_id, deleted_at) VALUES ('old1', '2020-01-01 00:00:00.000'), "
           "('old2', '2020-01-02 00:00:00.000')");
    const QString id = s->createPage(QStringLiteral("P"), QString(), QStringLiteral("nb"), 1, 0);
    s->deletePage(id);
    QCOMPARE(s.count("deleted_pages"), 2);
    QCOMPARE(s.count("deleted_pages", "page_id IN (?, 'old2')", {id}), 2);

    // The count limits only tombstones older than 90 days: a peer that has
    // not heard of a recent deletion yet would send the page back.
    QSettings().setValue(QStringLiteral("sync/deleted_pages_retention"), 0);
    // With the limit at 0, deleting this page drops "old2", which is old enough to be pruned. The
    // two tombstones made during this test are recent and stay, so 2 remain despite the limit.
    const QString other = s->createPage(QStringLiteral("Q"), QString(), QStringLiteral("nb"), 1, 0);
    s->deletePage(other);
    QCOMPARE(s.count("deleted_pages"), 2);
    QCOMPARE(s.count("deleted_pages", "page_id IN (?, ?)", {id, other}), 2);
    QCOMPARE(s.count("pages", "id = ?", {other}), 0);
}

// Supplies a main function with a QCoreApplication, so the test runs without a display. The moc
// file is included below because the class with Q_OBJECT is defined in this source file and not in
// a header.
QTEST_GUILESS_MAIN(TestPages)
#include "tst_pages.moc"
