// The store's shared helpers: normalised page fields, tombstones, safe attachment file names, atomic writes, lenient Base64, file-name components and stored texts compared in place.

#include "DataStore.h"
#include "PageSyncDelta.h"
#include "datastore_shared.h"
#include "datastore_sync.h"
#include "store_test_env.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using namespace vorn::ui;
using namespace store_test;

// Runs the storage helpers on small inputs and compares what they return, or leave in a database
// or folder, with expected results. A slot whose name ends in _data fills a table, and Qt Test
// runs the slot of the matching name once per row. Environment variables and QSettings are state
// shared by the whole process, so resetEnvironment runs before and after each of those runs. Tests
// that need files or a database build them in a QTemporaryDir, and must set the path variables
// before calling the code that reads them. Base64 decoding and UTF-8 comparison are checked
// against Qt's own conversions instead of fixed answers.
class TestStorageHelpers : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { prepareEnvironment("tst_storage_helpers"); }
    void init() { resetEnvironment(); }
    void cleanup() { resetEnvironment(); }

    void normalizedFields();
    void deviceName_data();
    void deviceName();
    void retentionLimit_data();
    void retentionLimit();
    void tombstones();
    void pruneKeepsNewest_data();
    void pruneKeepsNewest();

    void normalizeAttachmentId_data();
    void normalizeAttachmentId();
    void safeAttachmentId_data();
    void safeAttachmentId();
    void attachmentFileKeyFoldsCase();
    void attachmentPaths();
    void attachmentsFolderResolution();
    void writeBytesAtomic();
    void lenientBase64_data();
    void lenientBase64();

    void sanitizeExportComponent_data();
    void sanitizeExportComponent();
    void copyDirRecursive();
    void samePathThroughSymlinkAndDots();
    void utf8EqualsAsDecoded_data();
    void utf8EqualsAsDecoded();
};

void TestStorageHelpers::normalizedFields()
{
    // A title of blanks only counts as absent, just like an invalid QVariant, and both give the
    // placeholder. Other titles lose their outer blanks.
    QCOMPARE(normalize_title(QStringLiteral("   ")), QStringLiteral("Untitled"));
    QCOMPARE(normalize_title(QVariant()), QStringLiteral("Untitled"));
    QCOMPARE(normalize_title(QStringLiteral("  Plan  ")), QStringLiteral("Plan"));
    QCOMPARE(normalize_notebook_name(QStringLiteral(" \t ")), QStringLiteral("Untitled Notebook"));
    QCOMPARE(normalize_notebook_name(QStringLiteral(" Work ")), QStringLiteral("Work"));
    // An empty parent id must come back null, not as an empty string, so that "no parent" has a
    // single form.
    QVERIFY(normalize_parent_id(QString()).isNull());
    QVERIFY(normalize_parent_id(QStringLiteral("")).isNull());
    QVERIFY(normalize_parent_id(QVariant()).isNull());
    // Ids are not trimmed, unlike titles: a blank is part of the id, and removing it would make it
    // a different id.
    QCOMPARE(normalize_parent_id(QStringLiteral(" p1 ")), QStringLiteral(" p1 "));
}

void TestStorageHelpers::deviceName_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("expected");
    // An invalid QVariant stands for a key that was never written; deviceName() then leaves the
    // setting alone, so the fallback for a missing key is reached.
    QTest::newRow("absent") << QVariant() << "This Device";
    QTest::newRow("empty") << QVariant("") << "This Device";
    QTest::newRow("blanks") << QVariant("   ") << "This Device";
    QTest::newRow("trimmed") << QVariant("  Laptop ") << "Laptop";
}

void TestStorageHelpers::deviceName()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, expected);
    // Writing an invalid QVariant would still create the key, so the absent case has to skip the
    // write.
    if (stored.isValid())
        QSettings().setValue(QStringLiteral("sync/device_name"), stored);
    QCOMPARE(current_device_name(), expected);
}

void TestStorageHelpers::retentionLimit_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("expected");
    // The default of 100 applies only when the key is missing. Stored numbers are clamped to 0
    // through 10000, so -3 becomes 0 and 20000 becomes 10000.
    QTest::newRow("absent") << QVariant() << 100;
    QTest::newRow("negative") << QVariant(-3) << 0;
    QTest::newRow("too large") << QVariant(20000) << 10000;
    // Text that is no number ends up as 0, not as the default of 100, while "25" is converted and
    // kept.
    QTest::newRow("not a number") << QVariant("many") << 0;
    QTest::newRow("text number") << QVariant("25") << 25;
}

void TestStorageHelpers::retentionLimit()
{
    QFETCH(QVariant, stored);
    QFETCH(int, expected);
    if (stored.isValid())
        QSettings().setValue(QStringLiteral("sync/deleted_pages_retention"), stored);
    QCOMPARE(deleted_pages_retention_limit(), expected);
}

void TestStorageHelpers::tombstones()
{
    QTemporaryDir dir;
    // The path must be in the environment before initialize(), or the store would not open its
    // database in this temporary folder.
    qputenv("VORN_DB_PATH", dir.filePath(QStringLiteral("vorn.db")).toUtf8());
    DataStore store;
    QVERIFY(store.initialize());
    // Passing false fetches the connection the store has already registered without trying to open
    // it again. The handle is declared after the store, so it is destroyed first.
    QSqlDatabase db = QSqlDatabase::database(store.connectionName(), false);

    QVERIFY(upsert_deleted_page(db, QStringLiteral("p"), QStringLiteral("2024-05-01 00:00:00.000")));
    // A second call with the same page id must update the row: the last call wins, whichever time
    // is later.
    QVERIFY(upsert_deleted_page(db, QStringLiteral("p"), QStringLiteral("2025-01-01 00:00:00.000")));
    QCOMPARE(scalar(db, QStringLiteral("SELECT deleted_at FROM deleted_pages WHERE page_id = 'p'")).toString(),
             QStringLiteral("2025-01-01 00:00:00.000"));
    // An earlier time replaces a later one too.
    QVERIFY(upsert_deleted_page(db, QStringLiteral("p"), QStringLiteral("2020-01-01 00:00:00.000")));
    QCOMPARE(scalar(db, QStringLiteral("SELECT deleted_at FROM deleted_pages WHERE page_id = 'p'")).toString(),
             QStringLiteral("2020-01-01 00:00:00.000"));
    // An empty id is accepted as success but stores nothing, so the count stays at the single row
    // for "p".
    QVERIFY(upsert_deleted_page(db, QString(), QStringLiteral("2020-01-01 00:00:00.000")));
    QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM deleted_pages")).toInt(), 1);
}

void TestStorageHelpers::pruneKeepsNewest_data()
{
    QTest::addColumn<QStringList>("tombstones"); // "id@time"
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("kept");

    // With a limit of 2 and three rows, one row has to go, and it is the one with the earliest
    // time, "a".
    QTest::newRow("oldest goes") << QStringList{"a@2024-01-01 00:00:00.000", "b@2024-01-02 00:00:00.000",
                                                "c@2024-01-03 00:00:00.000"}
                                 << 2 << QStringList{"b", "c"};
    // Rows "a" and "b" share the oldest time, so the id decides: "a" sorts first and is removed.
    // Without a second sort key the survivor would be left to chance.
    QTest::newRow("tie on oldest: smaller id goes")
        << QStringList{"a@2024-01-01 00:00:00.000", "b@2024-01-01 00:00:00.000", "c@2024-01-03 00:00:00.000"} << 2
        << QStringList{"b", "c"};
    // A limit of 0 is a real limit that empties the table; it does not mean "unlimited".
    QTest::newRow("zero removes all") << QStringList{"a@2024-01-01 00:00:00.000", "b@2024-01-02 00:00:00.000"} << 0
                                      << QStringList{};
    QTest::newRow("limit above count") << QStringList{"a@2024-01-01 00:00:00.000"} << 5 << QStringList{"a"};
}

void TestStorageHelpers::pruneKeepsNewest()
{
    QFETCH(QStringList, tombstones);
    QFETCH(int, limit);
    QFETCH(QStringList, kept);

    QTemporaryDir dir;
    qputenv("VORN_DB_PATH", dir.filePath(QStringLiteral("vorn.db")).toUtf8());
    DataStore store;
    QVERIFY(store.initialize());
    QSqlDatabase db = QSqlDatabase::database(store.connectionName(), false);
    // Splits at the "@": "a@2024-01-01 00:00:00.000" gives the id "a" and, as the rest of the
    // entry, the time.
    for (const QString& entry : tombstones)
        QVERIFY(upsert_deleted_page(db, entry.section('@', 0, 0), entry.section('@', 1)));
    QVERIFY(prune_deleted_pages(db, limit));
    QStringList remaining;
    // Sorting by id makes the list comparable with the expected one, whatever order the rows were
    // stored in.
    for (const auto& row : rows(db, QStringLiteral("SELECT page_id FROM deleted_pages ORDER BY page_id")))
        remaining.append(row.value(0).toString());
    QCOMPARE(remaining, kept);
}

void TestStorageHelpers::normalizeAttachmentId_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("expected");
    QTest::newRow("leading slash") << "/abc" << "abc";
    // Only the first slash is dropped. The one that remains makes the id fail the safety check
    // later, so "//abc" does not quietly turn into "abc".
    QTest::newRow("only one slash goes") << "//abc" << "/abc";
    // Everything from the question mark on is cut, so an image address with size parameters leads
    // to the same file as the bare id.
    QTest::newRow("query part") << "abc?w=10&h=4" << "abc";
    QTest::newRow("both") << "/abc?x" << "abc";
    QTest::newRow("plain") << "1b4e28ba-2fa1-11d2-883f-0016d3cca427" << "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
    QTest::newRow("no trimming") << " abc " << " abc ";
}

void TestStorageHelpers::normalizeAttachmentId()
{
    QFETCH(QString, id);
    QFETCH(QString, expected);
    QCOMPARE(normalize_attachment_id(id), expected);
}

void TestStorageHelpers::safeAttachmentId_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("safe");
    QTest::newRow("uuid") << "1b4e28ba-2fa1-11d2-883f-0016d3cca427" << true;
    QTest::newRow("word") << "image_01.png" << true;
    QTest::newRow("hidden-looking") << ".thumb" << true;
    // Letters outside ASCII are allowed; the check refuses particular characters and names, not
    // everything beyond a plain set.
    QTest::newRow("non-ascii") << QStringLiteral("bild-\u00fc") << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("dot") << "." << false;
    QTest::newRow("dot dot") << ".." << false;
    QTest::newRow("slash") << "a/b" << false;
    QTest::newRow("backslash") << "a\\b" << false;
    QTest::newRow("traversal") << "../etc" << false;
    // A colon is refused wherever it stands, because Windows reads it as a drive prefix or as the
    // start of a stream name.
    QTest::newRow("drive colon") << "C:evil" << false;
    QTest::newRow("stream colon") << "a:b" << false;
    QTest::newRow("wildcards") << "a*b" << false;
    QTest::newRow("question") << "a?b" << false;
    QTest::newRow("quote") << "a\"b" << false;
    QTest::newRow("angle") << "a<b>" << false;
    QTest::newRow("pipe") << "a|b" << false;
    QTest::newRow("newline") << "a\nb" << false;
    // Built from a QChar because a plain literal would end at the nul and give an empty string,
    // which is a different case.
    QTest::newRow("nul") << QString(QChar(0)) + "x" << false;
    QTest::newRow("delete char") << QString("x") + QChar(0x7f) << false;
    // Windows drops dots and blanks at the end of a name, so "name." and "name" would end up as
    // the same file.
    QTest::newRow("trailing dot") << "name." << false;
    QTest::newRow("trailing space") << "name " << false;
    // Device names are reserved on Windows in either case and also with an extension, so "nul.txt"
    // is refused like "NUL".
    QTest::newRow("CON") << "CON" << false;
    QTest::newRow("con lower") << "con" << false;
    QTest::newRow("NUL with extension") << "nul.txt" << false;
    QTest::newRow("COM1") << "COM1" << false;
    QTest::newRow("lpt9 ext") << "Lpt9.png" << false;
    // Windows also treats the superscript digits one to three as port numbers, so this name is as
    // reserved as COM1.
    QTest::newRow("COM superscript") << QStringLiteral("COM\u00b9") << false;
    // The blank before the dot does not help: the part ahead of the extension still counts as AUX
    // once its trailing blank is ignored.
    QTest::newRow("AUX with blank") << "AUX .png" << false;
    // The device name has to match the whole base name. A longer name, a two-digit port or a
    // prefix such as "xcon" stays allowed.
    QTest::newRow("CONSOLE is fine") << "CONSOLE" << true;
    QTest::newRow("COM10 is fine") << "COM10" << true;
    QTest::newRow("xcon is fine") << "xcon" << true;
}

void TestStorageHelpers::safeAttachmentId()
{
    QFETCH(QString, id);
    QFETCH(bool, safe);
    QCOMPARE(is_safe_attachment_id(id), safe);
}

void TestStorageHelpers::attachmentFileKeyFoldsCase()
{
    // Ids that differ only in case share one key, as their files would collide on a file system
    // that ignores case.
    QCOMPARE(attachment_file_key(QStringLiteral("ABC-def")), attachment_file_key(QStringLiteral("abc-DEF")));
    QVERIFY(attachment_file_key(QStringLiteral("abc")) != attachment_file_key(QStringLiteral("abd")));
}

void TestStorageHelpers::attachmentPaths()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("att"));
    qputenv("VORN_ATTACHMENTS_DIR", folder.toUtf8());
    // The id is normalised before it is checked and joined: "/img?x=1" becomes "img", then the
    // file of that name in the folder.
    QCOMPARE(attachment_file_path_for_id(QStringLiteral("/img?x=1")), folder + QStringLiteral("/img"));
    QVERIFY(attachment_file_path_for_id(QStringLiteral("a\\b")).isEmpty());
    // Dropping the leading slash leaves "../x", which still holds a slash and is refused. An empty
    // path is the sign of refusal.
    QVERIFY(attachment_file_path_for_id(QStringLiteral("/../x")).isEmpty());
    QVERIFY(attachment_file_path_for_id(QStringLiteral("NUL")).isEmpty());
    QVERIFY(attachment_file_path_for_id(QString()).isEmpty());
}

void TestStorageHelpers::attachmentsFolderResolution()
{
    QTemporaryDir dir;
    // The environment folder is made on first use.
    const QString missing = dir.filePath(QStringLiteral("deep/att"));
    qputenv("VORN_ATTACHMENTS_DIR", missing.toUtf8());
    QCOMPARE(resolve_attachments_dir(), missing);
    QVERIFY(QFileInfo(missing).isDir());

    // Set but empty: the next source applies, beside a database that does not
    // exist yet.
    qputenv("VORN_ATTACHMENTS_DIR", QByteArray());
    qputenv("VORN_DB_PATH", dir.filePath(QStringLiteral("db/vorn.db")).toUtf8());
    QCOMPARE(resolve_attachments_dir(), dir.filePath(QStringLiteral("db/attachments")));
    // Working out the folder from the database path must not create the database itself.
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("db/vorn.db"))));

    // With both variables out of the way, the database path from the settings decides, and the
    // attachments folder again lies beside it.
    qunsetenv("VORN_DB_PATH");
    QSettings().setValue(QStringLiteral("storage/database_path"), dir.filePath(QStringLiteral("s/mine.db")));
    QCOMPARE(resolve_attachments_dir(), dir.filePath(QStringLiteral("s/attachments")));

    // No source is left now, so the application data folder is the last resort.
    QSettings().clear();
    QCOMPARE(resolve_attachments_dir(),
             QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/attachments"));
    // This folder lies outside the QTemporaryDir, so it has to be removed by hand.
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
}

void TestStorageHelpers::writeBytesAtomic()
{
    QTemporaryDir dir;
    const QString missingFolder = dir.filePath(QStringLiteral("nope/file"));
    // A missing parent folder is a failure, and the helper does not create it. Callers have to
    // make the folder first.
    QVERIFY(!write_bytes_atomic(missingFolder, "x"));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("nope"))));
    QVERIFY(!write_bytes_atomic(QString(), "x"));

    const QString path = dir.filePath(QStringLiteral("file"));
    QVERIFY(write_bytes_atomic(path, QByteArray(100000, 'a')));
    // The short content replaces 100000 bytes, so any old tail left behind would show up in the
    // comparison. The length is given explicitly because the data begins with a nul, and the
    // line-break bytes must come back unchanged.
    QVERIFY(write_bytes_atomic(path, QByteArray("\x00\xff\r\n", 4)));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("\x00\xff\r\n", 4));
    file.close();
    // Empty content is a valid write: the file stays and has size 0.
    QVERIFY(write_bytes_atomic(path, QByteArray()));
    QCOMPARE(QFileInfo(path).size(), 0);
    // No temporary files are left behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"file"}));
}

void TestStorageHelpers::lenientBase64_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("whole groups") << "QUJDREVG";
    QTest::newRow("one padding") << "QUI=";
    QTest::newRow("two paddings") << "QQ==";
    // Padding in the middle must not end the decoding, as more data follows it.
    QTest::newRow("padding inside") << "QQ==QUJD";
    QTest::newRow("padding first") << "=QUJD";
    // One character carries 6 bits, too few for a byte, so nothing comes out. Two carry 12 bits,
    // which is one byte with 4 bits left over: "QU" gives "A".
    QTest::newRow("one character") << "Q";
    QTest::newRow("two characters") << "QU";
    QTest::newRow("three characters") << "QUJ";
    QTest::newRow("five characters") << "QUJDR";
    QTest::newRow("line breaks and blanks") << "QU\r\nJD R\tEVG\n";
    QTest::newRow("only strays") << "!!!!";
    QTest::newRow("url alphabet is stray") << "QU-_JD";
    QTest::newRow("latin-1 letter") << QStringLiteral("QU\u00e9JD");
    QTest::newRow("beyond latin-1") << QStringLiteral("QU\u4e2dJD\u0100");
    // The low byte of U+0141 is 0x41, the letter A, and that of U+0151 is 0x51, the letter Q. A
    // decoder that cut characters down to 8 bits would take these strays for data.
    QTest::newRow("low byte in the alphabet") << QStringLiteral("QU\u0141JD\u0151");
    QTest::newRow("surrogate pair") << QStringLiteral("QUJD\U0001F600REVG");
    QTest::newRow("nul") << QString::fromLatin1("QU\0JD", 5);
    QTest::newRow("whole alphabet")
        << "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The fixed seed yields the same bytes in each run, so a failure can be repeated.
    QRandomGenerator rng(7);
    // The generator fills whole 32-bit words, hence 3004 bytes or 751 words. Cutting to 3001
    // leaves one byte after 1000 groups of three, so the encoded text has 4004 characters and ends
    // in two paddings.
    QByteArray bytes(3004, Qt::Uninitialized);
    rng.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    bytes.truncate(3001);
    const QString encoded = QString::fromLatin1(bytes.toBase64());
    QTest::newRow("long") << encoded;
    // A stray at every offset of a group, then a tail that is not a group.
    QString strays = encoded;
    // Positions run from high to low so that an insertion does not shift the ones still to come.
    // Modulo 4 they cover 0 to 3; odd positions get an asterisk, even ones a line break.
    for (int at : {4001, 3003, 2002, 1001, 17, 10, 5, 0})
        strays.insert(at, QLatin1Char(at % 2 ? '*' : '\n'));
    QTest::newRow("long with strays") << strays;
    QTest::newRow("long without its last character") << encoded.chopped(1);
}

void TestStorageHelpers::lenientBase64()
{
    QFETCH(QString, text);
    // toLatin1 turns characters beyond Latin-1 into question marks, which fromBase64 skips as it
    // does other strays, so Qt's result serves as the expected one.
    QCOMPARE(decode_base64_lenient(text), QByteArray::fromBase64(text.toLatin1()));
}

void TestStorageHelpers::sanitizeExportComponent_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // A run of punctuation and blanks collapses into one space, and runs at either end vanish.
    QTest::newRow("punctuation runs") << "  Hello,   World!  " << "Hello World";
    QTest::newRow("separators") << "a/b\\c" << "a b c";
    QTest::newRow("kept as is") << QStringLiteral("\u00dcbersicht_2024-01") << QStringLiteral("\u00dcbersicht_2024-01");
    QTest::newRow("only dots") << "..." << "";
    QTest::newRow("trailing dots") << "name..." << "name";
    // The trailing dot goes first, then the blank this exposes, and there it stops: "a. ." becomes
    // "a. " and then "a.". The trimming is not repeated until nothing changes.
    QTest::newRow("dots then spaces once") << "a. ." << "a.";
    QTest::newRow("windows specials") << "My: Notes?" << "My Notes";
    QTest::newRow("leading separators vanish") << "***x" << "x";
    QTest::newRow("only separators") << "///" << "";
    QTest::newRow("empty") << "" << "";
    // The long-vowel mark U+30FC has to count as a letter, or the second word would be split in
    // two.
    QTest::newRow("cjk letters") << QStringLiteral("\u65e5\u672c\u8a9e \u30ce\u30fc\u30c8")
                                 << QStringLiteral("\u65e5\u672c\u8a9e \u30ce\u30fc\u30c8");
    // The emoji is two UTF-16 units but leaves a single space between the letters.
    QTest::newRow("emoji becomes separator") << QStringLiteral("a\U0001F600b") << "a b";
    QTest::newRow("control chars") << "a\tb\nc" << "a b c";
    // Trimming alone could leave a lone dot here, which as a path component means the folder
    // itself, so the result has to be empty.
    QTest::newRow("dot and dot dot") << ". ." << "";
}

void TestStorageHelpers::sanitizeExportComponent()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(sanitize_export_component(text), expected);
}

void TestStorageHelpers::copyDirRecursive()
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("src"));
    QVERIFY(QDir().mkpath(source + QStringLiteral("/sub")));
    QVERIFY(write_bytes_atomic(source + QStringLiteral("/a"), "A"));
    // Directory listings in Qt leave out dot files unless asked for them, and attachment ids may
    // start with a dot, so a copy could lose such files unnoticed.
    QVERIFY(write_bytes_atomic(source + QStringLiteral("/.hidden-id"), "H"));
    QVERIFY(write_bytes_atomic(source + QStringLiteral("/sub/b"), "B"));
    const QString target = dir.filePath(QStringLiteral("dst/deeper"));
    QVERIFY(QDir().mkpath(target));
    // The target already holds a file of this name. QFile::copy refuses to overwrite, so the
    // helper has to replace it in some other way.
    QVERIFY(write_bytes_atomic(target + QStringLiteral("/a"), "old"));

    QVERIFY(copy_dir_recursive(source, target));
    // The marker text keeps a file that cannot be opened apart from one that is empty.
    auto read = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    };
    QCOMPARE(read(target + QStringLiteral("/a")), QByteArray("A"));
    QCOMPARE(read(target + QStringLiteral("/.hidden-id")), QByteArray("H"));
    QCOMPARE(read(target + QStringLiteral("/sub/b")), QByteArray("B"));

    // A missing source counts as success with nothing to copy, and the target folder is not
    // created either.
    QVERIFY(copy_dir_recursive(dir.filePath(QStringLiteral("missing")), dir.filePath(QStringLiteral("x"))));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("x"))));

    // Copying a folder onto itself (through a symlink) keeps every file.
    const QString link = dir.filePath(QStringLiteral("link"));
    QVERIFY(QFile::link(source, link));
    // Clearing the target file before copying would destroy the source here, since both paths lead
    // to the same file.
    QVERIFY(copy_dir_recursive(source, link));
    QCOMPARE(read(source + QStringLiteral("/a")), QByteArray("A"));

    // A file where the destination folder should be.
    const QString blocked = dir.filePath(QStringLiteral("blocked"));
    QVERIFY(write_bytes_atomic(blocked, "file"));
    // The parent of the target is a regular file, so the folder cannot be made and the copy has to
    // report failure.
    QVERIFY(!copy_dir_recursive(source, blocked + QStringLiteral("/inner")));
}

void TestStorageHelpers::samePathThroughSymlinkAndDots()
{
    QTemporaryDir dir;
    const QString real = dir.filePath(QStringLiteral("real"));
    QVERIFY(QDir().mkpath(real + QStringLiteral("/child")));
    QVERIFY(QFile::link(real, dir.filePath(QStringLiteral("alias"))));
    QVERIFY(same_existing_path(real, dir.filePath(QStringLiteral("alias"))));
    // The path goes down into a child and back up, so it names the same folder although the text
    // differs.
    QVERIFY(same_existing_path(real, real + QStringLiteral("/child/..")));
    QVERIFY(!same_existing_path(real, real + QStringLiteral("/child")));
    // Two paths are the same only if both exist; a missing one matches nothing here.
    QVERIFY(!same_existing_path(real, dir.filePath(QStringLiteral("missing"))));

    QVERIFY(path_is_inside(real + QStringLiteral("/child"), real));
    // The last part does not exist yet, but the alias ahead of it still has to be resolved to the
    // real folder for the answer to be right.
    QVERIFY(path_is_inside(dir.filePath(QStringLiteral("alias/child/new")), real));
    // A folder counts as inside itself, so callers that need a strict descendant must check for
    // equality too.
    QVERIFY(path_is_inside(real, real));
    QVERIFY(!path_is_inside(dir.path(), real));
    // The name "realistic" begins with "real", so comparing bare text prefixes would wrongly
    // accept it; the match has to end at a separator.
    QVERIFY(!path_is_inside(dir.filePath(QStringLiteral("realistic")), real));
}


void TestStorageHelpers::utf8EqualsAsDecoded_data()
{
    QTest::addColumn<QByteArray>("utf8");
    QTest::addColumn<QString>("text");
    const QString mixed = QStringLiteral("## über Straße café Ελλάδα москва 東京 データ 😀 plan\n\n").repeated(40);
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("empty against text") << QByteArray() << QStringLiteral("a");
    QTest::newRow("ascii, longer than a word") << QByteArray("the project meeting notes") << QStringLiteral("the project meeting notes");
    // The text has 25 bytes, three blocks of eight and one more, so the difference sits in the
    // remainder that a blockwise comparison must still check.
    QTest::newRow("ascii, last byte differs") << QByteArray("the project meeting notez") << QStringLiteral("the project meeting notes");
    QTest::newRow("ascii, one shorter") << QByteArray("the project meeting note") << QStringLiteral("the project meeting notes");
    QTest::newRow("mixed page") << mixed.toUtf8() << mixed;
    QString changed = mixed;
    // The page ends in "plan" and two line breaks, so the third unit from the end is the "n". The
    // UTF-16 length stays the same and only the content differs.
    changed[changed.size() - 3] = QChar(0x00FC);
    QTest::newRow("mixed page, one letter changed late") << mixed.toUtf8() << changed;
    // The first two units are the "a" and the first half of the emoji, so the text stops halfway
    // through a character that the bytes hold in full.
    QTest::newRow("text ends inside a pair") << QStringLiteral("a😀").toUtf8() << QString(QStringLiteral("a😀").left(2));
    // The bytes decode to the replacement character U+FFFD, which is not equal to the lone
    // surrogate in the text.
    QTest::newRow("lone surrogate in the text") << QByteArray("a\xEF\xBF\xBD") << (QStringLiteral("a") + QChar(0xD800));
    QTest::newRow("replacement character stored") << QByteArray("a\xEF\xBF\xBD") << QStringLiteral("a\uFFFD");
    // Qt drops a leading byte order mark when decoding, so these bytes give "x" alone and do not
    // equal a text that keeps U+FEFF.
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBFx") << QStringLiteral("\uFEFFx");
    QTest::newRow("invalid byte") << QByteArray("ab\xFFz") << QStringLiteral("ab\uFFFDz");
    // C0 AF spells a slash in more bytes than allowed. It is invalid UTF-8 and must not compare
    // equal to a real slash.
    QTest::newRow("overlong slash") << QByteArray("a\xC0\xAF") << QStringLiteral("a/");
    QTest::newRow("truncated sequence") << QByteArray("ab\xE6\x9D") << QStringLiteral("ab\uFFFD");
    QTest::newRow("encoded surrogate") << QByteArray("a\xED\xA0\x80") << (QStringLiteral("a") + QChar(0xD800));
    // These bytes would stand for 0x110000, one past the last code point U+10FFFF, so they are
    // invalid too.
    QTest::newRow("above the last code point") << QByteArray("a\xF4\x90\x80\x80") << QStringLiteral("a\uFFFD");
    // The explicit length keeps the byte after the nul; a comparison that stopped at the nul would
    // miss the "b".
    QTest::newRow("nul inside") << QByteArray("a\0b", 3) << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b"));
}

// Whatever the bytes, the answer is the one the text decoded by Qt gives.
void TestStorageHelpers::utf8EqualsAsDecoded()
{
    QFETCH(QByteArray, utf8);
    QFETCH(QString, text);
    QCOMPARE(utf8_equals(utf8, text), QString::fromUtf8(utf8) == text);
}

// Starts the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TestStorageHelpers)
#include "tst_storage_helpers.moc"
