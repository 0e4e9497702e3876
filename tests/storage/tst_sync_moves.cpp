// Moves of one page on two devices: both end with the same place whatever
// order the records meet in.

#include "DataStore.h"
#include "datastore_shared.h"
#include "sync_test_support.h"

#include <QTest>

using sync_test::Device;

namespace {

const QString kNotebook = QString::fromLatin1(vorn::ui::DataStore::defaultNotebookIdValue);

// A clock the test holds still, so that two devices stamp one instant.
qint64 g_now = 0;
qint64 frozen_clock()
{
    return g_now;
}

struct FrozenClock {
    FrozenClock()
    {
        g_now = QDateTime::currentMSecsSinceEpoch() - 60 * 1000;
        vorn::ui::set_store_clock(&frozen_clock);
    }
    ~FrozenClock() { vorn::ui::set_store_clock(nullptr); }
    void advance(qint64 ms) { g_now += ms; }
};

QString made(Device& on, const QString& title)
{
    const QString id = on->createPage(title, QString(), kNotebook, 0, 0);
    on->savePageContentMarkdown(id, title + QStringLiteral(" text"));
    return id;
}

QString placeOf(Device& d, const QString& id)
{
    return d.scalar(QStringLiteral("SELECT IFNULL(parent_id, '') || '/' || notebook_id || '/' || depth || '/' || "
                                   "sort_order FROM pages WHERE id = ?"),
                    {id})
        .toString();
}

} // namespace

class TestSyncMoves : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { sync_test::prepareEnvironment(); }

    void sameInstantMovesAgree_data();
    void sameInstantMovesAgree();
};

void TestSyncMoves::sameInstantMovesAgree_data()
{
    QTest::addColumn<bool>("byManifest");
    // The changes as each side sends them, and the whole pages that the
    // manifest exchange of a new connection sends.
    QTest::newRow("pending changes cross") << false;
    QTest::newRow("manifest exchange") << true;
}

// A moves P under X while B moves it under Y in the same millisecond: the
// two versions differ only in their place. Each side taking the other's
// would swap them at every exchange; both keep one of the two.
void TestSyncMoves::sameInstantMovesAgree()
{
    QFETCH(bool, byManifest);
    FrozenClock clock;
    Device a(QStringLiteral("A")), b(QStringLiteral("B"));
    const QString x = made(a, QStringLiteral("X"));
    const QString y = made(a, QStringLiteral("Y"));
    const QString p = made(a, QStringLiteral("P"));
    sync_test::sendPending(a, b);
    QCOMPARE(b.count(QStringLiteral("pages")), 3);

    clock.advance(1000);
    QVERIFY(a->movePageSubtree(p, x, QString()));
    QVERIFY(b->movePageSubtree(p, y, QString()));
    QCOMPARE(a.column(p, QStringLiteral("updated_at")), b.column(p, QStringLiteral("updated_at")));

    if (byManifest) {
        sync_test::exchangeManifests(a, b);
    } else {
        sync_test::crossPending(a, b);
    }
    const QString place = placeOf(a, p);
    QCOMPARE(placeOf(b, p), place);
    QVERIFY(place.startsWith(x) || place.startsWith(y));

    // Another round changes nothing more.
    sync_test::exchangeManifests(a, b);
    QCOMPARE(placeOf(a, p), place);
    QCOMPARE(placeOf(b, p), place);
    QCOMPARE(a.text(p), QStringLiteral("P text"));
    QCOMPARE(b.text(p), QStringLiteral("P text"));
}

QTEST_GUILESS_MAIN(TestSyncMoves)
#include "tst_sync_moves.moc"
