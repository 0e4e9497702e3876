// The paired-devices table: saving, renaming, endpoints last seen and preferred, removal, order and change signals.

#include "DataStore.h"
#include "store_test_env.h"

#include <QTemporaryDir>
#include <QtTest>

using vorn::ui::DataStore;
using namespace store_test;

// Drives the paired-device methods of DataStore and reads the result back through
// getPairedDevices(), mostly by way of device(). Each test starts with an empty table in a new
// temporary database, and a QSignalSpy on pairedDevicesChanged counts which calls announce a
// change. Where a test needs certain times in the table, it writes them with SQL through
// withFile(), because the store sets them itself. A preferred endpoint, a last-seen endpoint and a
// public key belong to one row, and the tests fix which calls keep, replace or drop them.
class TestDataStoreDevices : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { prepareEnvironment("tst_datastore_devices"); }
    void init();
    void cleanup();

    void saveNewDevice();
    void saveAgainKeepsEndpointsAndPairingTime();
    void preferredEndpointWinsOverLastSeen();
    void preferredEndpointPreconditions_data();
    void preferredEndpointPreconditions();
    void renameAndUpdatesOfUnknownDevice();
    void removeAndClear();
    void newestPairingFirst();
    void failedWriteIsNotSignalled();
    void pinsGoWithTheRow();
    void pinMustBeAKey_data();
    void pinMustBeAKey();

private:
    QVariantMap device(const QString& id);

    QTemporaryDir* m_dir = nullptr;
    DataStore* m_store = nullptr;
    QString m_path;
};

void TestDataStoreDevices::init()
{
    resetEnvironment();
    m_dir = new QTemporaryDir;
    m_path = m_dir->filePath(QStringLiteral("vorn.db"));
    // Has to be set before initialize(), which opens the database at this path.
    qputenv("VORN_DB_PATH", m_path.toUtf8());
    m_store = new DataStore;
    QVERIFY(m_store->initialize());
}

void TestDataStoreDevices::cleanup()
{
    // The store is deleted before the folder that holds its open database.
    delete m_store;
    delete m_dir;
    resetEnvironment();
}

// Searches the list from the store afresh on each call, so a test sees the current row. An unknown
// id gives an empty map, whose values read as an empty string or 0.
QVariantMap TestDataStoreDevices::device(const QString& id)
{
    for (const QVariant& entry : m_store->getPairedDevices())
        if (entry.toMap().value(QStringLiteral("deviceId")).toString() == id)
            return entry.toMap();
    return {};
}

void TestDataStoreDevices::saveNewDevice()
{
    QSignalSpy changed(m_store, &DataStore::pairedDevicesChanged);
    m_store->savePairedDevice(QStringLiteral("dev-1"), QStringLiteral("Phone"), QStringLiteral("ws-1"));
    QCOMPARE(changed.count(), 1);
    const QVariantMap record = device(QStringLiteral("dev-1"));
    // Fixes the number of fields in a record, so a field added to getPairedDevices() has to be
    // counted here as well.
    QCOMPARE(record.size(), 11);
    QCOMPARE(record["publicKey"].toString(), QString());
    QCOMPARE(record["deviceName"].toString(), QStringLiteral("Phone"));
    QCOMPARE(record["workspaceName"].toString(), QStringLiteral("ws-1"));
    // The third argument of the save comes back both as the name and as the id of the workspace.
    QCOMPARE(record["workspaceId"].toString(), QStringLiteral("ws-1"));
    QCOMPARE(record["host"].toString(), QString());
    // Without any endpoint the port reads as 0, which is no valid preferred port.
    QCOMPARE(record["port"].toInt(), 0);
    QCOMPARE(record["lastSeenPort"].toInt(), 0);
    // Date and time to the second, without a fraction or a zone.
    const QRegularExpression secondsForm(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
    QVERIFY(secondsForm.match(record["pairedAt"].toString()).hasMatch());
    QVERIFY(secondsForm.match(record["lastSeen"].toString()).hasMatch());

    // Without an id nothing happens.
    m_store->savePairedDevice(QString(), QStringLiteral("X"), QStringLiteral("ws"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(m_store->getPairedDevices().size(), 1);
}

void TestDataStoreDevices::saveAgainKeepsEndpointsAndPairingTime()
{
    m_store->savePairedDevice(QStringLiteral("dev-1"), QStringLiteral("Phone"), QStringLiteral("ws-1"));
    // The two endpoints get different values, so the checks below can tell which of them a field
    // came from.
    m_store->setPairedDevicePreferredEndpoint(QStringLiteral("dev-1"), QStringLiteral("10.0.0.1"), 4000);
    m_store->updatePairedDeviceEndpoint(QStringLiteral("dev-1"), QStringLiteral("10.0.0.2"), 5000);
    withFile(m_path, [](QSqlDatabase& db) {
        QSqlQuery q(db);
        // Stored times have a resolution of one second. Moving both far back shows which one the
        // next save renews, without waiting.
        QVERIFY(q.exec(QStringLiteral("UPDATE paired_devices SET paired_at = '2020-01-01 00:00:00', "
                                      "last_seen = '2020-01-01 00:00:00'")));
    });
    m_store->savePairedDevice(QStringLiteral("dev-1"), QStringLiteral("New Phone"), QStringLiteral("ws-2"));
    const QVariantMap record = device(QStringLiteral("dev-1"));
    QCOMPARE(record["deviceName"].toString(), QStringLiteral("New Phone"));
    QCOMPARE(record["workspaceId"].toString(), QStringLiteral("ws-2"));
    QCOMPARE(record["pairedAt"].toString(), QStringLiteral("2020-01-01 00:00:00"));
    // Comparing as text works because the form has a fixed width and runs from year to second.
    QVERIFY(record["lastSeen"].toString() > QStringLiteral("2020-01-01 00:00:00"));
    QCOMPARE(record["host"].toString(), QStringLiteral("10.0.0.1"));
    QCOMPARE(record["lastSeenHost"].toString(), QStringLiteral("10.0.0.2"));
    QCOMPARE(record["lastSeenPort"].toInt(), 5000);
}

void TestDataStoreDevices::preferredEndpointWinsOverLastSeen()
{
    m_store->savePairedDevice(QStringLiteral("dev-1"), QStringLiteral("Phone"), QStringLiteral("ws"));
    QSignalSpy changed(m_store, &DataStore::pairedDevicesChanged);
    // The host is stored without its outer blanks. As no endpoint has been seen yet, the last-seen
    // host is expected to read the same.
    m_store->setPairedDevicePreferredEndpoint(QStringLiteral("dev-1"), QStringLiteral("  studio.local "), 47888);
    QCOMPARE(changed.count(), 1);
    QVariantMap record = device(QStringLiteral("dev-1"));
    QCOMPARE(record["host"].toString(), QStringLiteral("studio.local"));
    QCOMPARE(record["lastSeenHost"].toString(), QStringLiteral("studio.local"));
    QCOMPARE(record["port"].toInt(), 47888);

    // Unlike the preferred endpoint, this call accepts port 0 and announces the change.
    m_store->updatePairedDeviceEndpoint(QStringLiteral("dev-1"), QStringLiteral(" 10.1.1.1 "), 0);
    QCOMPARE(changed.count(), 2);
    record = device(QStringLiteral("dev-1"));
    // The host and port of the record stay with the preferred endpoint, although a newer one was
    // seen.
    QCOMPARE(record["host"].toString(), QStringLiteral("studio.local"));
    QCOMPARE(record["port"].toInt(), 47888);
    // Last seen is stored exactly as given.
    QCOMPARE(record["lastSeenHost"].toString(), QStringLiteral(" 10.1.1.1 "));
    QCOMPARE(record["lastSeenPort"].toInt(), 0);
}

void TestDataStoreDevices::preferredEndpointPreconditions_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    // The allowed ports are 1 to 65535, so 0 and 65536 are the nearest values outside on each
    // side.
    QTest::newRow("port 0") << "h" << 0;
    QTest::newRow("port 65536") << "h" << 65536;
    QTest::newRow("negative port") << "h" << -1;
    // Port 80 is valid, so only the blank host can be the reason for refusing.
    QTest::newRow("blank host") << "   " << 80;
}

void TestDataStoreDevices::preferredEndpointPreconditions()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    m_store->savePairedDevice(QStringLiteral("dev-1"), QStringLiteral("Phone"), QStringLiteral("ws"));
    QSignalSpy changed(m_store, &DataStore::pairedDevicesChanged);
    m_store->setPairedDevicePreferredEndpoint(QStringLiteral("dev-1"), host, port);
    // The spy was created after the pairing, so the signal of that save is not counted.
    QCOMPARE(changed.count(), 0);
    QCOMPARE(device(QStringLiteral("dev-1"))["host"].toString(), QString());
}

void TestDataStoreDevices::renameAndUpdatesOfUnknownDevice()
{
    m_store->savePairedDevice(QStringLiteral("dev-1"), QStringLiteral("Phone"), QStringLiteral("ws"));
    QSignalSpy changed(m_store, &DataStore::pairedDevicesChanged);
    // The three calls for an unknown id find no row, and the fourth has a name that is blank once
    // trimmed. None of them may signal.
    m_store->setPairedDeviceName(QStringLiteral("ghost"), QStringLiteral("Name"));
    m_store->updatePairedDeviceEndpoint(QStringLiteral("ghost"), QStringLiteral("h"), 1);
    m_store->setPairedDevicePreferredEndpoint(QStringLiteral("ghost"), QStringLiteral("h"), 1);
    m_store->setPairedDeviceName(QStringLiteral("dev-1"), QStringLiteral("   "));
    QCOMPARE(changed.count(), 0);

    // Both the id and the name are trimmed, so the padded id still finds dev-1.
    m_store->setPairedDeviceName(QStringLiteral(" dev-1 "), QStringLiteral("  Tablet  "));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(device(QStringLiteral("dev-1"))["deviceName"].toString(), QStringLiteral("Tablet"));
}

void TestDataStoreDevices::removeAndClear()
{
    m_store->savePairedDevice(QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("ws"));
    m_store->savePairedDevice(QStringLiteral("b"), QStringLiteral("B"), QStringLiteral("ws"));
    QSignalSpy changed(m_store, &DataStore::pairedDevicesChanged);
    m_store->removePairedDevice(QStringLiteral("nobody"));
    // Removing an unknown device does signal, unlike renaming or updating one, although both rows
    // stay.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(m_store->getPairedDevices().size(), 2);
    m_store->removePairedDevice(QStringLiteral("a"));
    QCOMPARE(m_store->getPairedDevices().size(), 1);
    m_store->clearPairedDevices();
    // One signal for the unknown id, one for "a" and one for clearing the table.
    QCOMPARE(changed.count(), 3);
    QVERIFY(m_store->getPairedDevices().isEmpty());
}

void TestDataStoreDevices::newestPairingFirst()
{
    // Neither this order nor the alphabet, forwards or backwards, gives the expected result, so
    // only sorting by pairing time passes.
    for (const char* id : {"old", "newest", "middle"})
        m_store->savePairedDevice(QString::fromLatin1(id), QStringLiteral("D"), QStringLiteral("ws"));
    withFile(m_path, [](QSqlDatabase& db) {
        QSqlQuery q(db);
        // Saves made in quick succession can share the same second, so each row is given a year of
        // its own.
        QVERIFY(q.exec(QStringLiteral("UPDATE paired_devices SET paired_at = CASE device_id "
                                      "WHEN 'old' THEN '2020-01-01 00:00:00' WHEN 'middle' THEN '2021-01-01 00:00:00' "
                                      "ELSE '2022-01-01 00:00:00' END")));
    });
    QStringList order;
    for (const QVariant& entry : m_store->getPairedDevices())
        order.append(entry.toMap().value(QStringLiteral("deviceId")).toString());
    QCOMPARE(order, QStringList({"newest", "middle", "old"}));
}

void TestDataStoreDevices::failedWriteIsNotSignalled()
{
    QSignalSpy changed(m_store, &DataStore::pairedDevicesChanged);
    // A null name cannot go into the NOT NULL column.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^DataStore: Failed to save paired device:")));
    // QString() is null and not merely empty, so it reaches the database as NULL.
    m_store->savePairedDevice(QStringLiteral("dev-1"), QString(), QStringLiteral("ws"));
    QCOMPARE(changed.count(), 0);
    // The refused insert must leave no partial row behind.
    QVERIFY(m_store->getPairedDevices().isEmpty());
}

namespace {

// Makes the Base64 text of 32 equal bytes, the length the store accepts as a key. Different
// letters give different keys.
QString key_text(char fill)
{
    return QString::fromLatin1(QByteArray(32, fill).toBase64());
}

} // namespace

void TestDataStoreDevices::pinsGoWithTheRow()
{
    const QString first = key_text('a');
    const QString second = key_text('b');
    QSignalSpy changed(m_store, &DataStore::pairedDevicesChanged);
    m_store->savePairedDevice(QStringLiteral("dev-1"), QStringLiteral("Phone"), QStringLiteral("ws"), first);
    QCOMPARE(device(QStringLiteral("dev-1"))["publicKey"].toString(), first);

    // A save without a key (a rename, a repeated save) keeps the pin; a key replaces it.
    m_store->savePairedDevice(QStringLiteral("dev-1"), QStringLiteral("Phone 2"), QStringLiteral("ws"));
    QCOMPARE(device(QStringLiteral("dev-1"))["publicKey"].toString(), first);
    m_store->savePairedDevice(QStringLiteral("dev-1"), QStringLiteral("Phone 2"), QStringLiteral("ws"), second);
    QCOMPARE(device(QStringLiteral("dev-1"))["publicKey"].toString(), second);
    // Each of the three saves signals, including the one that left the key as it was.
    QCOMPARE(changed.count(), 3);

    // Setting the same key again changes nothing and says nothing.
    m_store->setPairedDeviceKey(QStringLiteral("dev-1"), second);
    QCOMPARE(changed.count(), 3);
    // The id is trimmed here too, and a different key counts as a change.
    m_store->setPairedDeviceKey(QStringLiteral(" dev-1 "), first);
    QCOMPARE(changed.count(), 4);
    QCOMPARE(device(QStringLiteral("dev-1"))["publicKey"].toString(), first);
    m_store->setPairedDeviceKey(QStringLiteral("ghost"), second);
    // A key for an unknown device creates no row and gives no signal.
    QCOMPARE(changed.count(), 4);
    // An empty key clears the pin here, whereas in savePairedDevice() a missing key means keep it.
    m_store->setPairedDeviceKey(QStringLiteral("dev-1"), QString());
    QCOMPARE(device(QStringLiteral("dev-1"))["publicKey"].toString(), QString());
    QCOMPARE(changed.count(), 5);

    // Removing the device removes its pin: pairing it again starts clean.
    m_store->setPairedDeviceKey(QStringLiteral("dev-1"), first);
    m_store->removePairedDevice(QStringLiteral("dev-1"));
    m_store->savePairedDevice(QStringLiteral("dev-1"), QStringLiteral("Phone"), QStringLiteral("ws"));
    QCOMPARE(device(QStringLiteral("dev-1"))["publicKey"].toString(), QString());
    m_store->setPairedDeviceKey(QStringLiteral("dev-1"), first);
    // The same check for clearing the whole table, again with a pin set beforehand.
    m_store->clearPairedDevices();
    m_store->savePairedDevice(QStringLiteral("dev-1"), QStringLiteral("Phone"), QStringLiteral("ws"));
    QCOMPARE(device(QStringLiteral("dev-1"))["publicKey"].toString(), QString());
}

void TestDataStoreDevices::pinMustBeAKey_data()
{
    QTest::addColumn<QString>("key");
    // 31 and 33 bytes are proper Base64 on either side of the required 32, so only the decoded
    // length can rule them out.
    QTest::newRow("31 bytes") << QString::fromLatin1(QByteArray(31, 'x').toBase64());
    QTest::newRow("33 bytes") << QString::fromLatin1(QByteArray(33, 'x').toBase64());
    // The percent sign is outside the Base64 alphabet.
    QTest::newRow("not Base64") << QStringLiteral("%%%%not-a-key%%%%");
}

void TestDataStoreDevices::pinMustBeAKey()
{
    // An unusable pin would lock the device out for good: it is not stored,
    // while the pairing itself is.
    QFETCH(QString, key);
    const QString good = key_text('g');
    m_store->savePairedDevice(QStringLiteral("dev-1"), QStringLiteral("Phone"), QStringLiteral("ws"), good);
    // Each of these covers a single message, so it is repeated before the second call that warns.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^DataStore: Paired device key ignored")));
    m_store->savePairedDevice(QStringLiteral("dev-1"), QStringLiteral("Phone 2"), QStringLiteral("ws"), key);
    // The new name shows that the save went through, while the line below shows that the earlier
    // key stayed.
    QCOMPARE(device(QStringLiteral("dev-1"))["deviceName"].toString(), QStringLiteral("Phone 2"));
    QCOMPARE(device(QStringLiteral("dev-1"))["publicKey"].toString(), good);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^DataStore: Paired device key ignored")));
    m_store->setPairedDeviceKey(QStringLiteral("dev-1"), key);
    // The direct call must leave the good key in place as well, and not clear it as an empty key
    // would.
    QCOMPARE(device(QStringLiteral("dev-1"))["publicKey"].toString(), good);
}

QTEST_GUILESS_MAIN(TestDataStoreDevices)
#include "tst_datastore_devices.moc"
