// Page conflicts: recorded when both devices changed a page since they last agreed, cleared when stale, resolved by the user without losing the other side.

#include "DataStore.h"
#include "MarkdownBlocks.h"
#include "datastore_shared.h"
#include "datastore_sync.h"
#include "pages_test_support.h"
#include "sync_test_support.h"

#include <QSignalSpy>
#include <QTest>

using pages_test::TestStore;
using vorn::ui::DataStore;

namespace {

constexpr auto kBase = "2024-05-01 12:00:00.000";
constexpr auto kLocal = "2024-05-01 12:05:00.000";
constexpr auto kRemote = "2024-05-01 12:06:00.000";

// A page that both devices agreed on at kBase and that was edited here at kLocal.
void divergedPage(TestStore& s, const QString& id = QStringLiteral("p"))
{
    s.exec("INSERT INTO pages (id, notebook_id, title, content_markdown, last_updated_by, last_synced_at, "
           "last_synced_title, last_synced_content_markdown, updated_at) "
           "VALUES (?, 'nb', 'Local title', 'base\nlocal line\n', 'Here', ?, 'Base title', 'base\n', ?)",
           {id, kBase, kLocal});
}

QVariantMap remoteRecord(const QString& id = QStringLiteral("p"), const QString& time = QString::fromLatin1(kRemote))
{
    return {{"pageId", id},         {"notebookId", "nb"},          {"title", "Remote title"},
            {"contentMarkdown", "remote line\nbase\n"}, {"updatedAt", time}, {"remoteDeviceName", "Peer"}};
}

// Both sides changed the second line of a base both are known to hold: a
// merge of the two keeps both forms and waits for acceptance.
void bothChangedOneLine(TestStore& s)
{
    s.clearPages();
    s.exec("INSERT INTO pages (id, notebook_id, title, content_markdown, last_synced_at, last_synced_title, "
           "last_synced_content_markdown, updated_at) VALUES ('p', 'nb', 'T', 'base\nlocal line\n', ?, 'T', "
           "'base\nbase line\n', ?)",
           {kBase, kLocal});
    QVariantMap record = remoteRecord();
    record.insert("title", "T");
    record.insert("contentMarkdown", "base\nremote line\n");
    record.insert("baseUpdatedAt", kBase);
    record.insert("baseContentHash", vorn::ui::page_text_hash_utf8(QByteArray("base\nbase line\n")));
    s->applyPageUpdates({record});
}

} // namespace

class TestSyncConflicts : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { pages_test::prepareEnvironment(); }

    void mergedTitle_data();
    void mergedTitle();
    void mergedTitleOfAnUnprovenConflict_data();
    void mergedTitleOfAnUnprovenConflict();
    void divergedVersionsBecomeAConflict();
    void mergeBaseIsTheTextTheRecordWasMadeOn_data();
    void mergeBaseIsTheTextTheRecordWasMadeOn();
    void mergeOfAdditionsToTheAgreedTextIsClean_data();
    void mergeOfAdditionsToTheAgreedTextIsClean();
    void mergeOfOneLineChangedOnBothSidesKeepsItsBlocks_data();
    void mergeOfOneLineChangedOnBothSidesKeepsItsBlocks();
    void mergedTextAwaitsAcceptance_data();
    void mergedTextAwaitsAcceptance();
    void mineAfterAWaitingMergeKeepsWhatWasTypedBeforeIt();
    void mergedTextThatAwaitsStaysHere();
    void noConflictWhenOneSideIsUnchangedOrConverged_data();
    void noConflictWhenOneSideIsUnchangedOrConverged();
    void staleConflictIsClearedByANewerVersion();
    void failingConflictWritePassesTheRecordOver();
    void listOrderAndMissingRows();

    void resolution_data();
    void resolution();
    void resolutionAfterAFutureLocalTime();
    void resolutionOfADeletedPage();
    void keptSideOfADeletionKeepsTheOtherTitle_data();
    void keptSideOfADeletionKeepsTheOtherTitle();
    void resolutionAfterADeletionTheConflictHeldOff();
    void failingPageWriteKeepsTheConflict();
    void editsAfterTheConflictAreTheLocalSide_data();
    void editsAfterTheConflictAreTheLocalSide();
    void mergeKeepsALineTheRemoteSideNeverHad();
    void patchThatCrossedALocalEditIsAConflictOnItsBase();
    void remoteSideThatGoesOnToOneSidesLines_data();
    void remoteSideThatGoesOnToOneSidesLines();
    void textChangedOnOneSideOnly_data();
    void textChangedOnOneSideOnly();
    void versionMadeOnThisSideThatIsTheRemoteSideEndsTheConflict();
    void oneSideAddedLinesTheOtherRemovedSome_data();
    void oneSideAddedLinesTheOtherRemovedSome();
};

void TestSyncConflicts::mergedTitle_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("merged");

    QTest::newRow("only the remote side renamed") << "A" << "A" << "B" << "B";
    QTest::newRow("only the local side renamed") << "A" << "C" << "A" << "C";
    QTest::newRow("both renamed alike") << "A" << "D" << "D" << "D";
    QTest::newRow("both renamed differently") << "A" << "C" << "D" << "C | D";
    QTest::newRow("blanks and empty are Untitled") << "A" << "   " << "" << "Untitled";
    // A deleted page's side has no title: the other side's stands alone.
    QTest::newRow("the local side deleted") << "A" << "" << "B" << "B";
    QTest::newRow("the remote side deleted") << "A" << "C" << "  " << "C";
    QTest::newRow("blanks around a title are not a change") << "A" << " A " << "B" << "B";
    QTest::newRow("placeholders are text") << "%1" << "%2 x" << "%1 y" << "%2 x | %1 y";
}

void TestSyncConflicts::mergedTitle()
{
    QFETCH(QString, base);
    QFETCH(QString, local);
    QFETCH(QString, remote);
    QFETCH(QString, merged);
    QCOMPARE(vorn::ui::merge_conflict_title(base, local, remote), merged);
}

void TestSyncConflicts::mergedTitleOfAnUnprovenConflict_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("merged");

    QTest::newRow("only the local side renamed") << "A" << "C" << "A" << "C";
    QTest::newRow("both renamed alike") << "A" << "D" << "D" << "D";
    // A remote title unlike both is judged by when it was set: here the
    // record's time, later than the local rename.
    QTest::newRow("both renamed differently") << "A" << "C" << "D" << "D";
    // The agreed title may be one the remote side never had.
    QTest::newRow("the remote title differs from the agreed one") << "A" << "A" << "B" << "B";
}

// A record that names no base it was made on: the agreed title is the local
// side's base only, so a remote title unlike it is judged by when it was set.
void TestSyncConflicts::mergedTitleOfAnUnprovenConflict()
{
    QFETCH(QString, base);
    QFETCH(QString, local);
    QFETCH(QString, remote);
    QFETCH(QString, merged);
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    divergedPage(s);
    s.exec("UPDATE pages SET title = ?, last_synced_title = ?", {local, base});
    QVariantMap record = remoteRecord();
    record.insert("title", remote);
    s->applyPageUpdates({record});
    QVERIFY(s->hasPageConflict("p"));
    QCOMPARE(s->previewMergeForPageConflict("p").value("mergedTitle").toString(), merged);
    s->resolvePageConflict("p", "merge");
    QCOMPARE(s.pageColumn("p", "title"), merged);
}

void TestSyncConflicts::divergedVersionsBecomeAConflict()
{
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    divergedPage(s);
    QSignalSpy detected(&*s, &DataStore::pageConflictDetected);
    QSignalSpy listChanged(&*s, &DataStore::pageConflictsChanged);
    QSignalSpy content(&*s, &DataStore::pageContentChanged);
    s->applyPageUpdates({remoteRecord()});

    // The page keeps this device's version and its base.
    QCOMPARE(s.pageColumn("p", "content_markdown"), QStringLiteral("base\nlocal line\n"));
    QCOMPARE(s.pageColumn("p", "last_synced_at"), QString::fromLatin1(kBase));
    QCOMPARE(content.count(), 0);
    QCOMPARE(listChanged.count(), 1);
    QCOMPARE(detected.count(), 1);
    const QVariantMap conflict = detected.first().first().toMap();
    QCOMPARE(conflict, s->getPageConflict("p"));
    QCOMPARE(conflict.value("baseUpdatedAt").toString(), QString::fromLatin1(kBase));
    QCOMPARE(conflict.value("localUpdatedAt").toString(), QString::fromLatin1(kLocal));
    QCOMPARE(conflict.value("remoteUpdatedAt").toString(), QString::fromLatin1(kRemote));
    QCOMPARE(conflict.value("baseTitle").toString(), QStringLiteral("Base title"));
    QCOMPARE(conflict.value("localTitle").toString(), QStringLiteral("Local title"));
    QCOMPARE(conflict.value("remoteTitle").toString(), QStringLiteral("Remote title"));
    QCOMPARE(conflict.value("localDeviceName").toString(), QStringLiteral("Here"));
    QCOMPARE(conflict.value("remoteDeviceName").toString(), QStringLiteral("Peer"));
    QCOMPARE(conflict.value("baseContentMarkdown").toString(), QStringLiteral("base\n"));
    QCOMPARE(conflict.value("localContentMarkdown").toString(), QStringLiteral("base\nlocal line\n"));
    QCOMPARE(conflict.value("remoteContentMarkdown").toString(), QStringLiteral("remote line\nbase\n"));
    QCOMPARE(conflict.value("mergedAt").toString(), QString());
    QCOMPARE(conflict.size(), 14);
    QVERIFY(s->hasPageConflict("p"));

    // An older peer's record names no base: the merge keeps both sides' lines
    // (both only added to the agreed text, so cleanly), and the title renamed
    // last (the remote one) rather than one resting on the unproven base.
    const QVariantMap preview = s->previewMergeForPageConflict("p");
    QCOMPARE(preview.value("kind").toString(), QStringLiteral("clean"));
    QCOMPARE(preview.value("clean").toBool(), true);
    QCOMPARE(preview.value("mergedMarkdown").toString(), QStringLiteral("remote line\nbase\nlocal line\n"));
    QCOMPARE(preview.value("mergedTitle").toString(), QStringLiteral("Remote title"));
}

void TestSyncConflicts::mergeBaseIsTheTextTheRecordWasMadeOn_data()
{
    QTest::addColumn<QString>("madeOn");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("merged");
    // The remote side took out "gone"; the local side kept it.
    QTest::newRow("the agreed text") << "base\ngone\n" << "clean" << "remote line\nbase\nlocal line\n";
    QTest::newRow("a text never held here") << "base\ngone\nother\n" << "conflict"
                                            << "remote line\nbase\ngone\nlocal line\n";
    QTest::newRow("not named (an older peer)") << QString() << "conflict"
                                               << "remote line\nbase\ngone\nlocal line\n";
}

// A line of the base is removed by the merge only when the remote side is
// known, by the hash of its base text, to be made on a text holding it.
void TestSyncConflicts::mergeBaseIsTheTextTheRecordWasMadeOn()
{
    QFETCH(QString, madeOn);
    QFETCH(QString, kind);
    QFETCH(QString, merged);
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    s.exec("INSERT INTO pages (id, notebook_id, title, content_markdown, last_synced_at, last_synced_title, "
           "last_synced_content_markdown, updated_at) VALUES ('p', 'nb', 'T', 'base\ngone\nlocal line\n', ?, 'T', "
           "'base\ngone\n', ?)",
           {kBase, kLocal});
    QVariantMap record = remoteRecord();
    record.insert("title", "T");
    if (!madeOn.isNull()) {
        record.insert("baseUpdatedAt", kBase);
        record.insert("baseContentHash", vorn::ui::page_text_hash_utf8(madeOn.toUtf8()));
    }
    s->applyPageUpdates({record});
    QVERIFY(s->hasPageConflict("p"));
    const QVariantMap preview = s->previewMergeForPageConflict("p");
    QCOMPARE(preview.value("kind").toString(), kind);
    QCOMPARE(preview.value("mergedMarkdown").toString(), merged);
    s->resolvePageConflict("p", "merge");
    QCOMPARE(s.pageColumn("p", "content_markdown"), merged);
}

void TestSyncConflicts::mergeOfAdditionsToTheAgreedTextIsClean_data()
{
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("merged");
    QTest::addColumn<QString>("madeOn");
    const QString base = QStringLiteral("alpha first line\n\nbravo second line\n\ncharlie third line\n");
    const QString local = QStringLiteral("alpha first line A4-edit\n\nbravo second line\n\ncharlie third line\n");
    const QString remote = QStringLiteral("alpha first line\n\nbravo second line B3-edit\n\ncharlie third line B4-edit\n");
    const QString both =
        QStringLiteral("alpha first line A4-edit\n\nbravo second line B3-edit\n\ncharlie third line B4-edit\n");
    // The peer typed on after its versions crossed this one's: the newest
    // record names a version of its own this device never held.
    const QString between = QStringLiteral("alpha first line\n\nbravo second line B3-edit\n\ncharlie third line\n");
    QTest::newRow("different lines, made on a version never held here") << local << remote << both << between;
    QTest::newRow("different lines, an older peer") << local << remote << both << QString();
    QTest::newRow("lines added at the end on both sides")
        << base + QStringLiteral("\na7 walnut grove\n") << base + QStringLiteral("\nb8 kelp hazel\n")
        << base + QStringLiteral("\na7 walnut grove\n\nb8 kelp hazel\n") << between;
}

// Both sides only added to the text this device last agreed on (lines, or
// words at the end of lines), though the record's own base is not one held
// here: "merge" gives the clean merge on the agreed text, no markers.
void TestSyncConflicts::mergeOfAdditionsToTheAgreedTextIsClean()
{
    QFETCH(QString, local);
    QFETCH(QString, remote);
    QFETCH(QString, merged);
    QFETCH(QString, madeOn);
    const QString base = QStringLiteral("alpha first line\n\nbravo second line\n\ncharlie third line\n");
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    s.exec("INSERT INTO pages (id, notebook_id, title, content_markdown, last_synced_at, last_synced_title, "
           "last_synced_content_markdown, updated_at) VALUES ('p', 'nb', 'T', ?, ?, 'T', ?, ?)",
           {local, kBase, base, kLocal});
    QVariantMap record = remoteRecord();
    record.insert("title", "T");
    record.insert("contentMarkdown", remote);
    if (!madeOn.isNull()) {
        record.insert("baseUpdatedAt", "2024-05-01 12:05:30.000");
        record.insert("baseContentHash", vorn::ui::page_text_hash_utf8(madeOn.toUtf8()));
    }
    s->applyPageUpdates({record});
    QVERIFY(s->hasPageConflict("p"));
    const QVariantMap preview = s->previewMergeForPageConflict("p");
    QCOMPARE(preview.value("kind").toString(), QStringLiteral("clean"));
    QCOMPARE(preview.value("mergedMarkdown").toString(), merged);
    s->resolvePageConflict("p", "merge");
    QVERIFY(!s->hasPageConflict("p"));
    QCOMPARE(s.pageColumn("p", "content_markdown"), merged);
}

void TestSyncConflicts::mergeOfOneLineChangedOnBothSidesKeepsItsBlocks_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("remote");
    QTest::addColumn<bool>("baseNamed");
    const QString base = QStringLiteral("alpha first line\n\nbravo second line\n\ncharlie third line\n");
    const QString local = QStringLiteral("alpha first line\n\nbravo second line\n\ncharlie third line B4-edit\n");
    const QString remote = QStringLiteral("alpha first line\n\nbravo second line\n\ncharlie third line A9\n");
    QTest::newRow("last line") << base << local << remote << true;
    QTest::newRow("last line, base not named") << base << local << remote << false;
    QTest::newRow("quote line") << QStringLiteral("> said\n\nafter\n") << QStringLiteral("> said here\n\nafter\n")
                                << QStringLiteral("> said there\n\nafter\n") << true;
    QTest::newRow("to-do") << QStringLiteral("intro\n\n- [ ] task\n") << QStringLiteral("intro\n\n- [x] task\n")
                           << QStringLiteral("intro\n\n- [ ] task, renamed\n") << true;
}

// Where both sides changed one line, "merge" keeps both forms in a page
// that the block editor opens and saves without changing a byte, and the
// conflict stays open, marked as merged, until that text is accepted.
void TestSyncConflicts::mergeOfOneLineChangedOnBothSidesKeepsItsBlocks()
{
    QFETCH(QString, base);
    QFETCH(QString, local);
    QFETCH(QString, remote);
    QFETCH(bool, baseNamed);
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    s.exec("INSERT INTO pages (id, notebook_id, title, content_markdown, last_synced_at, last_synced_title, "
           "last_synced_content_markdown, updated_at) VALUES ('p', 'nb', 'T', ?, ?, 'T', ?, ?)",
           {local, kBase, base, kLocal});
    QVariantMap record = remoteRecord();
    record.insert("title", "T");
    record.insert("contentMarkdown", remote);
    if (baseNamed) {
        record.insert("baseUpdatedAt", kBase);
        record.insert("baseContentHash", vorn::ui::page_text_hash_utf8(base.toUtf8()));
    }
    s->applyPageUpdates({record});
    QVERIFY(s->hasPageConflict("p"));

    const QVariantMap preview = s->previewMergeForPageConflict("p");
    QCOMPARE(preview.value("kind").toString(), QStringLiteral("conflict"));
    const QString merged = preview.value("mergedMarkdown").toString();
    const QVariantList blocks = vorn::ui::markdown_blocks::parse(merged);
    QCOMPARE(vorn::ui::markdown_blocks::serializeContent(blocks), merged);
    QStringList markers;
    for (const QVariant& block : blocks) {
        const QString content = block.toMap().value("content").toString();
        if (content.contains(QStringLiteral("<<<<<<<")) || content.contains(QStringLiteral("=======")) ||
            content.contains(QStringLiteral(">>>>>>")))
            markers << block.toMap().value("blockType").toString() + u' ' + content;
    }
    QCOMPARE(markers, (QStringList{"paragraph <<<<<<< ours", "paragraph =======", "paragraph \\>>>>>>> theirs"}));
    const QStringList localLines = local.split(u'\n');
    const QStringList remoteLines = remote.split(u'\n');
    for (const QString& line : localLines + remoteLines)
        QVERIFY2(merged.contains(line), qPrintable(line));
    QCOMPARE(s.pageColumn("p", "content_markdown"), local);
    QCOMPARE(s->getPageConflict("p").value("mergedAt").toString(), QString());

    QSignalSpy listChanged(&*s, &DataStore::pageConflictsChanged);
    s->resolvePageConflict("p", "merge");
    QCOMPARE(listChanged.count(), 1);
    QCOMPARE(s.pageColumn("p", "content_markdown"), merged);
    QVERIFY(s->hasPageConflict("p"));
    const QVariantMap open = s->getPageConflict("p");
    QCOMPARE(open.value("mergedAt").toString(), s.pageColumn("p", "updated_at"));
    QCOMPARE(open.value("localContentMarkdown").toString(), local);
    QCOMPARE(open.value("remoteContentMarkdown").toString(), remote);
    QCOMPARE(open.value("mergedContentMarkdown").toString(), merged);
    QCOMPARE(s->getPageConflicts().value(0).toMap().value("mergedAt"), open.value("mergedAt"));
    QCOMPARE(s->previewMergeForPageConflict("p").value("mergedMarkdown").toString(), merged);

    s->resolvePageConflict("p", "merge");
    QVERIFY(!s->hasPageConflict("p"));
    QCOMPARE(s.pageColumn("p", "content_markdown"), merged);
}

void TestSyncConflicts::mergedTextAwaitsAcceptance_data()
{
    QTest::addColumn<QString>("resolution");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("title");
    const QString edited = QStringLiteral("base\nboth edits, settled\n");
    QTest::newRow("accepted as edited") << "merge" << edited << "Renamed while merging";
    // Typing into the merged text is this side's: keeping "mine" keeps it.
    QTest::newRow("mine after all") << "local" << edited << "Renamed while merging";
    QTest::newRow("theirs after all") << "remote" << "base\nremote line\n" << "Renamed while merging";
}

// The merged text of both forms is the page's until the user settles it:
// accepting keeps the page as edited since, and either side can still be
// chosen; the choice goes out after the remote side, which the peer holds.
void TestSyncConflicts::mergedTextAwaitsAcceptance()
{
    QFETCH(QString, resolution);
    QFETCH(QString, text);
    QFETCH(QString, title);
    TestStore s;
    QVERIFY(s.ready);
    bothChangedOneLine(s);
    QCOMPARE(s->previewMergeForPageConflict("p").value("kind").toString(), QStringLiteral("conflict"));
    s->resolvePageConflict("p", "merge");
    const QString mergedAt = s->getPageConflict("p").value("mergedAt").toString();
    QVERIFY(!mergedAt.isEmpty());
    QVERIFY(s.pageColumn("p", "content_markdown").contains("local line"));
    QVERIFY(s.pageColumn("p", "content_markdown").contains("remote line"));

    s->savePageContentMarkdown("p", "base\nboth edits, settled\n");
    s->renamePage("p", "Renamed while merging");
    const QString editedAt = s.pageColumn("p", "updated_at");
    QVERIFY(editedAt > mergedAt);
    const QVariantMap open = s->getPageConflict("p");
    QCOMPARE(open.value("mergedAt").toString(), mergedAt);
    QCOMPARE(open.value("localContentMarkdown").toString(), QStringLiteral("base\nboth edits, settled\n"));
    QCOMPARE(open.value("mergedContentMarkdown").toString(), QStringLiteral("base\nboth edits, settled\n"));

    QSignalSpy listChanged(&*s, &DataStore::pageConflictsChanged);
    s->resolvePageConflict("p", resolution);
    QCOMPARE(listChanged.count(), 1);
    QVERIFY(!s->hasPageConflict("p"));
    QCOMPARE(s.pageColumn("p", "content_markdown"), text);
    QCOMPARE(s.pageColumn("p", "title"), title);
    QVERIFY(s.pageColumn("p", "updated_at") > editedAt);
    QCOMPARE(s.scalar("SELECT updated_at FROM pending_page_sync WHERE page_id = 'p'").toString(),
             s.pageColumn("p", "updated_at"));
    // Nothing was sent since the conflict: the journal still starts from the
    // remote side, the version the peer holds.
    QCOMPARE(s.scalar("SELECT base_updated_at FROM pending_page_sync WHERE page_id = 'p'").toString(),
             QString::fromLatin1(kRemote));
}

// Typed after the conflict was recorded and before the merge, a line is
// part of the side that was merged: keeping "mine" afterwards keeps it.
void TestSyncConflicts::mineAfterAWaitingMergeKeepsWhatWasTypedBeforeIt()
{
    TestStore s;
    QVERIFY(s.ready);
    bothChangedOneLine(s);
    QVERIFY(s->hasPageConflict("p"));
    const QString typed = QStringLiteral("base\nlocal line, typed on\n");
    s->savePageContentMarkdown("p", typed);
    s->resolvePageConflict("p", "merge");
    QVERIFY(!s->getPageConflict("p").value("mergedAt").toString().isEmpty());
    QCOMPARE(s->getPageConflict("p").value("localContentMarkdown").toString(), typed);

    s->resolvePageConflict("p", "local");
    QVERIFY(!s->hasPageConflict("p"));
    QCOMPARE(s.pageColumn("p", "content_markdown"), typed);
}

// A merged text that keeps both forms of a line is a question for this
// device's user: no feed sends it, a newer version from the peer is held off
// (the peer keeps it), and the accepted text goes out as a successor of both
// recorded sides, the versions the peers hold.
void TestSyncConflicts::mergedTextThatAwaitsStaysHere()
{
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    s.exec("INSERT INTO pages (id, notebook_id, title, content_markdown, last_synced_at, last_synced_title, "
           "last_synced_content_markdown, updated_at) VALUES ('p', 'nb', 'T', 'one mine\n', ?, 'T', 'one\n', ?)",
           {kBase, kLocal});
    QVariantMap record = remoteRecord();
    record.insert("title", "T");
    record.insert("contentMarkdown", "one theirs\n");
    s->applyPageUpdates({record});
    s->resolvePageConflict("p", "merge");
    const QString merged = s.pageColumn("p", "content_markdown");
    const QString mergedAt = s->getPageConflict("p").value("mergedAt").toString();
    QVERIFY(!mergedAt.isEmpty());
    for (const char* line : {"one mine", "one theirs"})
        QVERIFY2(merged.contains(QLatin1String(line)), line);

    auto sends = [&] {
        QStringList feeds;
        const QList<QPair<const char*, QVariantList>> lists{{"journal", s->getPendingPagesForSync()},
                                                           {"snapshot", s->getPagesForSync()},
                                                           {"manifest answer", s->getPagesForSyncFiltered({})}};
        for (const auto& [name, list] : lists)
            for (const QVariant& r : list)
                if (r.toMap().value("pageId") == QLatin1String("p"))
                    feeds << QLatin1String(name);
        return feeds;
    };
    QCOMPARE(sends(), QStringList());
    s->savePageContentMarkdown("p", merged + QStringLiteral("\ntyped while reviewing\n"));
    QCOMPARE(sends(), QStringList());

    record.insert("contentMarkdown", "one theirs, later\n");
    record.insert("updatedAt", vorn::ui::format_timestamp(QDateTime::currentDateTimeUtc().addSecs(60)));
    s->applyPageUpdates({record});
    const QVariantMap waiting = s->getPageConflict("p");
    QCOMPARE(waiting.value("mergedAt").toString(), mergedAt);
    QCOMPARE(waiting.value("remoteContentMarkdown").toString(), QStringLiteral("one theirs\n"));
    QVERIFY(s.pageColumn("p", "content_markdown").endsWith(QStringLiteral("typed while reviewing\n")));

    const QString accepted = QStringLiteral("one mine\n\none theirs\n\ntyped while reviewing\n");
    s->savePageContentMarkdown("p", accepted);
    s->resolvePageConflict("p", "merge");
    QVERIFY(!s->hasPageConflict("p"));
    QCOMPARE(sends(), (QStringList{"journal", "snapshot", "manifest answer"}));
    const QVariantMap sent = s->getPendingPagesForSync().value(0).toMap();
    QCOMPARE(sent.value("contentMarkdown").toString(), accepted);
    QCOMPARE(sent.value("baseUpdatedAt").toString(), QString::fromLatin1(kRemote));
    QCOMPARE(sent.value("otherBaseUpdatedAt").toString(), QString::fromLatin1(kLocal));
    QCOMPARE(sent.value("otherBaseContentHash").toString(), vorn::ui::page_text_hash_utf8(QByteArray("one mine\n")));
}

void TestSyncConflicts::noConflictWhenOneSideIsUnchangedOrConverged_data()
{
    QTest::addColumn<QString>("localTime");
    QTest::addColumn<QString>("localTitle");
    QTest::addColumn<QString>("remoteText");
    QTest::addColumn<QString>("remoteTitleAt");
    QTest::addColumn<QString>("expectedText");

    QTest::newRow("stored version is the base") << kBase << "Remote title" << "remote\n" << "" << "remote\n";
    QTest::newRow("both sides reached the same text")
        << kLocal << "Remote title" << "base\nlocal line\n" << "" << "base\nlocal line\n";
    // The peer renamed the agreed text after this side added a line: the
    // line stays, the later title stands.
    QTest::newRow("the agreed text renamed there later")
        << kLocal << "Local title" << "base\n" << kRemote << "base\nlocal line\n";
}

void TestSyncConflicts::noConflictWhenOneSideIsUnchangedOrConverged()
{
    QFETCH(QString, localTime);
    QFETCH(QString, localTitle);
    QFETCH(QString, remoteText);
    QFETCH(QString, remoteTitleAt);
    QFETCH(QString, expectedText);

    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    divergedPage(s);
    s.exec("UPDATE pages SET updated_at = ?, title = ?", {localTime, localTitle});
    QVariantMap record = remoteRecord();
    record.insert("contentMarkdown", remoteText);
    if (!remoteTitleAt.isEmpty())
        record.insert("titleUpdatedAt", remoteTitleAt);
    s->applyPageUpdates({record});
    QCOMPARE(s.count("page_conflicts"), 0);
    QCOMPARE(s.pageColumn("p", "content_markdown"), expectedText);
    QCOMPARE(s.pageColumn("p", "title"), QStringLiteral("Remote title"));
}

void TestSyncConflicts::staleConflictIsClearedByANewerVersion()
{
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    divergedPage(s);
    s->applyPageUpdates({remoteRecord()});
    QCOMPARE(s.count("page_conflicts"), 1);
    // Here the page moved on in time only.
    s.exec("UPDATE pages SET updated_at = '2024-05-01 13:00:00.000'");
    QSignalSpy listChanged(&*s, &DataStore::pageConflictsChanged);
    // A version of the peer made on this device's version alone leaves the
    // lines of the peer's side on no page: the conflict stays.
    QVariantMap onLocal = remoteRecord("p", "2024-05-01 12:20:00.000");
    onLocal.insert("contentMarkdown", "base\nlocal line\npeer line\n");
    onLocal.insert("baseUpdatedAt", "2024-05-01 13:00:00.000");
    s->applyPageUpdates({onLocal});
    QCOMPARE(s.count("page_conflicts"), 1);
    QCOMPARE(s.pageColumn("p", "content_markdown"), QStringLiteral("base\nlocal line\npeer line\n"));
    QCOMPARE(s->getPageConflict("p").value("remoteContentMarkdown").toString(), QStringLiteral("remote line\nbase\n"));
    QCOMPARE(listChanged.count(), 0);
    // A version made on this one that holds the remote side's lines too (a
    // merge made elsewhere) leaves nothing to choose: the conflict ends.
    {
        TestStore m;
        QVERIFY(m.ready);
        m.clearPages();
        divergedPage(m);
        m->applyPageUpdates({remoteRecord()});
        QVariantMap merged = remoteRecord("p", "2024-05-01 12:20:00.000");
        merged.insert("contentMarkdown", "remote line\nbase\nlocal line\npeer line\n");
        merged.insert("baseUpdatedAt", kLocal);
        merged.insert("baseContentHash", vorn::ui::page_text_hash_utf8("base\nlocal line\n"));
        m->applyPageUpdates({merged});
        QCOMPARE(m.count("page_conflicts"), 0);
        QCOMPARE(m.pageColumn("p", "content_markdown"), QStringLiteral("remote line\nbase\nlocal line\npeer line\n"));
    }
    // The peer resolved the conflict: its choice is made on both sides.
    QVariantMap resolved = remoteRecord("p", "2024-05-01 12:30:00.000");
    resolved.insert("contentMarkdown", "resolved\n");
    resolved.insert("baseUpdatedAt", kRemote);
    resolved.insert("baseContentHash", vorn::ui::page_text_hash_utf8("remote line\nbase\n"));
    resolved.insert("otherBaseUpdatedAt", s.pageColumn("p", "updated_at"));
    resolved.insert("otherBaseContentHash", vorn::ui::page_text_hash_utf8("base\nlocal line\npeer line\n"));
    s->applyPageUpdates({resolved});
    QCOMPARE(s.count("page_conflicts"), 0);
    QCOMPARE(s.pageColumn("p", "content_markdown"), QStringLiteral("resolved\n"));
    QCOMPARE(listChanged.count(), 1);

    // The same record sent twice while its conflict stands rewrites it.
    TestStore t;
    QVERIFY(t.ready);
    t.clearPages();
    divergedPage(t);
    t->applyPageUpdates({remoteRecord()});
    QSignalSpy detected(&*t, &DataStore::pageConflictDetected);
    t->applyPageUpdates({remoteRecord()});
    QCOMPARE(t.count("page_conflicts"), 1);
    QCOMPARE(detected.count(), 1);
    // A record without content leaves a conflict alone.
    QVariantMap metadata = remoteRecord("p", "2024-05-01 14:00:00.000");
    metadata.remove("contentMarkdown");
    t->applyPageUpdates({metadata});
    QCOMPARE(t.count("page_conflicts"), 1);
}

void TestSyncConflicts::failingConflictWritePassesTheRecordOver()
{
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    divergedPage(s);
    s.exec("CREATE TRIGGER refuse_conflicts BEFORE INSERT ON page_conflicts BEGIN SELECT RAISE(ABORT, 'no room'); END");
    QSignalSpy detected(&*s, &DataStore::pageConflictDetected);
    QSignalSpy content(&*s, &DataStore::pageContentChanged);
    s->applyPageUpdates({remoteRecord()});
    // Without its conflict row, this device's version would have no copy left.
    QCOMPARE(s.pageColumn("p", "content_markdown"), QStringLiteral("base\nlocal line\n"));
    QCOMPARE(s.pageColumn("p", "updated_at"), QString::fromLatin1(kLocal));
    QCOMPARE(detected.count(), 0);
    QCOMPARE(content.count(), 0);
}

void TestSyncConflicts::listOrderAndMissingRows()
{
    TestStore s;
    QVERIFY(s.ready);
    s.exec("INSERT INTO page_conflicts (page_id, local_title, created_at) VALUES "
           "('b', 'B', '2024-01-01 00:00:00'), ('a', 'A', '2024-01-01 00:00:00'), ('c', 'C', '2024-01-02 00:00:00')");
    const QVariantList list = s->getPageConflicts();
    QStringList ids;
    for (const QVariant& entry : list)
        ids.append(entry.toMap().value("pageId").toString());
    QCOMPARE(ids, QStringList({"c", "a", "b"}));
    QCOMPARE(list.first().toMap().keys(),
             QStringList({"createdAt", "localDeviceName", "localTitle", "localUpdatedAt", "mergedAt", "pageId",
                          "remoteDeviceName", "remoteTitle", "remoteUpdatedAt"}));
    QVERIFY(s->getPageConflict("none").isEmpty());
    QVERIFY(s->previewMergeForPageConflict("none").isEmpty());
    QVERIFY(!s->hasPageConflict("none"));
    QVERIFY(!s->hasPageConflict(QString()));
}

void TestSyncConflicts::resolution_data()
{
    QTest::addColumn<QString>("resolution");
    // When the remote side says its title was set; empty: it does not say
    // (an older peer), and its version's time stands for it.
    QTest::addColumn<QString>("remoteTitleAt");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");

    // Keeping a side's text keeps the title renamed last, whichever side's
    // text is kept: the dialog offers no choice of title there.
    QTest::newRow("local") << "local" << "" << "Remote title" << "base\nlocal line\n";
    QTest::newRow("remote") << "remote" << "" << "Remote title" << "remote line\nbase\n";
    QTest::newRow("local, renamed here last") << "local" << "2024-05-01 12:01:00.000" << "Local title"
                                              << "base\nlocal line\n";
    QTest::newRow("remote, renamed here last") << "remote" << "2024-05-01 12:01:00.000" << "Local title"
                                               << "remote line\nbase\n";
    // The remote record names no base: the base title proves nothing of
    // who renamed, and the title set last stands.
    QTest::newRow("merge") << "merge" << "" << "Remote title" << "remote line\nbase\nlocal line\n";
    QTest::newRow("merge, renamed here last") << "merge" << "2024-05-01 12:01:00.000" << "Local title"
                                              << "remote line\nbase\nlocal line\n";
    QTest::newRow("any other text keeps the local side") << "Remote" << "" << "Remote title" << "base\nlocal line\n";
}

void TestSyncConflicts::resolution()
{
    QFETCH(QString, resolution);
    QFETCH(QString, remoteTitleAt);
    QFETCH(QString, title);
    QFETCH(QString, text);

    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    divergedPage(s);
    QVariantMap remote = remoteRecord();
    if (!remoteTitleAt.isEmpty())
        remote.insert("titleUpdatedAt", remoteTitleAt);
    s->applyPageUpdates({remote});
    QStringList order;
    QObject context;
    QObject::connect(&*s, &DataStore::pagesChanged, &context, [&] { order << "pagesChanged"; });
    QObject::connect(&*s, &DataStore::pageContentChanged, &context, [&] { order << "pageContentChanged"; });
    QObject::connect(&*s, &DataStore::pageConflictsChanged, &context, [&] { order << "pageConflictsChanged"; });

    const QString before = vorn::ui::now_timestamp_utc();
    s->resolvePageConflict("p", resolution);
    QCOMPARE(order, QStringList({"pagesChanged", "pageContentChanged", "pageConflictsChanged"}));
    QCOMPARE(s.count("page_conflicts"), 0);
    QCOMPARE(s.pageColumn("p", "title"), title);
    QCOMPARE(s.pageColumn("p", "content_markdown"), text);
    const QString resolvedAt = s.pageColumn("p", "updated_at");
    QVERIFY(resolvedAt >= before);
    // No peer holds the choice yet: the base of the next test is the
    // remote side, which its peer and this device both hold.
    QCOMPARE(s.pageColumn("p", "last_synced_at"), QString::fromLatin1(kRemote));
    QCOMPARE(s.pageColumn("p", "last_synced_title"), QStringLiteral("Remote title"));
    QCOMPARE(s.pageColumn("p", "COALESCE(last_synced_content_markdown, content_markdown)"), QStringLiteral("remote line\nbase\n"));

    // The choice goes out as a successor of the remote side.
    const QVariantList pending = s->getPendingPagesForSync();
    QCOMPARE(pending.size(), 1);
    const QVariantMap record = pending.first().toMap();
    QCOMPARE(record.value("baseUpdatedAt").toString(), QString::fromLatin1(kRemote));
    QCOMPARE(record.value("updatedAt").toString(), resolvedAt);
    QCOMPARE(record.value("title").toString(), title);
    const QVariantMap row = s.journalRow("p");
    QCOMPARE(row.value("base_content_markdown").toString(), QStringLiteral("remote line\nbase\n"));
}

void TestSyncConflicts::resolutionAfterAFutureLocalTime()
{
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    const QDateTime future = QDateTime::currentDateTimeUtc().addSecs(3600);
    const QString futureText = vorn::ui::format_timestamp(future);
    s.exec("INSERT INTO page_conflicts (page_id, local_updated_at, remote_updated_at, local_title, "
           "local_content_markdown) VALUES ('p', ?, ?, 'L', 'l')",
           {futureText, kRemote});
    s->resolvePageConflict("p", "local");
    QCOMPARE(s.pageColumn("p", "updated_at"), vorn::ui::format_timestamp(future.addMSecs(1)));
}

void TestSyncConflicts::resolutionOfADeletedPage()
{
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    divergedPage(s);
    s->applyPageUpdates({remoteRecord()});
    s.exec("DELETE FROM pages");
    s->resolvePageConflict("p", "remote");
    QCOMPARE(s.pageColumn("p", "notebook_id"), QString::fromLatin1(DataStore::defaultNotebookIdValue));
    QCOMPARE(s.pageColumn("p", "parent_id"), QString());
    QCOMPARE(s.pageColumn("p", "depth"), QStringLiteral("0"));
    QCOMPARE(s.pageColumn("p", "content_markdown"), QStringLiteral("remote line\nbase\n"));
}

void TestSyncConflicts::keptSideOfADeletionKeepsTheOtherTitle_data()
{
    QTest::addColumn<QString>("deletedSide");
    QTest::addColumn<QString>("resolution");
    QTest::addColumn<QString>("title");
    QTest::newRow("deleted here, keep mine") << "local" << "local" << "Remote title";
    QTest::newRow("deleted here, keep theirs") << "local" << "remote" << "Remote title";
    QTest::newRow("deleted there, keep mine") << "remote" << "local" << "Local title";
    QTest::newRow("deleted there, keep theirs") << "remote" << "remote" << "Local title";
}

// A side of a page deleted on its device has no title, and the choice
// between the texts is stamped now: it must not name the page "Untitled"
// over the other side's title, set earlier.
void TestSyncConflicts::keptSideOfADeletionKeepsTheOtherTitle()
{
    QFETCH(QString, deletedSide);
    QFETCH(QString, resolution);
    QFETCH(QString, title);
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    divergedPage(s);
    s->applyPageUpdates({remoteRecord()});
    QVERIFY(s->hasPageConflict("p"));
    if (deletedSide == "local") {
        s.exec("DELETE FROM pages");
        s.exec("UPDATE page_conflicts SET local_title = '', local_content_markdown = '', local_updated_at = ''");
    } else {
        s.exec("UPDATE page_conflicts SET remote_title = '', remote_content_markdown = ''");
    }
    s->resolvePageConflict("p", resolution);
    QVERIFY(!s->hasPageConflict("p"));
    QCOMPARE(s.pageColumn("p", "title"), title);
}

// A peer whose clock runs ahead deleted the page while the conflict kept it
// here: the choice brings the page back, so it is stamped after the deletion
// and the peer takes it.
void TestSyncConflicts::resolutionAfterADeletionTheConflictHeldOff()
{
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    divergedPage(s);
    s->applyPageUpdates({remoteRecord()});
    const QDateTime deletedAt = QDateTime::currentDateTimeUtc().addSecs(3600);
    s->applyDeletedPageUpdates({QVariantMap{{"pageId", "p"}, {"deletedAt", vorn::ui::format_timestamp(deletedAt)}}});
    QVERIFY(s->hasPageConflict("p"));
    QCOMPARE(s.pageColumn("p", "content_markdown"), QStringLiteral("base\nlocal line\n"));
    s->resolvePageConflict("p", "local");
    QCOMPARE(s.pageColumn("p", "updated_at"), vorn::ui::format_timestamp(deletedAt.addMSecs(1)));
}

void TestSyncConflicts::failingPageWriteKeepsTheConflict()
{
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    divergedPage(s);
    s->applyPageUpdates({remoteRecord()});
    const QVariantMap conflict = s->getPageConflict("p");
    s.exec("CREATE TRIGGER refuse_page_writes BEFORE UPDATE ON pages BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
    QSignalSpy errors(&*s, &DataStore::error);
    QSignalSpy listChanged(&*s, &DataStore::pageConflictsChanged);
    for (const char* resolution : {"local", "remote", "merge"}) {
        s->resolvePageConflict("p", QString::fromLatin1(resolution));
        QCOMPARE(s->getPageConflict("p"), conflict);
        QCOMPARE(s.pageColumn("p", "content_markdown"), QStringLiteral("base\nlocal line\n"));
        QCOMPARE(s.pageColumn("p", "updated_at"), QString::fromLatin1(kLocal));
        QCOMPARE(s.count("pending_page_sync"), 0);
    }
    QCOMPARE(errors.count(), 3);
    QVERIFY(errors.first().first().toString().contains("disk says no"));
    QCOMPARE(listChanged.count(), 0);
}

void TestSyncConflicts::editsAfterTheConflictAreTheLocalSide_data()
{
    QTest::addColumn<QString>("resolution");
    QTest::addColumn<QString>("text");
    QTest::newRow("local") << "local" << "base\nlocal line\nlater line\n";
    QTest::newRow("merge") << "merge" << "remote line\nbase\nlocal line\nlater line\n";
}

// Typing saved here after the conflict was recorded is what the dialog shows,
// merges and keeps as this device's side.
void TestSyncConflicts::editsAfterTheConflictAreTheLocalSide()
{
    QFETCH(QString, resolution);
    QFETCH(QString, text);
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    divergedPage(s);
    s->applyPageUpdates({remoteRecord()});
    s->savePageContentMarkdown("p", "base\nlocal line\nlater line\n");
    QCOMPARE(s.pageColumn("p", "content_markdown"), QStringLiteral("base\nlocal line\nlater line\n"));
    QCOMPARE(s->getPageConflict("p").value("localContentMarkdown").toString(),
             QStringLiteral("base\nlocal line\nlater line\n"));
    QCOMPARE(s->previewMergeForPageConflict("p").value("mergedMarkdown").toString(),
             QStringLiteral("remote line\nbase\nlocal line\nlater line\n"));
    s->resolvePageConflict("p", resolution);
    QCOMPARE(s.pageColumn("p", "content_markdown"), text);
    QCOMPARE(s.count("page_conflicts"), 0);
}

// C's line reaches A, which holds it in a conflict, and B, which merges it
// in. A's next version, made without it, then meets B's merge: B's base with
// A holds C's line only because B had it, not because A ever took it, so
// the merge must not read its absence on A's side as a removal.
void TestSyncConflicts::mergeKeepsALineTheRemoteSideNeverHad()
{
    using sync_test::Device;
    Device a(QStringLiteral("A")), b(QStringLiteral("B")), c(QStringLiteral("C"));
    const QString start = QStringLiteral("one\ntwo\nthree\nfour\nfive\n");
    const QString id = c->createPage(QStringLiteral("List"), QString(), c->defaultNotebookId(), 0, 0);
    c->savePageContentMarkdown(id, start);
    const QVariantList first = c->getPendingPagesForSync();
    a->applyPageUpdates(sync_test::fromDevice(sync_test::wire(first), c));
    b->applyPageUpdates(sync_test::fromDevice(sync_test::wire(first), c));
    c->markPendingPagesSynced(first);

    sync_test::tick();
    a->savePageContentMarkdown(id, QStringLiteral("line a\ntwo\nthree\nfour\nfive\n"));
    b->savePageContentMarkdown(id, QStringLiteral("one\ntwo\nthree\nfour\nline b\n"));
    sync_test::tick();
    c->savePageContentMarkdown(id, QStringLiteral("one\ntwo\nline c\nfour\nfive\n"));
    const QVariantList fromC = c->getPendingPagesForSync();
    a->applyPageUpdates(sync_test::fromDevice(sync_test::wire(fromC), c));
    b->applyPageUpdates(sync_test::fromDevice(sync_test::wire(fromC), c));
    c->markPendingPagesSynced(fromC);
    QVERIFY(a->hasPageConflict(id));
    QVERIFY(b->hasPageConflict(id));

    b->resolvePageConflict(id, QStringLiteral("merge"));
    QCOMPARE(b.text(id), QStringLiteral("one\ntwo\nline c\nfour\nline b\n"));
    sync_test::tick();
    a->savePageContentMarkdown(id, QStringLiteral("line a\nline a2\nthree\nfour\nfive\n"));
    sync_test::sendPending(a, b);
    QVERIFY(b->hasPageConflict(id));

    const QVariantMap preview = b->previewMergeForPageConflict(id);
    b->resolvePageConflict(id, QStringLiteral("merge"));
    for (const char* line : {"line a\n", "line a2\n", "line b\n", "line c\n"})
        QVERIFY2(b.text(id).contains(QLatin1String(line)), qPrintable(b.text(id)));
    // Nothing proves what A's version was made on: the merge is offered as
    // one to check.
    QCOMPARE(preview.value("kind").toString(), QStringLiteral("conflict"));
}

// Both devices edit a page they agree on and their patches cross: each
// patch fits the agreed text it names, which the receiver still holds, so
// the sender's version is known at once, with the text it was made on.
void TestSyncConflicts::patchThatCrossedALocalEditIsAConflictOnItsBase()
{
    using sync_test::Device;
    Device a(QStringLiteral("A")), b(QStringLiteral("B"));
    QStringList lines;
    for (int i = 0; i < 20; ++i)
        lines << QStringLiteral("line %1 of a page long enough for patches").arg(i);
    const QString id = a->createPage(QStringLiteral("Plan"), QString(), a->defaultNotebookId(), 0, 0);
    a->savePageContentMarkdown(id, lines.join('\n'));
    sync_test::sendPending(a, b);

    QStringList mine = lines;
    mine[1] = QStringLiteral("A changed the top");
    a->savePageContentMarkdown(id, mine.join('\n'));
    sync_test::tick();
    QStringList theirs = lines;
    theirs[18] = QStringLiteral("B changed the bottom");
    b->savePageContentMarkdown(id, theirs.join('\n'));
    QVERIFY(b->getPendingPagesForSync().value(0).toMap().contains("contentPatch"));

    QSignalSpy wanted(&*a, &DataStore::pageTextsWanted);
    sync_test::crossPending(a, b);
    QVERIFY(a->hasPageConflict(id));
    QCOMPARE(wanted.count(), 0);
    const QVariantMap preview = a->previewMergeForPageConflict(id);
    QCOMPARE(preview.value("kind").toString(), QStringLiteral("clean"));
    QStringList both = mine;
    both[18] = theirs[18];
    QCOMPARE(preview.value("mergedMarkdown").toString(), both.join('\n'));
}

void TestSyncConflicts::remoteSideThatGoesOnToOneSidesLines_data()
{
    QTest::addColumn<QString>("next");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("titleAt");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("pageTitle");
    QTest::addColumn<bool>("open");

    // The conflict: "local line" here against "remote line" there, on "base".
    QTest::newRow("the peer drops its own line") << "base\n" << "T" << "" << "base\nlocal line\n" << "T" << false;
    QTest::newRow("the peer drops its line and renames later")
        << "base\n" << "Renamed" << "2024-05-01 12:07:00.000" << "base\nlocal line\n" << "Renamed" << false;
    QTest::newRow("the peer takes this side's line") << "base\nlocal line\nmore\n" << "T" << ""
                                                     << "base\nlocal line\nmore\n" << "T" << false;
    QTest::newRow("the peer keeps a line of its own") << "base\nremote line 2\n" << "T" << ""
                                                      << "base\nlocal line\n" << "T" << true;
    QTest::newRow("the peer removes a line both had") << "local line\n" << "T" << "" << "base\nlocal line\n"
                                                      << "T" << true;
    QTest::newRow("another title with no time to judge it by") << "base\n" << "Renamed" << ""
                                                               << "base\nlocal line\n" << "T" << true;
}

// A conflict's remote side replaced by the peer's next version: where one of
// the two then holds the other whole, bringing back nothing either removed,
// there is nothing left for the user to decide.
void TestSyncConflicts::remoteSideThatGoesOnToOneSidesLines()
{
    QFETCH(QString, next);
    QFETCH(QString, title);
    QFETCH(QString, titleAt);
    QFETCH(QString, page);
    QFETCH(QString, pageTitle);
    QFETCH(bool, open);
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    s.exec("INSERT INTO pages (id, notebook_id, title, content_markdown, last_updated_by, last_synced_at, "
           "last_synced_title, last_synced_content_markdown, updated_at, title_updated_at) "
           "VALUES ('p', 'nb', 'T', 'base\nlocal line\n', 'Here', ?, 'T', 'base\n', ?, ?)",
           {kBase, kLocal, kBase});
    QVariantMap first{{"pageId", "p"},       {"notebookId", "nb"},   {"title", "T"},
                      {"contentMarkdown", "base\nremote line\n"}, {"updatedAt", kRemote},
                      {"remoteDeviceName", "Peer"}};
    s->applyPageUpdates({first});
    QCOMPARE(s.count("page_conflicts"), 1);

    QVariantMap second = first;
    second.insert("contentMarkdown", next);
    second.insert("title", title);
    second.insert("updatedAt", "2024-05-01 12:08:00.000");
    if (!titleAt.isEmpty())
        second.insert("titleUpdatedAt", titleAt);
    s->applyPageUpdates({second});
    QCOMPARE(s.count("page_conflicts"), open ? 1 : 0);
    QCOMPARE(s->getPageContentMarkdown("p"), page);
    QCOMPARE(s.scalar("SELECT title FROM pages WHERE id = 'p'").toString(), pageTitle);
    if (!open && page != next) {
        // This side's text goes out as the successor of the peer's version.
        QCOMPARE(s.count("pending_page_sync"), 1);
        QVERIFY(s.scalar("SELECT updated_at FROM pages WHERE id = 'p'").toString()
                > QStringLiteral("2024-05-01 12:08:00.000"));
    }
}

void TestSyncConflicts::textChangedOnOneSideOnly_data()
{
    QTest::addColumn<QString>("localText");
    QTest::addColumn<int>("localSort");
    QTest::addColumn<QString>("remoteText");
    QTest::addColumn<int>("remoteSort");
    QTest::addColumn<QString>("remoteSortAt");
    QTest::addColumn<QString>("madeOn");
    QTest::addColumn<bool>("resolution");
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("expectedText");
    QTest::addColumn<int>("expectedSort");

    // Agreed: "base\nline\n" at sort 0. This side changes the text or the
    // place at kLocal, the peer at kRemote.
    const QString agreed = QStringLiteral("base\nline\n");
    QTest::newRow("this side removed a line the peer only moved")
        << "base\n" << 0 << agreed << 2 << kRemote << agreed << false << false << "base\n" << 2;
    QTest::newRow("the peer removed a line of another text") << agreed << 1 << "base\n" << 0 << kBase
                                                             << "older\n" << false << true << agreed << 1;
    QTest::newRow("a choice made on this text is no fast-forward")
        << agreed << 1 << "base\n" << 0 << kBase << agreed << true << true << agreed << 1;
}

// A peer's record of page "p" made on the text `madeOn`; a resolution also
// names a second base this store never held.
static QVariantMap recordMadeOn(const QString& text, const QString& madeOn, bool resolution,
                                const QString& placeUpdatedAt)
{
    QVariantMap record{{"pageId", "p"},
                       {"notebookId", "nb"},
                       {"title", "T"},
                       {"contentMarkdown", text},
                       {"updatedAt", kRemote},
                       {"titleUpdatedAt", kBase},
                       {"placeUpdatedAt", placeUpdatedAt},
                       {"baseUpdatedAt", kBase},
                       {"baseContentHash", vorn::ui::page_text_hash_utf8(madeOn.toUtf8())},
                       {"remoteDeviceName", "Peer"}};
    if (resolution) {
        record.insert("otherBaseUpdatedAt", kBase);
        record.insert("otherBaseContentHash", vorn::ui::page_text_hash_utf8(QByteArrayLiteral("other\n")));
    }
    return record;
}

// A page whose text only one side changed since the agreed version, the
// other side having moved it: the changed text stands, the place goes by
// when each side set it, and the user is asked nothing.
void TestSyncConflicts::textChangedOnOneSideOnly()
{
    QFETCH(QString, localText);
    QFETCH(int, localSort);
    QFETCH(QString, remoteText);
    QFETCH(int, remoteSort);
    QFETCH(QString, remoteSortAt);
    QFETCH(QString, madeOn);
    QFETCH(bool, resolution);
    QFETCH(bool, open);
    QFETCH(QString, expectedText);
    QFETCH(int, expectedSort);
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    s.exec("INSERT INTO pages (id, notebook_id, title, content_markdown, sort_order, last_updated_by, last_synced_at, "
           "last_synced_title, last_synced_content_markdown, last_synced_place_at, last_synced_notebook_id, "
           "last_synced_sort_order, updated_at, title_updated_at, place_updated_at) "
           "VALUES ('p', 'nb', 'T', ?, ?, 'Here', ?, 'T', 'base\nline\n', ?, 'nb', 0, ?, ?, ?)",
           {localText, localSort, kBase, kBase, kLocal, kBase, localSort == 0 ? kBase : kLocal});
    QVariantMap record = recordMadeOn(remoteText, madeOn, resolution, remoteSortAt);
    record.insert("sortOrder", remoteSort);
    s->applyPageUpdates({record});
    QCOMPARE(s.count("page_conflicts"), open ? 1 : 0);
    QCOMPARE(s->getPageContentMarkdown("p"), expectedText);
    QCOMPARE(s.scalar("SELECT sort_order FROM pages WHERE id = 'p'").toInt(), expectedSort);
}

// An open conflict, then a third device's version made on this side that is
// the remote side's very text and title: the page holds both sides' choice.
void TestSyncConflicts::versionMadeOnThisSideThatIsTheRemoteSideEndsTheConflict()
{
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    divergedPage(s);
    QVariantMap first = remoteRecord();
    first.insert("remoteDeviceId", "11111111-1111-1111-1111-111111111111");
    s->applyPageUpdates({first});
    QCOMPARE(s.count("page_conflicts"), 1);

    QVariantMap third = first;
    third.insert("remoteDeviceId", "22222222-2222-2222-2222-222222222222");
    third.insert("updatedAt", "2024-05-01 12:07:00.000");
    third.insert("baseUpdatedAt", kLocal);
    third.insert("baseContentHash", vorn::ui::page_text_hash_utf8(QByteArrayLiteral("base\nlocal line\n")));
    s->applyPageUpdates({third});
    QCOMPARE(s.count("page_conflicts"), 0);
    QCOMPARE(s->getPageContentMarkdown("p"), first.value("contentMarkdown").toString());
    QCOMPARE(s.pageColumn("p", "title"), QStringLiteral("Remote title"));
}


void TestSyncConflicts::oneSideAddedLinesTheOtherRemovedSome_data()
{
    QTest::addColumn<QString>("localText");
    QTest::addColumn<QString>("remoteText");
    QTest::addColumn<QString>("madeOn");
    QTest::addColumn<bool>("resolution");
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("expectedText");

    // Agreed: "first\nsecond\nthird\n". One text holds every line of the
    // other, which removed a line the fuller one still has.
    const QString agreed = QStringLiteral("first\nsecond\nthird\n");
    QTest::newRow("this side added a line, the peer removed one")
        << "first\nsecond\nmine\nthird\n" << "first\nthird\n" << agreed << false << false << "first\nmine\nthird\n";
    QTest::newRow("this side removed a line, the peer added one")
        << "first\nthird\n" << "first\nsecond\nthird\npeer\n" << agreed << false << false << "first\nthird\npeer\n";
    // Without the text the peer started from, its missing line may be one
    // it never had.
    QTest::newRow("the peer's base is not held here")
        << "first\nsecond\nmine\nthird\n" << "first\nthird\n" << "older\n" << false << true
        << "first\nsecond\nmine\nthird\n";
    QTest::newRow("a choice between texts stays a conflict")
        << "first\nsecond\nmine\nthird\n" << "first\nthird\n" << agreed << true << true << "first\nsecond\nmine\nthird\n";
}

// Both sides changed the agreed text, one only adding lines, the other only
// removing some: no conflict is shown, the page holds the additions without
// the removed lines, and goes out as the successor of the peer's version.
void TestSyncConflicts::oneSideAddedLinesTheOtherRemovedSome()
{
    QFETCH(QString, localText);
    QFETCH(QString, remoteText);
    QFETCH(QString, madeOn);
    QFETCH(bool, resolution);
    QFETCH(bool, open);
    QFETCH(QString, expectedText);
    TestStore s;
    QVERIFY(s.ready);
    s.clearPages();
    s.exec("INSERT INTO pages (id, notebook_id, title, content_markdown, last_updated_by, last_synced_at, "
           "last_synced_title, last_synced_content_markdown, last_synced_place_at, last_synced_notebook_id, "
           "last_synced_sort_order, updated_at, title_updated_at, place_updated_at) "
           "VALUES ('p', 'nb', 'T', ?, 'Here', ?, 'T', 'first\nsecond\nthird\n', ?, 'nb', 0, ?, ?, ?)",
           {localText, kBase, kBase, kLocal, kBase, kBase});
    s->applyPageUpdates({recordMadeOn(remoteText, madeOn, resolution, QString::fromLatin1(kBase))});
    QCOMPARE(s.count("page_conflicts"), open ? 1 : 0);
    QCOMPARE(s->getPageContentMarkdown("p"), expectedText);
    if (!open) {
        QCOMPARE(s.count("pending_page_sync"), 1);
        QVERIFY(s.pageColumn("p", "updated_at") > QString::fromLatin1(kRemote));
    }
}

QTEST_GUILESS_MAIN(TestSyncConflicts)
#include "tst_sync_conflicts.moc"
