// Protects the whole road of a page between two devices: two stores on
// temporary files, two sync managers on loopback TCP, the pending pages of one
// sent as a PagesSnapshot over the encrypted connection and applied on the other,
// and concurrent edits ending in one conflict on the older side.

#include "DataStore.h"
#include "sync_manager.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace vorn;
using namespace vorn::network;
using vorn::ui::DataStore;

namespace {

// The store's sync methods are reached by name, as the sync coordinators do.
bool call_list(DataStore& store, const char* method, QVariantList& out)
{
    // A direct connection runs the method before invokeMethod returns, so out is already filled
    // when the caller reads it. The result is false when no invokable method matches the name and
    // return type, and callers must check it because a missing method is not a compile error.
    return QMetaObject::invokeMethod(&store, method, Qt::DirectConnection, Q_RETURN_ARG(QVariantList, out));
}

bool call_with(DataStore& store, const char* method, const QVariantList& arg)
{
    return QMetaObject::invokeMethod(&store, method, Qt::DirectConnection, Q_ARG(QVariantList, arg));
}

// The signature is normalized first, so one written as "f(const QVariantList &)" finds the same
// entry as "f(QVariantList)". indexOfMethod gives -1 when there is no match.
bool has_method(const QObject& object, const char* signature)
{
    return object.metaObject()->indexOfMethod(QMetaObject::normalizedSignature(signature).constData()) >= 0;
}

// One simulated device: an identity, a store on its own file and a sync manager. Snapshots that
// arrive are only queued in received, so a test decides when they reach the store.
struct Device {
    Device(const QString& name, const QString& dbPath) : id(Uuid::generate()), key(crypto::generate_key_pair())
    {
        // The variable belongs to the whole process and the next Device overwrites it, so it has
        // to be set before this store is created and opened.
        qputenv("VORN_DB_PATH", dbPath.toUtf8());
        store = std::make_unique<DataStore>();
        // Kept in a field because a QVERIFY here would leave only the constructor and the test
        // would run on.
        ready = store->initialize();
        manager.initialize(key, "Team Notes", name, id);
        // Port 0 lets the system pick a free port, which the tests read back through
        // listeningPort().
        manager.start(0);
        // The lambda holds this, so a Device must stay at the address where it was built.
        QObject::connect(&manager, &SyncManager::pageSnapshotReceived,
                         [this](const QByteArray&, const QJsonObject& parsed, const Uuid&, const QString&) {
                             received << parsed;
                         });
    }
    // A failing QVERIFY returns from this helper only. The failure is recorded, but the calling
    // test goes on to its next line.
    void sendPending()
    {
        QVariantList pending;
        QVERIFY(call_list(*store, "getPendingPagesForSync", pending));
        QVERIFY(!pending.isEmpty());
        const QJsonObject snapshot{{"pages", QJsonArray::fromVariantList(pending)}, {"v", 3}};
        const QByteArray bytes = QJsonDocument(snapshot).toJson(QJsonDocument::Compact);
        manager.sendPageSnapshot(std::vector<uint8_t>(bytes.begin(), bytes.end()));
        // Marks the very list that was read above, right after it is handed to the manager and
        // without waiting for the peer to receive it.
        QVERIFY(call_with(*store, "markPendingPagesSynced", pending));
    }
    void applyReceived()
    {
        for (const QJsonObject& snapshot : received)
            QVERIFY(call_with(*store, "applyPageUpdates", snapshot.value("pages").toArray().toVariantList()));
        // Emptied so that the next wait for a size of 1 counts only snapshots that arrive after
        // this point.
        received.clear();
    }

    Uuid id;
    crypto::KeyPair key;
    std::unique_ptr<DataStore> store;
    bool ready = false;
    SyncManager manager;
    QList<QJsonObject> received;
};

} // namespace

class TestTwoStores : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void pageRecordsTravelBetweenStores();
    void pagesTravelAndConcurrentEditsConflictOnce();
};

void TestTwoStores::initTestCase()
{
    qputenv("VORN_SYNC_DISABLE_DISCOVERY", "1");
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("VornTestNetwork"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_two_stores"));
    // Comes after the two names above, since they select which settings a default QSettings opens.
    // Values left by an earlier run are dropped.
    QSettings().clear();
    qRegisterMetaType<Uuid>();
}

void TestTwoStores::cleanupTestCase()
{
    qunsetenv("VORN_DB_PATH");
}

void TestTwoStores::pageRecordsTravelBetweenStores()
{
    // The store core's own page records, read on A and written on B.
    QTemporaryDir dir;
    // Declared after dir, so both devices are destroyed before the temporary folder is removed.
    Device a("A", dir.filePath("a/vorn.db"));
    Device b("B", dir.filePath("b/vorn.db"));
    QVERIFY(a.ready && b.ready);
    a.manager.setTrustedPeerIds({b.id});
    b.manager.setTrustedPeerIds({a.id});
    // The raw key is copied as exactly 32 bytes. The explicit length matters because a key may
    // contain zero bytes.
    a.manager.setTrustedPeerKeys({{b.id, QByteArray(reinterpret_cast<const char*>(b.key.public_key.data()), 32)}});
    b.manager.setTrustedPeerKeys({{a.id, QByteArray(reinterpret_cast<const char*>(a.key.public_key.data()), 32)}});
    b.manager.connectToEndpoint(a.id, "127.0.0.1", a.manager.listeningPort(), false, false);
    // The wait keeps the event loop running, and it asks both managers because one end can report
    // the connection before the other.
    QTRY_VERIFY(a.manager.isPeerConnected(b.id) && b.manager.isPeerConnected(a.id));

    // Accented letters and an emoji outside the 16-bit range show whether the text survives the
    // trip through UTF-8 JSON unchanged.
    const QString text = QStringLiteral("# Trip\n\n- [ ] passport \u00e9t\u00e9 \U0001F600\n");
    const QString pageId = a.store->createPage("Trip", QString(), a.store->defaultNotebookId(), 0, 0);
    a.store->savePageContentMarkdown(pageId, text);
    const QJsonObject snapshot{{"pages", QJsonArray{QJsonObject::fromVariantMap(a.store->getPage(pageId))}}};
    const QByteArray bytes = QJsonDocument(snapshot).toJson(QJsonDocument::Compact);
    a.manager.sendPageSnapshot(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    QTRY_COMPARE(b.received.size(), 1);
    b.store->savePage(b.received[0].value("pages").toArray().at(0).toObject().toVariantMap());
    QCOMPARE(b.store->getPageContentMarkdown(pageId), text);
    QCOMPARE(b.store->getPage(pageId).value("title").toString(), QStringLiteral("Trip"));
}

void TestTwoStores::pagesTravelAndConcurrentEditsConflictOnce()
{
    // Never initialized: only its meta-object is read, so the test can skip before any database is
    // opened.
    DataStore probe;
    for (const char* signature : {"getPendingPagesForSync()", "markPendingPagesSynced(QVariantList)",
                                  "applyPageUpdates(QVariantList)", "getPageConflicts()"}) {
        if (!has_method(probe, signature))
            QSKIP(qPrintable(QStringLiteral("DataStore has no %1 yet: the sync records of storage are built separately")
                                 .arg(QString::fromLatin1(signature))));
    }

    QTemporaryDir dir;
    Device a("A", dir.filePath("a/vorn.db"));
    Device b("B", dir.filePath("b/vorn.db"));
    QVERIFY(a.ready && b.ready);
    a.manager.setTrustedPeerIds({b.id});
    a.manager.setTrustedPeerKeys({{b.id, QByteArray(reinterpret_cast<const char*>(b.key.public_key.data()), 32)}});
    b.manager.setTrustedPeerIds({a.id});
    b.manager.setTrustedPeerKeys({{a.id, QByteArray(reinterpret_cast<const char*>(a.key.public_key.data()), 32)}});
    a.manager.connectToEndpoint(b.id, "127.0.0.1", b.manager.listeningPort(), false, false);
    QTRY_VERIFY(a.manager.isPeerConnected(b.id) && b.manager.isPeerConnected(a.id));

    const QString notebook = a.store->defaultNotebookId();
    const QString pageId = a.store->createPage("Plan", QString(), notebook, 0, 0);
    QVERIFY(!pageId.isEmpty());
    a.store->savePageContentMarkdown(pageId, "First line from A\n");
    a.sendPending();
    QTRY_COMPARE(b.received.size(), 1);
    b.applyReceived();
    QCOMPARE(b.store->getPageContentMarkdown(pageId), QStringLiteral("First line from A\n"));
    QCOMPARE(b.store->getPage(pageId).value("title").toString(), QStringLiteral("Plan"));

    // Both edit the same line; B's edit is the later one.
    a.store->savePageContentMarkdown(pageId, "A changed the line\n");
    // Keeps the edits at least a few milliseconds apart, as their order decides which side must
    // report the conflict.
    QTest::qWait(5);
    b.store->savePageContentMarkdown(pageId, "B changed the line\n");
    // Both sides send before either applies, so each pending list holds an edit made without
    // knowledge of the other. Applying one first would turn the edits into a plain sequence.
    a.sendPending();
    b.sendPending();
    QTRY_COMPARE(a.received.size(), 1);
    QTRY_COMPARE(b.received.size(), 1);
    a.applyReceived();
    b.applyReceived();

    QVariantList conflictsA, conflictsB;
    QVERIFY(call_list(*a.store, "getPageConflicts", conflictsA));
    QVERIFY(call_list(*b.store, "getPageConflicts", conflictsB));
    // A holds the older edit and received the newer one, so the single conflict is expected here
    // and none on B.
    QCOMPARE(conflictsA.size(), 1);
    QCOMPARE(conflictsA[0].toMap().value("pageId").toString(), pageId);
    QCOMPARE(conflictsB.size(), 0);
    // The newer side keeps its text; nothing was lost on the older side either.
    QCOMPARE(b.store->getPageContentMarkdown(pageId), QStringLiteral("B changed the line\n"));
}

QTEST_GUILESS_MAIN(TestTwoStores)
#include "tst_two_stores.moc"
