// The real program started and started again on one home: its files are its
// user's alone from the first start, and after a restart a paired device's
// pin is checked from its first Hello on (another key under its id is
// refused and changes nothing stored, the right key is let in unasked).
#include "DataStore.h"
#include "noise_session.h"
#include "sync_manager.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace vorn;

namespace {

// One installation of the program on a home of its own.
class Program {
public:
    // Keeps only a reference, so the directory must outlive this object; the tests declare home
    // first, which also means the process is stopped before its folder is deleted.
    explicit Program(const QTemporaryDir& home) : m_home(home) {}
    // A failed QVERIFY returns from the test early, and this is what ends the process then.
    ~Program() { stop(); }

    // This path and dataFolder() depend on the XDG variables set in start(); change them together.
    QString configFile() const { return m_home.filePath(QStringLiteral("config/Vorn/Vorn.conf")); }
    QString dataFolder() const { return m_home.filePath(QStringLiteral("data/Vorn/Vorn")); }
    QString output() const { return QString::fromUtf8(m_output); }
    // Output gathers over all runs of one Program. A mark taken before a restart lets
    // outputSince() leave the earlier run out.
    qsizetype mark() const { return m_output.size(); }
    QString outputSince(qsizetype mark) const { return QString::fromUtf8(m_output.mid(mark)); }

    // True means only that the process was launched. Callers still have to poll for its files or
    // for listenPort() before relying on it.
    bool start()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), m_home.filePath(QStringLiteral("state")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("VORN_SYNC_DISABLE_DISCOVERY"), QStringLiteral("1"));
        // For the "listen port=" line: the port may be a fallback one.
        environment.insert(QStringLiteral("VORN_DEBUG_SYNC"), QStringLiteral("1"));
        // The caller's shell may have these set, which could lead the program away from the
        // temporary home.
        environment.remove(QStringLiteral("VORN_DB_PATH"));
        environment.remove(QStringLiteral("VORN_ATTACHMENTS_DIR"));
        m_process = std::make_unique<QProcess>();
        m_process->setProcessEnvironment(environment);
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        // Runs only while events are processed, as in the QTRY macros and qWait, so a polling
        // condition sees fresh output on each round.
        QObject::connect(m_process.get(), &QProcess::readyRead, [this] { m_output += m_process->readAll(); });
        m_process->start(QStringLiteral(VORN_EXECUTABLE), {});
        return m_process->waitForStarted(10000);
    }

    void stop()
    {
        // Makes a second call harmless, such as the destructor's after an explicit stop().
        if (!m_process || m_process->state() == QProcess::NotRunning)
            return;
        // Asks first so the program can shut down in order, and kills it only after ten seconds
        // without an exit.
        m_process->terminate();
        if (!m_process->waitForFinished(10000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
        // Picks up what the readyRead handler has not taken yet; bytes already read are gone from
        // the process buffer, so nothing is added twice.
        m_output += m_process->readAll();
    }

    bool running() const { return m_process && m_process->state() == QProcess::Running; }

    // The port of the listener this run started, 0 before it has.
    quint16 listenPort(qsizetype from) const
    {
        // For example, "SYNC: listen port= 45001" yields 45001. The first match after the mark
        // wins, so passing 0 after a restart would return the earlier run's port.
        static const QRegularExpression line(QStringLiteral(R"(SYNC: listen port= (\d+))"));
        const auto match = line.match(outputSince(from));
        return match.hasMatch() ? quint16(match.captured(1).toUInt()) : 0;
    }

private:
    const QTemporaryDir& m_home;
    std::unique_ptr<QProcess> m_process;
    // Kept as raw bytes and decoded on request, so a UTF-8 character split between two reads is
    // not damaged.
    QByteArray m_output;
};

// Searches subfolders too and returns the first match, or an empty string if there is none.
QString database_under(const QString& folder)
{
    QDirIterator it(folder, {QStringLiteral("vorn.db")}, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

// Base64 of the raw public key, used both for storing the pin and for comparing it afterwards.
QString key_text(const crypto::KeyPair& pair)
{
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(pair.public_key.data()), qsizetype(pair.public_key.size())).toBase64());
}

// The paired row as stored, read without writing anything.
QStringList paired_row(const QString& database, const QString& deviceId)
{
    // Stays empty if the database cannot be opened or holds no such row. Otherwise the order is
    // name, host, port, key, so value(3) is the pin.
    QStringList row;
    {
        // The inner scope destroys the query and the handle before removeDatabase(), which
        // otherwise warns that the connection is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("row_reader"));
        db.setDatabaseName(database);
        // The program may have the database open at the same time, so a lock is waited on for up
        // to five seconds.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        if (db.open()) {
            QSqlQuery query(db);
            query.prepare(QStringLiteral(
                "SELECT device_name, host, port, public_key FROM paired_devices WHERE device_id = ?"));
            query.addBindValue(deviceId);
            if (query.exec() && query.next())
                row = {query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
                       query.value(3).toString()};
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("row_reader"));
    return row;
}

// A device of the workspace spoken for by this test: its own id and key,
// trusting the program's id, dialling it on loopback.
struct Visitor {
    Visitor(const Uuid& id, const crypto::KeyPair& key, const QString& name, const Uuid& programId)
    {
        manager.initialize(key, QStringLiteral("Home"), name, id);
        manager.setTrustedPeerIds({programId});
        // The handlers capture this, so a Visitor has to stay where it was built. A snapshot
        // counts as proof of being let in.
        QObject::connect(&manager, &network::SyncManager::pageSnapshotReceived,
                         [this](const QByteArray&, const QJsonObject&, const Uuid&, const QString&) { ++snapshots; });
        QObject::connect(&manager, &network::SyncManager::peerDisconnected, [this] { ++disconnects; });
    }
    network::SyncManager manager;
    int snapshots = 0;
    int disconnects = 0;
};

} // namespace

class TestWindowRestart : public QObject {
    Q_OBJECT

private slots:
    // Lets Uuid arguments travel through queued signals.
    void initTestCase() { qRegisterMetaType<Uuid>(); }
    void firstStartMakesPrivateFiles();
    void pinsHoldFromTheFirstHelloAfterARestart();
};

void TestWindowRestart::firstStartMakesPrivateFiles()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    Program program(home);
    QVERIFY(program.start());
    const QString data = program.dataFolder();
    const QString log = QDir(data).filePath(QStringLiteral("logs/vorn.log"));
    QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(QDir(data).filePath(QStringLiteral("vorn.db"))) && QFileInfo::exists(log)
                                  && QFileInfo::exists(program.configFile()),
                              qPrintable(program.output()), 30000);
    // Long enough for the first page and the settings to be written; the
    // tree's folding goes to a file of its own beside the settings.
    QTest::qWait(1000);
    const QString folding = QDir(home.path()).filePath(QStringLiteral("config/Vorn/Vorn/page_tree_expansion_state"));
    QTRY_VERIFY2_WITH_TIMEOUT(!QDir(folding).entryList({QStringLiteral("*.json")}, QDir::Files).isEmpty(),
                              qPrintable(program.output()), 10000);
    // Stopped before checking, so files do not appear or vanish between the tests for existence
    // and permissions.
    program.stop();

    // Any one of these bits fails a path: mode 0600 passes, while 0640 carries ReadGroup and does
    // not.
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    QStringList checked;
    // The macros return from the lambda alone, so after one failure the remaining paths are still
    // examined and reported.
    auto check = [&](const QString& path, bool folder) {
        const QFileInfo info(path);
        QVERIFY2(info.exists(), qPrintable(path));
        QCOMPARE(info.isDir(), folder);
        QVERIFY2((info.permissions() & others) == 0, qPrintable(path));
        checked << path;
    };
    check(data, true);
    check(QDir(data).filePath(QStringLiteral("vorn.db")), false);
    // SQLite normally removes these when the last connection closes, so they are checked only if
    // present.
    for (const char* companion : {"-wal", "-shm", "-journal"}) {
        const QString path = QDir(data).filePath(QStringLiteral("vorn.db") + QLatin1String(companion));
        if (QFileInfo::exists(path))
            check(path, false);
    }
    const QString attachments = QDir(data).filePath(QStringLiteral("attachments"));
    if (QFileInfo::exists(attachments))
        check(attachments, true);
    check(QFileInfo(log).absolutePath(), true);
    check(log, false);
    check(program.configFile(), false);
    check(folding, true);
    for (const QString& file : QDir(folding).entryList(QDir::Files))
        check(QDir(folding).filePath(file), false);
    check(QDir(data).filePath(QStringLiteral("sync/device_key")), false);
}

void TestWindowRestart::pinsHoldFromTheFirstHelloAfterARestart()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    Program program(home);
    // Chosen here and written to the settings before the first start, so the visitors know which
    // id to trust and dial.
    const Uuid programId = Uuid::generate();
    {
        QDir().mkpath(QFileInfo(program.configFile()).absolutePath());
        // The scope matters: QSettings writes its values out at the latest when destroyed, which
        // is before the program starts.
        QSettings settings(program.configFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("sync/device_id"), QString::fromStdString(programId.to_string()));
        settings.setValue(QStringLiteral("sync/workspace_name"), QStringLiteral("Home"));
        settings.setValue(QStringLiteral("sync/device_name"), QStringLiteral("Laptop"));
    }
    QVERIFY(program.start());
    // The first run is there to create the database; it is stopped again before the test writes to
    // it.
    QTRY_VERIFY2_WITH_TIMEOUT(program.listenPort(0) != 0, qPrintable(program.output()), 30000);
    program.stop();
    const QString database = database_under(home.filePath(QStringLiteral("data")));
    QVERIFY(!database.isEmpty());

    // The pairing left the desk's row with its pin, as the pairing dialog does.
    const Uuid deskId = Uuid::generate();
    const QString deskText = QString::fromStdString(deskId.to_string());
    const crypto::KeyPair deskKey = crypto::generate_key_pair();
    {
        // Points this process's DataStore at the program's database, and is unset once the row is
        // saved.
        qputenv("VORN_DB_PATH", database.toUtf8());
        ui::DataStore store;
        QVERIFY(store.initialize());
        store.savePairedDevice(deskText, QStringLiteral("desk"), QStringLiteral("Home"), key_text(deskKey));
        qunsetenv("VORN_DB_PATH");
    }
    // The whole row is kept for comparison after the impostor's attempt, including host and port,
    // which are not checked here.
    const QStringList stored = paired_row(database, deskText);
    QCOMPARE(stored.value(0), QStringLiteral("desk"));
    QCOMPARE(stored.value(3), key_text(deskKey));

    const qsizetype restart = program.mark();
    QVERIFY(program.start());
    QTRY_VERIFY2_WITH_TIMEOUT(program.listenPort(restart) != 0, qPrintable(program.outputSince(restart)), 30000);
    const quint16 port = program.listenPort(restart);

    // At once after the start: the desk's id with another key.
    Visitor impostor(deskId, crypto::generate_key_pair(), QStringLiteral("impostor"), programId);
    impostor.manager.connectToEndpoint(programId, QStringLiteral("127.0.0.1"), port, false, false);
    // A snapshot ends the wait too, so a wrongly admitted impostor is caught by the comparison
    // below and not by a timeout.
    QTRY_VERIFY2_WITH_TIMEOUT(impostor.disconnects > 0 || impostor.snapshots > 0, qPrintable(program.outputSince(restart)),
                              15000);
    // Whatever the program does with the impostor has had time to happen.
    QTest::qWait(1500);
    QCOMPARE(impostor.snapshots, 0);
    // A disconnect alone could have other causes; this line ties the refusal to the key.
    QVERIFY2(program.outputSince(restart).contains(QStringLiteral("SYNC: Hello key mismatch")),
             qPrintable(program.outputSince(restart)));
    // Compares all four columns, so a replaced pin, the name "impostor" or a new address would
    // each show.
    QCOMPARE(paired_row(database, deskText), stored);

    // The desk itself is let in without being asked about.
    const qsizetype genuineMark = program.mark();
    Visitor desk(deskId, deskKey, QStringLiteral("desk"), programId);
    desk.manager.connectToEndpoint(programId, QStringLiteral("127.0.0.1"), port, false, false);
    // Same id and same port as before, with only the key and name differing, so admission here
    // shows that the refusal did not lock the desk out.
    QTRY_VERIFY2_WITH_TIMEOUT(desk.snapshots > 0, qPrintable(program.outputSince(genuineMark)), 15000);
    QVERIFY(desk.manager.isPeerConnected(programId));
    // Searched from the restart on, not from genuineMark, so it also covers the impostor, which
    // must not raise an approval request either.
    QVERIFY2(!program.outputSince(restart).contains(QStringLiteral("peer approval required")),
             qPrintable(program.outputSince(restart)));
    QVERIFY(program.running());
}

// Supplies main() with an application object, whose event loop the processes and sync managers
// need. The class is declared in a .cpp file, hence the moc include below.
QTEST_MAIN(TestWindowRestart)
#include "tst_window_restart.moc"
