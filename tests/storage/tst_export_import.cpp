// Export folders and their import: nothing of the user's overwritten, trees, images, links and texts survive a round trip, hostile or bad sources change nothing.

#include "DataStore.h"
#include "import_support.h"
#include "pages_test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <sqlite3.h>

using pages_test::TestStore;

namespace {

// The first two ids get an attachment row in the tests that need one. The third is only ever
// referenced from page text, as a picture the store doesn't have.
const QString kImageA = QStringLiteral("0a1b2c3d-0000-4000-8000-00000000000a");
const QString kIcon = QStringLiteral("0a1b2c3d-0000-4000-8000-00000000000b");
const QString kMissing = QStringLiteral("0a1b2c3d-0000-4000-8000-0000000000ff");

// Gives empty bytes for a file that can't be opened, so a missing file and an empty one look
// alike. Checks with expected content aren't affected.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Makes the folders above the file first and replaces old content. A failure isn't reported here;
// it shows in the checks of the test that needed the file.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

// A missing or broken manifest comes back as an empty object, so a test then fails on its first
// expected value.
QJsonObject manifestAt(const QString& folder)
{
    return QJsonDocument::fromJson(readAll(folder + QStringLiteral("/vorn-export.json"))).object();
}

// Goes through the store's own update call, so that both the row and the file exist afterwards.
// The tests find the file as attachments/<id> below the store's folder, without an extension.
void addAttachment(TestStore& store, const QString& id, const QString& mime, const QByteArray& bytes)
{
    store->applyAttachmentUpdates({QVariantMap{{QStringLiteral("attachmentId"), id},
                                               {QStringLiteral("mimeType"), mime},
                                               {QStringLiteral("dataBase64"), QString::fromLatin1(bytes.toBase64())},
                                               {QStringLiteral("updatedAt"), QStringLiteral("2024-01-01 00:00:00.000")}}});
}

// Makes a page and then saves its text, since createPage takes none. The depth isn't worked out
// from the parent here, so a caller must pass one that fits. The returned id serves as parent or
// link target for further pages.
QString makePage(TestStore& store, const QString& title, const QString& parent, const QString& notebook, int depth,
                 int order, const QString& text)
{
    const QString id = store->createPage(title, parent, notebook, depth, order);
    store->savePageContentMarkdown(id, text);
    return id;
}

// Title path from the top, so two stores' trees compare without ids.
struct TreeRow {
    QString path;
    int depth;
    int sortOrder;
    QString text;
    bool operator==(const TreeRow& o) const { return path == o.path && depth == o.depth && sortOrder == o.sortOrder && text == o.text; }
};

// Reads all rows of the notebook first, because a child can come before its parent, and then
// climbs from each page to the top. Sorting by path gives two stores the same order although their
// ids differ.
QList<TreeRow> treeOf(TestStore& store, const QString& notebookName)
{
    QSqlQuery q = store.exec(QStringLiteral("SELECT p.id, p.title, p.parent_id, p.depth, p.sort_order, p.content_markdown "
                                            "FROM pages p JOIN notebooks n ON n.id = p.notebook_id WHERE n.name = ?"),
                             {notebookName});
    // Keyed by page id, with the values title, parent id, depth, sort order and text at positions
    // 0 to 4.
    QHash<QString, QStringList> rows;
    while (q.next())
        rows.insert(q.value(0).toString(), {q.value(1).toString(), q.value(2).toString(), q.value(3).toString(),
                                            q.value(4).toString(), q.value(5).toString()});
    QList<TreeRow> out;
    for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
        QString path = it.value().at(0);
        QString parent = it.value().at(1);
        int guard = 0;
        // The climb ends at an empty parent, at a parent outside the notebook, or after 99 steps,
        // so a loop of parents can't hang the test.
        while (!parent.isEmpty() && rows.contains(parent) && ++guard < 100) {
            // Puts the parent's title in front: for the page "Third", first "Second/Third" and
            // then "Top/Second/Third".
            path = rows.value(parent).at(0) + QLatin1Char('/') + path;
            parent = rows.value(parent).at(1);
        }
        out.append({path, it.value().at(2).toInt(), it.value().at(3).toInt(), it.value().at(4)});
    }
    // QHash has no fixed order, so the result must be sorted. Paths have to be unique for that
    // order to be certain, which means siblings need different titles.
    std::sort(out.begin(), out.end(), [](const TreeRow& a, const TreeRow& b) { return a.path < b.path; });
    return out;
}

// Every file below `folder`, as relative path and bytes.
QMap<QString, QByteArray> snapshot(const QString& folder)
{
    QMap<QString, QByteArray> files;
    // Hidden files are included, so a leftover that a normal listing wouldn't show still makes two
    // snapshots differ.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Relative paths make folders at different places comparable, as when a second export is
        // held against the first.
        files.insert(QDir(folder).relativeFilePath(path), readAll(path));
    }
    return files;
}

// Every row of the tables a replace could touch, and every attachment file,
// as text: two equal states are the same store.
QStringList storeState(TestStore& store)
{
    QStringList out;
    for (const char* table : {"notebooks", "pages", "attachments", "deleted_pages", "pending_page_sync"}) {
        // ORDER BY 1 sorts by the first column, so the order in which SQLite happens to return
        // rows can't make equal stores look different.
        QSqlQuery q = store.exec(QStringLiteral("SELECT * FROM %1 ORDER BY 1").arg(QLatin1String(table)));
        while (q.next()) {
            QStringList row{QLatin1String(table)};
            // A null is written out as a word of its own, so that a change from null to empty text
            // is noticed.
            for (int i = 0; i < q.record().count(); ++i)
                row.append(q.value(i).isNull() ? QStringLiteral("<null>") : q.value(i).toString());
            out.append(row.join(QLatin1Char('|')));
        }
    }
    // The folder is listed independently of the attachments table. A file that a failed import
    // left behind without a row therefore shows up as a difference.
    const QMap<QString, QByteArray> files = snapshot(store.dir.filePath(QStringLiteral("attachments")));
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        out.append(it.key() + QLatin1Char('=') + QString::fromLatin1(it.value().toHex()));
    return out;
}

// A fixture folder of tests/storage/data, copied so a test may change it.
QString copyFixture(const QTemporaryDir& into, const QString& name)
{
    // VORN_TEST_DATA_DIR comes from the build as a string literal and is joined to the slash when
    // compiling.
    const QString source = QStringLiteral(VORN_TEST_DATA_DIR "/") + name;
    QDirIterator it(source, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Written anew instead of copied, with subfolders made on the way. Only files are walked,
        // so an empty folder of the fixture wouldn't appear in the copy.
        writeAll(into.filePath(name + QLatin1Char('/') + QDir(source).relativeFilePath(path)), readAll(path));
    }
    return into.filePath(name);
}

} // namespace

// The tests share no store: each one builds its own TestStore and temporary folders, and those
// that import with and without replace do so again for each round. Most check either that a
// successful import gives back what was exported or that a refused one leaves the store as it was.
class TestExportImport : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { pages_test::prepareEnvironment(); }

    void exportNamesAreSafeAndNeverReplaceUserFiles();
    void reExportReplacesOnlyItsOwnFiles();
    void exportSkipsMissingAttachments();
    void exportReportsWhatItLeftOut();
    void exportFailures_data();
    void exportFailures();
    void roundTrip_data();
    void roundTrip();
    void importEntryFailuresChangeNothing_data();
    void importEntryFailuresChangeNothing();
    void badSourceWithReplaceChangesNothing_data();
    void badSourceWithReplaceChangesNothing();
    void hostileIdsAreReplaced();
    void legacyFolders();
    void closedStoreIsRefused();
    void failedImportChangesNothing_data();
    void failedImportChangesNothing();
    void largePageFilesImport();
    void roundTripIsByteExact_data();
    void roundTripIsByteExact();
    void pagesOfNoNotebookSurviveExportAndReplace_data();
    void pagesOfNoNotebookSurviveExportAndReplace();
};

// Each page title is a name that can't be used as it stands, or that clashes with another. The
// sort orders 0 to 4 give the order in which the manifest is expected to list the files.
void TestExportImport::exportNamesAreSafeAndNeverReplaceUserFiles()
{
    TestStore store;
    QVERIFY(store.ready);
    QTemporaryDir out;
    // The user's own file where the export would go.
    writeAll(out.filePath(QStringLiteral("Work/Idea.md")), "mine");
    const QString work = store->createNotebook(QStringLiteral("Work"));
    makePage(store, QStringLiteral("Idea"), QString(), work, 0, 0, QStringLiteral("one"));
    // Differs from the page before only in case. On a file system that ignores case both would be
    // the same file, so the second one must get a number.
    makePage(store, QStringLiteral("idea"), QString(), work, 0, 1, QStringLiteral("two"));
    // Each of these characters takes three bytes in UTF-8, so the title is 900 bytes long, more
    // than common file systems allow for one name.
    const QString cjk = QString(300, QChar(0x4E2D));
    makePage(store, cjk, QString(), work, 0, 2, QStringLiteral("long"));
    // CON is a reserved device name on Windows, with or without an extension.
    makePage(store, QStringLiteral("CON"), QString(), work, 0, 3, QStringLiteral("device"));
    // As a file name this title would mean the folder above. The page has no text either, which is
    // checked at the end.
    makePage(store, QStringLiteral(".."), QString(), work, 0, 4, QString());

    QSignalSpy errors(&*store, &vorn::ui::DataStore::error);
    // The format is given with blanks and in capitals and must still be understood; the manifest
    // then holds "markdown".
    QVERIFY2(store->exportNotebooks({work}, QUrl::fromLocalFile(out.path()), QStringLiteral(" MD ")),
             errors.isEmpty() ? "" : qPrintable(errors.first().first().toString()));
    QCOMPARE(readAll(out.filePath(QStringLiteral("Work/Idea.md"))), QByteArray("mine"));
    const QJsonObject manifest = manifestAt(out.path());
    QCOMPARE(manifest.value(QStringLiteral("format")).toString(), QStringLiteral("markdown"));
    // The folder "Work" exists and no export made it, so the whole notebook moves to "Work (2)"
    // instead of mixing with the user's files.
    QCOMPARE(manifest.value(QStringLiteral("notebooks")).toArray().at(0).toObject().value(QStringLiteral("folder")).toString(),
             QStringLiteral("Work (2)"));
    QStringList files;
    for (const QJsonValue& v : manifest.value(QStringLiteral("pages")).toArray())
        files.append(v.toObject().value(QStringLiteral("file")).toString());
    QCOMPARE(files.size(), 5);
    QCOMPARE(files.at(0), QStringLiteral("Work (2)/Idea.md"));
    QCOMPARE(files.at(1), QStringLiteral("Work (2)/idea (2).md"));
    // The limit counts the UTF-8 bytes of the name without its extension, not the characters.
    QVERIFY(QFileInfo(files.at(2)).completeBaseName().toUtf8().size() <= 120);
    // Together with the line above this fixes the cut exactly: 40 characters of 3 bytes are 120
    // bytes, so no character is split and none is given away.
    QVERIFY(files.at(2).startsWith(QStringLiteral("Work (2)/") + QString(40, QChar(0x4E2D))));
    QCOMPARE(files.at(3), QStringLiteral("Work (2)/CON_.md"));
    QCOMPARE(files.at(4), QStringLiteral("Work (2)/Untitled.md"));
    for (const QString& f : files)
        QVERIFY2(QFileInfo::exists(out.filePath(f)), qPrintable(f));
    // A file gets a line feed at its end, even for a page without text. The round trip tests show
    // that the import takes it off again.
    QCOMPARE(readAll(out.filePath(files.at(4))), QByteArray("\n"));
    QCOMPARE(readAll(out.filePath(files.at(0))), QByteArray("one\n"));
}

// Exports twice into the same folder. The second run may overwrite what the first one wrote, but
// must step around a file that appeared in between.
void TestExportImport::reExportReplacesOnlyItsOwnFiles()
{
    TestStore store;
    QVERIFY(store.ready);
    QTemporaryDir out;
    const QString work = store->createNotebook(QStringLiteral("Work"));
    const QString page = makePage(store, QStringLiteral("Idea"), QString(), work, 0, 0, QStringLiteral("first"));
    QVERIFY(store->exportNotebooks({work}, QUrl::fromLocalFile(out.path()), QStringLiteral("markdown")));
    // Placed after the first export and under the very name the next new page would get.
    writeAll(out.filePath(QStringLiteral("Work/Notes.md")), "user file");
    makePage(store, QStringLiteral("Notes"), QString(), work, 0, 1, QStringLiteral("ours"));
    store->savePageContentMarkdown(page, QStringLiteral("second"));
    QVERIFY(store->exportNotebooks({work}, QUrl::fromLocalFile(out.path()), QStringLiteral("markdown")));
    // Replaced in place, without a number, because the first export wrote this file itself.
    QCOMPARE(readAll(out.filePath(QStringLiteral("Work/Idea.md"))), QByteArray("second\n"));
    QCOMPARE(readAll(out.filePath(QStringLiteral("Work/Notes.md"))), QByteArray("user file"));
    // The page gives way to the user's file by taking the next free name.
    QCOMPARE(readAll(out.filePath(QStringLiteral("Work/Notes (2).md"))), QByteArray("ours\n"));
    // The folder is known as the export's own although it now also holds a user file. This is the
    // difference to a "Work" that was there before the first export.
    QVERIFY(!QFileInfo::exists(out.filePath(QStringLiteral("Work (2)"))));
}

void TestExportImport::exportSkipsMissingAttachments()
{
    TestStore store;
    QVERIFY(store.ready);
    QTemporaryDir out;
    // Only one of the two pictures named in the page text gets a row and a file.
    addAttachment(store, kImageA, QStringLiteral("image/png"), QByteArray("PNGDATA"));
    const QString work = store->createNotebook(QStringLiteral("Pics"));
    const QString text = QStringLiteral("![a](image://attachments/%1)\n\n![b](image://attachments/%2)\n").arg(kImageA, kMissing);
    makePage(store, QStringLiteral("Gallery"), QString(), work, 0, 0, text);
    // The last argument asks for attachments. The missing picture must not make the export fail.
    QVERIFY(store->exportNotebooks({work}, QUrl::fromLocalFile(out.path()), QStringLiteral("html"), true));
    // The manifest lists just the picture that was written. An entry without its file would make a
    // later import fail with "missing attachment file".
    const QJsonArray attachments = manifestAt(out.path()).value(QStringLiteral("attachments")).toArray();
    QCOMPARE(attachments.size(), 1);
    // Inside the export the file gets an extension from its type and lies in the notebook's own
    // folder.
    QCOMPARE(readAll(out.filePath(QStringLiteral("Pics/attachments/%1.png").arg(kImageA))), QByteArray("PNGDATA"));
    const QString html = QString::fromUtf8(readAll(out.filePath(QStringLiteral("Pics/Gallery.html"))));
    QVERIFY2(html.contains(QStringLiteral("src=\"attachments/%1.png\"").arg(kImageA)), qPrintable(html));
    QVERIFY(html.contains(QStringLiteral("image://attachments/%1").arg(kMissing)));
}

// An export short of some pictures says how many, as an import does: the
// user must not take the folder for a complete copy.
void TestExportImport::exportReportsWhatItLeftOut()
{
    TestStore store;
    QVERIFY(store.ready);
    QTemporaryDir out;
    addAttachment(store, kImageA, QStringLiteral("image/png"), QByteArray("PNGDATA"));
    addAttachment(store, kIcon, QStringLiteral("image/png"), QByteArray("ICON"));
    // A row whose file is gone, and a reference without a row.
    QVERIFY(QFile::remove(store.dir.filePath(QStringLiteral("attachments/") + kIcon)));
    const QString work = store->createNotebook(QStringLiteral("Pics"));
    const QString other = store->createNotebook(QStringLiteral("Other"));
    // The same two references go into pages of two notebooks. Counting references would give 4,
    // while counting pictures gives the expected 2.
    const QString gone = QStringLiteral("![i](image://attachments/%1)\n\n![m](image://attachments/%2)\n").arg(kIcon, kMissing);
    makePage(store, QStringLiteral("Gallery"), QString(), work, 0, 0, gone);
    makePage(store, QStringLiteral("Again"), QString(), other, 0, 0, gone);
    makePage(store, QStringLiteral("Kept"), QString(), other, 0, 1,
             QStringLiteral("![a](image://attachments/%1)\n").arg(kImageA));

    QVERIFY(store->exportNotebooks({work, other}, QUrl::fromLocalFile(out.path()), QStringLiteral("markdown"), true));
    // One picture referenced from two notebooks is one left out.
    QCOMPARE(store->lastExportReport(), QStringLiteral("2 attachments could not be found"));
    // The picture of the page "Kept" is the only one that could be written.
    QCOMPARE(manifestAt(out.path()).value(QStringLiteral("attachments")).toArray().size(), 1);

    // Without attachments nothing was left out by accident, so the report must be empty and not
    // still hold the text of the export before.
    QVERIFY(store->exportNotebooks({work}, QUrl::fromLocalFile(out.path()), QStringLiteral("markdown"), false));
    QCOMPARE(store->lastExportReport(), QString());
}

// Each row has a single fault, so the expected message doesn't depend on which check comes first.
void TestExportImport::exportFailures_data()
{
    QTest::addColumn<QUrl>("destination");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("message");
    QTest::newRow("web address") << QUrl(QStringLiteral("https://example.invalid/x")) << "markdown"
                                 << "Export failed: destination must be a local folder";
    QTest::newRow("pdf") << QUrl::fromLocalFile(QStringLiteral("/tmp")) << "pdf" << "Export failed: unsupported format";
}

void TestExportImport::exportFailures()
{
    QFETCH(QUrl, destination);
    QFETCH(QString, format);
    QFETCH(QString, message);
    TestStore store;
    QVERIFY(store.ready);
    QSignalSpy errors(&*store, &vorn::ui::DataStore::error);
    // The empty notebook list isn't the reason for the failure:
    // pagesOfNoNotebookSurviveExportAndReplace exports with such a list and succeeds.
    QVERIFY(!store->exportNotebooks({}, destination, format, true));
    // Exactly one signal, so the user isn't told twice about the same failure.
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().toString(), message);
}

void TestExportImport::roundTrip_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("markdown") << "markdown";
    QTest::newRow("html") << "html";
}

// Exports a tree of four levels, then imports the folder into fresh stores, once with replace and
// once without. Pages are matched by title path, since ids are kept only with replace.
void TestExportImport::roundTrip()
{
    QFETCH(QString, format);
    QTemporaryDir out;
    QList<TreeRow> original;
    {
        // The block ends the source store before the imports, leaving them the folder as their
        // only source.
        TestStore store;
        QVERIFY(store.ready);
        addAttachment(store, kImageA, QStringLiteral("image/png"), QByteArray("PNG-A"));
        addAttachment(store, kIcon, QStringLiteral("image/x-icon"), QByteArray("ICON"));
        const QString nb = store->createNotebook(QStringLiteral("Tree"));
        const QString top = makePage(store, QStringLiteral("Top"), QString(), nb, 0, 0, QStringLiteral("top\r\ntext"));
        // Made before its sibling "First" but with the higher sort order, so an import that
        // numbered pages in the order of their creation would be noticed.
        const QString second = makePage(store, QStringLiteral("Second"), top, nb, 1, 1, QStringLiteral("b"));
        makePage(store, QStringLiteral("First"), top, nb, 1, 0, QStringLiteral("a"));
        const QString third = makePage(store, QStringLiteral("Third"), second, nb, 2, 0, QStringLiteral("c"));
        // The deepest page holds two pictures and a link to the top page, so references have to be
        // carried over from a different level of the tree.
        makePage(store, QStringLiteral("Fourth"), third, nb, 3, 0,
                 QStringLiteral("![i](image://attachments/%1) ![c](image://attachments/%2)\n[up](vorn://page/%3)\n")
                     .arg(kImageA, kIcon, top));
        QVERIFY(store->exportNotebooks({nb}, QUrl::fromLocalFile(out.path()), format, true));
        original = treeOf(store, QStringLiteral("Tree"));
    }
    // Makes sure there is something to compare; two empty trees would also be equal.
    QCOMPARE(original.size(), 5);
    // Exact: no line feed added, CR LF kept.
    auto expectedText = [](const QString& text) { return text; };

    // With replace the attachment ids must stay the same. Without it they may be new, and
    // references must follow them.
    for (const bool replace : {true, false}) {
        TestStore store;
        QVERIFY(store.ready);
        QSignalSpy errors(&*store, &vorn::ui::DataStore::error);
        QVERIFY2(store->importNotebooks(QUrl::fromLocalFile(out.path()), QStringLiteral("auto"), replace),
                 errors.isEmpty() ? "" : qPrintable(errors.first().first().toString()));
        const QList<TreeRow> imported = treeOf(store, QStringLiteral("Tree"));
        // Checked before the loop, which reads both lists by the same index.
        QCOMPARE(imported.size(), original.size());
        QHash<QString, QString> idsByTitle;
        QSqlQuery q = store.exec(QStringLiteral("SELECT title, id FROM pages"));
        while (q.next())
            idsByTitle.insert(q.value(0).toString(), q.value(1).toString());
        // Both lists are sorted by path, so equal positions mean the same page.
        for (qsizetype i = 0; i < imported.size(); ++i) {
            QCOMPARE(imported[i].path, original[i].path);
            QCOMPARE(imported[i].depth, original[i].depth);
            QCOMPARE(imported[i].sortOrder, original[i].sortOrder);
            // The text of "Fourth" contains ids that may have changed, so it's checked separately
            // below instead of being compared as a whole.
            if (!imported[i].path.endsWith(QStringLiteral("Fourth")))
                QCOMPARE(imported[i].text, expectedText(original[i].text));
        }
        // The deepest page's images and link point at this store's rows.
        const QString fourth = store.pageColumn(idsByTitle.value(QStringLiteral("Fourth")), QStringLiteral("content_markdown"));
        // The link must name the id that "Top" has in this store, not the one it had when it was
        // exported.
        QVERIFY2(fourth.contains(QStringLiteral("vorn://page/") + idsByTitle.value(QStringLiteral("Top"))), qPrintable(fourth));
        QCOMPARE(store.count(QStringLiteral("attachments")), 2);
        QSqlQuery a = store.exec(QStringLiteral("SELECT id, mime_type FROM attachments"));
        // Each attachment row must be named in the text. With the count of 2 above, neither
        // picture can have kept a reference to an id that is gone.
        while (a.next()) {
            QVERIFY2(fourth.contains(QStringLiteral("image://attachments/") + a.value(0).toString()), qPrintable(fourth));
            if (replace)
                QVERIFY(a.value(0).toString() == kImageA || a.value(0).toString() == kIcon);
        }
        // Peers learn of every imported page.
        QCOMPARE(store.scalar(QStringLiteral("SELECT COUNT(*) FROM pages p JOIN notebooks n ON n.id = p.notebook_id "
                                             "WHERE n.name = 'Tree' AND p.id NOT IN (SELECT page_id FROM pending_page_sync)")).toInt(),
                 0);
    }
}

// Failures found before a page is read. The setup column names the state of the source folder; an
// empty one means a folder with nothing in it.
void TestExportImport::importEntryFailuresChangeNothing_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("message");
    // The folder is empty here too, so this message shows that the requested format is checked
    // before the manifest is looked for.
    QTest::newRow("pdf") << "" << "pdf" << "Import failed: unsupported format";
    QTest::newRow("web") << "web" << "auto" << "Import failed: source must be a local folder";
    QTest::newRow("missing folder") << "missing" << "auto" << "Import failed: source folder does not exist";
    // Only "auto" needs the manifest to tell the format. With a named format a folder without one
    // can be imported, as legacyFolders does.
    QTest::newRow("auto without manifest") << "" << "auto" << "Import failed: missing vorn-export.json";
    // The manifest must be a JSON object. Naming a format doesn't get round a manifest that exists
    // but is of the wrong shape.
    QTest::newRow("array manifest") << "array" << "markdown" << "Import failed: invalid vorn-export.json";
    QTest::newRow("broken manifest") << "broken" << "" << "Import failed: invalid vorn-export.json";
    QTest::newRow("no format under auto") << "noformat" << "auto" << "Import failed: could not determine format";
    // An unsupported format in the manifest isn't overruled by the format passed in the call.
    QTest::newRow("pdf in manifest") << "pdfformat" << "markdown" << "Import failed: could not determine format";
}

// Each row asks for replace, the mode in which a failure costs the most: the refusal has to come
// before the store's own notebooks are removed.
void TestExportImport::importEntryFailuresChangeNothing()
{
    QFETCH(QString, setup);
    QFETCH(QString, format);
    QFETCH(QString, message);
    TestStore store;
    QVERIFY(store.ready);
    QTemporaryDir source;
    QUrl url = QUrl::fromLocalFile(source.path());
    const QString manifest = source.filePath(QStringLiteral("vorn-export.json"));
    // Turns the row's setup into an address or a manifest. Rows with an empty setup pass through
    // unchanged and use the empty folder.
    if (setup == QLatin1String("web"))
        url = QUrl(QStringLiteral("https://example.invalid/folder"));
    else if (setup == QLatin1String("missing"))
        url = QUrl::fromLocalFile(source.filePath(QStringLiteral("nope")));
    else if (setup == QLatin1String("array"))
        writeAll(manifest, "[]");
    else if (setup == QLatin1String("broken"))
        writeAll(manifest, "{");
    else if (setup == QLatin1String("noformat"))
        writeAll(manifest, "{\"pages\": []}");
    else if (setup == QLatin1String("pdfformat"))
        writeAll(manifest, "{\"format\": \"pdf\"}");
    // Stands for the user's data, which a replace would have removed. It's read back by id and
    // name after the failed call.
    const QString nb = store->createNotebook(QStringLiteral("Keep me"));
    const int pages = store.count(QStringLiteral("pages"));
    QSignalSpy errors(&*store, &vorn::ui::DataStore::error);
    QVERIFY(!store->importNotebooks(url, format, true));
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().toString(), message);
    QCOMPARE(store->getNotebook(nb).value(QStringLiteral("name")).toString(), QStringLiteral("Keep me"));
    QCOMPARE(store.count(QStringLiteral("pages")), pages);
}

// Here the manifest can be read and the fault lies in the content: a file that is missing, has no
// text or lies outside the source folder.
void TestExportImport::badSourceWithReplaceChangesNothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing attachment file") << "attachment" << "Import failed: missing attachment file " + kImageA;
    QTest::newRow("html without embedded text") << "html" << "Import failed: HTML file missing embedded markdown";
    QTest::newRow("page path climbing out") << "climb" << "Import failed: invalid page path";
    QTest::newRow("page via linked folder") << "linkfolder" << "Import failed: invalid page path";
    QTest::newRow("image linked outside") << "linkimage" << "Import failed: invalid attachment path";
    QTest::newRow("older folder html without text") << "legacy" << "Import failed: HTML file missing embedded markdown";
}

// Starts from a source that would import and breaks one thing for each kind. The store already
// holds a notebook, so that a replace which deletes first and checks later is noticed.
void TestExportImport::badSourceWithReplaceChangesNothing()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QTemporaryDir source;
    // A folder beside the source that an import must not reach. Its files hold a marker word,
    // which would show if they were changed.
    QTemporaryDir outside;
    writeAll(outside.filePath(QStringLiteral("secret.md")), "sentinel");
    writeAll(outside.filePath(QStringLiteral("secret.png")), "sentinel");
    // An HTML page carries its Markdown in a textarea with this id. The import reads the text from
    // there and not from the visible HTML.
    const QByteArray page = "<textarea id=\"vorn-markdown\">ok</textarea>";
    QJsonArray pages{QJsonObject{{QStringLiteral("pageId"), QStringLiteral("0a1b2c3d-0000-4000-8000-000000000001")},
                                 {QStringLiteral("notebookId"), QStringLiteral("0a1b2c3d-0000-4000-8000-000000000002")},
                                 {QStringLiteral("title"), QStringLiteral("P")},
                                 {QStringLiteral("file"), QStringLiteral("N/P.html")}}};
    QJsonArray attachments;
    writeAll(source.filePath(QStringLiteral("N/P.html")), page);
    QString format = QStringLiteral("html");
    if (kind == QLatin1String("attachment")) {
        // The entry is in order, but the file it names is never written.
        attachments.append(QJsonObject{{QStringLiteral("attachmentId"), kImageA}, {QStringLiteral("mimeType"), QStringLiteral("image/png")},
                                       {QStringLiteral("file"), QStringLiteral("N/attachments/%1.png").arg(kImageA)}});
    } else if (kind == QLatin1String("html")) {
        // Overwrites the good page written above with one that has no textarea.
        writeAll(source.filePath(QStringLiteral("N/P.html")), "<p>no text</p>");
    } else if (kind == QLatin1String("climb")) {
        QJsonObject p = pages.at(0).toObject();
        // From the source folder this path goes into "N" and then up twice, which ends one level
        // above the source. Reading elements from a QJsonArray gives copies, so the changed page
        // has to be put back.
        p.insert(QStringLiteral("file"), QStringLiteral("N/../../outside.md"));
        pages = QJsonArray{p};
    } else if (kind == QLatin1String("linkfolder")) {
        // The path "L/secret.md" contains no "..", so looking at its text isn't enough. It must be
        // refused for where the link leads.
        QVERIFY(QFile::link(outside.path(), source.filePath(QStringLiteral("L"))));
        QJsonObject p = pages.at(0).toObject();
        p.insert(QStringLiteral("file"), QStringLiteral("L/secret.md"));
        pages = QJsonArray{p};
        // The linked file is Markdown, so the format has to match; otherwise the message about
        // embedded text could come instead.
        format = QStringLiteral("markdown");
    } else if (kind == QLatin1String("linkimage")) {
        // Here the folders are real and the file itself is the link, so checking the folder alone
        // would miss it.
        QDir().mkpath(source.filePath(QStringLiteral("N/attachments")));
        QVERIFY(QFile::link(outside.filePath(QStringLiteral("secret.png")), source.filePath(QStringLiteral("N/attachments/%1.png").arg(kImageA))));
        attachments.append(QJsonObject{{QStringLiteral("attachmentId"), kImageA}, {QStringLiteral("mimeType"), QStringLiteral("image/png")},
                                       {QStringLiteral("file"), QStringLiteral("N/attachments/%1.png").arg(kImageA)}});
    }
    if (kind != QLatin1String("legacy")) {
        const QJsonObject manifest{{QStringLiteral("format"), format},
                                   {QStringLiteral("notebooks"), QJsonArray{QJsonObject{{QStringLiteral("notebookId"), QStringLiteral("0a1b2c3d-0000-4000-8000-000000000002")},
                                                                                        {QStringLiteral("name"), QStringLiteral("N")}}}},
                                   {QStringLiteral("pages"), pages},
                                   {QStringLiteral("attachments"), attachments}};
        // The legacy kind gets no manifest, because a folder without one is what it tests.
        writeAll(source.filePath(QStringLiteral("vorn-export.json")), QJsonDocument(manifest).toJson());
    } else {
        // A good page next to a bad one: the fault in "Zed" must also keep the page in
        // "Work_1a2b3c4d" out of the store.
        writeAll(source.filePath(QStringLiteral("Work_1a2b3c4d/good.html")), page);
        writeAll(source.filePath(QStringLiteral("Zed/bad.html")), "<p>none</p>");
    }

    TestStore store;
    QVERIFY(store.ready);
    const QString nb = store->createNotebook(QStringLiteral("Precious"));
    makePage(store, QStringLiteral("Keep"), QString(), nb, 0, 0, QStringLiteral("keep"));
    const int pagesBefore = store.count(QStringLiteral("pages"));
    const int notebooksBefore = store.count(QStringLiteral("notebooks"));
    QSignalSpy errors(&*store, &vorn::ui::DataStore::error);
    // The legacy kind names its format, since "auto" would stop earlier for lack of a manifest.
    QVERIFY(!store->importNotebooks(QUrl::fromLocalFile(source.path()), kind == QLatin1String("legacy") ? QStringLiteral("html") : QStringLiteral("auto"), true));
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().toString(), message);
    QCOMPARE(store.count(QStringLiteral("pages")), pagesBefore);
    QCOMPARE(store.count(QStringLiteral("notebooks")), notebooksBefore);
    QCOMPARE(store->getNotebook(nb).value(QStringLiteral("name")).toString(), QStringLiteral("Precious"));
    // The store had no attachments before, so a picture copied ahead of the failure would show
    // here.
    QCOMPARE(store.count(QStringLiteral("attachments")), 0);
    QCOMPARE(readAll(outside.filePath(QStringLiteral("secret.md"))), QByteArray("sentinel"));
}

// Ids from a manifest can hold anything, here path separators and steps upwards. The import must
// succeed, but under ids of its own, with the references between pages still leading to the right
// rows.
void TestExportImport::hostileIdsAreReplaced()
{
    QTemporaryDir source;
    QTemporaryDir outside;
    // The picture reference in the text climbs as well, and it matches no entry of the manifest.
    writeAll(source.filePath(QStringLiteral("N/a.md")), "![x](attachments/../../evil.png)");
    writeAll(source.filePath(QStringLiteral("N/b.md")), "b");
    writeAll(source.filePath(QStringLiteral("N/attachments/img.png")), "IMG");
    // Page A names "b/x" as its parent and page B names "../../a", so each is the other's parent.
    // The ids of notebook, pages and attachment all contain a slash.
    const QJsonObject manifest{
        {QStringLiteral("format"), QStringLiteral("markdown")},
        {QStringLiteral("notebooks"), QJsonArray{QJsonObject{{QStringLiteral("notebookId"), QStringLiteral("../nb")}, {QStringLiteral("name"), QStringLiteral("N")}}}},
        {QStringLiteral("pages"),
         QJsonArray{QJsonObject{{QStringLiteral("pageId"), QStringLiteral("../../a")}, {QStringLiteral("notebookId"), QStringLiteral("../nb")},
                                {QStringLiteral("title"), QStringLiteral("A")}, {QStringLiteral("file"), QStringLiteral("N/a.md")},
                                {QStringLiteral("parentId"), QStringLiteral("b/x")}},
                    QJsonObject{{QStringLiteral("pageId"), QStringLiteral("b/x")}, {QStringLiteral("notebookId"), QStringLiteral("../nb")},
                                {QStringLiteral("title"), QStringLiteral("B")}, {QStringLiteral("file"), QStringLiteral("N/b.md")},
                                {QStringLiteral("parentId"), QStringLiteral("../../a")}}}},
        {QStringLiteral("attachments"),
         QJsonArray{QJsonObject{{QStringLiteral("attachmentId"), QStringLiteral("../../../escape")}, {QStringLiteral("mimeType"), QStringLiteral("image/png")},
                                {QStringLiteral("file"), QStringLiteral("N/attachments/img.png")}}}}};
    writeAll(source.filePath(QStringLiteral("vorn-export.json")), QJsonDocument(manifest).toJson());

    TestStore store;
    QVERIFY(store.ready);
    QSignalSpy errors(&*store, &vorn::ui::DataStore::error);
    QVERIFY2(store->importNotebooks(QUrl::fromLocalFile(source.path()), QStringLiteral("auto"), true),
             errors.isEmpty() ? "" : qPrintable(errors.first().first().toString()));
    QSqlQuery q = store.exec(QStringLiteral("SELECT id, notebook_id, parent_id, depth FROM pages WHERE title IN ('A', 'B')"));
    int seen = 0;
    int top = 0;
    while (q.next()) {
        ++seen;
        // 36 characters is the length of a UUID in its usual form with hyphens.
        QCOMPARE(q.value(0).toString().size(), 36);
        QVERIFY(!q.value(0).toString().contains(QLatin1Char('/')));
        QVERIFY(!q.value(1).toString().contains(QLatin1Char('/')));
        // An empty parent marks a top page.
        if (q.value(2).toString().isEmpty())
            ++top;
    }
    QCOMPARE(seen, 2);
    // The two pages named each other as parent: the loop is cut once.
    QCOMPARE(top, 1);
    // With the loop cut once, one page is at depth 0 and the other below it at depth 1. The depth
    // must fit the repaired tree.
    QCOMPARE(store.scalar(QStringLiteral("SELECT MAX(depth) FROM pages WHERE title IN ('A', 'B')")).toInt(), 1);
    const QString attachment = store.scalar(QStringLiteral("SELECT id FROM attachments")).toString();
    QVERIFY(!attachment.contains(QLatin1Char('/')));
    QVERIFY(QDir(outside.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    QVERIFY(!QFileInfo::exists(QFileInfo(store.path).absolutePath() + QStringLiteral("/../escape")));
}

// Imports a folder without a manifest, where notebooks, titles and order have to be read from the
// names of folders and files.
void TestExportImport::legacyFolders()
{
    QTemporaryDir source;
    // Three parts of the name are used up: 0003 becomes sort order 3, the underscore in the title
    // becomes a blank, and the ending 1a2b3c4d is dropped, leaving "Weekly review".
    writeAll(source.filePath(QStringLiteral("Work_1a2b3c4d/0003-Weekly_review-1a2b3c4d.md")), "w\r\n");
    writeAll(source.filePath(QStringLiteral("Work_1a2b3c4d/Ideas.md")), QStringLiteral("![i](attachments/%1.png)").arg(kImageA).toUtf8());
    // Only files of the requested format are read, so this HTML file must not become a page.
    writeAll(source.filePath(QStringLiteral("Work_1a2b3c4d/page.html")), "ignored");
    writeAll(source.filePath(QStringLiteral("Work_1a2b3c4d/attachments/%1.png").arg(kImageA)), "IMG");
    // The folder name has no ending to drop and is used whole. Of the file name only the last
    // extension goes, which leaves the title "notes.final".
    writeAll(source.filePath(QStringLiteral("personal/notes.final.md")), "n");
    // Dropping the ending here would leave no name, so the folder name stays as it is. The folder
    // is also empty and still becomes a notebook.
    QDir().mkpath(source.filePath(QStringLiteral("_deadbeef")));
    // Lies beside the notebook folders and so belongs to no notebook.
    writeAll(source.filePath(QStringLiteral("top.md")), "not read");

    TestStore store;
    QVERIFY(store.ready);
    // Takes the name "Work" beforehand, so that the imported notebook has to become "Work (2)"
    // when nothing is replaced.
    store->createNotebook(QStringLiteral("Work"));
    QSignalSpy errors(&*store, &vorn::ui::DataStore::error);
    QVERIFY2(store->importNotebooks(QUrl::fromLocalFile(source.path()), QStringLiteral("markdown"), false),
             errors.isEmpty() ? "" : qPrintable(errors.first().first().toString()));
    QStringList names;
    for (const QVariant& n : store->getAllNotebooks())
        names.append(n.toMap().value(QStringLiteral("name")).toString());
    QVERIFY(names.contains(QStringLiteral("Work (2)")));
    QVERIFY(names.contains(QStringLiteral("personal")));
    QVERIFY(names.contains(QStringLiteral("_deadbeef")));
    QCOMPARE(store.scalar(QStringLiteral("SELECT sort_order FROM pages WHERE title = 'Weekly review'")).toInt(), 3);
    // The file holds CR LF and the page a single line feed. Without a manifest line ends are
    // evened out, unlike in the round trips, where CR LF is kept.
    QCOMPARE(store.scalar(QStringLiteral("SELECT content_markdown FROM pages WHERE title = 'Weekly review'")).toString(), QStringLiteral("w\n"));
    QCOMPARE(store.count(QStringLiteral("pages"), QStringLiteral("title = 'notes.final'")), 1);
    QCOMPARE(store.count(QStringLiteral("pages"), QStringLiteral("title = 'top' OR title = 'page'")), 0);
    const QString attachment = store.scalar(QStringLiteral("SELECT id FROM attachments")).toString();
    // Without replace the attachment gets a new id, although its file name is a usable one.
    QVERIFY(attachment != kImageA);
    // The text must name the new id, not the one in the file name.
    QCOMPARE(store.scalar(QStringLiteral("SELECT content_markdown FROM pages WHERE title = 'Ideas'")).toString(),
             QStringLiteral("![i](image://attachments/%1)").arg(attachment));
    // Counts imported pages that aren't waiting to be sent to peers; there must be none.
    QCOMPARE(store.count(QStringLiteral("pages"), QStringLiteral("id NOT IN (SELECT page_id FROM pending_page_sync) AND notebook_id IN "
                                                        "(SELECT id FROM notebooks WHERE name IN ('Work (2)', 'personal'))")), 0);
}

void TestExportImport::closedStoreIsRefused()
{
    TestStore store;
    QVERIFY(store.ready);
    store->closeDatabase();
    QTemporaryDir dir;
    QSignalSpy errors(&*store, &vorn::ui::DataStore::error);
    // Both calls have valid folders and formats, so the closed database is the only fault of the
    // export.
    QVERIFY(!store->exportNotebooks({}, QUrl::fromLocalFile(dir.path()), QStringLiteral("markdown")));
    // The folder has no manifest, which "auto" would complain about. The message expected below
    // shows that the database is checked first.
    QVERIFY(!store->importNotebooks(QUrl::fromLocalFile(dir.path()), QStringLiteral("auto"), true));
    QCOMPARE(errors.count(), 2);
    QCOMPARE(errors.at(0).first().toString(), QStringLiteral("Export failed: database not initialized"));
    QCOMPARE(errors.at(1).first().toString(), QStringLiteral("Import failed: database not initialized"));
    // A refused export must not have made a folder or a manifest.
    QVERIFY(QDir(dir.path()).isEmpty());
}

// Faults that show up at different stages, from the manifest through the page files to the storing
// of attachments. Messages are compared by their beginning, so those that go on with an id or a
// path that can vary are cut short here.
void TestExportImport::failedImportChangesNothing_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("message");
    const QString unreadable = QStringLiteral("export_unreadable_attachment");
    // The id of the attachment whose file the kinds "unreadable" and "huge" tamper with.
    const QString b = QStringLiteral("5a1b2c3d-0000-4000-8000-00000000000b");
    QTest::newRow("unreadable attachment") << unreadable << "unreadable" << "auto"
                                           << "Import failed: missing attachment file " + b;
    QTest::newRow("attachment above the limit") << unreadable << "huge" << "auto"
                                                << "Import failed: attachment file " + b + " is larger than 2 GiB";
    QTest::newRow("attachments folder not writable") << unreadable << "nowrite" << "auto"
                                                     << "Import failed: could not store attachment ";
    // The limit of 1000 bytes is set on the test's own connection, so a file of 2000 bytes is
    // enough to exceed it.
    QTest::newRow("page larger than a page can hold") << unreadable << "limit" << "auto"
                                                      << "Import failed: page file Work/Note.md is larger than 1000 bytes";
    QTest::newRow("pages an object") << "export_damaged_manifest" << "" << "auto"
                                     << "Import failed: invalid vorn-export.json: \"pages\" is not a list";
    QTest::newRow("file a number") << unreadable << "filenumber" << "auto"
                                   << "Import failed: invalid vorn-export.json: \"file\" of an entry of \"pages\" is not a text";
    QTest::newRow("notebooks a string") << unreadable << "notebookstring" << "auto"
                                        << "Import failed: invalid vorn-export.json: \"notebooks\" is not a list";
    QTest::newRow("page of an unlisted notebook") << unreadable << "nonotebooks" << "auto"
                                                  << "Import failed: invalid vorn-export.json: page ";
    // The fixture is imported with a named format, so the missing manifest isn't the complaint but
    // the lack of notebooks.
    QTest::newRow("folder of photos") << "not_an_export" << "" << "markdown" << "Import failed: no notebooks found in ";
    // A manifest that is well formed but lists nothing. With replace, accepting it would leave the
    // user with an emptied store.
    QTest::newRow("empty manifest") << unreadable << "emptymanifest" << "auto" << "Import failed: no notebooks found in ";
}

// Prepares a source with one fault and a store with data, records the whole state of the store,
// and expects the failed import to leave exactly that state, rows and attachment files alike.
void TestExportImport::failedImportChangesNothing()
{
    QFETCH(QString, fixture);
    QFETCH(QString, kind);
    QFETCH(QString, format);
    QFETCH(QString, message);
    for (const bool replace : {true, false}) {
        // Copied afresh for each round, because several kinds change the files of the source.
        QTemporaryDir work;
        const QString source = copyFixture(work, fixture);
        const QString manifestPath = source + QStringLiteral("/vorn-export.json");
        QJsonObject manifest = manifestAt(source);
        // Changes the manifest in memory and writes it back whole, so that a row differs from the
        // working fixture in one point only.
        auto editManifest = [&](const std::function<void(QJsonObject&)>& edit) {
            edit(manifest);
            writeAll(manifestPath, QJsonDocument(manifest).toJson());
        };
        if (kind == QLatin1String("unreadable")) {
            // The hook makes reading fail for this one file. It's used in place of file
            // permissions, which don't stop a privileged user from reading, and it outlives the
            // round, so it's taken away again after the import.
            vorn::ui::set_import_read_failure_for_tests(
                [](const QString& path) { return path.endsWith(QStringLiteral("00000000000b.png")); });
        } else if (kind == QLatin1String("huge")) {
            QFile huge(source + QStringLiteral("/Work/attachments/5a1b2c3d-0000-4000-8000-00000000000b.png"));
            QVERIFY(huge.open(QIODevice::ReadWrite));
            // One byte above the limit. Growing the file writes no data, so on a file system with
            // sparse files it takes hardly any space; where that isn't possible the row is
            // skipped.
            if (!huge.resize(vorn::ui::max_import_attachment_bytes + 1))
                QSKIP("no sparse files here");
        } else if (kind == QLatin1String("filenumber")) {
            editManifest([](QJsonObject& m) {
                // The array and the page are copies, so the page goes back into the array and the
                // array back into the manifest.
                QJsonArray pages = m.value(QStringLiteral("pages")).toArray();
                QJsonObject page = pages.at(0).toObject();
                page.insert(QStringLiteral("file"), 7);
                pages[0] = page;
                m.insert(QStringLiteral("pages"), pages);
            });
        } else if (kind == QLatin1String("notebookstring")) {
            editManifest([](QJsonObject& m) { m.insert(QStringLiteral("notebooks"), QStringLiteral("Work")); });
        } else if (kind == QLatin1String("nonotebooks")) {
            // The pages stay and still name their notebook, which is now in no list.
            editManifest([](QJsonObject& m) { m.insert(QStringLiteral("notebooks"), QJsonArray()); });
        } else if (kind == QLatin1String("emptymanifest")) {
            editManifest([](QJsonObject& m) {
                for (const char* key : {"notebooks", "pages", "attachments"})
                    m.insert(QLatin1String(key), QJsonArray());
            });
        } else if (kind == QLatin1String("limit")) {
            // Twice the length that the connection will accept for one value.
            writeAll(source + QStringLiteral("/Work/Note.md"), QByteArray(2000, 'x'));
        }

        TestStore store;
        QVERIFY(store.ready);
        const QString nb = store->createNotebook(QStringLiteral("Precious"));
        // The page and its attachment give a replace something to lose in each table and in the
        // folder of files.
        makePage(store, QStringLiteral("Keep"), QString(), nb, 0, 0,
                 QStringLiteral("keep ![k](image://attachments/%1)").arg(kImageA));
        addAttachment(store, kImageA, QStringLiteral("image/png"), QByteArray("KEEP"));
        if (kind == QLatin1String("limit")) {
            // The driver hands out the database connection in a QVariant. The type name is checked
            // before the cast, because data() returns the address of the stored pointer and
            // reading it as another type would be undefined.
            const QVariant handle = store.db().driver()->handle();
            QVERIFY(qstrcmp(handle.typeName(), "sqlite3*") == 0);
            // SQLite keeps this limit per connection, so it has to be set on the one the store
            // itself uses. The page above is saved before it applies.
            sqlite3_limit(*static_cast<sqlite3* const*>(handle.data()), SQLITE_LIMIT_LENGTH, 1000);
        }
        // Taken when the store is fully prepared and before the environment is changed, so any
        // difference later comes from the import.
        const QStringList before = storeState(store);
        // A folder below a regular file cannot be made.
        const QByteArray attachmentsDir = qgetenv("VORN_ATTACHMENTS_DIR");
        if (kind == QLatin1String("nowrite")) {
            writeAll(work.filePath(QStringLiteral("plain-file")), "x");
            qputenv("VORN_ATTACHMENTS_DIR", work.filePath(QStringLiteral("plain-file/attachments")).toUtf8());
        }
        QSignalSpy errors(&*store, &vorn::ui::DataStore::error);
        // The result is kept instead of checked at once: a failing QVERIFY leaves the function,
        // and the folder setting and the read hook must be put back first or later tests would run
        // with them.
        const bool ok = store->importNotebooks(QUrl::fromLocalFile(source), format, replace);
        qputenv("VORN_ATTACHMENTS_DIR", attachmentsDir);
        vorn::ui::set_import_read_failure_for_tests({});
        QVERIFY2(!ok, replace ? "with replace" : "without replace");
        QCOMPARE(errors.count(), 1);
        QVERIFY2(errors.first().first().toString().startsWith(message), qPrintable(errors.first().first().toString()));
        // Covers more than counts do: a row deleted and added again with another id or time would
        // show here as well.
        QCOMPARE(storeState(store), before);
    }
}

void TestExportImport::largePageFilesImport()
{
    QTemporaryDir work;
    const QString source = copyFixture(work, QStringLiteral("export_unreadable_attachment"));
    // A page of 19 MB, larger than any page file limit the import had.
    QByteArray big;
    // Reserved in one go, so that appending hundreds of thousands of lines doesn't move the buffer
    // again and again.
    big.reserve(19 * 1000 * 1000);
    // A line is 32 bytes, of which 6 are the three umlauts, so the loop ends at 19,000,000 bytes
    // after 593,750 lines.
    while (big.size() < 19 * 1000 * 1000)
        big += "A line of a large page, \xc3\xa4\xc3\xb6\xc3\xbc.\n";
    writeAll(source + QStringLiteral("/Work/Note.md"), big);
    TestStore store;
    QVERIFY(store.ready);
    QSignalSpy errors(&*store, &vorn::ui::DataStore::error);
    QVERIFY2(store->importNotebooks(QUrl::fromLocalFile(source), QStringLiteral("auto"), true),
             errors.isEmpty() ? "" : qPrintable(errors.first().first().toString()));
    // Compared as UTF-8 bytes over the whole length, so text cut short or a lost final line feed
    // is noticed.
    QCOMPARE(store.scalar(QStringLiteral("SELECT content_markdown FROM pages WHERE title = 'Note'")).toString().toUtf8(), big);
}

// HTML needs its own row because the Markdown has to pass through escaping in the textarea, where
// line ends and special characters could be changed.
void TestExportImport::roundTripIsByteExact_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("markdown") << "markdown";
    QTest::newRow("html") << "html";
}

namespace {

// The text is held as UTF-8 bytes, so that line ends and accents are compared exactly.
struct PageRecord {
    QString notebook;
    QString path;
    int depth;
    int sortOrder;
    QByteArray text;
};

// Every page by notebook name and title path, with its text as stored;
// `ids` maps the ids of this store to the names they are compared by.
QMap<QString, PageRecord> pagesOf(TestStore& store, const QHash<QString, QString>& ids = {})
{
    // The join leaves out pages that belong to no notebook; loosePages covers those.
    QSqlQuery q = store.exec(QStringLiteral("SELECT p.id, p.title, p.parent_id, p.depth, p.sort_order, p.content_markdown, "
                                            "n.name FROM pages p JOIN notebooks n ON n.id = p.notebook_id"));
    QHash<QString, QStringList> rows;
    while (q.next())
        rows.insert(q.value(0).toString(), {q.value(1).toString(), q.value(2).toString(), q.value(3).toString(),
                                            q.value(4).toString(), q.value(5).toString(), q.value(6).toString()});
    QMap<QString, PageRecord> out;
    for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
        QString path = it.value().at(0);
        // Puts the titles of the parents in front until the top page is reached. It has no step
        // limit, so it's meant for trees without loops.
        for (QString parent = it.value().at(1); !parent.isEmpty() && rows.contains(parent); parent = rows.value(parent).at(1))
            path = rows.value(parent).at(0) + QLatin1Char('/') + path;
        QString text = it.value().at(4);
        // Without a map of ids the text stays as stored.
        for (auto id = ids.cbegin(); id != ids.cend(); ++id)
            text.replace(id.key(), id.value());
        const PageRecord record{it.value().at(5), path, it.value().at(2).toInt(), it.value().at(3).toInt(), text.toUtf8()};
        // The key has the form "notebook:Top/Child". Pages with the same notebook and path would
        // overwrite each other, so the titles in a test must be distinct.
        out.insert(record.notebook + QLatin1Char(':') + path, record);
    }
    return out;
}

} // namespace

// Stricter than roundTrip: two named notebooks, a picture shared between them, links across them
// and texts with awkward line ends. With replace everything must be equal, ids included. Without
// it, ids are mapped back before comparing.
void TestExportImport::roundTripIsByteExact()
{
    QFETCH(QString, format);
    const QString imageB = QStringLiteral("0a1b2c3d-0000-4000-8000-00000000000c");
    // Has the form of an exported picture's path but belongs to no attachment. As plain text in a
    // page it must not be rewritten.
    const QString plainPath = QStringLiteral("attachments/9f9f9f9f-0000-4000-8000-000000000000.png");
    QTemporaryDir out;
    QMap<QString, PageRecord> original;
    QMap<QByteArray, QString> attachmentsByBytes;
    QVariantList notebookIds;
    {
        TestStore store;
        QVERIFY(store.ready);
        // The bytes of both pictures aren't valid UTF-8, so treating them as text anywhere on the
        // way would damage them. They also differ, which lets the test tell the pictures apart by
        // content.
        addAttachment(store, kImageA, QStringLiteral("image/png"), QByteArray("\x89PNG shared"));
        addAttachment(store, imageB, QStringLiteral("image/jpeg"), QByteArray("\xff\xd8 only here"));
        const QString work = store->createNotebook(QString::fromUtf8("Arbeit \xe2\x9c\x93 \xc3\x9cbung"));
        const QString other = store->createNotebook(QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac Notes"));
        // One page with most of the Markdown the export might disturb: a path inside a code block,
        // a picture address in angle brackets with a title, a table, and no line feed at the end.
        const QString top = makePage(store, QString::fromUtf8("Alles \xc3\xbc" "ber \xc3\x84rger"), QString(), work, 0, 0,
                                     QStringLiteral("# Heading\n\nParagraph *em* **strong** `code`\n\n- bullet\n  - nested\n"
                                                    "1. one\n2. two\n\n- [ ] open\n- [x] done\n\n> quote\n\n"
                                                    "```cpp\nint main() { return 0; } // attachments/x.png\n```\n\n"
                                                    "| a | b |\n| --- | --- |\n| 1 | 2 |\n\n---\n\n"
                                                    "![shared](image://attachments/%1) ![b](<image://attachments/%2> \"t\")\n"
                                                    "Plain text: %3 stays.")
                                         .arg(kImageA, imageB, plainPath));
        // Ends with CR LF, so the import must take off only the line feed that the export added
        // and not the page's own.
        const QString child = makePage(store, QStringLiteral("Child"), top, work, 1, 1, QStringLiteral("line one\r\nline two\r\n"));
        makePage(store, QStringLiteral("Empty"), child, work, 2, 2, QString());
        // A carriage return on its own must not be turned into a line feed, either in the middle
        // or at the end.
        makePage(store, QStringLiteral("Lone CR"), QString(), work, 0, 3, QStringLiteral("a\rb\r"));
        // Shows the shared picture from another notebook and links to a page there. The text ends
        // with two line feeds, both of which belong to it.
        makePage(store, QStringLiteral("Elsewhere"), QString(), other, 0, 0,
                 QStringLiteral("![again](image://attachments/%1)\n[back](vorn://page/%2)\n\n").arg(kImageA, top));
        // Takes in all notebooks, including the one a fresh store begins with. With replace the
        // imported store can then be compared with the original in full.
        for (const QVariant& n : store->getAllNotebooks())
            notebookIds.append(n.toMap().value(QStringLiteral("notebookId")));
        QVERIFY(store->exportNotebooks(notebookIds, QUrl::fromLocalFile(out.path()), format, true));
        original = pagesOf(store);
        QSqlQuery a = store.exec(QStringLiteral("SELECT id FROM attachments"));
        // Keyed by content, because ids can change on import while the bytes can't.
        while (a.next())
            attachmentsByBytes.insert(readAll(store.dir.filePath(QStringLiteral("attachments/") + a.value(0).toString())),
                                      a.value(0).toString());
    }
    // Two pictures with equal bytes would fall together into one entry and make the checks below
    // worthless.
    QCOMPARE(attachmentsByBytes.size(), 2);

    for (const bool replace : {true, false}) {
        TestStore store;
        QVERIFY(store.ready);
        QSignalSpy errors(&*store, &vorn::ui::DataStore::error);
        QVERIFY2(store->importNotebooks(QUrl::fromLocalFile(out.path()), QStringLiteral("auto"), replace),
                 errors.isEmpty() ? "" : qPrintable(errors.first().first().toString()));
        // One attachment id in, one out, whatever the number of notebooks
        // that show it; the bytes unchanged.
        QCOMPARE(store.count(QStringLiteral("attachments")), 2);
        // Leads from the id a picture has in this store to the id it had in the original one.
        QHash<QString, QString> ids;
        QSqlQuery a = store.exec(QStringLiteral("SELECT id FROM attachments"));
        while (a.next()) {
            const QByteArray bytes = readAll(store.dir.filePath(QStringLiteral("attachments/") + a.value(0).toString()));
            QVERIFY2(attachmentsByBytes.contains(bytes), qPrintable(a.value(0).toString()));
            // With replace the id itself must be the old one, not just the bytes.
            if (replace)
                QCOMPARE(a.value(0).toString(), attachmentsByBytes.value(bytes));
            ids.insert(a.value(0).toString(), attachmentsByBytes.value(bytes));
        }
        const QMap<QString, PageRecord> imported = pagesOf(store);
        if (replace) {
            // The same keys mean the same notebooks and title paths, with no page too many or too
            // few.
            QCOMPARE(imported.keys(), original.keys());
            for (auto it = original.cbegin(); it != original.cend(); ++it) {
                const PageRecord& got = imported.value(it.key());
                QCOMPARE(got.text, it.value().text);
                QCOMPARE(got.depth, it.value().depth);
                QCOMPARE(got.sortOrder, it.value().sortOrder);
            }
            // The same store exports the same folder.
            QTemporaryDir again;
            // Uses the notebook ids of the first store, which works because a replace keeps them.
            QVERIFY(store->exportNotebooks(notebookIds, QUrl::fromLocalFile(again.path()), format, true));
            // Compares file names and bytes, the manifest included. Nothing in an export may
            // therefore depend on the time, the folder or the order in which rows were added.
            QCOMPARE(snapshot(again.path()), snapshot(out.path()));
        } else {
            // Beside the fresh store's own notebook: every exported page
            // once more, its text the same once ids are named back.
            int compared = 0;
            for (auto it = original.cbegin(); it != original.cend(); ++it) {
                QString key = it.key();
                // The fresh store already has a notebook of this name, so the imported one is
                // numbered. The other two names are free and stay as they are.
                if (it.value().notebook == QLatin1String("My Notebook"))
                    key.replace(0, int(QStringLiteral("My Notebook").size()), QStringLiteral("My Notebook (2)"));
                QVERIFY2(imported.contains(key), qPrintable(key));
                QByteArray text = imported.value(key).text;
                // Puts the original attachment ids back into the text. Page ids aren't in this map
                // and are handled by the pattern below.
                for (auto id = ids.cbegin(); id != ids.cend(); ++id)
                    text.replace(id.key().toUtf8(), id.value().toUtf8());
                QByteArray expected = it.value().text;
                // Page links name the new page: compare without ids.
                static const QRegularExpression link(QStringLiteral("vorn://page/[0-9a-fA-F-]{36}"));
                // Each page link is reduced to the same word on both sides, so this shows that the
                // links are still there but not where they lead. That they reach the right page is
                // checked in roundTrip.
                const QByteArray a = QString::fromUtf8(text).replace(link, QStringLiteral("vorn://page/ID")).toUtf8();
                const QByteArray b = QString::fromUtf8(expected).replace(link, QStringLiteral("vorn://page/ID")).toUtf8();
                QCOMPARE(a, b);
                QCOMPARE(imported.value(key).depth, it.value().depth);
                QCOMPARE(imported.value(key).sortOrder, it.value().sortOrder);
                ++compared;
            }
            // Confirms that the loop went through all the exported pages.
            QCOMPARE(compared, original.size());
        }
    }
}

namespace {

// The pages of no notebook, every column a round trip keeps, by id.
QStringList loosePages(TestStore& store)
{
    QStringList rows;
    // Belonging to no notebook is stored as an empty text, so the pages are selected by that
    // value.
    QSqlQuery q = store.exec(QStringLiteral("SELECT id, notebook_id, title, parent_id, depth, sort_order, "
                                            "content_markdown FROM pages WHERE notebook_id = '' ORDER BY id"));
    while (q.next()) {
        QStringList row;
        // The 7 is the number of columns in the query above, so the two have to be changed
        // together.
        for (int i = 0; i < 7; ++i)
            row.append(q.value(i).toString());
        rows.append(row.join(QLatin1Char('|')));
    }
    return rows;
}

} // namespace

void TestExportImport::pagesOfNoNotebookSurviveExportAndReplace_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("markdown") << "markdown";
    QTest::newRow("html") << "html";
}

// Pages can be left without a notebook. An export has to include them, the manifest has to mark
// them as such, and a replace has to bring them back under the same ids instead of losing them or
// inventing a notebook for them.
void TestExportImport::pagesOfNoNotebookSurviveExportAndReplace()
{
    QFETCH(QString, format);
    const QByteArray imageBytes("\x89PNG\r\n\x1a\n loose image \x00\xff");
    QTemporaryDir out;
    QStringList original;
    QString looseId;
    QString childId;
    // Has CR LF inside and no line feed at the end, so it must come back unchanged in both
    // respects.
    const QString text = QStringLiteral("Kept ![pic](image://attachments/%1) text\r\nno final line feed").arg(kImageA);
    {
        TestStore store;
        QVERIFY(store.ready);
        addAttachment(store, kImageA, QStringLiteral("image/png"), imageBytes);
        // Deleting a notebook without its pages leaves them in no notebook.
        const QString gone = store->createNotebook(QStringLiteral("Gone"));
        // Sort order 4 with no pages before it: the number must be kept, not counted anew from 0.
        looseId = makePage(store, QStringLiteral("Orphan"), QString(), gone, 0, 4, text);
        childId = makePage(store, QStringLiteral("Orphan child"), looseId, gone, 1, 0, QStringLiteral("child\n"));
        store->deleteNotebook(gone, false);
        // Confirms the starting point; without it the rest of the test could pass on pages that
        // still have a notebook.
        QCOMPARE(store.pageColumn(looseId, QStringLiteral("notebook_id")), QString());
        // No notebook is named in the call, and the loose pages must be exported all the same.
        QVERIFY(store->exportNotebooks({}, QUrl::fromLocalFile(out.path()), format, true));
        original = loosePages(store);
    }
    QCOMPARE(original.size(), 2);

    // Listed as pages of no notebook, in a folder no notebook entry names.
    const QJsonObject manifest = manifestAt(out.path());
    // Sets, because the order of the pages in the manifest doesn't matter here.
    QSet<QString> listed;
    QSet<QString> files;
    for (const QJsonValue& v : manifest.value(QStringLiteral("pages")).toArray()) {
        const QJsonObject page = v.toObject();
        // An empty notebook id is the mark of a loose page; entries of other pages are passed
        // over.
        if (page.value(QStringLiteral("notebookId")).toString().isEmpty()) {
            listed.insert(page.value(QStringLiteral("pageId")).toString());
            files.insert(page.value(QStringLiteral("file")).toString());
        }
    }
    QCOMPARE(listed, (QSet<QString>{looseId, childId}));
    // Loose pages need a folder too, and the manifest names it in a field of its own, since there
    // is no notebook entry that could.
    const QString folder = manifest.value(QStringLiteral("looseNotesFolder")).toString();
    QVERIFY(!folder.isEmpty());
    for (const QString& file : files)
        QVERIFY2(file.startsWith(folder + QLatin1Char('/')), qPrintable(file));
    // A notebook entry with an empty id would turn the loose pages into a notebook on import.
    for (const QJsonValue& n : manifest.value(QStringLiteral("notebooks")).toArray())
        QVERIFY(!n.toObject().value(QStringLiteral("notebookId")).toString().isEmpty());
    const QJsonArray attachments = manifest.value(QStringLiteral("attachments")).toArray();
    QCOMPARE(attachments.size(), 1);
    const QString attachmentFile = attachments.at(0).toObject().value(QStringLiteral("file")).toString();
    // The picture goes to the attachments folder beside the pages that show it, here in the folder
    // of the loose pages.
    QCOMPARE(attachmentFile, folder + QStringLiteral("/attachments/") + kImageA + QStringLiteral(".png"));
    QCOMPARE(readAll(out.filePath(attachmentFile)), imageBytes);

    TestStore store;
    QVERIFY(store.ready);
    QSignalSpy errors(&*store, &vorn::ui::DataStore::error);
    QVERIFY2(store->importNotebooks(QUrl::fromLocalFile(out.path()), QStringLiteral("auto"), true),
             errors.isEmpty() ? "" : qPrintable(errors.first().first().toString()));
    // The rows include the page ids and the parent id, so this also shows that the child still
    // hangs below its page.
    QCOMPARE(loosePages(store), original);
    // The deleted notebook must not come back with the pages that were once in it.
    QCOMPARE(store.count(QStringLiteral("notebooks"), QStringLiteral("name = 'Gone'")), 0);
    // In the store the file is named by the id alone; the extension belongs to the export.
    QCOMPARE(readAll(store.dir.filePath(QStringLiteral("attachments/") + kImageA)), imageBytes);
}

// Runs with QCoreApplication only, so exporting and importing, HTML included, has to work without
// a display.
QTEST_GUILESS_MAIN(TestExportImport)
#include "tst_export_import.moc"
