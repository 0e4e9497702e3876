// Notion exports: titles, tree, order, texts, tables and images page by page, hostile names, no pages, and saves made while the import runs.

#include "DataStore.h"
#include "import_support.h"
#include "notion_conversion.h"
#include "pages_test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <sys/stat.h>

using pages_test::TestStore;
using namespace vorn::ui;

namespace {

// Two shapes of the id at the end of exported names, built from the same digits: 32 hex digits in
// a row, and the same with hyphens, 36 characters long.
const QString H32 = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString U = QStringLiteral("01234567-89ab-cdef-0123-456789abcdef");

void put(const QTemporaryDir& dir, const QString& relative, const QByteArray& bytes)
{
    const QString path = dir.filePath(relative);
    // The relative path may name folders, and they have to exist before the file can be opened.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The content is written as raw bytes, so a test can put a byte order mark or an empty file in
    // place exactly as it needs.
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

// One page as read back from the database, so that the checks can follow parents by id.
struct Row {
    QString id;
    QString title;
    QString parent;
    int depth;
    int sortOrder;
    QString text;
};

} // namespace

class TestNotionImport : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { pages_test::prepareEnvironment(); }

    void titles_data();
    void titles();
    void paths_data();
    void paths();
    void linkRewriting();
    void csvTables_data();
    void csvTables();
    void workspaceName();
    void fixturePageByPage();
    void hostileNamesStayInside();
    void noPagesChangesNothing();
    void savesDuringTheImportAreKept();
    void balancedLinks_data();
    void balancedLinks();
    void parenthesisedTitlesAndFiles();
    void indexOnlyFromInside();
    void failedImportChangesNothing_data();
    void failedImportChangesNothing();
};

void TestNotionImport::titles_data()
{
    QTest::addColumn<QString>("stem");
    QTest::addColumn<QString>("title");
    // The id goes together with the separator before it: a blank here, a hyphen in the next row.
    // The ending _all is dropped in the same way.
    QTest::newRow("hex id") << "My Page " + H32 << "My Page";
    QTest::newRow("uuid with hyphen") << "Plan-" + U << "Plan";
    QTest::newRow("all suffix") << "Notes_all" << "Notes";
    // Taking the id away would leave no title, so the name stays whole. The same holds when there
    // is just a separator before the id.
    QTest::newRow("id only") << H32 << H32;
    QTest::newRow("nothing before separator") << "_" + H32 << "_" + H32;
    QTest::newRow("blanks") << "   " << "";
}

void TestNotionImport::titles()
{
    QFETCH(QString, stem);
    QFETCH(QString, title);
    QCOMPARE(strip_notion_export_suffix(stem), title);
}

void TestNotionImport::paths_data()
{
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("resolved");
    // Targets are percent-decoded and read from the folder of the page: "B%20C.md" in folder A
    // becomes "A/B C.md".
    QTest::newRow("encoded blank") << "A" << "B%20C.md" << "A/B C.md";
    QTest::newRow("one up") << "A" << "../x.md" << "x.md";
    // Two steps up from A would leave the export, so the result is empty and the link matches no
    // file. One step up, in the row above, still ends at the root.
    QTest::newRow("out of root") << "A" << "../../x.md" << "";
    // A leading slash means the root of the export and not that of the file system.
    QTest::newRow("rooted") << "A" << "/x.md" << "x.md";
    QTest::newRow("angle brackets") << "A" << "<B.md>" << "A/B.md";
    QTest::newRow("fragment") << "A" << "B.md#part" << "A/B.md";
    QTest::newRow("query") << "A" << "B.md?v=1" << "A/B.md";
    // A fragment without a file name points into the page itself, so there is no file to look up.
    QTest::newRow("fragment only") << "A" << "#part" << "";
    // Links with a scheme are left out whatever the case of their letters.
    QTest::newRow("web") << "A" << "HTTPS://example.invalid/x" << "";
    QTest::newRow("mail") << "A" << "Mailto:x@y" << "";
    QTest::newRow("root page") << "" << "B.md" << "B.md";
    // Two slashes do not count as a path from the export's root; the result is empty.
    QTest::newRow("double slash") << "" << "//etc/passwd" << "";
}

void TestNotionImport::paths()
{
    QFETCH(QString, dir);
    QFETCH(QString, target);
    QFETCH(QString, resolved);
    QCOMPARE(notion_resolve_relative_target(dir, target), resolved);
    QCOMPARE(notion_normalize_relative_path(QStringLiteral("./a/b.md")), QStringLiteral("a/b.md"));
    QCOMPARE(notion_normalize_relative_path(QStringLiteral("a/../b.md")), QStringLiteral("b.md"));
    QCOMPARE(notion_normalize_relative_path(QStringLiteral(".")), QString());
    // Normalising alone keeps a leading "..", so a path that leaves the root stays recognisable.
    // Turning it into an empty result is the job of notion_resolve_relative_target.
    QCOMPARE(notion_normalize_relative_path(QStringLiteral("../x.md")), QStringLiteral("../x.md"));
}

void TestNotionImport::linkRewriting()
{
    // The keys are decoded paths from the root of the export, the values the new addresses. A
    // target is resolved against the page's folder before it is looked up here.
    const QHash<QString, QString> map = {{QStringLiteral("Other Page.md"), QStringLiteral("vorn://page/x")},
                                         {QStringLiteral("A/pic.png"), QStringLiteral("image://attachments/y")}};
    // The known page is replaced and its title "Tip" kept. The web link and the link to a file
    // that is not in the map come back unchanged.
    QCOMPARE(notion_rewrite_internal_links(QStringLiteral("[Other](Other%20Page.md \"Tip\") [w](https://e.invalid) [n](None.md)"), QString(), map),
             QStringLiteral("[Other](vorn://page/x \"Tip\") [w](https://e.invalid) [n](None.md)"));
    // From folder A, pic.png resolves to A/pic.png. The src attribute is found in capitals too,
    // but the href keeps its value although it names the same file.
    QCOMPARE(notion_rewrite_internal_links(QStringLiteral("<img SRC=\"pic.png\"> <a href='pic.png'>"), QStringLiteral("A"), map),
             QStringLiteral("<img SRC=\"image://attachments/y\"> <a href='pic.png'>"));
    // My Page.md is not in the map, so the link stays exactly as written, angle brackets included.
    QCOMPARE(notion_rewrite_internal_links(QStringLiteral("[s](<My Page.md>)"), QString(), map), QStringLiteral("[s](<My Page.md>)"));
}

void TestNotionImport::csvTables_data()
{
    QTest::addColumn<QString>("csv");
    QTest::addColumn<QString>("table");
    // Even an empty file gives a table with one empty heading, so the result is still valid
    // Markdown.
    QTest::newRow("empty") << "" << "|  |\n| --- |\n";
    QTest::newRow("header only") << "a,b" << "| a | b |\n| --- | --- |\n";
    // Missing cells are filled up to the width of the heading: "c" alone becomes a row with an
    // empty second cell.
    QTest::newRow("short row") << "a,b\nc\n" << "| a | b |\n| --- | --- |\n| c |  |\n";
    // Inside quotes a comma belongs to the cell and a doubled quote stands for one, so the cell
    // reads: x, "y".
    QTest::newRow("quoted comma and quote") << "h\n\"x, \"\"y\"\"\"\n" << "| h |\n| --- |\n| x, \"y\" |\n";
    // Quotes that start in the middle of a field are dropped and their content kept.
    QTest::newRow("quote inside field") << "h\nab\"c\"d\n" << "| h |\n| --- |\n| abcd |\n";
    // A table row has to stay on one line, so the line break inside the quoted cell becomes <br>.
    QTest::newRow("two lines in a cell") << "h\n\"one\ntwo\"\n" << "| h |\n| --- |\n| one<br>two |\n";
    QTest::newRow("CR LF") << "a,b\r\nc,d\r\n" << "| a | b |\n| --- | --- |\n| c | d |\n";
    // An unescaped bar would open another column. The cell a|b\c is written as a\|b\\c, with the
    // backslash doubled so that it is not taken for an escape.
    QTest::newRow("bar and backslash") << "a|b\\c" << "| a\\|b\\\\c |\n| --- |\n";
}

void TestNotionImport::csvTables()
{
    QFETCH(QString, csv);
    QFETCH(QString, table);
    QCOMPARE(notion_csv_to_markdown_table(csv), table);
}

void TestNotionImport::workspaceName()
{
    // Blanks around the name are removed. The label itself must match in case, so the lower-case
    // one in the next line gives no name.
    QCOMPARE(notion_workspace_name_from_index_html(QStringLiteral("<p>Workspace name:  Team Space </p>")), QStringLiteral("Team Space"));
    QCOMPARE(notion_workspace_name_from_index_html(QStringLiteral("<p>workspace name: x</p>")), QString());
}

// One export with the awkward cases side by side: ids after three different separators, folders
// belonging to pages, two pages of the same title, and tables, images, a PDF and HTML. The import
// runs once and the checks then go through the stored pages.
void TestNotionImport::fixturePageByPage()
{
    QTemporaryDir root;
    // 80 characters: 240 bytes, near the 255-byte limit of a file name here.
    const QString cjk = QString(80, QChar(0x6587));
    // The index at the root gives the notebook its name and does not become a page; the one in Sub
    // further down does.
    put(root, QStringLiteral("index.html"), "<html><body><p>Workspace name: Team</p></body></html>");
    put(root, "Home " + H32 + ".md", "# Home\n[Tasks](Tasks%20" + H32.toUtf8() + ".csv) ![p](pic.png) ![u](unlinked.png)\n[pdf](doc.pdf)\n");
    put(root, QStringLiteral("pic.png"), "PNG1");
    put(root, QStringLiteral("unlinked.png"), "PNG2");
    put(root, QStringLiteral("doc.pdf"), "%PDF");
    // The byte order mark must not end up in the first heading, which the text checked below shows
    // as plain "Name".
    put(root, "Tasks " + H32 + ".csv", "\xEF\xBB\xBFName,Done\nA,Yes\n");
    // The same table with one more row. The page is expected to hold the first file's content,
    // with row A and not B, and this file must not become a page of its own.
    put(root, "Tasks " + H32 + "_all.csv", "Name,Done\nA,Yes\nB,No\n");
    // A folder named like a page, id included, holds the pages below it. This one thus becomes a
    // child of Home, and the chain goes down to depth 4.
    put(root, "Home " + H32 + "/Child_" + U + ".md", "child of home");
    put(root, "Home " + H32 + "/Child_" + U + "/Grand-" + H32 + ".md", "grand");
    put(root, "Home " + H32 + "/Child_" + U + "/Grand-" + H32 + "/Deep.md", "deep");
    // The page lies in the folder Deep. Two steps up lead to the folder of Child, where the file
    // of Grand is, so the link must resolve to Grand.
    put(root, "Home " + H32 + "/Child_" + U + "/Grand-" + H32 + "/Deep/Deeper.md", "deeper: [up](../../Grand-" + H32.toUtf8() + ".md)");
    put(root, QStringLiteral("Twin 11111111111111111111111111111111.md"), "twin one");
    put(root, QStringLiteral("Twin 22222222222222222222222222222222.md"), "twin two");
    // The folder's name has no id, so both Twin pages could own it.
    put(root, QStringLiteral("Twin/Under.md"), "under twin");
    put(root, QStringLiteral("Notes.md"), "notes");
    put(root, QStringLiteral("notes/Lower.md"), "lower");
    put(root, QStringLiteral("Sub/index.html"), "<p>sub index</p>");
    put(root, QStringLiteral("Empty.md"), "");
    put(root, cjk.toUtf8() + ".md", "long title");
    // Holds a handler, a script and an image on a web address; none of them may reach the stored
    // text.
    put(root, QStringLiteral("Web.html"), "<p onclick=\"x()\">Web <img src=\"pic.png\"> <img src=\"http://127.0.0.1:9/t.png\"></p><script>alert(1)</script>");

    TestStore store;
    QVERIFY(store.ready);
    QSignalSpy errors(&*store, &DataStore::error);
    QSignalSpy progress(&*store, &DataStore::importProgress);
    QVERIFY2(store->importNotebooks(QUrl::fromLocalFile(root.path()), QStringLiteral("notion"), false),
             errors.isEmpty() ? "" : qPrintable(errors.first().first().toString()));
    QVERIFY(progress.count() >= 3);
    QCOMPARE(progress.last().first().toString(), QStringLiteral("Import complete."));

    // Two pages are called Twin, so the map must be able to hold more than one page for a title.
    QMultiHash<QString, Row> byTitle;
    // The join on the notebook's name keeps out pages that do not belong to the import.
    QSqlQuery q = store.exec(QStringLiteral("SELECT p.id, p.title, p.parent_id, p.depth, p.sort_order, p.content_markdown "
                                            "FROM pages p JOIN notebooks n ON n.id = p.notebook_id WHERE n.name = 'Team'"));
    int count = 0;
    while (q.next()) {
        ++count;
        byTitle.insert(q.value(1).toString(), Row{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                                                       q.value(3).toInt(), q.value(4).toInt(), q.value(5).toString()});
    }
    // The root's index.html and the _all table are not counted; the twins are two pages, and the
    // empty file is one.
    QCOMPARE(count, 15);
    const Row home = byTitle.value(QStringLiteral("Home"));
    QCOMPARE(home.depth, 0);
    QCOMPARE(home.parent, QString());
    const Row tasks = byTitle.value(QStringLiteral("Tasks"));
    QVERIFY2(home.text.contains(QStringLiteral("[Tasks](vorn://page/") + tasks.id + QLatin1Char(')')), qPrintable(home.text));
    // The PDF is stored like the images, with its own type.
    QCOMPARE(store.count(QStringLiteral("attachments")), 3);
    QCOMPARE(store.count(QStringLiteral("attachments"), QStringLiteral("mime_type = 'application/pdf'")), 1);
    QSqlQuery a = store.exec(QStringLiteral("SELECT id FROM attachments"));
    int linked = 0;
    // The rows come in no set order, so the loop counts how many of the stored ids Home links to.
    // Three of three means that no attachment was left without its link.
    while (a.next())
        linked += home.text.contains(QStringLiteral("image://attachments/") + a.value(0).toString()) ? 1 : 0;
    QCOMPARE(linked, 3);
    QCOMPARE(tasks.text, QStringLiteral("| Name | Done |\n| --- | --- |\n| A | Yes |\n"));

    const Row child = byTitle.value(QStringLiteral("Child"));
    const Row grand = byTitle.value(QStringLiteral("Grand"));
    const Row deep = byTitle.value(QStringLiteral("Deep"));
    const Row deeper = byTitle.value(QStringLiteral("Deeper"));
    QCOMPARE(child.parent, home.id);
    QCOMPARE(grand.parent, child.id);
    QCOMPARE(deep.parent, grand.id);
    QCOMPARE(deeper.parent, deep.id);
    QCOMPARE(child.depth, 1);
    QCOMPARE(grand.depth, 2);
    QCOMPARE(deep.depth, 3);
    QCOMPARE(deeper.depth, 4);
    // The relative link has become the id of Grand, so it no longer depends on the folders of the
    // export.
    QCOMPARE(deeper.text, QStringLiteral("deeper: [up](vorn://page/%1)").arg(grand.id));

    const QList<Row> twins = byTitle.values(QStringLiteral("Twin"));
    QCOMPARE(twins.size(), 2);
    const Row under = byTitle.value(QStringLiteral("Under"));
    // The order of values() for one title is not what matters here, so the twin is picked by its
    // text.
    const Row secondTwin = twins[0].text == QLatin1String("twin two") ? twins[0] : twins[1];
    // Of two pages with the same title, the second in path order gets the folder.
    QCOMPARE(under.parent, secondTwin.id);
    // "notes" differs in case from the page "Notes": no owner.
    QCOMPARE(byTitle.value(QStringLiteral("Lower")).parent, QString());
    // An index.html in a folder is an ordinary page. No page is called Sub, so this one sits at
    // the top.
    const Row subIndex = byTitle.value(QStringLiteral("index"));
    QCOMPARE(subIndex.parent, QString());
    QVERIFY(byTitle.value(QStringLiteral("Empty")).text.isEmpty());
    QVERIFY(byTitle.contains(cjk));
    const QString web = byTitle.value(QStringLiteral("Web")).text;
    QVERIFY2(web.contains(QStringLiteral("Web")) && !web.contains(QStringLiteral("script")) && !web.contains(QStringLiteral("onclick"))
                 && !web.contains(QStringLiteral("127.0.0.1")),
             qPrintable(web));
    // Top-level pages numbered in path order.
    QList<int> topOrders;
    for (const Row& r : byTitle)
        if (r.parent.isEmpty())
            topOrders.append(r.sortOrder);
    // A hash has no order, so the numbers are sorted first. They must then run 0, 1, 2 and so on,
    // without a gap or a repeat.
    std::sort(topOrders.begin(), topOrders.end());
    for (int i = 0; i < topOrders.size(); ++i)
        QCOMPARE(topOrders[i], i);
    // Counts imported pages without a journal row. It has to be 0, or the peers would never be
    // sent those pages.
    QCOMPARE(store.scalar(QStringLiteral("SELECT COUNT(*) FROM pages p JOIN notebooks n ON n.id = p.notebook_id "
                                         "WHERE n.name = 'Team' AND p.id NOT IN (SELECT page_id FROM pending_page_sync)")).toInt(),
             0);
}

void TestNotionImport::hostileNamesStayInside()
{
    QTemporaryDir root;
    QTemporaryDir outside;
    put(outside, QStringLiteral("secret.md"), "sentinel");
    // Without ".md" these names leave "." and "..", which in a path mean the folder itself and the
    // one above. As titles they must neither lead out of the export nor make a page its own
    // parent.
    put(root, QStringLiteral("..md"), "dot title");
    put(root, QStringLiteral("...md"), "dot dot title");
    put(root, QStringLiteral("Inner/Page.md"), "inner");
    // One link leads to a file outside the export and the next to a whole folder. Neither may
    // bring the outside text into the store.
    QVERIFY(QFile::link(outside.filePath(QStringLiteral("secret.md")), root.filePath(QStringLiteral("Linked.md"))));
    QVERIFY(QFile::link(outside.path(), root.filePath(QStringLiteral("Away"))));

    TestStore store;
    QVERIFY(store.ready);
    QVERIFY(store->importNotebooks(QUrl::fromLocalFile(root.path()), QStringLiteral("notion"), false));
    QCOMPARE(store.count(QStringLiteral("pages"), QStringLiteral("content_markdown = 'sentinel'")), 0);
    QCOMPARE(store.count(QStringLiteral("pages"), QStringLiteral("title = 'Linked'")), 0);
    QSqlQuery q = store.exec(QStringLiteral("SELECT id, parent_id FROM pages"));
    QHash<QString, QString> parent;
    while (q.next())
        parent.insert(q.value(0).toString(), q.value(1).toString());
    for (auto it = parent.cbegin(); it != parent.cend(); ++it) {
        // Walks from the page up to the top and remembers the pages it has passed. Meeting one
        // again means a loop, which would otherwise keep this walk, and any other like it, from
        // ending.
        QSet<QString> seen{it.key()};
        for (QString cur = it.value(); !cur.isEmpty(); cur = parent.value(cur)) {
            QVERIFY2(!seen.contains(cur), "a page is its own ancestor");
            seen.insert(cur);
        }
    }
    // No page is called Inner, so its page sits at the top and is not given to one of the pages
    // with dots for a name.
    QCOMPARE(store.scalar(QStringLiteral("SELECT parent_id FROM pages WHERE title = 'Page'")).toString(), QString());
    // The file outside still has its 8 bytes, so the import did not write through the link.
    QCOMPARE(QFile(outside.filePath(QStringLiteral("secret.md"))).size(), 8);
}

void TestNotionImport::noPagesChangesNothing()
{
    QTemporaryDir root;
    put(root, QStringLiteral("index.html"), "<p>Workspace name: W</p>");
    put(root, QStringLiteral("pic.png"), "PNG");
    TestStore store;
    QVERIFY(store.ready);
    const QString nb = store->createNotebook(QStringLiteral("Precious"));
    const int pages = store.count(QStringLiteral("pages"));
    QSignalSpy errors(&*store, &DataStore::error);
    // The last argument asks for the existing notebooks to be replaced. The import must find out
    // that there are no pages before it removes anything, or the user would end up with nothing.
    QVERIFY(!store->importNotebooks(QUrl::fromLocalFile(root.path()), QStringLiteral("notion"), true));
    QCOMPARE(errors.last().first().toString(), QStringLiteral("Import failed: no Notion pages found"));
    QCOMPARE(store->getNotebook(nb).value(QStringLiteral("name")).toString(), QStringLiteral("Precious"));
    QCOMPARE(store.count(QStringLiteral("pages")), pages);
    // The image lies in the folder, but with no page to use it nothing is stored.
    QCOMPARE(store.count(QStringLiteral("attachments")), 0);
}

void TestNotionImport::savesDuringTheImportAreKept()
{
    QTemporaryDir root;
    // 300 pages of 2000 bytes in seven folders keep the import busy long enough for the timer to
    // fire in between.
    for (int i = 0; i < 300; ++i)
        put(root, QStringLiteral("Folder %1/Page %2.md").arg(i % 7).arg(i), QByteArray(2000, 'x'));
    TestStore store;
    QVERIFY(store.ready);
    const QString page = store->createPage(QStringLiteral("Autosaved"), QString(), QString(), 0, 0);
    int saves = 0;
    QTimer timer;
    timer.setInterval(1);
    // The timer belongs to this thread, so it fires during the import only when the import lets
    // events through. The save then runs in the middle of it, like an autosave while the user
    // waits.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++saves;
        store->savePageContentMarkdown(page, QStringLiteral("save %1").arg(saves));
    });
    timer.start();
    QVERIFY(store->importNotebooks(QUrl::fromLocalFile(root.path()), QStringLiteral("notion"), false));
    timer.stop();
    // Without a save during the import the next check would show nothing, so at least one must
    // have happened.
    QVERIFY(saves > 0);
    // The text must be that of the last save: the import may neither undo a save made while it ran
    // nor put an older text back.
    QCOMPARE(store.pageColumn(page, QStringLiteral("content_markdown")), QStringLiteral("save %1").arg(saves));
    QCOMPARE(store.count(QStringLiteral("pages"), QStringLiteral("title LIKE 'Page %'")), 300);
}

void TestNotionImport::balancedLinks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("rewritten");
    // The target itself contains a pair of parentheses. The link ends at the parenthesis that
    // matches the opening one, not at the first one that closes.
    QTest::newRow("parenthesised target") << "[R](Roadmap%20(Q1).md)" << "[R](vorn://page/r)";
    QTest::newRow("image in that folder") << "![c](Roadmap%20(Q1)/c.png)" << "![c](image://attachments/c)";
    QTest::newRow("bracketed text") << "[[WIP] Plan](WIP.md)" << "[[WIP] Plan](vorn://page/w)";
    // Brackets may be nested in the text and parentheses may stand in the title; both come back as
    // written around the new target.
    QTest::newRow("nested brackets and title") << "[a [b [c]]](WIP.md \"t (x)\")" << "[a [b [c]]](vorn://page/w \"t (x)\")";
    // The words in parentheses between the links must not be drawn into the first target.
    QTest::newRow("two links, text between") << "[R](Roadmap%20(Q1).md) (see) [W](WIP.md)"
                                            << "[R](vorn://page/r) (see) [W](vorn://page/w)";
    // Two parentheses open and none closes, so this is no link and the text is left alone.
    QTest::newRow("unbalanced stays") << "[R](Roadmap%20(Q1.md" << "[R](Roadmap%20(Q1.md";
}

void TestNotionImport::balancedLinks()
{
    QFETCH(QString, text);
    QFETCH(QString, rewritten);
    const QHash<QString, QString> map = {{QStringLiteral("Roadmap (Q1).md"), QStringLiteral("vorn://page/r")},
                                         {QStringLiteral("Roadmap (Q1)/c.png"), QStringLiteral("image://attachments/c")},
                                         {QStringLiteral("WIP.md"), QStringLiteral("vorn://page/w")}};
    QCOMPARE(notion_rewrite_internal_links(text, QString(), map), rewritten);
}

namespace {

// The fixture folder copied, so a test may add to it.
QString copyFixture(const QTemporaryDir& into, const QString& name)
{
    const QString source = QStringLiteral(VORN_TEST_DATA_DIR "/") + name;
    // Hidden files are copied too, so the copy matches the fixture, and the fixture itself is
    // never changed by a test.
    QDirIterator it(source, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile in(path);
        if (in.open(QIODevice::ReadOnly))
            put(into, name + QLatin1Char('/') + QDir(source).relativeFilePath(path), in.readAll());
    }
    return into.filePath(name);
}

// Keeps one page for a title, a later row replacing an earlier one, so it suits fixtures in which
// the titles looked up occur once.
QHash<QString, Row> pagesByTitle(TestStore& store)
{
    QHash<QString, Row> rows;
    QSqlQuery q = store.exec(QStringLiteral("SELECT id, title, parent_id, depth, sort_order, content_markdown FROM pages"));
    while (q.next())
        rows.insert(q.value(1).toString(), Row{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                                               q.value(3).toInt(), q.value(4).toInt(), q.value(5).toString()});
    return rows;
}

} // namespace

void TestNotionImport::parenthesisedTitlesAndFiles()
{
    QTemporaryDir work;
    const QString root = copyFixture(work, QStringLiteral("notion_parenthesised"));
    // Read as unreadable, as a file of mode 000 is for anyone but root.
    set_import_read_failure_for_tests([](const QString& path) { return path.endsWith(QStringLiteral("/unreadable.png")); });
    TestStore store;
    QVERIFY(store.ready);
    QSignalSpy errors(&*store, &DataStore::error);
    QSignalSpy progress(&*store, &DataStore::importProgress);
    const bool ok = store->importNotebooks(QUrl::fromLocalFile(root), QStringLiteral("notion"), false);
    // The simulated read failure is taken back before the checks, because a failed check leaves
    // the function at once and later tests would inherit it.
    set_import_read_failure_for_tests({});
    QVERIFY2(ok, errors.isEmpty() ? "" : qPrintable(errors.first().first().toString()));
    // An unreadable image does not stop the import. It is counted in the report, and the closing
    // progress message repeats the same words.
    QCOMPARE(store->lastImportReport(), QStringLiteral("1 image could not be read"));
    QCOMPARE(progress.last().first().toString(), QStringLiteral("Import complete. 1 image could not be read."));

    const QHash<QString, Row> pages = pagesByTitle(store);
    const Row home = pages.value(QStringLiteral("Home"));
    const Row roadmap = pages.value(QStringLiteral("Roadmap (Q1)"));
    const Row wip = pages.value(QStringLiteral("[WIP] Roadmap"));
    QVERIFY(!roadmap.id.isEmpty() && !wip.id.isEmpty());
    // The folder's name contains parentheses as well and must still be matched to its page.
    QCOMPARE(pages.value(QStringLiteral("Detail")).parent, roadmap.id);
    QVERIFY2(home.text.contains(QStringLiteral("[Roadmap (Q1)](vorn://page/%1)").arg(roadmap.id)), qPrintable(home.text));
    QVERIFY2(home.text.contains(QStringLiteral("[[WIP] Roadmap](vorn://page/%1)").arg(wip.id)), qPrintable(home.text));
    const QString chart = store.scalar(QStringLiteral("SELECT id FROM attachments WHERE mime_type = 'image/png'")).toString();
    const QString pdf = store.scalar(QStringLiteral("SELECT id FROM attachments WHERE mime_type = 'application/pdf'")).toString();
    QVERIFY(!chart.isEmpty() && !pdf.isEmpty());
    // The chart and the PDF; the image that could not be read leaves no entry behind.
    QCOMPARE(store.count(QStringLiteral("attachments")), 2);
    QVERIFY2(home.text.contains(QStringLiteral("![chart](image://attachments/%1)").arg(chart)), qPrintable(home.text));
    // The chart is used on two pages. Both link to the same id, so the file was stored once.
    QVERIFY2(roadmap.text.contains(QStringLiteral("![chart](image://attachments/%1)").arg(chart)), qPrintable(roadmap.text));
    QVERIFY2(home.text.contains(QStringLiteral("[budget](image://attachments/%1)").arg(pdf)), qPrintable(home.text));
    // The image that could not be read keeps its link as written.
    QVERIFY2(home.text.contains(QStringLiteral("![gone](Roadmap%20(Q1)%20") + H32 + QStringLiteral("/unreadable.png)")),
             qPrintable(home.text));
    // An attachment lies in the store's folder under its id as file name. Its bytes must be those
    // of the fixture, unchanged.
    QFile stored(store.dir.filePath(QStringLiteral("attachments/") + pdf));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), QByteArray("%PDF-1.4\n%test\n"));
}

void TestNotionImport::indexOnlyFromInside()
{
    QTemporaryDir outside;
    put(outside, QStringLiteral("index.html"), "<p>Workspace name: Secret</p>");
    // The index at the root is tried as a link to a file outside and as a FIFO. In both cases the
    // import must go on as if there were no index.
    for (const QString& kind : {QStringLiteral("link"), QStringLiteral("fifo")}) {
        QTemporaryDir parent;
        // The folder's name matters: without a usable index the notebook is named after it.
        const QString root = parent.filePath(QStringLiteral("Export Folder"));
        QDir().mkpath(root);
        put(parent, QStringLiteral("Export Folder/Page.md"), "page");
        if (kind == QLatin1String("link"))
            QVERIFY(QFile::link(outside.filePath(QStringLiteral("index.html")), root + QStringLiteral("/index.html")));
        else
            QCOMPARE(::mkfifo(QFile::encodeName(root + QStringLiteral("/index.html")).constData(), 0600), 0);
        TestStore store;
        QVERIFY(store.ready);
        // A FIFO would block a read until someone writes: the import must
        // not open it at all.
        QVERIFY(store->importNotebooks(QUrl::fromLocalFile(root), QStringLiteral("notion"), false));
        // The name from the file outside must not appear; the folder's name, checked next, takes
        // its place.
        QCOMPARE(store.count(QStringLiteral("notebooks"), QStringLiteral("name = 'Secret'")), 0);
        QCOMPARE(store.count(QStringLiteral("notebooks"), QStringLiteral("name = 'Export Folder'")), 1);
    }
}

void TestNotionImport::failedImportChangesNothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    // The first case fails while pages are read, the second while an attachment is stored. The
    // messages are beginnings, because what follows them can vary.
    QTest::newRow("page unreadable") << "page" << "Import failed: could not read Notion file";
    QTest::newRow("attachments folder not writable") << "nowrite" << "Import failed: could not store attachment ";
}

void TestNotionImport::failedImportChangesNothing()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    // Both modes must leave the old data alone. With replace set the stakes are higher, since a
    // late failure could come after the old notebooks had been removed.
    for (const bool replace : {true, false}) {
        QTemporaryDir work;
        const QString root = copyFixture(work, QStringLiteral("notion_parenthesised"));
        TestStore store;
        QVERIFY(store.ready);
        const QString nb = store->createNotebook(QStringLiteral("Precious"));
        store->createPage(QStringLiteral("Keep"), QString(), nb, 0, 0);
        // Takes a picture of the first three columns of the three tables and the names in the
        // attachments folder. Sorting by the first column makes two pictures comparable.
        auto state = [&store] {
            QStringList rows;
            for (const char* table : {"notebooks", "pages", "attachments"}) {
                QSqlQuery q = store.exec(QStringLiteral("SELECT * FROM %1 ORDER BY 1").arg(QLatin1String(table)));
                while (q.next())
                    rows.append(q.value(0).toString() + QLatin1Char('|') + q.value(1).toString() + QLatin1Char('|')
                                + q.value(2).toString());
            }
            // Hidden files are listed too, so a half-written file left behind would show.
            rows.append(QDir(store.dir.filePath(QStringLiteral("attachments"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
            return rows;
        };
        const QStringList before = state();
        // Kept so that the setting can be put back after the import, as the second case changes
        // it.
        const QByteArray attachmentsDir = qgetenv("VORN_ATTACHMENTS_DIR");
        if (kind == QLatin1String("page")) {
            set_import_read_failure_for_tests([](const QString& path) { return path.contains(QStringLiteral("/Detail ")); });
        } else {
            // A folder cannot be created below a plain file, whoever runs the test. Taking away
            // write permission would not stop root.
            put(work, QStringLiteral("plain-file"), "x");
            qputenv("VORN_ATTACHMENTS_DIR", work.filePath(QStringLiteral("plain-file/attachments")).toUtf8());
        }
        QSignalSpy errors(&*store, &DataStore::error);
        const bool ok = store->importNotebooks(QUrl::fromLocalFile(root), QStringLiteral("notion"), replace);
        // Both changes are taken back before the first check, so a failure here does not disturb
        // the next round or later tests.
        set_import_read_failure_for_tests({});
        qputenv("VORN_ATTACHMENTS_DIR", attachmentsDir);
        QVERIFY(!ok);
        // One failure gives one message, even when the import has a lot to undo.
        QCOMPARE(errors.count(), 1);
        QVERIFY2(errors.first().first().toString().startsWith(message), qPrintable(errors.first().first().toString()));
        QCOMPARE(state(), before);
    }
}

QTEST_GUILESS_MAIN(TestNotionImport)
#include "tst_notion_import.moc"
