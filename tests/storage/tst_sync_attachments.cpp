// Attachments between devices: safe names only, a stored file is never replaced, feeds stay within what a peer accepts and resume at a cursor.

#include "DataStore.h"
#include "pages_test_support.h"
#include "sync_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using pages_test::TestStore;
using vorn::ui::DataStore;

namespace {

// The attachments folder sits inside the store's own directory, so each TestStore has files apart
// from those of another one.
QString attachmentsDir(TestStore& s)
{
    return s.dir.filePath(QStringLiteral("attachments"));
}

// An empty result means either that the file cannot be opened or that it holds no bytes. Tests
// that need a file to be absent therefore ask QFileInfo::exists instead.
QByteArray fileBytes(TestStore& s, const QString& name)
{
    QFile file(attachmentsDir(s) + QLatin1Char('/') + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes straight to disk past the DataStore and truncates a file already there. Used alone it
// leaves a file without a row. A failing check returns from this helper only: the test is marked
// failed, but its caller goes on.
void writeFile(TestStore& s, const QString& name, const QByteArray& bytes)
{
    QDir().mkpath(attachmentsDir(s));
    QFile file(attachmentsDir(s) + QLatin1Char('/') + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A stored attachment: its row and its file.
void storeAttachment(TestStore& s, const QString& id, const QByteArray& bytes, const QString& time)
{
    writeFile(s, id, bytes);
    // The id is bound twice, as row id and as file name. Times have a fixed width, so comparing
    // them as text also orders them by time.
    s.exec("INSERT INTO attachments (id, mime_type, file_name, updated_at) VALUES (?, 'image/png', ?, ?)",
           {id, id, time});
}

// Builds a peer's record with the camelCase keys. The default time suits tests in which the time
// decides nothing.
QVariantMap record(const QString& id, const QByteArray& bytes, const QString& time = "2024-01-01 00:00:00.000")
{
    return {{"attachmentId", id},
            {"mimeType", "image/png"},
            {"dataBase64", QString::fromLatin1(bytes.toBase64())},
            {"updatedAt", time}};
}

// Keeps the order and any duplicates of the feed, so comparing the result checks sorting as well
// as content.
QStringList idsOf(const QVariantList& records)
{
    QStringList ids;
    for (const QVariant& r : records)
        ids.append(r.toMap().value("attachmentId").toString());
    return ids;
}

QStringList storedIds(TestStore& s)
{
    QStringList ids;
    // The expected lists count on byte order, where capitals sort before small letters: "Shot"
    // comes before "pic-1".
    QSqlQuery q = s.exec("SELECT id FROM attachments ORDER BY id");
    while (q.next())
        ids.append(q.value(0).toString());
    return ids;
}

} // namespace

// Qt Test runs the private slots in the order they are declared and calls a slot ending in _data
// first to supply the rows of its namesake.
class TestSyncAttachments : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { pages_test::prepareEnvironment(); }

    void incomingIds_data();
    void incomingIds();
    void aStoredFileIsNeverReplaced();
    void aFileWithoutARowIsTakenOnlyWhenItIsTheSame();
    void recordsWithOtherKeys();
    void largeRecordDecodesAsOneText_data();
    void largeRecordDecodesAsOneText();
    void aBatchStoresEveryFileAndARecordWithoutBytesLeavesItsName();
    void feedsReadTheFiles();
    void oversizedAttachmentIsLeftOut();
    void feedStopsAtItsBudgetAndTheCursorResumes();
};

void TestSyncAttachments::incomingIds_data()
{
    QTest::addColumn<QStringList>("incoming");
    QTest::addColumn<QStringList>("stored"); // rows after the call, "Shot" was there before

    QTest::newRow("plain id") << QStringList{"pic-1"} << QStringList{"Shot", "pic-1"};
    // The name is cut down before it is judged: the slash in front goes, then everything from the
    // question mark on, which leaves "pic-2".
    QTest::newRow("leading slash and query are dropped") << QStringList{"/pic-2?w=10"} << QStringList{"Shot", "pic-2"};
    // From here to "dot dot" the record is refused as a whole. A name is not repaired into a
    // usable one, so no new row may appear.
    QTest::newRow("parent folder") << QStringList{"../escape"} << QStringList{"Shot"};
    QTest::newRow("slash inside") << QStringList{"a/b"} << QStringList{"Shot"};
    QTest::newRow("backslash") << QStringList{"a\\b"} << QStringList{"Shot"};
    QTest::newRow("drive colon") << QStringList{"c:evil"} << QStringList{"Shot"};
    // Windows reserves such device names whatever extension follows, so the check cannot look at
    // the full name alone.
    QTest::newRow("reserved device name") << QStringList{"con.png"} << QStringList{"Shot"};
    // Windows drops a dot at the end of a file name, so "name." and "name" would share one file.
    QTest::newRow("trailing dot") << QStringList{"name."} << QStringList{"Shot"};
    QTest::newRow("control character") << QStringList{QStringLiteral("a\nb")} << QStringList{"Shot"};
    QTest::newRow("dot dot") << QStringList{".."} << QStringList{"Shot"};
    // On a file system that ignores case both ids mean the same file, and storing "shot" would
    // overwrite the bytes of "Shot".
    QTest::newRow("another case of a stored id") << QStringList{"shot"} << QStringList{"Shot"};
    QTest::newRow("two cases in one batch: the first wins") << QStringList{"Pic", "pic"} << QStringList{"Pic", "Shot"};
    QTest::newRow("one id twice: the first wins") << QStringList{"twice", "twice"} << QStringList{"Shot", "twice"};
}

void TestSyncAttachments::incomingIds()
{
    QFETCH(QStringList, incoming);
    QFETCH(QStringList, stored);

    TestStore s;
    QVERIFY(s.ready);
    storeAttachment(s, "Shot", "original", "2023-01-01 00:00:00.000");
    QVariantList records;
    // The index goes into the bytes to show which of two clashing records was kept. For "Pic" and
    // "pic" the file must hold "bytes of record 0".
    for (int i = 0; i < incoming.size(); ++i)
        records.append(record(incoming.at(i), "bytes of record " + QByteArray::number(i)));
    s->applyAttachmentUpdates(records);
    QCOMPARE(storedIds(s), stored);
    QCOMPARE(fileBytes(s, "Shot"), QByteArray("original"));
    const QStringList files = QDir(attachmentsDir(s)).entryList(QDir::Files);
    // As many files as rows: a refused record must leave no file behind in the folder either.
    QCOMPARE(files.size(), stored.size());
    for (const QString& id : stored) {
        if (id != "Shot")
            QCOMPARE(fileBytes(s, id), QByteArray("bytes of record 0"));
    }
    // "../escape" would land one level above the attachments folder, where the file count does not
    // see it.
    QVERIFY(!QFileInfo::exists(s.dir.filePath("escape")));
}

void TestSyncAttachments::aStoredFileIsNeverReplaced()
{
    TestStore s;
    QVERIFY(s.ready);
    // The stored time is years older than the incoming one, so a rule by which the newer time wins
    // would fail this test.
    storeAttachment(s, "img", "first bytes", "2023-01-01 00:00:00.000");
    QFile::remove(attachmentsDir(s) + "/img");
    QSignalSpy changed(&*s, &DataStore::attachmentsChanged);
    // Even with its file gone, a stored id takes nothing from a peer.
    s->applyAttachmentUpdates({record("img", "other bytes", "2030-01-01 00:00:00.000")});
    QVERIFY(!QFileInfo::exists(attachmentsDir(s) + "/img"));
    QCOMPARE(s.scalar("SELECT updated_at FROM attachments WHERE id = 'img'").toString(),
             QStringLiteral("2023-01-01 00:00:00.000"));
    QCOMPARE(changed.count(), 0);

    // Second half: with the file back in place, the same newer record must not overwrite it.
    writeFile(s, "img", "first bytes");
    s->applyAttachmentUpdates({record("img", "other bytes", "2030-01-01 00:00:00.000")});
    QCOMPARE(fileBytes(s, "img"), QByteArray("first bytes"));
}

void TestSyncAttachments::aFileWithoutARowIsTakenOnlyWhenItIsTheSame()
{
    TestStore s;
    QVERIFY(s.ready);
    // Only the file is written, no row, so the store has nothing but the bytes on disk to compare
    // with the record.
    writeFile(s, "kept-bytes", "saved earlier");
    writeFile(s, "same", "identical");
    QSignalSpy changed(&*s, &DataStore::attachmentsChanged);
    s->applyAttachmentUpdates({record("kept-bytes", "something else"), record("same", "identical")});
    QCOMPARE(fileBytes(s, "kept-bytes"), QByteArray("saved earlier"));
    // "kept-bytes" gets no row, since that row would offer the old bytes under an id the peer uses
    // for others.
    QCOMPARE(storedIds(s), QStringList({"same"}));
    QCOMPARE(changed.count(), 1);
}

void TestSyncAttachments::recordsWithOtherKeys()
{
    TestStore s;
    QVERIFY(s.ready);
    // Three cases: snake_case keys, an empty attachmentId that gives way to "id", and data that
    // decodes to nothing and so leaves no row.
    s->applyAttachmentUpdates({
        QVariantMap{{"id", "snake"}, {"mime_type", "image/gif"}, {"data", "R0lG\nODlh"}, {"updated_at", "2024-01-01 00:00:00.000"}},
        QVariantMap{{"attachmentId", ""}, {"id", "fallback"}, {"mimeType", "image/png"}, {"data_base64", "AQID"},
                    {"updatedAt", "2024-01-01 00:00:00.000"}},
        QVariantMap{{"attachmentId", "nothing"}, {"mimeType", "image/png"}, {"dataBase64", "!!!!"},
                    {"updatedAt", "2024-01-01 00:00:00.000"}},
    });
    QCOMPARE(storedIds(s), QStringList({"fallback", "snake"}));
    // Characters outside the alphabet are skipped, not fatal.
    QCOMPARE(fileBytes(s, "snake"), QByteArray("GIF89a"));
    // The record names no file, so the id stands in for the file name.
    QCOMPARE(s.scalar("SELECT file_name FROM attachments WHERE id = 'snake'").toString(), QStringLiteral("snake"));
    QCOMPARE(s.scalar("SELECT mime_type FROM attachments WHERE id = 'snake'").toString(), QStringLiteral("image/gif"));
}

// The files of a batch are written side by side; a record whose data
// decodes to nothing must not keep a later record of its name out.
void TestSyncAttachments::largeRecordDecodesAsOneText_data()
{
    // A large record's Base64 with text put in at these places (a negative
    // place counts from the end).
    QTest::addColumn<QList<int>>("places");
    QTest::addColumn<QString>("inserted");
    QTest::newRow("plain") << QList<int>{} << QString();
    QTest::newRow("stray in the first quarter") << QList<int>{1001} << "*";
    QTest::newRow("stray in the last quarter") << QList<int>{-1001} << "*";
    QTest::newRow("padding inside") << QList<int>{400000} << "==";
    QTest::newRow("line breaks in every quarter") << QList<int>{300000, 700000, 1100000, -3} << "\r\n";
    // Cut to one byte, U+0141 becomes 0x41, the letter "A", which belongs to the Base64 alphabet.
    // A decoder that narrows characters this way would take in a false letter and shift all that
    // follows.
    QTest::newRow("letter beyond latin-1") << QList<int>{500001} << QStringLiteral("\u0141");
}

void TestSyncAttachments::largeRecordDecodesAsOneText()
{
    QFETCH(QList<int>, places);
    QFETCH(QString, inserted);
    TestStore s;
    QVERIFY(s.ready);
    // 1,048,577 bytes give 1,398,104 Base64 characters with one "=" at the end. The array starts
    // uninitialized, so the loop below has to set every byte.
    QByteArray bytes(1024 * 1024 + 1, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7919) >> 3);
    QString text = QString::fromLatin1(bytes.toBase64());
    // Each place counts in the text as already grown by earlier insertions. A place of -1001 in
    // 1,398,104 characters becomes 1,397,103.
    for (int place : places)
        text.insert(place < 0 ? text.size() + place : place, inserted);
    QVariantMap large = record("large", QByteArray());
    large.insert("dataBase64", text);
    s->applyAttachmentUpdates({large});
    // The measure is one pass of Qt's decoder over the whole altered text, not the original bytes,
    // so the store must agree with it on stray characters and inner padding too.
    QCOMPARE(fileBytes(s, "large"), QByteArray::fromBase64(text.toLatin1()));
}

void TestSyncAttachments::aBatchStoresEveryFileAndARecordWithoutBytesLeavesItsName()
{
    TestStore s;
    QVERIFY(s.ready);
    QVariantList records{QVariantMap{{"attachmentId", "late"}, {"mimeType", "image/png"}, {"dataBase64", "===="},
                                     {"updatedAt", "2024-01-01 00:00:00.000"}}};
    QStringList expected;
    for (int i = 0; i < 40; ++i) {
        // Padding to two digits makes text order match number order: "pic-09" comes before
        // "pic-10".
        const QString id = QStringLiteral("pic-%1").arg(i, 2, 10, QLatin1Char('0'));
        records.append(record(id, "bytes of " + id.toLatin1()));
        expected.append(id);
    }
    // Differs from the first record's "late" in case only, so it would be refused as a duplicate
    // if that record had claimed the name.
    records.append(record("Late", "second"));
    expected.prepend("Late");
    s->applyAttachmentUpdates(records);
    QCOMPARE(storedIds(s), expected);
    QCOMPARE(fileBytes(s, "Late"), QByteArray("second"));
    for (int i = 0; i < 40; ++i) {
        const QString id = QStringLiteral("pic-%1").arg(i, 2, 10, QLatin1Char('0'));
        QCOMPARE(fileBytes(s, id), "bytes of " + id.toLatin1());
    }
    QCOMPARE(QDir(attachmentsDir(s)).entryList(QDir::Files).size(), expected.size());
}

void TestSyncAttachments::feedsReadTheFiles()
{
    TestStore s;
    QVERIFY(s.ready);
    // "b" is stored before "a" with the same time, so the expected order can only come from
    // sorting by id within one time.
    storeAttachment(s, "b", "bee", "2024-01-01 00:00:00.000");
    storeAttachment(s, "a", "ay", "2024-01-01 00:00:00.000");
    storeAttachment(s, "c", "sea", "2024-01-02 00:00:00.000");
    storeAttachment(s, "empty", "", "2024-01-03 00:00:00.000");
    // A row without a file. storeAttachment would write one, so the row is inserted directly.
    s.exec("INSERT INTO attachments (id, mime_type, file_name, updated_at) VALUES ('lost', 'image/png', 'lost', "
           "'2024-01-04 00:00:00.000')");

    // Each ignoreMessage covers one message and fails the test if it does not arrive, so the pair
    // is set up again before each feed that reads the files.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Missing attachment file id= \"empty\" path="));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Missing attachment file id= \"lost\" path="));
    const QVariantList all = s->getAttachmentsForSync();
    QCOMPARE(idsOf(all), QStringList({"a", "b", "c"}));
    QCOMPARE(all.first().toMap(), QVariantMap({{"attachmentId", "a"}, {"mimeType", "image/png"},
                                               {"dataBase64", QString::fromLatin1(QByteArray("ay").toBase64())},
                                               {"updatedAt", "2024-01-01 00:00:00.000"}}));
    // The manifest lists rows whether or not their file can be read, so "empty" and "lost" appear
    // here though the feed leaves them out.
    QCOMPARE(idsOf(s->getAttachmentManifest()), QStringList({"a", "b", "c", "empty", "lost"}));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Missing attachment file id= \"empty\" path="));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Missing attachment file id= \"lost\" path="));
    // The cursor is the pair of time and id. "b" shares the time of "a" and follows only by its
    // id; a cursor of time alone would skip it or send "a" again.
    QCOMPARE(idsOf(s->getAttachmentsForSyncSince("2024-01-01 00:00:00.000", "a")), QStringList({"b", "c"}));
    // The "$" pins the end of the message: this feed's warning carries no path, unlike the one
    // above.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Missing attachment file id= \"empty\"$"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Missing attachment file id= \"lost\"$"));
    // Only the ids count as held by the peer: "a" is left out despite its old time, and "c"
    // without any time.
    QCOMPARE(idsOf(s->getAttachmentsForSyncFiltered({QVariantMap{{"attachmentId", "a"}, {"updatedAt", "1999"}},
                                                     QVariantMap{{"attachmentId", "c"}}})),
             QStringList({"b"}));
    // Requested ids are cleaned like incoming ones. "/c?x=1" finds "c", the repeated "a" is
    // answered once, the empty id and "x/a" are passed over, and the answer does not follow the
    // order of the request.
    QCOMPARE(idsOf(s->getAttachmentsByIds({"/c?x=1", "a", "a", "", "x/a"})), QStringList({"a", "c"}));

    // What one store sends, another stores as it was.
    TestStore other;
    QVERIFY(other.ready);
    other->applyAttachmentUpdates(sync_test::wire(all));
    QCOMPARE(fileBytes(other, "c"), QByteArray("sea"));
}

void TestSyncAttachments::oversizedAttachmentIsLeftOut()
{
    TestStore s;
    QVERIFY(s.ready);
    // Its Base64 would exceed what one frame of the connection carries.
    storeAttachment(s, "huge", QByteArray(8 * 1024 * 1024, 'x'), "2024-01-01 00:00:00.000");
    storeAttachment(s, "small", "ok", "2024-01-02 00:00:00.000");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("DataStore: attachment too large to sync id= \"huge\""));
    // "small" comes later in the feed and is still sent, so an oversized attachment is skipped and
    // does not end the feed.
    QCOMPARE(idsOf(s->getAttachmentsForSync()), QStringList({"small"}));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("DataStore: attachment too large to sync id= \"huge\""));
    QCOMPARE(idsOf(s->getAttachmentsByIds({"huge", "small"})), QStringList({"small"}));
}

void TestSyncAttachments::feedStopsAtItsBudgetAndTheCursorResumes()
{
    TestStore s;
    QVERIFY(s.ready);
    // 1.5 MiB each: 2 MiB of Base64, four fill the 8 MiB budget.
    const QByteArray bytes(3 * 512 * 1024, 'z');
    for (int i = 0; i < 6; ++i)
        storeAttachment(s, QStringLiteral("big-%1").arg(i), bytes, "2024-01-01 00:00:00.000");
    const QVariantList first = s->getAttachmentsForSync();
    // A fifth record would bring the Base64 to 10 MiB, so the feed ends after "big-3".
    QCOMPARE(idsOf(first), QStringList({"big-0", "big-1", "big-2", "big-3"}));
    const QVariantMap last = first.last().toMap();
    // All six share one time, so the id of the last record sent is what moves the cursor on.
    const QVariantList rest = s->getAttachmentsForSyncSince(last.value("updatedAt").toString(),
                                                            last.value("attachmentId").toString());
    QCOMPARE(idsOf(rest), QStringList({"big-4", "big-5"}));
    // What the peer holds is taken out before the budget is counted: without "big-0" there is room
    // for "big-4", and "big-5" has to wait.
    QCOMPARE(idsOf(s->getAttachmentsForSyncFiltered({QVariantMap{{"attachmentId", "big-0"}}})),
             QStringList({"big-1", "big-2", "big-3", "big-4"}));
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestSyncAttachments)
#include "tst_sync_attachments.moc"
