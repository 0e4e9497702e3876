// The pending-page journal: one row per changed page, leading from the version peers hold to the newest text.

#include "DataStore.h"
#include "PageSyncDelta.h"
#include "TextDiff.h"
#include "pages_test_support.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using pages_test::TestStore;
using vorn::ui::build_page_sync_delta;
using vorn::ui::page_sync_delta_uses_patch;

namespace {

// A page text of numbered paragraphs, large enough that a small edit is
// cheaper as a patch than as the whole text.
QString longText(const QString& marker = QString())
{
    // The loop yields 1990 ASCII characters: 10 paragraphs of 49 and 30 of 50, counting the two
    // line breaks after each. Small edits therefore stay far cheaper as a patch.
    QString text;
    for (int i = 0; i < 40; ++i)
        text += QStringLiteral("Paragraph %1 of the page, with some words in it.\n\n").arg(i);
    // The marker follows a blank line and so forms a last line of its own. Two texts with
    // different markers differ in that line alone.
    return text + marker;
}

// Rebuilds the newest text from a journal row by itself, without looking at the pages table. It
// ignores force_full, so a test that needs the patch form has to check that column too.
QString applied(const QVariantMap& row)
{
    const std::optional<QString> result = vorn::ui::TextDiff::tryApplyContentPatch(
        row.value(QStringLiteral("base_content_markdown")).toString(), row.value(QStringLiteral("content_patch")).toString());
    // A patch that does not fit gives this visible text instead of an empty string, so the
    // comparison in the calling test fails and shows why.
    return result.value_or(QStringLiteral("<patch did not apply>"));
}

// What the pending-pages feed would send: the patch applied to the base,
// or the whole text.
QString describedText(const QVariantMap& row)
{
    // A row counts as a patch row when it has a patch and force_full is 0. In other cases the text
    // comes from content_markdown, and a null there reads as an empty string.
    if (!row.value(QStringLiteral("content_patch")).toString().isEmpty()
        && row.value(QStringLiteral("force_full")).toInt() == 0)
        return applied(row);
    return row.value(QStringLiteral("content_markdown")).toString();
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name without that ending. The tests that need a database build a TestStore of
// their own, so no journal row passes from one to the next.
class TestJournal : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { pages_test::prepareEnvironment(); }

    void deltaChoosesTheSmallerForm_data();
    void deltaChoosesTheSmallerForm();
    void savesWithinOneMillisecondKeepTheFirstBase();
    void patchFitsTheBaseAsStored_data();
    void patchFitsTheBaseAsStored();
    void journalRowRebuildsTheSavedText_data();
    void journalRowRebuildsTheSavedText();
    void changeBackToTheBaseSendsTheWholeText();
    void newPageTextIsSentWhole();
    void removedRowStartsANewBase();
    void renameOrMoveAfterAnUnsentEditKeepsTheEdit();
    void changeWithoutTextOnAQuietRowCarriesNoText();
    void missingIdOrTimeWritesNothing();
    void traceReportsThePatchChoice();
};

void TestJournal::deltaChoosesTheSmallerForm_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("usesPatch");
    QTest::addColumn<int>("patchBytes"); // -1: not checked

    // Equal texts give an empty patch of 0 bytes. That is smaller than the text, yet the whole
    // text is chosen, because an empty patch could not be told from a row that carries no text.
    QTest::newRow("equal texts") << "same\n" << "same\n" << false << 0;
    // With an empty base there is nothing to patch, so the whole text is chosen for a short target
    // as well as for a long one.
    QTest::newRow("empty base") << "" << "hello" << false << -1;
    QTest::newRow("empty base, long text") << "" << longText() << false << -1;
    QTest::newRow("small edit of a long text") << longText() << longText(QStringLiteral("tail")) << true << -1;
    // {"rep":[[0,21,1,"b"]]} is 22 bytes, as is the text: not smaller.
    QTest::newRow("patch as large as the text") << QString(22, QLatin1Char('a')) << QString(21, QLatin1Char('a')) + "b"
                                                << false << 22;
    // The position in the patch is now 22 instead of 21, still two digits, so the patch stays at
    // 22 bytes while the text has grown to 23. Together with the row above, this pins the
    // comparison as strictly smaller.
    QTest::newRow("patch one byte smaller") << QString(23, QLatin1Char('a')) << QString(22, QLatin1Char('a')) + "b"
                                            << true << 22;
    // {"ins":[[1,["x"]]]}: 19 bytes of patch against 32 bytes of text, which
    // is only 12 UTF-16 units: sizes count UTF-8 bytes.
    QTest::newRow("sizes in UTF-8 bytes") << QString(10, QChar(0x20AC)) << QString(10, QChar(0x20AC)) + "\nx" << true
                                          << 19;
}

void TestJournal::deltaChoosesTheSmallerForm()
{
    QFETCH(QString, base);
    QFETCH(QString, target);
    QFETCH(bool, usesPatch);
    QFETCH(int, patchBytes);

    // The size is measured on a patch computed directly, so a change in the patch format shows up
    // here, before the choice between the forms is looked at.
    if (patchBytes >= 0)
        QCOMPARE(vorn::ui::TextDiff().computeContentPatch(base, target).toUtf8().size(), patchBytes);
    // The two times are plain labels here: the checks below expect them to come back unchanged,
    // together with the base.
    const vorn::ui::PageSyncDelta delta = build_page_sync_delta(QStringLiteral("t0"), base, QStringLiteral("t1"), target);
    QCOMPARE(delta.baseUpdatedAt, QStringLiteral("t0"));
    QCOMPARE(delta.baseContentMarkdown, base);
    QCOMPARE(delta.updatedAt, QStringLiteral("t1"));
    QCOMPARE(page_sync_delta_uses_patch(delta), usesPatch);
    // A delta carries one form and leaves the other empty. A patch goes with forceFull false and
    // no whole text; the else branch checks the reverse.
    if (usesPatch) {
        QVERIFY(!delta.contentPatch.isEmpty());
        QVERIFY(!delta.forceFull);
        QVERIFY(delta.contentMarkdown.isEmpty());
        QVERIFY(delta.contentPatch.toUtf8().size() < target.toUtf8().size());
        // A patch that fails to apply becomes an empty string here, which cannot equal the target,
        // since the rows that use a patch have non-empty targets.
        QCOMPARE(vorn::ui::TextDiff::tryApplyContentPatch(base, delta.contentPatch).value_or(QString()), target);
    } else {
        QVERIFY(delta.contentPatch.isEmpty());
        QVERIFY(delta.forceFull);
        QCOMPARE(delta.contentMarkdown, target);
    }
}

// Saves in quick succession can fall within the same millisecond. Their times must still grow
// strictly, and the single journal row must go on leading from the version held by the peers to
// the last text.
void TestJournal::savesWithinOneMillisecondKeepTheFirstBase()
{
    TestStore s;
    QVERIFY(s.ready);
    const QString id = s->createPage(QStringLiteral("Edited"), QString(), QStringLiteral("nb"), 1, 0);
    s->savePageContentMarkdown(id, longText());
    // As after a send: the peers now hold this version.
    s.exec(QStringLiteral("DELETE FROM pending_page_sync"));
    // Read after the save and the removal of the row, this is the time of the version the peers
    // hold. The row made by the next save has to name it as its base.
    const QString baseTime = s.pageColumn(id, QStringLiteral("updated_at"));

    QStringList times;
    for (const QString& marker : {QStringLiteral("a"), QStringLiteral("ab"), QStringLiteral("abc")}) {
        s->savePageContentMarkdown(id, longText(marker));
        times << s.pageColumn(id, QStringLiteral("updated_at"));
    }
    // Comparing the times as strings works because they have a fixed width, with the largest unit
    // first, so text order is time order.
    QVERIFY2(baseTime < times[0] && times[0] < times[1] && times[1] < times[2], qPrintable(times.join(' ')));

    // Three saves leave one row: a later save updates the pending row instead of adding another.
    QCOMPARE(s.count(QStringLiteral("pending_page_sync"), QStringLiteral("page_id = ?"), {id}), 1);
    const QVariantMap row = s.journalRow(id);
    // The base stays at the version from before the first of the three saves, while updated_at
    // moves on to the last. Taking "a" or "ab" as the base would give a patch for a text no peer
    // has.
    QCOMPARE(row.value("base_updated_at").toString(), baseTime);
    QCOMPARE(row.value("base_content_markdown").toString(), longText());
    QCOMPARE(row.value("updated_at").toString(), times[2]);
    QCOMPARE(row.value("force_full").toInt(), 0);
    // In a patch row the whole text is null, not an empty string, which would read as a page that
    // had been emptied.
    QVERIFY(row.value("content_markdown").isNull());
    QCOMPARE(applied(row), longText(QStringLiteral("abc")));

    // A stored time ahead of the clock still grows by exactly 1 ms a save.
    const QString ahead = pages_test::hourAhead();
    s.exec(QStringLiteral("UPDATE pages SET updated_at = ? WHERE id = ?"), {ahead, id});
    // The clock is about an hour behind the stored time, so taking the clock's time would move the
    // page backwards. The save adds 1 ms to the stored time instead, and the save after it makes
    // that 2 ms.
    s->savePageContentMarkdown(id, longText(QStringLiteral("x")));
    QCOMPARE(s.pageColumn(id, "updated_at"), pages_test::msAfter(ahead, 1));
    s->savePageContentMarkdown(id, longText(QStringLiteral("y")));
    QCOMPARE(s.pageColumn(id, "updated_at"), pages_test::msAfter(ahead, 2));
    // The jump in the page's own time leaves the pending row's base untouched.
    QCOMPARE(s.journalRow(id).value("base_updated_at").toString(), baseTime);
}

void TestJournal::patchFitsTheBaseAsStored_data()
{
    QTest::addColumn<QByteArray>("base");
    // The search text "Paragraph 3 " ends in a blank, so it matches paragraph 3 and not 30 to 39.
    // The literals are split before the 3 because a hex escape takes in as many hex digits as
    // follow it, and 3 is one.
    const QByteArray text = longText().toUtf8();
    QTest::newRow("well formed, letters beyond ASCII") << QByteArray(text).replace("Paragraph 3 ", "Paragraph \xC3\xBC" "3 ");
    QTest::newRow("a byte that is not UTF-8 on the edited line") << QByteArray(text).replace("Paragraph 3 ", "Paragraph \xFF" "3 ");
}

// The base of a journal row is read back as every reader of it reads it:
// the patch of the next save applies to that text, however its bytes were
// written (another program, an older version).
void TestJournal::patchFitsTheBaseAsStored()
{
    QFETCH(QByteArray, base);
    TestStore s;
    QVERIFY(s.ready);
    const QString id = s->createPage(QStringLiteral("Stored"), QString(), QStringLiteral("nb"), 1, 0);
    // This text becomes the base: the row is removed after the save, and the save of "first"
    // creates a new row whose base bytes are then overwritten.
    s->savePageContentMarkdown(id, longText());
    s.exec(QStringLiteral("DELETE FROM pending_page_sync"));
    s->savePageContentMarkdown(id, longText(QStringLiteral("first")));
    // A QByteArray is bound as a blob. The cast turns it into text without changing its bytes, so
    // even a byte that is not UTF-8 reaches the column as given.
    s.exec(QStringLiteral("UPDATE pending_page_sync SET base_content_markdown = CAST(? AS TEXT) WHERE page_id = ?"),
           {base, id});
    // The edit starts from the base as it is read back, not from the bytes. For the byte 0xFF the
    // two differ, and the patch must fit the decoded form.
    const QString read = s.journalRow(id).value(QStringLiteral("base_content_markdown")).toString();
    QString edited = read;
    // The first 3 in the text is the one in paragraph 3, so the edit falls on the very line that
    // holds the unusual bytes.
    edited.replace(edited.indexOf(QLatin1Char('3')), 1, QStringLiteral("three"));
    QVERIFY(edited != read);
    s->savePageContentMarkdown(id, edited);
    const QVariantMap row = s.journalRow(id);
    // The row must really be a patch row. Had the store fallen back to the whole text, the fit
    // between patch and base would not be tested.
    QCOMPARE(row.value(QStringLiteral("force_full")).toInt(), 0);
    QCOMPARE(applied(row), edited);
}

void TestJournal::journalRowRebuildsTheSavedText_data()
{
    QTest::addColumn<QString>("prefix");
    // These letters take two, three and four bytes in UTF-8, and the last is two UTF-16 units.
    // Positions counted in one unit and applied in another would cut the text in the wrong place.
    QTest::newRow("letters beyond ASCII") << QStringLiteral("\u00fcber Stra\u00dfe \u6771\u4eac \U0001F600\n");
    // Some UTF-8 decoders drop a byte order mark at the start of a text. If that happened on one
    // of the reads, the base would be one character short and the positions on the first line
    // would shift.
    QTest::newRow("leading byte order mark") << QStringLiteral("\uFEFFfirst line\n");
    QTest::newRow("byte order mark alone on the first line") << QStringLiteral("\uFEFF\n");
    // Inside the text the mark is an ordinary character and has to survive as well.
    QTest::newRow("inner byte order mark") << QStringLiteral("first\uFEFF line\n");
}

// The row's base is the text the peers hold, character for character, and
// its patch leads from it to the text saved last.
void TestJournal::journalRowRebuildsTheSavedText()
{
    QFETCH(QString, prefix);
    TestStore s;
    QVERIFY(s.ready);
    const QString id = s->createPage(QStringLiteral("Marked"), QString(), QStringLiteral("nb"), 1, 0);
    const QString sent = prefix + longText();
    QVERIFY(s->savePageContentMarkdown(id, sent));
    s.exec(QStringLiteral("DELETE FROM pending_page_sync"));
    const QString edited = prefix + longText(QStringLiteral("tail"));
    QVERIFY(s->savePageContentMarkdown(id, edited));
    // The page itself is checked before the row, so a character lost in the pages table is not
    // mistaken for a fault of the journal.
    QCOMPARE(s->getPageContentMarkdown(id), edited);
    QVariantMap row = s.journalRow(id);
    QCOMPARE(row.value(QStringLiteral("base_content_markdown")).toString(), sent);
    QCOMPARE(row.value(QStringLiteral("force_full")).toInt(), 0);
    QCOMPARE(applied(row), edited);

    // The next save is patched against the row's base as stored.
    const QString again = prefix + longText(QStringLiteral("tail, then more"));
    QVERIFY(s->savePageContentMarkdown(id, again));
    row = s.journalRow(id);
    QCOMPARE(row.value(QStringLiteral("base_content_markdown")).toString(), sent);
    // describedText accepts either form, since what matters here is the text the row leads to and
    // not how it is carried.
    QCOMPARE(describedText(row), again);
}

// The second save brings the text back to the base, so the patch is empty. With force_full at 0
// such a row would look like one without a text change, so it carries the whole text and
// force_full is 1.
void TestJournal::changeBackToTheBaseSendsTheWholeText()
{
    TestStore s;
    QVERIFY(s.ready);
    const QString id = s->createPage(QStringLiteral("Back"), QString(), QStringLiteral("nb"), 1, 0);
    s->savePageContentMarkdown(id, longText());
    s.exec(QStringLiteral("DELETE FROM pending_page_sync"));
    s->savePageContentMarkdown(id, longText(QStringLiteral("typo")));
    s->savePageContentMarkdown(id, longText());
    const QVariantMap row = s.journalRow(id);
    // toString() turns both null and empty text into strings that compare equal. Where the
    // difference counts, the tests ask isNull() instead.
    QCOMPARE(row.value("content_patch").toString(), QString(""));
    QCOMPARE(row.value("force_full").toInt(), 1);
    QCOMPARE(row.value("content_markdown").toString(), longText());
}

// No peer holds a version of a new page, so the base text and base time are empty. Creating the
// page already writes a row; the save fills in the text and keeps that empty base.
void TestJournal::newPageTextIsSentWhole()
{
    TestStore s;
    QVERIFY(s.ready);
    const QString id = s->createPage(QStringLiteral("New"), QString(), QStringLiteral("nb"), 1, 0);
    s->savePageContentMarkdown(id, longText());
    const QVariantMap row = s.journalRow(id);
    QCOMPARE(row.value("base_updated_at").toString(), QString(""));
    QCOMPARE(row.value("base_content_markdown").toString(), QString(""));
    QCOMPARE(row.value("force_full").toInt(), 1);
    QCOMPARE(row.value("content_markdown").toString(), longText());
    QCOMPARE(row.value("content_patch").toString(), QString(""));
}

void TestJournal::removedRowStartsANewBase()
{
    TestStore s;
    QVERIFY(s.ready);
    const QString id = s->createPage(QStringLiteral("Rebased"), QString(), QStringLiteral("nb"), 1, 0);
    s->savePageContentMarkdown(id, longText(QStringLiteral("one")));
    s.exec(QStringLiteral("DELETE FROM pending_page_sync WHERE page_id = ?"), {id});
    // Read before the next save, which overwrites it. This is the time of text "one", now the
    // version the peers hold.
    const QString sentTime = s.pageColumn(id, "updated_at");
    s->savePageContentMarkdown(id, longText(QStringLiteral("two")));
    const QVariantMap row = s.journalRow(id);
    QCOMPARE(row.value("base_updated_at").toString(), sentTime);
    // With the row gone, the next save takes the version stored in the page as its base: the row
    // leads from "one" to "two" and no longer from the empty start.
    QCOMPARE(row.value("base_content_markdown").toString(), longText(QStringLiteral("one")));
    QCOMPARE(applied(row), longText(QStringLiteral("two")));
}

// A rename or move changes the page without bringing a text. It has to update the time in the
// pending row but leave base and patch alone, or the unsent edit would never reach the peers.
void TestJournal::renameOrMoveAfterAnUnsentEditKeepsTheEdit()
{
    TestStore s;
    QVERIFY(s.ready);
    const QString id = s->createPage(QStringLiteral("Draft"), QString(), QStringLiteral("nb"), 1, 0);
    s->savePageContentMarkdown(id, longText());
    s.exec(QStringLiteral("DELETE FROM pending_page_sync"));
    const QString baseTime = s.pageColumn(id, "updated_at");

    s->savePageContentMarkdown(id, longText(QStringLiteral("unsent edit")));
    s->renamePage(id, QStringLiteral("Final"));
    QVariantMap row = s.journalRow(id);
    // The row's time must follow the rename; with the older time it would describe a version the
    // page has already left behind.
    QCOMPARE(row.value("updated_at").toString(), s.pageColumn(id, "updated_at"));
    QCOMPARE(row.value("base_updated_at").toString(), baseTime);
    QCOMPARE(describedText(row), longText(QStringLiteral("unsent edit")));
    // Confirms that an edit of this size is sent as a patch, so the non-empty patch expected next
    // is the one from the save, kept through the rename.
    QVERIFY(page_sync_delta_uses_patch(build_page_sync_delta(QString(), longText(), QString(),
                                                             longText(QStringLiteral("unsent edit")))));
    QVERIFY(!row.value("content_patch").toString().isEmpty());

    // A move by the page tree after another edit.
    s->savePageContentMarkdown(id, longText(QStringLiteral("second edit")));
    QVariantMap entry{{"pageId", id}, {"notebookId", "nb"}, {"title", "Final"}, {"parentId", ""}, {"depth", 1},
                      {"sortOrder", 5}};
    QVariantList tree;
    // The other pages go into the tree as they were read, so the new sort order of this page is
    // the one change made.
    for (const QVariant& page : s->getAllPages()) {
        QVariantMap map = page.toMap();
        tree << (map.value("pageId") == id ? QVariant(entry) : QVariant(map));
    }
    s->saveAllPages(tree);
    QCOMPARE(s.pageColumn(id, "sort_order"), QStringLiteral("5"));
    row = s.journalRow(id);
    QCOMPARE(row.value("updated_at").toString(), s.pageColumn(id, "updated_at"));
    QCOMPARE(describedText(row), longText(QStringLiteral("second edit")));

    // A whole-text row stays a whole-text row.
    const QString fresh = s->createPage(QStringLiteral("Fresh"), QString(), QStringLiteral("nb"), 1, 1);
    s->savePageContentMarkdown(fresh, QStringLiteral("short"));
    // The page is new and its row holds "short" as a whole text. The rename must keep both the
    // text and force_full at 1.
    s->renamePage(fresh, QStringLiteral("Fresh page"));
    row = s.journalRow(fresh);
    QCOMPARE(row.value("force_full").toInt(), 1);
    QCOMPARE(row.value("content_markdown").toString(), QStringLiteral("short"));
}

// With no pending row, a rename makes one whose base is the current version, with no patch, a null
// text and force_full 0. Peers can tell from this that the text did not change, unlike a row for a
// text changed back to its base.
void TestJournal::changeWithoutTextOnAQuietRowCarriesNoText()
{
    TestStore s;
    QVERIFY(s.ready);
    const QString id = s->createPage(QStringLiteral("Quiet"), QString(), QStringLiteral("nb"), 1, 0);
    s->savePageContentMarkdown(id, longText());
    s.exec(QStringLiteral("DELETE FROM pending_page_sync"));
    const QString before = s.pageColumn(id, "updated_at");
    s->renamePage(id, QStringLiteral("Renamed"));
    const QVariantMap row = s.journalRow(id);
    QCOMPARE(row.value("base_updated_at").toString(), before);
    QCOMPARE(row.value("base_content_markdown").toString(), longText());
    QCOMPARE(row.value("content_patch").toString(), QString(""));
    QVERIFY(row.value("content_markdown").isNull());
    QCOMPARE(row.value("force_full").toInt(), 0);
}

void TestJournal::missingIdOrTimeWritesNothing()
{
    TestStore s;
    QVERIFY(s.ready);
    const QString tracePath = s.dir.filePath(QStringLiteral("trace.jsonl"));
    qputenv("VORN_SYNC_TRACE_PATH", tracePath.toUtf8());
    QSqlDatabase db = s.db();
    // Counted beforehand, so the check does not depend on the store starting without pending rows.
    const int rows = s.count(QStringLiteral("pending_page_sync"));
    vorn::ui::mark_page_pending_for_sync(db, QString(), QString(), QString(), QStringLiteral("2024-01-01 00:00:00.000"),
                                         QStringLiteral("text"));
    // The first call has a time but no page id, the second an id but no time. Either gap alone
    // must be enough to write neither a row nor a trace line.
    vorn::ui::mark_page_pending_for_sync(db, QStringLiteral("p"), QString(), QString(), QString(), QStringLiteral("text"));
    // Unset before the checks, because a failed check leaves the function at once and the variable
    // would stay set for the tests that follow.
    qunsetenv("VORN_SYNC_TRACE_PATH");
    QCOMPARE(s.count(QStringLiteral("pending_page_sync")), rows);
    QVERIFY(!QFile::exists(tracePath) || QFile(tracePath).size() == 0);
}

void TestJournal::traceReportsThePatchChoice()
{
    TestStore s;
    QVERIFY(s.ready);
    const QString id = s->createPage(QStringLiteral("Traced"), QString(), QStringLiteral("nb"), 1, 0);
    s->savePageContentMarkdown(id, longText());
    s.exec(QStringLiteral("DELETE FROM pending_page_sync"));

    const QString tracePath = s.dir.filePath(QStringLiteral("trace.jsonl"));
    // Set after the preparing save, so the trace starts with the save of "patched".
    qputenv("VORN_SYNC_TRACE_PATH", tracePath.toUtf8());
    s->savePageContentMarkdown(id, longText(QStringLiteral("patched")));
    const QVariantMap patchedRow = s.journalRow(id);
    // Seven bytes of text are cheaper than a patch that would have to take the long text away, so
    // this save switches the same row to the whole text.
    s->savePageContentMarkdown(id, QStringLiteral("all new"));
    const QVariantMap fullRow = s.journalRow(id);
    // The inner call creates the page first, then the rename runs on its id. That makes upserts 2
    // and 3, after the two saves.
    s->renamePage(s->createPage(QStringLiteral("Other"), QString(), QStringLiteral("nb"), 1, 1), QStringLiteral("O"));
    qunsetenv("VORN_SYNC_TRACE_PATH");

    QFile file(tracePath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QList<QJsonObject> upserts;
    // The trace has one JSON object to a line. The empty piece after the last line break parses to
    // an empty object and is passed over, as are events with other names.
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QJsonObject obj = QJsonDocument::fromJson(line).object();
        if (obj.value("event").toString() == QStringLiteral("pending_page_sync_upsert"))
            upserts << obj;
    }
    QCOMPARE(upserts.size(), 4);
    QCOMPARE(upserts[0].value("usesPatch").toBool(), true);
    QVERIFY(!patchedRow.value("content_patch").toString().isEmpty());
    QCOMPARE(upserts[0].value("patchBytes").toInt(), patchedRow.value("content_patch").toString().toUtf8().size());
    // 1990 bytes of paragraphs and 7 of "patched" make 1997. fullBytes gives the size of the whole
    // text even when the patch is chosen, so the two sizes can be compared.
    QCOMPARE(upserts[0].value("fullBytes").toInt(), longText(QStringLiteral("patched")).toUtf8().size());
    QCOMPARE(upserts[1].value("usesPatch").toBool(), false);
    QVERIFY(fullRow.value("content_patch").toString().isEmpty());
    QCOMPARE(upserts[1].value("fullBytes").toInt(), 7);
    // A new page and its rename: no text either time.
    for (int i : {2, 3}) {
        QCOMPARE(upserts[i].value("usesPatch").toBool(), false);
        QCOMPARE(upserts[i].value("patchBytes").toInt(), 0);
        QCOMPARE(upserts[i].value("fullBytes").toInt(), 0);
    }
}

QTEST_GUILESS_MAIN(TestJournal)
#include "tst_journal.moc"
