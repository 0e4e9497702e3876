// New attachments from data URLs: the file is complete before its row exists, and malformed input stores nothing.

#include "DataStore.h"
#include "datastore_shared.h"
#include "store_test_env.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using vorn::ui::DataStore;
using namespace store_test;

// Feeds data URLs to saveAttachmentFromDataUrl() and checks each outcome in four places: the
// returned id, the signals, the attachments folder and the table. Each test gets a new store in
// its own temporary folder from init(), and cleanup() takes it down again. The table is read
// through withFile() on the database path and not through the store's own methods. A refused save
// must return an empty string and leave neither file nor row.
class TestDataStoreAttachments : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { prepareEnvironment("tst_datastore_attachments"); }
    void init();
    void cleanup();

    void savesFileAndRow();
    void rejectedDataUrls_data();
    void rejectedDataUrls();
    void unwritableFolderStoresNothing();
    void notReadyStoresNothing();

private:
    QTemporaryDir* m_dir = nullptr;
    DataStore* m_store = nullptr;
    QString m_path;
    QString m_folder;
};

void TestDataStoreAttachments::init()
{
    resetEnvironment();
    m_dir = new QTemporaryDir;
    m_path = m_dir->filePath(QStringLiteral("vorn.db"));
    // Only the database path is set in the environment; the store is expected to use the
    // attachments folder beside it.
    m_folder = m_dir->filePath(QStringLiteral("attachments"));
    qputenv("VORN_DB_PATH", m_path.toUtf8());
    m_store = new DataStore;
    QVERIFY(m_store->initialize());
}

void TestDataStoreAttachments::cleanup()
{
    // The store goes first, so the database is closed before its folder is deleted.
    delete m_store;
    delete m_dir;
    resetEnvironment();
}

void TestDataStoreAttachments::savesFileAndRow()
{
    // Contains zero bytes and ff, so a detour through text would change the content and fail the
    // comparison.
    const QByteArray bytes = QByteArray::fromHex("89504e470d0a1a0a0000000d4948445200ff00");
    QSignalSpy changed(m_store, &DataStore::attachmentsChanged);
    const QString id =
        m_store->saveAttachmentFromDataUrl(QStringLiteral("data:%1;base64,%2").arg("image/png", bytes.toBase64()));
    QCOMPARE(id.size(), 36);
    QVERIFY(vorn::ui::is_safe_attachment_id(id));
    QCOMPARE(changed.count(), 1);
    QFile file(m_folder + QLatin1Char('/') + id);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), bytes);
    withFile(m_path, [&](QSqlDatabase& db) {
        const auto row = rows(db, QStringLiteral("SELECT mime_type, file_name, created_at, updated_at FROM attachments "
                                                 "WHERE id = ?"),
                              {id})
                             .value(0);
        QCOMPARE(row.value(0).toString(), QStringLiteral("image/png"));
        QCOMPARE(row.value(1).toString(), id);
        QCOMPARE(row.value(2).toString().size(), 19); // the column default, seconds form
        // The 19 characters of the seconds form plus a point and three digits make 23.
        QCOMPARE(row.value(3).toString().size(), 23);
    });

    // A trailing line feed and blanks around the parts are tolerated.
    const QString second = m_store->saveAttachmentFromDataUrl(QStringLiteral("data: image/jpeg ;base64, QUJD \n"));
    QVERIFY(!second.isEmpty());
    QVERIFY(second != id);
    QFile jpeg(m_folder + QLatin1Char('/') + second);
    QVERIFY(jpeg.open(QIODevice::ReadOnly));
    // QUJD is Base64 for "ABC", so neither the blanks nor the line feed reached the file.
    QCOMPARE(jpeg.readAll(), QByteArray("ABC"));
}

void TestDataStoreAttachments::rejectedDataUrls_data()
{
    QTest::addColumn<QString>("dataUrl");
    // The payload QUJD is valid by itself, so in the rows that use it alone the part before it is
    // what gets refused.
    QTest::newRow("no base64 marker") << "data:image/png,QUJD";
    QTest::newRow("empty mime") << "data:;base64,QUJD";
    QTest::newRow("blank mime") << "data:   ;base64,QUJD";
    QTest::newRow("charset parameter") << "data:text/plain;charset=utf-8;base64,QUJD";
    // Both halves are valid Base64. A line feed inside the payload is refused, although one at its
    // end is accepted.
    QTest::newRow("broken over lines") << "data:image/png;base64,QUJD\nREVG";
    // Qt's default decoding skips characters outside the Base64 alphabet, which leaves no bytes
    // here.
    QTest::newRow("decodes to nothing") << "data:image/png;base64,!!!!";
    QTest::newRow("blank payload") << "data:image/png;base64,   ";
    QTest::newRow("not a data url") << "https://example.com/a.png";
    QTest::newRow("empty") << "";
}

void TestDataStoreAttachments::rejectedDataUrls()
{
    QFETCH(QString, dataUrl);
    QSignalSpy changed(m_store, &DataStore::attachmentsChanged);
    QSignalSpy errors(m_store, &DataStore::error);
    QCOMPARE(m_store->saveAttachmentFromDataUrl(dataUrl), QString());
    QCOMPARE(changed.count(), 0);
    QCOMPARE(errors.count(), 1);
    // The folder may or may not have been created by then; what matters is that no file is in it.
    QVERIFY(!QFileInfo::exists(m_folder) || QDir(m_folder).isEmpty());
    withFile(m_path, [](QSqlDatabase& db) {
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM attachments")).toInt(), 0);
    });
}

void TestDataStoreAttachments::unwritableFolderStoresNothing()
{
    const QString blocker = m_dir->filePath(QStringLiteral("blocker"));
    // A plain file stands where the path needs a folder, so "blocker/att" cannot be created,
    // whatever the user's permissions.
    QVERIFY(vorn::ui::write_bytes_atomic(blocker, "x"));
    // Set after initialize(), so the test relies on the store looking up the folder at the time of
    // the save.
    qputenv("VORN_ATTACHMENTS_DIR", (blocker + QStringLiteral("/att")).toUtf8());
    QSignalSpy changed(m_store, &DataStore::attachmentsChanged);
    QSignalSpy errors(m_store, &DataStore::error);
    // Has to be announced before the call; the test also fails if the warning does not come.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^DataStore: Could not store attachment: ")));
    QCOMPARE(m_store->saveAttachmentFromDataUrl(QStringLiteral("data:image/png;base64,QUJD")), QString());
    QCOMPARE(changed.count(), 0);
    QCOMPARE(errors.count(), 1);
    QVERIFY(errors.first().first().toString().startsWith(QStringLiteral("Could not store attachment: ")));
    withFile(m_path, [](QSqlDatabase& db) {
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM attachments")).toInt(), 0);
    });
}

void TestDataStoreAttachments::notReadyStoresNothing()
{
    // The store object stays alive, and only its database is closed; cleanup() still deletes it.
    m_store->closeDatabase();
    QSignalSpy changed(m_store, &DataStore::attachmentsChanged);
    QCOMPARE(m_store->saveAttachmentFromDataUrl(QStringLiteral("data:image/png;base64,QUJD")), QString());
    QCOMPARE(changed.count(), 0);
    QVERIFY(!QFileInfo::exists(m_folder) || QDir(m_folder).isEmpty());
}

QTEST_GUILESS_MAIN(TestDataStoreAttachments)
#include "tst_datastore_attachments.moc"
