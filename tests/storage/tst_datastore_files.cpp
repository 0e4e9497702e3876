// Resetting, moving, opening and creating the database file without losing data or attachments, with the exact messages for each refusal.

#include "DataStore.h"
#include "datastore_shared.h"
#include "store_test_env.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using vorn::ui::DataStore;
using namespace store_test;

namespace {

// A file that can't be opened gives the marker text instead of an empty array, so a lost file and
// an empty one fail differently, and a comparison with expected bytes shows which of the two
// happened.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The header claims a PNG, but the tests pass plain words: "one" becomes "b25l" after the comma.
// They later compare the stored file with the same words, so the store has to decode the text and
// write the bytes unchanged.
QString attachmentDataUrl(const QByteArray& bytes)
{
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

// Reads through a new QSettings object, so the tests see what is really remembered for the next
// run and not what the store holds in memory. The result is empty when no path was ever stored.
QString settingsPath()
{
    return QSettings().value(QStringLiteral("storage/database_path")).toString();
}

} // namespace

// The tests point a store at a file inside a temporary folder, either through the
// storage/database_path setting or through VORN_DB_PATH, and do so before the store opens. They
// then run one file operation and check three things: the signals, the remembered path and the
// bytes left on disk. A slot ending in _data supplies the rows for the slot it is named after.
class TestDataStoreFiles : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { prepareEnvironment("tst_datastore_files"); }
    // The tests leave their settings and environment variables behind, and a failing QVERIFY
    // returns from the middle of a test. The reset therefore runs from these two hooks, which Qt
    // Test calls around every test, and not from the test bodies.
    void init() { resetEnvironment(); }
    void cleanup() { resetEnvironment(); }

    void resetKeepsDevicesAndReseeds();
    void resetDeletesOnlyOwnedAttachments();
    void resetFailsWhenFileCannotBeRemoved();

    void refusedWhileEnvironmentSetsPath_data();
    void refusedWhileEnvironmentSetsPath();
    void moveRefusals_data();
    void moveRefusals();
    void moveToNewFolder();
    void moveToSameFolderDoesNothing();
    void moveThroughSymlinkToSameFile();
    void moveRenamesWithinOwnFolderKeepsAttachments();
    void moveThroughSymlinkedOwnFolderKeepsAttachments();
    void moveToCaseVariantOfFolder();
    void moveIntoAttachmentsFolderIsRefused();
    void moveWithAttachmentsDirFromEnvironment();
    void failedAttachmentCopyKeepsOldDatabase();

    void openRefusals_data();
    void openRefusals();
    void openAnotherDatabase();
    void openFileThatIsNoDatabase();
    void pinnedPathThatCannotOpenGivesWayToTheChosenFile();
    void createNames_data();
    void createNames();
    void createRefusals();

    void parentFolder();
    void createFolder();
};

// A reset throws the pages away and seeds new ones, but the paired devices must survive it. The
// two devices cover both ways an endpoint can be known: one has a preferred endpoint and a
// different last seen one, the other was only ever seen.
void TestDataStoreFiles::resetKeepsDevicesAndReseeds()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vorn.db"));
    QSettings().setValue(QStringLiteral("storage/database_path"), path);
    DataStore store;
    QVERIFY(store.initialize());
    store.savePairedDevice(QStringLiteral("dev-pref"), QStringLiteral("Laptop"), QStringLiteral("ws"));
    store.setPairedDevicePreferredEndpoint(QStringLiteral("dev-pref"), QStringLiteral("10.0.0.5"), 5000);
    // The two endpoints differ on purpose, port 5000 preferred against 6000 last seen, so the
    // result tells which one wins. After the reset the device shows 5000 in both places and 6000
    // is gone.
    store.updatePairedDeviceEndpoint(QStringLiteral("dev-pref"), QStringLiteral("10.0.0.9"), 6000);
    store.savePairedDevice(QStringLiteral("dev-seen"), QString(QStringLiteral("")), QStringLiteral("ws"));
    // No preferred endpoint is set for this device, so the last seen one is all there is to keep.
    // After the reset port 7000 fills the preferred columns as well.
    store.updatePairedDeviceEndpoint(QStringLiteral("dev-seen"), QStringLiteral("10.0.0.7"), 7000);
    // Makes old and new content distinguishable: one page is left and it is titled Changed. If the
    // reset kept the file, the count of pages with other titles would be 0; after fresh seeding it
    // is 4.
    withFile(path, [](QSqlDatabase& db) {
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("DELETE FROM pages WHERE id != 'default-projects'")));
        QVERIFY(q.exec(QStringLiteral("UPDATE pages SET title = 'Changed'")));
    });

    QStringList order;
    recordOrder(&store, &order);
    QVERIFY(store.resetDatabase());
    QVERIFY(store.isReady());
    // Only the last four signals are compared. The reset announces more before them, and this test
    // leaves that earlier part open.
    QCOMPARE(order.mid(order.size() - 4),
             QStringList({"databasePathChanged", "schemaVersionChanged", "pairedDevicesChanged", "pagesChanged"}));

    // Keyed by device id, so the checks don't depend on the order in which the store lists the
    // devices.
    QHash<QString, QVariantMap> devices;
    for (const QVariant& entry : store.getPairedDevices())
        devices.insert(entry.toMap().value("deviceId").toString(), entry.toMap());
    QCOMPARE(devices.size(), 2);
    QCOMPARE(devices["dev-pref"]["deviceName"].toString(), QStringLiteral("Laptop"));
    QCOMPARE(devices["dev-pref"]["workspaceId"].toString(), QStringLiteral("ws"));
    QCOMPARE(devices["dev-pref"]["host"].toString(), QStringLiteral("10.0.0.5"));
    QCOMPARE(devices["dev-pref"]["port"].toInt(), 5000);
    QCOMPARE(devices["dev-pref"]["lastSeenHost"].toString(), QStringLiteral("10.0.0.5"));
    QCOMPARE(devices["dev-pref"]["lastSeenPort"].toInt(), 5000);
    QCOMPARE(devices["dev-seen"]["deviceName"].toString(), QStringLiteral("Paired device"));
    QCOMPARE(devices["dev-seen"]["host"].toString(), QStringLiteral("10.0.0.7"));
    QCOMPARE(devices["dev-seen"]["lastSeenPort"].toInt(), 7000);

    withFile(path, [](QSqlDatabase& db) {
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM pages WHERE title != 'Changed'")).toInt(), 4);
        // The endpoint each record showed is now preferred and last seen alike.
        QCOMPARE(rows(db, QStringLiteral("SELECT preferred_host, preferred_port, host, port FROM paired_devices "
                                         "ORDER BY device_id")),
                 QList<QVariantList>({{"10.0.0.5", 5000, "10.0.0.5", 5000}, {"10.0.0.7", 7000, "10.0.0.7", 7000}}));
    });
    // The reset builds the new database at the old place, so the remembered path must not change.
    QCOMPARE(settingsPath(), path);
}

// The same store is reset twice. The first time its attachments lie in a folder named by the
// environment, where foreign files must survive; the second time they lie beside the database,
// where the folder itself goes as well.
void TestDataStoreFiles::resetDeletesOnlyOwnedAttachments()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vorn.db"));
    qputenv("VORN_DB_PATH", path.toUtf8());
    // A folder shared with files the store did not write.
    const QString folder = dir.filePath(QStringLiteral("shared"));
    qputenv("VORN_ATTACHMENTS_DIR", folder.toUtf8());
    DataStore store;
    QVERIFY(store.initialize());
    const QString id = store.saveAttachmentFromDataUrl(attachmentDataUrl("PNG!"));
    // The id is also the file's name inside the attachments folder. An empty one would turn the
    // path checked after the reset into the folder itself, which is meant to stay.
    QVERIFY(!id.isEmpty());
    // One foreign file and one foreign subfolder, since a clean-up could spare the one and still
    // remove the other.
    QVERIFY(vorn::ui::write_bytes_atomic(folder + QStringLiteral("/holiday.jpg"), "mine"));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/album")));

    QVERIFY(store.resetDatabase());
    QVERIFY(!QFileInfo::exists(folder + QLatin1Char('/') + id));
    QCOMPARE(readFile(folder + QStringLiteral("/holiday.jpg")), QByteArray("mine"));
    QVERIFY(QFileInfo(folder + QStringLiteral("/album")).isDir());

    // Beside the database, the emptied folder goes away as well.
    qunsetenv("VORN_ATTACHMENTS_DIR");
    const QString beside = dir.filePath(QStringLiteral("attachments"));
    const QString second = store.saveAttachmentFromDataUrl(attachmentDataUrl("again"));
    // The store was not opened anew after the variable was removed, so finding the file here shows
    // that a running store follows the change.
    QVERIFY(QFileInfo::exists(beside + QLatin1Char('/') + second));
    QVERIFY(store.resetDatabase());
    QVERIFY(!QFileInfo::exists(beside + QLatin1Char('/') + second));
    QVERIFY(!QFileInfo::exists(beside));
}

// The store is never initialized here: the reset has to cope with a closed store, report the
// failure once and leave the store not ready.
void TestDataStoreFiles::resetFailsWhenFileCannotBeRemoved()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vorn.db"));
    // mkpath creates a folder at the database's own path, with another folder inside it. Removing
    // a file fails on a folder whatever rights the user has, so the failure doesn't depend on file
    // permissions.
    QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
    qputenv("VORN_DB_PATH", path.toUtf8());
    DataStore store;
    SignalLog log(&store);
    // Has to be registered before the call that prints the warning. It also works as a check,
    // because Qt Test fails the test if the expected message never comes.
    QTest::ignoreMessage(QtWarningMsg, "DataStore: Failed to remove database file");
    QVERIFY(!store.resetDatabase());
    QCOMPARE(log.errors(), QStringList({QStringLiteral("Failed to remove database file")}));
    QVERIFY(!store.isReady());
}

// openFirst tells where the path comes from. When true, VORN_DB_PATH holds it; when false, the
// settings hold it and the variable is set without a value.
void TestDataStoreFiles::refusedWhileEnvironmentSetsPath_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("openFirst");
    QTest::newRow("move") << "move" << "Move database failed: VORN_DB_PATH is set (path is controlled by environment)"
                          << true;
    QTest::newRow("open") << "open" << "Open database failed: VORN_DB_PATH is set (path is controlled by environment)"
                          << true;
    QTest::newRow("create") << "create"
                            << "Create database failed: VORN_DB_PATH is set (path is controlled by environment)"
                            << true;
    // Set but empty still counts here.
    QTest::newRow("move, empty variable")
        << "move" << "Move database failed: VORN_DB_PATH is set (path is controlled by environment)" << false;
}

// Each operation gets arguments it could otherwise carry out: an existing empty folder, or an
// existing file to open. The refusal can then only come from the variable.
void TestDataStoreFiles::refusedWhileEnvironmentSetsPath()
{
    QFETCH(QString, operation);
    QFETCH(QString, message);
    QFETCH(bool, openFirst);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vorn.db"));
    if (openFirst) {
        qputenv("VORN_DB_PATH", path.toUtf8());
    } else {
        QSettings().setValue(QStringLiteral("storage/database_path"), path);
        qputenv("VORN_DB_PATH", QByteArray());
    }
    DataStore store;
    QVERIFY(store.initialize());
    SignalLog log(&store);
    const QUrl target = QUrl::fromLocalFile(dir.filePath(QStringLiteral("elsewhere")));
    QVERIFY(QDir().mkpath(target.toLocalFile()));
    QVERIFY(vorn::ui::write_bytes_atomic(dir.filePath(QStringLiteral("other.db")), QByteArray()));
    // Starts as true, so the QVERIFY below passes only if an operation ran and returned false.
    bool result = true;
    if (operation == QLatin1String("move"))
        result = store.moveDatabaseToFolder(target);
    else if (operation == QLatin1String("open"))
        result = store.openDatabaseFile(QUrl::fromLocalFile(dir.filePath(QStringLiteral("other.db"))));
    else
        result = store.createNewDatabase(target, QStringLiteral("new"));
    QVERIFY(!result);
    QCOMPARE(log.errors(), QStringList({message}));
    QVERIFY(store.isReady());
    // The folder was empty before the call. Still being empty, it shows that the refusal came
    // before anything was copied or created there.
    QVERIFY(QDir(target.toLocalFile()).isEmpty());
}

// The rows are built before the test has its temporary folder. A relative URL therefore stands for
// a path below that folder and is completed in the test; the web address and the invalid URL are
// passed on as they are.
void TestDataStoreFiles::moveRefusals_data()
{
    QTest::addColumn<QUrl>("target");
    QTest::addColumn<QString>("message");
    QTest::newRow("web address") << QUrl(QStringLiteral("https://example.com/folder"))
                                 << "Move database failed: destination must be a local folder";
    QTest::newRow("invalid") << QUrl() << "Move database failed: destination must be a local folder";
    // "blocked" is an ordinary file in the test, so no folder can be created below it.
    QTest::newRow("under a file") << QUrl(QStringLiteral("blocked/below"))
                                  << "Move database failed: could not create destination folder";
    QTest::newRow("already holds vorn.db") << QUrl(QStringLiteral("occupied"))
                                           << "Move database failed: destination already contains vorn.db";
}

void TestDataStoreFiles::moveRefusals()
{
    QFETCH(QUrl, target);
    QFETCH(QString, message);
    QTemporaryDir dir;
    // The database gets a folder of its own, so none of the targets is by chance the folder it
    // already lies in.
    const QString path = dir.filePath(QStringLiteral("db/vorn.db"));
    QSettings().setValue(QStringLiteral("storage/database_path"), path);
    QVERIFY(vorn::ui::write_bytes_atomic(dir.filePath(QStringLiteral("blocked")), "file"));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("occupied"))));
    QVERIFY(vorn::ui::write_bytes_atomic(dir.filePath(QStringLiteral("occupied/vorn.db")), "someone else's"));
    // An empty QUrl has no scheme and so counts as relative too. Without the second condition the
    // "invalid" row would be turned into a local path and would no longer test an invalid URL. The
    // row "occupied" becomes the folder of that name below the temporary folder.
    if (target.isRelative() && !target.isEmpty())
        target = QUrl::fromLocalFile(dir.filePath(target.path()));

    DataStore store;
    QVERIFY(store.initialize());
    SignalLog log(&store);
    QVERIFY(!store.moveDatabaseToFolder(target));
    QCOMPARE(log.errors(), QStringList({message}));
    // Exactly one signal, the error. Closing a database sends change signals as well, as
    // openAnotherDatabase lists, so this shows that the refusal came while the database was still
    // open and undisturbed.
    QCOMPARE(log.fired(), QStringList({"error"}));
    QVERIFY(store.isReady());
    QCOMPARE(settingsPath(), path);
    QCOMPARE(readFile(dir.filePath(QStringLiteral("occupied/vorn.db"))), QByteArray("someone else's"));
}

// The complete move: the database file and its attachments arrive in the new folder, both
// disappear from the old one, and the settings and the running store name the new path.
void TestDataStoreFiles::moveToNewFolder()
{
    QTemporaryDir dir;
    const QString oldPath = dir.filePath(QStringLiteral("old/vorn.db"));
    QSettings().setValue(QStringLiteral("storage/database_path"), oldPath);
    DataStore store;
    QVERIFY(store.initialize());
    const QString id = store.saveAttachmentFromDataUrl(attachmentDataUrl("picture bytes"));
    QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("old/attachments/")) + id));
    store.savePairedDevice(QStringLiteral("dev"), QStringLiteral("Phone"), QStringLiteral("ws"));

    QStringList order;
    recordOrder(&store, &order);
    // Neither "new" nor "place" exists yet, so the move has to create both levels.
    const QString destination = dir.filePath(QStringLiteral("new/place"));
    QVERIFY(store.moveDatabaseToFolder(QUrl::fromLocalFile(destination)));
    // The same five signals also end a switch to another file in openAnotherDatabase. What closing
    // and reopening send before them is not pinned here.
    QCOMPARE(order.mid(order.size() - 5), QStringList({"databasePathChanged", "schemaVersionChanged",
                                                        "notebooksChanged", "pagesChanged", "attachmentsChanged"}));
    const QString newPath = destination + QStringLiteral("/vorn.db");
    QCOMPARE(settingsPath(), newPath);
    QCOMPARE(store.databasePath(), newPath);
    QVERIFY(store.isReady());
    QVERIFY(!QFileInfo::exists(oldPath));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("old/attachments"))));
    QCOMPARE(readFile(destination + QStringLiteral("/attachments/") + id), QByteArray("picture bytes"));
    // The device is a row in the database, so finding it shows that the old data was carried over
    // and no fresh database was seeded at the new place.
    QCOMPARE(store.getPairedDevices().size(), 1);
}

void TestDataStoreFiles::moveToSameFolderDoesNothing()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vorn.db"));
    QSettings().setValue(QStringLiteral("storage/database_path"), path);
    DataStore store;
    QVERIFY(store.initialize());
    SignalLog log(&store);
    // No folder named "sub" exists, so the ".." has to be resolved in the path's text: dir/sub/..
    // becomes dir, the folder the database is already in. The file is already called vorn.db,
    // which leaves nothing to do.
    QVERIFY(store.moveDatabaseToFolder(QUrl::fromLocalFile(dir.path() + QStringLiteral("/sub/.."))));
    QVERIFY(log.fired().isEmpty());
    QVERIFY(store.isReady());
}

// Here real/vorn.db and alias/vorn.db are one file under two paths. Taken for two files, the move
// would find its own database at the destination and refuse it as occupied, or remove the only
// copy.
void TestDataStoreFiles::moveThroughSymlinkToSameFile()
{
    QTemporaryDir dir;
    const QString real = dir.filePath(QStringLiteral("real"));
    QVERIFY(QDir().mkpath(real));
    // QFile::link takes the existing target first and the name of the new link second.
    QVERIFY(QFile::link(real, dir.filePath(QStringLiteral("alias"))));
    QSettings().setValue(QStringLiteral("storage/database_path"), real + QStringLiteral("/vorn.db"));
    DataStore store;
    QVERIFY(store.initialize());
    const QString id = store.saveAttachmentFromDataUrl(attachmentDataUrl("kept"));
    SignalLog log(&store);
    QVERIFY(store.moveDatabaseToFolder(QUrl::fromLocalFile(dir.filePath(QStringLiteral("alias")))));
    QVERIFY(log.fired().isEmpty());
    QVERIFY(QFileInfo(real + QStringLiteral("/vorn.db")).isFile());
    QCOMPARE(readFile(real + QStringLiteral("/attachments/") + id), QByteArray("kept"));
    // The remembered path keeps its spelling; a move that does nothing must not replace it with
    // the one through the link.
    QCOMPARE(settingsPath(), real + QStringLiteral("/vorn.db"));
}

// The destination folder is the one the database lies in, but the file there is called mine.db and
// a move always ends at vorn.db. The file has to change its name while the attachments folder is
// the same before and after, so clearing away the "old" one would delete the only copy.
void TestDataStoreFiles::moveRenamesWithinOwnFolderKeepsAttachments()
{
    QTemporaryDir dir;
    const QString mine = dir.filePath(QStringLiteral("mine.db"));
    QSettings().setValue(QStringLiteral("storage/database_path"), mine);
    DataStore store;
    QVERIFY(store.initialize());
    const QString id = store.saveAttachmentFromDataUrl(attachmentDataUrl("bytes"));
    QVERIFY(store.moveDatabaseToFolder(QUrl::fromLocalFile(dir.path())));
    QVERIFY(!QFileInfo::exists(mine));
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("vorn.db"))).isFile());
    QCOMPARE(readFile(dir.filePath(QStringLiteral("attachments/")) + id), QByteArray("bytes"));
    QCOMPARE(settingsPath(), dir.filePath(QStringLiteral("vorn.db")));
}

void TestDataStoreFiles::moveThroughSymlinkedOwnFolderKeepsAttachments()
{
    // The destination is the database's own folder under another name: the
    // attachments folder is the same folder too and must neither be copied
    // onto itself nor deleted.
    QTemporaryDir dir;
    const QString real = dir.filePath(QStringLiteral("real"));
    QVERIFY(QDir().mkpath(real));
    const QString alias = dir.filePath(QStringLiteral("alias"));
    QVERIFY(QFile::link(real, alias));
    // With the name mine.db the file really has to move. If it were vorn.db already, this would be
    // the case of moveThroughSymlinkToSameFile, where nothing happens and the attachments are
    // never at risk.
    QSettings().setValue(QStringLiteral("storage/database_path"), real + QStringLiteral("/mine.db"));
    DataStore store;
    QVERIFY(store.initialize());
    const QString first = store.saveAttachmentFromDataUrl(attachmentDataUrl("one"));
    const QString second = store.saveAttachmentFromDataUrl(attachmentDataUrl("two"));

    QVERIFY(store.moveDatabaseToFolder(QUrl::fromLocalFile(alias)));
    QVERIFY(store.isReady());
    QCOMPARE(readFile(real + QStringLiteral("/attachments/") + first), QByteArray("one"));
    QCOMPARE(readFile(real + QStringLiteral("/attachments/") + second), QByteArray("two"));
    QVERIFY(QFileInfo(real + QStringLiteral("/vorn.db")).isFile());
    QVERIFY(!QFileInfo::exists(real + QStringLiteral("/mine.db")));
}

// "Notes" and "NOTES" are one folder or two, depending on the file system, so the test finds out
// which and expects either no move or a complete one. The attachment has to survive in both cases.
void TestDataStoreFiles::moveToCaseVariantOfFolder()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Notes"));
    QVERIFY(QDir().mkpath(folder));
    const QString variant = dir.filePath(QStringLiteral("NOTES"));
    // Has to be asked before the move. On a file system that tells the cases apart, the move
    // itself creates "NOTES", and the answer would then be true everywhere.
    const bool ignoresCase = QFileInfo::exists(variant);
    QSettings().setValue(QStringLiteral("storage/database_path"), folder + QStringLiteral("/vorn.db"));
    DataStore store;
    QVERIFY(store.initialize());
    const QString id = store.saveAttachmentFromDataUrl(attachmentDataUrl("case"));
    SignalLog log(&store);

    QVERIFY(store.moveDatabaseToFolder(QUrl::fromLocalFile(variant)));
    QVERIFY(store.isReady());
    if (ignoresCase) {
        // One folder under two spellings: no move at all.
        QVERIFY(log.fired().isEmpty());
        QCOMPARE(readFile(folder + QStringLiteral("/attachments/") + id), QByteArray("case"));
    } else {
        // Two different folders: a real move, nothing lost.
        QCOMPARE(settingsPath(), variant + QStringLiteral("/vorn.db"));
        QCOMPARE(readFile(variant + QStringLiteral("/attachments/") + id), QByteArray("case"));
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/vorn.db")));
    }
}

// A move removes the old attachments folder, as moveToNewFolder checks. A database placed inside
// that folder would be lost with it, so the store refuses such a destination.
void TestDataStoreFiles::moveIntoAttachmentsFolderIsRefused()
{
    QTemporaryDir dir;
    QSettings().setValue(QStringLiteral("storage/database_path"), dir.filePath(QStringLiteral("vorn.db")));
    DataStore store;
    QVERIFY(store.initialize());
    const QString id = store.saveAttachmentFromDataUrl(attachmentDataUrl("x"));
    SignalLog log(&store);
    // The folder itself, a folder below it that doesn't exist yet, and a path that shows its real
    // place only once the ".." is resolved: the last one comes down to attachments/sub.
    for (const QString& inside : {QStringLiteral("attachments"), QStringLiteral("attachments/deeper"),
                                  QStringLiteral("attachments/../attachments/sub")}) {
        log.clear();
        QVERIFY(!store.moveDatabaseToFolder(QUrl::fromLocalFile(dir.filePath(inside))));
        QCOMPARE(log.errors(),
                 QStringList({QStringLiteral("Move database failed: destination is inside the attachments folder")}));
    }
    QVERIFY(store.isReady());
    QCOMPARE(readFile(dir.filePath(QStringLiteral("attachments/")) + id), QByteArray("x"));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("attachments/vorn.db"))));
    // The refusal has to come before the destination is created, or an empty "deeper" folder would
    // stay behind among the attachments.
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("attachments/deeper"))));
}

// With VORN_ATTACHMENTS_DIR set, the attachments have a place that doesn't depend on the database.
// The move must take the database alone, leave the files where they are and make no second folder
// beside the new database.
void TestDataStoreFiles::moveWithAttachmentsDirFromEnvironment()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("att"));
    qputenv("VORN_ATTACHMENTS_DIR", folder.toUtf8());
    QSettings().setValue(QStringLiteral("storage/database_path"), dir.filePath(QStringLiteral("a/vorn.db")));
    DataStore store;
    QVERIFY(store.initialize());
    const QString id = store.saveAttachmentFromDataUrl(attachmentDataUrl("env"));
    QVERIFY(store.moveDatabaseToFolder(QUrl::fromLocalFile(dir.filePath(QStringLiteral("b")))));
    QCOMPARE(readFile(folder + QLatin1Char('/') + id), QByteArray("env"));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("b/attachments"))));
}

// When the attachments can't be copied, the whole move has to be undone: the store ends up open on
// the old file, with the old path remembered and the old attachments in place.
void TestDataStoreFiles::failedAttachmentCopyKeepsOldDatabase()
{
    QTemporaryDir dir;
    const QString oldPath = dir.filePath(QStringLiteral("a/vorn.db"));
    QSettings().setValue(QStringLiteral("storage/database_path"), oldPath);
    DataStore store;
    QVERIFY(store.initialize());
    const QString id = store.saveAttachmentFromDataUrl(attachmentDataUrl("precious"));
    // A file where the new attachments folder would go.
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("b"))));
    QVERIFY(vorn::ui::write_bytes_atomic(dir.filePath(QStringLiteral("b/attachments")), "in the way"));

    SignalLog log(&store);
    QVERIFY(!store.moveDatabaseToFolder(QUrl::fromLocalFile(dir.filePath(QStringLiteral("b")))));
    // Looks for the message anywhere in the list, because this test doesn't settle whether other
    // errors are reported along with it.
    QVERIFY(log.errors().contains(QStringLiteral("Move database failed: could not copy attachments")));
    QVERIFY(store.isReady());
    QCOMPARE(store.databasePath(), oldPath);
    QCOMPARE(settingsPath(), oldPath);
    QCOMPARE(readFile(dir.filePath(QStringLiteral("a/attachments/")) + id), QByteArray("precious"));
    // The version is expected from a database that is open again, so this checks the reopened old
    // file and not just the path the store names.
    QCOMPARE(store.schemaVersion(), 29);
}

// As in moveRefusals_data, relative URLs stand for paths below the temporary folder. "folder" is
// created in the test and "missing.db" is not.
void TestDataStoreFiles::openRefusals_data()
{
    QTest::addColumn<QUrl>("file");
    QTest::addColumn<QString>("message");
    QTest::newRow("web address") << QUrl(QStringLiteral("https://example.com/x.db"))
                                 << "Open database failed: file must be a local path";
    QTest::newRow("missing") << QUrl(QStringLiteral("missing.db")) << "Open database failed: file does not exist";
    QTest::newRow("folder") << QUrl(QStringLiteral("folder")) << "Open database failed: path is a directory";
}

void TestDataStoreFiles::openRefusals()
{
    QFETCH(QUrl, file);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("folder"))));
    if (file.isRelative())
        file = QUrl::fromLocalFile(dir.filePath(file.path()));
    const QString path = dir.filePath(QStringLiteral("vorn.db"));
    QSettings().setValue(QStringLiteral("storage/database_path"), path);
    DataStore store;
    QVERIFY(store.initialize());
    SignalLog log(&store);
    QVERIFY(!store.openDatabaseFile(file));
    // A single error and no change signal: the current database was not closed to find out that
    // the other file is unusable.
    QCOMPARE(log.fired(), QStringList({"error"}));
    QCOMPARE(log.errors(), QStringList({message}));
    QVERIFY(store.isReady());
    QCOMPARE(settingsPath(), path);
}

// A SQLite file without the store's tables is accepted. It gets the current schema and the seed
// pages, and the table it already had stays.
void TestDataStoreFiles::openAnotherDatabase()
{
    QTemporaryDir dir;
    const QString other = dir.filePath(QStringLiteral("other.sqlite"));
    withFile(other, [](QSqlDatabase& db) {
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("CREATE TABLE unrelated (x INTEGER)")));
    });
    QSettings().setValue(QStringLiteral("storage/database_path"), dir.filePath(QStringLiteral("vorn.db")));
    DataStore store;
    QVERIFY(store.initialize());
    QStringList order;
    recordOrder(&store, &order);
    QVERIFY(store.openDatabaseFile(QUrl::fromLocalFile(other)));
    // Unlike the move and reset tests, this one pins the whole sequence of thirteen signals.
    // Listeners are told three times over, and in the first group the store is closed, so a slot
    // that reads from it there must expect to find nothing.
    QCOMPARE(order, QStringList({// closeDatabase
                                 "schemaVersionChanged", "notebooksChanged", "pagesChanged", "attachmentsChanged",
                                 // initialize, seeding
                                 "schemaVersionChanged", "pagesChanged", "databasePathChanged", "schemaVersionChanged",
                                 // the switch itself
                                 "databasePathChanged", "schemaVersionChanged", "notebooksChanged", "pagesChanged",
                                 "attachmentsChanged"}));
    QCOMPARE(settingsPath(), other);
    QCOMPARE(store.schemaVersion(), 29);
    withFile(other, [](QSqlDatabase& db) {
        // The four seed pages, the same number as after a reset or in a newly created database.
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM pages")).toInt(), 4);
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM unrelated")).toInt(), 0);
    });
}

// Whether a file is a database shows only when it is opened, and by then the store has let go of
// the current one. After the failure it has to return to the earlier file by itself.
void TestDataStoreFiles::openFileThatIsNoDatabase()
{
    QTemporaryDir dir;
    const QString current = dir.filePath(QStringLiteral("vorn.db"));
    QSettings().setValue(QStringLiteral("storage/database_path"), current);
    DataStore store;
    QVERIFY(store.initialize());
    store.savePairedDevice(QStringLiteral("dev"), QStringLiteral("Phone"), QStringLiteral("ws"));

    const QString text = dir.filePath(QStringLiteral("notes.txt"));
    const QByteArray content("These are my notes, not a database.\n");
    QVERIFY(vorn::ui::write_bytes_atomic(text, content));
    SignalLog log(&store);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^DataStore: Failed to open database:")));
    QVERIFY(!store.openDatabaseFile(QUrl::fromLocalFile(text)));
    // Two errors frame the failure: the first gives the reason from the attempt to open the file,
    // the last says that the switch as a whole failed. Anything between them is left open.
    QCOMPARE(log.errors().last(), QStringLiteral("Open database failed: could not open database"));
    QCOMPARE(log.errors().first(), QStringLiteral("Failed to open database: file is not a database"));
    QCOMPARE(settingsPath(), current);
    QVERIFY(store.isReady());
    QCOMPARE(store.databasePath(), current);
    // The device was saved before the failed switch, so it proves that the store is back on the
    // same data and not on a newly seeded file.
    QCOMPARE(store.getPairedDevices().size(), 1);
    // Not a byte of the rejected file may change; it may be a document the user picked by mistake.
    QCOMPARE(readFile(text), content);
}

// The exception to refusedWhileEnvironmentSetsPath: as long as the file named by VORN_DB_PATH
// can't be opened, another file may be chosen. The test goes through a choice that fails, one that
// works, and a further one that is refused because a database is now open.
void TestDataStoreFiles::pinnedPathThatCannotOpenGivesWayToTheChosenFile()
{
    QTemporaryDir dir;
    const QString broken = dir.filePath(QStringLiteral("broken.db"));
    const QByteArray garbage("not a database at all\n");
    QVERIFY(vorn::ui::write_bytes_atomic(broken, garbage));
    qputenv("VORN_DB_PATH", broken.toUtf8());
    DataStore store;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^DataStore: Failed to open database:")));
    QVERIFY(!store.initialize());

    // Another file that cannot open: nothing changes.
    const QString text = dir.filePath(QStringLiteral("notes.txt"));
    QVERIFY(vorn::ui::write_bytes_atomic(text, garbage));
    SignalLog log(&store);
    // Needed again, since one call covers one message and the first was used up by initialize().
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^DataStore: Failed to open database:")));
    QVERIFY(!store.openDatabaseFile(QUrl::fromLocalFile(text)));
    // Exactly these two errors. Going back to the broken pinned file must not add a third.
    QCOMPARE(log.errors(), QStringList({QStringLiteral("Failed to open database: file is not a database"),
                                        QStringLiteral("Open database failed: could not open database")}));
    QVERIFY(!store.isReady());
    QCOMPARE(store.databasePath(), broken);

    // A sound one serves for this run and is not remembered.
    const QString chosen = dir.filePath(QStringLiteral("chosen.db"));
    // An empty file is a valid start for SQLite, which treats it as a database without tables. The
    // store then adds its schema and its pages.
    QVERIFY(vorn::ui::write_bytes_atomic(chosen, QByteArray()));
    QVERIFY(store.openDatabaseFile(QUrl::fromLocalFile(chosen)));
    QVERIFY(store.isReady());
    QCOMPARE(store.databasePath(), chosen);
    QCOMPARE(store.schemaVersion(), 29);
    QVERIFY(!store.getAllPages().isEmpty());
    // The path came from the environment and the choice holds for this run only, so nothing is
    // written to the settings. The next start will try the pinned path again.
    QCOMPARE(settingsPath(), QString());
    QCOMPARE(readFile(broken), garbage);
    QCOMPARE(readFile(text), garbage);

    // Once a database is open, the pinned path is kept as before.
    QVERIFY(!store.openDatabaseFile(QUrl::fromLocalFile(chosen)));
    QCOMPARE(log.errors().last(),
             QStringLiteral("Open database failed: VORN_DB_PATH is set (path is controlled by environment)"));
}

// Spaces at both ends go, characters such as ":" and "?" are dropped, and ".db" is added only to a
// name without an ending. So "  My: Notes?  " becomes "My Notes.db", while "notes.old" stays as it
// is.
void TestDataStoreFiles::createNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("sanitised") << "  My: Notes?  " << "My Notes.db";
    QTest::newRow("own ending") << "notes.old" << "notes.old";
    QTest::newRow("sqlite ending") << "notes.sqlite" << "notes.sqlite";
    QTest::newRow("plain") << "notes" << "notes.db";
}

void TestDataStoreFiles::createNames()
{
    QFETCH(QString, name);
    QFETCH(QString, fileName);
    QTemporaryDir dir;
    QSettings().setValue(QStringLiteral("storage/database_path"), dir.filePath(QStringLiteral("vorn.db")));
    DataStore store;
    QVERIFY(store.initialize());
    // Neither level of this folder exists, so creating the database includes creating the folders.
    const QString folder = dir.filePath(QStringLiteral("new/folder"));
    QVERIFY(store.createNewDatabase(QUrl::fromLocalFile(folder), name));
    const QString expected = folder + QLatin1Char('/') + fileName;
    QCOMPARE(settingsPath(), expected);
    QCOMPARE(store.databasePath(), expected);
    QVERIFY(QFileInfo(expected).isFile());
    QCOMPARE(store.schemaVersion(), 29);
    withFile(expected, [](QSqlDatabase& db) {
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM pages")).toInt(), 4);
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM notebooks")).toInt(), 1);
    });
}

// All cases run against one open store, which must come through every refusal still ready and
// still pointing at its own file.
void TestDataStoreFiles::createRefusals()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vorn.db"));
    QSettings().setValue(QStringLiteral("storage/database_path"), path);
    QVERIFY(vorn::ui::write_bytes_atomic(dir.filePath(QStringLiteral("taken.db")), "x"));
    QVERIFY(vorn::ui::write_bytes_atomic(dir.filePath(QStringLiteral("file")), "x"));
    DataStore store;
    QVERIFY(store.initialize());
    SignalLog log(&store);

    // Each entry pairs the two arguments, folder and name, with the expected message. "///" and
    // the three spaces leave no name after cleaning. "taken" collides only because ".db" is added
    // first, which makes it the existing taken.db.
    const QList<QPair<QPair<QUrl, QString>, QString>> cases = {
        {{QUrl(QStringLiteral("https://example.com")), "n"},
         "Create database failed: destination must be a local folder"},
        {{QUrl::fromLocalFile(dir.filePath(QStringLiteral("file/below"))), "n"},
         "Create database failed: could not create destination folder"},
        {{QUrl::fromLocalFile(dir.path()), "///"}, "Create database failed: invalid file name"},
        {{QUrl::fromLocalFile(dir.path()), "   "}, "Create database failed: invalid file name"},
        {{QUrl::fromLocalFile(dir.path()), "taken"}, "Create database failed: file already exists"},
    };
    for (const auto& [arguments, message] : cases) {
        // The store and its log are shared by all rounds, so without this the errors of earlier
        // cases would be counted again.
        log.clear();
        QVERIFY(!store.createNewDatabase(arguments.first, arguments.second));
        QCOMPARE(log.errors(), QStringList({message}));
        QCOMPARE(log.fired(), QStringList({"error"}));
    }
    QCOMPARE(settingsPath(), path);
    QVERIFY(store.isReady());
}

// Works on a store that was never opened. The root folder is its own parent, so stepping upwards
// stops there, and an address that isn't local leads to the home folder instead of an error.
void TestDataStoreFiles::parentFolder()
{
    DataStore store;
    QCOMPARE(store.parentFolder(QUrl::fromLocalFile(QStringLiteral("/"))), QUrl::fromLocalFile(QStringLiteral("/")));
    QCOMPARE(store.parentFolder(QUrl(QStringLiteral("https://example.com/a/b"))), QUrl::fromLocalFile(QDir::homePath()));
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("a/b"))));
    QCOMPARE(store.parentFolder(QUrl::fromLocalFile(dir.filePath(QStringLiteral("a/b")))),
             QUrl::fromLocalFile(dir.filePath(QStringLiteral("a"))));
}

// Needs no open database either. The name is cleaned as for a new database but gets no ending: "
// Trip: 2024  " becomes "Trip 2024".
void TestDataStoreFiles::createFolder()
{
    QTemporaryDir dir;
    DataStore store;
    SignalLog log(&store);
    const QUrl parent = QUrl::fromLocalFile(dir.path());

    const QUrl created = store.createFolder(parent, QStringLiteral("  Trip: 2024  "));
    QCOMPARE(created, QUrl::fromLocalFile(dir.filePath(QStringLiteral("Trip 2024"))));
    QVERIFY(QFileInfo(created.toLocalFile()).isDir());
    // Asking for a folder that already exists is a success and returns the same URL.
    // createNewDatabase differs here and refuses an existing file.
    QCOMPARE(store.createFolder(parent, QStringLiteral("Trip 2024")), created);
    QVERIFY(log.errors().isEmpty());

    // The parent has to exist already, whereas createNewDatabase creates missing folders on the
    // way. "..." and "?" are refused because no usable name is left of them.
    const QList<QPair<QPair<QUrl, QString>, QString>> cases = {
        {{QUrl(QStringLiteral("https://example.com")), "x"}, "Create folder failed: invalid parent folder"},
        {{QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing"))), "x"},
         "Create folder failed: parent folder does not exist"},
        {{parent, "..."}, "Create folder failed: invalid folder name"},
        {{parent, "?"}, "Create folder failed: invalid folder name"},
    };
    QVERIFY(vorn::ui::write_bytes_atomic(dir.filePath(QStringLiteral("plainfile")), "x"));
    for (const auto& [arguments, message] : cases) {
        log.clear();
        QVERIFY(store.createFolder(arguments.first, arguments.second).isEmpty());
        QCOMPARE(log.errors(), QStringList({message}));
    }
    log.clear();
    // An existing entry of that name counts as success only if it is a folder. This one is a file,
    // so the call has to fail and return an empty URL.
    QVERIFY(store.createFolder(parent, QStringLiteral("plainfile")).isEmpty());
    QCOMPARE(log.errors(), QStringList({QStringLiteral("Create folder failed: could not create folder")}));
}

// Creates a main function with a QCoreApplication and no window system, so the tests also run
// without a display. The .moc file is included below because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestDataStoreFiles)
#include "tst_datastore_files.moc"
