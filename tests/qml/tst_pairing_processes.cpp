// Two devices pairing as users pair them: each its own process, home,
// settings, device key, database and log file, running the real pairing
// dialog, finding each other by UDP discovery. Runs only inside a network
// namespace of its own (it re-runs itself under `unshare -rn`), so no
// datagram leaves the machine; without namespaces it skips, saying why.

#include "network_namespace.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// One device: the peer program on a home of its own, spoken to in JSON lines.
class Peer {
public:
    explicit Peer(QString label) : m_label(std::move(label)) {}
    ~Peer() { stop(); }

    QString label() const { return m_label; }

    // Starts the program on this device's home (again, after a stop or a
    // kill: the same installation on the same database).
    bool start()
    {
        if (!m_home.isValid())
            return false;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString home = m_home.path();
        env.insert("HOME", home);
        env.insert("XDG_CONFIG_HOME", home + "/.config");
        env.insert("XDG_DATA_HOME", home + "/.local/share");
        env.insert("XDG_CACHE_HOME", home + "/.cache");
        env.insert("XDG_STATE_HOME", home + "/.local/state");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // The store, key and settings are the home's; discovery runs (in
        // the namespace only).
        env.remove("VORN_DB_PATH");
        env.remove("VORN_ATTACHMENTS_DIR");
        env.remove("VORN_SYNC_DISABLE_DISCOVERY");
        m_process = std::make_unique<QProcess>();
        m_process->setProcessEnvironment(env);
        m_process->setWorkingDirectory(home);
        QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput, [this] { readEvents(); });
        QObject::connect(m_process.get(), &QProcess::readyReadStandardError,
                         [this] { m_logOutput += m_process->readAllStandardError(); });
        const qsizetype from = m_events.size();
        m_process->start(QStringLiteral(PAIRING_PEER_PATH), {});
        if (!m_process->waitForStarted(10000))
            return false;
        return !waitFor("ready", 30000, {}, from).isEmpty();
    }

    // Asks the program to end and waits, so that its log file is complete.
    void stop()
    {
        if (!m_process || m_process->state() == QProcess::NotRunning)
            return;
        send({{"cmd", "quit"}});
        m_process->closeWriteChannel();
        if (!m_process->waitForFinished(10000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
        m_logOutput += m_process->readAllStandardError();
    }

    // The device vanishes at once, as a process that crashes or a machine
    // switched off does.
    void kill()
    {
        m_process->kill();
        m_process->waitForFinished(5000);
        m_logOutput += m_process->readAllStandardError();
    }

    void send(const QJsonObject& command)
    {
        m_process->write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    }

    // The first event named `name` after the mark that `accept` takes.
    QJsonObject waitFor(const QString& name, int timeoutMs,
                        const std::function<bool(const QJsonObject&)>& accept = {}, qsizetype from = -1)
    {
        QElapsedTimer timer;
        timer.start();
        qsizetype next = from >= 0 ? from : 0;
        while (true) {
            for (; next < m_events.size(); ++next) {
                const QJsonObject& event = m_events[next];
                if (event.value("ev").toString() == name && (!accept || accept(event)))
                    return event;
            }
            if (timer.elapsed() > timeoutMs || !m_process || m_process->state() == QProcess::NotRunning)
                return {};
            QTest::qWait(20);
        }
    }

    // Sends a command and returns its answer.
    QJsonObject request(const QJsonObject& command, int timeoutMs = 10000)
    {
        const qsizetype mark = m_events.size();
        send(command);
        return waitFor(command.value("cmd").toString(), timeoutMs, {}, mark);
    }

    QJsonObject dump() { return request({{"cmd", "dump"}}); }

    qsizetype mark() const { return m_events.size(); }

    // Everything the program logged: its standard error and its log file.
    QString logText() const
    {
        QString text = QString::fromUtf8(m_logOutput);
        QFile file(m_logFile);
        if (!m_logFile.isEmpty() && file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
        return text;
    }
    void setLogFile(const QString& path) { m_logFile = path; }
    // Every event line the program wrote but the one that carried the code.
    QStringList eventLines(const QString& except) const
    {
        QStringList lines;
        for (const QJsonObject& event : m_events) {
            if (event.value("ev").toString() != except)
                lines << QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact));
        }
        return lines;
    }

private:
    void readEvents()
    {
        m_buffer += m_process->readAllStandardOutput();
        for (qsizetype end = m_buffer.indexOf('\n'); end >= 0; end = m_buffer.indexOf('\n')) {
            const QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            const QJsonDocument document = QJsonDocument::fromJson(line);
            if (document.isObject())
                m_events << document.object();
        }
    }

    QString m_label;
    QTemporaryDir m_home;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_buffer;
    QByteArray m_logOutput;
    QString m_logFile;
    QList<QJsonObject> m_events;
};

// The stored pages titled `title`.
QList<QJsonObject> pagesTitled(const QJsonObject& dump, const QString& title)
{
    QList<QJsonObject> found;
    for (const QJsonValue& page : dump.value("pages").toArray()) {
        if (page.toObject().value("title").toString() == title)
            found << page.toObject();
    }
    return found;
}

// A pairing secret as a token of its own: six digits inside a longer
// number (a time, a size) are not the code.
bool holdsSecret(const QString& text, const QString& secret)
{
    const QRegularExpression token(QStringLiteral("(?<![0-9A-Za-z])%1(?![0-9A-Za-z])")
                                       .arg(QRegularExpression::escape(secret)));
    return token.match(text).hasMatch();
}

} // namespace

class TestPairingProcesses : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void pairInTwoProcesses_data();
    void pairInTwoProcesses();
};

void TestPairingProcesses::initTestCase()
{
    if (qEnvironmentVariableIsSet("VORN_NETNS_UNAVAILABLE"))
        QSKIP(qPrintable(QStringLiteral("Pairing by discovery needs a network namespace of its own, and `unshare -rn` "
                                        "with `ip` is not available here: %1")
                             .arg(qEnvironmentVariable("VORN_NETNS_UNAVAILABLE"))));
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces())
        QVERIFY2(i.flags().testFlag(QNetworkInterface::IsLoopBack), qPrintable("not isolated: " + i.name()));
}

void TestPairingProcesses::pairInTwoProcesses_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("workspaceA");
    QTest::addColumn<QString>("workspaceB");
    // "", "b-peer" (B takes A's workspace) or "both-own" (each its own, at one moment).
    QTest::addColumn<QString>("choice");
    // "", "b-gone" (B's process ends before the choice) or "b-closes" (B's user closes the dialog).
    QTest::addColumn<QString>("disruption");
    // The workspace both end in; empty when pairing must fail.
    QTest::addColumn<QString>("expected");

    QTest::newRow("code, new devices") << "code" << "" << "" << "" << "" << "Shared Workspace";
    QTest::newRow("passphrase") << "passphrase" << "Home" << "Home" << "" << "" << "Home";
    QTest::newRow("equal proposals") << "code" << "Team" << "Team" << "" << "" << "Team";
    QTest::newRow("a choice on one side") << "code" << "Alpha" << "Beta" << "b-peer" << "" << "Alpha";
    QTest::newRow("different choices at once") << "code" << "Beta" << "Alpha" << "both-own" << "" << "Alpha";
    QTest::newRow("wrong code") << "wrong-code" << "Alpha" << "Beta" << "" << "" << "";
    QTest::newRow("peer gone before the choice") << "code" << "Alpha" << "Beta" << "" << "b-gone" << "";
    QTest::newRow("close midway") << "code" << "Alpha" << "Beta" << "" << "b-closes" << "";
}

void TestPairingProcesses::pairInTwoProcesses()
{
    QFETCH(QString, method);
    QFETCH(QString, workspaceA);
    QFETCH(QString, workspaceB);
    QFETCH(QString, choice);
    QFETCH(QString, disruption);
    QFETCH(QString, expected);
    const bool succeeds = !expected.isEmpty();

    Peer a("A"), b("B");
    // A failing row shows the end of what both devices logged; with
    // VORN_TEST_PEER_LOGS naming a folder every row's logs are kept there.
    struct ShowLogs {
        Peer& a;
        Peer& b;
        ~ShowLogs()
        {
            const QString keep = qEnvironmentVariable("VORN_TEST_PEER_LOGS");
            if (!QTest::currentTestFailed() && keep.isEmpty())
                return;
            a.stop();
            b.stop();
            for (Peer* peer : {&a, &b}) {
                const QString log = peer->logText();
                if (!keep.isEmpty()) {
                    QFile file(QDir(keep).filePath(QString::fromUtf8(QTest::currentDataTag()).replace(' ', '_')
                                                   + '-' + peer->label() + ".log"));
                    if (file.open(QIODevice::WriteOnly))
                        file.write(log.toUtf8());
                }
                if (QTest::currentTestFailed()) {
                    const QStringList lines = log.split('\n');
                    qWarning().noquote() << "---- log of" << peer->label() << "----\n"
                                         << lines.mid(qMax(0, int(lines.size()) - 150)).join('\n');
                }
            }
        }
    } showLogs{a, b};
    QVERIFY(a.start());
    QVERIFY(b.start());
    const QJsonObject setupA = a.request({{"cmd", "setup"}, {"workspace", workspaceA}, {"device", "Desk"}});
    const QJsonObject setupB = b.request({{"cmd", "setup"}, {"workspace", workspaceB}, {"device", "Laptop"}});
    QVERIFY2(setupA.value("ok").toBool(), qPrintable(setupA.value("error").toString()));
    QVERIFY2(setupB.value("ok").toBool(), qPrintable(setupB.value("error").toString()));
    a.setLogFile(setupA.value("logFile").toString());
    b.setLogFile(setupB.value("logFile").toString());

    for (Peer* peer : {&a, &b}) {
        const qsizetype mark = peer->mark();
        peer->send({{"cmd", "open"}});
        QVERIFY(!peer->waitFor("opened", 10000, {}, mark).isEmpty());
    }

    QStringList secrets;
    if (method == "passphrase") {
        const QString phrase = "correct horse battery";
        secrets << phrase;
        for (Peer* peer : {&a, &b})
            QVERIFY(peer->request({{"cmd", "join-pass"}, {"phrase", "  " + phrase + " "}}).value("ok").toBool());
    } else {
        const QJsonObject shared = a.request({{"cmd", "share-code"}});
        QVERIFY(shared.value("ok").toBool());
        const QString code = shared.value("code").toString();
        QString typed = code;
        if (method == "wrong-code")
            typed[5] = QChar(code[5] == '9' ? '0' : code[5].unicode() + 1);
        secrets << code << typed;
        QVERIFY(b.request({{"cmd", "join-code"}, {"code", typed}}).value("ok").toBool());
    }

    const auto awaiting = [](const QJsonObject& e) { return e.value("value").toBool(); };
    if (!choice.isEmpty() || !disruption.isEmpty()) {
        QVERIFY2(!a.waitFor("awaiting", 20000, awaiting).isEmpty(), "A never offered the choice");
        QVERIFY2(!b.waitFor("awaiting", 20000, awaiting).isEmpty(), "B never offered the choice");
        // The notes crossing meanwhile leave the question standing.
        QTest::qWait(1000);
        for (Peer* peer : {&a, &b}) {
            const QJsonObject state = peer->dump();
            QVERIFY(state.value("awaitingChoice").toBool());
            QCOMPARE(state.value("status").toString(), "Choose which workspace to keep.");
        }
    }
    if (choice == "b-peer") {
        b.send({{"cmd", "choose"}, {"which", "peer"}});
        QVERIFY(b.waitFor("choose", 5000).value("ok").toBool());
    } else if (choice == "both-own") {
        // Both press their own at one moment, before either hears the other.
        const qint64 at = QDateTime::currentMSecsSinceEpoch() + 1500;
        a.send({{"cmd", "choose"}, {"which", "own"}, {"at", at}});
        b.send({{"cmd", "choose"}, {"which", "own"}, {"at", at}});
        QVERIFY(a.waitFor("choose", 5000).value("ok").toBool());
        QVERIFY(b.waitFor("choose", 5000).value("ok").toBool());
    }

    if (disruption == "b-gone" || disruption == "b-closes") {
        const qsizetype mark = a.mark();
        if (disruption == "b-gone") {
            b.kill();
        } else {
            QVERIFY(b.request({{"cmd", "close"}}).value("ok").toBool());
            QVERIFY(!b.waitFor("closed", 5000).isEmpty());
        }
        // A sees the peer leave, then its user chooses all the same.
        QTRY_VERIFY_WITH_TIMEOUT(a.dump().value("pairingPeers").toInt() == 0, 10000);
        a.send({{"cmd", "choose"}, {"which", "peer"}});
        a.waitFor("choose", 5000, {}, mark);
        QTest::qWait(1500);
        if (disruption == "b-gone") {
            // The same installation started again, to read what it stored.
            QVERIFY(b.start());
            QVERIFY(b.request({{"cmd", "resume"}, {"device", "Laptop"}}).value("ok").toBool());
        }
    }

    if (method == "wrong-code") {
        const auto proofFailed = [](const QJsonObject& e) {
            return e.value("text").toString() == "The other device used a different code or passphrase.";
        };
        const bool seen = !a.waitFor("status", 20000, proofFailed).isEmpty()
            || !b.waitFor("status", 1000, proofFailed).isEmpty();
        QVERIFY2(seen, "neither device said the proof failed");
        QTest::qWait(1500);
    }

    if (succeeds) {
        const QJsonObject doneA = a.waitFor("succeeded", 30000);
        const QJsonObject doneB = b.waitFor("succeeded", 30000);
        QCOMPARE(doneA.value("workspace").toString(), expected);
        QCOMPARE(doneB.value("workspace").toString(), expected);
        QCOMPARE(doneA.value("peerHost").toString(), "127.0.0.1");
        QVERIFY(!a.waitFor("closed", 10000).isEmpty());
        QVERIFY(!b.waitFor("closed", 10000).isEmpty());
    } else {
        QVERIFY(a.waitFor("succeeded", 0).isEmpty());
        QVERIFY(b.waitFor("succeeded", 0).isEmpty());
    }

    // Each store holds exactly the other installation, its key pinned, in
    // the agreed workspace; or nothing at all.
    const QJsonObject stateA = a.dump(), stateB = b.dump();
    const QJsonArray rowsA = stateA.value("paired").toArray(), rowsB = stateB.value("paired").toArray();
    // The installations' long-term identities, as their live controllers use them.
    const QString idA = stateA["identity"]["deviceId"].toString(), idB = stateB["identity"]["deviceId"].toString();
    const QString keyA = stateA["identity"]["publicKey"].toString(), keyB = stateB["identity"]["publicKey"].toString();
    QVERIFY(!keyA.isEmpty() && !keyB.isEmpty() && keyA != keyB);
    if (succeeds) {
        QVERIFY(!idA.isEmpty() && !idB.isEmpty() && idA != idB);
        QCOMPARE(rowsA.size(), 1);
        QCOMPARE(rowsB.size(), 1);
        QCOMPARE(rowsA[0]["deviceId"].toString(), idB);
        QCOMPARE(rowsA[0]["publicKey"].toString(), keyB);
        QCOMPARE(rowsA[0]["workspaceId"].toString(), expected);
        QCOMPARE(rowsB[0]["deviceId"].toString(), idA);
        QCOMPARE(rowsB[0]["publicKey"].toString(), keyA);
        QCOMPARE(rowsB[0]["workspaceId"].toString(), expected);
        QCOMPARE(stateA.value("liveWorkspace").toString(), expected);
        QCOMPARE(stateB.value("liveWorkspace").toString(), expected);
    } else {
        QCOMPARE(rowsA.size(), 0);
        QCOMPARE(rowsB.size(), 0);
        QCOMPARE(stateA.value("pairingSucceeded").toBool(), false);
        QCOMPARE(stateB.value("pairingSucceeded").toBool(), false);
        QCOMPARE(stateA.value("liveWorkspace").toString(), workspaceA);
        QCOMPARE(stateB.value("liveWorkspace").toString(), workspaceB);
        // Closing the dialog puts each device back in its own workspace.
        for (Peer* peer : {&a, &b}) {
            QVERIFY(peer->request({{"cmd", "close"}}).value("ok").toBool());
            QTRY_VERIFY_WITH_TIMEOUT(peer->dump().value("liveSyncing").toBool(), 5000);
            QVERIFY(peer->dump().value("paired").toArray().isEmpty());
        }
    }

    if (succeeds) {
        // The live controllers find each other: what each wrote before
        // pairing arrives on the other once, and a page edited on A after
        // pairing reaches B.
        const QJsonObject edit = a.request({{"cmd", "edit-page"}, {"title", "After pairing"},
                                            {"content", "typed on A after pairing\n"}});
        QVERIFY(edit.value("ok").toBool());
        const QString pageId = edit.value("pageId").toString();
        const auto arrived = [&](Peer& peer, const QString& title, const QString& content) {
            const QList<QJsonObject> found = pagesTitled(peer.dump(), title);
            return found.size() == 1 && found[0].value("content").toString() == content;
        };
        QTRY_VERIFY_WITH_TIMEOUT(arrived(b, "After pairing", "typed on A after pairing\n"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(arrived(b, "Made on Desk", "written on Desk before pairing\n"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(arrived(a, "Made on Laptop", "written on Laptop before pairing\n"), 10000);
        const QJsonObject finalB = b.dump();
        QCOMPARE(pagesTitled(finalB, "After pairing")[0].value("pageId").toString(), pageId);
        QCOMPARE(pagesTitled(finalB, "Made on Desk")[0].value("pageId").toString(), setupA.value("pageId").toString());
        for (Peer* peer : {&a, &b}) {
            const QJsonObject state = peer->dump();
            QCOMPARE(state.value("conflicts").toInt(), 0);
            const QJsonObject writes = state.value("contentWrites").toObject();
            for (auto it = writes.begin(); it != writes.end(); ++it)
                QVERIFY2(it.value().toInt() == 1, qPrintable(peer->label() + " wrote " + it.key() + " "
                                                             + QString::number(it.value().toInt()) + " times"));
        }
    }

    // No log line, file or event holds the secret.
    a.stop();
    b.stop();
    for (Peer* peer : {&a, &b}) {
        const QString log = peer->logText();
        QVERIFY2(log.contains("PAIRUI:"), qPrintable(peer->label() + " logged nothing of the pairing"));
        for (const QString& secret : std::as_const(secrets)) {
            for (const QString& line : log.split('\n'))
                QVERIFY2(!holdsSecret(line, secret), qPrintable(peer->label() + " logged the secret: " + line));
            for (const QString& line : peer->eventLines("share-code"))
                QVERIFY2(!holdsSecret(line, secret), qPrintable(peer->label() + " showed the secret: " + line));
        }
    }
}

int main(int argc, char** argv)
{
    vorn::test::reexecInNetworkNamespace(argc, argv);
    QCoreApplication app(argc, argv);
    TestPairingProcesses test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pairing_processes.moc"
