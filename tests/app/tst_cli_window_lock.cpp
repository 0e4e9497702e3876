// One window per database file: a second window is refused with a message and exit code 1, the verbs still work beside the window, and the lock of a killed window is taken over.
#include "DataStore.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using vorn::ui::DataStore;

class TestCliWindowLock : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void secondWindowIsRefusedAndVerbsWork();

private:
    // A window of the real program on the test's database, offscreen.
    QProcess* startWindow();
    // Waits until the lock beside the database names this process.
    bool waitForLockOf(const QProcess& window);
    // Gives the exit code, or -1 for a timeout, a failed start or a crash, so none of these can be
    // mistaken for the expected 0 or 1. After a timeout out and err keep their old text.
    int runToEnd(const QStringList& arguments, QString* out, QString* err);

    QTemporaryDir m_dir;
    QString m_database;
    QProcessEnvironment m_env;
    // Owns the processes: startWindow() adds them, cleanup() kills and deletes them. Tests hold
    // plain pointers that are valid until then.
    QList<QProcess*> m_windows;
};

void TestCliWindowLock::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString home = m_dir.filePath(QStringLiteral("home"));
    const QString runtime = home + QStringLiteral("/runtime");
    QVERIFY(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_database = m_dir.filePath(QStringLiteral("vorn.db"));
    m_env = QProcessEnvironment::systemEnvironment();
    for (const QString& name : m_env.keys()) {
        if (name.startsWith(QLatin1String("VORN_")) || name.startsWith(QLatin1String("XDG_"))
            || name.startsWith(QLatin1String("QT_")))
            m_env.remove(name);
    }
    m_env.insert(QStringLiteral("HOME"), home);
    m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    m_env.insert(QStringLiteral("VORN_SYNC_DISABLE_DISCOVERY"), QStringLiteral("1"));
    // Set after the loop, which removes inherited QT_ names. The window needs no display this way.
    m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Windows and verbs find the same database through this variable, so no call passes a path.
    m_env.insert(QStringLiteral("VORN_DB_PATH"), m_database);
}

// Runs after a failed test too. A failed QVERIFY returns from the test at once, so windows still
// open are ended here, before the temporary folder goes away.
void TestCliWindowLock::cleanup()
{
    for (QProcess* window : std::as_const(m_windows)) {
        window->kill();
        window->waitForFinished();
        delete window;
    }
    m_windows.clear();
}

QProcess* TestCliWindowLock::startWindow()
{
    auto* window = new QProcess;
    // Listed before it is started, so that cleanup() also deletes a process that never came up.
    m_windows.append(window);
    window->setProcessEnvironment(m_env);
    window->start(QStringLiteral(VORN_EXECUTABLE), {QStringLiteral("--no-sync")});
    return window->waitForStarted() ? window : nullptr;
}

bool TestCliWindowLock::waitForLockOf(const QProcess& window)
{
    // This object never takes the lock; it just reads who holds it.
    QLockFile lock(m_database + QStringLiteral(".lock"));
    return QTest::qWaitFor(
        [&] {
            qint64 pid = 0;
            QString host, app;
            // The file of a killed window still names the old process. Comparing the id makes the
            // wait last until the new window has written its own.
            return lock.getLockInfo(&pid, &host, &app) && pid == window.processId();
        },
        30000);
}

int TestCliWindowLock::runToEnd(const QStringList& arguments, QString* out, QString* err)
{
    QProcess process;
    process.setProcessEnvironment(m_env);
    process.start(QStringLiteral(VORN_EXECUTABLE), arguments);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    *out = QString::fromUtf8(process.readAllStandardOutput());
    *err = QString::fromUtf8(process.readAllStandardError());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void TestCliWindowLock::secondWindowIsRefusedAndVerbsWork()
{
    QProcess* first = startWindow();
    QVERIFY(first);
    QVERIFY(waitForLockOf(*first));

    QString out, err;
    // The arguments are those of startWindow(), so this is a second window. If it were not refused
    // it would keep running, and runToEnd() would return -1 after its timeout.
    QCOMPARE(runToEnd({QStringLiteral("--no-sync")}, &out, &err), 1);
    QVERIFY2(err.contains(QString::fromLatin1(DataStore::databaseInUseMessage) + m_database), qPrintable(err));
    // The refusal must leave the first window running.
    QCOMPARE(first->state(), QProcess::Running);

    QCOMPARE(runToEnd({QStringLiteral("page-create"), QStringLiteral("--title"), QStringLiteral("Beside The Window")},
                      &out, &err),
             0);
    // Reads back through another process what page-create wrote while the window was open.
    QCOMPARE(runToEnd({QStringLiteral("list")}, &out, &err), 0);
    QVERIFY2(out.contains(QStringLiteral("Beside The Window")), qPrintable(out));

    // A window that dies leaves its lock file; the next window takes it.
    first->kill();
    QVERIFY(first->waitForFinished());
    // On Unix kill() sends SIGKILL, which gives the window no chance to remove its lock file, so
    // the takeover below starts from a file that is really stale.
    QVERIFY(QFile::exists(m_database + QStringLiteral(".lock")));
    QProcess* next = startWindow();
    QVERIFY(next);
    QVERIFY(waitForLockOf(*next));
    QCOMPARE(next->state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(TestCliWindowLock)
#include "tst_cli_window_lock.moc"
