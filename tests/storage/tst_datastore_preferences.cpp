// Preferences the store keeps in the settings store: defaults, clamps, start-up page and caret choice, tree expansion per scope, export folder, tombstone retention.

#include "DataStore.h"
#include "datastore_shared.h"
#include "store_test_env.h"

#include <QCryptographicHash>
#include <QDir>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using vorn::ui::DataStore;
using namespace store_test;

namespace {

// Wraps each map in a QVariant, because resolveStartupPageId takes a QVariantList, whose entries
// can be maps as here or plain id strings as in the "ids:" rows of startupPage_data.
QVariantList pages(const QList<QVariantMap>& maps)
{
    QVariantList list;
    for (const QVariantMap& map : maps)
        list.append(map);
    return list;
}

// Builds the expected caret map. QVariantMap compares as a whole, so a getter that drops one of
// these three keys or adds a fourth fails the comparison.
QVariantMap hint(const QString& pageId, int block, int pos)
{
    return {{"pageId", pageId}, {"blockIndex", block}, {"cursorPos", pos}};
}

} // namespace

// QtTest runs init before and cleanup after each test function and each data row. A row therefore
// doesn't see what the row before it stored, which defaults() and the data-driven tests depend on.
class TestDataStorePreferences : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { prepareEnvironment("tst_datastore_preferences"); }
    void init() { resetEnvironment(); }
    void cleanup() { resetEnvironment(); }

    void defaults();
    void modesAreZeroOrOne_data();
    void modesAreZeroOrOne();
    void cursorIsStoredWithNegativesAsMinusOne();
    void unchangedValuesLeaveTheFileAlone_data();
    void unchangedValuesLeaveTheFileAlone();
    void startupPage_data();
    void startupPage();
    void startupCursorHint_data();
    void startupCursorHint();
    void expansionStatePerScope();
    void expansionStateOfAnEarlierVersion();
    void expansionStateWriteThatFailsKeepsTheStoredMap();
    void exportFolder();
    void retentionIsClampedAndPrunes();
    void nothingIsSignalled();
};

// Reads the getters before a setter has run. The database isn't opened either, so these
// preferences have to work without initialize().
void TestDataStorePreferences::defaults()
{
    DataStore store;
    QCOMPARE(store.startupPageMode(), 0);
    QCOMPARE(store.editorMode(), 0);
    QCOMPARE(store.startupFixedPageId(), QString());
    QCOMPARE(store.lastViewedPageId(), QString());
    // An unset caret is -1 and -1 with an empty page id, which keeps it apart from block 0, the
    // top of a page.
    QCOMPARE(store.lastViewedCursor(), hint(QString(), -1, -1));
    QCOMPARE(store.deletedPagesRetentionLimit(), 100);
    QCOMPARE(store.exportLastFolder(), QUrl::fromLocalFile(QDir::homePath()));
    QVERIFY(store.pageTreeExpansionState(QString()).isEmpty());
}

// Out-of-range modes fall back to 0 instead of moving to the nearest allowed value: 2 reads as 0,
// not as 1.
void TestDataStorePreferences::modesAreZeroOrOne_data()
{
    QTest::addColumn<int>("written");
    QTest::addColumn<int>("read");
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("1") << 1 << 1;
    QTest::newRow("2") << 2 << 0;
    QTest::newRow("-1") << -1 << 0;
}

void TestDataStorePreferences::modesAreZeroOrOne()
{
    QFETCH(int, written);
    QFETCH(int, read);
    DataStore store;
    store.setStartupPageMode(written);
    store.setEditorMode(written);
    QCOMPARE(store.startupPageMode(), read);
    QCOMPARE(store.editorMode(), read);
    // Looks past the getter at the raw setting. For the row "2" a setter that stored 2 and left
    // the correction to the getter would fail here.
    QCOMPARE(QSettings().value(QStringLiteral("ui/startup_mode")).toInt(), read);
    // A value stored as text by another writer still reads.
    QSettings().setValue(QStringLiteral("ui/editor_mode"), QStringLiteral("1"));
    // The text came in through another QSettings object, so this also shows that the getter reads
    // the settings at the time of the call and not a copy kept by setEditorMode.
    QCOMPARE(store.editorMode(), 1);
}

void TestDataStorePreferences::cursorIsStoredWithNegativesAsMinusOne()
{
    DataStore store;
    // Just the negative number is changed: block -5 becomes -1, while position 7 stays.
    store.setLastViewedCursor(QStringLiteral("p1"), -5, 7);
    QCOMPARE(store.lastViewedCursor(), hint(QStringLiteral("p1"), -1, 7));
    // The caret is spread over three keys, so the raw values are checked one by one, beside the
    // map the getter puts together from them.
    QSettings settings;
    QCOMPARE(settings.value(QStringLiteral("ui/last_viewed_cursor_page_id")).toString(), QStringLiteral("p1"));
    QCOMPARE(settings.value(QStringLiteral("ui/last_viewed_cursor_block_index")).toInt(), -1);
    QCOMPARE(settings.value(QStringLiteral("ui/last_viewed_cursor_pos")).toInt(), 7);
}

// The first row shows that nothing is written. The second guards the method itself: if a real
// change didn't move the file time, the first row would pass without proving anything.
void TestDataStorePreferences::unchangedValuesLeaveTheFileAlone_data()
{
    QTest::addColumn<bool>("change");
    QTest::newRow("the same values") << false;
    QTest::newRow("new values") << true;
}

// The settings file is rewritten whole on each write; the window stores the
// open page and the caret again and again.
void TestDataStorePreferences::unchangedValuesLeaveTheFileAlone()
{
    QFETCH(bool, change);
    DataStore store;
    store.setLastViewedPageId(QStringLiteral("p1"));
    store.setLastViewedCursor(QStringLiteral("p1"), 4, 7);
    store.setEditorMode(1);
    const QString path = QSettings().fileName();
    // A time far in the past, so that a write shows up whatever the resolution of the file
    // system's clock. Two writes close together could otherwise carry the same time.
    const QDateTime old(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    {
        // setFileTime needs an open file, and ReadWrite opens it without emptying it. The block
        // closes the file again before the setters run.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
    }
    // With n = 0 the setters repeat p1, 4, 7 and mode 1. With n = 1 they store p2, 5, 8 and mode
    // 0, so each of the three setters gets something new.
    const int n = change ? 1 : 0;
    store.setLastViewedPageId(change ? QStringLiteral("p2") : QStringLiteral("p1"));
    store.setLastViewedCursor(change ? QStringLiteral("p2") : QStringLiteral("p1"), 4 + n, 7 + n);
    store.setEditorMode(1 - n);
    // Compares two truth values: without a change the time must still be the old one, with a
    // change it must not. One setter that writes needlessly is enough to fail the first row.
    QCOMPARE(QFileInfo(path).lastModified().toUTC() == old, !change);
    QCOMPARE(store.lastViewedPageId(), change ? QStringLiteral("p2") : QStringLiteral("p1"));
    QCOMPARE(store.lastViewedCursor(), hint(change ? QStringLiteral("p2") : QStringLiteral("p1"), 4 + n, 7 + n));
    QCOMPARE(store.editorMode(), 1 - n);
}

// The rows fix the order of choice: the fixed page in mode 1, then the last viewed page, then the
// first entry. A stored id counts only if the list contains it, so an empty list gives an empty id
// even though "a" and "b" are stored.
void TestDataStorePreferences::startupPage_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("fixedId");
    QTest::addColumn<QString>("lastId");
    QTest::addColumn<QVariantList>("list");
    QTest::addColumn<QString>("expected");

    const QVariantList abc = pages({{{"pageId", "a"}}, {{"pageId", "b"}}, {{"pageId", "c"}}});
    QTest::newRow("empty list") << 1 << "a" << "b" << QVariantList() << "";
    QTest::newRow("fixed wins in mode 1") << 1 << "c" << "b" << abc << "c";
    QTest::newRow("fixed absent: last viewed") << 1 << "zz" << "b" << abc << "b";
    QTest::newRow("neither: first") << 1 << "zz" << "yy" << abc << "a";
    QTest::newRow("mode 0 ignores fixed") << 0 << "c" << "b" << abc << "b";
    QTest::newRow("mode 0 last absent") << 0 << "c" << "yy" << abc << "a";
    // "B" doesn't match the entry "b", so the choice falls through to the first entry, "a".
    QTest::newRow("case matters") << 0 << "" << "B" << abc << "a";
    // An entry may carry its id under "id" instead of "pageId". This row needs that for the
    // fallback to the first entry, the next one for finding the last viewed page.
    QTest::newRow("first entry by id key") << 1 << "zz" << "" << pages({{{"id", "x"}}, {{"pageId", "b"}}}) << "x";
    QTest::newRow("entries with id key count") << 0 << "" << "x" << pages({{{"pageId", "b"}}, {{"id", "x"}}}) << "x";
    // The same choices again with entries that are bare id strings instead of maps.
    const QVariantList ids{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    QTest::newRow("ids: fixed") << 1 << "c" << "b" << ids << "c";
    QTest::newRow("ids: last") << 0 << "c" << "b" << ids << "b";
    QTest::newRow("ids: neither, first") << 1 << "zz" << "yy" << ids << "a";
}

void TestDataStorePreferences::startupPage()
{
    QFETCH(int, mode);
    QFETCH(QString, fixedId);
    QFETCH(QString, lastId);
    QFETCH(QVariantList, list);
    QFETCH(QString, expected);
    DataStore store;
    store.setStartupPageMode(mode);
    store.setStartupFixedPageId(fixedId);
    store.setLastViewedPageId(lastId);
    // The candidates come in as an argument, so the choice needs the three stored preferences and
    // no open database.
    QCOMPARE(store.resolveStartupPageId(list), expected);
}

// The saved caret is on page "P" at position 5 in each row. It's used only in mode 0, for the same
// page and with a saved block; otherwise the hint is the top of the page, 0 and 0.
void TestDataStorePreferences::startupCursorHint_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("savedBlock");
    QTest::addColumn<QString>("startupPage");
    QTest::addColumn<QVariantMap>("expected");

    QTest::newRow("same page") << 0 << 3 << "P" << hint("P", 3, 5);
    QTest::newRow("other page") << 0 << 3 << "Q" << hint("Q", 0, 0);
    // Without a block the position means nothing, so the saved 5 is dropped too.
    QTest::newRow("no saved block") << 0 << -1 << "P" << hint("P", 0, 0);
    QTest::newRow("mode 1 always top") << 1 << 3 << "P" << hint("P", 0, 0);
    // No page gives an empty map, not a hint with an empty page id.
    QTest::newRow("empty page id") << 0 << 3 << "" << QVariantMap();
}

void TestDataStorePreferences::startupCursorHint()
{
    QFETCH(int, mode);
    QFETCH(int, savedBlock);
    QFETCH(QString, startupPage);
    QFETCH(QVariantMap, expected);
    DataStore store;
    store.setStartupPageMode(mode);
    store.setLastViewedCursor(QStringLiteral("P"), savedBlock, 5);
    QCOMPARE(store.resolveStartupCursorHint(startupPage), expected);
}

void TestDataStorePreferences::expansionStatePerScope()
{
    DataStore store;
    // Four entries become two: the blanks around " page:1 " are cut and its 1 becomes true, while
    // the empty key and the key of blanks are dropped. The scope is trimmed as well, which is why
    // the next read finds it without blanks.
    store.setPageTreeExpansionState(QStringLiteral("  /db/one.db "),
                                    {{" page:1 ", 1}, {"", true}, {"notebook:2", false}, {"   ", true}});
    const QVariantMap expected{{"page:1", true}, {"notebook:2", false}};
    // Read back at once, without waiting: the store that took the map must answer with it even
    // while the write is still on its way.
    QCOMPARE(store.pageTreeExpansionState(QStringLiteral("/db/one.db")), expected);
    QCOMPARE(store.pageTreeExpansionState(QStringLiteral("/db/two.db")), QVariantMap());

    // The digest is taken from the trimmed scope. Hashing also keeps the slashes of a path out of
    // the settings key, where QSettings would take them for groups.
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(QByteArray("/db/one.db"), QCryptographicHash::Sha256).toHex());
    QCOMPARE(vorn::ui::page_tree_expansion_settings_key(QStringLiteral(" /db/one.db")),
             QStringLiteral("ui/page_tree_expansion_state/") + digest);
    // A store with no write on its way reads what is stored.
    store.waitForSettingsWrites();
    QCOMPARE(DataStore().pageTreeExpansionState(QStringLiteral("/db/one.db")), expected);

    // The empty scope and a scope of blanks share the default key.
    store.setPageTreeExpansionState(QString(), {{"page:9", true}});
    QCOMPARE(store.pageTreeExpansionState(QStringLiteral("   ")), QVariantMap({{"page:9", true}}));
    QCOMPARE(vorn::ui::page_tree_expansion_settings_key(QStringLiteral(" ")),
             QStringLiteral("ui/page_tree_expansion_state/default"));
    // The word "default" is a scope like any other.
    QVERIFY(vorn::ui::page_tree_expansion_settings_key(QStringLiteral("default"))
            != QStringLiteral("ui/page_tree_expansion_state/default"));

    // Replacing, not merging; something that is not a map reads as empty.
    store.setPageTreeExpansionState(QString(), {});
    QCOMPARE(store.pageTreeExpansionState(QString()), QVariantMap());
    // The pending write has to be finished before the junk goes in, or it could still touch the
    // same key afterwards.
    store.waitForSettingsWrites();
    QSettings().setValue(QStringLiteral("ui/page_tree_expansion_state/default"), QStringLiteral("junk"));
    QCOMPARE(store.pageTreeExpansionState(QString()), QVariantMap());

    // Writes go out in order, and one still on its way when its store goes
    // is finished first.
    {
        // The last round has i = 19, which is odd, so false must be what remains. A lost or
        // reordered write could leave true, the value of the even rounds.
        DataStore leaving;
        for (int i = 0; i < 20; ++i)
            leaving.setPageTreeExpansionState(QStringLiteral("/db/three.db"), {{"page:3", i % 2 == 0}});
    }
    QCOMPARE(DataStore().pageTreeExpansionState(QStringLiteral("/db/three.db")), QVariantMap({{"page:3", false}}));
}

// An earlier version kept each scope's map in the settings file itself, where
// a large tree's map was read and decoded with every setting: such maps are
// still read, and the next write takes every one of them out of the file.
void TestDataStorePreferences::expansionStateOfAnEarlierVersion()
{
    const QString one = vorn::ui::page_tree_expansion_settings_key(QStringLiteral("/db/one.db"));
    const QString two = vorn::ui::page_tree_expansion_settings_key(QStringLiteral("/db/two.db"));
    // Large enough to push the settings file far above the 1000 bytes checked below, with a false
    // at each third entry so that both values have to survive.
    QVariantMap large;
    for (int i = 0; i < 2000; ++i)
        large.insert(QStringLiteral("page:%1").arg(i), i % 3 != 0);
    {
        // As the earlier version wrote them.
        QSettings settings;
        // Untidy on purpose: maps read from the settings file get the same trimming and dropping
        // of empty keys as maps passed to the setter.
        settings.setValue(one, QVariantMap{{" page:1 ", true}, {"notebook:2", false}, {"", false}});
        settings.setValue(two, large);
        settings.setValue(QStringLiteral("ui/editor_mode"), 1);
    }
    DataStore store;
    QCOMPARE(store.pageTreeExpansionState(QStringLiteral("/db/one.db")),
             (QVariantMap{{"page:1", true}, {"notebook:2", false}}));
    QCOMPARE(store.pageTreeExpansionState(QStringLiteral("/db/two.db")), large);

    // Writes one scope only. The size check after it fails if the large map of the other scope is
    // left in the settings file.
    store.setPageTreeExpansionState(QStringLiteral("/db/one.db"), {{"page:1", false}});
    store.waitForSettingsWrites();
    QVERIFY2(QFileInfo(QSettings().fileName()).size() < 1000,
             qPrintable(QString::number(QFileInfo(QSettings().fileName()).size())));
    // A new store has to find both maps where the write put them, and the editor mode must not
    // have been swept out along with them.
    DataStore next;
    QCOMPARE(next.pageTreeExpansionState(QStringLiteral("/db/one.db")), QVariantMap({{"page:1", false}}));
    QCOMPARE(next.pageTreeExpansionState(QStringLiteral("/db/two.db")), large);
    QCOMPARE(next.editorMode(), 1);

    // Cleared settings forget the maps with the rest.
    QSettings().clear();
    // The maps no longer lie in the settings file, yet clearing it must make them unreadable too.
    QCOMPARE(DataStore().pageTreeExpansionState(QStringLiteral("/db/two.db")), QVariantMap());
}

void TestDataStorePreferences::expansionStateWriteThatFailsKeepsTheStoredMap()
{
    const QString key = vorn::ui::page_tree_expansion_settings_key(QStringLiteral("/db/one.db"));
    const QVariantMap stored{{"page:1", false}};
    // Stored directly under the settings key, as an earlier version did, so the only good copy is
    // the one the failing write would have replaced.
    QSettings().setValue(key, stored);
    // A file where the maps' folder belongs: nothing can be written there.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)
                           + QStringLiteral("/page_tree_expansion_state");
    // A folder left by another test would keep the blocking file from being created. The parent
    // folder must exist for the same reason.
    QDir(folder).removeRecursively();
    QVERIFY(QDir().mkpath(QFileInfo(folder).absolutePath()));
    QFile blocker(folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // QVERIFY and QCOMPARE return from the function on failure. The guard removes the file on
    // those paths too, so that later tests can store maps again.
    const auto removeBlocker = qScopeGuard([&blocker] { blocker.remove(); });

    // QtTest fails the test if this warning doesn't arrive, so the failed write must also be
    // reported.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("expansion state not stored")));
    DataStore store;
    store.setPageTreeExpansionState(QStringLiteral("/db/one.db"), {{"page:1", true}});
    store.waitForSettingsWrites();
    // The old map may leave the settings only once the new one is stored; a new store must still
    // read page:1 as false.
    QCOMPARE(DataStore().pageTreeExpansionState(QStringLiteral("/db/one.db")), stored);
}

void TestDataStorePreferences::exportFolder()
{
    QTemporaryDir dir;
    DataStore store;
    const QString folder = dir.filePath(QStringLiteral("exports"));
    QVERIFY(QDir().mkpath(folder));
    store.setExportLastFolder(QUrl::fromLocalFile(folder));
    QCOMPARE(store.exportLastFolder(), QUrl::fromLocalFile(folder));
    // Whether the folder exists is looked at on reading: the getter now gives the home folder,
    // while the setting keeps the path.
    QDir(folder).removeRecursively();
    QCOMPARE(store.exportLastFolder(), QUrl::fromLocalFile(QDir::homePath()));
    // Stored even though it does not exist yet.
    QCOMPARE(QSettings().value(QStringLiteral("ui/export_last_folder")).toString(), folder);

    // An address that isn't a local path removes the key instead of leaving the earlier folder in
    // place.
    store.setExportLastFolder(QUrl(QStringLiteral("https://example.com/folder")));
    QVERIFY(!QSettings().contains(QStringLiteral("ui/export_last_folder")));
}

// The limit is held between 0 and 10000, in the stored setting as well. Once a database is open,
// setting it also prunes deleted_pages at once, oldest rows first.
void TestDataStorePreferences::retentionIsClampedAndPrunes()
{
    DataStore store;
    store.setDeletedPagesRetentionLimit(20000);
    QCOMPARE(store.deletedPagesRetentionLimit(), 10000);
    QCOMPARE(QSettings().value(QStringLiteral("sync/deleted_pages_retention")).toInt(), 10000);
    store.setDeletedPagesRetentionLimit(-4);
    QCOMPARE(store.deletedPagesRetentionLimit(), 0);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vorn.db"));
    // Set before initialize() so that the store opens the same file that withFile fills and reads
    // below.
    qputenv("VORN_DB_PATH", path.toUtf8());
    QVERIFY(store.initialize());
    // Adds p1 to p5, dated 1 to 5 January. The INSERT names no columns, so it depends on the table
    // having the id and the time in this order.
    withFile(path, [](QSqlDatabase& db) {
        QSqlQuery q(db);
        for (int i = 0; i < 5; ++i)
            QVERIFY(q.exec(QStringLiteral("INSERT INTO deleted_pages VALUES ('p%1', '2024-01-0%1 00:00:00.000')")
                               .arg(i + 1)));
    });
    // A limit of 2 must keep the two newest rows, p4 and p5.
    store.setDeletedPagesRetentionLimit(2);
    withFile(path, [](QSqlDatabase& db) {
        QCOMPARE(rows(db, QStringLiteral("SELECT page_id FROM deleted_pages ORDER BY page_id")),
                 QList<QVariantList>({{"p4"}, {"p5"}}));
    });
    store.setDeletedPagesRetentionLimit(0);
    withFile(path, [](QSqlDatabase& db) {
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM deleted_pages")).toInt(), 0);
    });
}

// Each value differs from the one defaults() reads, so a setter that signals just on a real change
// would be caught as well.
void TestDataStorePreferences::nothingIsSignalled()
{
    DataStore store;
    SignalLog log(&store);
    store.setStartupPageMode(1);
    store.setStartupFixedPageId(QStringLiteral("a"));
    store.setLastViewedPageId(QStringLiteral("b"));
    store.setEditorMode(1);
    store.setLastViewedCursor(QStringLiteral("b"), 1, 2);
    store.setPageTreeExpansionState(QStringLiteral("s"), {{"k", true}});
    store.setExportLastFolder(QUrl::fromLocalFile(QDir::tempPath()));
    store.setDeletedPagesRetentionLimit(5);
    QVERIFY(log.fired().isEmpty());
}

QTEST_GUILESS_MAIN(TestDataStorePreferences)
#include "tst_datastore_preferences.moc"
