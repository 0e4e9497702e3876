// A store killed in the middle of saving leaves a sound database holding one whole saved text of the page,
// with a search index that agrees with it.

#include "DataStore.h"
#include "pages_test_support.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

constexpr char kChildFlag[] = "--crash-child";
const QString kPageId = QStringLiteral("crash-page");

// The text of save number n: a header naming n, then a body whose length
// swings between 1 KB and 40 KB so that saves rewrite different numbers of
// database pages.
QString savedText(int n)
{
    const int size = 1000 + (n * 7919) % 40000;
    return QStringLiteral("save %1\n\n").arg(n) + QString(size, QChar(u'a' + n % 26)) + QLatin1Char('\n');
}

int runChild()
{
    pages_test::prepareEnvironment();
    vorn::ui::DataStore store;
    if (!store.initialize())
        return 2;
    for (int n = 0;; ++n) {
        store.savePageContentMarkdown(kPageId, savedText(n));
        if (n == 0) {
            std::fputs("ready\n", stdout);
            std::fflush(stdout);
        }
    }
}

} // namespace

class TestCrashSafety : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { pages_test::prepareEnvironment(); }
    void killedDuringSavesLeavesOneWholeText();
};

void TestCrashSafety::killedDuringSavesLeavesOneWholeText()
{
    QRandomGenerator random(QRandomGenerator::system()->generate());
    for (int round = 0; round < 5; ++round) {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString dbPath = dir.filePath(QStringLiteral("vorn.db"));

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VORN_DB_PATH"), dbPath);
        env.insert(QStringLiteral("VORN_ATTACHMENTS_DIR"), dir.filePath(QStringLiteral("attachments")));
        child.setProcessEnvironment(env);
        child.setStandardErrorFile(QProcess::nullDevice());
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kChildFlag)});
        QVERIFY2(child.waitForStarted(10000), qPrintable(child.errorString()));
        QVERIFY2(child.waitForReadyRead(20000), "the child never saved");
        QVERIFY(child.readAllStandardOutput().contains("ready"));

        const int delay = 20 + static_cast<int>(random.bounded(400));
        QTest::qWait(delay);
        child.kill(); // SIGKILL: no chance to finish the statement
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        qputenv("VORN_DB_PATH", dbPath.toUtf8());
        qputenv("VORN_ATTACHMENTS_DIR", dir.filePath(QStringLiteral("attachments")).toUtf8());
        {
            vorn::ui::DataStore store;
            QVERIFY2(store.initialize(), "the database does not open after the kill");
            QSqlDatabase db = QSqlDatabase::database(store.connectionName(), false);
            QSqlQuery check(db);
            QVERIFY(check.exec(QStringLiteral("PRAGMA integrity_check")));
            QVERIFY(check.next());
            QCOMPARE(check.value(0).toString(), QStringLiteral("ok"));

            const QString text = store.getPageContentMarkdown(kPageId);
            QVERIFY2(!text.isEmpty(), qPrintable(QStringLiteral("round %1, empty page after %2 ms").arg(round).arg(delay)));
            bool isNumber = false;
            const int n = text.section(QLatin1Char('\n'), 0, 0).mid(5).toInt(&isNumber);
            QVERIFY2(isNumber, qPrintable(text.left(40)));
            QVERIFY2(text == savedText(n), qPrintable(QStringLiteral("round %1: page text is not save %2").arg(round).arg(n)));

            // The journal row was written with the page in one step.
            QSqlQuery journal(db);
            journal.prepare(QStringLiteral("SELECT p.updated_at, j.updated_at FROM pages p "
                                           "JOIN pending_page_sync j ON j.page_id = p.id WHERE p.id = ?"));
            journal.addBindValue(kPageId);
            QVERIFY(journal.exec());
            QVERIFY(journal.next());
            QCOMPARE(journal.value(1).toString(), journal.value(0).toString());
            // The search index was written in the same transaction.
            QVERIFY(check.exec(
                QStringLiteral("INSERT INTO pages_search(pages_search, rank) VALUES ('integrity-check', 1)")));
            const QString query = QStringLiteral("SAVE %1").arg(n);
            const QVariantList scanned = store.searchPagesWith(query, 50, false, 0);
            QCOMPARE(scanned.size(), 1);
            QCOMPARE(store.searchPagesWith(query, 50, true, 0), scanned);
            qInfo("round %d: killed after %d ms, page holds save %d", round, delay, n);
        }
        qunsetenv("VORN_DB_PATH");
        qunsetenv("VORN_ATTACHMENTS_DIR");
    }
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], kChildFlag) == 0)
        return runChild();
    TestCrashSafety test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_crashsafety.moc"
