// What one received snapshot costs in memory: a 10 MiB PagesSnapshot of
// tiny records, from a paired peer, raises the process's peak resident
// memory by at most eight times its size while it is parsed and applied;
// a large snapshot taken apart that way still applies every record.
#include "../network/network_test_support.h"
#include "sync_devices.h"

#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

#include <malloc.h>

using namespace vorn;
using sync_test::Device;

namespace {

// Resident and peak resident memory of this process, in bytes (Linux).
qint64 status_bytes(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

// Starts a new peak measurement from the current resident size.
bool reset_peak()
{
    malloc_trim(0);
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

} // namespace

class TestSnapshotMemory : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { sync_test::prepareEnvironment("tst_snapshot_memory"); }
    void largeSnapshotOfTinyRecords();
    void largeSnapshotAppliesEveryRecord();
};

// A paired peer on a raw connection to `b`, its Hello accepted.
bool connect_paired(Device& b, test::RawPeer& a)
{
    const QString aId = QString::fromStdString(Uuid::generate().to_string());
    const QByteArray aKey(reinterpret_cast<const char*>(a.key().public_key.data()), 32);
    b.store->savePairedDevice(aId, QStringLiteral("Desk"), b.workspace, QString::fromLatin1(aKey.toBase64()));
    if (!b.start())
        return false;
    a.connectTo(quint16(b.port()));
    if (!QTest::qWaitFor([&] { return a.ready(); }, 5000))
        return false;
    a.sendJson(network::MessageType::Hello, QJsonObject{{"id", aId}, {"name", "Desk"}, {"port", 0}, {"ws", b.workspace},
                                                        {"wsName", b.workspace}});
    return QTest::qWaitFor([&] { return b.controller->isPeerConnected(aId); }, 5000);
}

void TestSnapshotMemory::largeSnapshotOfTinyRecords()
{
    if (status_bytes("VmHWM:") < 0)
        QSKIP("needs /proc/self/status");
    Device b("Laptop");
    QVERIFY(b.ready && b.configured);
    test::RawPeer a(crypto::NoiseRole::Initiator);
    QVERIFY(connect_paired(b, a));

    // Records of a few bytes each: the parsed forms cost most per byte.
    const QByteArray record = R"({"pageId":"","title":"t"},)";
    const int frameBytes = int(network::maxFramePayload) - int(network::frameTagBytes);
    QByteArray payload = R"({"pages":[)";
    payload.reserve(frameBytes);
    while (payload.size() + record.size() + 2 <= frameBytes)
        payload += record;
    payload.chop(1);
    payload += "]}";
    QVERIFY(payload.size() > frameBytes - record.size() - 2);
    const QByteArray frame = a.sealedFrame(network::MessageType::PagesSnapshot, payload);
    payload.clear();
    payload.squeeze();

    QSignalSpy applied(b.controller.get(), &ui::SyncController::incomingSnapshotsApplied);
    a.writeRaw(frame);
    QVERIFY(reset_peak());
    const qint64 before = status_bytes("VmRSS:");
    QTRY_VERIFY_WITH_TIMEOUT(applied.count() > 0, 120000);
    const qint64 peak = status_bytes("VmHWM:");
    const qint64 raised = peak - before;
    qInfo().noquote() << "peak raised by" << raised / (1024 * 1024) << "MiB for a frame of" << frame.size() / (1024 * 1024)
                      << "MiB";
    QVERIFY2(raised <= 8 * qint64(frame.size()), qPrintable(QString::number(raised)));
}

void TestSnapshotMemory::largeSnapshotAppliesEveryRecord()
{
    Device b("Laptop");
    QVERIFY(b.ready && b.configured);
    test::RawPeer a(crypto::NoiseRole::Initiator);
    QVERIFY(connect_paired(b, a));
    QJsonArray pages;
    QStringList ids;
    const QString text = QString(500, QLatin1Char('w')) + QStringLiteral(" \"quoted\" [brackets] {braces}\n");
    for (int i = 0; i < 3000; ++i) {
        ids << QString::fromStdString(Uuid::generate().to_string());
        pages.append(QJsonObject{{"pageId", ids.last()},
                                 {"title", QStringLiteral("Page %1").arg(i)},
                                 {"contentMarkdown", text + QString::number(i)},
                                 {"updatedAt", "2024-01-01 00:00:00.000"}});
    }
    const QByteArray payload = QJsonDocument(QJsonObject{{"pages", pages}, {"v", 3}}).toJson(QJsonDocument::Compact);
    QVERIFY(payload.size() > 3 * network::SyncManager::largeSnapshotBytes / 2);
    a.send(network::MessageType::PagesSnapshot, payload);
    QTRY_COMPARE_WITH_TIMEOUT(b.pageCount(), 3000, 30000);
    QCOMPARE(b.text(ids.first()), text + QStringLiteral("0"));
    QCOMPARE(b.text(ids.last()), text + QStringLiteral("2999"));
}

QTEST_MAIN(TestSnapshotMemory)
#include "tst_snapshot_memory.moc"
