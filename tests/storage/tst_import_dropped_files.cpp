// Files dropped on the page tree become pages: placement, titles, texts, all or nothing, journalled for peers.

#include "DataStore.h"
#include "pages_test_support.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using pages_test::TestStore;

namespace {

// Drops real files from a temporary folder onto a fresh store and checks what importPagesFromFiles
// leaves behind. The test bodies write fixtures with writeFile, pass their URLs together with a
// parent id and a notebook id, and use the returned ids to read the new rows back. Failure cases
// compare row counts and the error signal instead, since a refused drop returns an empty list.
// Signal spies are attached after the setup calls, so their counts cover the import alone.
QUrl writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qWarning() << "cannot write fixture" << path;
    file.write(bytes);
    file.close();
    return QUrl::fromLocalFile(path);
}

// Wraps the URLs as variants, the list type the import takes. Order is kept, and tests depend on
// it: they match ids[i] with the i-th file.
QVariantList urls(std::initializer_list<QUrl> list)
{
    QVariantList out;
    for (const QUrl& url : list)
        out.append(url);
    return out;
}

// Builds a page with the textarea that marks the program's own HTML. The embedded bytes go in
// unescaped, so callers pass text that is already escaped. The title "x" and the rendered
// paragraph are decoys: neither may turn up in the imported title or text.
QByteArray exportedHtml(const QByteArray& embedded)
{
    return "<!doctype html>\n<html><head><title>x</title></head><body>\n<textarea id=\"vorn-markdown\">" + embedded
        + "</textarea>\n<p>rendered body</p></body></html>\n";
}

} // namespace

// Qt Test runs the private slots in the order declared. They share no members, so a slot can be
// added, moved or run alone without affecting the others.
class TestImportDroppedFiles : public QObject {
    Q_OBJECT

private slots:
    // Called by Qt Test once before the first test, so the environment is prepared before any
    // TestStore is built.
    void initTestCase() { pages_test::prepareEnvironment(); }

    // The _data suffix ties this table to fileBecomesPage, which then runs once per row.
    void fileBecomesPage_data();
    void fileBecomesPage();
    void foreignHtmlIsSanitised();
    void dropOnPageJoinsItsChildren();
    void dropAtNotebookTopFollowsExistingPages();
    void dropOnEmptyTreeMakesLoosePages();
    void unknownParentWritesNothing();
    void skippedFilesEndWithNoFilesDropped();
    void failedPageUndoesTheWholeDrop();
    void everyPageIsJournalledForPeers();
    void notReadyIsRefused();
};

void TestImportDroppedFiles::fileBecomesPage_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");

    // The fixture is written without the Text flag, so the CR LF bytes reach the disk unchanged
    // and must come back unchanged.
    QTest::newRow("markdown keeps CR LF") << "Meeting notes.md" << QByteArray("# Hi\r\nthere\r\n") << "Meeting notes"
                                          << "# Hi\r\nthere\r\n";
    // The references are decoded once: &lt;b&gt; becomes <b>, &amp; becomes &, and &quot; becomes
    // a plain quote.
    QTest::newRow("exported html gives its page text")
        << "Plan.html" << exportedHtml("a &lt;b&gt; &amp; &quot;c&quot;\n") << "Plan" << "a <b> & \"c\"\n";
    QTest::newRow("upper-case HTM counts as html") << "page.HTM" << exportedHtml("inside") << "page" << "inside";
    // An empty textarea still counts as found. Falling back to the visible HTML here would bring
    // "rendered body" into the page.
    QTest::newRow("empty embedded text") << "e.html" << exportedHtml("") << "e" << "";
    QTest::newRow("empty file") << "empty.txt" << QByteArray() << "empty" << "";
    // The length 5 is needed because QByteArray would otherwise stop at the zero byte. The zero
    // and the 0xff each turn into a dot while the line feed survives: a, dot, b, dot, newline.
    QTest::newRow("zero byte renders printable") << "blob.bin" << QByteArray("a\0b\xff\n", 5) << "blob" << "a.b.\n";
    // Three control bytes out of five make the content count as binary even without a zero byte,
    // so each of them is shown as a dot.
    QTest::newRow("many control bytes render printable")
        << "ctl.dat" << QByteArray("\x01\x02\x03xy", 5) << "ctl" << "...xy";
    // One control byte among nine is tolerated: the file is still read as text and the byte is
    // kept, not replaced by a dot.
    QTest::newRow("few control bytes stay text") << "few.dat" << QByteArray("abcdefgh\x01", 9) << "few"
                                                 << QString::fromLatin1("abcdefgh\x01");
    QTest::newRow("utf-8 text") << "caf\xc3\xa9.txt" << QByteArray("cr\xc3\xa8me") << QString::fromUtf8("caf\xc3\xa9")
                                << QString::fromUtf8("cr\xc3\xa8me");
    // Nothing stands before the suffix, so the stem is empty and the fallback title is used.
    QTest::newRow("dot-md gives Untitled") << ".md" << QByteArray("x") << "Untitled" << "x";
    // The leading number and the trailing eight hex digits are dropped from a stem of this shape,
    // leaving the words between them.
    QTest::newRow("older stem gives its title") << "0007-Project plan-0a1b2c3d.md" << QByteArray("p") << "Project plan"
                                                << "p";
    QTest::newRow("underscores become blanks") << "meeting_notes.txt" << QByteArray("m") << "meeting notes" << "m";
}

void TestImportDroppedFiles::fileBecomesPage()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, title);
    QFETCH(QString, text);

    // A new store for each row keeps titles of earlier rows from forcing a numbered suffix onto
    // this one.
    TestStore store;
    QVERIFY(store.ready);
    QTemporaryDir files;
    const QString notebook = store->createNotebook(QStringLiteral("Drops"));
    const QVariantList ids = store->importPagesFromFiles(urls({writeFile(files, fileName, bytes)}), QString(), notebook);
    // Checked before ids.first(), which must not be called on an empty list.
    QCOMPARE(ids.size(), 1);
    const QString id = ids.first().toString();
    QCOMPARE(store.pageColumn(id, QStringLiteral("title")), title);
    QCOMPARE(store.pageColumn(id, QStringLiteral("content_markdown")), text);
    QCOMPARE(store.pageColumn(id, QStringLiteral("notebook_id")), notebook);
    // With no parent given, the page stands at the top level of the notebook, which is depth 0.
    QCOMPARE(store.pageColumn(id, QStringLiteral("depth")).toInt(), 0);
}

void TestImportDroppedFiles::foreignHtmlIsSanitised()
{
    TestStore store;
    QVERIFY(store.ready);
    QTemporaryDir files;
    // There is no vorn-markdown textarea here, so the text has to be derived from the markup
    // itself. The handler, the script and the remote image are the parts that must not survive.
    const QByteArray page = "<html><body><p onclick=\"steal()\">Hello <b>there</b></p><script>alert(1)</script>"
                            "<img src=\"http://127.0.0.1:9/x.png\"></body></html>";
    const QVariantList ids = store->importPagesFromFiles(urls({writeFile(files, QStringLiteral("web.html"), page)}), QString(), QString());
    QCOMPARE(ids.size(), 1);
    const QString text = store.pageColumn(ids[0].toString(), QStringLiteral("content_markdown"));
    // The two words are looked for separately because the bold markup between them may leave marks
    // in the text.
    QVERIFY2(text.contains(QStringLiteral("Hello")) && text.contains(QStringLiteral("there")), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("script")) && !text.contains(QStringLiteral("alert")), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("onclick")) && !text.contains(QStringLiteral("127.0.0.1")), qPrintable(text));
}

void TestImportDroppedFiles::dropOnPageJoinsItsChildren()
{
    TestStore store;
    QVERIFY(store.ready);
    QTemporaryDir files;
    const QString notebook = store->createNotebook(QStringLiteral("Work"));
    // The last two arguments are depth and sort order. The parent has depth 1, and its existing
    // child has sort order 5.
    const QString parent = store->createPage(QStringLiteral("Parent"), QString(), notebook, 1, 0);
    const QString child = store->createPage(QStringLiteral("Meeting notes"), parent, notebook, 2, 5);
    QVERIFY(!child.isEmpty());
    // Passed to the import along with a parent from "Work". The notebook check in the loop shows
    // that the parent's notebook wins over this argument.
    const QString other = store->createNotebook(QStringLiteral("Other"));

    // Attached after the createPage calls so that they are not counted. &*store yields the plain
    // DataStore pointer the spy needs.
    QSignalSpy changed(&*store, &vorn::ui::DataStore::pagesChanged);
    const QVariantList ids = store->importPagesFromFiles(
        urls({writeFile(files, QStringLiteral("Meeting notes.md"), "a"), writeFile(files, QStringLiteral("Meeting notes.txt"), "b")}),
        parent, other);
    QCOMPARE(ids.size(), 2);
    // Two pages are added but listeners are told once, for the drop as a whole.
    QCOMPARE(changed.count(), 1);
    // The existing child holds the plain title, so the first file takes (2). The second has the
    // same stem and must also see the page just imported, so it takes (3).
    QCOMPARE(store.pageColumn(ids[0].toString(), QStringLiteral("title")), QStringLiteral("Meeting notes (2)"));
    QCOMPARE(store.pageColumn(ids[1].toString(), QStringLiteral("title")), QStringLiteral("Meeting notes (3)"));
    for (int i = 0; i < 2; ++i) {
        const QString id = ids[i].toString();
        QCOMPARE(store.pageColumn(id, QStringLiteral("notebook_id")), notebook);
        QCOMPARE(store.pageColumn(id, QStringLiteral("parent_id")), parent);
        // Depth is the parent's plus one: 1 + 1 = 2.
        QCOMPARE(store.pageColumn(id, QStringLiteral("depth")).toInt(), 2);
        // New pages continue after the highest sibling order, 5, and so get 6 and 7 in drop order.
        QCOMPARE(store.pageColumn(id, QStringLiteral("sort_order")).toInt(), 6 + i);
    }
}

void TestImportDroppedFiles::dropAtNotebookTopFollowsExistingPages()
{
    TestStore store;
    QVERIFY(store.ready);
    QTemporaryDir files;
    const QString notebook = store->createNotebook(QStringLiteral("Top"));
    store->createPage(QStringLiteral("Idea"), QString(), notebook, 0, 3);
    // A child of that title lives one level down and does not count.
    const QString first = store->createPage(QStringLiteral("Root"), QString(), notebook, 0, 9);
    // The order 40 is a trap as well: counting this nested page would start the imported pages at
    // 41 instead of 10.
    store->createPage(QStringLiteral("Note"), first, notebook, 1, 40);

    const QVariantList ids = store->importPagesFromFiles(
        urls({writeFile(files, QStringLiteral("Idea.md"), "x"), writeFile(files, QStringLiteral("Note.md"), "y"),
              writeFile(files, QStringLiteral("Idea.txt"), "z")}),
        QString(), notebook);
    QCOMPARE(ids.size(), 3);
    // "Idea" is taken at the top level, so the first file becomes (2) and the third, with the same
    // stem, (3). "Note" keeps its plain title.
    const QStringList expected = {QStringLiteral("Idea (2)"), QStringLiteral("Note"), QStringLiteral("Idea (3)")};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(store.pageColumn(ids[i].toString(), QStringLiteral("title")), expected[i]);
        // The highest top-level order is 9, from "Root", so the three files get 10, 11 and 12.
        QCOMPARE(store.pageColumn(ids[i].toString(), QStringLiteral("sort_order")).toInt(), 10 + i);
        // NULL is tested in SQL because a QString comparison treats a null string and an empty one
        // as equal.
        QVERIFY(store.scalar(QStringLiteral("SELECT parent_id IS NULL FROM pages WHERE id = ?"), {ids[i]}).toBool());
    }
}

void TestImportDroppedFiles::dropOnEmptyTreeMakesLoosePages()
{
    TestStore store;
    QVERIFY(store.ready);
    QTemporaryDir files;
    // Neither a parent nor a notebook is given, as when no page or notebook is there to drop on.
    // The page is still made and belongs to no notebook.
    const QVariantList ids = store->importPagesFromFiles(urls({writeFile(files, QStringLiteral("loose.md"), "l")}), QString(), QString());
    QCOMPARE(ids.size(), 1);
    QCOMPARE(store.pageColumn(ids[0].toString(), QStringLiteral("notebook_id")), QString());
    QVERIFY(store.scalar(QStringLiteral("SELECT parent_id IS NULL FROM pages WHERE id = ?"), {ids[0]}).toBool());
}

void TestImportDroppedFiles::unknownParentWritesNothing()
{
    TestStore store;
    QVERIFY(store.ready);
    QTemporaryDir files;
    const int before = store.count(QStringLiteral("pages"));
    QSignalSpy errors(&*store, &vorn::ui::DataStore::error);
    // The file itself is importable and the id is well formed, but no page has it. The missing
    // parent is thus the one reason for refusal, and the page must not fall back to the top level.
    const QVariantList ids = store->importPagesFromFiles(urls({writeFile(files, QStringLiteral("a.md"), "a")}),
                                                         QStringLiteral("11111111-2222-3333-4444-555555555555"), QString());
    QVERIFY(ids.isEmpty());
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().toString(), QStringLiteral("Import failed: target parent page not found"));
    QCOMPARE(store.count(QStringLiteral("pages")), before);
}

void TestImportDroppedFiles::skippedFilesEndWithNoFilesDropped()
{
    TestStore store;
    QVERIFY(store.ready);
    QTemporaryDir files;
    QDir(files.path()).mkdir(QStringLiteral("folder"));
    // Above the size limit: skipped without being read.
    const QUrl huge = writeFile(files, QStringLiteral("huge.md"), "x");
    // Growing the file with resize gives it 17 MiB without building that much data in the test.
    QFile hugeFile(huge.toLocalFile());
    QVERIFY(hugeFile.resize(17LL * 1024 * 1024));

    const int before = store.count(QStringLiteral("pages"));
    QSignalSpy errors(&*store, &vorn::ui::DataStore::error);
    QSignalSpy changed(&*store, &vorn::ui::DataStore::pagesChanged);
    // The list is written out instead of using urls() because its last entry is an invalid
    // variant, not a URL. The others are a folder, a missing file, a web address and the oversized
    // file.
    const QVariantList ids = store->importPagesFromFiles(
        {QUrl::fromLocalFile(files.filePath(QStringLiteral("folder"))), QUrl::fromLocalFile(files.filePath(QStringLiteral("missing.md"))),
         QUrl(QStringLiteral("https://example.invalid/page.md")), huge, QVariant()},
        QString(), QString());
    QVERIFY(ids.isEmpty());
    // Skipped entries raise no error of their own. One message follows when nothing usable is
    // left.
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().toString(), QStringLiteral("Import failed: no files were dropped"));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(store.count(QStringLiteral("pages")), before);

    // Emptied so that the next count covers the second call alone. An empty list must end with the
    // same message as a list of unusable entries.
    errors.clear();
    QVERIFY(store->importPagesFromFiles({}, QString(), QString()).isEmpty());
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().toString(), QStringLiteral("Import failed: no files were dropped"));
}

void TestImportDroppedFiles::failedPageUndoesTheWholeDrop()
{
    TestStore store;
    QVERIFY(store.ready);
    QTemporaryDir files;
    // The trigger refuses the second of three pages, when "a" has already been inserted. In
    // SQLite, ABORT undoes just the failing statement and leaves the transaction open, so "a"
    // disappears only if the import rolls back itself.
    store.exec(QStringLiteral("CREATE TRIGGER refuse_b BEFORE INSERT ON pages WHEN NEW.title = 'b' "
                              "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    const int pages = store.count(QStringLiteral("pages"));
    // The journal is counted too, since an entry left behind would announce a page that does not
    // exist.
    const int journal = store.count(QStringLiteral("pending_page_sync"));
    QSignalSpy errors(&*store, &vorn::ui::DataStore::error);
    QSignalSpy changed(&*store, &vorn::ui::DataStore::pagesChanged);
    const QVariantList ids = store->importPagesFromFiles(
        urls({writeFile(files, QStringLiteral("a.md"), "1"), writeFile(files, QStringLiteral("b.md"), "2"),
              writeFile(files, QStringLiteral("c.md"), "3")}),
        QString(), QString());
    QVERIFY(ids.isEmpty());
    QCOMPARE(errors.count(), 1);
    // The trigger's own message is passed on at the end, so the user sees the database's reason.
    QCOMPARE(errors.first().first().toString(), QStringLiteral("Import failed: could not save imported page: refused"));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(store.count(QStringLiteral("pages")), pages);
    QCOMPARE(store.count(QStringLiteral("pending_page_sync")), journal);
}

void TestImportDroppedFiles::everyPageIsJournalledForPeers()
{
    TestStore store;
    QVERIFY(store.ready);
    QTemporaryDir files;
    // The second file is empty, to show that a page without text is journalled as well.
    const QVariantList ids = store->importPagesFromFiles(
        urls({writeFile(files, QStringLiteral("one.md"), "first text"), writeFile(files, QStringLiteral("two.md"), "")}),
        QString(), QString());
    QCOMPARE(ids.size(), 2);
    const QVariantMap first = store.journalRow(ids[0].toString());
    QVERIFY(!first.isEmpty());
    // An imported page has no earlier version to build on, so its base stamp is empty.
    QCOMPARE(first.value(QStringLiteral("base_updated_at")).toString(), QString());
    // The journal must carry the same stamp as the page row, not one taken at a separate moment.
    QCOMPARE(first.value(QStringLiteral("updated_at")).toString(), store.pageColumn(ids[0].toString(), QStringLiteral("updated_at")));
    QVERIFY(!store.journalRow(ids[1].toString()).isEmpty());

    // The loop alone would pass if the page were absent from the list, so the flag records that
    // the comparison really ran.
    bool found = false;
    for (const QVariant& page : store->getPendingPagesForSync()) {
        const QVariantMap record = page.toMap();
        if (record.value(QStringLiteral("pageId")) == ids[0]) {
            found = true;
            QCOMPARE(record.value(QStringLiteral("title")).toString(), QStringLiteral("one"));
        }
    }
    QVERIFY(found);
}

void TestImportDroppedFiles::notReadyIsRefused()
{
    TestStore store;
    // Confirms the store did open, so that the refusal below comes from closing it and not from a
    // failed setup.
    QVERIFY(store.ready);
    store->closeDatabase();
    QTemporaryDir files;
    QSignalSpy errors(&*store, &vorn::ui::DataStore::error);
    QVERIFY(store->importPagesFromFiles(urls({writeFile(files, QStringLiteral("a.md"), "a")}), QString(), QString()).isEmpty());
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().toString(), QStringLiteral("Import failed: database not initialized"));
}

// The guiless main creates a core application without a display. The moc include after it is
// needed because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestImportDroppedFiles)
#include "tst_import_dropped_files.moc"
