// Versions both sides are known to hold: edits typed at once on different lines merge cleanly however
// many versions each side saved, and a resolution that keeps one side's text keeps a rename the other side made.

#include "DataStore.h"
#include "datastore_shared.h"
#include "sync_test_support.h"

#include <QSignalSpy>
#include <QTest>

using sync_test::Device;

namespace {

const QString kNotebook = QString::fromLatin1(vorn::ui::DataStore::defaultNotebookIdValue);

QString made(Device& on, const QString& title, const QString& text)
{
    const QString id = on->createPage(title, QString(), kNotebook, 0, 0);
    on->savePageContentMarkdown(id, text);
    return id;
}

// The sender's pending records applied on the receiver, then marked sent; a
// receiver that asks for whole texts gets the sender's answer to its
// manifest, as the outbound coordinator sends it.
void deliver(Device& from, Device& to)
{
    const QVariantList records = from->getPendingPagesForSync();
    QSignalSpy wanted(&*to, &vorn::ui::DataStore::pageTextsWanted);
    to->applyPageUpdates(sync_test::fromDevice(sync_test::wire(records), from));
    from->markPendingPagesSynced(records);
    if (!wanted.isEmpty())
        sync_test::applyAnswer(to, sync_test::answerManifest(from, to->getPageManifest()));
}

void edit(Device& d, const QString& id, const QString& text)
{
    sync_test::tick();
    d->savePageContentMarkdown(id, text);
}

int conflicts(Device& d)
{
    return d.count(QStringLiteral("page_conflicts"));
}

QString joined(const QStringList& lines)
{
    return lines.join(QLatin1Char('\n'));
}

} // namespace

class TestSyncSharedVersions : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { sync_test::prepareEnvironment(); }

    void typingOnDifferentLinesMerges_data();
    void typingOnDifferentLinesMerges();
    void resolutionKeepsTheOtherSidesRename_data();
    void resolutionKeepsTheOtherSidesRename();
};

void TestSyncSharedVersions::typingOnDifferentLinesMerges_data()
{
    QTest::addColumn<int>("filler");
    QTest::addColumn<int>("saves");
    // Three lines travel whole; behind a longer page each save goes as a patch.
    QTest::newRow("three lines") << 0 << 4;
    QTest::newRow("long page, patches") << 30 << 4;
    QTest::newRow("long page, one save each") << 30 << 1;
}

// A types at the end of line 1 while B types at the end of line 3, each save
// sent at once and crossing the other's; B tries the merge.
void TestSyncSharedVersions::typingOnDifferentLinesMerges()
{
    QFETCH(int, filler);
    QFETCH(int, saves);
    Device a(QStringLiteral("A")), b(QStringLiteral("B"));
    QStringList start{QStringLiteral("alpha first line"), QStringLiteral("bravo second line"),
                      QStringLiteral("charlie third line")};
    for (int i = 0; i < filler; ++i)
        start << QStringLiteral("filler line %1 that makes the page long").arg(i);
    const QString id = made(a, QStringLiteral("Shared"), joined(start));
    deliver(a, b);
    QCOMPARE(b.text(id), joined(start));

    QStringList onA = start;
    QStringList onB = start;
    for (int i = 1; i <= saves; ++i) {
        onA[0] = start[0] + QStringLiteral(" A%1-edit").arg(i);
        onB[2] = start[2] + QStringLiteral(" B%1-edit").arg(i);
        edit(a, id, joined(onA));
        edit(b, id, joined(onB));
        const QVariantList fromA = a->getPendingPagesForSync();
        const QVariantList fromB = b->getPendingPagesForSync();
        QSignalSpy wantedOnA(&*a, &vorn::ui::DataStore::pageTextsWanted);
        QSignalSpy wantedOnB(&*b, &vorn::ui::DataStore::pageTextsWanted);
        b->applyPageUpdates(sync_test::fromDevice(sync_test::wire(fromA), a));
        a->markPendingPagesSynced(fromA);
        a->applyPageUpdates(sync_test::fromDevice(sync_test::wire(fromB), b));
        b->markPendingPagesSynced(fromB);
        if (!wantedOnB.isEmpty())
            sync_test::applyAnswer(b, sync_test::answerManifest(a, b->getPageManifest()));
        if (!wantedOnA.isEmpty())
            sync_test::applyAnswer(a, sync_test::answerManifest(b, a->getPageManifest()));
    }
    // The device whose own version is older holds the conflict.
    QCOMPARE(conflicts(a) + conflicts(b), 1);
    Device& holder = conflicts(a) == 1 ? a : b;
    Device& other = conflicts(a) == 1 ? b : a;
    const QVariantMap preview = holder->previewMergeForPageConflict(id);
    QCOMPARE(preview.value(QStringLiteral("kind")).toString(), QStringLiteral("clean"));

    holder->resolvePageConflict(id, QStringLiteral("merge"));
    QStringList clean = start;
    clean[0] = onA[0];
    clean[2] = onB[2];
    QCOMPARE(holder.text(id), joined(clean));
    deliver(holder, other);
    deliver(other, holder);
    QCOMPARE(a.text(id), joined(clean));
    QCOMPARE(b.text(id), joined(clean));
    QCOMPARE(conflicts(a) + conflicts(b), 0);
}

void TestSyncSharedVersions::resolutionKeepsTheOtherSidesRename_data()
{
    QTest::addColumn<QString>("resolution");
    QTest::addColumn<bool>("renamedOnA");
    QTest::addColumn<QString>("text");
    QTest::newRow("keep mine, A renamed") << QStringLiteral("local") << true << QStringLiteral("one\ntwo b\nthree");
    QTest::newRow("keep theirs, B renamed") << QStringLiteral("remote") << false << QStringLiteral("one a\ntwo\nthree");
}

// The dialog's "Keep mine" and "Keep theirs" offer the texts, not the
// titles: a rename made on one side, before the conflict, is not undone by
// the choice of the other side's text.
void TestSyncSharedVersions::resolutionKeepsTheOtherSidesRename()
{
    QFETCH(QString, resolution);
    QFETCH(bool, renamedOnA);
    QFETCH(QString, text);
    Device a(QStringLiteral("A")), b(QStringLiteral("B"));
    const QString id = made(a, QStringLiteral("List"), QStringLiteral("one\ntwo\nthree"));
    deliver(a, b);

    edit(b, id, QStringLiteral("one\ntwo b\nthree"));
    if (!renamedOnA)
        b->renamePage(id, QStringLiteral("Groceries"));
    edit(a, id, QStringLiteral("one a\ntwo\nthree"));
    if (renamedOnA)
        a->renamePage(id, QStringLiteral("Groceries"));
    // B's version is older: B holds the conflict, A passes B's version over.
    deliver(a, b);
    QCOMPARE(conflicts(b), 1);

    b->resolvePageConflict(id, resolution);
    QCOMPARE(b.title(id), QStringLiteral("Groceries"));
    QCOMPARE(b.text(id), text);
    deliver(b, a);
    deliver(a, b);
    for (Device* d : {&a, &b}) {
        QCOMPARE(conflicts(*d), 0);
        QCOMPARE(d->title(id), QStringLiteral("Groceries"));
        QCOMPARE(d->text(id), text);
    }
}

QTEST_GUILESS_MAIN(TestSyncSharedVersions)
#include "tst_sync_shared_versions.moc"
