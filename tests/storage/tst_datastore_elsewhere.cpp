// Another program writing the same file: the store notices and announces it, puts back a deleted page that held unsaved text, and one window lock per file.

#include "DataStore.h"
#include "store_test_env.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using vorn::ui::DataStore;
using namespace store_test;

namespace {

// The writer stands for another program: a store of its own on the same
// file, so its commits come from another connection.
struct TwoStores {
    QTemporaryDir dir;
    DataStore watched;
    DataStore other;

    bool open()
    {
        qputenv("VORN_DB_PATH", dir.filePath(QStringLiteral("vorn.db")).toUtf8());
        return watched.initialize() && other.initialize();
    }

    QString pageOf(DataStore& store, const QString& title, const QString& parentId = QString(),
                   const QString& notebookId = QString::fromLatin1(DataStore::defaultNotebookIdValue))
    {
        return store.createPage(title, parentId, notebookId, parentId.isEmpty() ? 1 : 2, 0);
    }
};

QStringList contentIds(const QSignalSpy& spy)
{
    QStringList ids;
    for (const QVariantList& args : spy)
        ids.append(args.value(0).toString());
    return ids;
}

} // namespace

class TestDataStoreElsewhere : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { prepareEnvironment("tst_datastore_elsewhere"); }
    void init() { resetEnvironment(); }
    void cleanup() { resetEnvironment(); }

    void writesElsewhereAreAnnounced_data();
    void writesElsewhereAreAnnounced();
    void ownWritesAreNoNews();
    void pollNoticesOnItsOwn();
    void knownPagesAreTheTreesRead();
    void commitElsewhereBeforeTheTreesReadIsTold();
    void deletedPageComesBackWithTheText_data();
    void deletedPageComesBackWithTheText();
    void pageThatExistsIsNotRestored();
    void secondWindowIsRefused();
};

// What another program does to a page, and which page's news the store gives.
void TestDataStoreElsewhere::writesElsewhereAreAnnounced_data()
{
    QTest::addColumn<QString>("write");
    QTest::newRow("create") << QStringLiteral("create");
    QTest::newRow("edit text") << QStringLiteral("edit");
    QTest::newRow("rename") << QStringLiteral("rename");
    QTest::newRow("delete") << QStringLiteral("delete");
}

void TestDataStoreElsewhere::writesElsewhereAreAnnounced()
{
    QFETCH(QString, write);
    TwoStores stores;
    QVERIFY(stores.open());
    const QString existing = stores.pageOf(stores.watched, QStringLiteral("Existing"));
    stores.watched.savePageContentMarkdown(existing, QStringLiteral("first\n"));
    stores.watched.setExternalChangePollInterval(60000); // looked at by hand below
    QVERIFY(!stores.watched.checkExternalChanges());

    QSignalSpy pages(&stores.watched, &DataStore::pagesChanged);
    QSignalSpy content(&stores.watched, &DataStore::pageContentChanged);
    QString expected = existing;
    if (write == QLatin1String("create"))
        expected = stores.pageOf(stores.other, QStringLiteral("Made Elsewhere"));
    else if (write == QLatin1String("edit"))
        stores.other.savePageContentMarkdown(existing, QStringLiteral("second\n"));
    else if (write == QLatin1String("rename"))
        stores.other.renamePage(existing, QStringLiteral("Renamed"));
    else
        stores.other.deletePage(existing);
    QCOMPARE(pages.count(), 0); // nothing is known before the store looks

    QVERIFY(stores.watched.checkExternalChanges());
    QCOMPARE(pages.count(), 1);
    QCOMPARE(contentIds(content), QStringList{expected});
    // What the store reads now is the other program's work.
    if (write == QLatin1String("edit"))
        QCOMPARE(stores.watched.getPageContentMarkdown(existing), QStringLiteral("second\n"));
    if (write == QLatin1String("delete"))
        QVERIFY(stores.watched.getPage(existing).isEmpty());

    QVERIFY(!stores.watched.checkExternalChanges()); // told once
    QCOMPARE(pages.count(), 1);
}

void TestDataStoreElsewhere::ownWritesAreNoNews()
{
    TwoStores stores;
    QVERIFY(stores.open());
    stores.watched.setExternalChangePollInterval(60000);
    const QString page = stores.pageOf(stores.watched, QStringLiteral("Mine"));
    stores.watched.savePageContentMarkdown(page, QStringLiteral("mine\n"));
    stores.watched.deletePage(page);
    QSignalSpy pages(&stores.watched, &DataStore::pagesChanged);
    QVERIFY(!stores.watched.checkExternalChanges());
    QCOMPARE(pages.count(), 0);
}

// Nobody calls the look: the timer does, and the change arrives.
void TestDataStoreElsewhere::pollNoticesOnItsOwn()
{
    TwoStores stores;
    QVERIFY(stores.open());
    stores.watched.setExternalChangePollInterval(50);
    QSignalSpy content(&stores.watched, &DataStore::pageContentChanged);
    const QString made = stores.pageOf(stores.other, QStringLiteral("Made Elsewhere"));
    QTRY_VERIFY(contentIds(content).contains(made));

    // Closed, the store stops looking; opened again, it starts afresh.
    stores.watched.closeDatabase();
    content.clear();
    stores.pageOf(stores.other, QStringLiteral("While Closed"));
    QTest::qWait(150);
    QCOMPARE(content.count(), 0);
    QVERIFY(stores.watched.initialize());
    const QString later = stores.pageOf(stores.other, QStringLiteral("Later"));
    QTRY_VERIFY(contentIds(content).contains(later));
}

// A window's store reads no page at open (its poll is on before it opens):
// the pages it knows are those its tree read, so what the other program does
// next is told page by page, and a deleted page keeps its place.
void TestDataStoreElsewhere::knownPagesAreTheTreesRead()
{
    TwoStores stores;
    stores.watched.setExternalChangePollInterval(60000);
    QVERIFY(stores.open());
    const QString notebook = stores.watched.createNotebook(QStringLiteral("Work"));
    const QString parent = stores.pageOf(stores.watched, QStringLiteral("Parent"), QString(), notebook);
    const QString page = stores.pageOf(stores.watched, QStringLiteral("Typed Into"), parent, notebook);
    QList<DataStore::TreePage> rows;
    QVERIFY(stores.watched.readTreePages(&rows));

    stores.other.deletePage(page);
    QSignalSpy content(&stores.watched, &DataStore::pageContentChanged);
    QVERIFY(stores.watched.checkExternalChanges());
    QCOMPARE(contentIds(content), QStringList{page});
    QVERIFY(stores.watched.restoreDeletedPage(page, QStringLiteral("Typed Into"), QStringLiteral("typed\n")));
    const QVariantMap back = stores.other.getPage(page);
    QCOMPARE(back.value(QStringLiteral("notebookId")).toString(), notebook);
    QCOMPARE(back.value(QStringLiteral("parentId")).toString(), parent);
}

// A read of the tree that comes after another program's commit holds that
// commit already: it must not stand in for the pages known before it.
void TestDataStoreElsewhere::commitElsewhereBeforeTheTreesReadIsTold()
{
    TwoStores stores;
    stores.watched.setExternalChangePollInterval(60000);
    QVERIFY(stores.open());
    const QString page = stores.pageOf(stores.watched, QStringLiteral("Mine"));
    QVERIFY(!stores.watched.checkExternalChanges());
    stores.watched.renamePage(page, QStringLiteral("Mine Again")); // the known pages are old now

    stores.other.renamePage(page, QStringLiteral("Renamed Elsewhere"));
    QList<DataStore::TreePage> rows;
    QVERIFY(stores.watched.readTreePages(&rows));
    QSignalSpy pages(&stores.watched, &DataStore::pagesChanged);
    QSignalSpy content(&stores.watched, &DataStore::pageContentChanged);
    QVERIFY(stores.watched.checkExternalChanges());
    QCOMPARE(pages.count(), 1);
    QCOMPARE(contentIds(content), QStringList{page});
}

// Where the page comes back after what the other program deleted.
void TestDataStoreElsewhere::deletedPageComesBackWithTheText_data()
{
    QTest::addColumn<QString>("deletion");
    QTest::addColumn<bool>("inNotebook");
    QTest::addColumn<bool>("underParent");
    QTest::newRow("the page") << QStringLiteral("page") << true << true;
    QTest::newRow("its parent too") << QStringLiteral("parent") << true << false;
    QTest::newRow("its notebook with its pages") << QStringLiteral("notebook") << false << false;
}

void TestDataStoreElsewhere::deletedPageComesBackWithTheText()
{
    QFETCH(QString, deletion);
    QFETCH(bool, inNotebook);
    QFETCH(bool, underParent);
    TwoStores stores;
    QVERIFY(stores.open());
    const QString notebook = stores.watched.createNotebook(QStringLiteral("Work"));
    const QString parent = stores.pageOf(stores.watched, QStringLiteral("Parent"), QString(), notebook);
    const QString page = stores.pageOf(stores.watched, QStringLiteral("Typed Into"), parent, notebook);
    stores.watched.savePageContentMarkdown(page, QStringLiteral("stored\n"));
    stores.watched.setExternalChangePollInterval(60000);
    QVERIFY(!stores.watched.checkExternalChanges());

    if (deletion == QLatin1String("page")) {
        stores.other.deletePage(page);
    } else if (deletion == QLatin1String("parent")) {
        stores.other.deletePage(page);
        stores.other.deletePage(parent);
    } else {
        stores.other.deleteNotebook(notebook, true);
    }
    QVERIFY(stores.watched.checkExternalChanges());

    SignalLog log(&stores.watched);
    QVERIFY(stores.watched.restoreDeletedPage(page, QStringLiteral("Typed Into"), QStringLiteral("stored\ntyped\n")));
    QCOMPARE(log.count(QStringLiteral("pageRestored")), 1);
    QCOMPARE(log.count(QStringLiteral("pagesChanged")), 1);
    QCOMPARE(log.errors(), QStringList());

    // The other program reads it back too, with the text and a place.
    const QVariantMap back = stores.other.getPage(page);
    QCOMPARE(back.value(QStringLiteral("contentMarkdown")).toString(), QStringLiteral("stored\ntyped\n"));
    QCOMPARE(back.value(QStringLiteral("title")).toString(), QStringLiteral("Typed Into"));
    QCOMPARE(back.value(QStringLiteral("notebookId")).toString(), inNotebook ? notebook : QString());
    QCOMPARE(back.value(QStringLiteral("parentId")).toString(), underParent ? parent : QString());
    QCOMPARE(back.value(QStringLiteral("depth")).toInt(), underParent ? 2 : (inNotebook ? 1 : 0));

    // Peers that took the deletion take the page back: no tombstone, and a
    // journal row with the whole text, newer than the deletion.
    withFile(stores.dir.filePath(QStringLiteral("vorn.db")), [&](QSqlDatabase& db) {
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM deleted_pages WHERE page_id = ?"), {page}).toInt(),
                 0);
        QCOMPARE(scalar(db, QStringLiteral("SELECT content_markdown FROM pending_page_sync WHERE page_id = ?"),
                        {page})
                     .toString(),
                 QStringLiteral("stored\ntyped\n"));
    });
    QVERIFY(!stores.watched.checkExternalChanges());
}

void TestDataStoreElsewhere::pageThatExistsIsNotRestored()
{
    TwoStores stores;
    QVERIFY(stores.open());
    const QString page = stores.pageOf(stores.watched, QStringLiteral("Alive"));
    stores.watched.savePageContentMarkdown(page, QStringLiteral("alive\n"));
    SignalLog log(&stores.watched);
    QVERIFY(!stores.watched.restoreDeletedPage(page, QStringLiteral("Alive"), QStringLiteral("other\n")));
    QCOMPARE(log.fired(), QStringList());
    QCOMPARE(stores.watched.getPageContentMarkdown(page), QStringLiteral("alive\n"));
}

// A second window's store refuses the file while the first holds it; a verb
// (a store without the lock) still opens it; closing lets the next one in.
void TestDataStoreElsewhere::secondWindowIsRefused()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vorn.db"));
    qputenv("VORN_DB_PATH", path.toUtf8());
    DataStore first;
    first.setHoldsWindowLock(true);
    QVERIFY(first.initialize());

    DataStore second;
    second.setHoldsWindowLock(true);
    QSignalSpy errors(&second, &DataStore::error);
    QVERIFY(!second.acquireWindowLock());
    QVERIFY(!second.initialize());
    QVERIFY(!second.isReady());
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().value(0).toString(), QString::fromLatin1(DataStore::databaseInUseMessage) + path);

    DataStore verb;
    QVERIFY(verb.initialize());
    QVERIFY(!verb.createPage(QStringLiteral("From A Verb"), QString(), QString(), 1, 0).isEmpty());
    verb.closeDatabase();

    first.closeDatabase();
    QVERIFY(second.initialize());
    QVERIFY(!first.acquireWindowLock());
}

QTEST_GUILESS_MAIN(TestDataStoreElsewhere)
#include "tst_datastore_elsewhere.moc"
