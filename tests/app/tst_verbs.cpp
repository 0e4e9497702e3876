// The note and mutation verbs against a real store: lookups, messages, and what each change leaves in the database.
#include "DataStore.h"
#include "mutations.h"
#include "note.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace vorn::ui;

namespace {

// Tests the verb functions (render_note, create_notebook, delete_notebook, create_page,
// delete_page) against a DataStore on a real database file. initTestCase() builds one fixture
// database, init() copies it to a new folder and opens the copy, and cleanup() closes and removes
// it, so changes made by one test or data row never reach the next. A test calls a verb, compares
// its value or error message, and then reads the store to see what changed. The fixed ids let
// tests refer to fixture pages without a lookup.
const QString kRoot = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001");
const QString kDeep = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000002");
const QString kLoose = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000003");
const QString kTwinA = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000004");
const QString kTwinB = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000005");
const QString kEmpty = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000006");
const QString kEndsWithNewline = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000007");

// Success gives a null QString, which compares equal to "". An empty error column in a data row
// therefore means that the call must succeed.
template <typename T>
QString message_of(const vorn::Result<T>& result)
{
    return result.is_err() ? QString::fromStdString(result.unwrap_err().message) : QString();
}

} // namespace

class TestVerbs : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void noteSelection_data();
    void noteSelection();
    void noteHtmlIsSanitised();

    void createNotebook();
    void createNotebookRejectsBlankName();
    void deleteNotebookKeepsOrDeletesPages_data();
    void deleteNotebookKeepsOrDeletesPages();
    void deleteNotebookErrors_data();
    void deleteNotebookErrors();
    void deleteDefaultNotebook();

    void createPagePlacement_data();
    void createPagePlacement();
    void createPageErrors_data();
    void createPageErrors();
    void deletePageLeavesChildren();
    void deletePageErrors_data();
    void deletePageErrors();

private:
    void savePage(const QString& id, const QString& title, const QVariant& notebookId, const QString& parentId,
                  int depth, const QString& content = {});
    void openStore(const QString& path);
    // Id of the "Work" notebook, created once in the fixture. It stays valid in each test because
    // the copied database holds the same ids.
    QString m_notebook;
    QTemporaryDir m_fixtureDir;
    // Declared before m_store, so that on destruction the store goes first and the folder with its
    // database after it.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DataStore> m_store;
};

// Writes straight to the store, without the verbs under test. The depth is stored as given and not
// worked out from the parent, and saving an id that exists replaces that page's content.
void TestVerbs::savePage(const QString& id, const QString& title, const QVariant& notebookId,
                         const QString& parentId, int depth, const QString& content)
{
    m_store->savePage({{"pageId", id},
                       {"title", title},
                       {"notebookId", notebookId},
                       {"parentId", parentId},
                       {"depth", depth},
                       {"sortOrder", 0},
                       {"contentMarkdown", content}});
}

// The fixture, built once: a notebook with a page two levels deep, a loose
// page, two pages of the same title and pages with edge-case text. Each test
// works on its own copy.
void TestVerbs::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    // QSettings() without arguments picks its location from these two names, so they have to be
    // set before the clear() below, which would otherwise act on other settings.
    QCoreApplication::setOrganizationName(QStringLiteral("VornTestApp"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_verbs"));
    // A value inherited from the developer's environment must not influence the test store.
    qunsetenv("VORN_ATTACHMENTS_DIR");
    QSettings().clear();
    QVERIFY(m_fixtureDir.isValid());
    openStore(m_fixtureDir.filePath(QStringLiteral("fixture.db")));
    QVERIFY(m_store->isReady());
    // Removes whatever pages a newly initialised store holds, so that the titles saved below are
    // the only ones the name lookups can find.
    for (const QVariant& page : m_store->getAllPages())
        m_store->deletePage(page.toMap().value("pageId").toString());

    m_notebook = m_store->createNotebook(QStringLiteral("Work"));
    QVERIFY(!m_notebook.isEmpty());
    savePage(kRoot, "Root", m_notebook, {}, 0, "# Root\n\nbody");
    // The stored depth is 2 although the parent is at depth 0. createPagePlacement() relies on
    // this to tell a depth read from the parent page from one counted along its ancestors.
    savePage(kDeep, "Deep", m_notebook, kRoot, 2);
    // An empty notebook id is what makes a page loose.
    savePage(kLoose, "Loose", QString(), {}, 0, "loose text\n");
    savePage(kTwinA, "Twin", m_notebook, {}, 0);
    savePage(kTwinB, "Twin", QString(), {}, 0);
    savePage(kEmpty, "Blank page", m_notebook, {}, 0, QString());
    savePage(kEndsWithNewline, "Ends", m_notebook, {}, 0, "ends\n");
    // Closes the fixture, so that init() copies a file that no DataStore has open.
    m_store.reset();
}

// The old store is destroyed first, so two stores are never open at once, and the path is in the
// environment before the new one is created and initialised.
void TestVerbs::openStore(const QString& path)
{
    m_store.reset();
    qputenv("VORN_DB_PATH", path.toUtf8());
    m_store = std::make_unique<DataStore>();
    QVERIFY(m_store->initialize());
}

// Qt Test calls this before each data row as well as before each plain test, so every row starts
// from the untouched fixture. The new folder also matters because QFile::copy() refuses to
// overwrite an existing file.
void TestVerbs::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    const QString path = m_dir->filePath(QStringLiteral("vorn.db"));
    QVERIFY(QFile::copy(m_fixtureDir.filePath(QStringLiteral("fixture.db")), path));
    openStore(path);
}

void TestVerbs::cleanup()
{
    // The store has to close before m_dir.reset() deletes the folder that holds its database.
    m_store.reset();
    qunsetenv("VORN_DB_PATH");
    m_dir.reset();
}

void TestVerbs::noteSelection_data()
{
    QTest::addColumn<QString>("pageId");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("error");

    // Output ends with exactly one line feed: "# Root\n\nbody" gains one, while "ends\n" in a
    // later row stays as it is. Empty content is the exception and stays empty.
    QTest::newRow("by id, line feed added") << kRoot << "" << "# Root\n\nbody\n" << "";
    QTest::newRow("by id with blanks") << "  " + kLoose + "\t" << "" << "loose text\n" << "";
    QTest::newRow("by name") << "" << "Root" << "# Root\n\nbody\n" << "";
    QTest::newRow("blank id, by name") << "   " << " Loose " << "loose text\n" << "";
    QTest::newRow("content already ending with a line feed") << kEndsWithNewline << "" << "ends\n" << "";
    QTest::newRow("empty content prints nothing") << kEmpty << "" << "" << "";
    QTest::newRow("neither") << "" << "" << "" << "Provide exactly one of --id or --name";
    QTest::newRow("blank both") << "  " << "\t" << "" << "Provide exactly one of --id or --name";
    // Giving both is an error even when they point to the same page; the verb does not try to
    // reconcile them.
    QTest::newRow("both, same page") << kRoot << "Root" << "" << "Provide exactly one of --id or --name";
    // Messages show the id or name with the surrounding blanks removed, so " nope " is reported as
    // "nope".
    QTest::newRow("unknown id") << " nope " << "" << "" << "Page not found: nope";
    QTest::newRow("name differs in case") << "" << "root" << "" << "Page not found by name: root";
    // One twin is in the notebook and the other is loose, so the name lookup covers both kinds of
    // page and refuses to choose between them.
    QTest::newRow("ambiguous name") << "" << "  Twin  " << "" << "Multiple pages match name: Twin";
}

void TestVerbs::noteSelection()
{
    QFETCH(QString, pageId);
    QFETCH(QString, name);
    QFETCH(QString, output);
    QFETCH(QString, error);

    // Each row runs as plain text and as HTML. Errors must be the same in both modes, but the
    // output column holds the plain text, so it is compared in that mode only.
    for (const bool html : {false, true}) {
        const auto result = render_note(*m_store, NoteOptions{pageId, name, html});
        QCOMPARE(message_of(result), error);
        if (result.is_ok() && !html)
            QCOMPARE(result.unwrap(), output);
        if (result.is_ok() && output.isEmpty())
            QCOMPARE(result.unwrap(), QString()); // also in HTML mode
    }
}

void TestVerbs::noteHtmlIsSanitised()
{
    // Overwrites the Root page in this test's copy with Markdown that contains raw HTML: a script
    // element and an image with an event handler.
    savePage(kRoot, "Root", m_notebook, {}, 0,
             "# Title\n\nSome *text* <script>alert(1)</script> <img src=x onerror=\"alert(2)\">");
    const auto result = render_note(*m_store, NoteOptions{kRoot, {}, true});
    QVERIFY2(result.is_ok(), qPrintable(message_of(result)));
    const QString html = result.unwrap();
    // The Markdown must still be rendered, so an implementation that dropped all markup would fail
    // here. The checks after it ignore case, as HTML names do.
    QVERIFY2(html.contains("<h1>Title</h1>"), qPrintable(html));
    QVERIFY2(html.contains("<em>text</em>"), qPrintable(html));
    QVERIFY2(!html.contains("<script", Qt::CaseInsensitive), qPrintable(html));
    QVERIFY2(!html.contains("onerror", Qt::CaseInsensitive), qPrintable(html));
    QVERIFY(html.endsWith('\n'));
}

void TestVerbs::createNotebook()
{
    const auto result = create_notebook(*m_store, CreateNotebookOptions{QStringLiteral("  Travel \n")});
    QVERIFY2(result.is_ok(), qPrintable(message_of(result)));
    const QVariantMap notebook = m_store->getNotebook(result.unwrap());
    QCOMPARE(notebook.value("name").toString(), QStringLiteral("Travel"));
    // The verb returns the new notebook's id. A UUID without braces has 32 hex digits and 4
    // hyphens, which makes 36 characters.
    QCOMPARE(result.unwrap().size(), 36);
}

void TestVerbs::createNotebookRejectsBlankName()
{
    const int before = m_store->getAllNotebooks().size();
    QCOMPARE(message_of(create_notebook(*m_store, CreateNotebookOptions{" \t "})),
             QStringLiteral("Notebook name is required"));
    // The message alone would not show whether a notebook was added before the error, so the count
    // is compared too.
    QCOMPARE(m_store->getAllNotebooks().size(), before);
}

void TestVerbs::deleteNotebookKeepsOrDeletesPages_data()
{
    QTest::addColumn<bool>("deletePages");
    QTest::newRow("pages become loose") << false;
    QTest::newRow("pages deleted") << true;
}

void TestVerbs::deleteNotebookKeepsOrDeletesPages()
{
    QFETCH(bool, deletePages);
    // The blanks around the id check that it is trimmed before the lookup.
    const auto result = delete_notebook(*m_store, DeleteNotebookOptions{" " + m_notebook + " ", deletePages});
    QVERIFY2(result.is_ok(), qPrintable(message_of(result)));
    QVERIFY(m_store->getNotebook(m_notebook).isEmpty());
    const QVariantMap root = m_store->getPage(kRoot);
    // Root and Deep are both in the deleted notebook. With deletePages they are gone and getPage()
    // returns an empty map; without it their notebook id is cleared.
    if (deletePages) {
        QVERIFY(root.isEmpty());
        QVERIFY(m_store->getPage(kDeep).isEmpty());
    } else {
        QCOMPARE(root.value("notebookId").toString(), QString());
        QCOMPARE(m_store->getPage(kDeep).value("notebookId").toString(), QString());
    }
    // Loose never belonged to the notebook, so it must survive in both cases.
    QVERIFY(!m_store->getPage(kLoose).isEmpty());
}

void TestVerbs::deleteNotebookErrors_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("error");
    QTest::newRow("blank") << "  " << "Notebook id is required";
    QTest::newRow("unknown") << " missing-id " << "Notebook not found: missing-id";
}

void TestVerbs::deleteNotebookErrors()
{
    QFETCH(QString, id);
    QFETCH(QString, error);
    const int before = m_store->getAllNotebooks().size();
    // Passes deletePages as true, the setting with the widest effect, and still expects the number
    // of notebooks to stay the same.
    QCOMPARE(message_of(delete_notebook(*m_store, DeleteNotebookOptions{id, true})), error);
    QCOMPARE(m_store->getAllNotebooks().size(), before);
}

void TestVerbs::deleteDefaultNotebook()
{
    const QString defaultId = QString::fromLatin1(DataStore::defaultNotebookIdValue);
    // No test code creates this notebook; it is already there once the store is initialised. It
    // can be deleted like any other.
    QVERIFY(!m_store->getNotebook(defaultId).isEmpty());
    const auto result = delete_notebook(*m_store, DeleteNotebookOptions{defaultId, false});
    QVERIFY2(result.is_ok(), qPrintable(message_of(result)));
    QVERIFY(m_store->getNotebook(defaultId).isEmpty());
}

void TestVerbs::createPagePlacement_data()
{
    QTest::addColumn<QString>("notebookId");
    QTest::addColumn<bool>("loose");
    QTest::addColumn<QString>("parentId");
    QTest::addColumn<QString>("expectedNotebook"); // "<work>" and "<default>" stand for those ids
    QTest::addColumn<QString>("expectedParent");
    QTest::addColumn<int>("expectedDepth");

    QTest::newRow("default notebook") << "" << false << "" << "<default>" << "" << 0;
    QTest::newRow("given notebook") << " <work> " << false << "" << "<work>" << "" << 0;
    // The notebook id is not looked up: an unknown one is stored on the page unchanged and gives
    // no error.
    QTest::newRow("unknown notebook kept as given") << "no-such-notebook" << false << "" << "no-such-notebook"
                                                    << "" << 0;
    QTest::newRow("loose wins over notebook") << "<work>" << true << "" << "" << "" << 0;
    // The child takes its notebook from the parent, and its depth is the parent's stored depth
    // plus one: 2 + 1 = 3. Counting ancestors would give 2, because Deep sits directly under Root.
    QTest::newRow("child of a depth-2 page") << "" << false << kDeep << "<work>" << kDeep << 3;
    // A notebook id of blanks counts as not given, so it does not clash with the parent. Loose has
    // depth 0 and no notebook, which gives depth 1 and an empty notebook id.
    QTest::newRow("child of a loose page is loose") << "   " << false << " " + kLoose << "" << kLoose << 1;
}

void TestVerbs::createPagePlacement()
{
    QFETCH(QString, notebookId);
    QFETCH(bool, loose);
    QFETCH(QString, parentId);
    QFETCH(QString, expectedNotebook);
    QFETCH(QString, expectedParent);
    QFETCH(int, expectedDepth);
    // Takes its text by value because replace() edits in place. It serves both the input and the
    // expected notebook, and text without a placeholder passes through unchanged.
    const auto resolve = [this](QString text) {
        return text.replace("<work>", m_notebook)
            .replace("<default>", QString::fromLatin1(DataStore::defaultNotebookIdValue));
    };

    const auto result = create_page(*m_store, CreatePageOptions{"  New page ", resolve(notebookId), loose, parentId});
    QVERIFY2(result.is_ok(), qPrintable(message_of(result)));
    // Reads the page back through the store, so the checks below see what was saved and not merely
    // what the verb returned.
    const QVariantMap page = m_store->getPage(result.unwrap());
    QCOMPARE(page.value("pageId").toString(), result.unwrap());
    QCOMPARE(page.value("title").toString(), QStringLiteral("New page"));
    QCOMPARE(page.value("notebookId").toString(), resolve(expectedNotebook));
    QCOMPARE(page.value("parentId").toString(), expectedParent);
    QCOMPARE(page.value("depth").toInt(), expectedDepth);
    QCOMPARE(page.value("sortOrder").toInt(), 0);
    QCOMPARE(page.value("contentMarkdown").toString(), QString());
}

void TestVerbs::createPageErrors_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("notebookId");
    QTest::addColumn<bool>("loose");
    QTest::addColumn<QString>("parentId");
    QTest::addColumn<QString>("error");

    const QString both = QStringLiteral("Use either --parent OR (--notebook/--loose), not both");
    QTest::newRow("blank title") << "  " << "" << false << "" << "Page title is required";
    // Breaks two rules at once, a blank title and a parent combined with a notebook and loose. The
    // expected message fixes the order: the title is checked first.
    QTest::newRow("blank title before conflict") << "" << "x" << true << kRoot << "Page title is required";
    QTest::newRow("parent and loose") << "T" << "" << true << kRoot << both;
    QTest::newRow("parent and notebook") << "T" << "nb" << false << kRoot << both;
    QTest::newRow("unknown parent") << "T" << "" << false << " gone " << "Parent page not found: gone";
}

void TestVerbs::createPageErrors()
{
    QFETCH(QString, title);
    QFETCH(QString, notebookId);
    QFETCH(bool, loose);
    QFETCH(QString, parentId);
    QFETCH(QString, error);
    const int before = m_store->getAllPages().size();
    QCOMPARE(message_of(create_page(*m_store, CreatePageOptions{title, notebookId, loose, parentId})), error);
    // A rejected call must not leave a page behind.
    QCOMPARE(m_store->getAllPages().size(), before);
}

void TestVerbs::deletePageLeavesChildren()
{
    const auto result = delete_page(*m_store, DeletePageOptions{"\t" + kRoot + " "});
    QVERIFY2(result.is_ok(), qPrintable(message_of(result)));
    QVERIFY(m_store->getPage(kRoot).isEmpty());
    // Deleting a page does not cascade or move its children: Deep keeps the id of a parent that no
    // longer exists. Code that walks up the parents has to cope with that.
    QCOMPARE(m_store->getPage(kDeep).value("parentId").toString(), kRoot);
}

void TestVerbs::deletePageErrors_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("error");
    QTest::newRow("blank") << " " << "Page id is required";
    QTest::newRow("unknown") << " nope " << "Page not found: nope";
}

void TestVerbs::deletePageErrors()
{
    QFETCH(QString, id);
    QFETCH(QString, error);
    const int before = m_store->getAllPages().size();
    // Blank and unknown ids get different messages, and neither may change the number of pages.
    QCOMPARE(message_of(delete_page(*m_store, DeletePageOptions{id})), error);
    QCOMPARE(m_store->getAllPages().size(), before);
}

QTEST_GUILESS_MAIN(TestVerbs)
#include "tst_verbs.moc"
