// What the store sends: change feeds after a keyset cursor, the pending-page journal and its marking, the page manifest and the pages a peer lacks.

#include "DataStore.h"
#include "datastore_sync.h"
#include "pages_test_support.h"

#include <QCryptographicHash>
#include <QMetaObject>
#include <QSignalSpy>
#include <QTest>

using pages_test::TestStore;
using vorn::ui::DataStore;

namespace {

// The notebook id that the store itself supplies when notebooks are read, so tests that count
// notebooks exactly have to delete it or write a tombstone for it first.
const QString kDefaultNotebook = QString::fromLatin1(DataStore::defaultNotebookIdValue);

// Calls a feed by name, as the sync coordinator does.
QVariantList callFeed(DataStore& store, const char* method, const QString& time = QString(),
                      const QString& id = QString(), bool since = true)
{
    // With since false the feed is called with no arguments, because the argument list has to
    // match the invokable's signature. The direct connection runs the feed inside this call, so
    // result is filled by the time it returns.
    QVariantList result;
    const bool ok = since ? QMetaObject::invokeMethod(&store, method, Qt::DirectConnection,
                                                      Q_RETURN_ARG(QVariantList, result), Q_ARG(QString, time),
                                                      Q_ARG(QString, id))
                          : QMetaObject::invokeMethod(&store, method, Qt::DirectConnection,
                                                      Q_RETURN_ARG(QVariantList, result));
    // A failed call leaves the result empty, so this warning is what tells a misspelt name from a
    // feed with no rows.
    if (!ok)
        qWarning() << "no such feed:" << method;
    return result;
}

// Keeps the order of the records, so comparing the returned list checks the feed's order as well
// as its members. A record without the key adds an empty string instead of being skipped.
QStringList idsOf(const QVariantList& records, const QString& key)
{
    QStringList ids;
    for (const QVariant& r : records)
        ids.append(r.toMap().value(key).toString());
    return ids;
}

// One category of the change feeds, with a way to store a row of it.
struct Category {
    // full names the feed without arguments and since the one that takes a time and an id. Both
    // are strings because callFeed looks them up through the meta-object at run time.
    const char* full;
    const char* since;
    const char* idKey;
    // A plain function pointer, so the lambdas in the table cannot capture anything. The two
    // tombstone tables are filled without a sort order, and their lambdas ignore that argument.
    void (*insert)(TestStore&, const QString& id, const QString& time, int sortOrder);
};

// The position in this table is the category number of cursorRule: its names array follows the
// same order, and index 3, the notebook tombstones, gets its own handling there. Insert or move an
// entry only together with those places.
const Category kCategories[] = {
    {"getPagesForSync", "getPagesForSyncSince", "pageId",
     [](TestStore& s, const QString& id, const QString& time, int sort) {
         s.exec("INSERT INTO pages (id, notebook_id, title, sort_order, created_at, updated_at) VALUES (?, '', ?, ?, ?, ?)",
                {id, id, sort, time, time});
     }},
    {"getDeletedPagesForSync", "getDeletedPagesForSyncSince", "pageId",
     [](TestStore& s, const QString& id, const QString& time, int) {
         s.exec("INSERT INTO deleted_pages (page_id, deleted_at) VALUES (?, ?)", {id, time});
     }},
    {"getNotebooksForSync", "getNotebooksForSyncSince", "notebookId",
     [](TestStore& s, const QString& id, const QString& time, int sort) {
         s.exec("INSERT INTO notebooks (id, name, sort_order, updated_at) VALUES (?, ?, ?, ?)", {id, id, sort, time});
     }},
    {"getDeletedNotebooksForSync", "getDeletedNotebooksForSyncSince", "notebookId",
     [](TestStore& s, const QString& id, const QString& time, int) {
         s.exec("INSERT INTO deleted_notebooks (notebook_id, deleted_at) VALUES (?, ?)", {id, time});
     }},
    {"getBlocksForSync", "getBlocksForSyncSince", "blockId",
     [](TestStore& s, const QString& id, const QString& time, int sort) {
         // No page with the id 'page' is inserted by the tests that use this, so the block feeds
         // are expected to list a block whether or not its page exists.
         s.exec("INSERT INTO blocks (id, page_id, block_type, sort_order, created_at, updated_at) "
                "VALUES (?, 'page', 'paragraph', ?, ?, ?)",
                {id, sort, time, time});
     }},
};

} // namespace

// Checks the store's outgoing sync side by writing rows with plain SQL or through the store's own
// calls, reading a feed, the journal or the manifest, and comparing the records with exact
// expectations. Qt Test runs the private slots in order of declaration and calls a slot once per
// row of its _data partner. Each test that needs a database opens its own TestStore and checks
// ready before using it, so rows do not carry over between tests. In the bodies, s.exec and the
// other dot calls go to the test helper, while s-> reaches the DataStore.
class TestSyncFeeds : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { pages_test::prepareEnvironment(); }

    void diagnosticSwitches_data();
    void diagnosticSwitches();
    void cursorRule_data();
    void cursorRule();
    void recordFormsCarryEveryKeyAndNoCreatedAt();
    void notebookFeedsEnsureTheDefaultNotebookButNotOverItsTombstone();
    void feedsOfAClosedStoreAreEmpty();
    void tombstoneWrittenBehindTheCursorGoesOnOnce();

    void journalRowsGiveTheirForms_data();
    void journalRowsGiveTheirForms();
    void journalRecordsCarryStoredTextsAsRead_data();
    void journalRecordsCarryStoredTextsAsRead();
    void journalOrderAndVanishedPages();
    void markKeepsAChangeJournalledAfterTheRead();
    void firstSendGivesANewPageItsSyncedState();
    void markPagesAsSyncedTakesRecordsAndIds();

    void contentHashCoversTitleTextAndPlace_data();
    void contentHashCoversTitleTextAndPlace();
    void filteredListSendsWhatThePeerLacks_data();
    void filteredListSendsWhatThePeerLacks();
    void filteredListNamesTheBaseOfAnUnsentChange();
    void unsentChangesNameTheHashOfTheirBase_data();
    void unsentChangesNameTheHashOfTheirBase();
};

// The three bool columns are the expected answers of the three switch functions. The rows show
// that VORN_DEBUG_SYNC implies the other diagnostics, while each narrower variable turns on its
// own and leaves the other two off.
void TestSyncFeeds::diagnosticSwitches_data()
{
    QTest::addColumn<QStringList>("set");
    QTest::addColumn<bool>("profile");
    QTest::addColumn<bool>("conflicts");
    QTest::addColumn<bool>("attachments");

    QTest::newRow("none") << QStringList{} << false << false << false;
    QTest::newRow("debug sync, even empty, turns on all") << QStringList{"VORN_DEBUG_SYNC"} << true << true << true;
    QTest::newRow("profile only") << QStringList{"VORN_PROFILE_SYNC"} << true << false << false;
    QTest::newRow("conflicts only") << QStringList{"VORN_DEBUG_SYNC_CONFLICTS"} << false << true << false;
    QTest::newRow("attachments only") << QStringList{"VORN_DEBUG_ATTACHMENTS"} << false << false << true;
}

void TestSyncFeeds::diagnosticSwitches()
{
    QFETCH(QStringList, set);
    QFETCH(bool, profile);
    QFETCH(bool, conflicts);
    QFETCH(bool, attachments);
    const QStringList all = {"VORN_DEBUG_SYNC", "VORN_PROFILE_SYNC", "VORN_DEBUG_SYNC_CONFLICTS", "VORN_DEBUG_ATTACHMENTS"};
    // Clearing first keeps variables from the developer's shell out of the result. It also
    // protects the next row after a failure, since a failing QCOMPARE returns at once and skips
    // the cleanup at the end.
    for (const QString& name : all)
        qunsetenv(name.toLatin1().constData());
    // Read at every call: a switch set while running counts at once.
    for (const QString& name : set)
        qputenv(name.toLatin1().constData(), "");
    QCOMPARE(vorn::ui::sync_profile_enabled(), profile);
    QCOMPARE(vorn::ui::sync_conflict_debug_enabled(), conflicts);
    QCOMPARE(vorn::ui::sync_attachment_debug_enabled(), attachments);
    // The environment belongs to the whole process, so the variables are removed again before
    // later tests run.
    for (const QString& name : all)
        qunsetenv(name.toLatin1().constData());
}

// Five cases for each of the five categories, 25 rows in all. The expected ids refer to the rows a
// to e that cursorRule inserts, where d has a time without milliseconds and e is one second later
// than the rest.
void TestSyncFeeds::cursorRule_data()
{
    QTest::addColumn<int>("category");
    QTest::addColumn<QString>("cursorTime");
    QTest::addColumn<QString>("cursorId");
    QTest::addColumn<QStringList>("expected"); // empty first element: the full feed

    // Labels for the row names only, but they must stay in the order of kCategories, as c indexes
    // both.
    const char* names[] = {"pages", "page tombstones", "notebooks", "notebook tombstones", "blocks"};
    for (int c = 0; c < 5; ++c) {
        // Starts a row and already streams the category into its first column, so each use below
        // adds the cursor time, the cursor id and the expected ids, in that order.
        auto row = [&](const char* what) -> QTestData& { return QTest::addRow("%s: %s", names[c], what) << c; };
        // The id zz is greater than every inserted id, so this also shows that a cursor id counts
        // for nothing without a time. The list holding one empty string is a marker, distinct from
        // the empty list that means no records.
        row("empty time is the full feed") << QString() << QStringLiteral("zz") << QStringList{QString()};
        // The cursor stands on row a itself, which is left out. Rows b and c share its time and
        // have greater ids, and e is later. Row d is left out although its id is greater, because
        // its shorter time text sorts before the cursor's.
        row("same time, greater ids, then later") << QStringLiteral("2024-01-01 10:00:00.000") << QStringLiteral("a")
                                                   << QStringList{"b", "c", "e"};
        // Times are compared as text, and a prefix sorts before the longer string: "10:00:00"
        // comes before "10:00:00.000". Row d has exactly the cursor's time and an id greater than
        // the empty one, so it comes first, followed by the others.
        row("time without milliseconds sorts first")
            << QStringLiteral("2024-01-01 10:00:00") << QString() << QStringList{"d", "a", "b", "c", "e"};
        row("greatest pair gives nothing") << QStringLiteral("2024-01-01 10:00:01.000") << QStringLiteral("e")
                                           << QStringList{};
        // The id is weighed only when the times are equal, so the large zzz excludes nothing here.
        row("earlier time gives all of that time in id order")
            << QStringLiteral("2023-12-31 23:59:59.999") << QStringLiteral("zzz") << QStringList{"d", "a", "b", "c", "e"};
    }
}

// Stores the same five rows in one category and compares the feed after the cursor with the
// expected ids, or with the full feed when the marker is given.
void TestSyncFeeds::cursorRule()
{
    QFETCH(int, category);
    QFETCH(QString, cursorTime);
    QFETCH(QString, cursorId);
    QFETCH(QStringList, expected);

    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    s.exec("DELETE FROM notebooks");
    // Keep the default notebook out of the notebook feeds.
    s.exec("INSERT INTO deleted_notebooks (notebook_id, deleted_at) VALUES (?, '2000-01-01 00:00:00.000')",
           {kDefaultNotebook});
    const Category& cat = kCategories[category];
    // Inserted out of id order, with sort orders against the time order.
    cat.insert(s, "c", "2024-01-01 10:00:00.000", 1);
    // The feed must order by time and then id, giving d, a, b, c, e. Insertion order would give c,
    // e, a, d, b and sort order e, c, b, a, d, so a feed ordered by either is caught.
    cat.insert(s, "e", "2024-01-01 10:00:01.000", 0);
    cat.insert(s, "a", "2024-01-01 10:00:00.000", 3);
    cat.insert(s, "d", "2024-01-01 10:00:00", 4);
    cat.insert(s, "b", "2024-01-01 10:00:00.000", 2);

    const QVariantList since = callFeed(*s, cat.since, cursorTime, cursorId);
    // The marker row compares whole records and their order, not just ids, so an empty cursor time
    // has to behave exactly like the feed without arguments.
    if (expected == QStringList{QString()}) {
        const QVariantList full = callFeed(*s, cat.full, {}, {}, false);
        QCOMPARE(since, full);
        // The tombstone that keeps the default notebook away is itself a row of the notebook
        // tombstone feed, hence 5 + 1 = 6 for category 3. The notebook feed stays at 5 because
        // that tombstone stops the default notebook from coming back.
        QCOMPARE(full.size(), category == 3 ? 6 : 5);
        return;
    }
    QStringList got = idsOf(since, QString::fromLatin1(cat.idKey));
    if (category == 3) // the default notebook's tombstone, from 2000
        QVERIFY(!got.contains(kDefaultNotebook));
    QCOMPARE(got, expected);
}

// Pins the exact key set of every record form. Because the whole key list is compared, an added
// key fails the test just as a missing one does, so a change to a form has to be made here too.
void TestSyncFeeds::recordFormsCarryEveryKeyAndNoCreatedAt()
{
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    s.exec("INSERT INTO pages (id, notebook_id, title, parent_id, content_markdown, depth, sort_order, created_by, "
           "last_updated_by, updated_at) VALUES ('p', 'nb', 'T', NULL, 'text', 2, 3, 'c', 'l', '2024-01-01 00:00:00.000')");
    // These two inserts name no columns, so they rely on the tombstone tables having the id first
    // and the time second, and nothing else.
    s.exec("INSERT INTO deleted_pages VALUES ('gone', '2024-01-02 00:00:00.000')");
    s.exec("INSERT INTO deleted_notebooks VALUES ('nbgone', '2024-01-03 00:00:00.000')");
    s.exec("INSERT INTO blocks (id, page_id, block_type, content, checked) VALUES ('b', 'p', 'todo', 'x', 1)");

    const QVariantMap page = s->getPagesForSync().value(0).toMap();
    // A QVariantMap returns its keys in sorted order, so the expected names must be listed
    // alphabetically.
    QCOMPARE(page.keys(), QStringList({"contentMarkdown", "createdBy", "depth", "lastUpdatedBy", "notebookId", "pageId",
                                       "parentId", "placeUpdatedAt", "sortOrder", "title", "titleUpdatedAt",
                                       "updatedAt"}));
    // The parent was stored as NULL, but the record carries an empty string under a key that is
    // still present.
    QCOMPARE(page.value("parentId"), QVariant(QString("")));
    // A page written with no field times has its title and place from its version.
    QCOMPARE(page.value("titleUpdatedAt").toString(), QStringLiteral("2024-01-01 00:00:00.000"));
    QCOMPARE(page.value("placeUpdatedAt").toString(), QStringLiteral("2024-01-01 00:00:00.000"));
    QCOMPARE(page.value("depth"), QVariant(2));
    QCOMPARE(s->getDeletedPagesForSync().value(0).toMap(),
             QVariantMap({{"pageId", "gone"}, {"deletedAt", "2024-01-02 00:00:00.000"}}));
    QCOMPARE(s->getDeletedNotebooksForSync().value(0).toMap(),
             QVariantMap({{"notebookId", "nbgone"}, {"deletedAt", "2024-01-03 00:00:00.000"}}));
    QCOMPARE(s->getNotebooksForSync().value(0).toMap().keys(),
             QStringList({"name", "notebookId", "sortOrder", "updatedAt"}));
    const QVariantMap block = s->getBlocksForSync().value(0).toMap();
    QCOMPARE(block.keys(), QStringList({"blockId", "blockType", "checked", "collapsed", "content", "depth",
                                        "headingLevel", "language", "pageId", "sortOrder", "updatedAt"}));
    // The column holds the integer 1, while the record is expected to give a bool. The collapsed
    // flag below was not set in the insert, so it shows the default.
    QCOMPARE(block.value("checked"), QVariant(true));
    QCOMPARE(block.value("collapsed"), QVariant(false));
}

// Reading notebooks is not a pure read: the feed supplies a missing default notebook. A tombstone
// for it outranks that, otherwise a notebook the user deleted would return with the next sync.
void TestSyncFeeds::notebookFeedsEnsureTheDefaultNotebookButNotOverItsTombstone()
{
    TestStore s;
    QVERIFY(s.ready);
    s.exec("DELETE FROM notebooks");
    // The spy is attached after the delete, so its count covers just the feed call. The default
    // notebook must appear without a notebooksChanged signal.
    QSignalSpy notebooks(&*s, &DataStore::notebooksChanged);
    const QVariantList feed = s->getNotebooksForSync();
    QCOMPARE(feed.size(), 1);
    QCOMPARE(feed.value(0).toMap().value("notebookId").toString(), kDefaultNotebook);
    QCOMPARE(feed.value(0).toMap().value("sortOrder"), QVariant(0));
    QCOMPARE(notebooks.count(), 0);

    s.exec("DELETE FROM notebooks");
    s.exec("INSERT INTO deleted_notebooks VALUES (?, '2024-01-01 00:00:00.000')", {kDefaultNotebook});
    QVERIFY(s->getNotebooksForSync().isEmpty());
    // The cursor lies before the tombstone's time, so an empty answer here comes from the missing
    // notebook and not from the cursor. The row count that follows shows that neither form of the
    // feed wrote the row again.
    QVERIFY(s->getNotebooksForSyncSince("2000-01-01 00:00:00.000", QString()).isEmpty());
    QCOMPARE(s.count("notebooks"), 0);
}

void TestSyncFeeds::feedsOfAClosedStoreAreEmpty()
{
    TestStore s;
    QVERIFY(s.ready);
    s->closeDatabase();
    // Each ignoreMessage accounts for one message, and Qt Test fails the test if an announced
    // message never comes. The ten calls below must therefore log this warning at least twice.
    QTest::ignoreMessage(QtWarningMsg, "DataStore: Not initialized");
    QTest::ignoreMessage(QtWarningMsg, "DataStore: Not initialized");
    for (const Category& cat : kCategories) {
        QVERIFY(callFeed(*s, cat.full, {}, {}, false).isEmpty());
        QVERIFY(callFeed(*s, cat.since, "2000-01-01 00:00:00.000", "a").isEmpty());
    }
}

// One row per shape a journal entry can take, with the content key its record should carry. An
// empty contentKey means the record has no content at all, which differs from a content key with
// an empty text.
void TestSyncFeeds::journalRowsGiveTheirForms_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("patch");
    QTest::addColumn<QVariant>("text"); // invalid: NULL
    QTest::addColumn<int>("forceFull");
    QTest::addColumn<QString>("contentKey"); // "" for none
    QTest::addColumn<QString>("content");

    const QString base = QStringLiteral("2024-01-01 00:00:00.000");
    // The feed hands the patch on as stored and nothing here applies it, so its text matters only
    // for the comparison.
    const QString patch = QStringLiteral("{\"rep\":[[0,0,1,\"x\"]]}");
    QTest::newRow("patch") << base << patch << QVariant() << 0 << "contentPatch" << patch;
    // force_full outranks the patch: the record carries contentMarkdown and no contentPatch, even
    // though both are stored.
    QTest::newRow("patch with force_full sends the text") << base << patch << QVariant(QString("full")) << 1
                                                          << "contentMarkdown" << "full";
    // With force_full the text comes from the journal row even when it is NULL there, and the
    // result is empty. The page's own 'page text' is not used as a replacement.
    QTest::newRow("force_full with NULL text sends the empty text") << base << patch << QVariant() << 1
                                                                     << "contentMarkdown" << "";
    QTest::newRow("text") << base << "" << QVariant(QString("full")) << 0 << "contentMarkdown" << "full";
    // An empty text is a real change, a page that was cleared, and must be sent. The metadata row
    // after it has NULL instead and sends no content, so the two must not be merged.
    QTest::newRow("empty text") << base << "" << QVariant(QString("")) << 0 << "contentMarkdown" << "";
    QTest::newRow("metadata") << base << "" << QVariant() << 0 << "" << "";
    // A page the peers never had arrives whole, even when only its title or
    // place changed since it was made here.
    QTest::newRow("new page without a text change") << "" << "" << QVariant() << 0 << "contentMarkdown"
                                                    << "page text";
}

// Stores one page and one journal row for it, then checks the keys and values of the single
// record. Title, place and authors are set on the page alone, so those fields of the record have
// to come from there.
void TestSyncFeeds::journalRowsGiveTheirForms()
{
    QFETCH(QString, base);
    QFETCH(QString, patch);
    QFETCH(QVariant, text);
    QFETCH(int, forceFull);
    QFETCH(QString, contentKey);
    QFETCH(QString, content);

    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    s.exec("INSERT INTO pages (id, notebook_id, title, parent_id, content_markdown, depth, sort_order, created_by, "
           "last_updated_by, updated_at) VALUES ('p', 'nb', 'T', 'parent', 'page text', 1, 4, 'c', 'l', "
           "'2024-01-02 00:00:00.000')");
    // base_content_hash is not filled in here, so the baseContentHash expected further down has to
    // be worked out from the stored base text 'old'.
    s.exec("INSERT INTO pending_page_sync (page_id, base_updated_at, base_content_markdown, updated_at, content_patch, "
           "content_markdown, force_full) VALUES ('p', ?, 'old', '2024-01-02 00:00:00.000', ?, ?, ?)",
           {base, patch, text.isValid() ? text : QVariant(QMetaType::fromType<QString>()), forceFull});

    const QVariantList records = s->getPendingPagesForSync();
    QCOMPARE(records.size(), 1);
    const QVariantMap record = records.first().toMap();
    // baseUpdatedAt belongs to the fixed keys and is there even when empty, as for a new page.
    // baseContentHash, in contrast, appears only when there is a base.
    QStringList expectedKeys = {"baseUpdatedAt", "createdBy", "depth", "lastUpdatedBy", "notebookId", "pageId",
                                "parentId", "placeUpdatedAt", "sortOrder", "title", "titleUpdatedAt", "updatedAt"};
    if (!contentKey.isEmpty())
        expectedKeys.append(contentKey);
    // A change made on a version names the text it was made on.
    if (!base.isEmpty())
        expectedKeys.append(QStringLiteral("baseContentHash"));
    // The optional keys were appended at the end, while the map returns its keys sorted.
    expectedKeys.sort();
    QCOMPARE(record.keys(), expectedKeys);
    if (!base.isEmpty())
        QCOMPARE(record.value("baseContentHash").toString(),
                 QString::fromLatin1(QCryptographicHash::hash("old", QCryptographicHash::Md5).toHex()));
    QCOMPARE(record.value("baseUpdatedAt").toString(), base);
    QCOMPARE(record.value("updatedAt").toString(), QStringLiteral("2024-01-02 00:00:00.000"));
    QCOMPARE(record.value("parentId").toString(), QStringLiteral("parent"));
    QCOMPARE(record.value("sortOrder"), QVariant(4));
    if (!contentKey.isEmpty())
        QCOMPARE(record.value(contentKey).toString(), content);
}

void TestSyncFeeds::journalRecordsCarryStoredTextsAsRead_data()
{
    // Bytes another writer may have left: each is read as the database
    // converts it, whatever the column.
    QTest::addColumn<QByteArray>("bytes");
    // The literals are split because a hex escape takes in every hex digit that follows: without
    // the break, the e after \x9f would become part of the escape. The text mixes characters of
    // one, two, three and four bytes.
    QTest::newRow("well-formed") << QByteArray("Stra\xc3\x9f" "e \xe6\x9d\xb1 \xf0\x9f\x98\x80");
    // These three bytes would decode to U+D800, half of a surrogate pair, which UTF-8 does not
    // allow.
    QTest::newRow("encoded surrogate") << QByteArray("a\xed\xa0\x80" "b");
    // The bytes decode to U+FFFE, which is correctly encoded but reserved as a noncharacter.
    QTest::newRow("noncharacter") << QByteArray("a\xef\xbf\xbe" "b");
    // A two-byte form of the slash, 0x2F, which UTF-8 allows only as a single byte.
    QTest::newRow("overlong") << QByteArray("a\xc0\xaf" "b");
    // 0xE6 opens a three-byte sequence, but the text ends right after it.
    QTest::newRow("cut short") << QByteArray("ab\xe6");
    QTest::newRow("stray continuation") << QByteArray("a\x80\x80" "b");
    QTest::newRow("byte order mark first") << QByteArray("\xef\xbb\xbf" "ab");
    // The length is given because the constructor would otherwise stop at the NUL and keep just
    // the a.
    QTest::newRow("NUL inside") << QByteArray("a\0b", 3);
}

// Puts the same bytes in six text columns of two tables and expects the same string from each of
// them in the record. This catches a reader that decodes one column by other rules than the
// database layer uses.
void TestSyncFeeds::journalRecordsCarryStoredTextsAsRead()
{
    QFETCH(QByteArray, bytes);
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    // The bytes are bound as a QByteArray and cast to TEXT, which stores them as they are. Binding
    // a QString would encode them anew and lose the malformed sequences.
    s.exec("INSERT INTO pages (id, notebook_id, title, parent_id, content_markdown, created_by, last_updated_by, "
           "updated_at) VALUES ('p', CAST(? AS TEXT), CAST(? AS TEXT), CAST(? AS TEXT), 'x', CAST(? AS TEXT), "
           "CAST(? AS TEXT), '2024-01-02 00:00:00.000')",
           {bytes, bytes, bytes, bytes, bytes});
    s.exec("INSERT INTO pending_page_sync (page_id, updated_at, content_markdown, force_full) "
           "VALUES ('p', '2024-01-02 00:00:00.000', CAST(? AS TEXT), 1)",
           {bytes});
    // The expectation is read back through an ordinary query instead of being written out, so the
    // test fixes the agreement between the two ways of reading, not a particular replacement
    // character.
    const QString asRead = s.scalar("SELECT title FROM pages WHERE id = 'p'").toString();
    QCOMPARE(s.scalar("SELECT content_markdown FROM pending_page_sync WHERE page_id = 'p'").toString(), asRead);

    const QVariantMap record = s->getPendingPagesForSync().value(0).toMap();
    // Five of these come from the page row. contentMarkdown comes from the journal row because
    // force_full is set, so the page's own text 'x' must not show up.
    for (const char* key : {"notebookId", "title", "parentId", "createdBy", "lastUpdatedBy", "contentMarkdown"})
        QCOMPARE(record.value(QLatin1String(key)).toString(), asRead);
}

// Journal records go out by the time of the change. 'first' wins with the earlier time although it
// was inserted later and has the higher sort order, 9 against 0.
void TestSyncFeeds::journalOrderAndVanishedPages()
{
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    s.exec("INSERT INTO pages (id, title, sort_order, updated_at) VALUES ('first', 'A', 9, 't'), ('second', 'B', 0, 't')");
    s.exec("INSERT INTO pending_page_sync (page_id, updated_at, content_markdown) VALUES "
           "('second', '2024-01-02 00:00:00.000', 'x'), ('first', '2024-01-01 00:00:00.000', 'y'), "
           "('vanished', '2024-01-01 00:00:00.000', 'z')");
    QCOMPARE(idsOf(s->getPendingPagesForSync(), "pageId"), QStringList({"first", "second"}));
    // An entry whose page no longer exists is left out of the records, but reading does not remove
    // it from the journal.
    QCOMPARE(s.count("pending_page_sync", "page_id = 'vanished'"), 1);
}

// Marking clears a journal row only if its updatedAt still equals that of the record sent. A save
// between reading and marking gives the row a new time, so the older record no longer matches and
// the newer text stays queued.
void TestSyncFeeds::markKeepsAChangeJournalledAfterTheRead()
{
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    const QString id = s->createPage("Page", QString(), kDefaultNotebook, 0, 0);
    s->savePageContentMarkdown(id, "first\n");
    const QVariantList read = s->getPendingPagesForSync();
    s->savePageContentMarkdown(id, "second\n");
    s->markPendingPagesSynced(read);
    // The second save went into the page's existing journal row, so one row remains and it holds
    // the newest text.
    QCOMPARE(s.count("pending_page_sync"), 1);
    QCOMPARE(s->getPendingPagesForSync().value(0).toMap().value("contentMarkdown").toString(), QStringLiteral("second\n"));

    // The stored text to the millisecond: a time without them matches nothing.
    QVariantMap truncated = s->getPendingPagesForSync().value(0).toMap();
    // The first 19 characters are the date and time to the second, for example "2024-01-01
    // 10:00:00" out of "2024-01-01 10:00:00.000".
    truncated.insert("updatedAt", truncated.value("updatedAt").toString().left(19));
    // The other two entries are a record without updatedAt and a value that is no map. Both must
    // be passed over without clearing the row.
    s->markPendingPagesSynced({truncated, QVariantMap{{"pageId", id}}, QStringLiteral("not a map")});
    QCOMPARE(s.count("pending_page_sync"), 1);

    s->markPendingPagesSynced(s->getPendingPagesForSync());
    QCOMPARE(s.count("pending_page_sync"), 0);
}

// The last_synced columns hold the common base with the peers. They are filled when a new page is
// first marked as sent, and the steps below check the two cases in which marking must leave them
// alone.
void TestSyncFeeds::firstSendGivesANewPageItsSyncedState()
{
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    const QString id = s->createPage("Fresh", QString(), kDefaultNotebook, 0, 0);
    s->savePageContentMarkdown(id, "sent text\n");
    QCOMPARE(s.pageColumn(id, "last_synced_at"), QString());
    s->markPendingPagesSynced(s->getPendingPagesForSync());
    QCOMPARE(s.pageColumn(id, "last_synced_at"), s.pageColumn(id, "updated_at"));
    QCOMPARE(s.pageColumn(id, "last_synced_title"), QStringLiteral("Fresh"));
    // A NULL last_synced_content_markdown stands for "same as the current text", hence the
    // COALESCE. Reading the column alone could give nothing although the base is known.
    QCOMPARE(s.pageColumn(id, "COALESCE(last_synced_content_markdown, content_markdown)"), QStringLiteral("sent text\n"));

    // Only the first send: later ones leave the base to what a peer applied.
    const QString firstSynced = s.pageColumn(id, "last_synced_at");
    s->savePageContentMarkdown(id, "later text\n");
    s->markPendingPagesSynced(s->getPendingPagesForSync());
    QCOMPARE(s.pageColumn(id, "last_synced_at"), firstSynced);
    // The current text is now "later text", so the old base must be stored in its own column by
    // this time; a NULL would read as the new text.
    QCOMPARE(s.pageColumn(id, "COALESCE(last_synced_content_markdown, content_markdown)"), QStringLiteral("sent text\n"));

    // A page with an open conflict keeps its base.
    const QString other = s->createPage("Disputed", QString(), kDefaultNotebook, 0, 1);
    s->savePageContentMarkdown(other, "mine\n");
    s.exec("INSERT INTO page_conflicts (page_id) VALUES (?)", {other});
    s->markPendingPagesSynced(s->getPendingPagesForSync());
    QCOMPARE(s.pageColumn(other, "last_synced_at"), QString());
    // The conflict holds back the base but not the journal: the change counts as sent and its row
    // is cleared.
    QCOMPARE(s.count("pending_page_sync"), 0);
}

// Entries may be maps with a pageId or bare id strings, mixed in one list, and the empty string
// must do no harm. The synced time is the page's own updated_at, not the time of the call, and
// page c keeps its empty state because of its open conflict.
void TestSyncFeeds::markPagesAsSyncedTakesRecordsAndIds()
{
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    s.exec("INSERT INTO pages (id, title, content_markdown, updated_at) VALUES ('a', 'A', 'ta', '2024-01-01 00:00:00.000'),"
           " ('b', 'B', 'tb', '2024-01-02 00:00:00.000'), ('c', 'C', 'tc', '2024-01-03 00:00:00.000')");
    s.exec("INSERT INTO page_conflicts (page_id) VALUES ('c')");
    s->markPagesAsSynced({QVariantMap{{"pageId", "a"}}, QStringLiteral("b"), QStringLiteral("c"), QString()});
    QCOMPARE(s.pageColumn("a", "COALESCE(last_synced_content_markdown, content_markdown)"), QStringLiteral("ta"));
    QCOMPARE(s.pageColumn("b", "last_synced_at"), QStringLiteral("2024-01-02 00:00:00.000"));
    QCOMPARE(s.pageColumn("b", "last_synced_title"), QStringLiteral("B"));
    QCOMPARE(s.pageColumn("c", "last_synced_at"), QString());
}

void TestSyncFeeds::contentHashCoversTitleTextAndPlace_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("notebook");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("sortOrder");
    QTest::addColumn<QString>("hash");

    // Fixed digests: both peers must compute the same text.
    QTest::newRow("short") << "abc" << "" << "nb" << "" << 0 << 0 << "e0ef08f8c9b24af3f06a209e4203632a";
    QTest::newRow("utf-8 and place") << QString::fromUtf8("Tïtle") << "line one\n" << kDefaultNotebook << "parent" << 2
                                     << 5 << "491c5fee7009bec68415c7c304f966b3";
}

// Checks the digest twice, from the function with plain values and from the manifest with a stored
// page. Both must agree, or equal pages would look different to a peer.
void TestSyncFeeds::contentHashCoversTitleTextAndPlace()
{
    QFETCH(QString, title);
    QFETCH(QString, content);
    QFETCH(QString, notebook);
    QFETCH(QString, parent);
    QFETCH(int, depth);
    QFETCH(int, sortOrder);
    QFETCH(QString, hash);

    QCOMPARE(vorn::ui::page_content_hash(title, content, notebook, parent, depth, sortOrder), hash);

    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    // An empty parent is stored as NULL, while the function above was given an empty string. The
    // same expected hash for both means that NULL and empty count as the same parent.
    s.exec("INSERT INTO pages (id, notebook_id, title, parent_id, content_markdown, depth, sort_order, updated_at) "
           "VALUES ('p', ?, ?, ?, ?, ?, ?, 't')",
           {notebook, title, parent.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(parent), content,
            depth, sortOrder});
    const QVariantMap entry = s->getPageManifest().value(0).toMap();
    // The whole map is compared, so a manifest entry holds exactly these three keys.
    QCOMPARE(entry, QVariantMap({{"pageId", "p"}, {"updatedAt", "t"}, {"contentHash", hash}}));

    // Each field on its own changes the digest.
    const QStringList columns = {"title = title || 'x'", "content_markdown = content_markdown || 'x'",
                                 "notebook_id = 'other'", "parent_id = 'other'", "depth = depth + 1",
                                 "sort_order = sort_order + 1"};
    // Each digest is compared with the original and with those of the earlier changes. In the row
    // "short", title 'abcx' with no text and title 'abc' with text 'x' both join to 'abcx', so a
    // digest that ran the fields together without a boundary would fail here.
    QSet<QString> seen{hash};
    for (const QString& change : columns) {
        // The savepoint lets every change start from the original row, so the changes do not add
        // up. ROLLBACK TO undoes the update but leaves the savepoint open, which is why RELEASE
        // has to follow.
        s.exec("SAVEPOINT probe");
        s.exec("UPDATE pages SET " + change);
        const QString changed = s->getPageManifest().value(0).toMap().value("contentHash").toString();
        QVERIFY2(!seen.contains(changed), qPrintable(change));
        seen.insert(changed);
        s.exec("ROLLBACK TO probe");
        s.exec("RELEASE probe");
    }
}

void TestSyncFeeds::filteredListSendsWhatThePeerLacks_data()
{
    // A small notation that the test expands: "a:=" becomes page a with its true hash, UPPER the
    // true hash in capitals, and other text is passed on as the hash itself.
    QTest::addColumn<QString>("manifest"); // "id:hash" entries; "=" means the right hash
    QTest::addColumn<QString>("peerAt");   // the peer's update time of every entry
    QTest::addColumn<QStringList>("sent");

    const QString same = QStringLiteral("2024-01-01 00:00:00.000");
    // Local order is the sort order: b has 0, a has 1 and c has 2.
    QTest::newRow("empty manifest sends all in local order") << "" << same << QStringList{"b", "a", "c"};
    QTest::newRow("every page with its hash sends none") << "a:=,b:=,c:=" << same << QStringList{};
    QTest::newRow("upper-case digits do not match") << "a:=,b:=,c:UPPER" << same << QStringList{"c"};
    // Page a is listed with the right hash and then with a wrong one. The second replaces the
    // first, so a is sent.
    QTest::newRow("the later of two entries decides") << "a:=,a:wrong,b:=,c:=" << same << QStringList{"a"};
    QTest::newRow("unknown ids change nothing") << "x:=,b:=" << same << QStringList{"a", "c"};
    // The entry ":=" has an empty id and is ignored, so nothing in the manifest speaks for page a
    // and it is sent.
    QTest::newRow("entries without id are dropped") << ":=,b:=,c:=" << same << QStringList{"a"};
    // The same content under an older time there goes, so the peer takes the time.
    QTest::newRow("older time there") << "a:=,b:=,c:=" << "2023-12-31 23:59:59.999" << QStringList{"b", "a", "c"};
    // With equal hashes, a page goes out only if the peer's time is known and older than the local
    // one. A newer time there, or none as in the next row, sends nothing.
    QTest::newRow("newer time there") << "a:=,b:=,c:=" << "2024-01-01 00:00:00.001" << QStringList{};
    QTest::newRow("no time there") << "a:=,b:=,c:=" << "" << QStringList{};
}

void TestSyncFeeds::filteredListSendsWhatThePeerLacks()
{
    QFETCH(QString, manifest);
    QFETCH(QString, peerAt);
    QFETCH(QStringList, sent);

    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    s.exec("INSERT INTO pages (id, title, content_markdown, sort_order, updated_at) VALUES "
           "('a', 'A', 'one', 1, '2024-01-01 00:00:00.000'), ('b', 'B', 'two', 0, '2024-01-01 00:00:00.000'), "
           "('c', 'C', 'three', 2, '2024-01-01 00:00:00.000')");
    // The right hashes come from the store's own manifest, so this test does not depend on how the
    // digest is built.
    QHash<QString, QString> hashes;
    for (const QVariant& entry : s->getPageManifest())
        hashes.insert(entry.toMap().value("pageId").toString(), entry.toMap().value("contentHash").toString());

    QVariantList peer;
    // Skipping empty parts makes the empty string a manifest with no entries, not one with a
    // single blank entry.
    for (const QString& item : manifest.split(',', Qt::SkipEmptyParts)) {
        const QString id = item.section(':', 0, 0);
        QString hash = item.section(':', 1);
        if (hash == "=")
            hash = hashes.value(id);
        else if (hash == "UPPER")
            hash = hashes.value(id).toUpper();
        peer.append(QVariantMap{{"pageId", id}, {"contentHash", hash}, {"updatedAt", peerAt}});
    }
    const QVariantList records = s->getPagesForSyncFiltered(peer);
    QCOMPARE(idsOf(records, "pageId"), sent);
    // Records in the full form, as the full feed builds them.
    QHash<QString, QVariantMap> full;
    // These pages were written directly and have no journal rows, so the filtered records equal
    // the full ones. With an unsent change they would also carry the base keys, as the next test
    // shows.
    for (const QVariant& record : s->getPagesForSync())
        full.insert(record.toMap().value("pageId").toString(), record.toMap());
    for (const QVariant& record : records)
        QCOMPARE(record.toMap(), full.value(record.toMap().value("pageId").toString()));
}

// A whole text sent in answer to a manifest names the version its unsent
// change was made on, as the journal's record of that change does: the
// receiver can tell a change made on its own text from one made elsewhere.
void TestSyncFeeds::filteredListNamesTheBaseOfAnUnsentChange()
{
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    const QString id = s->createPage("Page", QString(), kDefaultNotebook, 0, 0);
    s->savePageContentMarkdown(id, "first\n");
    // Marking the first send gives the page a base and empties the journal. Without this step the
    // edit below would still belong to a new page and have no base to name.
    s->markPendingPagesSynced(s->getPendingPagesForSync());
    QCOMPARE(s.count("pending_page_sync"), 0);
    // An empty manifest asks for every page. With nothing unsent, the record must leave the base
    // keys out altogether, not send them empty.
    const QVariantMap sent = s->getPagesForSyncFiltered({}).value(0).toMap();
    QVERIFY(!sent.contains("baseUpdatedAt"));
    QVERIFY(!sent.contains("baseContentHash"));

    s->savePageContentMarkdown(id, "first\nsecond\n");
    const QVariantMap pending = s->getPendingPagesForSync().value(0).toMap();
    // Makes sure there is a base at all, as the comparisons below would also pass if both records
    // lacked one.
    QVERIFY(!pending.value("baseUpdatedAt").toString().isEmpty());
    const QVariantMap answer = s->getPagesForSyncFiltered({}).value(0).toMap();
    QCOMPARE(answer.value("contentMarkdown").toString(), QStringLiteral("first\nsecond\n"));
    QCOMPARE(answer.value("baseUpdatedAt"), pending.value("baseUpdatedAt"));
    QCOMPARE(answer.value("baseContentHash"), pending.value("baseContentHash"));
}

void TestSyncFeeds::unsentChangesNameTheHashOfTheirBase_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<bool>("hashStored");
    QTest::newRow("ASCII") << QStringLiteral("first\n") << true;
    // The hash is taken over the UTF-8 bytes, not over the UTF-16 units a QString holds. The last
    // character shows the difference: two units in memory, but four bytes in UTF-8.
    QTest::newRow("non-ASCII and outside the BMP")
        << QStringLiteral("Stra\u00dfe \u6771\u4eac caf\u00e9 \U0001F600\n") << true;
    // An empty base is still a base, and its hash is that of zero bytes, not an empty string.
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("row journalled before the hash was stored")
        << QStringLiteral("\u00fcber first\n") << false;
}

// Every record of an unsent change names the hash of the text the change
// was made on, the base of the row's first change, not of any later one;
// both the journal's records and the answer to a manifest.
void TestSyncFeeds::unsentChangesNameTheHashOfTheirBase()
{
    QFETCH(QString, base);
    QFETCH(bool, hashStored);

    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    const QString id = s->createPage("Page", QString(), kDefaultNotebook, 0, 0);
    s->savePageContentMarkdown(id, base);
    s->markPendingPagesSynced(s->getPendingPagesForSync());
    QCOMPARE(s.count("pending_page_sync"), 0);
    // Both saves go into one journal row. The expected hash is that of base, so taking the text
    // after the first of these saves, base plus "second", would fail.
    s->savePageContentMarkdown(id, base + "second\n");
    s->savePageContentMarkdown(id, base + "second\nthird\n");
    const QString expected = QString::fromLatin1(QCryptographicHash::hash(base.toUtf8(), QCryptographicHash::Md5).toHex());
    // New rows must have the hash stored at the time of the change. For the other case the column
    // is blanked, and the reads below then have to derive the same hash from the base text kept in
    // the row.
    if (hashStored)
        QCOMPARE(s.scalar("SELECT base_content_hash FROM pending_page_sync WHERE page_id = ?", {id}).toString(),
                 expected);
    else
        s.exec("UPDATE pending_page_sync SET base_content_hash = '' WHERE page_id = ?", {id});

    const QVariantMap pending = s->getPendingPagesForSync().value(0).toMap();
    QCOMPARE(pending.value("baseContentHash").toString(), expected);
    QVERIFY(!pending.value("baseUpdatedAt").toString().isEmpty());
    QCOMPARE(s->getPagesForSyncFiltered({}).value(0).toMap().value("baseContentHash").toString(), expected);
}

// A peer's deletion written here under a time before the deletions feed's
// cursor goes out with the next read of the feed, once; the same deletion
// arriving again (a peer passing it back) goes nowhere.
void TestSyncFeeds::tombstoneWrittenBehindTheCursorGoesOnOnce()
{
    TestStore s;
    QVERIFY(s.ready);
    // The cursor stands on a tombstone of its own, at 10:00 on 2 January. The deletion of p is
    // dated 10:00 on 1 January, a day behind it, and one hour after the page's last change at
    // 09:00.
    const QString cursorAt = QStringLiteral("2026-01-02 10:00:00.000");
    const QString cursorId = QStringLiteral("z");
    s.exec("INSERT INTO deleted_pages (page_id, deleted_at) VALUES (?, ?)", {cursorId, cursorAt});
    s.exec("INSERT INTO pages (id, notebook_id, title, sort_order, created_at, updated_at) VALUES ('p', ?, 'p', 0, ?, ?)",
           {kDefaultNotebook, QStringLiteral("2026-01-01 09:00:00.000"), QStringLiteral("2026-01-01 09:00:00.000")});
    const QVariantList deletion{QVariantMap{{QStringLiteral("pageId"), QStringLiteral("p")},
                                            {QStringLiteral("deletedAt"), QStringLiteral("2026-01-01 10:00:00.000")}}};

    s->applyDeletedPageUpdates(deletion);
    QCOMPARE(s.scalar("SELECT COUNT(*) FROM pages WHERE id = 'p'").toInt(), 0);
    // By time and id alone, p lies before the cursor and would be skipped, so the feed has to add
    // such late tombstones to what the cursor selects.
    QCOMPARE(idsOf(callFeed(*s, "getDeletedPagesForSyncSince", cursorAt, cursorId), QStringLiteral("pageId")),
             QStringList{QStringLiteral("p")});
    // The read above used up the late tombstone, so this feed changes state when read. Calling it
    // an extra time, for a log line say, would take the record from the caller that was meant to
    // send it.
    QVERIFY(callFeed(*s, "getDeletedPagesForSyncSince", cursorAt, cursorId).isEmpty());

    // Applying a deletion that is already recorded must not queue it again, or two peers could
    // pass it back and forth without end.
    s->applyDeletedPageUpdates(deletion);
    QVERIFY(callFeed(*s, "getDeletedPagesForSyncSince", cursorAt, cursorId).isEmpty());
}

// The guiless main creates a QCoreApplication, so no display is needed. The moc include after it
// is required because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSyncFeeds)
#include "tst_sync_feeds.moc"
