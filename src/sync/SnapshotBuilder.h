#pragma once
// Pure functions that turn record lists into PagesSnapshot content objects:
// the base object, size-limited chunks, the keyset cursor after a send and
// the attachments that pages refer to. Stateless; QML reaches one shared
// instance as the singleton SyncSnapshotBuilder.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <vector>

class QQmlEngine;
class QJSEngine;

namespace vorn::ui {

class SnapshotBuilder : public QObject {
    Q_OBJECT
public:
    explicit SnapshotBuilder(QObject* parent = nullptr);

    // The process-wide instance for QML, owned by native code.
    static SnapshotBuilder* create(QQmlEngine* engine, QJSEngine* scriptEngine);

    // {"v": 3, "workspaceId", "full", the five lists} plus the pairing
    // dialog's proposal keys when `options` has them.
    Q_INVOKABLE QVariantMap buildPayloadBase(const QString& workspaceId, const QVariantMap& options) const;
    Q_INVOKABLE QVariantMap buildPayloadBase(const QString& workspaceId) const;

    // The greatest (time, id) pair of the cursor and the items, as
    // {"cursorAt", "cursorId"}; texts compare code unit by code unit.
    Q_INVOKABLE QVariantMap advanceCursorFrom(const QVariantList& items, const QString& cursorAt,
                                              const QString& cursorId, const QString& cursorAtField,
                                              const QString& idField) const;

    // Ids of "image://attachments/<id>" references in the pages' texts, in
    // the order first seen.
    Q_INVOKABLE QVariantList collectAttachmentIdsFromPages(const QVariantList& pages) const;

    // The attachments strictly after the cursor (all of them when the
    // cursor time is empty).
    Q_INVOKABLE QVariantList filterAttachmentsNotYetSent(const QVariantList& attachments, const QString& cursorAt,
                                                         const QString& cursorId, const QString& cursorAtField,
                                                         const QString& idField) const;

    // The first entry of every id, primary entries first.
    Q_INVOKABLE QVariantList mergeAttachments(const QVariantList& primaryList, const QVariantList& extraList) const;

    // Content objects of one category each, every one within
    // `maxPayloadBytes` of compact UTF-8 JSON unless a single record is
    // larger; only the first carries `full`.
    Q_INVOKABLE QVariantList buildChunkedPayloads(const QVariantMap& basePayload, const QVariantMap& itemsByCategory,
                                                  bool full, int maxPayloadBytes) const;

    // The same objects with their compact JSON, assembled from the bytes
    // each record was measured with, so no object is serialised again.
    struct Chunk {
        QVariantMap object;
        QByteArray json;
    };
    std::vector<Chunk> buildChunks(const QVariantMap& basePayload, const QVariantMap& itemsByCategory, bool full,
                                   int maxPayloadBytes) const;
    // The same objects, each handed to `take` as soon as it is complete:
    // a sender passes the first on before the last is built.
    void buildChunks(const QVariantMap& basePayload, const QVariantMap& itemsByCategory, bool full,
                     int maxPayloadBytes, const std::function<void(Chunk&&)>& take) const;
    // The one object of `category` that starts at records[*from], cut where
    // buildChunks cuts it; *from moves past its records. A sender that
    // builds its objects one at a time makes the same ones.
    Chunk buildChunkFrom(const QVariantMap& basePayload, const QString& category, const QVariantList& records,
                         qsizetype* from, bool full, int maxPayloadBytes) const;
};

} // namespace vorn::ui
