// Page search: hits per matching block with index and snippet, case-insensitive in every script, within the limit.

#include "DataStore.h"
#include "page_search_index.h"
#include "page_store_support.h"
#include "pages_test_support.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

using pages_test::TestStore;

namespace {

// Writes the row with plain SQL instead of a DataStore call, so the page is not indexed at once:
// it counts as stale until indexStalePages() takes it. Pages put without a time share one, which
// leaves their ids to decide the order of hits.
void putPage(TestStore& s, const QString& id, const QString& title, const QString& text,
             const QString& updatedAt = QStringLiteral("2024-01-01 00:00:00.000"))
{
    s.exec(QStringLiteral("INSERT INTO pages (id, notebook_id, title, content_markdown, updated_at) "
                          "VALUES (?, 'nb', ?, ?, ?)"),
           {id, title, text, updatedAt});
}

// Turns each hit into "pageId:blockIndex" and keeps the order, so comparing two lists also
// compares the ranking. A hit in the title alone has block index -1, as in "title-only:-1".
QStringList hitKeys(const QVariantList& hits)
{
    QStringList keys;
    for (const QVariant& v : hits) {
        const QVariantMap hit = v.toMap();
        keys << hit.value("pageId").toString() + QLatin1Char(':') + QString::number(hit.value("blockIndex").toInt());
    }
    return keys;
}

// Puts i into the minutes, padded to two digits, so 3 gives 00:03 and text order is time order.
// Callers keep i below 60, with i % 60 where they count further.
QString timeOf(int i)
{
    return QStringLiteral("2024-01-01 00:%1:00.000").arg(i, 2, 10, QLatin1Char('0'));
}

// Brings the index up to the pages, as the store does between events, and
// tells whether it then holds exactly the pieces of every page.
bool indexMatchesThePages(TestStore& s)
{
    // The comparison means something only once no page is waiting, so a false here ends the check
    // without comparing.
    if (!s->indexStalePages())
        return false;
    QSqlDatabase db = s.db();
    // The reason is printed here because callers wrap this function in QVERIFY, which by itself
    // would report only that it was false.
    QString why;
    if (vorn::ui::search_index_matches_pages(db, &why))
        return true;
    qWarning().noquote() << why;
    return false;
}

int stalePages(TestStore& s)
{
    return s.scalar(QStringLiteral("SELECT COUNT(*) FROM pages_search_stale")).toInt();
}

// How many segments the page index is split into (a query opens each).
int indexSegments(TestStore& s)
{
    // The _idx table of an FTS5 index can hold many rows for one segment, hence DISTINCT.
    return s.scalar(QStringLiteral("SELECT COUNT(DISTINCT segid) FROM pages_search_idx")).toInt();
}

// Words whose letters fold in unusual ways: signs that fold to ASCII
// letters, titlecase digraphs, scripts whose case pairs came late to
// Unicode, letters outside the BMP; everyday words whose letters have case
// partners outside ASCII, one with a combining accent.
const QStringList kTrickyWords = {
    QStringLiteral("Kelvin"),     QStringLiteral("\u212Aelvin"),      QStringLiteral("\u017Fun"),
    QStringLiteral("Stra\u00DFe"), QStringLiteral("STRA\u1E9EE"),      QStringLiteral("\u03A3\u03AF\u03C3\u03C5\u03C6\u03BF\u03C2"),
    QStringLiteral("\u01C4emal"), QStringLiteral("\u01C5emal"),      QStringLiteral("\u01C6emal"),
    QStringLiteral("\u13A0\u13A1\u13A2"), QStringLiteral("\uAB70\uAB71\uAB72"), QStringLiteral("\u1C90\u1C91\u1C92"),
    QStringLiteral("\u10D0\u10D1\u10D2"), QStringLiteral("\u2126hm"),         QStringLiteral("\u03C9hm"),
    QStringLiteral("\u212Bngstr"), QStringLiteral("\u00E5ngstr"),      QStringLiteral("\u00B5icro"),
    QStringLiteral("\u03BCicro"), QStringLiteral("\u0130stanbul"),    QStringLiteral("\u0131stanbul"),
    QStringLiteral("\U00010400\U00010401x"), QStringLiteral("\U00010428\U00010429x"), QStringLiteral("\u6771\u4EAC\u90FD"),
    QStringLiteral("\U0001F5CEnote"), QStringLiteral("project"),        QStringLiteral("PROJECT"),
    QStringLiteral("plan \"quoted\""), QStringLiteral("a AND b"),       QStringLiteral("x*y"),
    QStringLiteral("\u00DCberm\u00E4\u00DFigkeit"), QStringLiteral("\u00FCBERM\u00C4\u1E9EIGKEIT"),
    QStringLiteral("\u041C\u043E\u0441\u043A\u0432\u0430"), QStringLiteral("\u0441\u0438\u0301\u0441\u0443\u0444"),
};

} // namespace

// A slot named with _data fills the rows for the slot of the same name, which then runs once per
// row. Tests that compare whole lists of hits call clearPages() first, since a page already in the
// store could add hits of its own.
class TestSearch : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { pages_test::prepareEnvironment(); }

    void blockHitsCarryIndexSnippetAndRank();
    void titleHitsAndPagesWithBothKinds();
    void hitsComeNewestFirstThenById();
    void limitIsClampedAndHonoured_data();
    void limitIsClampedAndHonoured();
    void queryIsTrimmed();
    void caseInsensitiveInEveryScript_data();
    void caseInsensitiveInEveryScript();
    void markupOnlyMatchesDoNotTakeTheLimit();
    void queryBeyondTheDatabasePatternLimit();
    void filterAgreesWithTheCaselessComparison();
    void narrowingSeesPagesStoredSince();
    void indexAgreesWithTheScanThroughEveryWrite();
    void peerBatchKeepsTheIndex_data();
    void peerBatchKeepsTheIndex();
    void indexIsFilledFromExistingPages();
    void indexIsFilledBetweenEvents();
    void peerFramesAreIndexedOnceTheyPause();
    void fillGivesWayToFramesLeavingForAPeer();
    void queryEndsAreAskedLast_data();
    void queryEndsAreAskedLast();
    void piecesHoldEveryPartOfALine_data();
    void piecesHoldEveryPartOfALine();
    void saveReindexesOnlyWhatItChanged_data();
    void saveReindexesOnlyWhatItChanged();
    void failedSaveLeavesTheIndex();
    void longQueryAcrossTheCutOfALongLine();
    void unchangedWritesLeaveTheIndex_data();
    void unchangedWritesLeaveTheIndex();
    void indexRoadsAgreeWithTheScan_data();
    void indexRoadsAgreeWithTheScan();
    void snippets_data();
    void snippets();
    void boardSnippetsShowTheBoardsText_data();
    void boardSnippetsShowTheBoardsText();
    void storeNotReady();
};

void TestSearch::blockHitsCarryIndexSnippetAndRank()
{
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    // Blocks are numbered from 0 and blank lines do not count: heading 0, paragraph 1, task 2,
    // code 3, last words 4. The word stands in the task and in the code, which gives fruit:2 and
    // fruit:3.
    putPage(s, "fruit", "Fruit",
            "# Heading\n\nfirst paragraph\n\n- [ ] task with apple\n\n```\ncode apple\n```\n\nlast words\n");
    const QVariantList hits = s->searchPages(QStringLiteral("apple"));
    QCOMPARE(hitKeys(hits), QStringList({"fruit:2", "fruit:3"}));
    const QVariantMap first = hits.at(0).toMap();
    // The six keys are pageId, blockIndex, pageTitle, snippet, blockId and rank. A key added to
    // the hits has to be counted here too.
    QCOMPARE(first.size(), 6);
    QCOMPARE(first.value("pageTitle").toString(), QStringLiteral("Fruit"));
    // The snippet is the block's text without its markup: the task loses its "- [ ] ", and the
    // code block below loses its fences.
    QCOMPARE(first.value("snippet").toString(), QStringLiteral("task with apple"));
    QCOMPARE(first.value("blockId").toString(), QString(""));
    // The title "Fruit" does not hold the word, so the rank is 0.5. A page whose title matches
    // gives 1.0, for its block hits as well.
    QCOMPARE(first.value("rank").toDouble(), 0.5);
    QCOMPARE(hits.at(1).toMap().value("snippet").toString(), QStringLiteral("code apple"));
}

void TestSearch::titleHitsAndPagesWithBothKinds()
{
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    putPage(s, "both", "Plum notes", "plum one\n\nnothing\n\nplum two\n", timeOf(3));
    putPage(s, "title-only", "A plum tree", "no fruit here\n", timeOf(2));
    // A text of blanks alone has no block to match, yet the page must still be found by its title.
    putPage(s, "empty-text", "Plum", "   \n", timeOf(1));
    const QVariantList hits = s->searchPages(QStringLiteral("PLUM"));
    // A title hit with index -1 appears only where no block matches. "both" matches in its title
    // and in two blocks, and gives just the two block hits, with the title raising their rank.
    QCOMPARE(hitKeys(hits), QStringList({"both:0", "both:2", "title-only:-1", "empty-text:-1"}));
    QCOMPARE(hits.at(0).toMap().value("rank").toDouble(), 1.0);
    QCOMPARE(hits.at(1).toMap().value("rank").toDouble(), 1.0);
    const QVariantMap titleHit = hits.at(2).toMap();
    QCOMPARE(titleHit.value("rank").toDouble(), 1.0);
    // For a title hit the snippet is cut from the title, as there is no block to show.
    QCOMPARE(titleHit.value("snippet").toString(), QStringLiteral("A plum tree"));
}

void TestSearch::hitsComeNewestFirstThenById()
{
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    // "c" goes in before "b" with the same time, so the expected b before c can come only from
    // ordering by id and not from the order of insertion.
    putPage(s, "c", "c", "needle\n", timeOf(5));
    putPage(s, "b", "b", "needle\n", timeOf(5));
    putPage(s, "a", "a", "needle\n", timeOf(1));
    putPage(s, "d", "d", "needle\n", timeOf(9));
    QCOMPARE(hitKeys(s->searchPages(QStringLiteral("needle"))), QStringList({"d:0", "b:0", "c:0", "a:0"}));
}

void TestSearch::limitIsClampedAndHonoured_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("expected");
    // Limits below 1 count as 1, so zero and negative values still give a hit instead of none or
    // all of them.
    QTest::newRow("zero") << 0 << 1;
    QTest::newRow("negative") << -5 << 1;
    QTest::newRow("three") << 3 << 3;
    // The cap is 200. The pages below hold 260 hits, so it is the cap that stops the list and not
    // a lack of matches.
    QTest::newRow("above the cap") << 1000 << 200;
}

void TestSearch::limitIsClampedAndHonoured()
{
    QFETCH(int, limit);
    QFETCH(int, expected);
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    QSqlDatabase db = s.db();
    // One transaction for all the inserts saves a commit per page.
    db.transaction();
    for (int i = 0; i < 130; ++i)
        putPage(s, QStringLiteral("p%1").arg(i, 3, 10, QLatin1Char('0')), "t", "hay needle\n\nneedle again\n");
    db.commit();
    const QVariantList hits = s->searchPages(QStringLiteral("needle"), limit);
    // The limit counts hits, not pages. With 3, the first page gives both of its hits and the
    // second is cut after one.
    QCOMPARE(hits.size(), expected);
    // Whole pages first: the hits of one page stay together.
    if (expected == 3)
        QCOMPARE(hitKeys(hits), QStringList({"p000:0", "p000:1", "p001:0"}));
}

void TestSearch::queryIsTrimmed()
{
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    putPage(s, "p", "Page", "a needle here\n");
    // Line breaks are trimmed from the query as well as blanks.
    QCOMPARE(hitKeys(s->searchPages(QStringLiteral("  needle \n"))), QStringList({"p:0"}));
    // A query that is blank after trimming finds nothing. Taken literally, an empty string is
    // contained in any text and would match all pages.
    QVERIFY(s->searchPages(QStringLiteral("   ")).isEmpty());
    QVERIFY(s->searchPages(QString()).isEmpty());
}

void TestSearch::caseInsensitiveInEveryScript_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("found");

    QTest::newRow("ascii mixed case") << "ApPlE" << "an APPLE a day" << true;
    QTest::newRow("latin umlaut") << "über" << "Über alles" << true;
    QTest::newRow("latin umlaut upper query") << "ÜBER" << "drüber hinaus" << true;
    // The capital sigma at the end of the query has to match the final form of the letter in the
    // text, which is another character than the sigma inside the word.
    QTest::newRow("greek with final sigma") << "ΣΊΣΥΦΟΣ" << "ο σίσυφος" << true;
    QTest::newRow("cyrillic") << "МОСКВА" << "город москва" << true;
    QTest::newRow("armenian") << "ԲԱՐԵՎ" << "բարեվ ձեզ" << true;
    // Only case is folded. A letter with an accent stays different from the one without.
    QTest::newRow("accent still matters") << "uber" << "Über" << false;
    QTest::newRow("caseless script") << "東京" << "東京タワー" << true;
    QTest::newRow("caseless script missing") << "大阪" << "東京タワー" << false;
    QTest::newRow("caseless then latin") << "東京tower" << "東京TOWER" << true;
    // The percent sign is a wildcard in LIKE: passed on unescaped, "100%" would match "1000
    // coins".
    QTest::newRow("percent is literal") << "100%" << "it costs 1000 coins" << false;
    QTest::newRow("percent found") << "100%" << "done 100% now" << true;
    // The underscore stands for any one character in LIKE, so unescaped it would let "axb"
    // through.
    QTest::newRow("underscore is literal") << "a_b" << "axb" << false;
    QTest::newRow("underscore found") << "a_b" << "var A_B here" << true;
    QTest::newRow("backslash") << "c:\\x" << "path C:\\X here" << true;
    // ASCII letters whose case partners lie outside ASCII.
    QTest::newRow("k finds the Kelvin sign") << "k" << "5 \u212A" << true;
    QTest::newRow("K finds the Kelvin sign") << "K" << "\u212Aelvin" << true;
    QTest::newRow("the Kelvin sign finds k") << "\u212A" << "kilo" << true;
    QTest::newRow("s finds the long s") << "s" << "\u017Fun" << true;
    QTest::newRow("the long s finds S") << "\u017Fun" << "SUN" << true;
    QTest::newRow("a word with both") << "\u212Aiss" << "KI\u017FS" << true;
    // The match starts at index 2 of "xaaab". A matcher that fails on the third "a" and goes on
    // behind it, without stepping back, would miss it.
    QTest::newRow("needle repeats its start") << "aab" << "xaaab" << true;
    QTest::newRow("needle at the very start") << "STA" << "start" << true;
    QTest::newRow("needle at the very end") << "END" << "the end" << true;
    QTest::newRow("needle longer than the text") << "abcdefgh" << "abc" << false;
    QTest::newRow("near misses only") << "abcd" << "abce abd bcd abc" << false;
    // The k of the query meets U+212A in the middle of the word. A comparison of ASCII letters
    // alone would see only "PI" and "E" there.
    QTest::newRow("a Kelvin sign splits the word") << "pike" << "PI\u212AE" << true;
    QTest::newRow("outside the BMP then latin") << "\U0001F5CE notes" << "my \U0001F5CE NOTES" << true;
    // U+1F5CE and U+1F4C4 begin with the same surrogate, D83D, and differ only in the second, so
    // comparing half of the pair would wrongly match.
    QTest::newRow("outside the BMP missing") << "\U0001F5CE notes" << "my \U0001F4C4 notes" << false;
}

void TestSearch::caseInsensitiveInEveryScript()
{
    QFETCH(QString, query);
    QFETCH(QString, text);
    QFETCH(bool, found);
    // The store's own comparison decides.
    QCOMPARE(text.contains(query, Qt::CaseInsensitive), found);
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    // The same text is stored once as a page's text and once as a title, so each row tests both.
    // The fillers "plain title" and "nothing" must hold none of the queries: with a k or an s in
    // them, the one-letter rows would give other hits.
    putPage(s, "in-text", "plain title", text + QLatin1Char('\n'));
    putPage(s, "in-title", text, "nothing\n");
    const QStringList keys = hitKeys(s->searchPages(query));
    if (found)
        QCOMPARE(keys, QStringList({"in-text:0", "in-title:-1"}));
    else
        QCOMPARE(keys, QStringList());
}

// SQLite refuses LIKE patterns over 50,000 bytes; such a query is still
// looked for.
void TestSearch::queryBeyondTheDatabasePatternLimit()
{
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    const QString run(60000, QLatin1Char('x'));
    putPage(s, "long", "Long", QStringLiteral("start ") + run + QStringLiteral(" end\n"));
    putPage(s, "short", "Short", QStringLiteral("xx\n"));
    // The query is 55,000 bytes long, beyond the limit, and differs in case from the stored run of
    // 60,000. The hit shows that a long query is neither dropped nor compared exactly.
    QCOMPARE(hitKeys(s->searchPages(QString(55000, QLatin1Char('X')))), QStringList({"long:0"}));
    // The limit counts bytes: 25,001 letters of two UTF-8 bytes each make 50,002. No page holds
    // them, so the right answer is an empty list.
    QCOMPARE(hitKeys(s->searchPages(QString(25001, QChar(0x00E9)))), QStringList());
}

// The database's quick filter may only let pages through: over texts made
// of few letters (many near misses, both cases, a Kelvin sign and a long s),
// every query finds exactly the pages whose title or text contains it.
void TestSearch::filterAgreesWithTheCaselessComparison()
{
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    const QString alphabet = QStringLiteral("aAbB k\u212A\u017Fs");
    // A fixed seed gives the same pages and queries on each run, so a failing query can be
    // repeated.
    QRandomGenerator random(7);
    auto randomText = [&](int length) {
        QString text;
        for (int i = 0; i < length; ++i)
            text += alphabet.at(random.bounded(alphabet.size()));
        return text;
    };
    QList<QPair<QString, QString>> pages;
    for (int i = 0; i < 120; ++i) {
        // No blank at either end: a paragraph's text is the line trimmed.
        const QString text = QLatin1Char('x') + randomText(random.bounded(1, 40)) + QLatin1Char('x');
        // Neither the "t" here nor the "x" around the text is in the alphabet, so a query cannot
        // match them. The "t" also keeps the title from being empty when no letters are drawn.
        const QString title = QLatin1Char('t') + randomText(random.bounded(0, 6));
        const QString id = QStringLiteral("p%1").arg(i, 3, 10, QLatin1Char('0'));
        putPage(s, id, title, text + QLatin1Char('\n'));
        pages.append({title, text});
    }
    for (int round = 0; round < 150; ++round) {
        // Queries have one to five letters before trimming. One drawn from blanks alone is
        // skipped, since it would find nothing while contains() with an empty string is true for
        // all texts.
        QString query = randomText(random.bounded(1, 6)).trimmed();
        if (query.isEmpty())
            continue;
        QStringList expected;
        for (int i = 0; i < pages.size(); ++i) {
            // Each text is one paragraph, so a page gives at most one hit: block 0 if the text
            // matches, otherwise -1 for its title.
            const bool inText = pages.at(i).second.contains(query, Qt::CaseInsensitive);
            if (inText || pages.at(i).first.contains(query, Qt::CaseInsensitive))
                expected << QStringLiteral("p%1:%2").arg(i, 3, 10, QLatin1Char('0')).arg(inText ? 0 : -1);
        }
        // At most 120 hits are possible, so the limit of 200 cannot hide a missing page.
        QStringList keys = hitKeys(s->searchPages(query, 200));
        // Expected keys are built in page order with padded numbers, which is also their text
        // order, so sorting the found keys makes the two lists comparable.
        keys.sort();
        QVERIFY2(keys == expected, qPrintable(QStringLiteral("query \"%1\"").arg(query)));
    }
}

// A longer query searches only the pages the last complete search found,
// unless anything was stored since, here or through another connection.
void TestSearch::narrowingSeesPagesStoredSince()
{
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    putPage(s, "old", "Old", "zqa one\n", timeOf(1));
    // This search is complete and finds only "old", which makes it the set a longer query could be
    // narrowed to.
    QCOMPARE(hitKeys(s->searchPages(QStringLiteral("zq"))), QStringList({"old:0"}));
    // "zqa" continues "zq", but this page was stored in between. Searching only the earlier result
    // would miss it.
    putPage(s, "new", "New", "ZQAB two\n", timeOf(2));
    QCOMPARE(hitKeys(s->searchPages(QStringLiteral("zqa"))), QStringList({"new:0", "old:0"}));
    {
        // The connection and its query live in a block of their own, because removeDatabase() must
        // not be called while objects still use the connection.
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other-writer"));
        other.setDatabaseName(s.path);
        QVERIFY(other.open());
        QSqlQuery insert(other);
        QVERIFY(insert.prepare(QStringLiteral("INSERT INTO pages (id, notebook_id, title, content_markdown, updated_at) "
                                              "VALUES ('third', 'nb', 'Third', 'zqabc three', ?)")));
        insert.addBindValue(timeOf(3));
        QVERIFY(insert.exec());
        other.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other-writer"));
    // The page from the other connection must show up although this store did not write it. "old"
    // drops out, as "zqa one" does not hold "zqab".
    QCOMPARE(hitKeys(s->searchPages(QStringLiteral("zqab"))), QStringList({"third:0", "new:0"}));
    // The update leaves updated_at alone, so "old" keeps its early time and comes after "third".
    // "new" holds only "ZQAB" and is no longer found.
    s.exec(QStringLiteral("UPDATE pages SET content_markdown = 'zqabc again' WHERE id = 'old'"));
    QCOMPARE(hitKeys(s->searchPages(QStringLiteral("zqabc"))), QStringList({"third:0", "old:0"}));
}

// Index-backed search gives exactly the scan's hits, in the scan's order, on
// a random corpus after random saves, renames, deletes, imports and sync
// applies, and the index holds exactly what the pages hold after each.
void TestSearch::indexAgreesWithTheScanThroughEveryWrite()
{
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    QTemporaryDir files;
    QRandomGenerator random(32);
    // Draws a word and gives it in capitals, in small letters or as it stands, a third of the time
    // each.
    auto word = [&] {
        QString w = kTrickyWords.at(random.bounded(kTrickyWords.size()));
        return random.bounded(3) == 0 ? w.toUpper() : random.bounded(2) ? w.toLower() : w;
    };
    // After each word comes a new paragraph in one case of five, a new task item in another, and
    // otherwise a blank. Pages thus get several blocks and matches at different block indexes.
    auto text = [&](int words) {
        QString t;
        for (int i = 0; i < words; ++i) {
            t += word();
            t += random.bounded(5) == 0 ? QStringLiteral("\n\n") : random.bounded(4) == 0 ? QStringLiteral("\n- [ ] ") : QStringLiteral(" ");
        }
        return t + QLatin1Char('\n');
    };
    QStringList ids;
    for (int i = 0; i < 40; ++i) {
        const QString id = s->createPage(word(), QString(), QString(), 0, i);
        s->savePageContentMarkdown(id, text(random.bounded(1, 30)));
        ids << id;
    }

    int later = 0;
    // The year 2999 lies after any time that local writes take from today's clock, so a peer's
    // record bears the later stamp. Seconds count up with each call and start again after 59.
    auto syncTime = [&] { return QStringLiteral("2999-01-01 00:00:%1.000").arg(++later % 60, 2, 10, QLatin1Char('0')); };
    for (int round = 0; round < 8; ++round) {
        for (int op = 0; op < 12; ++op) {
            // Deletions can empty the list, so the cases below check for an empty id before using
            // it.
            const QString id = ids.isEmpty() ? QString() : ids.at(random.bounded(ids.size()));
            // Seven draws for six kinds of write: saving has two of them. The default case, draw
            // 6, is a deletion that comes from a peer.
            switch (random.bounded(7)) {
            case 0:
            case 1:
                // Zero words are possible and leave a text of one line break, so pages also get
                // emptied.
                if (!id.isEmpty())
                    s->savePageContentMarkdown(id, text(random.bounded(0, 30)));
                break;
            case 2:
                if (!id.isEmpty())
                    s->renamePage(id, word() + QLatin1Char(' ') + word());
                break;
            case 3:
                if (!id.isEmpty()) {
                    s->deletePage(id);
                    ids.removeAll(id);
                }
                break;
            case 4: {
                const QString path = files.filePath(QStringLiteral("import-%1-%2.md").arg(round).arg(op));
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(text(random.bounded(1, 20)).toUtf8());
                file.close();
                // The import returns the ids of the pages it made. They join the list, so later
                // operations can change or delete these pages too.
                for (const QVariant& v : s->importPagesFromFiles({QUrl::fromLocalFile(path)}, QString(), QString()))
                    ids << v.toString();
                break;
            }
            case 5: {
                // About half of the peer updates hit a page that exists, if there is one. The
                // others bring an id that is unknown so far, which is then added to the list.
                const bool known = !id.isEmpty() && random.bounded(2);
                const QString pageId = known ? id : QStringLiteral("remote-%1-%2").arg(round).arg(op);
                s->applyPageUpdates({QVariantMap{{"pageId", pageId},
                                                 {"title", word()},
                                                 {"contentMarkdown", text(random.bounded(1, 25))},
                                                 {"notebookId", QStringLiteral("00000000-0000-0000-0000-000000000001")},
                                                 {"updatedAt", syncTime()}}});
                if (!known)
                    ids << pageId;
                break;
            }
            default:
                if (!id.isEmpty()) {
                    s->applyDeletedPageUpdates({QVariantMap{{"pageId", id}, {"deletedAt", syncTime()}}});
                    ids.removeAll(id);
                }
                break;
            }
        }
        // Merged half way. Every other round searches with the pages written
        // since the index took them (read by the search itself), the others
        // through an index brought up to date.
        if (round == 4)
            s.exec(QStringLiteral("INSERT INTO pages_search(pages_search) VALUES ('optimize')"));
        if (round % 2 == 0)
            QVERIFY2(indexMatchesThePages(s), qPrintable(QStringLiteral("round %1").arg(round)));

        // Queries cut from stored texts and titles, their letters in random case.
        QStringList queries;
        // Title and text are joined by a blank, so a query may run from one into the other.
        // Perhaps no page holds such a query, and the roads must agree on that as well.
        QSqlQuery rows(s.db());
        QVERIFY(rows.exec(QStringLiteral("SELECT title || ' ' || content_markdown FROM pages")));
        QStringList stored;
        while (rows.next())
            stored << rows.value(0).toString();
        QVERIFY(!stored.isEmpty());
        for (int i = 0; i < 40; ++i) {
            // Cutting by code points keeps a query from starting or ending in the middle of a
            // surrogate pair.
            const QList<uint> points = stored.at(random.bounded(stored.size())).toUcs4();
            const int length = random.bounded(1, 9);
            // The length is 1 to 8. If the text is no longer than that, the cut starts at 0 and
            // the loop stops at the end of the text: 5 points with a length of 8 give a query of
            // 5.
            const int at = points.size() > length ? random.bounded(int(points.size()) - length) : 0;
            QString query;
            for (int k = at; k < qMin<int>(at + length, points.size()); ++k) {
                const char32_t c = points.at(k);
                const char32_t cased = random.bounded(3) == 0 ? QChar::toUpper(c) : random.bounded(2) ? QChar::toLower(c) : c;
                query += QString::fromUcs4(&cased, 1);
            }
            queries << query;
        }
        // Three Kelvin signs make one trigram that must also find "kkk", and the last query is one
        // that no text is built to hold.
        queries << word() << QStringLiteral("\u212A\u212A\u212A") << QStringLiteral("absent-word");
        for (const QString& query : std::as_const(queries)) {
            // With 200 the lists are long. With 3 the cut must fall at the same place, which fails
            // if a road finds the right pages in another order.
            for (const int limit : {200, 3}) {
                // The third argument chooses between the index and the scan. The scan's hits are
                // the reference, and the index must match them with 0 and with 2 as the last
                // argument, as must the plain search.
                const QStringList scanned = hitKeys(s->searchPagesWith(query, limit, false, 0));
                const QString what = QStringLiteral("round %1, query \"%2\", limit %3").arg(round).arg(query).arg(limit);
                QVERIFY2(hitKeys(s->searchPagesWith(query, limit, true, 0)) == scanned, qPrintable(what));
                QVERIFY2(hitKeys(s->searchPagesWith(query, limit, true, 2)) == scanned, qPrintable(what));
                QVERIFY2(hitKeys(s->searchPages(query, limit)) == scanned, qPrintable(what));
            }
        }
    }

    // The road above really is the index's: emptied behind the pages' back,
    // it finds nothing that the scan finds.
    QVERIFY(!ids.isEmpty());
    QVERIFY(indexMatchesThePages(s));
    // A save through the store indexes its page at once, so none is stale. The search after it
    // must then get its hit from the index and not from reading waiting pages.
    s->savePageContentMarkdown(ids.first(), QStringLiteral("zyxwv marker\n"));
    QCOMPARE(stalePages(s), 0);
    QCOMPARE(hitKeys(s->searchPagesWith(QStringLiteral("zyxwv"), 50, true, 0)).size(), 1);
    // This empties the index and leaves the pages table as it is. The scan still finds the text
    // and the index road does not, which proves that the agreement above was not the scan compared
    // with itself.
    s.exec(QStringLiteral("INSERT INTO pages_search(pages_search) VALUES ('delete-all')"));
    QCOMPARE(hitKeys(s->searchPagesWith(QStringLiteral("zyxwv m"), 50, false, 0)).size(), 1);
    QCOMPARE(hitKeys(s->searchPagesWith(QStringLiteral("zyxwv m"), 50, true, 0)), QStringList());
}

// The migration fills the index from the pages a file already holds, and
// writes through another connection keep it as exact as the store's own.
void TestSearch::peerBatchKeepsTheIndex_data()
{
    QTest::addColumn<int>("newPages");
    // Segments the batch may add to the index, each opened by every later query.
    QTest::addColumn<int>("newSegments");
    // The numbers are new pages and added segments. Forty pages may add no more segments than a
    // few records do, so indexing one segment per page would fail the second row.
    QTest::newRow("a few records") << 0 << 1;
    QTest::newRow("a first sync's frame") << 40 << 1;
}

// A batch of peer pages leaves the index holding exactly the stored pages:
// new pages are found, replaced texts and titles are not, a record whose
// writes fail leaves no trace in it, and local writes after the batch are
// indexed as before.
void TestSearch::peerBatchKeepsTheIndex()
{
    QFETCH(int, newPages);
    QFETCH(int, newSegments);
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    putPage(s, "kept", "Kept", "kept qwkept words\n", timeOf(1));
    putPage(s, "changed", "Old qwtitle", "old qwold text\n", timeOf(1));
    putPage(s, "twice", "Twice", "first qwfirst\n", timeOf(1));
    // Makes one record fail in its second table, page_peer_sync, and not in pages. A record must
    // be undone as a whole, or the page "refused" would stay behind.
    s.exec(QStringLiteral("CREATE TRIGGER refuse_peer_row BEFORE INSERT ON page_peer_sync WHEN NEW.page_id = 'refused' "
                          "BEGIN SELECT RAISE(ABORT, 'refused by test'); END"));
    auto record = [](const QString& id, const QString& title, const QString& text, const QString& time) {
        return QVariantMap{{"pageId", id},
                           {"notebookId", QStringLiteral("nb")},
                           {"title", title},
                           {"contentMarkdown", text},
                           {"updatedAt", time},
                           {"remoteDeviceId", QStringLiteral("11111111-2222-4333-8444-555555555555")}};
    };
    QVariantList batch;
    for (int i = 0; i < newPages; ++i)
        batch << record(QStringLiteral("new-%1").arg(i), QStringLiteral("New %1").arg(i),
                        QStringLiteral("text qwnew%1x \u00DCberm\u00E4\u00DFigkeit\n").arg(i), timeOf(2));
    // "kept" comes with the text and time it already has, "changed" gets a new title and text,
    // "refused" hits the trigger, and "twice" comes two times, the later version last.
    batch << record("kept", "Kept", "kept qwkept words\n", timeOf(1))
          << record("changed", "New title", "new qwnewer text\n", timeOf(2))
          << record("twice", "Twice", "second qwsecond\n", timeOf(2))
          << record("refused", "Refused", "text qwrefused\n", timeOf(2))
          << record("twice", "Twice", "third qwthird\n", timeOf(3));
    // The three pages from above are indexed first, so that segments and stale pages counted later
    // belong to the batch alone.
    QVERIFY(indexMatchesThePages(s));
    const int segmentsBefore = indexSegments(s);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Failed to apply page update:.*refused by test")));
    s->applyPageUpdates(batch);
    // The batch only notes its pages; they are found before they are indexed.
    QCOMPARE(indexSegments(s), segmentsBefore);
    // Besides the new pages, only "changed" and "twice" are stale. "twice" counts once despite two
    // records, "kept" did not change, and "refused" was undone. With 40 new pages that makes 42
    // stale pages.
    QCOMPARE(stalePages(s), newPages + 2);
    // The three stored pages remain beside the new ones, and the refused record has added none.
    QCOMPARE(s.count(QStringLiteral("pages")), newPages + 3);
    const auto found = [&](const QString& query) { return hitKeys(s->searchPagesWith(query, 50, true, 0)); };
    QCOMPARE(found(QStringLiteral("qwnewer")), QStringList({"changed:0"}));
    // The index has not been touched yet and still knows the old words of "changed", so a waiting
    // page must be judged by its stored text.
    QCOMPARE(found(QStringLiteral("qwold")), QStringList());

    QVERIFY(indexMatchesThePages(s));
    QVERIFY2(indexSegments(s) <= segmentsBefore + newSegments,
             qPrintable(QString::number(indexSegments(s) - segmentsBefore)));
    // The x after the number ends the word: without it, "qwnew1" would also find pages 10 to 19.
    for (int i = 0; i < newPages; ++i)
        QCOMPARE(found(QStringLiteral("QWNEW%1X").arg(i)), QStringList({QStringLiteral("new-%1:0").arg(i)}));
    QCOMPARE(found(QStringLiteral("qwkept")), QStringList({"kept:0"}));
    QCOMPARE(found(QStringLiteral("qwnewer")), QStringList({"changed:0"}));
    QCOMPARE(found(QStringLiteral("qwthird")), QStringList({"twice:0"}));
    // Words replaced in a text or title, the version of "twice" overwritten within the same batch,
    // and the refused text must all be gone from the index.
    for (const char* gone : {"qwold", "qwtitle", "qwfirst", "qwsecond", "qwrefused"})
        QCOMPARE(found(QString::fromLatin1(gone)), QStringList());

    // Local writes go on from what the batch left. The old text of "kept" has to leave the index
    // in the same way as before.
    s->savePageContentMarkdown(QStringLiteral("kept"), QStringLiteral("now qwlocal\n"));
    s->renamePage(QStringLiteral("changed"), QStringLiteral("Renamed qwrenamed"));
    QVERIFY(indexMatchesThePages(s));
    QCOMPARE(found(QStringLiteral("qwlocal")), QStringList({"kept:0"}));
    QCOMPARE(found(QStringLiteral("qwkept")), QStringList());
    QCOMPARE(hitKeys(s->searchPagesWith(QStringLiteral("qwrenamed"), 50, true, 0)).size(), 1);
}

void TestSearch::indexIsFilledFromExistingPages()
{
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    putPage(s, "before", "Older", "a stored qwertz word\n", timeOf(1));
    // With the lower version number, the next initialize() treats the file as one from the
    // previous schema and runs the migration on it.
    s.exec(QStringLiteral("PRAGMA user_version = 25"));
    // The old store is destroyed first. Assigning the new one directly would build it while the
    // old one still had the file open.
    s.store.reset();
    s.store = std::make_unique<vorn::ui::DataStore>();
    QVERIFY(s.store->initialize());
    // The migration only notes the page as waiting. The search below finds it in that state, and
    // again after it has been indexed.
    QCOMPARE(stalePages(s), 1);
    QCOMPARE(hitKeys(s->searchPagesWith(QStringLiteral("QWERTZ"), 50, true, 0)), QStringList({"before:0"}));
    QVERIFY(indexMatchesThePages(s));
    QCOMPARE(hitKeys(s->searchPagesWith(QStringLiteral("QWERTZ"), 50, true, 0)), QStringList({"before:0"}));

    {
        // These writes go around the store's own methods, so keeping the index right cannot depend
        // on the store being called.
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("plain-writer"));
        other.setDatabaseName(s.path);
        QVERIFY(other.open());
        QSqlQuery q(other);
        QVERIFY(q.exec(QStringLiteral("UPDATE pages SET content_markdown = 'now asdfgh' WHERE id = 'before'")));
        QVERIFY(q.exec(QStringLiteral("INSERT INTO pages (id, notebook_id, title, content_markdown, updated_at) "
                                      "VALUES ('other', 'nb', 'Qwertz here', 'body', '2024-01-01 00:05:00.000')")));
        other.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("plain-writer"));
    // The first pass searches while both changed pages are still waiting. Its last line indexes
    // them, and the second pass must give the same hits from the index.
    for (int indexed = 0; indexed < 2; ++indexed) {
        // "before" has lost the word with its new text. "other" has it in the title only, hence
        // -1.
        QCOMPARE(hitKeys(s->searchPagesWith(QStringLiteral("qwertz"), 50, true, 0)), QStringList({"other:-1"}));
        QCOMPARE(hitKeys(s->searchPagesWith(QStringLiteral("asdfgh"), 50, true, 0)), QStringList({"before:0"}));
        QVERIFY(indexMatchesThePages(s));
    }
}

// Pages the index has not taken (an upgrade, a first sync) are indexed a
// slice at a time from the event loop and the index merged after, and every
// search on the way finds what the scan finds.
void TestSearch::indexIsFilledBetweenEvents()
{
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    {
        QRandomGenerator random(18);
        QSqlDatabase db = s.db();
        QVERIFY(db.transaction());
        // 400 pages of at least 4,000 characters make over 1.6 million, far more than the slice
        // asked for below can take.
        for (int i = 0; i < 400; ++i) {
            QString text;
            while (text.size() < 4000)
                text += QString::number(random.generate(), 36) + (random.bounded(8) ? QLatin1Char(' ') : QLatin1Char('\n'));
            // This holds for 7, 57 and so on up to 357, which makes the eight pages the scan must
            // find.
            if (i % 50 == 7)
                text += QStringLiteral("\n\nthe qwertz marker\n");
            putPage(s, QStringLiteral("p%1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("Page %1").arg(i), text,
                    timeOf(i % 60));
        }
        QVERIFY(db.commit());
    }
    // The store is opened anew, so filling the index starts from 400 waiting pages.
    s.store.reset();
    s.store = std::make_unique<vorn::ui::DataStore>();
    QVERIFY(s.store->initialize());
    QCOMPARE(stalePages(s), 400);
    // The scan does not depend on the index, so its hits serve as the measure for the states that
    // follow: nothing indexed, partly indexed, fully indexed and merged.
    const QStringList scanned = hitKeys(s->searchPagesWith(QStringLiteral("QWERTZ M"), 50, false, 0));
    QCOMPARE(scanned.size(), 8);
    QCOMPARE(hitKeys(s->searchPagesWith(QStringLiteral("QWERTZ M"), 50, true, 0)), scanned);

    // The argument bounds one slice, and false says that pages are left. The next check makes sure
    // that the slice took some pages but not all.
    QVERIFY(!s->indexStalePages(64 * 1024));
    QVERIFY(stalePages(s) > 0 && stalePages(s) < 400);
    QCOMPARE(hitKeys(s->searchPagesWith(QStringLiteral("QWERTZ M"), 50, true, 0)), scanned);
    // QTRY_COMPARE runs the event loop while it waits, so the store's own slices do the rest
    // without another call from the test.
    QTRY_COMPARE_WITH_TIMEOUT(stalePages(s), 0, 20000);
    QCOMPARE(hitKeys(s->searchPagesWith(QStringLiteral("QWERTZ M"), 50, true, 0)), scanned);
    // Then merged into one segment, as a query opens each.
    QTRY_COMPARE_WITH_TIMEOUT(indexSegments(s), 1, 20000);
    QCOMPARE(hitKeys(s->searchPagesWith(QStringLiteral("QWERTZ M"), 50, true, 0)), scanned);
    QVERIFY(indexMatchesThePages(s));
}

// The frames of a first sync come one event apart: indexing between them
// would take turns with them, so the fill waits until they stop coming,
// while search finds their pages all along.
void TestSearch::peerFramesAreIndexedOnceTheyPause()
{
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    // Starts with nothing waiting, so the counts below come from the frames alone.
    QVERIFY(indexMatchesThePages(s));
    const auto frame = [](int first) {
        QVariantList records;
        for (int i = first; i < first + 20; ++i)
            records << QVariantMap{{"pageId", QStringLiteral("p%1").arg(i)},
                                   {"notebookId", QStringLiteral("nb")},
                                   {"title", QStringLiteral("Page %1").arg(i)},
                                   {"contentMarkdown", QStringLiteral("text qwframe%1x\n").arg(i)},
                                   {"updatedAt", timeOf(2)},
                                   {"remoteDeviceId", QStringLiteral("11111111-2222-4333-8444-555555555555")}};
        return records;
    };
    // Three frames of 20 pages, each followed by a few turns of the event loop. The number waiting
    // must grow to 20, 40 and 60, as a fill that began between the frames would lower it.
    for (int f = 0; f < 3; ++f) {
        s->applyPageUpdates(frame(20 * f));
        for (int turn = 0; turn < 5; ++turn)
            QCoreApplication::processEvents();
        QCOMPARE(stalePages(s), 20 * (f + 1));
        // Looks for the first page of the frame just applied, while none of them is in the index.
        QCOMPARE(hitKeys(s->searchPagesWith(QStringLiteral("QWFRAME%1X").arg(20 * f), 50, true, 0)),
                 QStringList({QStringLiteral("p%1:0").arg(20 * f)}));
    }
    // No frame follows now, so the fill begins as the event loop runs on. Page 45 below is from
    // the third frame.
    QTRY_COMPARE_WITH_TIMEOUT(stalePages(s), 0, 20000);
    QVERIFY(indexMatchesThePages(s));
    QCOMPARE(hitKeys(s->searchPagesWith(QStringLiteral("QWFRAME45X"), 50, true, 0)), QStringList({"p45:0"}));
}

// A first sync's frames leave through the socket one write per turn of the
// event loop: slices indexed back to back between those turns would hold
// every write for a slice's length. While frames are still leaving, turns
// pass without a slice; once they have left, the fill goes on to the end.
void TestSearch::fillGivesWayToFramesLeavingForAPeer()
{
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    {
        QRandomGenerator random(31);
        QSqlDatabase db = s.db();
        QVERIFY(db.transaction());
        // The texts are long enough together that one slice cannot finish, which leaves pages
        // waiting for the check in the middle.
        for (int i = 0; i < 400; ++i) {
            QString text;
            while (text.size() < 4000)
                text += QString::number(random.generate(), 36) + QLatin1Char(' ');
            putPage(s, QStringLiteral("p%1").arg(i), QStringLiteral("Page %1").arg(i), text, timeOf(i % 60));
        }
        QVERIFY(db.commit());
    }
    s.store.reset();
    s.store = std::make_unique<vorn::ui::DataStore>();
    QVERIFY(s.store->initialize());
    bool sending = true;
    // The store asks this function whether frames are still leaving. It captures the flag by
    // reference, so changing the flag below is all it takes to let the fill go on.
    s->setPeerSendProbe([&sending] { return sending; });
    QCOMPARE(stalePages(s), 400);

    // One slice may run even while frames are leaving, so the test waits for it and takes what
    // remains as its starting point.
    QTRY_VERIFY_WITH_TIMEOUT(stalePages(s) < 400, 20000);
    const int afterFirstSlice = stalePages(s);
    QVERIFY(afterFirstSlice > 0);
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
    // Five turns of the event loop have passed, and the count has not moved while the probe said
    // true.
    QCOMPARE(stalePages(s), afterFirstSlice);

    // From here the probe says false, and the fill must pick up again by itself within the time
    // allowed.
    sending = false;
    QTRY_COMPARE_WITH_TIMEOUT(stalePages(s), 0, 20000);
    QVERIFY(indexMatchesThePages(s));
}

void TestSearch::queryEndsAreAskedLast_data()
{
    QTest::addColumn<QString>("query");
    QTest::newRow("rare ASCII") << QStringLiteral("zyxwvrare");
    QTest::newRow("common prefix") << QStringLiteral("\u00fcberraschend");
    QTest::newRow("several words") << QStringLiteral("weekly kitchen budget review");
}

// A word's first and last trigrams are its common ones ("\u00fcbe" of
// "\u00fcberm\u00e4\u00dfigkeit"): asked before the inner ones, one lists most
// pages. The ends are the index's last questions.
void TestSearch::queryEndsAreAskedLast()
{
    QFETCH(QString, query);
    TestStore s;
    QVERIFY(s.ready);
    const QStringList terms = vorn::ui::trigram_terms(query, vorn::ui::sqlite_handle(s.db()));
    // With four terms or more there are inner trigrams beside the two ends. With fewer, the order
    // of the terms would show little.
    QVERIFY(terms.size() >= 4);
    // Terms are quoted trigrams, so the ends are quoted too. For "zyxwvrare" they are "zyx" and
    // "are".
    const QSet<QString> ends{QLatin1Char('"') + query.left(3) + QLatin1Char('"'),
                             QLatin1Char('"') + query.right(3) + QLatin1Char('"')};
    // Counts the ends that were asked at all, since the list may leave one out. That many terms at
    // the end of the list must then be ends: if two were asked, they are the last two.
    const qsizetype asked = std::count_if(terms.cbegin(), terms.cend(), [&](const QString& t) { return ends.contains(t); });
    QVERIFY(asked > 0);
    QVERIFY2(std::all_of(terms.cend() - asked, terms.cend(), [&](const QString& t) { return ends.contains(t); }),
             qPrintable(terms.join(QLatin1Char(' '))));
}

void TestSearch::piecesHoldEveryPartOfALine_data()
{
    QTest::addColumn<QString>("text");
    QString lines;
    // Multiplying by 7919, which shares no factor with 1000, scatters the numbers and keeps all
    // 300 lines different.
    for (int i = 0; i < 300; ++i)
        lines += QStringLiteral("line %1 of words\n").arg(i * 7919 % 1000);
    QString longLine;
    // Every fifth part is a character of two UTF-16 units and the others have three, so a
    // surrogate pair comes every 14 units. The line is 8,400 units long in all.
    for (int i = 0; i < 3000; ++i)
        longLine += i % 5 ? QStringLiteral("abc") : QStringLiteral("\U0001F600");
    QTest::newRow("many short lines") << lines;
    QTest::newRow("one long line, characters beyond 16 bits at the cuts") << longLine;
    // Mixes the two kinds and repeats text that came before, so a whole line and a long line's
    // pieces can occur again.
    QTest::newRow("long lines among short ones") << lines.left(500) + longLine + QLatin1Char('\n') + lines.left(900)
                                                         + longLine.repeated(2);
    // Fifty equal lines would give equal pieces, which the check for duplicates does not allow.
    QTest::newRow("repeated lines") << QStringLiteral("same\n").repeated(50);
}

// Whatever lies within one line of a page (up to the overlap of a long
// line's pieces) lies within one of its pieces, and no piece is given twice.
void TestSearch::piecesHoldEveryPartOfALine()
{
    QFETCH(QString, text);
    const QStringList pieces = vorn::ui::search_pieces(QStringLiteral("The title"), text);
    // The title is a piece of its own and comes first, so it does not run together with the text.
    QCOMPARE(pieces.first(), QStringLiteral("The title"));
    // A set drops duplicates, so equal sizes mean that no piece occurs twice.
    QCOMPARE(QSet<QString>(pieces.cbegin(), pieces.cend()).size(), pieces.size());
    QRandomGenerator random(7);
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < 300; ++i) {
        const QString& line = lines.at(random.bounded(lines.size()));
        if (line.isEmpty())
            continue;
        // bounded(n) gives 0 to n - 1, so adding 1 makes lengths from 1 up to the line or the
        // overlap, whichever is shorter. A longer part could lie across a cut without being whole
        // in either piece.
        const qsizetype length = 1 + random.bounded(int(qMin<qsizetype>(line.size(), vorn::ui::kSearchPieceOverlap)));
        // The last possible start is size - length, where the part ends with the line, so the ends
        // of lines are tested as well.
        qsizetype at = random.bounded(int(line.size() - length + 1));
        const QString part = line.mid(at, length);
        QVERIFY2(std::any_of(pieces.cbegin(), pieces.cend(), [&](const QString& p) { return p.contains(part); }),
                 qPrintable(part.left(40)));
    }
}

void TestSearch::saveReindexesOnlyWhatItChanged_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("gone");
    QTest::addColumn<QString>("found");
    QTest::addColumn<int>("blockIndex");
    QTest::addColumn<int>("maxChangedSlots");
    QString lines;
    for (int i = 0; i < 200; ++i)
        lines += QStringLiteral("paragraph %1 words\n\n").arg(i);
    // Paragraph 100 is block 100, since numbering starts at 0 and blank lines do not count.
    QString edited = lines;
    edited.replace(QStringLiteral("paragraph 100 words"), QStringLiteral("paragraph qwfresh words"));
    QTest::newRow("one word of a middle line") << lines << edited << QStringLiteral("paragraph 100 w")
                                               << QStringLiteral("QWFRESH") << 100 << 2;
    // The new line moves all later blocks by one, but their texts stay the same, so their pieces
    // must not be written again. The empty text for "gone" skips that check.
    QTest::newRow("a line added at the top") << lines << QStringLiteral("qwtop line\n\n") + lines << QString()
                                             << QStringLiteral("qwtop") << 0 << 2;
    QString longLine;
    for (int i = 0; i < 4000; ++i)
        longLine += QStringLiteral("w%1 ").arg(i);
    QString longEdited = longLine;
    // The new word is one character longer, so the rest of the line shifts by one. Only pieces
    // near the end of the line may change, not the ones before the edit.
    longEdited.replace(QStringLiteral(" w3900 "), QStringLiteral(" qwlate "));
    // The 200 paragraphs before it are blocks 0 to 199, so the long line is block 200.
    QTest::newRow("late in a long line") << lines + longLine << lines + longEdited << QStringLiteral(" w3900 ")
                                         << QStringLiteral("qwlate") << 200 << 2;
}

// A save indexes its page at once, taking out and putting in only the
// pieces it changed; searches right after it find the new words and not the
// old ones.
void TestSearch::saveReindexesOnlyWhatItChanged()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QString, gone);
    QFETCH(QString, found);
    QFETCH(int, blockIndex);
    QFETCH(int, maxChangedSlots);
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    const QString id = s->createPage(QStringLiteral("Page"), QString(), QString(), 0, 0);
    s->savePageContentMarkdown(id, before);
    QVERIFY(indexMatchesThePages(s));
    // Reads the list of slots stored for the page, found through the page's rowid, as raw bytes.
    auto slotBytes = [&] {
        return s.scalar(QStringLiteral("SELECT slots FROM pages_search_slots s JOIN pages p ON p.rowid = s.page_rowid "
                                    "WHERE p.id = ?"),
                        {id})
            .toByteArray();
    };
    const QByteArray slotsBefore = slotBytes();
    // Every write of the page's slots, counted on this connection only.
    QSqlQuery count(s.db());
    // The table and its trigger are temporary: they vanish with the connection and do not become
    // part of the file.
    QVERIFY(count.exec(QStringLiteral("CREATE TEMP TABLE slot_writes (n INTEGER)")));
    QVERIFY(count.exec(QStringLiteral("CREATE TEMP TRIGGER slot_written AFTER UPDATE ON main.pages_search_slots "
                                      "BEGIN INSERT INTO slot_writes VALUES (1); END")));
    s->savePageContentMarkdown(id, after);
    // No page is waiting, so the hits below come from what the save itself put into the index.
    QCOMPARE(stalePages(s), 0);
    QCOMPARE(hitKeys(s->searchPagesWith(found, 50, true, 0)), QStringList({id + QLatin1Char(':') + QString::number(blockIndex)}));
    if (!gone.isEmpty())
        QCOMPARE(hitKeys(s->searchPagesWith(gone, 50, true, 0)), QStringList());
    QVERIFY(indexMatchesThePages(s));
    // Slots of pieces kept are kept; each new piece takes one.
    QSet<QByteArray> kept;
    // A slot takes four bytes, so the list is read in steps of four.
    for (qsizetype i = 0; i + 4 <= slotsBefore.size(); i += 4)
        kept.insert(slotsBefore.mid(i, 4));
    const QByteArray slotsAfter = slotBytes();
    // Only slots that were not there before are counted. Pieces that were dropped, or kept at
    // another place in the list, do not add to the number.
    int changed = 0;
    for (qsizetype i = 0; i + 4 <= slotsAfter.size(); i += 4)
        changed += kept.contains(slotsAfter.mid(i, 4)) ? 0 : 1;
    QVERIFY2(changed <= maxChangedSlots, qPrintable(QString::number(changed)));
    // Slots that come out as they were are not written again.
    QCOMPARE(s.scalar(QStringLiteral("SELECT COUNT(*) FROM slot_writes")).toInt() > 0, slotsAfter != slotsBefore);
}

// A save that fails after writing the page takes its index work back with
// it: the index and the pages agree, and search finds the text kept.
void TestSearch::failedSaveLeavesTheIndex()
{
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    const QString id = s->createPage(QStringLiteral("Page"), QString(), QString(), 0, 0);
    s->savePageContentMarkdown(id, QStringLiteral("kept qwkept\n"));
    QVERIFY(indexMatchesThePages(s));
    // The save may update a row that the page already has in pending_page_sync or insert one. Both
    // are refused, so it fails in either case, after the page's text has been written.
    s.exec(QStringLiteral("CREATE TRIGGER refuse_journal BEFORE UPDATE ON pending_page_sync "
                          "BEGIN SELECT RAISE(ABORT, 'refused by test'); END"));
    s.exec(QStringLiteral("CREATE TRIGGER refuse_journal_insert BEFORE INSERT ON pending_page_sync "
                          "BEGIN SELECT RAISE(ABORT, 'refused by test'); END"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Failed to save page content:.*refused by test")));
    s->savePageContentMarkdown(id, QStringLiteral("lost qwlost\n"));
    // The stored text must be the earlier one, which shows that the page was rolled back and not
    // only the row that failed.
    QCOMPARE(s->getPageContentMarkdown(id), QStringLiteral("kept qwkept\n"));
    // No page may be left waiting either: the note goes back together with the text.
    QCOMPARE(stalePages(s), 0);
    QVERIFY(indexMatchesThePages(s));
    QCOMPARE(hitKeys(s->searchPagesWith(QStringLiteral("qwkept"), 50, true, 0)), QStringList({id + QStringLiteral(":0")}));
    QCOMPARE(hitKeys(s->searchPagesWith(QStringLiteral("qwlost"), 50, true, 0)), QStringList());
}

// A query longer than the overlap of a long line's pieces may lie across
// the cut between two of them: the pages holding it are found however
// common its trigrams are.
void TestSearch::longQueryAcrossTheCutOfALongLine()
{
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    // Letters drawn from thousands, so a trigram of the query lies only
    // where the query does.
    QRandomGenerator random(5);
    QString line;
    // Random characters from a range of 20,000 make it most unlikely that three in a row occur
    // twice in the line.
    while (line.size() < 10000)
        line += QChar(char16_t(0x4E00 + random.bounded(20000)));
    QSqlDatabase db = s.db();
    QVERIFY(db.transaction());
    // More pages hold it than the index's lists of rare trigrams take: its
    // trigrams are asked together.
    for (int i = 0; i < 450; ++i)
        putPage(s, QStringLiteral("p%1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("Page %1").arg(i),
                i % 3 ? line + QLatin1Char('\n') : QStringLiteral("other\n"), timeOf(i % 60));
    // Two pages of three hold the line, so 300 of the 450 do, and the others hold none of its
    // trigrams.
    QVERIFY(db.commit());
    QVERIFY(indexMatchesThePages(s));
    // The part runs from 3,000 to 5,400 of a line of 10,000, so it has text on both sides.
    const QString query = line.mid(3000, 2400);
    const QStringList scanned = hitKeys(s->searchPagesWith(query, 200, false, 0));
    // 300 pages match and the limit is 200, so the index road must also choose the same 200 pages
    // as the scan.
    QCOMPARE(scanned.size(), 200);
    QCOMPARE(hitKeys(s->searchPagesWith(query, 200, true, 0)), scanned);
    QCOMPARE(hitKeys(s->searchPagesWith(query, 200, true, 2)), scanned);
}

void TestSearch::unchangedWritesLeaveTheIndex_data()
{
    QTest::addColumn<bool>("upgraded");
    QTest::newRow("new file") << false;
    QTest::newRow("file upgraded from the previous schema") << true;
}

// A write that names the title and text with the values they hold (an
// upsert of an unchanged version, a synced mark) leaves the index alone,
// where a changed text is noted and found at once, then indexed.
void TestSearch::unchangedWritesLeaveTheIndex()
{
    QFETCH(bool, upgraded);
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    putPage(s, "page", "Title", "a qwstill text\n", timeOf(1));
    // Sets the version back and opens the file again, so the same checks run on an index that was
    // set up by the migration.
    if (upgraded) {
        s.exec(QStringLiteral("PRAGMA user_version = 25"));
        s.store.reset();
        s.store = std::make_unique<vorn::ui::DataStore>();
        QVERIFY(s.store->initialize());
    }
    QVERIFY(indexMatchesThePages(s));
    // Merged into one segment, the index shows further writes as additional segments, which the
    // counts below would notice.
    s.exec(QStringLiteral("INSERT INTO pages_search(pages_search) VALUES ('optimize')"));
    QCOMPARE(indexSegments(s), 1);

    // Only sort_order and last_synced_at are set to something else here. Noting a page because its
    // title and text are named, without comparing values, would make it stale.
    s.exec(QStringLiteral("UPDATE pages SET title = title, content_markdown = content_markdown, sort_order = 4, "
                          "last_synced_at = updated_at WHERE id = 'page'"));
    QCOMPARE(stalePages(s), 0);
    QCOMPARE(indexSegments(s), 1);

    // The title is again written with its own value, but the text is new, and that alone must note
    // the page.
    s.exec(QStringLiteral("UPDATE pages SET title = title, content_markdown = 'now qwmoved' WHERE id = 'page'"));
    QCOMPARE(stalePages(s), 1);
    // The first pass searches while the page is still waiting, with the old text in the index. The
    // second searches after it has been indexed.
    for (int indexed = 0; indexed < 2; ++indexed) {
        QCOMPARE(hitKeys(s->searchPagesWith(QStringLiteral("qwmoved"), 50, true, 0)), QStringList({"page:0"}));
        QCOMPARE(hitKeys(s->searchPagesWith(QStringLiteral("qwstill"), 50, true, 0)), QStringList());
        QVERIFY(indexMatchesThePages(s));
    }
}

void TestSearch::indexRoadsAgreeWithTheScan_data()
{
    QTest::addColumn<QString>("query");
    // The trigrams occur in the 600 pages with "qwerty lorem" or "wertyu ipsum", but the whole
    // word is in 12 only: five of Delta, four of Epsilon and three titles.
    QTest::newRow("every trigram on many pages, the query on few") << QStringLiteral("qwertyu");
    QTest::newRow("rare trigrams on many pages, beside common ones") << QStringLiteral("xylophone qwe");
    // 100 Gamma pages and four Epsilon pages hold the word. One with "xylo phone" does not.
    QTest::newRow("every trigram rare, many pages hold them all") << QStringLiteral("XYLOPHONE");
    // 300 Beta pages hold the middle of this query, while "zqx" stands only in the five Delta
    // pages that hold all of it.
    QTest::newRow("common middle, rare ends") << QStringLiteral("zqx wertyu ipsum zqx");
    // Most of its parts look like stored words, but no page holds the query, so the right answer
    // is an empty list on all roads.
    QTest::newRow("rare middle, no page holds it") << QStringLiteral("qwerabsentzqwerty");
    // 300 pages with two matching blocks each give 600 hits, so both limits cut the list.
    QTest::newRow("common word, many hits") << QStringLiteral("lorem");
    QTest::newRow("in titles only") << QStringLiteral("Notes of qwertyu");
}

// Searches through the index ask its trigrams one by one and narrow by the
// rare ones, or take the index's AND where every trigram is common: pages on
// every such road give exactly the scan's hits, in its order.
void TestSearch::indexRoadsAgreeWithTheScan()
{
    QFETCH(QString, query);
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    QSqlDatabase db = s.db();
    QVERIFY(db.transaction());
    int n = 0;
    // The counter runs on across the calls, so the 714 pages get ids from p0000 to p0713, and the
    // number in title and text keeps them from being equal.
    auto add = [&](int count, const QString& title, const QString& text) {
        for (int i = 0; i < count; ++i, ++n)
            putPage(s, QStringLiteral("p%1").arg(n, 4, 10, QLatin1Char('0')), title.arg(n), text.arg(n),
                    timeOf(n % 60));
    };
    add(300, QStringLiteral("Alpha %1"), QStringLiteral("alpha qwerty lorem %1\n\n- [ ] more lorem\n"));
    add(300, QStringLiteral("Beta %1"), QStringLiteral("beta wertyu ipsum %1\n"));
    add(100, QStringLiteral("Gamma %1"), QStringLiteral("gamma\n\nxylophone qwerty %1\n"));
    add(5, QStringLiteral("Delta %1"), QStringLiteral("the qwertyu here %1\n\nand zqx wertyu ipsum zqx\n"));
    add(4, QStringLiteral("Epsilon %1"), QStringLiteral("# Xylophone qwertyu %1\n\nxylophone QWE\n"));
    add(3, QStringLiteral("Notes of QWERTYU %1"), QStringLiteral("nothing to see %1\n"));
    // These two pages hold most trigrams of the queries, but with a blank inside the words.
    // Matching trigrams alone does not make them hits.
    add(2, QStringLiteral("Zeta %1"), QStringLiteral("qwert yu, xylo phone: near misses %1\n"));
    QVERIFY(db.commit());
    QVERIFY(indexMatchesThePages(s));

    // The limit of 3 tests the order and the cut, the limit of 200 the selection of pages.
    for (const int limit : {200, 3}) {
        const QStringList scanned = hitKeys(s->searchPagesWith(query, limit, false, 0));
        const QString what = QStringLiteral("limit %1").arg(limit);
        QVERIFY2(hitKeys(s->searchPagesWith(query, limit, true, 0)) == scanned, qPrintable(what));
        QVERIFY2(hitKeys(s->searchPagesWith(query, limit, true, 2)) == scanned, qPrintable(what));
        QVERIFY2(hitKeys(s->searchPages(query, limit)) == scanned, qPrintable(what));
    }
}

void TestSearch::markupOnlyMatchesDoNotTakeTheLimit()
{
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    // Newer pages hold the word only as a code fence's language.
    for (int i = 0; i < 10; ++i)
        putPage(s, QStringLiteral("code-%1").arg(i), "Snippet", "```python\nprint(1)\n```\n", timeOf(20 + i));
    putPage(s, "real", "Languages", "I like python.\n", timeOf(1));
    // If pages were counted before their blocks are looked at, the ten newer ones would use up
    // both limits, 1 and 5, and the only real hit, on the oldest page, would be lost.
    QCOMPARE(hitKeys(s->searchPages(QStringLiteral("python"), 1)), QStringList({"real:0"}));
    QCOMPARE(hitKeys(s->searchPages(QStringLiteral("python"), 5)), QStringList({"real:0"}));
}

void TestSearch::snippets_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("radius");
    QTest::addColumn<QString>("expected");

    // Makes a text of the given length with "KEY" at the given place. The queries are written in
    // small letters, so finding it also needs the comparison without case.
    auto textWithMatchAt = [](int pos, int length) {
        QString t(length, QLatin1Char('x'));
        t.replace(pos, 3, QStringLiteral("KEY"));
        return t;
    };
    const QString e = QStringLiteral("...");
    const QString t100 = textWithMatchAt(100, 300);
    // The window reaches 60 characters to both sides of the match: 60 + 3 + 60 = 123, starting at
    // 100 - 60 = 40. Dots mark a side where text is left out.
    QTest::newRow("match inside") << t100 << "key" << 60 << e + t100.mid(40, 123) + e;
    const QString t60 = textWithMatchAt(60, 300);
    // 60 - 60 = 0, so the window begins exactly with the text and gets no dots in front.
    QTest::newRow("window starts at zero") << t60 << "key" << 60 << t60.left(123) + e;
    const QString t10 = textWithMatchAt(10, 300);
    // The window cannot start before 0. What is missing on the left is not added on the right: 10
    // + 3 + 60 = 73 characters.
    QTest::newRow("match near the start") << t10 << "key" << 60 << t10.left(73) + e;
    const QString t237 = textWithMatchAt(237, 300);
    // 237 + 3 + 60 = 300 is just the end of the text, so no dots follow.
    QTest::newRow("window reaches the end") << t237 << "key" << 60 << e + t237.mid(177);
    const QString t236 = textWithMatchAt(236, 300);
    // One place earlier, the window ends at 299 and leaves out a single character, which is enough
    // for the dots.
    QTest::newRow("window one short of the end") << t236 << "key" << 60 << e + t236.mid(176, 123) + e;
    const QString title = textWithMatchAt(0, 100);
    QTest::newRow("title at the start") << title << "key" << 30 << title.left(33) + e;
    // Without a match, the snippet is the start of the text, twice the radius long: 120 characters
    // for 60.
    QTest::newRow("no match, long") << QString(200, QLatin1Char('y')) << "key" << 60 << QString(120, QLatin1Char('y')) + e;
    QTest::newRow("no match, short") << "  short text  " << "key" << 60 << "short text";
    // A blank query counts as no match. With a radius of 2, that leaves four characters and the
    // dots.
    QTest::newRow("blank query") << "some text" << "  " << 2 << "some...";
    QTest::newRow("empty text") << "   " << "key" << 60 << "";
    QTest::newRow("line breaks kept") << "a\n\n  KEY  b" << "key" << 60 << "a\n\n  KEY  b";
}

void TestSearch::snippets()
{
    QFETCH(QString, text);
    QFETCH(QString, query);
    QFETCH(int, radius);
    QFETCH(QString, expected);
    QCOMPARE(vorn::ui::make_snippet(text, query, radius), expected);
}

void TestSearch::boardSnippetsShowTheBoardsText_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("hits");
    QTest::addColumn<QStringList>("snippets");

    // A board is shown as its name, its column titles and their cards in order, joined by middle
    // dots. The card of blanks alone is left out, and the number 42 is shown like a text.
    const QString board = QStringLiteral("Sprint \u00B7 To Do \u00B7 Plan \u00B7 Say \"hi\" > 2 \u00B7 Doing \u00B7 Done \u00B7 42");
    QTest::newRow("a card") << "plan" << QStringList{"board:1"} << QStringList{board};
    QTest::newRow("a column title") << "doing" << QStringList{"board:1"} << QStringList{board};
    QTest::newRow("the board name") << "sprint" << QStringList{"board:1"} << QStringList{board};
    QTest::newRow("a number card") << "42" << QStringList{"board:1"} << QStringList{board};
    // The word is a key in the stored JSON but not a text on the board, so the raw block matches
    // and the search must still give no hit.
    QTest::newRow("a key of the JSON") << "cards" << QStringList{} << QStringList{};
    QTest::newRow("the JSON's punctuation") << "},{\"" << QStringList{} << QStringList{};
    // Blocks beside the board keep their numbers, 0 and 2, and a paragraph's snippet keeps its
    // inline markup.
    QTest::newRow("other blocks as before") << "task"
                                            << QStringList{"board:0", "board:2"}
                                            << QStringList{"A task before", "**task** after [link](vorn://page/x)"};
}

void TestSearch::boardSnippetsShowTheBoardsText()
{
    QFETCH(QString, query);
    QFETCH(QStringList, hits);
    QFETCH(QStringList, snippets);
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    putPage(s, "board", "Weekly",
            "A task before\n\n"
            "<!-- vorn-kanban v1 {\"name\":\"Sprint\",\"columns\":[{\"title\":\"To Do\",\"cards\":[\"Plan\","
            "\"Say \\\"hi\\\" \\u003e 2\",\"  \"]},{\"title\":\"Doing\",\"cards\":[]},"
            "{\"title\":\"Done\",\"cards\":[42]}],\"wrapColumns\":true} -->\n\n"
            "**task** after [link](vorn://page/x)\n");
    const QVariantList found = s->searchPages(query);
    QCOMPARE(hitKeys(found), hits);
    QStringList shown;
    for (const QVariant& hit : found)
        shown << hit.toMap().value("snippet").toString();
    QCOMPARE(shown, snippets);
}

void TestSearch::storeNotReady()
{
    // This store has not been initialized. Both forms of the call, with and without a limit, must
    // return an empty list instead of reaching for a database.
    vorn::ui::DataStore store;
    QVERIFY(store.searchPages(QStringLiteral("x")).isEmpty());
    QVERIFY(store.searchPages(QStringLiteral("x"), 5).isEmpty());
}

// Creates a QCoreApplication without a window system, which is enough for the event loop that the
// tests of the gradual fill depend on.
QTEST_GUILESS_MAIN(TestSearch)
#include "tst_search.moc"
