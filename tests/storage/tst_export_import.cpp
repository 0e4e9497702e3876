// Export folders and their import: nothing of the user's overwritten, trees, images, links and texts survive a round trip, hostile or bad sources change nothing.

#include "DataStore.h"
#include "pages_test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using pages_test::TestStore;

namespace {

const QString kImageA = QStringLiteral("0a1b2c3d-0000-4000-8000-00000000000a");
const QString kIcon = QStringLiteral("0a1b2c3d-0000-4000-8000-00000000000b");
const QString kMissing = QStringLiteral("0a1b2c3d-0000-4000-8000-0000000000ff");

QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

QJsonObject manifestAt(const QString& folder)
{
    return QJsonDocument::fromJson(readAll(folder + QStringLiteral("/vorn-export.json"))).object();
}

void addAttachment(TestStore& store, const QString& id, const QString& mime, const QByteArray& bytes)
{
    store->applyAttachmentUpdates({QVariantMap{{QStringLiteral("attachmentId"), id},
                                               {QStringLiteral("mimeType"), mime},
                                               {QStringLiteral("dataBase64"), QString::fromLatin1(bytes.toBase64())},
                                               {QStringLiteral("updatedAt"), QStringLiteral("2024-01-01 00:00:00.000")}}});
}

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

QList<TreeRow> treeOf(TestStore& store, const QString& notebookName)
{
    QSqlQuery q = store.exec(QStringLiteral("SELECT p.id, p.title, p.parent_id, p.depth, p.sort_order, p.content_markdown "
                                            "FROM pages p JOIN notebooks n ON n.id = p.notebook_id WHERE n.name = ?"),
                             {notebookName});
    QHash<QString, QStringList> rows;
    while (q.next())
        rows.insert(q.value(0).toString(), {q.value(1).toString(), q.value(2).toString(), q.value(3).toString(),
                                            q.value(4).toString(), q.value(5).toString()});
    QList<TreeRow> out;
    for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
        QString path = it.value().at(0);
        QString parent = it.value().at(1);
        int guard = 0;
        while (!parent.isEmpty() && rows.contains(parent) && ++guard < 100) {
            path = rows.value(parent).at(0) + QLatin1Char('/') + path;
            parent = rows.value(parent).at(1);
        }
        out.append({path, it.value().at(2).toInt(), it.value().at(3).toInt(), it.value().at(4)});
    }
    std::sort(out.begin(), out.end(), [](const TreeRow& a, const TreeRow& b) { return a.path < b.path; });
    return out;
}

// Every file below `folder`, as relative path and bytes.
QMap<QString, QByteArray> snapshot(const QString& folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), readAll(path));
    }
    return files;
}

} // namespace

class TestExportImport : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { pages_test::prepareEnvironment(); }

    void exportNamesAreSafeAndNeverReplaceUserFiles();
    void reExportReplacesOnlyItsOwnFiles();
    void exportSkipsMissingAttachments();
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
};

void TestExportImport::exportNamesAreSafeAndNeverReplaceUserFiles()
{
    TestStore store;
    QVERIFY(store.ready);
    QTemporaryDir out;
    // The user's own file where the export would go.
    writeAll(out.filePath(QStringLiteral("Work/Idea.md")), "mine");
    const QString work = store->createNotebook(QStringLiteral("Work"));
    makePage(store, QStringLiteral("Idea"), QString(), work, 0, 0, QStringLiteral("one"));
    makePage(store, QStringLiteral("idea"), QString(), work, 0, 1, QStringLiteral("two"));
    const QString cjk = QString(300, QChar(0x4E2D));
    makePage(store, cjk, QString(), work, 0, 2, QStringLiteral("long"));
    makePage(store, QStringLiteral("CON"), QString(), work, 0, 3, QStringLiteral("device"));
    makePage(store, QStringLiteral(".."), QString(), work, 0, 4, QString());

    QSignalSpy errors(&*store, &vorn::ui::DataStore::error);
    QVERIFY2(store->exportNotebooks({work}, QUrl::fromLocalFile(out.path()), QStringLiteral(" MD ")),
             errors.isEmpty() ? "" : qPrintable(errors.first().first().toString()));
    QCOMPARE(readAll(out.filePath(QStringLiteral("Work/Idea.md"))), QByteArray("mine"));
    const QJsonObject manifest = manifestAt(out.path());
    QCOMPARE(manifest.value(QStringLiteral("format")).toString(), QStringLiteral("markdown"));
    QCOMPARE(manifest.value(QStringLiteral("notebooks")).toArray().at(0).toObject().value(QStringLiteral("folder")).toString(),
             QStringLiteral("Work (2)"));
    QStringList files;
    for (const QJsonValue& v : manifest.value(QStringLiteral("pages")).toArray())
        files.append(v.toObject().value(QStringLiteral("file")).toString());
    QCOMPARE(files.size(), 5);
    QCOMPARE(files.at(0), QStringLiteral("Work (2)/Idea.md"));
    QCOMPARE(files.at(1), QStringLiteral("Work (2)/idea (2).md"));
    QVERIFY(QFileInfo(files.at(2)).completeBaseName().toUtf8().size() <= 120);
    QVERIFY(files.at(2).startsWith(QStringLiteral("Work (2)/") + QString(40, QChar(0x4E2D))));
    QCOMPARE(files.at(3), QStringLiteral("Work (2)/CON_.md"));
    QCOMPARE(files.at(4), QStringLiteral("Work (2)/Untitled.md"));
    for (const QString& f : files)
        QVERIFY2(QFileInfo::exists(out.filePath(f)), qPrintable(f));
    QCOMPARE(readAll(out.filePath(files.at(4))), QByteArray("\n"));
    QCOMPARE(readAll(out.filePath(files.at(0))), QByteArray("one\n"));
}

void TestExportImport::reExportReplacesOnlyItsOwnFiles()
{
    TestStore store;
    QVERIFY(store.ready);
    QTemporaryDir out;
    const QString work = store->createNotebook(QStringLiteral("Work"));
    const QString page = makePage(store, QStringLiteral("Idea"), QString(), work, 0, 0, QStringLiteral("first"));
    QVERIFY(store->exportNotebooks({work}, QUrl::fromLocalFile(out.path()), QStringLiteral("markdown")));
    writeAll(out.filePath(QStringLiteral("Work/Notes.md")), "user file");
    makePage(store, QStringLiteral("Notes"), QString(), work, 0, 1, QStringLiteral("ours"));
    store->savePageContentMarkdown(page, QStringLiteral("second"));
    QVERIFY(store->exportNotebooks({work}, QUrl::fromLocalFile(out.path()), QStringLiteral("markdown")));
    QCOMPARE(readAll(out.filePath(QStringLiteral("Work/Idea.md"))), QByteArray("second\n"));
    QCOMPARE(readAll(out.filePath(QStringLiteral("Work/Notes.md"))), QByteArray("user file"));
    QCOMPARE(readAll(out.filePath(QStringLiteral("Work/Notes (2).md"))), QByteArray("ours\n"));
    QVERIFY(!QFileInfo::exists(out.filePath(QStringLiteral("Work (2)"))));
}

void TestExportImport::exportSkipsMissingAttachments()
{
    TestStore store;
    QVERIFY(store.ready);
    QTemporaryDir out;
    addAttachment(store, kImageA, QStringLiteral("image/png"), QByteArray("PNGDATA"));
    const QString work = store->createNotebook(QStringLiteral("Pics"));
    const QString text = QStringLiteral("![a](image://attachments/%1)\n\n![b](image://attachments/%2)\n").arg(kImageA, kMissing);
    makePage(store, QStringLiteral("Gallery"), QString(), work, 0, 0, text);
    QVERIFY(store->exportNotebooks({work}, QUrl::fromLocalFile(out.path()), QStringLiteral("html"), true));
    const QJsonArray attachments = manifestAt(out.path()).value(QStringLiteral("attachments")).toArray();
    QCOMPARE(attachments.size(), 1);
    QCOMPARE(readAll(out.filePath(QStringLiteral("Pics/attachments/%1.png").arg(kImageA))), QByteArray("PNGDATA"));
    const QString html = QString::fromUtf8(readAll(out.filePath(QStringLiteral("Pics/Gallery.html"))));
    QVERIFY2(html.contains(QStringLiteral("src=\"attachments/%1.png\"").arg(kImageA)), qPrintable(html));
    QVERIFY(html.contains(QStringLiteral("image://attachments/%1").arg(kMissing)));
}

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
    QVERIFY(!store->exportNotebooks({}, destination, format, true));
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().toString(), message);
}

void TestExportImport::roundTrip_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("markdown") << "markdown";
    QTest::newRow("html") << "html";
}

void TestExportImport::roundTrip()
{
    QFETCH(QString, format);
    const bool html = format == QLatin1String("html");
    QTemporaryDir out;
    QList<TreeRow> original;
    {
        TestStore store;
        QVERIFY(store.ready);
        addAttachment(store, kImageA, QStringLiteral("image/png"), QByteArray("PNG-A"));
        addAttachment(store, kIcon, QStringLiteral("image/x-icon"), QByteArray("ICON"));
        const QString nb = store->createNotebook(QStringLiteral("Tree"));
        const QString top = makePage(store, QStringLiteral("Top"), QString(), nb, 0, 0, QStringLiteral("top\r\ntext"));
        const QString second = makePage(store, QStringLiteral("Second"), top, nb, 1, 1, QStringLiteral("b"));
        makePage(store, QStringLiteral("First"), top, nb, 1, 0, QStringLiteral("a"));
        const QString third = makePage(store, QStringLiteral("Third"), second, nb, 2, 0, QStringLiteral("c"));
        makePage(store, QStringLiteral("Fourth"), third, nb, 3, 0,
                 QStringLiteral("![i](image://attachments/%1) ![c](image://attachments/%2)\n[up](vorn://page/%3)\n")
                     .arg(kImageA, kIcon, top));
        QVERIFY(store->exportNotebooks({nb}, QUrl::fromLocalFile(out.path()), format, true));
        original = treeOf(store, QStringLiteral("Tree"));
    }
    QCOMPARE(original.size(), 5);
    auto expectedText = [html](QString text) {
        if (!html) {
            text.remove(QLatin1Char('\r'));
            if (!text.endsWith(QLatin1Char('\n')))
                text += QLatin1Char('\n');
        }
        return text;
    };

    for (const bool replace : {true, false}) {
        TestStore store;
        QVERIFY(store.ready);
        QSignalSpy errors(&*store, &vorn::ui::DataStore::error);
        QVERIFY2(store->importNotebooks(QUrl::fromLocalFile(out.path()), QStringLiteral("auto"), replace),
                 errors.isEmpty() ? "" : qPrintable(errors.first().first().toString()));
        const QList<TreeRow> imported = treeOf(store, QStringLiteral("Tree"));
        QCOMPARE(imported.size(), original.size());
        QHash<QString, QString> idsByTitle;
        QSqlQuery q = store.exec(QStringLiteral("SELECT title, id FROM pages"));
        while (q.next())
            idsByTitle.insert(q.value(0).toString(), q.value(1).toString());
        for (qsizetype i = 0; i < imported.size(); ++i) {
            QCOMPARE(imported[i].path, original[i].path);
            QCOMPARE(imported[i].depth, original[i].depth);
            QCOMPARE(imported[i].sortOrder, original[i].sortOrder);
            if (!imported[i].path.endsWith(QStringLiteral("Fourth")))
                QCOMPARE(imported[i].text, expectedText(original[i].text));
        }
        // The deepest page's images and link point at this store's rows.
        const QString fourth = store.pageColumn(idsByTitle.value(QStringLiteral("Fourth")), QStringLiteral("content_markdown"));
        QVERIFY2(fourth.contains(QStringLiteral("vorn://page/") + idsByTitle.value(QStringLiteral("Top"))), qPrintable(fourth));
        QCOMPARE(store.count(QStringLiteral("attachments")), 2);
        QSqlQuery a = store.exec(QStringLiteral("SELECT id, mime_type FROM attachments"));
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

void TestExportImport::importEntryFailuresChangeNothing_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("message");
    QTest::newRow("pdf") << "" << "pdf" << "Import failed: unsupported format";
    QTest::newRow("web") << "web" << "auto" << "Import failed: source must be a local folder";
    QTest::newRow("missing folder") << "missing" << "auto" << "Import failed: source folder does not exist";
    QTest::newRow("auto without manifest") << "" << "auto" << "Import failed: missing vorn-export.json";
    QTest::newRow("array manifest") << "array" << "markdown" << "Import failed: invalid vorn-export.json";
    QTest::newRow("broken manifest") << "broken" << "" << "Import failed: invalid vorn-export.json";
    QTest::newRow("no format under auto") << "noformat" << "auto" << "Import failed: could not determine format";
    QTest::newRow("pdf in manifest") << "pdfformat" << "markdown" << "Import failed: could not determine format";
}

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
    const QString nb = store->createNotebook(QStringLiteral("Keep me"));
    const int pages = store.count(QStringLiteral("pages"));
    QSignalSpy errors(&*store, &vorn::ui::DataStore::error);
    QVERIFY(!store->importNotebooks(url, format, true));
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().toString(), message);
    QCOMPARE(store->getNotebook(nb).value(QStringLiteral("name")).toString(), QStringLiteral("Keep me"));
    QCOMPARE(store.count(QStringLiteral("pages")), pages);
}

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

void TestExportImport::badSourceWithReplaceChangesNothing()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QTemporaryDir source;
    QTemporaryDir outside;
    writeAll(outside.filePath(QStringLiteral("secret.md")), "sentinel");
    writeAll(outside.filePath(QStringLiteral("secret.png")), "sentinel");
    const QByteArray page = "<textarea id=\"vorn-markdown\">ok</textarea>";
    QJsonArray pages{QJsonObject{{QStringLiteral("pageId"), QStringLiteral("0a1b2c3d-0000-4000-8000-000000000001")},
                                 {QStringLiteral("notebookId"), QStringLiteral("0a1b2c3d-0000-4000-8000-000000000002")},
                                 {QStringLiteral("title"), QStringLiteral("P")},
                                 {QStringLiteral("file"), QStringLiteral("N/P.html")}}};
    QJsonArray attachments;
    writeAll(source.filePath(QStringLiteral("N/P.html")), page);
    QString format = QStringLiteral("html");
    if (kind == QLatin1String("attachment")) {
        attachments.append(QJsonObject{{QStringLiteral("attachmentId"), kImageA}, {QStringLiteral("mimeType"), QStringLiteral("image/png")},
                                       {QStringLiteral("file"), QStringLiteral("N/attachments/%1.png").arg(kImageA)}});
    } else if (kind == QLatin1String("html")) {
        writeAll(source.filePath(QStringLiteral("N/P.html")), "<p>no text</p>");
    } else if (kind == QLatin1String("climb")) {
        QJsonObject p = pages.at(0).toObject();
        p.insert(QStringLiteral("file"), QStringLiteral("N/../../outside.md"));
        pages = QJsonArray{p};
    } else if (kind == QLatin1String("linkfolder")) {
        QVERIFY(QFile::link(outside.path(), source.filePath(QStringLiteral("L"))));
        QJsonObject p = pages.at(0).toObject();
        p.insert(QStringLiteral("file"), QStringLiteral("L/secret.md"));
        pages = QJsonArray{p};
        format = QStringLiteral("markdown");
    } else if (kind == QLatin1String("linkimage")) {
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
        writeAll(source.filePath(QStringLiteral("vorn-export.json")), QJsonDocument(manifest).toJson());
    } else {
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
    QVERIFY(!store->importNotebooks(QUrl::fromLocalFile(source.path()), kind == QLatin1String("legacy") ? QStringLiteral("html") : QStringLiteral("auto"), true));
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().toString(), message);
    QCOMPARE(store.count(QStringLiteral("pages")), pagesBefore);
    QCOMPARE(store.count(QStringLiteral("notebooks")), notebooksBefore);
    QCOMPARE(store->getNotebook(nb).value(QStringLiteral("name")).toString(), QStringLiteral("Precious"));
    QCOMPARE(store.count(QStringLiteral("attachments")), 0);
    QCOMPARE(readAll(outside.filePath(QStringLiteral("secret.md"))), QByteArray("sentinel"));
}

void TestExportImport::hostileIdsAreReplaced()
{
    QTemporaryDir source;
    QTemporaryDir outside;
    writeAll(source.filePath(QStringLiteral("N/a.md")), "![x](attachments/../../evil.png)");
    writeAll(source.filePath(QStringLiteral("N/b.md")), "b");
    writeAll(source.filePath(QStringLiteral("N/attachments/img.png")), "IMG");
    const QJsonObject manifest{
        {QStringLiteral("format"), QStringLiteral("markdown")},
        {QStringLiteral("notebooks"), QJsonArray{QJsonObject{{QStringLiteral("notebookId"), QStringLiteral("../nb")}, {QStringLiteral("name"), QStringLiteral("N")}}}},
        {QStringLiteral("pages"),
         QJsonArray{QJsonObject{{QStringLiteral("pageId"), QStringLiteral("../../a")}, {QStringLiteral("notebookId"), QStringLiteral("../nb")},
                                {QStringLiteral("title"), QStringLiteral("A")}, {QStringLiteral("file"), QStringLiteral("N/a.md")},
                                {QStringLiteral("parentId"), QStringLiteral("b")}},
                    QJsonObject{{QStringLiteral("pageId"), QStringLiteral("b")}, {QStringLiteral("notebookId"), QStringLiteral("../nb")},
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
        QCOMPARE(q.value(0).toString().size(), 36);
        QVERIFY(!q.value(0).toString().contains(QLatin1Char('/')));
        QVERIFY(!q.value(1).toString().contains(QLatin1Char('/')));
        if (q.value(2).toString().isEmpty())
            ++top;
    }
    QCOMPARE(seen, 2);
    // The two pages named each other as parent: the loop is cut once.
    QCOMPARE(top, 1);
    QCOMPARE(store.scalar(QStringLiteral("SELECT MAX(depth) FROM pages WHERE title IN ('A', 'B')")).toInt(), 1);
    const QString attachment = store.scalar(QStringLiteral("SELECT id FROM attachments")).toString();
    QVERIFY(!attachment.contains(QLatin1Char('/')));
    QVERIFY(QDir(outside.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    QVERIFY(!QFileInfo::exists(QFileInfo(store.path).absolutePath() + QStringLiteral("/../escape")));
}

void TestExportImport::legacyFolders()
{
    QTemporaryDir source;
    writeAll(source.filePath(QStringLiteral("Work_1a2b3c4d/0003-Weekly_review-1a2b3c4d.md")), "w\r\n");
    writeAll(source.filePath(QStringLiteral("Work_1a2b3c4d/Ideas.md")), QStringLiteral("![i](attachments/%1.png)").arg(kImageA).toUtf8());
    writeAll(source.filePath(QStringLiteral("Work_1a2b3c4d/page.html")), "ignored");
    writeAll(source.filePath(QStringLiteral("Work_1a2b3c4d/attachments/%1.png").arg(kImageA)), "IMG");
    writeAll(source.filePath(QStringLiteral("personal/notes.final.md")), "n");
    QDir().mkpath(source.filePath(QStringLiteral("_deadbeef")));
    writeAll(source.filePath(QStringLiteral("top.md")), "not read");

    TestStore store;
    QVERIFY(store.ready);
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
    QCOMPARE(store.scalar(QStringLiteral("SELECT content_markdown FROM pages WHERE title = 'Weekly review'")).toString(), QStringLiteral("w\n"));
    QCOMPARE(store.count(QStringLiteral("pages"), QStringLiteral("title = 'notes.final'")), 1);
    QCOMPARE(store.count(QStringLiteral("pages"), QStringLiteral("title = 'top' OR title = 'page'")), 0);
    const QString attachment = store.scalar(QStringLiteral("SELECT id FROM attachments")).toString();
    QVERIFY(attachment != kImageA);
    QCOMPARE(store.scalar(QStringLiteral("SELECT content_markdown FROM pages WHERE title = 'Ideas'")).toString(),
             QStringLiteral("![i](image://attachments/%1)").arg(attachment));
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
    QVERIFY(!store->exportNotebooks({}, QUrl::fromLocalFile(dir.path()), QStringLiteral("markdown")));
    QVERIFY(!store->importNotebooks(QUrl::fromLocalFile(dir.path()), QStringLiteral("auto"), true));
    QCOMPARE(errors.count(), 2);
    QCOMPARE(errors.at(0).first().toString(), QStringLiteral("Export failed: database not initialized"));
    QCOMPARE(errors.at(1).first().toString(), QStringLiteral("Import failed: database not initialized"));
    QVERIFY(QDir(dir.path()).isEmpty());
}

QTEST_GUILESS_MAIN(TestExportImport)
#include "tst_export_import.moc"
