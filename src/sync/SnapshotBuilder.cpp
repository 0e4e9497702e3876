#include "SnapshotBuilder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QSet>

#include <array>

namespace vorn::ui {

namespace {

constexpr std::array<const char*, 5> kCategories = {"pages", "deletedPages", "notebooks", "deletedNotebooks",
                                                     "attachments"};

QVariantMap chunk_payload(const QVariantMap& base, const QString& category, const QVariantList& items, bool full)
{
    QVariantMap object = base;
    for (const char* key : kCategories)
        object.insert(QLatin1String(key), QVariantList());
    object.insert(category, items);
    object.insert(QStringLiteral("full"), full);
    return object;
}

QString attachment_id_from_entry(const QVariantMap& entry, const QString& key)
{
    const QString preferred = entry.value(key).toString();
    if (!preferred.isEmpty())
        return preferred;
    const QString attachmentId = entry.value(QStringLiteral("attachmentId")).toString();
    if (!attachmentId.isEmpty())
        return attachmentId;
    return entry.value(QStringLiteral("id")).toString();
}

qsizetype compact_size(const QVariantMap& object)
{
    return QJsonDocument(QJsonObject::fromVariantMap(object)).toJson(QJsonDocument::Compact).size();
}

// The bytes one element takes inside a compact JSON array, converted the way
// the whole object converts it.
qsizetype element_size(const QVariant& item)
{
    QJsonArray one;
    one.append(QJsonValue::fromVariant(item));
    return QJsonDocument(one).toJson(QJsonDocument::Compact).size() - 2;
}

} // namespace

SnapshotBuilder::SnapshotBuilder(QObject* parent) : QObject(parent) {}

SnapshotBuilder* SnapshotBuilder::create(QQmlEngine* engine, QJSEngine* /*scriptEngine*/)
{
    static SnapshotBuilder instance;
    if (engine)
        QQmlEngine::setObjectOwnership(&instance, QQmlEngine::CppOwnership);
    return &instance;
}

QVariantMap SnapshotBuilder::buildPayloadBase(const QString& workspaceId, const QVariantMap& options) const
{
    QVariantMap base;
    base.insert(QStringLiteral("v"), 3);
    base.insert(QStringLiteral("workspaceId"), workspaceId);
    base.insert(QStringLiteral("full"), options.value(QStringLiteral("full")).toBool());
    for (const char* key : kCategories) {
        const QString name = QLatin1String(key);
        base.insert(name, options.contains(name) ? options.value(name) : QVariant(QVariantList()));
    }
    for (const char* key : {"workspaceProposal", "workspaceDecisionLocked", "deviceName"}) {
        const QString name = QLatin1String(key);
        if (options.contains(name))
            base.insert(name, options.value(name));
    }
    return base;
}

QVariantMap SnapshotBuilder::buildPayloadBase(const QString& workspaceId) const
{
    return buildPayloadBase(workspaceId, QVariantMap());
}

QVariantMap SnapshotBuilder::advanceCursorFrom(const QVariantList& items, const QString& cursorAt,
                                               const QString& cursorId, const QString& cursorAtField,
                                               const QString& idField) const
{
    QString at = cursorAt;
    QString id = cursorId;
    for (const QVariant& item : items) {
        const QVariantMap map = item.toMap();
        const QString itemAt = map.value(cursorAtField).toString();
        const QString itemId = map.value(idField).toString();
        if (at.isEmpty() || itemAt > at || (itemAt == at && itemId > id)) {
            at = itemAt;
            id = itemId;
        }
    }
    return {{QStringLiteral("cursorAt"), at}, {QStringLiteral("cursorId"), id}};
}

QVariantList SnapshotBuilder::collectAttachmentIdsFromPages(const QVariantList& pages) const
{
    static const QRegularExpression pattern(QStringLiteral("image://attachments/([0-9a-fA-F-]{36})"));
    QVariantList ids;
    QSet<QString> seen;
    for (const QVariant& page : pages) {
        const QString text = page.toMap().value(QStringLiteral("contentMarkdown")).toString();
        if (text.isEmpty())
            continue;
        auto matches = pattern.globalMatch(text);
        while (matches.hasNext()) {
            const QString id = matches.next().captured(1);
            if (id.isEmpty() || seen.contains(id))
                continue;
            seen.insert(id);
            ids.append(id);
        }
    }
    return ids;
}

QVariantList SnapshotBuilder::filterAttachmentsNotYetSent(const QVariantList& attachments, const QString& cursorAt,
                                                          const QString& cursorId, const QString& cursorAtField,
                                                          const QString& idField) const
{
    if (attachments.isEmpty() || cursorAt.isEmpty())
        return attachments;
    QVariantList kept;
    for (const QVariant& entry : attachments) {
        const QVariantMap map = entry.toMap();
        const QString at = map.value(cursorAtField).toString();
        const QString id = attachment_id_from_entry(map, idField);
        if (at > cursorAt || (at == cursorAt && id > cursorId))
            kept.append(map);
    }
    return kept;
}

QVariantList SnapshotBuilder::mergeAttachments(const QVariantList& primaryList, const QVariantList& extraList) const
{
    QVariantList merged;
    QSet<QString> taken;
    for (const QVariantList* list : {&primaryList, &extraList}) {
        for (const QVariant& entry : *list) {
            const QVariantMap map = entry.toMap();
            const QString id = attachment_id_from_entry(map, QStringLiteral("attachmentId"));
            if (id.isEmpty() || taken.contains(id))
                continue;
            taken.insert(id);
            merged.append(map);
        }
    }
    return merged;
}

QVariantList SnapshotBuilder::buildChunkedPayloads(const QVariantMap& basePayload, const QVariantMap& itemsByCategory,
                                                   bool full, int maxPayloadBytes) const
{
    // Each record is measured once: an object of n records is as long as the
    // same object with an empty list, plus the records, plus n - 1 commas.
    QVariantList result;
    int counter = 0;
    for (const char* key : kCategories) {
        const QString category = QLatin1String(key);
        const QVariantList items = itemsByCategory.value(category).toList();
        if (items.isEmpty())
            continue;
        qsizetype emptySize[2] = {-1, -1};
        auto empty_size = [&](bool flag) {
            qsizetype& size = emptySize[flag ? 1 : 0];
            if (size < 0)
                size = compact_size(chunk_payload(basePayload, category, QVariantList(), flag));
            return size;
        };
        QVariantList current;
        qsizetype currentBytes = 0;
        for (const QVariant& item : items) {
            const bool flag = counter == 0 ? full : false;
            const qsizetype itemBytes = element_size(item);
            const qsizetype measured = empty_size(flag) + currentBytes + itemBytes + current.size();
            if (!current.isEmpty() && measured > qsizetype(maxPayloadBytes)) {
                result.append(chunk_payload(basePayload, category, current, flag));
                ++counter;
                current = QVariantList{item};
                currentBytes = itemBytes;
            } else {
                current.append(item);
                currentBytes += itemBytes;
            }
        }
        if (!current.isEmpty()) {
            result.append(chunk_payload(basePayload, category, current, counter == 0 ? full : false));
            ++counter;
        }
    }
    return result;
}

} // namespace vorn::ui
