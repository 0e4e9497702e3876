// A database in write-ahead-log mode opens wherever the rollback journal's did (a read-only file or folder, a full disk), a store that opened a file read-only writes to it once it may, and no committed save is lost to a move while another process writes.

#include "DataStore.h"
#include "lock_holder.h"
#include "store_failure.h"
#include "store_test_env.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <optional>

#include <unistd.h>

using vorn::ui::DataStore;
using namespace store_test;

namespace {

constexpr char kReadChild[] = "--read-child";
constexpr char kFullDiskChild[] = "--full-disk-child";
constexpr char kWritableAgainChild[] = "--writable-again-child";
const QString kDefaultNotebook = QStringLiteral("00000000-0000-0000-0000-000000000001");
const QString kPageText = QStringLiteral("# Kept\n\nthe page as it was saved\n");
constexpr QFileDevice::Permissions kReadOnly =
    QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
constexpr QFileDevice::Permissions kAllWrite = kReadOnly | QFileDevice::WriteOwner | QFileDevice::WriteGroup
    | QFileDevice::WriteOther;
constexpr QFileDevice::Permissions kAllExe = QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;

// A database made by the store, holding one page of kPageText; `journal`
// "delete" leaves it as an older build kept it. Returns the page's id.
QString makeDatabase(const QString& path, const QString& journal)
{
    qputenv("VORN_DB_PATH", path.toUtf8());
    qputenv("VORN_ATTACHMENTS_DIR", (QFileInfo(path).absolutePath() + QStringLiteral("/attachments")).toUtf8());
    QString id;
    {
        DataStore store;
        if (!store.initialize())
            return {};
        id = store.createPage(QStringLiteral("Kept"), QString(), kDefaultNotebook, 0, 0);
        if (id.isEmpty() || !store.savePageContentMarkdown(id, kPageText))
            return {};
    }
    bool switched = true;
    if (journal != QLatin1String("wal"))
        withFile(path, [&](QSqlDatabase& db) {
            QSqlQuery q(db);
            switched = q.exec(QStringLiteral("PRAGMA journal_mode = ") + journal) && q.next()
                && q.value(0).toString() == journal;
        });
    qunsetenv("VORN_DB_PATH");
    qunsetenv("VORN_ATTACHMENTS_DIR");
    return switched ? id : QString();
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// What a store in another process made of the file: one "key value" line
// each for whether it opened, the page's text and a save of `newText`.
struct ChildReport {
    bool finished = false;
    QHash<QString, QString> lines;
    QString err;
};

ChildReport runChild(const QString& program, const QStringList& arguments, const QProcessEnvironment& env)
{
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(program, arguments);
    ChildReport report;
    report.finished = child.waitForFinished(60000) && child.exitStatus() == QProcess::NormalExit;
    for (const QString& line : QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        if (space > 0)
            report.lines.insert(line.left(space), line.mid(space + 1));
    }
    report.err = QString::fromUtf8(child.readAllStandardError());
    return report;
}

void childSetUp()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("VornTestStore"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_write_ahead_log_child"));
}

// Opens `store`, keeping its last error in `lastError`, and reports whether it
// opened (and why not).
bool openReported(DataStore& store, QString& lastError, QTextStream& out)
{
    QObject::connect(&store, &DataStore::error, [&lastError](const QString& message) { lastError = message; });
    const bool opened = store.initialize();
    out << "opened " << (opened ? 1 : 0) << "\n";
    if (!opened)
        out << "error " << lastError << "\n";
    return opened;
}

// Opens the store on VORN_DB_PATH and reports the page `pageId` and a save
// of new text to it.
int readChild(const QString& pageId, const QString& newText)
{
    childSetUp();
    QTextStream out(stdout);
    DataStore store;
    QString lastError;
    if (!openReported(store, lastError, out))
        return 0;
    out << "text " << store.getPageContentMarkdown(pageId).toUtf8().toHex() << "\n";
    lastError.clear();
    const bool saved = store.savePageContentMarkdown(pageId, newText);
    out << "saved " << (saved ? 1 : 0) << "\n";
    out << "reason " << vorn::ui::store_failure_reason(lastError) << "\n";
    out << "after " << store.getPageContentMarkdown(pageId).toUtf8().toHex() << "\n";
    return 0;
}

// The paths of `which` ("file", "folder" or "both") of the database at `path`.
QStringList unwritablePaths(const QString& path, const QString& which)
{
    QStringList paths;
    if (which != QLatin1String("folder"))
        paths.append(path);
    if (which != QLatin1String("file"))
        paths.append(QFileInfo(path).absolutePath());
    return paths;
}

bool setWritable(const QStringList& paths, bool writable)
{
    for (const QString& target : paths) {
        const bool folder = QFileInfo(target).isDir();
        QFileDevice::Permissions mode = kReadOnly | (folder ? kAllExe : QFileDevice::Permissions());
        if (writable)
            mode |= QFileDevice::WriteOwner;
        if (!QFile::setPermissions(target, mode))
            return false;
    }
    return true;
}

// Opens the store on VORN_DB_PATH after making `which` of it read-only, tries
// a write (`operation`: a save of `newText`, or a rename to it), then makes
// it writable again (this process owns it) and writes once more with the
// same store.
int writableAgainChild(const QString& pageId, const QString& newText, const QString& which,
                       const QString& operation)
{
    childSetUp();
    QTextStream out(stdout);
    const QStringList paths = unwritablePaths(qEnvironmentVariable("VORN_DB_PATH"), which);
    if (!setWritable(paths, false))
        return 3;
    DataStore store;
    QString lastError;
    if (!openReported(store, lastError, out))
        return 0;
    const auto write = [&] {
        lastError.clear();
        if (operation == QLatin1String("rename")) {
            store.renamePage(pageId, newText);
            return lastError.isEmpty();
        }
        return store.savePageContentMarkdown(pageId, newText);
    };
    out << "writtenReadOnly " << (write() ? 1 : 0) << "\n";
    out << "reasonReadOnly " << vorn::ui::store_failure_reason(lastError) << "\n";
    if (!setWritable(paths, true))
        return 3;
    out << "writtenWritable " << (write() ? 1 : 0) << "\n";
    out << "reasonWritable " << vorn::ui::store_failure_reason(lastError) << "\n";
    return 0;
}

// Inside its own mount namespace: the database on a small file system that
// is full, then one with room again.
int fullDiskChild(const QString& fixture, const QString& mount)
{
    childSetUp();
    QTextStream out(stdout);
    const QString path = mount + QStringLiteral("/vorn.db");
    if (!QFile::copy(fixture, path))
        return 3;
    const QString filler = mount + QStringLiteral("/filler");
    {
        QFile fill(filler);
        if (!fill.open(QIODevice::WriteOnly))
            return 3;
        const QByteArray block(4096, 'x');
        while (fill.write(block) == block.size() && fill.flush()) {
        }
    }
    qputenv("VORN_DB_PATH", path.toUtf8());
    qputenv("VORN_ATTACHMENTS_DIR", (mount + QStringLiteral("/attachments")).toUtf8());
    DataStore store;
    QString lastError;
    if (!openReported(store, lastError, out))
        return 0;
    out << "pages " << store.getAllPages().size() << "\n";
    const QVariantList pages = store.getAllPages();
    QString id;
    for (const QVariant& page : pages) {
        if (page.toMap().value(QStringLiteral("title")).toString() == QLatin1String("Kept"))
            id = page.toMap().value(QStringLiteral("pageId")).toString();
    }
    out << "text " << store.getPageContentMarkdown(id).toUtf8().toHex() << "\n";
    // Text that needs pages the disk does not have.
    const QString longText = QString(QStringLiteral("a line of text\n")).repeated(4000);
    lastError.clear();
    out << "savedFull " << (store.savePageContentMarkdown(id, longText) ? 1 : 0) << "\n";
    out << "reasonFull " << vorn::ui::store_failure_reason(lastError) << "\n";
    QFile::remove(filler);
    out << "savedRoom " << (store.savePageContentMarkdown(id, longText) ? 1 : 0) << "\n";
    out << "afterRoom " << (store.getPageContentMarkdown(id) == longText ? 1 : 0) << "\n";
    return 0;
}

// The command prefix that runs a child as another user where this process
// is the superuser (who may write read-only files); empty for anyone else,
// none when the superuser has no setpriv.
std::optional<QStringList> as_another_user()
{
    if (geteuid() != 0)
        return QStringList();
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        return std::nullopt;
    return QStringList{setpriv, QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                       QStringLiteral("--clear-groups")};
}

// A database folder and a home in `dir` that any user may enter.
bool make_folders(const QTemporaryDir& dir, QString* folder, QString* home)
{
    *folder = dir.filePath(QStringLiteral("db"));
    *home = dir.filePath(QStringLiteral("home"));
    return QFile::setPermissions(dir.path(), kReadOnly | kAllExe | QFileDevice::WriteOwner) && QDir().mkpath(*folder)
        && QDir().mkpath(*home) && QFile::setPermissions(*home, kAllWrite | kAllExe);
}

} // namespace

class TestWriteAheadLog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { prepareEnvironment("tst_write_ahead_log"); }
    void init() { resetEnvironment(); }
    void cleanup() { resetEnvironment(); }

    void unwritableFileShowsItsPages_data();
    void unwritableFileShowsItsPages();
    void readOnlyAtOpenSavesOnceWritable_data();
    void readOnlyAtOpenSavesOnceWritable();
    void fullDiskShowsPagesAndSavesOnceThereIsRoom_data();
    void fullDiskShowsPagesAndSavesOnceThereIsRoom();
    void moveKeepsWhatAnotherProcessCommitted();
    void largeBatchReachesTheFileAndSavesGoOn();
};

void TestWriteAheadLog::unwritableFileShowsItsPages_data()
{
    QTest::addColumn<QString>("journal");
    QTest::addColumn<bool>("folderWritable");
    QTest::newRow("log, read-only file") << "wal" << true;
    QTest::newRow("log, read-only folder") << "wal" << false;
    QTest::newRow("rollback journal, read-only file") << "delete" << true;
    QTest::newRow("rollback journal, read-only folder") << "delete" << false;
}

// Read by a user who may not write it, the file shows its pages, refuses
// the save and is left as it was; once it may be written again, it is.
void TestWriteAheadLog::unwritableFileShowsItsPages()
{
    QFETCH(QString, journal);
    QFETCH(bool, folderWritable);
    // The superuser writes to read-only files: the reader is another user.
    const std::optional<QStringList> prefix = as_another_user();
    if (!prefix)
        QSKIP("running as the superuser without setpriv to read as another user");
    const QStringList runAs = *prefix;
    QTemporaryDir dir;
    QString folder, home;
    QVERIFY(make_folders(dir, &folder, &home));
    const QString path = folder + QStringLiteral("/vorn.db");
    const QString id = makeDatabase(path, journal);
    QVERIFY(!id.isEmpty());
    const QStringList before = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    const QByteArray bytes = fileBytes(path);

    QVERIFY(QFile::setPermissions(path, kReadOnly));
    QVERIFY(QFile::setPermissions(folder, folderWritable ? kAllWrite | kAllExe : kReadOnly | kAllExe));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
    env.insert(QStringLiteral("VORN_DB_PATH"), path);
    env.insert(QStringLiteral("VORN_ATTACHMENTS_DIR"), home + QStringLiteral("/attachments"));
    env.insert(QStringLiteral("VORN_SYNC_DISABLE_DISCOVERY"), QStringLiteral("1"));
    const QString program = runAs.isEmpty() ? QCoreApplication::applicationFilePath() : runAs.first();
    const QStringList head = runAs.isEmpty() ? QStringList() : runAs.mid(1) + QStringList(QCoreApplication::applicationFilePath());
    const QString changed = QStringLiteral("# Kept\n\nchanged\n");

    const ChildReport reader =
        runChild(program, head + QStringList({QString::fromLatin1(kReadChild), id, changed}), env);
    QVERIFY2(reader.finished, qPrintable(reader.err));
    QVERIFY2(reader.lines.value(QStringLiteral("opened")) == QLatin1String("1"),
             qPrintable(reader.lines.value(QStringLiteral("error")) + reader.err));
    QCOMPARE(QByteArray::fromHex(reader.lines.value(QStringLiteral("text")).toLatin1()), kPageText.toUtf8());
    QCOMPARE(reader.lines.value(QStringLiteral("saved")), QStringLiteral("0"));
    QCOMPARE(QByteArray::fromHex(reader.lines.value(QStringLiteral("after")).toLatin1()), kPageText.toUtf8());
    QCOMPARE(fileBytes(path), bytes);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), before);

    // Nothing the reader left may stand in the way of the file's writer.
    QVERIFY(QFile::setPermissions(folder, kAllWrite | kAllExe));
    QVERIFY(QFile::setPermissions(path, kAllWrite));
    const ChildReport writer =
        runChild(program, head + QStringList({QString::fromLatin1(kReadChild), id, changed}), env);
    QVERIFY2(writer.finished, qPrintable(writer.err));
    QCOMPARE(writer.lines.value(QStringLiteral("opened")), QStringLiteral("1"));
    QVERIFY2(writer.lines.value(QStringLiteral("saved")) == QLatin1String("1"),
             qPrintable(writer.lines.value(QStringLiteral("reason"))));
    QCOMPARE(QByteArray::fromHex(writer.lines.value(QStringLiteral("after")).toLatin1()), changed.toUtf8());
}

void TestWriteAheadLog::readOnlyAtOpenSavesOnceWritable_data()
{
    QTest::addColumn<QString>("journal");
    QTest::addColumn<QString>("unwritable");
    QTest::addColumn<QString>("operation");
    QTest::newRow("log, read-only file") << "wal" << "file" << "save";
    QTest::newRow("log, read-only folder") << "wal" << "folder" << "save";
    QTest::newRow("rollback journal, read-only file") << "delete" << "file" << "save";
    QTest::newRow("rollback journal, read-only file and folder") << "delete" << "both" << "save";
    QTest::newRow("log, read-only file, rename") << "wal" << "file" << "rename";
}

// SQLite opens a file it may not write read-only, and such a connection
// never writes: once the file may be written, the store that refused a write
// takes the next one.
void TestWriteAheadLog::readOnlyAtOpenSavesOnceWritable()
{
    QFETCH(QString, journal);
    QFETCH(QString, unwritable);
    QFETCH(QString, operation);
    // The superuser writes to read-only files: the files go to another user,
    // who makes them read-only and writable again.
    const bool root = geteuid() == 0;
    const std::optional<QStringList> prefix = as_another_user();
    if (!prefix)
        QSKIP("running as the superuser without setpriv to write as another user");
    const QStringList runAs = *prefix;
    QTemporaryDir dir;
    QString folder, home;
    QVERIFY(make_folders(dir, &folder, &home));
    const QString path = folder + QStringLiteral("/vorn.db");
    const QString id = makeDatabase(path, journal);
    QVERIFY(!id.isEmpty());
    if (root) {
        QStringList owned{folder};
        for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
            owned.append(folder + QLatin1Char('/') + name);
        for (const QString& file : std::as_const(owned))
            QVERIFY2(::chown(QFile::encodeName(file).constData(), 65534, 65534) == 0, qPrintable(file));
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
    env.insert(QStringLiteral("VORN_DB_PATH"), path);
    env.insert(QStringLiteral("VORN_ATTACHMENTS_DIR"), home + QStringLiteral("/attachments"));
    env.insert(QStringLiteral("VORN_SYNC_DISABLE_DISCOVERY"), QStringLiteral("1"));
    const QString program = runAs.isEmpty() ? QCoreApplication::applicationFilePath() : runAs.first();
    const QStringList head = runAs.isEmpty() ? QStringList() : runAs.mid(1) + QStringList(QCoreApplication::applicationFilePath());
    const QString changed = operation == QLatin1String("rename")
        ? QStringLiteral("Renamed while read-only")
        : QStringLiteral("# Kept\n\ntyped while the file was read-only\n");

    const ChildReport child = runChild(
        program,
        head + QStringList({QString::fromLatin1(kWritableAgainChild), id, changed, unwritable, operation}), env);
    QVERIFY2(child.finished, qPrintable(child.err));
    QVERIFY2(child.lines.value(QStringLiteral("opened")) == QLatin1String("1"),
             qPrintable(child.lines.value(QStringLiteral("error")) + child.err));
    QCOMPARE(child.lines.value(QStringLiteral("writtenReadOnly")), QStringLiteral("0"));
    QCOMPARE(child.lines.value(QStringLiteral("reasonReadOnly")), QStringLiteral("the database is read-only"));
    QVERIFY2(child.lines.value(QStringLiteral("writtenWritable")) == QLatin1String("1"),
             qPrintable(child.lines.value(QStringLiteral("reasonWritable"))));

    qputenv("VORN_DB_PATH", path.toUtf8());
    qputenv("VORN_ATTACHMENTS_DIR", (home + QStringLiteral("/attachments")).toUtf8());
    DataStore fresh;
    QVERIFY(fresh.initialize());
    if (operation == QLatin1String("rename")) {
        QCOMPARE(fresh.getPage(id).value(QStringLiteral("title")).toString(), changed);
        QCOMPARE(fresh.getPageContentMarkdown(id), kPageText);
    } else {
        QCOMPARE(fresh.getPageContentMarkdown(id), changed);
    }
}

void TestWriteAheadLog::fullDiskShowsPagesAndSavesOnceThereIsRoom_data()
{
    QTest::addColumn<QString>("journal");
    QTest::newRow("log") << "wal";
    QTest::newRow("rollback journal") << "delete";
}

// On a full disk the pages still show and a save names the disk; once
// there is room, saves go through without reopening.
void TestWriteAheadLog::fullDiskShowsPagesAndSavesOnceThereIsRoom()
{
    QFETCH(QString, journal);
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty())
        QSKIP("needs unshare to mount a small file system");
    QTemporaryDir dir;
    const QString fixture = dir.filePath(QStringLiteral("fixture.db"));
    const QString id = makeDatabase(fixture, journal);
    QVERIFY(!id.isEmpty());
    const QString mount = dir.filePath(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(mount));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VORN_SYNC_DISABLE_DISCOVERY"), QStringLiteral("1"));
    const QString script = QStringLiteral("mount -t tmpfs -o size=1m none \"$1\" || exit 77; "
                                          "exec \"$0\" %1 \"$2\" \"$1\"")
                               .arg(QString::fromLatin1(kFullDiskChild));
    QProcess probe;
    probe.start(unshare, {QStringLiteral("-rm"), QStringLiteral("true")});
    if (!probe.waitForFinished(10000) || probe.exitCode() != 0)
        QSKIP("unshare may not make a mount namespace here");
    const ChildReport child = runChild(unshare,
                                       {QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                                        QCoreApplication::applicationFilePath(), mount, fixture},
                                       env);
    QVERIFY2(child.finished, qPrintable(child.err));
    if (child.lines.isEmpty() && child.err.contains(QLatin1String("mount")))
        QSKIP("a small file system cannot be mounted here");
    QVERIFY2(child.lines.value(QStringLiteral("opened")) == QLatin1String("1"),
             qPrintable(child.lines.value(QStringLiteral("error")) + child.err));
    QCOMPARE(QByteArray::fromHex(child.lines.value(QStringLiteral("text")).toLatin1()), kPageText.toUtf8());
    QCOMPARE(child.lines.value(QStringLiteral("savedFull")), QStringLiteral("0"));
    QCOMPARE(child.lines.value(QStringLiteral("reasonFull")), QStringLiteral("the disk is full"));
    QCOMPARE(child.lines.value(QStringLiteral("savedRoom")), QStringLiteral("1"));
    QCOMPARE(child.lines.value(QStringLiteral("afterRoom")), QStringLiteral("1"));
}

// A commit another process makes while the move waits for the file is in
// the moved database, also when the log was still empty as the move began.
void TestWriteAheadLog::moveKeepsWhatAnotherProcessCommitted()
{
    QTemporaryDir dir;
    const QString oldPath = dir.filePath(QStringLiteral("old/vorn.db"));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("old"))));
    QVERIFY(!makeDatabase(oldPath, QStringLiteral("wal")).isEmpty());
    QSettings().setValue(QStringLiteral("storage/database_path"), oldPath);
    DataStore store;
    QVERIFY(store.initialize());
    QVERIFY2(QFileInfo(oldPath + QStringLiteral("-wal")).size() == 0, "the log is not empty as the move begins");

    LockHolder other(oldPath, "BEGIN IMMEDIATE", 300,
                     "UPDATE pages SET title = 'written elsewhere' WHERE title = 'Kept'");
    QVERIFY(other.held());
    QVERIFY(store.moveDatabaseToFolder(QUrl::fromLocalFile(dir.filePath(QStringLiteral("new")))));
    QVERIFY(other.release());

    const QString newPath = dir.filePath(QStringLiteral("new/vorn.db"));
    QCOMPARE(store.databasePath(), newPath);
    QStringList titles;
    for (const QVariant& page : store.getAllPages())
        titles.append(page.toMap().value(QStringLiteral("title")).toString());
    QVERIFY2(titles.contains(QStringLiteral("written elsewhere")), qPrintable(titles.join(QStringLiteral(", "))));
    QVERIFY(!QFileInfo::exists(oldPath));
    QVERIFY(!QFileInfo::exists(oldPath + QStringLiteral("-wal")));
}

// A batch that leaves a long log has it copied into the database file off
// the store's thread: the file alone comes to hold every page of it, and
// saves go on meanwhile and after, each as it was committed.
void TestWriteAheadLog::largeBatchReachesTheFileAndSavesGoOn()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vorn.db"));
    qputenv("VORN_DB_PATH", path.toUtf8());
    DataStore store;
    QVERIFY(store.initialize());
    // About 6 MB of text: past the 1,000 frames of 4 KB at which a log is
    // copied into the file.
    const QString text = QStringLiteral("line of the batch \u00fcber\n").repeated(10000);
    QVariantList records;
    for (int i = 0; i < 25; ++i)
        records.append(QVariantMap{{"pageId", QStringLiteral("batch-%1").arg(i)},
                                   {"notebookId", kDefaultNotebook},
                                   {"title", QStringLiteral("Batch %1").arg(i)},
                                   {"contentMarkdown", text + QString::number(i)},
                                   {"updatedAt", "2024-05-01 12:00:00.000"},
                                   {"remoteDeviceId", "peer"}});
    store.applyPageUpdates(records);
    const QString id = store.createPage(QStringLiteral("Typed"), QString(), kDefaultNotebook, 0, 0);
    QVERIFY(store.savePageContentMarkdown(id, kPageText));

    const qint64 textBytes = qint64(text.toUtf8().size()) * records.size();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > textBytes, 60000);
    QTemporaryDir copyDir;
    const QString copy = copyDir.filePath(QStringLiteral("copy.db"));
    QVERIFY(QFile::copy(path, copy));
    withFile(copy, [&](QSqlDatabase& db) {
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM pages WHERE id LIKE 'batch-%'")).toInt(), 25);
        QCOMPARE(scalar(db, QStringLiteral("SELECT content_markdown FROM pages WHERE id = 'batch-24'")).toString(),
                 text + QStringLiteral("24"));
        QCOMPARE(scalar(db, QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
    });

    const QString later = kPageText + QStringLiteral("typed after the batch\n");
    QVERIFY(store.savePageContentMarkdown(id, later));
    store.closeDatabase();
    DataStore reopened;
    QVERIFY(reopened.initialize());
    QCOMPARE(reopened.getPageContentMarkdown(id), later);
    QCOMPARE(reopened.getPageContentMarkdown(QStringLiteral("batch-3")), text + QStringLiteral("3"));
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 3 && qstrcmp(argv[1], kReadChild) == 0)
        return readChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (argc > 5 && qstrcmp(argv[1], kWritableAgainChild) == 0)
        return writableAgainChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                                  QString::fromLocal8Bit(argv[4]), QString::fromLocal8Bit(argv[5]));
    if (argc > 3 && qstrcmp(argv[1], kFullDiskChild) == 0)
        return fullDiskChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    TestWriteAheadLog test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_write_ahead_log.moc"
