// Attachments between two devices. The attachments folder is a setting of
// the process, so side B runs as a child process of this executable (the
// "--peer" mode below): five attachments of 7 MiB each all arrive whole,
// whatever the feed's size budget per read, and a page that refers to one
// arrives with it.

#include "SyncController.h"
#include "sync_devices.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTimer>
#include <QtTest>

#include <cstdio>

using namespace vorn;
using sync_test::Device;

namespace {

// One executable plays both sides: main either runs the test as side A or, in peer mode, becomes
// side B. A saves random attachments and a page, starts B with its own id and key, and reads B's
// port, id and key from B's standard output. Only then can A store the pairing and connect. B's
// printed attachment count tells A when to compare the files, and closing B's input ends it, after
// which A opens B's database to look for the page.
constexpr int kAttachments = 5;
constexpr qsizetype kAttachmentBytes = 7 * 1024 * 1024;

// Side B: its own store and controller; trusts A (id and key given on the
// command line), prints its port, id and key, then the number of
// attachments it holds whenever that changes.
int run_peer(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    sync_test::prepareEnvironment("tst_attachment_transfer_peer");
    const QStringList args = app.arguments();
    const QString dir = args.value(2);
    const QString peerId = args.value(3);
    const QString peerKey = args.value(4);
    // Both variables are set before the store is constructed, so that B's database and attachments
    // lie in the folder A passed and not in A's own.
    qputenv("VORN_DB_PATH", QDir(dir).filePath("vorn.db").toUtf8());
    qputenv("VORN_ATTACHMENTS_DIR", QDir(dir).filePath("attachments").toUtf8());
    ui::DataStore store;
    if (!store.initialize())
        return 2;
    store.savePairedDevice(peerId, "A", "Team", peerKey);
    ui::SyncController controller;
    controller.setIdentityStorage(QDir(dir).filePath("settings.ini"), QDir(dir).filePath("device_key"));
    controller.setListenPort(0);
    controller.setDataStore(&store);
    if (!controller.configure("Team", "B") || !controller.startSync())
        return 3;
    // Reads the same key file the controller was given, so the key printed below is the one A must
    // store for this device.
    const auto key = crypto::load_or_create_key_pair(QDir(dir).filePath("device_key")).unwrap();
    std::printf("port %d\nid %s\nkey %s\n", controller.listeningPort(),
                QSettings(QDir(dir).filePath("settings.ini"), QSettings::IniFormat)
                    .value("sync/device_id")
                    .toString()
                    .toLatin1()
                    .constData(),
                QByteArray(reinterpret_cast<const char*>(key.public_key.data()), 32).toBase64().constData());
    // Standard output is a pipe here and so normally buffered; without the flush A could wait for
    // these lines until its timeout.
    std::fflush(stdout);
    // Starts at -1, which no count equals, so the first poll reports even a count of 0.
    int last = -1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const int count = int(store.getAttachmentManifest().size());
        if (count != last) {
            last = count;
            std::printf("attachments %d\n", count);
            std::fflush(stdout);
        }
    });
    poll.start(100);
    // The parent closes our input when the test is over.
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char c;
        // A read that yields no byte means end of input, and B quits; a byte that does arrive is
        // dropped.
        if (std::fread(&c, 1, 1, stdin) != 1)
            app.quit();
    });
    return app.exec();
}

// Gives empty bytes when the file can't be opened, so a missing attachment fails the hash
// comparison.
QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestAttachmentTransfer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { sync_test::prepareEnvironment("tst_attachment_transfer"); }
    void largeAttachmentsAllArrive();
};

void TestAttachmentTransfer::largeAttachmentsAllArrive()
{
    Device a("A");
    QVERIFY(a.ready);
    QRandomGenerator rng(7);
    QStringList ids;
    QList<QByteArray> contents;
    for (int i = 0; i < kAttachments; ++i) {
        QByteArray bytes(kAttachmentBytes, Qt::Uninitialized);
        // Fills whole 32-bit words: 7340032 bytes are 1835008 words with no remainder, so no byte
        // stays uninitialized.
        rng.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        const QString id = a.store->saveAttachmentFromDataUrl("data:image/png;base64," + QString::fromLatin1(bytes.toBase64()));
        QVERIFY(!id.isEmpty());
        ids << id;
        contents << bytes;
    }
    const QString pageId = a.newPage("Photos", QStringLiteral("![p](image://attachments/%1)\n").arg(ids.first()));

    QTemporaryDir peerDir;
    // Declared after the folder and so destroyed before it: if a check fails early, B is killed
    // before its files are removed.
    QProcess peer;
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start(QCoreApplication::applicationFilePath(),
               {"--peer", peerDir.path(), a.id(), a.publicKey()});
    QVERIFY(peer.waitForStarted());
    QString port, peerId, peerKey;
    QString output;
    // Scans all output gathered so far on each call, because a read may end in the middle of a
    // line.
    auto read_lines = [&] {
        output += QString::fromLatin1(peer.readAllStandardOutput());
        for (const QString& line : output.split('\n')) {
            if (line.startsWith("port "))
                port = line.mid(5);
            else if (line.startsWith("id "))
                peerId = line.mid(3);
            else if (line.startsWith("key "))
                peerKey = line.mid(4);
        }
    };
    // The key is the last of the three lines, so once it is there the port and id have been read
    // too.
    QTRY_VERIFY_WITH_TIMEOUT((read_lines(), !peerKey.isEmpty()), 10000);
    a.store->savePairedDevice(peerId, "B", "Team", peerKey);
    QVERIFY(a.start());
    a.controller->connectToPeer(peerId, "127.0.0.1", port.toInt());
    QTRY_VERIFY_WITH_TIMEOUT((read_lines(), output.contains(QStringLiteral("attachments %1\n").arg(kAttachments))),
                             60000);
    for (int i = 0; i < kAttachments; ++i)
        QCOMPARE(QCryptographicHash::hash(file_bytes(QDir(peerDir.path()).filePath("attachments/" + ids[i])),
                                          QCryptographicHash::Sha256),
                 QCryptographicHash::hash(contents[i], QCryptographicHash::Sha256));
    peer.closeWriteChannel();
    if (!peer.waitForFinished(5000))
        peer.kill();
    // B's page with its image reference is there too.
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "peer-check");
    db.setDatabaseName(QDir(peerDir.path()).filePath("vorn.db"));
    QVERIFY(db.open());
    {
        // The query must be gone, and the handle below cleared, before removeDatabase, or Qt warns
        // that the connection is still in use.
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("SELECT content_markdown FROM pages WHERE id = '%1'").arg(pageId)));
        QVERIFY(q.next());
        QVERIFY(q.value(0).toString().contains(ids.first()));
    }
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("peer-check");
}

int main(int argc, char** argv)
{
    // Checked before an application object exists, since run_peer makes its own and a process may
    // hold only one.
    if (argc > 1 && qstrcmp(argv[1], "--peer") == 0)
        return run_peer(argc, argv);
    QCoreApplication app(argc, argv);
    TestAttachmentTransfer test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_attachment_transfer.moc"
