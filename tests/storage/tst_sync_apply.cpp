// Applying what a peer sent: the later writer wins, an unreadable time never does, tombstones keep what is newer here, deleted notebooks stay deleted.

#include "DataStore.h"
#include "datastore_shared.h"
#include "pages_test_support.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSqlRecord>
#include <QMetaObject>
#include <QSignalSpy>
#include <QTest>

using pages_test::TestStore;
using vorn::ui::DataStore;

namespace {

// Taken from the store's own constant, so the expectations below follow the id that DataStore
// uses.
const QString kDefaultNotebook = QString::fromLatin1(DataStore::defaultNotebookIdValue);
// The reference time of nearly all tests: rows and records are placed before, at or after it. It
// carries milliseconds because the decisive cases lie one millisecond apart, and the results are
// compared as strings.
constexpr auto kStored = "2024-05-01 12:00:00.000";

// Every table an apply method writes, as text, to tell "nothing changed".
QString fingerprint(TestStore& s)
{
    // The state is flattened to one string, so that a single comparison covers all these tables.
    // Columns end in a bar, rows in a line break, and each query in a line of dashes, which keeps
    // a row that moved from one table to the next from looking the same.
    QString out;
    const QStringList queries = {
        "SELECT id, notebook_id, title, parent_id, content_markdown, depth, sort_order, last_synced_at, updated_at "
        "FROM pages ORDER BY id",
        "SELECT * FROM deleted_pages ORDER BY page_id", "SELECT id, name, sort_order, updated_at FROM notebooks ORDER BY id",
        "SELECT * FROM deleted_notebooks ORDER BY notebook_id", "SELECT id, page_id, content, updated_at FROM blocks",
        "SELECT id, mime_type, updated_at FROM attachments", "SELECT page_id, updated_at FROM pending_page_sync",
        "SELECT page_id FROM page_conflicts"};
    for (const QString& sql : queries) {
        QSqlQuery q = s.exec(sql);
        while (q.next()) {
            // The column count comes from the result itself, so the SELECT * queries need no list
            // of columns here.
            for (int i = 0; i < q.record().count(); ++i)
                out += q.value(i).toString() + QLatin1Char('|');
            out += QLatin1Char('\n');
        }
        out += QStringLiteral("--\n");
    }
    return out;
}

// Writes the row straight to the table, past the apply methods, as a page made on this device. The
// last_synced columns are not set, so the page counts as never synced until a test sets them or a
// record is applied. An empty parent is bound as a typed null, which makes parent_id NULL and the
// page a root.
void insertPage(TestStore& s, const QString& id, const QString& time, const QString& parent = QString(),
                const QString& text = QStringLiteral("stored text\n"))
{
    s.exec("INSERT INTO pages (id, notebook_id, title, parent_id, content_markdown, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
           {id, kDefaultNotebook, "Title " + id, parent.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : parent,
            text, time});
}

// Moves a time by a signed number of milliseconds, using the store's own parser and formatter so
// that the text has the store's form. With kStored, -1 gives 11:59:59.999 of the same day and 1
// gives 12:00:00.001.
QString shifted(const char* time, qint64 ms)
{
    return vorn::ui::format_timestamp(vorn::ui::parse_timestamp(QString::fromLatin1(time)).addMSecs(ms));
}

// Calls an apply method by name, which lets one test body serve all six. The direct connection
// runs it before invokeMethod returns, so the caller can look at the tables at once. A name or
// parameter type that the meta-object does not know makes invokeMethod return false, which fails
// the test instead of passing as "nothing changed".
void invokeApply(DataStore& store, const char* method, const QVariantList& records)
{
    QVERIFY(QMetaObject::invokeMethod(&store, method, Qt::DirectConnection, Q_ARG(QVariantList, records)));
}

} // namespace

// Each test opens its own TestStore, puts rows into it with plain SQL, hands records to one or
// more apply methods and then reads the tables and the signal counts. Qt Test finds the private
// slots by name: a slot ending in _data fills the table of cases for the slot without that ending,
// which then runs once per row.
class TestSyncApply : public QObject {
    Q_OBJECT

private slots:
    // Runs once, before the first test creates a store.
    void initTestCase() { pages_test::prepareEnvironment(); }
    // Runs after every test and every data row. Without it the retention limit that
    // youngTombstonesOutliveTheCount saves would still hold for the tests after it.
    void cleanup() { QSettings().clear(); }

    void recordWithoutReadableTimeChangesNothing_data();
    void recordWithoutReadableTimeChangesNothing();

    void laterWriterWins_data();
    void laterWriterWins();
    void pageTombstoneAgainstIncomingPage_data();
    void pageTombstoneAgainstIncomingPage();
    void equalPageKeepsItsText_data();
    void equalPageKeepsItsText();
    void receivedTextIsStoredAsTheDriverStoresIt_data();
    void receivedTextIsStoredAsTheDriverStoresIt();
    void agreedTextsAfterEachWrite_data();
    void agreedTextsAfterEachWrite();
    void placeAloneIsAChange();
    void metadataRecordKeepsTheText();
    void notebookKeyRule();

    void pageTombstoneSubtree_data();
    void pageTombstoneSubtree();
    void youngTombstonesOutliveTheCount_data();
    void youngTombstonesOutliveTheCount();

    void notebookRecordsAgainstTombstones_data();
    void notebookRecordsAgainstTombstones();
    void notebookTombstones();
    void blocksSignalEachPage();
    void failedReadsWriteNothingAndAreReported();
    void batchAfterTheConnectionChangedApplies_data();
    void batchAfterTheConnectionChangedApplies();
};

void TestSyncApply::recordWithoutReadableTimeChangesNothing_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariant>("time"); // invalid: the key is left out

    const char* methods[] = {"applyPageUpdates",    "applyDeletedPageUpdates", "applyNotebookUpdates",
                             "applyDeletedNotebookUpdates", "applyBlockUpdates", "applyAttachmentUpdates"};
    // Six methods with four bad times each give 24 rows.
    for (const char* method : methods) {
        QTest::addRow("%s: missing", method) << QString::fromLatin1(method) << QVariant();
        QTest::addRow("%s: blank", method) << QString::fromLatin1(method) << QVariant(QStringLiteral("  "));
        QTest::addRow("%s: a word", method) << QString::fromLatin1(method) << QVariant(QStringLiteral("soon"));
        // Well formed, but February 2024 has 29 days. A check of the shape alone would let it
        // through.
        QTest::addRow("%s: a date that does not exist", method) << QString::fromLatin1(method)
                                                                << QVariant(QStringLiteral("2024-02-30 10:00:00.000"));
    }
}

void TestSyncApply::recordWithoutReadableTimeChangesNothing()
{
    QFETCH(QString, method);
    QFETCH(QVariant, time);

    TestStore s;
    QVERIFY(s.ready);
    // Leaves "p" as the only page, so what is compared below comes from this test's own rows.
    s.clearPages();
    insertPage(s, "p", kStored);
    s.exec("INSERT INTO notebooks (id, name, updated_at) VALUES ('nb', 'Kept', ?)", {kStored});
    s.exec("INSERT INTO blocks (id, page_id, content, updated_at) VALUES ('b', 'p', 'kept', ?)", {kStored});

    // Each record would change something if its time were readable.
    QVariantMap record;
    // Deletion records carry their time under deletedAt and the others under updatedAt. Using the
    // wrong key would turn each case into the "missing" one.
    QString timeKey = QStringLiteral("updatedAt");
    if (method == "applyPageUpdates") {
        record = {{"pageId", "p"}, {"title", "Overwritten"}, {"contentMarkdown", "lost\n"}};
    } else if (method == "applyDeletedPageUpdates") {
        record = {{"pageId", "p"}};
        timeKey = QStringLiteral("deletedAt");
    } else if (method == "applyNotebookUpdates") {
        record = {{"notebookId", "nb"}, {"name", "Overwritten"}};
    } else if (method == "applyDeletedNotebookUpdates") {
        record = {{"notebookId", "nb"}};
        timeKey = QStringLiteral("deletedAt");
    } else if (method == "applyBlockUpdates") {
        record = {{"blockId", "b"}, {"pageId", "p"}, {"content", "overwritten"}};
    } else {
        // An attachment is new rather than an overwrite, so a wrongly accepted record shows up as
        // an added row and an added file.
        record = {{"attachmentId", "new-attachment"}, {"mimeType", "image/png"}, {"dataBase64", "AAEC"}};
    }
    // A default QVariant is invalid and stands for the missing key. The blank and the word are
    // valid strings and do go into the record.
    if (time.isValid())
        record.insert(timeKey, time);

    // Taken after the set-up and before the call, so that only the call can make a difference.
    const QString before = fingerprint(s);
    QSignalSpy content(&*s, &DataStore::pageContentChanged);
    QSignalSpy pages(&*s, &DataStore::pagesChanged);
    QSignalSpy notebooks(&*s, &DataStore::notebooksChanged);
    QSignalSpy attachments(&*s, &DataStore::attachmentsChanged);
    invokeApply(*s, method.toLatin1().constData(), {record});
    QCOMPARE(fingerprint(s), before);
    // The counts cannot be negative, so a sum of zero means that none of the four signals was
    // sent. A signal without a change would make listeners reload for nothing.
    QCOMPARE(content.count() + pages.count() + notebooks.count() + attachments.count(), 0);
    // The fingerprint sees only tables. Attachment data also goes to a file, which has to be
    // checked on its own.
    QVERIFY(!QFileInfo::exists(s.dir.filePath("attachments/new-attachment")));
}

void TestSyncApply::laterWriterWins_data()
{
    QTest::addColumn<qint64>("offsetMs"); // incoming time against the stored one
    QTest::addColumn<bool>("written");

    // The incoming 11:59:59.999 is below the stored 12:00:00.000, so the stored row stays.
    QTest::newRow("one millisecond older is skipped") << qint64(-1) << false;
    // A tie goes to the incoming record here. Against a tombstone a tie goes the other way, see
    // pageTombstoneAgainstIncomingPage.
    QTest::newRow("equal time goes through") << qint64(0) << true;
    QTest::newRow("later goes through") << qint64(1) << true;
}

// Runs the same offset against a page, a notebook and a block, since the three apply methods must
// agree on who wins.
void TestSyncApply::laterWriterWins()
{
    QFETCH(qint64, offsetMs);
    QFETCH(bool, written);

    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    insertPage(s, "p", kStored);
    s.exec("INSERT INTO notebooks (id, name, updated_at) VALUES ('nb', 'Stored', ?)", {kStored});
    s.exec("INSERT INTO blocks (id, page_id, content, updated_at) VALUES ('b', 'p', 'stored', ?)", {kStored});
    const QString incoming = shifted(kStored, offsetMs);

    // The record names no remoteDeviceId, so the page's own agreed text moves along with its text.
    // That is why the last check below expects the incoming text.
    s->applyPageUpdates({QVariantMap{{"pageId", "p"}, {"title", "Incoming"}, {"contentMarkdown", "incoming\n"},
                                     {"notebookId", kDefaultNotebook}, {"updatedAt", incoming}}});
    s->applyNotebookUpdates({QVariantMap{{"notebookId", "nb"}, {"name", "Incoming"}, {"updatedAt", incoming}}});
    s->applyBlockUpdates({QVariantMap{{"blockId", "b"}, {"pageId", "p"}, {"content", "incoming"}, {"updatedAt", incoming}}});

    // Comparing the result of == with the flag covers both outcomes in one line: a skipped record
    // must not have left its text, a written one must have.
    QCOMPARE(s.pageColumn("p", "content_markdown") == "incoming\n", written);
    QCOMPARE(s.scalar("SELECT name FROM notebooks WHERE id = 'nb'").toString() == "Incoming", written);
    QCOMPARE(s.scalar("SELECT content FROM blocks WHERE id = 'b'").toString() == "incoming", written);
    if (written) {
        // Texts are stored as texts, never as byte strings.
        QCOMPARE(s.scalar("SELECT typeof(content_markdown) || ' ' || typeof(COALESCE(last_synced_content_markdown, content_markdown)) FROM pages")
                     .toString(),
                 QStringLiteral("text text"));
        QCOMPARE(s.pageColumn("p", "updated_at"), incoming);
        QCOMPARE(s.pageColumn("p", "last_synced_at"), incoming);
        // A NULL in last_synced_content_markdown means "the same as content_markdown", so the
        // agreed text has to be read through COALESCE. Reading the column alone would give nothing
        // for a page that is in step.
        QCOMPARE(s.pageColumn("p", "COALESCE(last_synced_content_markdown, content_markdown)"), QStringLiteral("incoming\n"));
    }
}

void TestSyncApply::pageTombstoneAgainstIncomingPage_data()
{
    QTest::addColumn<QString>("tombstone");
    QTest::addColumn<bool>("written");
    QTest::addColumn<bool>("tombstoneKept");

    // The tombstone at 12:00:00.001 is newer than the page at 12:00:00.000, so the page is not
    // created and the tombstone stays.
    QTest::newRow("later tombstone wins") << shifted(kStored, 1) << false << true;
    // At equal times the deletion holds, so a page sent with the very time of its deletion does
    // not come back.
    QTest::newRow("equal tombstone wins") << QString::fromLatin1(kStored) << false << true;
    // The page was changed one millisecond after the deletion. It is written and its tombstone is
    // removed, since a page and an older tombstone for it must not stand side by side.
    QTest::newRow("earlier tombstone goes") << shifted(kStored, -1) << true << false;
    // A time that cannot be read cannot win, so the page is written. It is no proof of being older
    // either, so the row is left in place.
    QTest::newRow("unreadable tombstone stays") << "garbled" << true << true;
}

// No page "p" exists at the start, so a written record shows as a new row. The content signal has
// to follow the write exactly: one for a page that came in, none for one held back by its
// tombstone.
void TestSyncApply::pageTombstoneAgainstIncomingPage()
{
    QFETCH(QString, tombstone);
    QFETCH(bool, written);
    QFETCH(bool, tombstoneKept);

    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    // The values are given without column names, so this relies on the table holding the page id
    // first and the deletion time second.
    s.exec("INSERT INTO deleted_pages VALUES ('p', ?)", {tombstone});
    QSignalSpy content(&*s, &DataStore::pageContentChanged);
    s->applyPageUpdates({QVariantMap{{"pageId", "p"}, {"title", "Back"}, {"contentMarkdown", "text\n"}, {"updatedAt", kStored}}});
    QCOMPARE(s.count("pages", "id = 'p'"), written ? 1 : 0);
    QCOMPARE(s.count("deleted_pages", "page_id = 'p'"), tombstoneKept ? 1 : 0);
    QCOMPARE(content.count(), written ? 1 : 0);
}

void TestSyncApply::equalPageKeepsItsText_data()
{
    QTest::addColumn<qint64>("offsetMs");
    QTest::addColumn<bool>("takesTheTime");
    QTest::newRow("same time") << qint64(0) << false;
    // The sender's newer version of the same text: the page is that version
    // now, so that a version made in between does not pass for newer.
    QTest::newRow("newer time") << qint64(5000) << true;
}

// Sends the page its own content back, once with its own time and once five seconds newer. Neither
// case may report a content change, as an open page would be reloaded for the same text. Both must
// leave the page marked as synced and with nothing waiting to be sent.
void TestSyncApply::equalPageKeepsItsText()
{
    QFETCH(qint64, offsetMs);
    QFETCH(bool, takesTheTime);
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    insertPage(s, "p", kStored);
    // A change waiting to go out. The peer evidently holds this text already, so applying the
    // record must drop the row, also when the time is the same.
    s.exec("INSERT INTO pending_page_sync (page_id, updated_at, content_markdown, force_full) VALUES ('p', ?, 'x', 1)",
           {kStored});
    // The record is built by the store itself, so it matches the page in all the fields that a
    // peer would send, not just in those this test knows of.
    QVariantMap record = s->getPagesForSync().value(0).toMap();
    // Blanks around the title are not a difference: the title is compared after it has been
    // normalized. Without that, this record would count as a change.
    record.insert("title", "  " + record.value("title").toString() + " ");
    record.insert("updatedAt", shifted(kStored, offsetMs));
    QSignalSpy content(&*s, &DataStore::pageContentChanged);
    QSignalSpy pages(&*s, &DataStore::pagesChanged);
    s->applyPageUpdates({record});
    // With 5000 ms the page moves to 12:00:05.000. With 0 it stays at 12:00:00.000, but
    // last_synced_at, which was not set before, still gets that time.
    const QString version = takesTheTime ? shifted(kStored, offsetMs) : QString::fromLatin1(kStored);
    QCOMPARE(content.count(), 0);
    // The list shows times, so a newer time alone is worth one pagesChanged. In the other case
    // only the sync bookkeeping changed, which is not signalled.
    QCOMPARE(pages.count(), takesTheTime ? 1 : 0);
    QCOMPARE(s.pageColumn("p", "updated_at"), version);
    QCOMPARE(s.pageColumn("p", "content_markdown"), QStringLiteral("stored text\n"));
    QCOMPARE(s.pageColumn("p", "last_synced_at"), version);
    QCOMPARE(s.pageColumn("p", "COALESCE(last_synced_content_markdown, content_markdown)"), QStringLiteral("stored text\n"));
    QCOMPARE(s.count("pending_page_sync"), 0);
}

void TestSyncApply::receivedTextIsStoredAsTheDriverStoresIt_data()
{
    QTest::addColumn<QString>("text");
    // The two halves of one surrogate pair: together they are the U+1F600 in the row "letters,
    // signs and a pair", alone they are not valid UTF-16 and have no UTF-8 form of their own.
    const QChar high(0xD83D), low(0xDE00);
    QTest::newRow("ascii") << QStringLiteral("# Notes\n\nplain line\n");
    QTest::newRow("letters, signs and a pair") << QStringLiteral("über Straße 東京 データ \U0001F600\n");
    QTest::newRow("replacement character") << QStringLiteral("broken \uFFFD kept\n");
    QTest::newRow("lone high surrogate") << QStringLiteral("a") + high + QStringLiteral("b\n");
    // The text also holds a real replacement character, so a stray surrogate and the character
    // often put in its place are checked side by side.
    QTest::newRow("lone low surrogate") << QStringLiteral("a") + low + QStringLiteral("b\uFFFD\n");
    // Nothing follows the high surrogate, so code that looks at the next unit for its partner must
    // stop at the end of the text.
    QTest::newRow("high surrogate last") << QStringLiteral("end ") + high;
    QTest::newRow("leading byte order mark") << QStringLiteral("\uFEFFfirst line\n");
    QTest::newRow("inner byte order mark") << QStringLiteral("first\uFEFF line\n");
    // Code that takes the text as a C string would end it after "a".
    QTest::newRow("nul inside") << QStringLiteral("a") + QChar(0) + QStringLiteral("b\n");
    // Empty but not null: the text must be stored as text of length zero, which the typeof check
    // below tells apart from NULL.
    QTest::newRow("empty") << QStringLiteral("");
}

// A received title and text are stored as the bytes Qt's driver stores for
// them, which every reader and the unchanged test expect, also where Qt's
// own conversion to UTF-8 would give others.
void TestSyncApply::receivedTextIsStoredAsTheDriverStoresIt()
{
    QFETCH(QString, text);
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    // Carries the start of the text into the title, so that titles meet the odd characters too. A
    // lone high surrogate between "a" and "b" gives "T ", those three and " x". The fixed ends
    // keep the trimming of titles away from the characters under test.
    const QString title = QStringLiteral("T ") + text.left(6).trimmed() + QStringLiteral(" x");
    s->applyPageUpdates({QVariantMap{{"pageId", "p"}, {"notebookId", kDefaultNotebook}, {"title", title},
                                     {"contentMarkdown", text}, {"updatedAt", kStored},
                                     {"remoteDeviceId", "peer"}}});
    // The expected bytes are not written down but made by the driver: the same strings are bound
    // into a scratch table on the same connection, then both are compared. The table is temporary
    // and goes with the connection.
    s.exec("CREATE TEMP TABLE driver (title TEXT, content TEXT)");
    s.exec("INSERT INTO driver VALUES (?, ?)", {vorn::ui::normalize_title(title), text});
    // The casts to BLOB compare the stored bytes. Read as strings, two different byte sequences
    // could decode to the same QString and hide the difference. The last column is the text agreed
    // with the peer, which falls back to the page's own agreed text and then to the page's text.
    QSqlQuery stored = s.exec("SELECT CAST(p.title AS BLOB), CAST(d.title AS BLOB), CAST(p.content_markdown AS BLOB), "
                              "CAST(d.content AS BLOB), typeof(p.content_markdown), "
                              "CAST(COALESCE(s.synced_content_markdown, p.last_synced_content_markdown, "
                              "p.content_markdown) AS BLOB) "
                              "FROM pages p, driver d LEFT JOIN page_peer_sync s ON s.page_id = p.id WHERE p.id = 'p'");
    QVERIFY(stored.next());
    QCOMPARE(stored.value(0).toByteArray(), stored.value(1).toByteArray());
    QCOMPARE(stored.value(2).toByteArray(), stored.value(3).toByteArray());
    QCOMPARE(stored.value(4).toString(), QStringLiteral("text"));
    QCOMPARE(stored.value(5).toByteArray(), stored.value(3).toByteArray());
}

// One record as a peer (or a caller that names none: "") sends it.
struct Sent {
    QString peer;
    qint64 offsetMs;
    QString text;
};
// The data columns keep their values in the meta-type system, so the type has to be known to it.
// The macro must stand outside any namespace, and the list and map types built on it need none of
// their own.
Q_DECLARE_METATYPE(Sent)
using SentList = QList<Sent>;
using Agreed = QMap<QString, QString>; // peer ("" for the page's own) -> agreed text

void TestSyncApply::agreedTextsAfterEachWrite_data()
{
    QTest::addColumn<bool>("storedHere"); // the page was made here, never synced
    QTest::addColumn<QString>("storedText");
    QTest::addColumn<SentList>("sent");
    QTest::addColumn<QString>("text");
    QTest::addColumn<Agreed>("agreed");

    QTest::newRow("new page, no peer named")
        << false << QString() << SentList{{"", 0, "A\n"}} << "A\n" << Agreed{{"", "A\n"}};
    // The first version of a page sets both agreed texts: the page's own and the one for the peer
    // that sent it.
    QTest::newRow("new page from a peer")
        << false << QString() << SentList{{"peer1", 0, "A\n"}} << "A\n" << Agreed{{"", "A\n"}, {"peer1", "A\n"}};
    // A named peer moves its own agreed version only.
    QTest::newRow("newer version from the same peer")
        << false << QString() << SentList{{"peer1", 0, "A\n"}, {"peer1", 1, "B\n"}} << "B\n"
        << Agreed{{"", "A\n"}, {"peer1", "B\n"}};
    // peer1 still holds "A", so its agreed text must not follow peer2's write. Otherwise the next
    // exchange with peer1 would start from a text it has not seen.
    QTest::newRow("newer version from another peer")
        << false << QString() << SentList{{"peer1", 0, "A\n"}, {"peer2", 1, "B\n"}} << "B\n"
        << Agreed{{"", "A\n"}, {"peer1", "A\n"}, {"peer2", "B\n"}};
    // The page's own agreed text moves to "B". The row of peer1 could refer to that text while
    // both were "A". Now it has to hold "A" itself, or it would read back as "B".
    QTest::newRow("newer version naming no peer")
        << false << QString() << SentList{{"peer1", 0, "A\n"}, {"", 1, "B\n"}} << "B\n"
        << Agreed{{"", "B\n"}, {"peer1", "A\n"}};
    // A page of this device never synced takes the peer's version as its
    // first synced one, over its own text.
    QTest::newRow("page made here, then a peer's version")
        << true << "stored\n" << SentList{{"peer1", 1, "B\n"}} << "B\n" << Agreed{{"", "B\n"}, {"peer1", "B\n"}};
    QTest::newRow("page made here, then a version naming no peer")
        << true << "stored\n" << SentList{{"", 1, "B\n"}} << "B\n" << Agreed{{"", "B\n"}};
    // An empty page's synced text is stored as its own text from the start.
    QTest::newRow("empty page made here, then a peer's version")
        << true << "" << SentList{{"peer1", 1, "B\n"}} << "B\n" << Agreed{{"", "B\n"}, {"peer1", "B\n"}};
    QTest::newRow("empty page made here, then a version naming no peer")
        << true << "" << SentList{{"", 1, "B\n"}} << "B\n" << Agreed{{"", "B\n"}};
}

// Whatever form the write takes, every agreed text reads back as the version
// agreed, and one equal to the text it would refer to is stored once.
void TestSyncApply::agreedTextsAfterEachWrite()
{
    QFETCH(bool, storedHere);
    QFETCH(QString, storedText);
    QFETCH(SentList, sent);
    QFETCH(QString, text);
    QFETCH(Agreed, agreed);

    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    if (storedHere)
        insertPage(s, "p", kStored, QString(), storedText);
    // The records go in one call each, in order, so that every write starts from what the one
    // before has left.
    for (const Sent& record : sent) {
        QVariantMap map{{"pageId", "p"}, {"title", "Shared"}, {"contentMarkdown", record.text},
                        {"notebookId", kDefaultNotebook}, {"updatedAt", shifted(kStored, record.offsetMs)}};
        if (!record.peer.isEmpty())
            map.insert("remoteDeviceId", record.peer);
        s->applyPageUpdates({map});
    }

    QCOMPARE(s.pageColumn("p", "content_markdown"), text);
    // The page's agreed text refers to the page's text when it is NULL, and a peer's refers to the
    // page's agreed text. For "newer version from the same peer" that gives content "B", page "A"
    // and peer1 "B". Both agreed texts are stored in full there, as each differs from the text it
    // would refer to.
    const QString pageSynced = s.pageColumn("p", "COALESCE(last_synced_content_markdown, content_markdown)");
    QCOMPARE(pageSynced, agreed.value(""));
    QCOMPARE(s.scalar("SELECT last_synced_content_markdown IS NULL FROM pages WHERE id = 'p'").toBool(),
             pageSynced == text);
    // The map has one entry for the page itself, under the empty name, which has no row in
    // page_peer_sync. The rest must match the rows one for one.
    QCOMPARE(s.count("page_peer_sync"), int(agreed.size()) - 1);
    for (auto it = agreed.cbegin(); it != agreed.cend(); ++it) {
        if (it.key().isEmpty())
            continue;
        QSqlQuery q = s.exec("SELECT COALESCE(s.synced_content_markdown, p.last_synced_content_markdown, "
                             "p.content_markdown), s.synced_content_markdown IS NULL FROM page_peer_sync s "
                             "JOIN pages p ON p.id = s.page_id WHERE s.page_id = 'p' AND s.peer_id = ?",
                             {it.key()});
        QVERIFY2(q.next(), qPrintable(it.key()));
        QCOMPARE(q.value(0).toString(), it.value());
        // The peer's column is NULL exactly when its text equals the page's agreed text. Equality
        // with the page's current text does not count, because that is not what the NULL falls
        // back to first.
        QCOMPARE(q.value(1).toBool(), it.value() == pageSynced);
    }
}

// Title and text are sent back unchanged, only the place differs. The comparison that drops
// records equal to the stored page must therefore look at parent and order as well, or a move made
// on another device would be lost.
void TestSyncApply::placeAloneIsAChange()
{
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    insertPage(s, "p", kStored);
    QVariantMap record = s->getPagesForSync().value(0).toMap();
    // No page has this id. The parent is stored as sent, since it may arrive later than its child.
    record.insert("parentId", "elsewhere");
    record.insert("sortOrder", 4);
    record.insert("updatedAt", shifted(kStored, 1));
    // The place has a time of its own next to the page's. Both are moved forward, so the new place
    // is newer by either.
    record.insert("placeUpdatedAt", shifted(kStored, 1));
    QSignalSpy pages(&*s, &DataStore::pagesChanged);
    s->applyPageUpdates({record});
    QCOMPARE(pages.count(), 1);
    QCOMPARE(s.pageColumn("p", "parent_id"), QStringLiteral("elsewhere"));
    QCOMPARE(s.pageColumn("p", "sort_order"), QStringLiteral("4"));
}

// A record without a contentMarkdown key changes title, place and notebook but leaves the text. A
// missing key is not an empty text: taking it for one would wipe the page. For the same reason
// there is no content signal.
void TestSyncApply::metadataRecordKeepsTheText()
{
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    insertPage(s, "p", kStored);
    // Marks the page as synced with its present title and text, so the checks below show that the
    // agreed text also survives a record without one.
    s.exec("UPDATE pages SET last_synced_at = updated_at, last_synced_title = title, "
           "last_synced_content_markdown = content_markdown");
    QSignalSpy content(&*s, &DataStore::pageContentChanged);
    s->applyPageUpdates({QVariantMap{{"pageId", "p"}, {"title", "Renamed"}, {"parentId", "q"}, {"depth", 1},
                                     {"notebookId", "nb2"}, {"updatedAt", shifted(kStored, 1)}}});
    QCOMPARE(s.pageColumn("p", "title"), QStringLiteral("Renamed"));
    QCOMPARE(s.pageColumn("p", "notebook_id"), QStringLiteral("nb2"));
    QCOMPARE(s.pageColumn("p", "content_markdown"), QStringLiteral("stored text\n"));
    QCOMPARE(s.pageColumn("p", "COALESCE(last_synced_content_markdown, content_markdown)"), QStringLiteral("stored text\n"));
    QCOMPARE(s.pageColumn("p", "updated_at"), shifted(kStored, 1));
    QCOMPARE(content.count(), 0);
    // A change that came from a peer must not be queued as a change of this device, or it would be
    // sent back.
    QCOMPARE(s.count("pending_page_sync"), 0);
}

// A missing notebookId and an empty one mean different things. Without the key the page goes to
// the default notebook, while an empty value is kept and means no notebook.
void TestSyncApply::notebookKeyRule()
{
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    s->applyPageUpdates({QVariantMap{{"pageId", "absent"}, {"contentMarkdown", ""}, {"updatedAt", kStored}},
                         QVariantMap{{"pageId", "empty"}, {"notebookId", ""}, {"contentMarkdown", ""}, {"updatedAt", kStored}}});
    QCOMPARE(s.pageColumn("absent", "notebook_id"), kDefaultNotebook);
    QCOMPARE(s.pageColumn("absent", "title"), QStringLiteral("Untitled"));
    QCOMPARE(s.count("pages", "id = 'empty' AND notebook_id = ''"), 1);

    // With the default notebook gone there is no row to refer to, so a record without the key now
    // ends up with no notebook instead of an id that leads nowhere.
    s.exec("DELETE FROM notebooks");
    s->applyPageUpdates({QVariantMap{{"pageId", "later"}, {"contentMarkdown", "x"}, {"updatedAt", kStored}}});
    QCOMPARE(s.count("pages", "id = 'later' AND notebook_id = ''"), 1);
}

void TestSyncApply::pageTombstoneSubtree_data()
{
    QTest::addColumn<qint64>("childEditMs"); // child's update time after the deletion
    QTest::addColumn<QString>("conflictOn");
    QTest::addColumn<QStringList>("kept");     // besides "outside"
    QTest::addColumn<QStringList>("restored"); // kept for a page below, with a new version
    // Pages the deleting device did not name: it never held them there.
    QTest::addColumn<QStringList>("unnamed");

    // The child at 12:00:00.001 is newer than the deletion at 12:00:00.000 and stays as it is. The
    // root is older but stays as well, since the child would otherwise hang below a page that is
    // gone. The grandchild and the sibling have no such reason and go.
    QTest::newRow("child changed after the deletion stays with its parent")
        << qint64(1) << QString() << QStringList{"root", "child"} << QStringList{"root"} << QStringList{};
    // The root's new version is still one millisecond after the deletion. It does not depend on
    // how much later the child was edited.
    QTest::newRow("child changed 1500 ms after the deletion stays with its parent")
        << qint64(1500) << QString() << QStringList{"root", "child"} << QStringList{"root"} << QStringList{};
    QTest::newRow("child changed at the deletion time goes")
        << qint64(0) << QString() << QStringList{} << QStringList{} << QStringList{};
    QTest::newRow("child changed before the deletion goes")
        << qint64(-60000) << QString() << QStringList{} << QStringList{} << QStringList{};
    // An open conflict protects a page whatever its time. The grandchild keeps its old time, and
    // only the child and the root above it are given new versions.
    QTest::newRow("conflict on a grandchild keeps it and the pages above it")
        << qint64(-60000) << "grandchild" << QStringList{"root", "child", "grandchild"}
        << QStringList{"root", "child"} << QStringList{};
    // The child stays by its own edit and holds the root. The grandchild and the sibling were not
    // named in the deletion and their parents stay, so they are kept too and sent out anew.
    QTest::newRow("page the deleter never held below a page that stays stays")
        << qint64(1) << QString() << QStringList{"root", "child", "grandchild", "sibling"}
        << QStringList{"root", "grandchild", "sibling"} << QStringList{"grandchild", "sibling"};
    // Without its root the sibling would have no place, so it goes with it. It also gets a
    // tombstone with the same deletion time, although the batch did not name it.
    QTest::newRow("page the deleter never held goes with a parent that goes")
        << qint64(-60000) << QString() << QStringList{} << QStringList{} << QStringList{"sibling"};
}

// Builds the tree root > child > grandchild and root > sibling, with "outside" beside it, and
// applies one batch of deletions. Each page ends in one of three ways: deleted with a tombstone,
// kept with its own time, or kept with a new version because of another page.
void TestSyncApply::pageTombstoneSubtree()
{
    QFETCH(qint64, childEditMs);
    QFETCH(QString, conflictOn);
    QFETCH(QStringList, kept);
    QFETCH(QStringList, restored);
    QFETCH(QStringList, unnamed);

    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    const QString deletedAt = QString::fromLatin1(kStored);
    // One day before the deletion, so a page with this time stays only for a reason other than its
    // age.
    const QString old = shifted(kStored, -86400000);
    insertPage(s, "root", old);
    insertPage(s, "child", shifted(kStored, childEditMs), "root");
    insertPage(s, "grandchild", old, "child");
    insertPage(s, "sibling", old, "root");
    insertPage(s, "outside", old);
    s.exec("UPDATE pages SET last_synced_at = updated_at, last_synced_title = title, "
           "last_synced_content_markdown = content_markdown");
    s.exec("INSERT INTO blocks (id, page_id) VALUES ('b1', 'sibling')");
    // A waiting change in the form of a patch. If the sibling is deleted the row must go. If it is
    // restored the row must turn into a full send, as a device that deleted the page has no text
    // to patch.
    s.exec("INSERT INTO pending_page_sync (page_id, base_updated_at, updated_at, content_patch, content_markdown) "
           "VALUES ('sibling', ?, ?, 'patch', NULL)",
           {old, old});
    if (!conflictOn.isEmpty())
        s.exec("INSERT INTO page_conflicts (page_id) VALUES (?)", {conflictOn});

    QSignalSpy pages(&*s, &DataStore::pagesChanged);
    const QStringList all{"root", "child", "grandchild", "sibling"};
    // The deleting device names each page it deleted.
    QVariantList deletions;
    for (const QString& id : all)
        if (!unnamed.contains(id))
            deletions.append(QVariantMap{{"pageId", id}, {"deletedAt", deletedAt}});
    s->applyDeletedPageUpdates(deletions);
    for (const QString& id : all) {
        const bool stays = kept.contains(id);
        QCOMPARE(s.count("pages", "id = ?", {id}), stays ? 1 : 0);
        // Checks both directions: a deleted page has its tombstone with the time of the deletion,
        // and a kept one has none. A tombstone left for a kept page could be passed on and delete
        // it elsewhere.
        QCOMPARE(s.count("deleted_pages", "page_id = ? AND deleted_at = ?", {id, deletedAt}), stays ? 0 : 1);
        if (restored.contains(id)) {
            // The version just after the deletion, sent whole: a device that
            // deleted it takes it back.
            const QString back = shifted(kStored, 1);
            QCOMPARE(s.pageColumn(id, "updated_at"), back);
            QCOMPARE(s.pageColumn(id, "last_synced_at"), back);
            QCOMPARE(s.pageColumn(id, "content_markdown"), QStringLiteral("stored text\n"));
            QCOMPARE(s.count("pending_page_sync", "page_id = ? AND updated_at = ? AND force_full = 1", {id, back}), 1);
        } else if (stays) {
            // A page that stays for its own sake is not touched. A new time would make it look
            // edited and could beat a real edit on another device.
            QCOMPARE(s.pageColumn(id, "updated_at"), id == "child" ? shifted(kStored, childEditMs) : old);
        }
    }
    QCOMPARE(s.count("pages", "id = 'outside'"), 1);
    QCOMPARE(s.count("blocks"), kept.contains("sibling") ? 1 : 0);
    // A deleted page's journal row would go out against a text that is gone.
    if (!kept.contains("sibling"))
        QCOMPARE(s.count("pending_page_sync", "page_id = 'sibling'"), 0);
    // One waiting row per restored page and no others, so deletions and untouched pages are not
    // queued here.
    QCOMPARE(s.count("pending_page_sync"), restored.size());
    // The whole batch gives one signal, however many pages went or were restored.
    QCOMPARE(pages.count(), 1);
}

void TestSyncApply::youngTombstonesOutliveTheCount_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("keptOld");

    // The setting limits the count of all tombstones, but young ones are kept even beyond it.
    QTest::newRow("limit 0 keeps only the young") << 0 << 0;
    QTest::newRow("limit below the young count drops every old one") << 100 << 0;
    // The 400 young ones count first, which leaves 403 - 400 = 3 places for old ones.
    QTest::newRow("limit above the young count keeps the newest old ones") << 403 << 3;
}

// A tombstone dropped too early would let a device that was away for a while bring the page back,
// so age protects it from the limit. The times lie on both sides of the border: 89 days counts as
// young and 91 as old.
void TestSyncApply::youngTombstonesOutliveTheCount()
{
    QFETCH(int, limit);
    QFETCH(int, keptOld);

    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    QSettings().setValue(QStringLiteral("sync/deleted_pages_retention"), limit);
    // Read once, so all ages are measured from the same moment.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Old-0 is 91 days old and old-4 is 95, so a higher number means an older tombstone.
    for (int i = 0; i < 5; ++i)
        s.exec("INSERT INTO deleted_pages VALUES (?, ?)",
               {QStringLiteral("old-%1").arg(i), vorn::ui::format_timestamp(now.addDays(-91 - i))});
    // 100 pages deleted here yesterday, 300 deleted by a peer 89 days ago.
    for (int i = 0; i < 100; ++i)
        s.exec("INSERT INTO deleted_pages VALUES (?, ?)",
               {QStringLiteral("young-%1").arg(i), vorn::ui::format_timestamp(now.addDays(-1))});
    QVariantList incoming;
    for (int i = 0; i < 300; ++i)
        incoming.append(QVariantMap{{"pageId", QStringLiteral("peer-%1").arg(i)},
                                    {"deletedAt", vorn::ui::format_timestamp(now.addDays(-89))}});
    // Adds the peer's tombstones, for pages this store does not hold, and then applies the limit
    // to the old and new ones together.
    s->applyDeletedPageUpdates(incoming);
    QCOMPARE(s.count("deleted_pages", "page_id LIKE 'young-%' OR page_id LIKE 'peer-%'"), 400);
    QCOMPARE(s.count("deleted_pages", "page_id LIKE 'old-%'"), keptOld);
    // The count alone would accept any three. The newest of the old ones are old-0 to old-2, and
    // those must be the ones that are left.
    if (keptOld > 0)
        QCOMPARE(s.count("deleted_pages", "page_id IN ('old-0', 'old-1', 'old-2')"), keptOld);
}

void TestSyncApply::notebookRecordsAgainstTombstones_data()
{
    QTest::addColumn<qint64>("recordAfterDeletionMs");
    QTest::addColumn<bool>("back");

    QTest::newRow("older than the deletion stays deleted") << qint64(-1) << false;
    // As with pages, a tie goes to the deletion.
    QTest::newRow("same time as the deletion stays deleted") << qint64(0) << false;
    QTest::newRow("changed after the deletion comes back") << qint64(1) << true;
}

void TestSyncApply::notebookRecordsAgainstTombstones()
{
    QFETCH(qint64, recordAfterDeletionMs);
    QFETCH(bool, back);

    TestStore s;
    QVERIFY(s.ready);
    s.exec("INSERT INTO deleted_notebooks VALUES ('nb', ?)", {kStored});
    QSignalSpy notebooks(&*s, &DataStore::notebooksChanged);
    s->applyNotebookUpdates(
        {QVariantMap{{"notebookId", "nb"}, {"name", "  "}, {"sortOrder", 2}, {"updatedAt", shifted(kStored, recordAfterDeletionMs)}}});
    QCOMPARE(s.count("notebooks", "id = 'nb'"), back ? 1 : 0);
    // A notebook that comes back loses its tombstone. One that stays deleted keeps it, so that
    // later records are still measured against it.
    QCOMPARE(s.count("deleted_notebooks", "notebook_id = 'nb'"), back ? 0 : 1);
    QCOMPARE(notebooks.count(), back ? 1 : 0);
    // The name sent was blank, and a notebook that is written gets the default name in its place.
    if (back)
        QCOMPARE(s.scalar("SELECT name FROM notebooks WHERE id = 'nb'").toString(), QStringLiteral("Untitled Notebook"));
}

// One batch with three outcomes: the default notebook cannot be deleted, "gone" is deleted, and
// "newer" stays because its time, 10 ms after kStored, is later than the deletion at 5 ms.
void TestSyncApply::notebookTombstones()
{
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    s.exec("INSERT INTO notebooks (id, name, updated_at) VALUES ('gone', 'G', ?), ('newer', 'N', ?)",
           {kStored, shifted(kStored, 10)});
    insertPage(s, "loose", kStored);
    // "loose" is the only page after clearPages, so no condition is needed.
    s.exec("UPDATE pages SET notebook_id = 'gone'");
    QSignalSpy notebooks(&*s, &DataStore::notebooksChanged);
    QSignalSpy pages(&*s, &DataStore::pagesChanged);
    s->applyDeletedNotebookUpdates({QVariantMap{{"notebookId", kDefaultNotebook}, {"deletedAt", shifted(kStored, 5)}},
                                    QVariantMap{{"notebookId", "gone"}, {"deletedAt", shifted(kStored, 5)}},
                                    QVariantMap{{"notebookId", "newer"}, {"deletedAt", shifted(kStored, 5)}}});
    QCOMPARE(s.count("notebooks", "id = ?", {kDefaultNotebook}), 1);
    QCOMPARE(s.count("notebooks", "id = 'gone'"), 0);
    QCOMPARE(s.count("notebooks", "id = 'newer'"), 1);
    // Only "gone" leaves a tombstone. One for the default notebook or for "newer" would speak
    // against a notebook that is still there.
    QCOMPARE(s.count("deleted_notebooks"), 1);
    // The page outlives its notebook and is left without one.
    QCOMPARE(s.pageColumn("loose", "notebook_id"), QString());
    // Losing the notebook is not an edit of the page. A new time here would let this copy win over
    // a real edit made elsewhere.
    QCOMPARE(s.pageColumn("loose", "updated_at"), QString::fromLatin1(kStored));
    QCOMPARE(notebooks.count(), 1);
    QCOMPARE(pages.count(), 1);
}

// Four records make two signals: blocks 1 and 2 share page "p" and give one, block 3 gives one for
// "q". Block 4 names no page and is not stored at all.
void TestSyncApply::blocksSignalEachPage()
{
    TestStore s;
    QVERIFY(s.ready);
    QSignalSpy content(&*s, &DataStore::pageContentChanged);
    s->applyBlockUpdates({QVariantMap{{"blockId", "1"}, {"pageId", "p"}, {"updatedAt", kStored}},
                          QVariantMap{{"blockId", "2"}, {"pageId", "p"}, {"checked", true}, {"updatedAt", kStored}},
                          QVariantMap{{"blockId", "3"}, {"pageId", "q"}, {"updatedAt", kStored}},
                          QVariantMap{{"blockId", "4"}, {"updatedAt", kStored}}});
    QCOMPARE(content.count(), 2);
    QCOMPARE(s.count("blocks", "id IN ('1', '2', '3')"), 3);
    QCOMPARE(s.count("blocks", "id = '2' AND checked = 1"), 1);
    QCOMPARE(s.count("blocks", "id = '4'"), 0);
}

void TestSyncApply::failedReadsWriteNothingAndAreReported()
{
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    // A table that cannot be read: its rows would decide the writes.
    s.exec("ALTER TABLE deleted_pages RENAME TO deleted_pages_elsewhere");
    QSignalSpy errors(&*s, &DataStore::error);
    QSignalSpy pages(&*s, &DataStore::pagesChanged);
    s->applyPageUpdates({QVariantMap{{"pageId", "p"}, {"contentMarkdown", "x"}, {"updatedAt", kStored}}});
    // Without the tombstones it is unknown whether the page was deleted, so the method writes
    // nothing instead of taking the failed read for "no tombstone".
    QCOMPARE(s.count("pages"), 0);
    QCOMPARE(errors.count(), 1);
    QVERIFY(errors.first().first().toString().startsWith("Failed to apply incoming pages: "));
    s->applyDeletedPageUpdates({QVariantMap{{"pageId", "p"}, {"deletedAt", kStored}}});
    QCOMPARE(errors.count(), 2);
    // The empty list looks the same as "no pages deleted". The error signal, counted next, is what
    // tells the two apart.
    QVERIFY(s->getDeletedPagesForSync().isEmpty());
    QCOMPARE(errors.count(), 3);
    QCOMPARE(pages.count(), 0);
}

void TestSyncApply::batchAfterTheConnectionChangedApplies_data()
{
    QTest::addColumn<QString>("between");
    // A batch that could not prepare its writes leaves nothing the next
    // batch would take up as prepared.
    QTest::newRow("a batch whose writes could not be prepared") << QStringLiteral("unpreparable");
    // The statements of the connection before are not the new one's.
    QTest::newRow("the database reset") << QStringLiteral("reset");
}

void TestSyncApply::batchAfterTheConnectionChangedApplies()
{
    QFETCH(QString, between);
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    // Each record names a peer, so applying it also writes to page_peer_sync. The first case
    // depends on that write, as it is the one that fails.
    auto record = [](const QString& id) {
        return QVariantMap{{"pageId", id},
                           {"title", "Title " + id},
                           {"contentMarkdown", "text of " + id + "\n"},
                           {"updatedAt", kStored},
                           {"remoteDeviceId", "4fccf4e9-eb95-4e51-b7cd-d8167c6ab9a1"}};
    };
    QSignalSpy errors(&*s, &DataStore::error);
    if (between == "unpreparable") {
        // A trigger naming a table that is not there: no write of a peer's
        // agreed version can be prepared.
        s.exec("CREATE TRIGGER peer_sync_unpreparable AFTER INSERT ON page_peer_sync "
               "BEGIN INSERT INTO no_such_table VALUES (1); END");
        s->applyPageUpdates({record("first")});
        QCOMPARE(errors.count(), 1);
        // The page itself could have been written, but it must not be without the peer's agreed
        // text. The batch goes in whole or not at all.
        QCOMPARE(s.count("pages"), 0);
        s.exec("DROP TRIGGER peer_sync_unpreparable");
    } else {
        // This batch has to succeed, so that its statements have been prepared on the connection
        // that the reset then replaces.
        s->applyPageUpdates({record("first")});
        QCOMPARE(s.count("pages"), 1);
        QVERIFY(s->resetDatabase());
        s.clearPages();
    }
    s->applyPageUpdates({record("second")});
    // The first case has the one error from its failed batch and the reset has none, so the second
    // batch added no error in either case.
    QCOMPARE(errors.count(), between == "unpreparable" ? 1 : 0);
    QCOMPARE(s.scalar("SELECT content_markdown FROM pages WHERE id = 'second'").toString(), QString("text of second\n"));
    // The peer's row shows that the second batch ran all its writes, including the one that could
    // not be prepared before.
    QCOMPARE(s.count("page_peer_sync", "page_id = 'second'"), 1);
}

// Runs the class with a QCoreApplication, so no display is needed. The .moc include after it is
// required because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSyncApply)
#include "tst_sync_apply.moc"
