// The vorn executable as a process: each verb's exact output, errors and exit code, the parser, and the window path.
#include "Cmark.h"
#include "DataStore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace vorn::ui;

namespace {

// What a child process left behind, as run() fills it in. Qt vouches for an exit code only after a
// normal exit, so tests look at finished, and where a crash is possible at crashed, along with
// exitCode.
struct Run {
    QString out;
    QString err;
    int exitCode = -1;
    // False when the child overran its time limit or never started. out and err still hold
    // whatever it had printed by then.
    bool finished = false;
    // Also set for a child that run() had to kill, since Qt reports a killed process as a crash
    // exit.
    bool crashed = false;
};

// A random (version 4) id in lower case without braces: the third group starts with 4 and the
// fourth with 8, 9, a or b. The pattern has no anchors, so its users add them.
const QString kUuidPattern = QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// Serves both the raw and the HTML row of "note". It has no final line feed, which is why the raw
// row expects one to be added.
const QString kGettingStarted = QStringLiteral("# Getting Started\n\nWelcome to *Vorn*.\n\n"
                                               "<script>alert('x')</script>\n\n[link](javascript:alert(1))");

} // namespace

// Runs the built executable as a child process. initTestCase() prepares a fixture database, a base
// environment and the placeholder values once, and the tests then treat these as read-only. Tests
// that need a database hand the child a copy, so what a verb writes cannot reach another row.
class TestCli : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void verbs_data();
    void verbs();
    void storeThatCannotOpen_data();
    void storeThatCannotOpen();
    void standardErrorWithoutRuntimeDir_data();
    void standardErrorWithoutRuntimeDir();
    void brokenPlatformStillSaysWhy();
    void verbsIgnoreTheEnvironmentsPlatform_data();
    void verbsIgnoreTheEnvironmentsPlatform();

    void parser_data();
    void parser();
    void emptyDbValueIsRefused();
    void dbValueFormsAreEquivalent();
    void argumentsAfterDoubleDashArePositional();
    void nothingWrittenLeavesNoSettingsFile_data();
    void nothingWrittenLeavesNoSettingsFile();

    void windowPath_data();
    void windowPath();
    void windowWithoutDisplaySaysSo();

private:
    // Blocks until the child ends or timeoutMs has passed. It reports a failure through Run
    // instead of asserting, because QVERIFY can only be used in a function returning void.
    Run run(const QStringList& arguments, const QProcessEnvironment& environment, int timeoutMs = 30000) const;
    // Appends --db with a new copy at the end. That does not suit arguments containing "--", after
    // which --db would be read as positional.
    Run runVerb(const QStringList& arguments) const;
    QString expand(QString text) const;
    QString freshDatabase() const;

    // Holds the databases and the homes given to the children. It is deleted with the test object.
    QTemporaryDir m_dir;
    // The template that freshDatabase() copies. Nothing should open it for writing once
    // initTestCase() is done.
    QString m_fixture;
    // The base environment for children. A test that needs another one changes its own copy, so
    // the next test still starts from this one.
    QProcessEnvironment m_env;
    QHash<QString, QString> m_ids; // placeholder -> value
    // Numbers the database files made in m_dir. freshDatabase() and storeThatCannotOpen() share
    // it, and it is mutable because freshDatabase() is const.
    mutable int m_copies = 0;
};

// The child runs with a home of its own, no display and none of the
// caller's Vorn or safe-mode variables.
void TestCli::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Affects this process only: its own standard paths move to Qt's test locations. The child is
    // kept apart by its environment instead.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("VornTestApp"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_cli"));

    const QString home = m_dir.filePath(QStringLiteral("home"));
    const QString runtime = home + QStringLiteral("/runtime");
    QVERIFY(QDir().mkpath(runtime));
    // Qt wants the runtime directory to be accessible to its owner alone and warns on standard
    // error otherwise, where the verbs' output is compared exactly.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_env = QProcessEnvironment::systemEnvironment();
    // keys() returns a list of its own, so removing entries inside the loop does not disturb the
    // iteration.
    for (const QString& name : m_env.keys()) {
        // Dropping the XDG_ names makes the child derive its data and settings paths from HOME,
        // and dropping the QT_ names clears a platform chosen by the caller. The second prefix is
        // matched in either case, so a lower-case spelling goes too.
        if (name.startsWith(QLatin1String("VORN_")) || name.startsWith(QLatin1String("DUDUDADE_"), Qt::CaseInsensitive)
            || name.startsWith(QLatin1String("XDG_")) || name.startsWith(QLatin1String("QT_")))
            m_env.remove(name);
    }
    m_env.remove(QStringLiteral("DISPLAY"));
    m_env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    m_env.insert(QStringLiteral("HOME"), home);
    // This and the VORN_ variable below must be set after the loop, which removes names with those
    // prefixes.
    m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    m_env.insert(QStringLiteral("VORN_SYNC_DISABLE_DISCOVERY"), QStringLiteral("1"));

    // The fixture: two notebooks with nested pages, two pages of one title,
    // loose notes, and a page with markup the HTML output must not keep.
    m_fixture = m_dir.filePath(QStringLiteral("fixture.db"));
    // Points the DataStore in this process at the fixture. m_env was captured earlier, so the
    // children do not inherit it and depend on --db.
    qputenv("VORN_DB_PATH", m_fixture.toUtf8());
    {
        // The block ends the store's life before a test takes its first copy of the file.
        DataStore store;
        QVERIFY(store.initialize());
        // Clears whatever a newly initialized store already contains, here the pages and below the
        // default notebook. The listings are compared in full, so one leftover entry would break
        // them.
        for (const QVariant& page : store.getAllPages())
            store.deletePage(page.toMap().value("pageId").toString());
        store.deleteNotebook(QString::fromLatin1(DataStore::defaultNotebookIdValue), true);
        m_ids["<nbWork>"] = store.createNotebook("Work");
        QThread::msleep(5); // notebooks of equal sort order list by creation time
        m_ids["<nbHome>"] = store.createNotebook("Home");

        // key, notebook and parent are placeholders looked up in m_ids. An empty notebook or
        // parent finds nothing there and yields an empty id, which makes a loose or a top-level
        // page.
        struct Page {
            const char* key;
            const char* title;
            const char* notebook;
            const char* parent;
            QString content;
        };
        // A parent must stand before its children, because its id is looked up while the child is
        // being saved; a later parent would silently give an empty parentId. The position also
        // sets the sort order: <W5> comes after <W4> under Work although two Home pages lie
        // between them.
        const QList<Page> pages = {
            {"<W1>", "Plan", "<nbWork>", "", {}},
            {"<W2>", "Tasks", "<nbWork>", "<W1>", {}},
            {"<W3>", "Done", "<nbWork>", "<W2>", {}},
            {"<W4>", "Getting Started", "<nbWork>", "", kGettingStarted},
            {"<H1>", "Recipes", "<nbHome>", "", "ends with a line feed\n"},
            {"<H2>", "Twin", "<nbHome>", "", {}},
            {"<W5>", "Twin", "<nbWork>", "", {}},
            {"<L1>", "Scratch", "", "", "just text"},
            {"<L2>", "Idea", "", "<L1>", {}},
        };
        int sortOrder = 0;
        for (const Page& page : pages) {
            // Pads the number to twelve digits, so the first page gets
            // bbbbbbbb-0000-4000-8000-000000000001 and the last one ends in 9. Fixed ids keep the
            // expected output the same from run to run.
            const QString id = QStringLiteral("bbbbbbbb-0000-4000-8000-%1").arg(sortOrder + 1, 12, 10, QLatin1Char('0'));
            m_ids[page.key] = id;
            // The post-increment moves the counter on once per page, after the id was built: <W1>
            // has id number 1 and sort order 0. Nested pages are given depth 0 as well, so the
            // nesting expected in the listings cannot rest on the depth passed here.
            store.savePage({{"pageId", id},
                            {"title", page.title},
                            {"notebookId", m_ids.value(page.notebook)},
                            {"parentId", m_ids.value(page.parent)},
                            {"depth", 0},
                            {"sortOrder", sortOrder++},
                            {"contentMarkdown", page.content}});
        }
        // Nine pages must be there: fewer means a save failed, more means the clearing above left
        // something behind.
        QCOMPARE(store.getAllPages().size(), pages.size());
    }
    qunsetenv("VORN_DB_PATH");
    // The expected HTML comes from the renderer itself, so comparing the verb's output with it
    // would not notice markup that the renderer wrongly lets through. The checks below cover that.
    // The added line feed matches how the verb ends its output.
    m_ids["<html>"] = Cmark().toHtml(kGettingStarted);
    if (!m_ids["<html>"].endsWith(QLatin1Char('\n')))
        m_ids["<html>"].append(QLatin1Char('\n'));
    // What "note --html" must print: rendered, without the script or the
    // script address.
    QVERIFY(m_ids["<html>"].contains(QLatin1String("<h1>Getting Started</h1>")));
    QVERIFY(!m_ids["<html>"].contains(QLatin1String("<script"), Qt::CaseInsensitive));
    QVERIFY(!m_ids["<html>"].contains(QLatin1String("javascript:"), Qt::CaseInsensitive));
}

// Works on its own copy of the text. "<uuid>" is not a key in m_ids, so it passes through and
// verbs() can turn it into a pattern.
QString TestCli::expand(QString text) const
{
    // The hash has no fixed order, which does no harm because the closing bracket keeps one
    // placeholder from being the start of another. replace() is case-sensitive, so an "<h1>" tag
    // in the rendered HTML is not taken for the page "<H1>".
    for (auto it = m_ids.constBegin(); it != m_ids.constEnd(); ++it)
        text.replace(it.key(), it.value());
    return text;
}

QString TestCli::freshDatabase() const
{
    // Counts up before use, so the first file is copy-1.db. The name has to be new because
    // QFile::copy() does not overwrite an existing file.
    const QString path = m_dir.filePath(QStringLiteral("copy-%1.db").arg(++m_copies));
    QFile::copy(m_fixture, path);
    return path;
}

Run TestCli::run(const QStringList& arguments, const QProcessEnvironment& environment, int timeoutMs) const
{
    QProcess process;
    process.setProcessEnvironment(environment);
    // The arguments go to the child as a list, without a shell, so values such as " nope " or an
    // empty string arrive exactly as written.
    process.start(QStringLiteral(VORN_EXECUTABLE), arguments);
    Run result;
    result.finished = process.waitForFinished(timeoutMs);
    if (!result.finished) {
        process.kill();
        // Waits for the killed child to be gone, so that the output and exit status read below are
        // final.
        process.waitForFinished();
    }
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    result.exitCode = process.exitCode();
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    return result;
}

Run TestCli::runVerb(const QStringList& arguments) const
{
    return run(arguments + QStringList{QStringLiteral("--db"), freshDatabase()}, m_env);
}

void TestCli::verbs_data()
{
    // Placeholders in arguments and out are expanded by verbs(). err is compared literally, so a
    // row cannot use them there.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("out"); // "<uuid>" stands for a new id
    QTest::addColumn<QString>("err");
    QTest::addColumn<int>("exitCode");

    // Notebooks come in creation order with the loose notes last. Each level indents by two more
    // spaces, and siblings follow the sort order.
    const QString tree = QStringLiteral("Work\n  - Plan\n    - Tasks\n      - Done\n  - Getting Started\n  - Twin\n"
                                        "Home\n  - Recipes\n  - Twin\nLoose Notes\n  - Scratch\n    - Idea\n");
    QTest::newRow("list") << QStringList{"list"} << tree << "" << 0;
    QTest::newRow("list --ids")
        << QStringList{"list", "--ids"}
        << "Work (<nbWork>)\n  - Plan (<W1>)\n    - Tasks (<W2>)\n      - Done (<W3>)\n  - Getting Started (<W4>)\n"
           "  - Twin (<W5>)\nHome (<nbHome>)\n  - Recipes (<H1>)\n  - Twin (<H2>)\nLoose Notes\n  - Scratch (<L1>)\n"
           "    - Idea (<L2>)\n"
        << "" << 0;
    // The JSON is compared as text, so key order counts: it is alphabetical, which puts looseNotes
    // ahead of notebooks although the text form prints it last.
    QTest::newRow("list --json --ids")
        << QStringList{"list", "--json", "--ids"}
        << R"({"looseNotes":{"pages":[{"children":[{"children":[],"pageId":"<L2>","title":"Idea"}],"pageId":"<L1>","title":"Scratch"}]},)"
           R"("notebooks":[{"name":"Work","notebookId":"<nbWork>","pages":[)"
           R"({"children":[{"children":[{"children":[],"pageId":"<W3>","title":"Done"}],"pageId":"<W2>","title":"Tasks"}],"pageId":"<W1>","title":"Plan"},)"
           R"({"children":[],"pageId":"<W4>","title":"Getting Started"},{"children":[],"pageId":"<W5>","title":"Twin"}]},)"
           R"({"name":"Home","notebookId":"<nbHome>","pages":[{"children":[],"pageId":"<H1>","title":"Recipes"},{"children":[],"pageId":"<H2>","title":"Twin"}]}]})"
           "\n"
        << "" << 0;
    // Same tree without ids. Here the option stands before the verb, which must work as well.
    QTest::newRow("list --json")
        << QStringList{"--json", "list"}
        << R"({"looseNotes":{"pages":[{"children":[{"children":[],"title":"Idea"}],"title":"Scratch"}]},)"
           R"("notebooks":[{"name":"Work","pages":[{"children":[{"children":[{"children":[],"title":"Done"}],"title":"Tasks"}],"title":"Plan"},)"
           R"({"children":[],"title":"Getting Started"},{"children":[],"title":"Twin"}]},)"
           R"({"name":"Home","pages":[{"children":[],"title":"Recipes"},{"children":[],"title":"Twin"}]}]})"
           "\n"
        << "" << 0;

    QTest::newRow("note by name") << QStringList{"note", "--name", "Getting Started"} << kGettingStarted + "\n" << ""
                                  << 0;
    // The content already ends with a line feed and must not get a second one, unlike the row
    // above.
    QTest::newRow("note by id, already ending") << QStringList{"note", "--id", "<H1>"} << "ends with a line feed\n"
                                                << "" << 0;
    QTest::newRow("note --html") << QStringList{"note", "--html", "--id=<W4>"} << "<html>" << "" << 0;
    // An empty page prints nothing at all, not even a line feed, and --json does not change that.
    QTest::newRow("note empty page") << QStringList{"note", "--id", "<W1>", "--json"} << "" << "" << 0;
    QTest::newRow("note neither") << QStringList{"note"} << "" << "Provide exactly one of --id or --name\n" << 1;
    QTest::newRow("note both") << QStringList{"note", "--id", "<L1>", "--name", "Scratch"} << ""
                               << "Provide exactly one of --id or --name\n" << 1;
    // The id is trimmed before the lookup, and the message shows the trimmed form.
    QTest::newRow("note unknown id") << QStringList{"note", "--id", " nope "} << "" << "Page not found: nope\n" << 1;
    // Names are matched by case: the fixture has "Scratch", so "scratch" finds nothing.
    QTest::newRow("note unknown name") << QStringList{"note", "--name", "scratch"} << ""
                                       << "Page not found by name: scratch\n" << 1;
    // "Twin" exists in both notebooks. The verb must refuse instead of picking one.
    QTest::newRow("note ambiguous") << QStringList{"note", "--name", "Twin"} << ""
                                    << "Multiple pages match name: Twin\n" << 1;

    QTest::newRow("notebook-create") << QStringList{"notebook-create", "--name", " Travel "} << "<uuid>\n" << "" << 0;
    QTest::newRow("notebook-create --json") << QStringList{"notebook-create", "--json", "--name", "Travel"}
                                            << "{\"notebookId\":\"<uuid>\"}\n" << "" << 0;
    QTest::newRow("notebook-create blank") << QStringList{"notebook-create", "--name", "  "} << ""
                                           << "Notebook name is required\n" << 1;
    // The output repeats the trimmed id, not the argument as it was typed.
    QTest::newRow("notebook-delete") << QStringList{"notebook-delete", "--id", "  <nbHome> "} << "<nbHome>\n" << ""
                                     << 0;
    QTest::newRow("notebook-delete --json")
        << QStringList{"notebook-delete", "--json", "--delete-pages", "--id", " <nbHome>"}
        << "{\"deleted\":true,\"notebookId\":\"<nbHome>\"}\n" << "" << 0;
    QTest::newRow("notebook-delete missing id") << QStringList{"notebook-delete"} << ""
                                                << "Notebook id is required\n" << 1;
    QTest::newRow("notebook-delete unknown") << QStringList{"notebook-delete", "--id", "gone"} << ""
                                             << "Notebook not found: gone\n" << 1;

    QTest::newRow("page-create") << QStringList{"page-create", "--title", "New"} << "<uuid>\n" << "" << 0;
    // The blank --notebook counts as not given. Otherwise it would clash with --parent, as in the
    // "parent and loose" row.
    QTest::newRow("page-create --json under a parent")
        << QStringList{"page-create", "--json", "--title", "Child", "--parent", "<W3>", "--notebook", " "}
        << "{\"pageId\":\"<uuid>\"}\n" << "" << 0;
    // --loose and --notebook may be given together; only --parent excludes them.
    QTest::newRow("page-create loose with notebook")
        << QStringList{"page-create", "--title", "L", "--loose", "--notebook", "<nbWork>"} << "<uuid>\n" << "" << 0;
    QTest::newRow("page-create no title") << QStringList{"page-create"} << "" << "Page title is required\n" << 1;
    QTest::newRow("page-create parent and loose")
        << QStringList{"page-create", "--title", "T", "--parent", "<W1>", "--loose"} << ""
        << "Use either --parent OR (--notebook/--loose), not both\n" << 1;
    QTest::newRow("page-create unknown parent") << QStringList{"page-create", "--title", "T", "--parent", "gone"}
                                                << "" << "Parent page not found: gone\n" << 1;
    // <W2> has a child page, <W3>, which must not stop the deletion. The trailing tab is trimmed
    // like a space.
    QTest::newRow("page-delete") << QStringList{"page-delete", "--id", " <W2>\t"} << "<W2>\n" << "" << 0;
    QTest::newRow("page-delete --json") << QStringList{"page-delete", "--id", "<W2>", "--json"}
                                        << "{\"deleted\":true,\"pageId\":\"<W2>\"}\n" << "" << 0;
    // An empty id is reported as missing, not as a page that was not found.
    QTest::newRow("page-delete missing id") << QStringList{"page-delete", "--id", ""} << ""
                                            << "Page id is required\n" << 1;
    QTest::newRow("page-delete unknown") << QStringList{"page-delete", "--id", "gone"} << ""
                                         << "Page not found: gone\n" << 1;
}

void TestCli::verbs()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(int, exitCode);

    // QFETCH made a local copy of the list, so expanding in place leaves the data row alone.
    for (QString& argument : arguments)
        argument = expand(argument);
    const Run result = runVerb(arguments);
    QVERIFY(result.finished);

    // Compared before the output and the exit code, so that a failing verb shows its own message
    // in the test log.
    QCOMPARE(result.err, err);
    const QString expected = expand(out);
    if (expected.contains(QLatin1String("<uuid>"))) {
        // The expected text is escaped first so that braces and quotes in it are taken literally.
        // That escapes the brackets of "<uuid>" too, so the search must look for the escaped form.
        // The id pattern goes in afterwards and stays a working expression.
        const QString pattern = QRegularExpression::escape(expected).replace(
            QRegularExpression::escape(QStringLiteral("<uuid>")), kUuidPattern);
        QVERIFY2(QRegularExpression(QLatin1Char('^') + pattern + QLatin1Char('$')).match(result.out).hasMatch(),
                 qPrintable(result.out));
    } else {
        QCOMPARE(result.out, expected);
    }
    QCOMPARE(result.exitCode, exitCode);
}

// A file the store cannot use fails every verb with its reason and is left
// exactly as it was.
void TestCli::storeThatCannotOpen_data()
{
    // form tells storeThatCannotOpen() how to build the unusable file. err only has to occur
    // somewhere in standard error.
    QTest::addColumn<QString>("form");
    QTest::addColumn<QStringList>("verb");
    QTest::addColumn<QString>("err");

    QTest::newRow("garbage") << "garbage" << QStringList{"list"} << "Failed to open database: file is not a database";
    // Only the start of the message is fixed here; the reason after the colon is left open.
    QTest::newRow("truncated") << "truncated" << QStringList{"list"} << "Failed to open database: ";
    // The 29 is the newest schema the program reads, so this text and the row below must change
    // whenever the schema number goes up.
    QTest::newRow("newer, list") << "newer" << QStringList{"list"}
                                 << "This database was made by a newer version of Vorn (schema 99; this version "
                                    "reads up to 29).";
    // A verb that writes must be turned away like one that reads, and before it touches the file.
    QTest::newRow("newer, page-create") << "newer" << QStringList{"page-create", "--title", "X"}
                                        << "This database was made by a newer version of Vorn (schema 99; this "
                                           "version reads up to 29).";
}

void TestCli::storeThatCannotOpen()
{
    QFETCH(QString, form);
    QFETCH(QStringList, verb);
    QFETCH(QString, err);

    const QString path = m_dir.filePath(QStringLiteral("unusable-%1.db").arg(++m_copies));
    QByteArray bytes;
    if (form == QLatin1String("garbage")) {
        // Has no SQLite header at all, hence "file is not a database".
        bytes = QByteArray(4096, 'x');
    } else {
        QFile copy(freshDatabase());
        QVERIFY(copy.open(QIODevice::ReadOnly));
        bytes = copy.readAll();
        // Makes sure that half of the file still holds at least one whole block after the rounding
        // below.
        QVERIFY(bytes.size() > 3 * 4096);
        if (form == QLatin1String("truncated")) {
            // Integer division rounds down to whole 4096-byte blocks: 20480 bytes give 10240, then
            // 2 blocks, so 8192 are kept. The file still begins with a proper header but lacks its
            // later part.
            bytes.truncate(bytes.size() / 2 / 4096 * 4096);
        } else {
            // The header's user_version, big-endian at offset 60.
            bytes[60] = 0;
            bytes[61] = 0;
            bytes[62] = 0;
            // The last byte is the lowest one, so 0, 0, 0, 99 reads as 99, above the 29 the
            // program accepts.
            bytes[63] = 99;
        }
    }
    {
        // The block closes the file, and so flushes it, before the child opens it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }

    // Uses run() directly, because runVerb() would add a --db with a usable copy.
    const Run result = run(verb + QStringList{"--db", path}, m_env);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.out, QString());
    QVERIFY2(result.err.contains(err), qPrintable(result.err));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY2(file.readAll() == bytes, "the file was changed");
}

// From a root shell, cron or a container XDG_RUNTIME_DIR is unset and Qt
// complains about it while it loads its platform plugin. None of that may
// stand in a verb's standard error; the program's own warnings still reach
// it.
void TestCli::standardErrorWithoutRuntimeDir_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("err");
    QTest::addColumn<bool>("exact"); // else: err is what standard error must contain
    QTest::addColumn<int>("exitCode");

    // With exact set, an empty err means that standard error must hold nothing at all.
    QTest::newRow("list") << QStringList{"list", "--db", "<copy>"} << "" << true << 0;
    QTest::newRow("list --json") << QStringList{"list", "--json", "--db", "<copy>"} << "" << true << 0;
    QTest::newRow("note --html") << QStringList{"note", "--html", "--id", "<W4>", "--db", "<copy>"} << "" << true
                                 << 0;
    QTest::newRow("page-create") << QStringList{"page-create", "--title", "T", "--db", "<copy>"} << "" << true << 0;
    QTest::newRow("verb error") << QStringList{"page-create", "--db", "<copy>"} << "Page title is required\n"
                                << true << 1;
    QTest::newRow("notebook-delete error") << QStringList{"notebook-delete", "--id", "gone", "--db", "<copy>"}
                                           << "Notebook not found: gone\n" << true << 1;
    // Not exact, since only the store's own warning is looked for. It shows that keeping Qt's
    // complaint out does not swallow the program's messages.
    QTest::newRow("store warning still shows")
        << QStringList{"list", "--db", "<broken>"} << "DataStore: Failed to open database" << false << 1;
}

void TestCli::standardErrorWithoutRuntimeDir()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, err);
    QFETCH(bool, exact);
    QFETCH(int, exitCode);

    const QString broken = m_dir.filePath(QStringLiteral("broken.db"));
    QFile file(broken);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    // Flushes the bytes to disk before the child reads the file.
    file.close();
    // "<copy>" and "<broken>" are not in m_ids, so expand() would leave them as they are. They are
    // settled here, with a new copy for each row.
    for (QString& argument : arguments) {
        if (argument == QLatin1String("<copy>"))
            argument = freshDatabase();
        else if (argument == QLatin1String("<broken>"))
            argument = broken;
        else
            argument = expand(argument);
    }
    QProcessEnvironment env = m_env;
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));

    const Run result = run(arguments, env);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, exitCode);
    if (exact) {
        QCOMPARE(result.err, err);
    } else {
        QVERIFY2(result.err.contains(err), qPrintable(result.err));
        // Needed only in this branch; the exact comparison above already rules the complaint out.
        QVERIFY2(!result.err.contains(QLatin1String("XDG_RUNTIME_DIR")), qPrintable(result.err));
    }
}

// What Qt said while a platform asked for on the command line failed to
// load is shown after all.
void TestCli::brokenPlatformStillSaysWhy()
{
    // -platform is an option of Qt itself, and a platform asked for in this way is tried even for
    // a verb that needs no display.
    const Run result = run({"-platform", "nosuchplatform", "list", "--db", freshDatabase()}, m_env);
    QVERIFY(result.finished);
    // Qt aborts when it cannot load a platform plugin, which shows up as a crash. An ordinary exit
    // with an error code is accepted too.
    QVERIFY(result.exitCode != 0 || result.crashed);
    QCOMPARE(result.out, QString());
    QVERIFY2(result.err.contains(QLatin1String("Could not find the Qt platform plugin \"nosuchplatform\"")),
             qPrintable(result.err));
    QVERIFY2(result.err.contains(QLatin1String("no Qt platform plugin could be initialized")), qPrintable(result.err));
}

// A verb needs no display, whatever platform the environment names (a
// desktop session may name xcb, also over ssh): it neither fails for want of
// a display nor loses --title and --name, which the X11 plugin takes as its
// own arguments.
void TestCli::verbsIgnoreTheEnvironmentsPlatform_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("display");
    QTest::newRow("xcb, no display") << "xcb" << "";
    QTest::newRow("xcb, a display that is not there") << "xcb" << ":97";
    QTest::newRow("unknown plugin") << "nosuchplatform" << "";
}

// Two runs on one database: the first creates a page by --title, the second finds it by --name. If
// either value were lost on the way to the program, the second run could not find the page and
// would exit with 1.
void TestCli::verbsIgnoreTheEnvironmentsPlatform()
{
    QFETCH(QString, platform);
    QFETCH(QString, display);
    QProcessEnvironment env = m_env;
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    // An empty display leaves the variable unset, which is not the same as setting it to an empty
    // value.
    if (!display.isEmpty())
        env.insert(QStringLiteral("DISPLAY"), display);
    const QString database = freshDatabase();

    const Run created = run({"page-create", "--loose", "--title", "Titled here", "--db", database}, env);
    QVERIFY(created.finished);
    QVERIFY2(!created.crashed && created.exitCode == 0, qPrintable(created.err));
    QVERIFY2(QRegularExpression(QLatin1Char('^') + kUuidPattern + QStringLiteral("\\n$")).match(created.out).hasMatch(),
             qPrintable(created.out));

    const Run note = run({"note", "--name", "Titled here", "--db", database}, env);
    QVERIFY(note.finished);
    QVERIFY2(!note.crashed && note.exitCode == 0, qPrintable(note.err));
    // The new page is empty and so has no output to compare. Standard error must be empty too,
    // without a word about the platform.
    QCOMPARE(note.err, QString());
}

void TestCli::parser_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    // Both text columns are searched for as substrings. An empty one matches any output, so it
    // checks nothing.
    QTest::addColumn<QString>("outContains");
    QTest::addColumn<QString>("errContains");

    QTest::newRow("--help") << QStringList{"--help"} << 0 << "Vorn Notes" << "";
    QTest::newRow("-h lists the options") << QStringList{"-h"} << 0 << "--delete-pages" << "";
    // The version is written out here and has to follow the program's.
    QTest::newRow("--version") << QStringList{"--version"} << 0 << "Vorn 1.0.0" << "";
    QTest::newRow("unknown option") << QStringList{"--bogus", "list"} << 1 << "" << "Unknown option 'bogus'";
    // A long name needs two dashes. Only the start of the message is checked, not how it names the
    // option.
    QTest::newRow("long name with one dash") << QStringList{"-db", "x", "list"} << 1 << "" << "Unknown option";
    QTest::newRow("missing value") << QStringList{"list", "--db"} << 1 << "" << "Missing value after '--db'";
}

void TestCli::parser()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, outContains);
    QFETCH(QString, errContains);

    const Run result = run(arguments, m_env);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(result.out.contains(outContains), qPrintable(result.out));
    QVERIFY2(result.err.contains(errContains), qPrintable(result.err));
}

// An empty path must not fall back to the user's own database.
void TestCli::emptyDbValueIsRefused()
{
    const QString home = m_env.value(QStringLiteral("HOME"));
    // Covers an empty value as a separate argument, an empty one after the equals sign, and one of
    // spaces only, with a reading and a writing verb.
    for (const QStringList& arguments : {QStringList{"list", "--db", ""}, QStringList{"--db=", "list"},
                                         QStringList{"page-create", "--title", "T", "--db", "  "}}) {
        const Run result = run(arguments, m_env);
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.out, QString());
        QCOMPARE(result.err, QStringLiteral("Vorn: --db needs a database file path, not an empty value\n"));
    }
    QStringList databases;
    QDirIterator files(home, {QStringLiteral("*.db")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext())
        databases.append(files.next());
    QVERIFY2(databases.isEmpty(), qPrintable(databases.join(", ")));
}

void TestCli::dbValueFormsAreEquivalent()
{
    const QString database = freshDatabase();
    const Run separate = run({"list", "--db", database}, m_env);
    const Run joined = run({"--db=" + database, "list"}, m_env);
    QCOMPARE(separate.exitCode, 0);
    QCOMPARE(joined.exitCode, 0);
    // Without this, two equally empty listings would pass the comparison below.
    QVERIFY(separate.out.startsWith(QLatin1String("Work\n")));
    QCOMPARE(joined.out, separate.out);

    // Both wrote to the given file: a page created through one form is
    // listed through the other.
    const Run created = run({"page-create", "--loose", "--title", "Via equals", "--db=" + database}, m_env);
    QCOMPARE(created.exitCode, 0);
    QVERIFY(run({"list", "--db", database}, m_env).out.contains(QLatin1String("  - Via equals\n")));
}

void TestCli::argumentsAfterDoubleDashArePositional()
{
    // --db must stand before the "--" to count as an option, so runVerb(), which appends it,
    // cannot be used.
    const Run result = run({"--db", freshDatabase(), "--", "list", "--json"}, m_env);
    QCOMPARE(result.exitCode, 0);
    QVERIFY(result.out.startsWith(QLatin1String("Work\n"))); // "--json" was positional, so text output
}

void TestCli::nothingWrittenLeavesNoSettingsFile_data()
{
    QTest::addColumn<QStringList>("arguments"); // "<db>" stands for a copy of the fixture
    QTest::addColumn<int>("exitCode");
    QTest::newRow("--help") << QStringList{"--help"} << 0;
    QTest::newRow("--version") << QStringList{"--version"} << 0;
    QTest::newRow("parse error") << QStringList{"--bogus"} << 1;
    QTest::newRow("list") << QStringList{"list", "--json", "--db", "<db>"} << 0;
    QTest::newRow("note") << QStringList{"note", "--name", "Plan", "--db", "<db>"} << 0;
    // Without arguments the program takes the window path, and m_env names no display, so it must
    // fail without leaving a file behind.
    QTest::newRow("window without a display") << QStringList{} << 1;
}

void TestCli::nothingWrittenLeavesNoSettingsFile()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    // Each row gets a home named after its tag, so files left by other rows or tests are not
    // counted.
    const QString home = m_dir.filePath(QStringLiteral("settings-home-%1").arg(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(home));
    QProcessEnvironment env = m_env;
    // Only HOME changes. XDG_RUNTIME_DIR still points into the shared home, so anything put there
    // is not counted either.
    env.insert(QStringLiteral("HOME"), home);
    for (QString& argument : arguments) {
        if (argument == QLatin1String("<db>"))
            argument = freshDatabase();
    }
    const Run result = run(arguments, env);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, exitCode);
    QStringList files;
    // Hidden entries must be included: on Linux Qt keeps settings below ~/.config, and the search
    // would otherwise not enter a directory whose name starts with a dot.
    QDirIterator it(home, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    QVERIFY2(files.isEmpty(), qPrintable(files.join(QStringLiteral(", "))));
}

void TestCli::windowPath_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment"); // NAME=value
    QTest::addColumn<QStringList>("messages");    // lines expected on standard error
    QTest::addColumn<bool>("logFile");

    // Verbs are matched by case, so "List" is not one and the window opens.
    QTest::newRow("capitalised verb") << QStringList{"List"} << QStringList() << QStringList{"Vorn: logging to"}
                                      << true;
    QTest::newRow("--no-sync") << QStringList{"--no-sync"} << QStringList() << QStringList() << true;
    QTest::newRow("debug switches")
        << QStringList{"--debug-attachments", "--debug-window-geometry"} << QStringList{"VORN_DEBUG_KANBAN=yes"}
        << QStringList{"Vorn: attachment debug enabled", "Vorn: kanban debug enabled"} << true;
    // Safe mode installs no file logging.
    QTest::newRow("safe mode") << QStringList() << QStringList{"dududade_test=1"} << QStringList() << false;
}

// Anything but an exact verb opens the window: it loads Main and keeps
// running until it is stopped.
void TestCli::windowPath()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(QStringList, messages);
    QFETCH(bool, logFile);

    QProcessEnvironment env = m_env;
    // A home for each row, so that a log file from another row cannot satisfy or spoil the check
    // at the end.
    const QString home = m_dir.filePath(QStringLiteral("window-home-%1").arg(QTest::currentDataTag()));
    env.insert(QStringLiteral("HOME"), home);
    // The offscreen platform lets the window load without a display. m_env had its QT_ names
    // removed, so it has to be set here.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Splits at the first equals sign: "VORN_DEBUG_KANBAN=yes" gives the name and "yes", and a
    // value may itself contain further equals signs.
    for (const QString& entry : environment)
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));

    // Not run(), which waits for the child to exit: a window that works stays open, so this test
    // reads standard error while the child runs and then stops it.
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(VORN_EXECUTABLE), arguments + QStringList{"--db", freshDatabase()});
    QVERIFY(process.waitForStarted());
    QString err;
    QDeadlineTimer deadline(20000);
    // Ends when the root object is reported, after 20 seconds, or when the child exits. The checks
    // below tell these apart. Messages a row expects must be printed by the time the root object
    // is, since nothing is read from standard error afterwards.
    while (!err.contains(QLatin1String("QML root object created:")) && !deadline.hasExpired()
           && process.state() == QProcess::Running) {
        // Waits on standard output, which is the current read channel and should stay silent.
        // Standard error is collected meanwhile, and the 200 ms limit brings the loop round to
        // look at it.
        process.waitForReadyRead(200);
        err += QString::fromUtf8(process.readAllStandardError());
    }
    // Must be taken before kill(), after which the child is stopped in any case.
    const bool stillRunning = process.state() == QProcess::Running;
    process.kill();
    process.waitForFinished();
    QVERIFY2(err.contains(QLatin1String("QML root object created: \"qrc:/qt/qml/vorn/Main.qml\"")), qPrintable(err));
    QVERIFY(stillRunning);
    for (const QString& message : messages)
        QVERIFY2(err.contains(message), qPrintable(err));
    QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()), QString());
    // With the XDG_ variables gone, Qt's data directory is .local/share below HOME. Safe mode
    // expects the file to be absent.
    QCOMPARE(QFileInfo::exists(home + QStringLiteral("/.local/share/Vorn/Vorn/logs/vorn.log")), logFile);
}

void TestCli::windowWithoutDisplaySaysSo()
{
    const Run result = run({}, m_env);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 1);
    // The message must come first, with no complaint from Qt ahead of it.
    QVERIFY2(result.err.startsWith(QLatin1String("Vorn: no display found")), qPrintable(result.err));
    QVERIFY(result.err.contains(QLatin1String("--db <path>")));
}

// Creates a QCoreApplication, so the test program itself runs without a display; only the children
// deal with platforms.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
