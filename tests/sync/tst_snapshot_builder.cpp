// The snapshot builder: the base object, chunks within the size limit (as a
// re-serialising measure would cut them), cursors, and the attachment
// helpers the pairing dialog uses.

#include "SnapshotBuilder.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QtTest>

using vorn::ui::SnapshotBuilder;

namespace {

// The order matters: reference_chunks walks the categories in this sequence, and the builder has
// to emit its objects in the same one.
const QStringList kCategories = {"pages", "deletedPages", "notebooks", "deletedNotebooks", "attachments"};

// Counts the bytes of the compact UTF-8 text, not characters: an e with an acute accent adds 2,
// and a quote inside a string adds 2 because of its back-slash.
qsizetype json_size(const QVariantMap& object)
{
    return QJsonDocument(QJsonObject::fromVariantMap(object)).toJson(QJsonDocument::Compact).size();
}

// Empties all five lists before filling one, so records already in the base do not leak into a
// chunk. Other base keys stay and count towards the size.
QVariantMap chunk(const QVariantMap& base, const QString& category, const QVariantList& items, bool full)
{
    QVariantMap object = base;
    for (const QString& key : kCategories)
        object.insert(key, QVariantList());
    object.insert(category, items);
    object.insert(QStringLiteral("full"), full);
    return object;
}

// The chunking as first described: every candidate object serialised anew.
QVariantList reference_chunks(const QVariantMap& base, const QVariantMap& items, bool full, int max)
{
    QVariantList result;
    // Counts finished objects over all categories, not per category, so the full flag lands on the
    // very first object only.
    int counter = 0;
    for (const QString& category : kCategories) {
        const QVariantList list = items.value(category).toList();
        QVariantList current;
        for (const QVariant& item : list) {
            QVariantList candidate = current;
            candidate.append(item);
            // The flag is part of the measured text: "true" is one byte shorter than "false".
            // Measuring with one value and emitting the other could move a cut by a record.
            const bool flag = counter == 0 ? full : false;
            // A record is taken without measuring when the object is still empty, so one that is
            // too large gets its own object instead of looping or being lost. With small A, huge B
            // and small C, B closes A, C closes B, and C is flushed after the loop.
            if (!current.isEmpty() && json_size(chunk(base, category, candidate, flag)) > max) {
                result.append(chunk(base, category, current, flag));
                ++counter;
                current = QVariantList{item};
            } else {
                current = candidate;
            }
        }
        // Flushing at the end of each category keeps categories from sharing an object; a missing
        // or empty list adds none.
        if (!current.isEmpty()) {
            result.append(chunk(base, category, current, counter == 0 ? full : false));
            ++counter;
        }
    }
    return result;
}

QString random_text(QRandomGenerator& rng, int length)
{
    // Quotes, back-slashes, controls and characters of two to four UTF-8
    // bytes all change the measured length differently.
    static const QString alphabet = QStringLiteral("ab \"\\\n\t\r\b\f\u007f\u00e9\u4e2d\U0001F600/<>&\u0001\u001f");
    QString text;
    for (int i = 0; i < length; ++i) {
        // length is the number of draws, not the final size. A draw on the first half of the
        // surrogate pair appends both halves, and one on the second half appends nothing, so this
        // loop does not split a pair.
        const int at = int(rng.bounded(alphabet.size()));
        if (alphabet.at(at).isHighSurrogate() && at + 1 < alphabet.size())
            text += alphabet.mid(at, 2);
        else if (!alphabet.at(at).isLowSurrogate())
            text += alphabet.at(at);
    }
    // Now and then half of a pair alone, as broken text from a peer has it.
    if (length > 0 && rng.bounded(20) == 0)
        text.insert(int(rng.bounded(text.size() + 1)), QChar(rng.bounded(2) ? 0xD83D : 0xDE00));
    return text;
}

// Mixes value kinds whose JSON text differs in length: signed numbers, booleans, fractions, nulls,
// long text and nesting. The optional keys make neighbouring records differ in size, so cuts fall
// in varied places.
QVariantMap random_record(QRandomGenerator& rng)
{
    QVariantMap record{{QStringLiteral("pageId"), QStringLiteral("p%1").arg(rng.bounded(100000))},
                       {QStringLiteral("updatedAt"), QStringLiteral("2024-01-01 00:00:00.%1").arg(rng.bounded(1000))},
                       {QStringLiteral("depth"), int(rng.bounded(5))},
                       {QStringLiteral("checked"), bool(rng.bounded(2))},
                       {QStringLiteral("sortOrder"), qlonglong(rng.bounded(1000)) - 500}};
    if (rng.bounded(8) == 0)
        record.insert(QStringLiteral("weight"), rng.bounded(2.0));
    // 2^60 has 19 digits and lies beyond 2^53, up to which a double holds every integer, so it
    // tests how large numbers are measured and written.
    if (rng.bounded(8) == 0)
        record.insert(QStringLiteral("big"), qlonglong(1) << 60);
    // Here the key itself is random, so keys need the same escaping and measuring as values.
    if (rng.bounded(8) == 0)
        record.insert(random_text(rng, 3), QVariant());
    if (rng.bounded(2))
        record.insert(QStringLiteral("contentMarkdown"), random_text(rng, int(rng.bounded(600))));
    if (rng.bounded(4) == 0)
        record.insert(QStringLiteral("nested"), QVariantList{1, QStringLiteral("x"), QVariantMap{{"k", true}}});
    return record;
}

} // namespace

class TestSnapshotBuilder : public QObject {
    Q_OBJECT

private slots:
    void payloadBaseCopiesOnlyItsKeys();
    void chunksEqualTheReserialisingMeasure();
    void chunkEdges_data();
    void chunkEdges();
    void fullFlagOnlyOnFirstObject();
    void advanceCursor_data();
    void advanceCursor();
    void attachmentHelpers();
    void attachmentIdsFromPages();
};

void TestSnapshotBuilder::payloadBaseCopiesOnlyItsKeys()
{
    const SnapshotBuilder builder;
    const QVariantMap plain = builder.buildPayloadBase(QStringLiteral("ws"));
    // QVariantMap returns its keys sorted, so the comparison does not depend on the order in which
    // the builder inserts them.
    QCOMPARE(plain.keys(), QStringList({"attachments", "deletedNotebooks", "deletedPages", "full", "notebooks", "pages",
                                        "v", "workspaceId"}));
    QCOMPARE(plain.value("v").toInt(), 3);
    QCOMPARE(plain.value("full").toBool(), false);

    // full is given as the number 1 and still has to read back as true. Known optional keys pass
    // through; an unknown one is dropped.
    const QVariantMap options{{"full", 1},
                              {"pages", QVariantList{QVariantMap{{"pageId", "p"}}}},
                              {"workspaceProposal", "Team"},
                              {"workspaceDecisionLocked", true},
                              {"deviceName", "Desk"},
                              {"somethingElse", "dropped"}};
    const QVariantMap base = builder.buildPayloadBase(QStringLiteral(" ws "), options);
    // The blanks around the workspace id are kept.
    QCOMPARE(base.value("workspaceId").toString(), QStringLiteral(" ws "));
    QCOMPARE(base.value("full").toBool(), true);
    QCOMPARE(base.value("pages").toList().size(), 1);
    QCOMPARE(base.value("workspaceProposal").toString(), QStringLiteral("Team"));
    QCOMPARE(base.value("deviceName").toString(), QStringLiteral("Desk"));
    QVERIFY(base.value("workspaceDecisionLocked").toBool());
    QVERIFY(!base.contains("somethingElse"));
}

void TestSnapshotBuilder::chunksEqualTheReserialisingMeasure()
{
    const SnapshotBuilder builder;
    // The fixed seed gives the same rounds on each run, so a failing round can be repeated.
    QRandomGenerator rng(20240601);
    for (int round = 0; round < 120; ++round) {
        // The workspace id is random text too, so the fixed part of each object also contains
        // escapes and multi-byte characters.
        QVariantMap base = builder.buildPayloadBase(random_text(rng, int(rng.bounded(20))));
        if (rng.bounded(2))
            base.insert(QStringLiteral("workspaceProposal"), random_text(rng, 10));
        QVariantMap items;
        for (const QString& category : kCategories) {
            if (rng.bounded(3) == 0)
                continue;
            QVariantList list;
            // A count of 0 stores an empty list, while the skip above leaves the category out;
            // neither may produce an object.
            const int count = int(rng.bounded(30));
            for (int i = 0; i < count; ++i)
                list.append(random_record(rng));
            items.insert(category, list);
        }
        // The range is -50 to 3999, so some rounds have a limit that no object can meet and must
        // put each record alone.
        const int max = int(rng.bounded(-50, 4000));
        const bool full = rng.bounded(2);
        const QVariantList expected = reference_chunks(base, items, full, max);
        const QVariantList actual = builder.buildChunkedPayloads(base, items, full, max);
        // QCOMPARE leaves the test on a mismatch, so the indexing below stays within both lists.
        QCOMPARE(actual.size(), expected.size());
        for (int i = 0; i < actual.size(); ++i)
            QCOMPARE(actual.at(i).toMap(), expected.at(i).toMap());
        // The text assembled from the measured records is the object's own.
        const auto chunks = builder.buildChunks(base, items, full, max);
        // buildChunks gets the same input but is checked as bytes, so key order and escaping must
        // match Qt's own output, which a comparison of maps would not show.
        QCOMPARE(qsizetype(chunks.size()), expected.size());
        for (std::size_t i = 0; i < chunks.size(); ++i)
            QCOMPARE(chunks[i].json, QJsonDocument(QJsonObject::fromVariantMap(expected.at(qsizetype(i)).toMap()))
                                         .toJson(QJsonDocument::Compact));
    }
}

void TestSnapshotBuilder::chunkEdges_data()
{
    QTest::addColumn<int>("slack");
    QTest::addColumn<int>("objects");
    // Two records whose object is exactly the limit long fit one object;
    // one byte less and the second record closes it.
    QTest::newRow("exactly the limit") << 0 << 1;
    QTest::newRow("one byte more") << -1 << 2;
}

void TestSnapshotBuilder::chunkEdges()
{
    QFETCH(int, slack);
    QFETCH(int, objects);
    const SnapshotBuilder builder;
    QVariantMap base = builder.buildPayloadBase(QStringLiteral("ws"));
    base.insert(QStringLiteral("workspaceProposal"), QStringLiteral("Proposal keys count too"));
    const QVariantList two{QVariantMap{{"pageId", "a"}}, QVariantMap{{"pageId", "b"}}};
    // Measured with full as false because the call below passes false; with true the whole would
    // be one byte shorter and the edge would shift.
    const qsizetype whole = json_size(chunk(base, "pages", two, false));
    const QVariantList result =
        builder.buildChunkedPayloads(base, {{"pages", two}}, false, int(whole) + slack);
    // With slack 0 both records share an object. With -1 the second no longer fits, closes the
    // first object and travels in its own.
    QCOMPARE(result.size(), objects);
    for (const QVariant& object : result)
        QCOMPARE(object.toMap().value("workspaceProposal").toString(), QStringLiteral("Proposal keys count too"));
}

void TestSnapshotBuilder::fullFlagOnlyOnFirstObject()
{
    const SnapshotBuilder builder;
    const QVariantMap base = builder.buildPayloadBase(QStringLiteral("ws"));
    // Without records there is no object at all, not even an empty one to carry the full flag.
    QVERIFY(builder.buildChunkedPayloads(base, {}, true, 100).isEmpty());

    // A record larger than the limit travels alone between its neighbours.
    const QVariantMap big{{"notebookId", "big"}, {"name", QString(500, QLatin1Char('x'))}};
    const QVariantList notebooks{QVariantMap{{"notebookId", "n1"}}, big, QVariantMap{{"notebookId", "n2"}}};
    const QVariantList result =
        builder.buildChunkedPayloads(base, {{"notebooks", notebooks}, {"attachments", QVariantList{QVariantMap{}}}},
                                     true, 200);
    // n1, big and n2 give three objects, and the change of category gives the fourth. The
    // attachment is an empty map but still counts as a record.
    QCOMPARE(result.size(), 4);
    QCOMPARE(result[0].toMap().value("notebooks").toList().size(), 1);
    QCOMPARE(result[1].toMap().value("notebooks").toList().value(0).toMap().value("notebookId").toString(),
             QStringLiteral("big"));
    QCOMPARE(result[2].toMap().value("notebooks").toList().size(), 1);
    QCOMPARE(result[3].toMap().value("attachments").toList().size(), 1);
    QList<bool> flags;
    for (const QVariant& object : result) {
        flags.append(object.toMap().value("full").toBool());
        // One category per object: the other lists are empty.
        int filled = 0;
        for (const QString& key : kCategories)
            filled += object.toMap().value(key).toList().isEmpty() ? 0 : 1;
        QCOMPARE(filled, 1);
    }
    QCOMPARE(flags, QList<bool>({true, false, false, false}));

    // Nothing but a later category: that one is the first object.
    const QVariantList later = builder.buildChunkedPayloads(base, {{"attachments", QVariantList{QVariantMap{}}}}, true, 0);
    // With limit 0 the single record still goes out, and the skipped earlier categories do not use
    // up the full flag.
    QCOMPARE(later.size(), 1);
    QVERIFY(later[0].toMap().value("full").toBool());
    // A limit of 0 or less puts every record alone.
    QCOMPARE(builder.buildChunkedPayloads(base, {{"pages", notebooks}}, false, -5).size(), 3);
}

void TestSnapshotBuilder::advanceCursor_data()
{
    QTest::addColumn<QVariantList>("items");
    QTest::addColumn<QString>("at");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("expectedAt");
    QTest::addColumn<QString>("expectedId");
    // The keys here must match the names passed to advanceCursorFrom in the test, which reads its
    // fields through them.
    const auto rec = [](const char* at, const char* id) { return QVariantMap{{"updatedAt", at}, {"pageId", id}}; };
    QTest::newRow("no items") << QVariantList{} << "t1" << "x" << "t1" << "x";
    // From an empty cursor the first record is taken even though its own time is empty.
    QTest::newRow("empty start takes the first") << QVariantList{rec("", "a")} << "" << "" << "" << "a";
    // Time is compared first and the id only breaks ties: t3 beats t2, then "c" beats "a", while
    // "z" loses because its time is t1.
    QTest::newRow("greatest pair") << QVariantList{rec("t2", "b"), rec("t3", "a"), rec("t3", "c"), rec("t1", "z")}
                                   << "t1" << "q" << "t3" << "c";
    // The id "z" is greater than "a", but the time decides first and an empty one sorts below t1.
    QTest::newRow("empty time never wins") << QVariantList{rec("", "z")} << "t1" << "a" << "t1" << "a";
    QTest::newRow("equal pair changes nothing") << QVariantList{rec("t1", "a")} << "t1" << "a" << "t1" << "a";
}

void TestSnapshotBuilder::advanceCursor()
{
    QFETCH(QVariantList, items);
    QFETCH(QString, at);
    QFETCH(QString, id);
    const QVariantMap cursor = SnapshotBuilder().advanceCursorFrom(items, at, id, "updatedAt", "pageId");
    QTEST(cursor.value("cursorAt").toString(), "expectedAt");
    QTEST(cursor.value("cursorId").toString(), "expectedId");
}

void TestSnapshotBuilder::attachmentHelpers()
{
    const SnapshotBuilder builder;
    const QVariantList list{QVariantMap{{"attachmentId", "a"}, {"updatedAt", "t1"}},
                            QVariantMap{{"attachmentId", "b"}, {"updatedAt", "t2"}},
                            QVariantMap{{"id", "c"}, {"updatedAt", "t2"}}, QStringLiteral("not a map")};
    // An empty cursor keeps everything, entries that are not maps included.
    QCOMPARE(builder.filterAttachmentsNotYetSent(list, "", "", "updatedAt", "attachmentId"), list);
    // Only entries strictly after (t2, b) remain: a is older, b equals the cursor, and c has the
    // same time but a greater id. c has no attachmentId, so its id comes from the "id" key. The
    // entry that is not a map is dropped once the cursor is set.
    const QVariantList after = builder.filterAttachmentsNotYetSent(list, "t2", "b", "updatedAt", "attachmentId");
    QCOMPARE(after.size(), 1);
    QCOMPARE(after[0].toMap().value("id").toString(), QStringLiteral("c"));

    // The first entry for an id wins: n stays 1 against the later 2 and 3, although the last of
    // these names itself through "id" instead of "attachmentId". The empty map has no id and is
    // left out.
    const QVariantList merged = builder.mergeAttachments(
        {QVariantMap{{"attachmentId", "a"}, {"n", 1}}, QVariantMap{{"attachmentId", "a"}, {"n", 2}}, QVariantMap{}},
        {QVariantMap{{"id", "a"}, {"n", 3}}, QVariantMap{{"id", "d"}}});
    QCOMPARE(merged.size(), 2);
    QCOMPARE(merged[0].toMap().value("n").toInt(), 1);
    QCOMPARE(merged[1].toMap().value("id").toString(), QStringLiteral("d"));
}

void TestSnapshotBuilder::attachmentIdsFromPages()
{
    const QString lower = QStringLiteral("0123abcd-0000-4000-8000-00000000000a");
    const QString upper = lower.toUpper();
    // The first page names one id twice, which must give one result. The second differs in its
    // last digit and sits under contentPatch, which is not searched. In the third the id ends
    // after 36 characters, so the trailing "ffff" is ignored.
    const QVariantList pages{
        QVariantMap{{"contentMarkdown", QStringLiteral("![x](image://attachments/%1) again image://attachments/%1")
                                            .arg(lower)}},
        QVariantMap{{"contentPatch", QStringLiteral("image://attachments/%1").arg(lower.left(35) + "b")}},
        QVariantMap{{"contentMarkdown", QStringLiteral("image://attachments/%1ffff").arg(upper)}},
    };
    // Case is kept, so both spellings count as separate ids. They come in order of appearance;
    // sorting would put the upper-case one first.
    QCOMPARE(SnapshotBuilder().collectAttachmentIdsFromPages(pages), QVariantList({lower, upper}));
}

// Runs the slots with a QCoreApplication, so no display is needed. The moc include below supplies
// the meta-object code for the Q_OBJECT class defined in this source.
QTEST_GUILESS_MAIN(TestSnapshotBuilder)
#include "tst_snapshot_builder.moc"
