// Page conflicts: the stored local, remote and base versions of a page that
// changed on two devices, their merge preview and the user's resolution.

#include "DataStore.h"

#include "PageSyncDelta.h"
#include "datastore_shared.h"
#include "datastore_sync.h"
#include "page_store_support.h"
#include "three_way_merge.h"

#include <QSqlError>
#include <QSqlQuery>

#include <optional>

namespace vorn::ui {

namespace {

namespace conflict_keys {
inline constexpr auto pageId = "pageId";
inline constexpr auto baseUpdatedAt = "baseUpdatedAt";
inline constexpr auto localUpdatedAt = "localUpdatedAt";
inline constexpr auto remoteUpdatedAt = "remoteUpdatedAt";
inline constexpr auto baseTitle = "baseTitle";
inline constexpr auto localTitle = "localTitle";
inline constexpr auto remoteTitle = "remoteTitle";
inline constexpr auto localDeviceName = "localDeviceName";
inline constexpr auto remoteDeviceName = "remoteDeviceName";
inline constexpr auto baseContentMarkdown = "baseContentMarkdown";
inline constexpr auto localContentMarkdown = "localContentMarkdown";
inline constexpr auto remoteContentMarkdown = "remoteContentMarkdown";
inline constexpr auto createdAt = "createdAt";
inline constexpr auto mergedMarkdown = "mergedMarkdown";
inline constexpr auto clean = "clean";
inline constexpr auto kind = "kind";
inline constexpr auto mergedTitle = "mergedTitle";
inline constexpr auto mergedAt = "mergedAt";
inline constexpr auto mergedContentMarkdown = "mergedContentMarkdown";
} // namespace conflict_keys

// A merged text of both forms awaits acceptance while the row's sides are
// the ones it was made of: a later recording of the conflict takes the page,
// merged text and all, for its local side and ends the wait.
constexpr auto kAwaitingMergedAt =
    "CASE WHEN merged_at != '' AND local_updated_at < merged_at THEN merged_at ELSE '' END";

constexpr const char* kFullColumns[] = {
    conflict_keys::pageId,           conflict_keys::baseUpdatedAt,        conflict_keys::localUpdatedAt,
    conflict_keys::remoteUpdatedAt,  conflict_keys::baseTitle,            conflict_keys::localTitle,
    conflict_keys::remoteTitle,      conflict_keys::localDeviceName,      conflict_keys::remoteDeviceName,
    conflict_keys::baseContentMarkdown, conflict_keys::localContentMarkdown, conflict_keys::remoteContentMarkdown,
    conflict_keys::createdAt,
};

enum class Read { Found, Missing, Failed };

// When each side's title was set: the page's own title time for the local
// side, the time the remote side's record gave (else its version's) for the
// remote one.
struct TitleTimes {
    QString local;
    QString remote;
    // The remote side's record said when its title was set (an older peer's
    // does not: its version's time stands in).
    bool remoteKnown = false;
};

// The page as it stands while its merged text awaits acceptance: that text,
// possibly edited since, is what accepting it keeps.
struct MergedPage {
    bool awaiting = false;
    QString mergedAt;
    QString updatedAt;
    QString title;
    QString titleUpdatedAt;
    QString text;
    // The local side as recorded before the merge: the last version of this
    // device's that a peer may hold, since a waiting merge is never sent.
    QString recordedLocalAt;
    QString recordedLocalText;
};

// The full form of a page's conflict row, read on `db` (inside the caller's
// transaction when there is one), whether both sides are known to be made on
// its base, when each side's title was set, and the merged page that awaits
// acceptance.
Read read_conflict(const QSqlDatabase& db, const QString& pageId, QVariantMap* out, QString* error,
                   bool* baseProven = nullptr, TitleTimes* titleTimes = nullptr, MergedPage* merged = nullptr)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral(
        "SELECT page_id, base_updated_at, local_updated_at, remote_updated_at, base_title, local_title, "
        "remote_title, local_device_name, remote_device_name, base_content_markdown, local_content_markdown, "
        "remote_content_markdown, created_at, base_proven, remote_title_updated_at, %1 FROM page_conflicts "
        "WHERE page_id = ?")
                  .arg(QLatin1String(kAwaitingMergedAt)));
    q.addBindValue(pageId);
    if (!q.exec()) {
        *error = q.lastError().text();
        return Read::Failed;
    }
    if (!q.next())
        return q.lastError().isValid() ? (*error = q.lastError().text(), Read::Failed) : Read::Missing;
    QVariantMap record;
    for (int i = 0; i < int(std::size(kFullColumns)); ++i)
        record.insert(QLatin1String(kFullColumns[i]), text_or_empty(q.value(i).toString()));
    if (baseProven)
        *baseProven = q.value(int(std::size(kFullColumns))).toInt() != 0;
    TitleTimes times{record.value(QLatin1String(conflict_keys::localUpdatedAt)).toString(),
                     text_or_empty(q.value(int(std::size(kFullColumns)) + 1).toString())};
    times.remoteKnown = !times.remote.isEmpty();
    if (times.remote.isEmpty())
        times.remote = record.value(QLatin1String(conflict_keys::remoteUpdatedAt)).toString();
    const QString mergedAt = text_or_empty(q.value(int(std::size(kFullColumns)) + 2).toString());
    record.insert(QLatin1String(conflict_keys::mergedAt), mergedAt);
    MergedPage mergedPage;

    // Edits saved on this device after the conflict was recorded are the
    // local side: showing, merging or keeping the recorded copy would drop them.
    QSqlQuery page(db);
    page.prepare(QStringLiteral("SELECT title, content_markdown, updated_at, title_updated_at FROM pages WHERE id = ?"));
    page.addBindValue(pageId);
    if (!page.exec()) {
        *error = page.lastError().text();
        return Read::Failed;
    }
    if (page.next()) {
        const QString updatedAt = text_or_empty(page.value(2).toString());
        const bool editedSinceMerge = !mergedAt.isEmpty() && updatedAt > mergedAt;
        if (!mergedAt.isEmpty()) {
            // Edits since the merge are edits of the merged text. Until there
            // are some, the sides stay as recorded, so choosing one gives it.
            mergedPage = {true,
                          mergedAt,
                          updatedAt,
                          text_or_empty(page.value(0).toString()),
                          text_or_empty(page.value(3).toString()),
                          text_or_empty(page.value(1).toString()),
                          record.value(QLatin1String(conflict_keys::localUpdatedAt)).toString(),
                          record.value(QLatin1String(conflict_keys::localContentMarkdown)).toString()};
            record.insert(QLatin1String(conflict_keys::mergedContentMarkdown), mergedPage.text);
            record.insert(QLatin1String(conflict_keys::mergedTitle), mergedPage.title);
        }
        // Typed into the merged text, they are this side's too: keeping
        // "mine" must not drop them.
        if (editedSinceMerge
            || (mergedAt.isEmpty() && updatedAt > record.value(QLatin1String(conflict_keys::localUpdatedAt)).toString())) {
            record.insert(QLatin1String(conflict_keys::localTitle), text_or_empty(page.value(0).toString()));
            record.insert(QLatin1String(conflict_keys::localContentMarkdown), text_or_empty(page.value(1).toString()));
            record.insert(QLatin1String(conflict_keys::localUpdatedAt), updatedAt);
        }
        if (normalize_title(page.value(0).toString())
                == normalize_title(record.value(QLatin1String(conflict_keys::localTitle)).toString())
            && !page.value(3).toString().isEmpty())
            times.local = page.value(3).toString();
    }
    if (!mergedPage.awaiting)
        record.insert(QLatin1String(conflict_keys::mergedAt), QString());
    if (titleTimes)
        *titleTimes = times;
    if (merged)
        *merged = mergedPage;
    *out = record;
    return Read::Found;
}

QString text_of(const QVariantMap& map, const char* key)
{
    return map.value(QLatin1String(key)).toString();
}

// Of two different titles, the one set later; nothing when the times do
// not tell (unreadable, or one instant).
std::optional<QString> later_title(const QString& localTitle, const QString& remoteTitle, const TitleTimes& times)
{
    const std::optional<qint64> local = time_msecs(times.local);
    const std::optional<qint64> remote = time_msecs(times.remote);
    if (!local || !remote || *local == *remote)
        return std::nullopt;
    return normalize_title(*local > *remote ? localTitle : remoteTitle);
}

// A line of the base that a side lacks counts as removed by that side only
// when the side is known to be made on the base; otherwise every line of
// both sides is kept. A base not proven still serves where both sides hold
// every line of it: neither removed anything from it, so the merge takes no
// line for removed, and the sides' additions merge as on a proven base.
// Conflict blocks are written so that the block editor keeps them as they
// are when it opens the page. The merged title likewise rests on the base
// only when it is proven; else it is the title set later.
QVariantMap merge_preview(const QVariantMap& conflict, bool baseProven, const TitleTimes& titleTimes)
{
    const QString baseText = text_of(conflict, conflict_keys::baseContentMarkdown);
    const QString localText = text_of(conflict, conflict_keys::localContentMarkdown);
    const QString remoteText = text_of(conflict, conflict_keys::remoteContentMarkdown);
    const bool baseHeld = !baseText.trimmed().isEmpty() && holds_lines_of(localText, baseText)
        && holds_lines_of(remoteText, baseText);
    const QByteArray base = baseText.toUtf8();
    const QByteArray local = localText.toUtf8();
    const QByteArray remote = remoteText.toUtf8();
    const std::string_view localView(local.constData(), std::size_t(local.size()));
    const std::string_view remoteView(remote.constData(), std::size_t(remote.size()));
    const MergeResult merged =
        baseProven || baseHeld ? three_way_merge_text(std::string_view(base.constData(), std::size_t(base.size())), localView,
                                          remoteView, ConflictMarkers::PageBlocks)
                   : merge_text_keeping_both(localView, remoteView, ConflictMarkers::PageBlocks);
    const QString localTitle = text_of(conflict, conflict_keys::localTitle);
    const QString remoteTitle = text_of(conflict, conflict_keys::remoteTitle);
    // The title is a field of its own: where both sides say when they set
    // it, the one set later stands. A base proves the text the remote side
    // was made on, not its title (one text can be held under two titles),
    // so "only one side renamed" is read from the base only where the times
    // do not tell; two renames of a proven base are both shown. An unproven
    // base is this device's agreed version: a remote title equal to it (or
    // to the local one) is no rename there; one unlike both goes by the times.
    const QString baseTitle = text_of(conflict, conflict_keys::baseTitle);
    const QString baseName = normalize_title(baseTitle);
    const QString localName = normalize_title(localTitle);
    const QString remoteName = normalize_title(remoteTitle);
    std::optional<QString> byTime;
    if (localName != remoteName && !localTitle.trimmed().isEmpty() && !remoteTitle.trimmed().isEmpty()) {
        const bool bothRenamed = localName != baseName && remoteName != baseName;
        if (titleTimes.remoteKnown ? !(baseProven && bothRenamed) : (!baseProven && remoteName != baseName))
            byTime = later_title(localTitle, remoteTitle, titleTimes);
    }
    const QString mergedTitle = byTime ? *byTime : merge_conflict_title(baseTitle, localTitle, remoteTitle);
    const QString kind = merged.status == MergeResult::kClean      ? QStringLiteral("clean")
                         : merged.status == MergeResult::kConflict ? QStringLiteral("conflict")
                                                                   : QStringLiteral("fallback");
    return {
        {QLatin1String(conflict_keys::mergedMarkdown),
         text_or_empty(QString::fromUtf8(merged.text.data(), qsizetype(merged.text.size())))},
        {QLatin1String(conflict_keys::clean), merged.status == MergeResult::kClean},
        {QLatin1String(conflict_keys::kind), kind},
        {QLatin1String(conflict_keys::mergedTitle), mergedTitle},
    };
}

// The title of a "keep mine" or "keep theirs" choice: the dialog offers the
// texts, not the titles, so a rename made on either side since the base
// stays; only where both sides renamed does the chosen side's title go.
QString kept_title(const QString& baseTitle, const QString& chosenTitle, const QString& otherTitle)
{
    const QString chosen = normalize_title(chosenTitle);
    return chosen == normalize_title(baseTitle) ? normalize_title(otherTitle) : chosen;
}

} // namespace

QVariantList DataStore::getPageConflicts()
{
    if (!m_ready)
        return {};
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT page_id, local_title, remote_title, local_device_name, remote_device_name, "
                               "local_updated_at, remote_updated_at, created_at, %1 FROM page_conflicts "
                               "ORDER BY created_at DESC, page_id ASC")
                    .arg(QLatin1String(kAwaitingMergedAt)))) {
        report_sync_failure(*this, QStringLiteral("Failed to read page conflicts"), q.lastError().text());
        return {};
    }
    QVariantList list;
    while (q.next()) {
        list.append(QVariantMap{
            {QLatin1String(conflict_keys::pageId), text_or_empty(q.value(0).toString())},
            {QLatin1String(conflict_keys::localTitle), text_or_empty(q.value(1).toString())},
            {QLatin1String(conflict_keys::remoteTitle), text_or_empty(q.value(2).toString())},
            {QLatin1String(conflict_keys::localDeviceName), text_or_empty(q.value(3).toString())},
            {QLatin1String(conflict_keys::remoteDeviceName), text_or_empty(q.value(4).toString())},
            {QLatin1String(conflict_keys::localUpdatedAt), text_or_empty(q.value(5).toString())},
            {QLatin1String(conflict_keys::remoteUpdatedAt), text_or_empty(q.value(6).toString())},
            {QLatin1String(conflict_keys::createdAt), text_or_empty(q.value(7).toString())},
            {QLatin1String(conflict_keys::mergedAt), text_or_empty(q.value(8).toString())},
        });
    }
    if (q.lastError().isValid()) {
        report_sync_failure(*this, QStringLiteral("Failed to read page conflicts"), q.lastError().text());
        return {};
    }
    return list;
}

QVariantMap DataStore::getPageConflict(const QString& pageId)
{
    if (!m_ready || pageId.isEmpty())
        return {};
    QVariantMap conflict;
    QString error;
    if (read_conflict(m_db, pageId, &conflict, &error) == Read::Failed)
        report_sync_failure(*this, QStringLiteral("Failed to read page conflict"), error);
    return conflict;
}

bool DataStore::hasPageConflict(const QString& pageId)
{
    if (!m_ready || pageId.isEmpty())
        return false;
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("SELECT 1 FROM page_conflicts WHERE page_id = ? LIMIT 1"));
    q.addBindValue(pageId);
    if (!q.exec()) {
        report_sync_failure(*this, QStringLiteral("Failed to read page conflict"), q.lastError().text());
        return false;
    }
    return q.next();
}

QVariantMap DataStore::previewMergeForPageConflict(const QString& pageId)
{
    if (!m_ready || pageId.isEmpty())
        return {};
    QVariantMap conflict;
    QString error;
    bool baseProven = false;
    TitleTimes titleTimes;
    MergedPage mergedPage;
    if (read_conflict(m_db, pageId, &conflict, &error, &baseProven, &titleTimes, &mergedPage) == Read::Failed)
        report_sync_failure(*this, QStringLiteral("Failed to read page conflict"), error);
    if (conflict.isEmpty())
        return {};
    // What "merge" keeps now: the merged text in the page, as it stands.
    if (mergedPage.awaiting)
        return {
            {QLatin1String(conflict_keys::mergedMarkdown), mergedPage.text},
            {QLatin1String(conflict_keys::clean), false},
            {QLatin1String(conflict_keys::kind), QStringLiteral("conflict")},
            {QLatin1String(conflict_keys::mergedTitle), normalize_title(mergedPage.title)},
        };
    return merge_preview(conflict, baseProven, titleTimes);
}

void DataStore::resolvePageConflict(const QString& pageId, const QString& resolution)
{
    if (!m_ready || pageId.isEmpty())
        return;
    // The conflict row holds the only copy of one side: it goes only together
    // with the page write and the journal row that carries the choice.
    SyncWriteTransaction tx(m_db, *this, QStringLiteral("Failed to resolve page conflict"));
    if (!tx.isOpen())
        return;

    QVariantMap conflict;
    QString error;
    bool baseProven = false;
    TitleTimes titleTimes;
    MergedPage mergedPage;
    switch (read_conflict(m_db, pageId, &conflict, &error, &baseProven, &titleTimes, &mergedPage)) {
    case Read::Failed:
        tx.abort(error);
        return;
    case Read::Missing:
        return;
    case Read::Found:
        break;
    }

    const QString localTime = text_of(conflict, conflict_keys::localUpdatedAt);
    const QString remoteTime = text_of(conflict, conflict_keys::remoteUpdatedAt);
    const QString localText = text_of(conflict, conflict_keys::localContentMarkdown);
    const QString remoteText = text_of(conflict, conflict_keys::remoteContentMarkdown);

    // Strictly later than each side, so the choice wins wherever either
    // side is stored; a side beyond the clock lead is a broken clock's time,
    // which the choice does not follow out of the time form.
    QDateTime resolved = parse_timestamp(now_timestamp_utc());
    if (!resolved.isValid())
        resolved = QDateTime::currentDateTimeUtc();
    const QDateTime local = parse_timestamp(localTime);
    if (local.isValid() && local >= resolved && !is_beyond_clock_lead(local))
        resolved = local.addMSecs(1);
    const QDateTime remote = parse_timestamp(remoteTime);
    if (remote.isValid() && remote >= resolved && !is_beyond_clock_lead(remote))
        resolved = remote.addMSecs(1);
    // The merged page is a version of its own, sent as such.
    const QDateTime mergedVersion = parse_timestamp(mergedPage.updatedAt);
    if (mergedPage.awaiting && mergedVersion.isValid() && mergedVersion >= resolved
        && !is_beyond_clock_lead(mergedVersion))
        resolved = mergedVersion.addMSecs(1);
    // The choice brings back a page deleted while the conflict was open; it
    // is later than the deletion, so a device holding the tombstone takes
    // the page back instead of holding it off.
    QSqlQuery tombstone(m_db);
    tombstone.prepare(QStringLiteral("SELECT deleted_at FROM deleted_pages WHERE page_id = ?"));
    tombstone.addBindValue(pageId);
    if (!tombstone.exec()) {
        tx.abort(tombstone.lastError().text());
        return;
    }
    const bool deleted = tombstone.next();
    if (deleted) {
        const QDateTime deletedAt = parse_timestamp(text_or_empty(tombstone.value(0).toString()));
        if (deletedAt.isValid() && deletedAt >= resolved && !is_beyond_clock_lead(deletedAt))
            resolved = deletedAt.addMSecs(1);
    }
    tombstone.finish();
    // A deletion the conflict kept the page from holds no tombstone here; a
    // peer's clock may have stamped it after this one.
    QSqlQuery keptFrom(m_db);
    keptFrom.prepare(QStringLiteral("SELECT deleted_at FROM page_conflicts WHERE page_id = ?"));
    keptFrom.addBindValue(pageId);
    if (!keptFrom.exec()) {
        tx.abort(keptFrom.lastError().text());
        return;
    }
    if (keptFrom.next()) {
        const QDateTime deletedAt = parse_timestamp(text_or_empty(keptFrom.value(0).toString()));
        if (deletedAt.isValid() && deletedAt >= resolved && !is_beyond_clock_lead(deletedAt))
            resolved = deletedAt.addMSecs(1);
    }
    keptFrom.finish();
    const QString resolvedAt = format_timestamp(resolved);

    const QString localTitle = text_of(conflict, conflict_keys::localTitle);
    const QString& localTitleAt = titleTimes.local;
    const QString& remoteTitleAt = titleTimes.remote;

    // A resolution decides the text. The title stays the one set last on
    // either side, so a rename that crossed the conflict is not undone by
    // choosing the text of the side without it; only a merged title the
    // user was shown is a title of the resolution's own.
    QString title;
    QString titleAt;
    QString text;
    const QString baseTitle = text_of(conflict, conflict_keys::baseTitle);
    const QString remoteSideTitle = text_of(conflict, conflict_keys::remoteTitle);
    // A merge that keeps both forms of a line is written, and the conflict
    // stays open until the user accepts that text (a "merge" again).
    bool awaitAcceptance = false;
    if (resolution == QLatin1String("merge") && mergedPage.awaiting) {
        title = normalize_title(mergedPage.title);
        titleAt = mergedPage.titleUpdatedAt;
        text = mergedPage.text;
    } else if (resolution == QLatin1String("merge")) {
        const QVariantMap preview = merge_preview(conflict, baseProven, titleTimes);
        awaitAcceptance = !preview.value(QLatin1String(conflict_keys::clean)).toBool();
        title = preview.value(QLatin1String(conflict_keys::mergedTitle)).toString();
        text = text_or_empty(preview.value(QLatin1String(conflict_keys::mergedMarkdown)).toString());
        if (normalize_title(title) == normalize_title(localTitle))
            titleAt = localTitleAt;
        else if (normalize_title(title) == normalize_title(remoteSideTitle))
            titleAt = remoteTitleAt;
        else
            titleAt = resolvedAt;
    } else {
        const bool remote = resolution == QLatin1String("remote");
        text = remote ? remoteText : localText;
        // A side without a title is a page deleted there: its empty title
        // is no rename, whichever text is kept.
        if (localTitle.trimmed().isEmpty() != remoteSideTitle.trimmed().isEmpty()) {
            const bool fromLocal = remoteSideTitle.trimmed().isEmpty();
            title = normalize_title(fromLocal ? localTitle : remoteSideTitle);
            titleAt = fromLocal ? localTitleAt : remoteTitleAt;
        } else if (normalize_title(localTitle) == normalize_title(remoteSideTitle)) {
            title = normalize_title(localTitle);
            titleAt = localTitleAt;
        } else if (const std::optional<QString> later = later_title(localTitle, remoteSideTitle, titleTimes)) {
            title = *later;
            titleAt = title == normalize_title(localTitle) ? localTitleAt : remoteTitleAt;
        } else {
            title = remote ? kept_title(baseTitle, remoteSideTitle, localTitle)
                           : kept_title(baseTitle, localTitle, remoteSideTitle);
            titleAt = title == normalize_title(localTitle) ? localTitleAt : remoteTitleAt;
        }
    }
    // A rename made while the merged text waited is the user's latest
    // title, whichever text is chosen.
    if (mergedPage.awaiting && mergedPage.titleUpdatedAt > mergedPage.mergedAt) {
        title = normalize_title(mergedPage.title);
        titleAt = mergedPage.titleUpdatedAt;
    }
    if (titleAt.isEmpty())
        titleAt = resolvedAt;

    if (sync_conflict_debug_enabled())
        qCInfo(lcDataStore) << "DataStore: resolvePageConflict" << "pageId=" << pageId << "resolution=" << resolution
                            << "localUpdatedAt=" << localTime << "remoteUpdatedAt=" << remoteTime
                            << "resolvedUpdatedAt=" << resolvedAt << "localBytes=" << utf8_length(localText)
                            << "remoteBytes=" << utf8_length(remoteText) << "resolvedBytes=" << utf8_length(text);

    QString remoteDevice;
    {
        QSqlQuery q(m_db);
        q.prepare(QStringLiteral("SELECT remote_device_id FROM page_conflicts WHERE page_id = ?"));
        q.addBindValue(pageId);
        if (!q.exec()) {
            tx.abort(q.lastError().text());
            return;
        }
        if (q.next())
            remoteDevice = text_or_empty(q.value(0).toString());
    }
    // The choice is a new version made on both sides: no peer holds it yet.
    // The remote side is what its peer and this device both hold, so an
    // edit made there without the choice is measured against that side and
    // meets the choice as a conflict instead of replacing it.
    const QString remoteTitle = normalize_title(text_of(conflict, conflict_keys::remoteTitle));

    const QString notebook = ensureDefaultNotebook();
    QSqlQuery upsert(m_db);
    upsert.prepare(QStringLiteral(
        "INSERT INTO pages (id, notebook_id, title, parent_id, content_markdown, depth, sort_order, "
        "last_synced_at, last_synced_title, last_synced_content_markdown, updated_at, title_updated_at) "
        "VALUES (?, ?, ?, '', ?, 0, 0, ?, ?, ?, ?, ?) "
        "ON CONFLICT(id) DO UPDATE SET title = excluded.title, content_markdown = excluded.content_markdown, "
        "title_updated_at = excluded.title_updated_at, "
        "last_synced_at = excluded.last_synced_at, last_synced_title = excluded.last_synced_title, "
        "last_synced_content_markdown = excluded.last_synced_content_markdown, updated_at = excluded.updated_at"));
    upsert.addBindValue(pageId);
    upsert.addBindValue(notebook);
    upsert.addBindValue(title);
    upsert.addBindValue(text);
    upsert.addBindValue(remoteTime);
    upsert.addBindValue(remoteTitle);
    upsert.addBindValue(remoteText);
    upsert.addBindValue(resolvedAt);
    upsert.addBindValue(titleAt);
    if (!upsert.exec()) {
        tx.abort(upsert.lastError().text());
        return;
    }
    // A choice that drops lines of this side does not go on from the
    // versions held before it: the page lists none of them as its past.
    if (!holds_lines_of(text, localText)) {
        QSqlQuery wentOn(m_db);
        wentOn.prepare(QStringLiteral("UPDATE pages SET went_on_from = ? WHERE id = ?"));
        wentOn.addBindValue(resolvedAt);
        wentOn.addBindValue(pageId);
        if (!wentOn.exec()) {
            tx.abort(wentOn.lastError().text());
            return;
        }
    }
    if (!remoteDevice.isEmpty()) {
        QSqlQuery agreed(m_db);
        agreed.prepare(QStringLiteral(
            "INSERT INTO page_peer_sync (page_id, peer_id, synced_at, synced_title, synced_content_markdown) "
            "VALUES (?, ?, ?, ?, ?) ON CONFLICT(page_id, peer_id) DO UPDATE SET synced_at = excluded.synced_at, "
            "synced_title = excluded.synced_title, synced_content_markdown = excluded.synced_content_markdown"));
        agreed.addBindValue(pageId);
        agreed.addBindValue(remoteDevice);
        agreed.addBindValue(remoteTime);
        agreed.addBindValue(remoteTitle);
        agreed.addBindValue(remoteText);
        if (!agreed.exec()) {
            tx.abort(agreed.lastError().text());
            return;
        }
    }

    // The choice goes to the peers as a successor of the remote side, the
    // version the peer that sent it still holds (a merged text that waited
    // was never sent).
    QSqlQuery clearJournal(m_db);
    clearJournal.prepare(QStringLiteral("DELETE FROM pending_page_sync WHERE page_id = ?"));
    clearJournal.addBindValue(pageId);
    if (!clearJournal.exec()) {
        tx.abort(clearJournal.lastError().text());
        return;
    }
    if (!mark_page_pending_for_sync(m_db, pageId, remoteTime, remoteText, resolvedAt, text)) {
        tx.abort(QStringLiteral("could not journal the resolved version"));
        return;
    }
    // It was made on the local side too: a device holding that side (this
    // device's version, relayed) takes the choice as made on its version.
    const QString& sentLocalTime = mergedPage.awaiting ? mergedPage.recordedLocalAt : localTime;
    const QString& sentLocalText = mergedPage.awaiting ? mergedPage.recordedLocalText : localText;
    if (!sentLocalTime.isEmpty()) {
        QSqlQuery otherBase(m_db);
        otherBase.prepare(QStringLiteral(
            "UPDATE pending_page_sync SET other_base_updated_at = ?, other_base_content_hash = ? WHERE page_id = ?"));
        otherBase.addBindValue(sentLocalTime);
        otherBase.addBindValue(page_text_hash_utf8(sentLocalText.toUtf8()));
        otherBase.addBindValue(pageId);
        if (!otherBase.exec()) {
            tx.abort(otherBase.lastError().text());
            return;
        }
    }

    if (deleted) {
        QSqlQuery revive(m_db);
        revive.prepare(QStringLiteral("DELETE FROM deleted_pages WHERE page_id = ?"));
        revive.addBindValue(pageId);
        if (!revive.exec()) {
            tx.abort(revive.lastError().text());
            return;
        }
    }

    QSqlQuery remove(m_db);
    if (awaitAcceptance) {
        // The local side is now the one merged, with what was typed since
        // the conflict was recorded: "mine" chosen later must keep it.
        remove.prepare(QStringLiteral("UPDATE page_conflicts SET merged_at = ?, local_updated_at = ?, local_title = ?, "
                                      "local_content_markdown = ? WHERE page_id = ?"));
        remove.addBindValue(resolvedAt);
        remove.addBindValue(localTime);
        remove.addBindValue(localTitle);
        remove.addBindValue(localText);
    } else {
        remove.prepare(QStringLiteral("DELETE FROM page_conflicts WHERE page_id = ?"));
    }
    remove.addBindValue(pageId);
    if (!remove.exec()) {
        tx.abort(remove.lastError().text());
        return;
    }
    if (!tx.commit())
        return;
    emit pagesChanged();
    emit pageContentChanged(pageId);
    emit pageConflictsChanged();
}

} // namespace vorn::ui
