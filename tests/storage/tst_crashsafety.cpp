// A store killed in the middle of saving leaves a sound database holding one whole saved text of the page, no older than the last save it reported,
// with a search index that agrees with it; one killed in the middle of an import leaves the store as it was or
// complete, with every image its pages name.

#include "DataStore.h"
#include "import_support.h"
#include "page_search_index.h"
#include "pages_test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QThread>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

// Tests crashes by running its own executable a second time: main() turns that process into a
// child that saves or imports through a real DataStore, while the first process runs the tests and
// kills it. Both reach the same database and attachments folder through VORN_DB_PATH and
// VORN_ATTACHMENTS_DIR, and the child's lines on standard output tell the parent how far it got.
// Once the child has exited, the parent opens the store itself and compares it with savedText() or
// with the export that writeExport() made.
constexpr char kChildFlag[] = "--crash-child";
constexpr char kImportChildFlag[] = "--import-child";
// An image id has room for two digits of the index and a page id for one, so counts above 100 and
// 10 would break the 36-character ids.
constexpr int kImportPages = 3;
constexpr int kImportImages = 6;
const QString kPageId = QStringLiteral("crash-page");

// The text of save number n: a header naming n, then a body whose length
// swings between 1 KB and 40 KB so that saves rewrite different numbers of
// database pages.
QString savedText(int n)
{
    // Save 0 has a body of 1000 characters, save 1 has 8919, save 5 has 40595 and save 6 drops
    // back to 8514.
    const int size = 1000 + (n * 7919) % 40000;
    // The header lets the parent read n from a stored text and rebuild the whole of it. A mix of
    // two neighbouring saves would show in the letter or the length.
    return QStringLiteral("save %1\n\n").arg(n) + QString(size, QChar(u'a' + n % 26)) + QLatin1Char('\n');
}

// Returns only when the store does not open; otherwise the loop runs until the parent kills the
// process.
int runChild()
{
    pages_test::prepareEnvironment();
    vorn::ui::DataStore store;
    if (!store.initialize())
        return 2;
    for (int n = 0;; ++n) {
        // A save that returned is one the user was told is stored.
        if (store.savePageContentMarkdown(kPageId, savedText(n))) {
            // Printed after the save has returned, so the last number the parent reads is a lower
            // bound for what the database must hold.
            std::printf("saved %d\n", n);
            // Output to a pipe is buffered, and a line still in the buffer would die with the
            // process.
            std::fflush(stdout);
        }
    }
}

// Imports `source` and stops for good (to be killed) when the import
// reaches `stage`; without such a stage it runs to its end.
int runImportChild(const QString& stage, const QString& source, bool replace)
{
    pages_test::prepareEnvironment();
    // The hook is set before the import starts. A stage that does not match just returns and lets
    // the import go on.
    vorn::ui::set_import_stage_hook_for_tests([stage](const char* reached) {
        if (stage != QLatin1String(reached))
            return;
        // The parent waits for this line before it kills, so it has to be out before the sleep
        // begins.
        std::fprintf(stdout, "%s\n", reached);
        std::fflush(stdout);
        // The hook never returns, which holds the import exactly at this stage until the kill.
        for (;;)
            QThread::sleep(60);
    });
    vorn::ui::DataStore store;
    if (!store.initialize())
        return 2;
    const bool ok = store.importNotebooks(QUrl::fromLocalFile(source), QStringLiteral("markdown"), replace);
    std::fputs(ok ? "done\n" : "failed\n", stdout);
    std::fflush(stdout);
    return ok ? 0 : 3;
}

// An export folder of one notebook whose pages show all its images.
void writeExport(const QString& root)
{
    const QString nb = QStringLiteral("7c000000-0000-4000-8000-000000000001");
    QDir().mkpath(root + QStringLiteral("/Work/attachments"));
    QJsonArray attachments;
    QString images;
    for (int i = 0; i < kImportImages; ++i) {
        // The index is padded to two digits, so image 3 ends in 03 and the last group keeps its 12
        // digits.
        const QString id = QStringLiteral("7c000000-0000-4000-8000-1000000000%1").arg(i, 2, 10, QLatin1Char('0'));
        const QString file = QStringLiteral("Work/attachments/%1.png").arg(id);
        QFile image(root + QLatin1Char('/') + file);
        image.open(QIODevice::WriteOnly);
        // Image 0 is 2000 bytes of 'a' and image 5 is 2005 bytes of 'f'. The smallest size is the
        // lower bound the import test checks.
        image.write(QByteArray(2000 + i, char('a' + i)));
        attachments.append(QJsonObject{{"attachmentId", id}, {"file", file}, {"mimeType", "image/png"}});
        // The link is relative to the page's folder Work, while the manifest gives the file
        // relative to the export root.
        images += QStringLiteral("![](attachments/%1.png)\n\n").arg(id);
    }
    QJsonArray pages;
    for (int i = 0; i < kImportPages; ++i) {
        const QString file = QStringLiteral("Work/Page %1.md").arg(i);
        QFile page(root + QLatin1Char('/') + file);
        page.open(QIODevice::WriteOnly);
        // Each page shows all six images, so three pages hold 18 links but name only six ids.
        page.write(QStringLiteral("# Page %1\n\n%2").arg(i).arg(images).toUtf8());
        pages.append(QJsonObject{{"file", file},
                                 {"notebookId", nb},
                                 {"pageId", QStringLiteral("7c000000-0000-4000-8000-20000000000%1").arg(i)},
                                 {"sortOrder", i},
                                 {"title", QStringLiteral("Page %1").arg(i)}});
    }
    QJsonObject manifest{{"version", 1},
                         {"format", "markdown"},
                         {"includeAttachments", true},
                         {"notebooks", QJsonArray{QJsonObject{{"notebookId", nb}, {"name", "Work"}, {"folder", "Work"}}}},
                         {"pages", pages},
                         {"attachments", attachments}};
    QFile out(root + QStringLiteral("/vorn-export.json"));
    out.open(QIODevice::WriteOnly);
    out.write(QJsonDocument(manifest).toJson());
}

} // namespace

class TestCrashSafety : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { pages_test::prepareEnvironment(); }
    void killedDuringSavesLeavesOneWholeText();
    void killedImportLeavesNoPageWithoutItsImages_data();
    void killedImportLeavesNoPageWithoutItsImages();
};

// Repeats the kill in five fresh folders at a random moment, then checks the database, the page
// text, the journal row and the search against each other.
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
        // The kill must come after a first finished save, or an empty page would be a legitimate
        // result.
        QVERIFY2(child.waitForReadyRead(20000), "the child never saved");
        QByteArray reported = child.readAllStandardOutput();
        QVERIFY(reported.startsWith("saved 0\n"));

        // Gives 20 to 419 ms.
        const int delay = 20 + static_cast<int>(random.bounded(400));
        // qWait keeps the event loop running, so QProcess goes on emptying the pipe and the child
        // does not block on a full one.
        QTest::qWait(delay);
        child.kill(); // SIGKILL: no chance to finish the statement
        QVERIFY(child.waitForFinished(10000));
        // A child that had ended by itself, such as with code 2, would show a normal exit here.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        reported += child.readAllStandardOutput();
        // Without trimming, the final line feed would leave an empty last entry, which reads as 0.
        const QList<QByteArray> lines = reported.trimmed().split('\n');
        // "saved 12" without its first six characters gives 12.
        const int lastReported = lines.last().mid(6).toInt();

        qputenv("VORN_DB_PATH", dbPath.toUtf8());
        qputenv("VORN_ATTACHMENTS_DIR", dir.filePath(QStringLiteral("attachments")).toUtf8());
        {
            // The inner scope closes the store before the variables are unset and the folder is
            // deleted.
            vorn::ui::DataStore store;
            QVERIFY2(store.initialize(), "the database does not open after the kill");
            // The false only looks up the connection the store has already opened, without opening
            // it again.
            QSqlDatabase db = QSqlDatabase::database(store.connectionName(), false);
            QSqlQuery check(db);
            // SQLite answers with the single row "ok" for a sound database and with descriptions
            // of the problems otherwise.
            QVERIFY(check.exec(QStringLiteral("PRAGMA integrity_check")));
            QVERIFY(check.next());
            QCOMPARE(check.value(0).toString(), QStringLiteral("ok"));

            const QString text = store.getPageContentMarkdown(kPageId);
            QVERIFY2(!text.isEmpty(), qPrintable(QStringLiteral("round %1, empty page after %2 ms").arg(round).arg(delay)));
            bool isNumber = false;
            // The first line "save 13" gives 13. That may be one more than the last report of 12,
            // when the kill fell between the commit and the print.
            const int n = text.section(QLatin1Char('\n'), 0, 0).mid(5).toInt(&isNumber);
            QVERIFY2(isNumber, qPrintable(text.left(40)));
            QVERIFY2(text == savedText(n), qPrintable(QStringLiteral("round %1: page text is not save %2").arg(round).arg(n)));
            // Nothing the child reported stored is lost with it.
            QVERIFY2(n >= lastReported,
                     qPrintable(QStringLiteral("round %1: save %2 was reported stored, the page holds save %3")
                                    .arg(round)
                                    .arg(lastReported)
                                    .arg(n)));

            // The journal row was written with the page in one step.
            QSqlQuery journal(db);
            // The inner join gives no row if either the page or its journal entry is missing, so
            // next() fails then too.
            journal.prepare(QStringLiteral("SELECT p.updated_at, j.updated_at FROM pages p "
                                           "JOIN pending_page_sync j ON j.page_id = p.id WHERE p.id = ?"));
            journal.addBindValue(kPageId);
            QVERIFY(journal.exec());
            QVERIFY(journal.next());
            QCOMPARE(journal.value(1).toString(), journal.value(0).toString());
            // The search index, or its note of the page, was written in the
            // same transaction.
            QString why;
            QVERIFY2(vorn::ui::search_index_matches_pages(db, &why), qPrintable(why));
            const QString query = QStringLiteral("SAVE %1").arg(n);
            // The same search runs with the third argument false and then true, and both must give
            // the same single hit.
            const QVariantList scanned = store.searchPagesWith(query, 50, false, 0);
            QCOMPARE(scanned.size(), 1);
            QCOMPARE(store.searchPagesWith(query, 50, true, 0), scanned);
            qInfo("round %d: killed after %d ms, page holds save %d", round, delay, n);
        }
        qunsetenv("VORN_DB_PATH");
        qunsetenv("VORN_ATTACHMENTS_DIR");
    }
}

void TestCrashSafety::killedImportLeavesNoPageWithoutItsImages_data()
{
    QTest::addColumn<QString>("stage");
    QTest::addColumn<bool>("replace");
    QTest::addColumn<bool>("complete"); // else: the store is as it was

    // The stage text must equal the name the import reports. Otherwise the child runs to its end
    // and prints "done", which fails the comparison in the test.
    QTest::newRow("while copying aside") << "staging" << false << false;
    QTest::newRow("before the files go into place") << "placing" << false << false;
    QTest::newRow("files in place, before the commit") << "placed" << false << false;
    QTest::newRow("after the commit") << "committed" << false << true;
    QTest::newRow("not killed") << "" << false << true;
    // The second import of the same export over itself: every image keeps
    // its name, so the files wait for the commit.
    QTest::newRow("replace, files in place, before the commit") << "placed" << true << false;
    QTest::newRow("replace, after the commit") << "committed" << true << true;
}

void TestCrashSafety::killedImportLeavesNoPageWithoutItsImages()
{
    QFETCH(QString, stage);
    QFETCH(bool, replace);
    QFETCH(bool, complete);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString dbPath = dir.filePath(QStringLiteral("vorn.db"));
    const QString attachments = dir.filePath(QStringLiteral("attachments"));
    const QString source = dir.filePath(QStringLiteral("export"));
    writeExport(source);
    qputenv("VORN_DB_PATH", dbPath.toUtf8());
    qputenv("VORN_ATTACHMENTS_DIR", attachments.toUtf8());
    // A failed QVERIFY returns at once, so the guard is what clears the variables on each way out.
    // The final store is declared later and is therefore closed first.
    const auto cleanup = qScopeGuard([] {
        qunsetenv("VORN_DB_PATH");
        qunsetenv("VORN_ATTACHMENTS_DIR");
    });
    int pagesBefore = 0;
    {
        // Creates the database and counts what is in it before the import, then closes it so that
        // the child has it to itself.
        vorn::ui::DataStore store;
        QVERIFY(store.initialize());
        if (replace)
            QVERIFY(store.importNotebooks(QUrl::fromLocalFile(source), QStringLiteral("markdown"), true));
        pagesBefore = store.getAllPages().size();
    }

    QProcess child;
    // The copy already holds both paths, because they were put into this process's environment
    // above.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    child.setProcessEnvironment(env);
    child.setStandardErrorFile(QProcess::nullDevice());
    QStringList arguments{QString::fromLatin1(kImportChildFlag), stage, source};
    if (replace)
        arguments.append(QStringLiteral("replace"));
    child.start(QCoreApplication::applicationFilePath(), arguments);
    QVERIFY2(child.waitForStarted(10000), qPrintable(child.errorString()));
    QByteArray said;
    // One read may bring only part of a line, so reading goes on until a line feed arrives or
    // nothing comes for 30 seconds.
    while (!said.contains('\n') && child.waitForReadyRead(30000))
        said += child.readAllStandardOutput();
    if (stage.isEmpty()) {
        QCOMPARE(said, QByteArray("done\n"));
        QVERIFY(child.waitForFinished(10000));
    } else {
        QCOMPARE(said, stage.toLatin1() + '\n');
        child.kill(); // SIGKILL: nothing of the import runs on
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    }

    vorn::ui::DataStore store;
    QVERIFY2(store.initialize(), "the database does not open after the kill");
    const QVariantList pages = store.getAllPages();
    // A finished first import adds three pages. A replacing one brings the same page ids again, so
    // the count stays the same before and after its commit.
    QCOMPARE(pages.size(), complete && !replace ? pagesBefore + kImportPages : pagesBefore);

    // Every image a page names, and every attachment row, has its file.
    static const QRegularExpression image(QStringLiteral("image://attachments/([0-9a-f-]{36})"));
    QSet<QString> named;
    for (const QVariant& page : pages) {
        const QString text = store.getPageContentMarkdown(page.toMap().value(QStringLiteral("pageId")).toString());
        for (auto it = image.globalMatch(text); it.hasNext();)
            named.insert(it.next().captured(1));
    }
    QSqlDatabase db = QSqlDatabase::database(store.connectionName(), false);
    QSqlQuery rows(db);
    QVERIFY(rows.exec(QStringLiteral("SELECT id FROM attachments")));
    QSet<QString> stored;
    while (rows.next())
        stored.insert(rows.value(0).toString());
    QVERIFY(named.size() <= stored.size());
    for (const QString& id : std::as_const(named))
        QVERIFY2(stored.contains(id), qPrintable(id));
    // In the replace rows the first import has already stored the six images, so they must be
    // there even when the second was cut off.
    QCOMPARE(stored.size(), complete || replace ? kImportImages : 0);
    for (const QString& id : std::as_const(stored)) {
        // The store names the file by the id alone, without the .png of the export.
        QFile file(attachments + QLatin1Char('/') + id);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(QStringLiteral("no file for attachment ") + id));
        QVERIFY(file.size() >= 2000);
    }

    // Nothing of the import lies about: no staging folder, no file that no
    // row names.
    const QStringList left = QDir(attachments).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : left)
        QVERIFY2(stored.contains(name), qPrintable(QStringLiteral("left in the attachments folder: ") + name));
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The child flags are handled before qExec, which would take them for its own arguments.
    if (argc > 1 && qstrcmp(argv[1], kChildFlag) == 0)
        return runChild();
    // The stage may be empty but still counts as an argument. A fifth one, whatever its text,
    // means replace.
    if (argc > 3 && qstrcmp(argv[1], kImportChildFlag) == 0)
        return runImportChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), argc > 4);
    TestCrashSafety test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_crashsafety.moc"
