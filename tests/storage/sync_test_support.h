#pragma once
// Devices for the sync-record tests: a store on a file of its own with its
// attachments folder and device name, switched in before every call (the
// database path, the attachments folder and the device name are per
// process), and the record traffic between two of them as compact JSON.

#include "DataStore.h"
#include "datastore_shared.h"
#include "pages_test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUuid>

#include <memory>

namespace sync_test {

// The page tests' isolation, and none of the sync diagnostics switched on.
inline void prepareEnvironment()
{
    pages_test::prepareEnvironment();
    for (const char* name : {"VORN_DEBUG_SYNC", "VORN_PROFILE_SYNC", "VORN_DEBUG_SYNC_CONFLICTS", "VORN_DEBUG_ATTACHMENTS"})
        qunsetenv(name);
}

class Device {
public:
    explicit Device(const QString& deviceName) : name(deviceName)
    {
        path = dir.filePath(QStringLiteral("vorn.db"));
        use();
        store = std::make_unique<vorn::ui::DataStore>();
        ready = store->initialize();
        // The seeded example pages would be on both devices; tests start empty.
        exec(QStringLiteral("DELETE FROM pages"));
        exec(QStringLiteral("DELETE FROM pending_page_sync"));
    }
    ~Device()
    {
        store.reset();
        qunsetenv("VORN_DB_PATH");
        qunsetenv("VORN_ATTACHMENTS_DIR");
    }

    // Makes this device the one the process-wide settings name.
    void use()
    {
        qputenv("VORN_DB_PATH", path.toUtf8());
        qputenv("VORN_ATTACHMENTS_DIR", attachmentsDir().toUtf8());
        QSettings().setValue(QStringLiteral("sync/device_name"), name);
    }

    vorn::ui::DataStore* operator->()
    {
        use();
        return store.get();
    }
    vorn::ui::DataStore& operator*()
    {
        use();
        return *store;
    }

    QString attachmentsDir() const { return dir.filePath(QStringLiteral("attachments")); }

    QSqlDatabase db() { return QSqlDatabase::database(store->connectionName(), false); }

    QSqlQuery exec(const QString& sql, const QVariantList& binds = {})
    {
        QSqlQuery q(db());
        if (!q.prepare(sql))
            qWarning() << "prepare failed:" << sql << q.lastError().text();
        for (const QVariant& v : binds)
            q.addBindValue(v);
        if (!q.exec())
            qWarning() << "exec failed:" << sql << q.lastError().text();
        return q;
    }

    QVariant scalar(const QString& sql, const QVariantList& binds = {})
    {
        QSqlQuery q = exec(sql, binds);
        return q.next() ? q.value(0) : QVariant();
    }

    int count(const QString& table, const QString& where = QString(), const QVariantList& binds = {})
    {
        QString sql = QStringLiteral("SELECT COUNT(*) FROM ") + table;
        if (!where.isEmpty())
            sql += QStringLiteral(" WHERE ") + where;
        return scalar(sql, binds).toInt();
    }

    QString column(const QString& pageId, const QString& column)
    {
        return scalar(QStringLiteral("SELECT %1 FROM pages WHERE id = ?").arg(column), {pageId}).toString();
    }
    QString text(const QString& pageId) { return column(pageId, QStringLiteral("content_markdown")); }
    QString title(const QString& pageId) { return column(pageId, QStringLiteral("title")); }

    QString name;
    // The device id the receiving controller tags its records with.
    QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<vorn::ui::DataStore> store;
    bool ready = false;
};

// Records as they cross the wire: compact JSON and back.
inline QVariantList wire(const QVariantList& records)
{
    const QByteArray json = QJsonDocument(QJsonArray::fromVariantList(records)).toJson(QJsonDocument::Compact);
    return QJsonDocument::fromJson(json).array().toVariantList();
}

// What the receiving controller adds to every page record: the sender's
// name and, when given, its device id.
inline QVariantList fromDevice(const QVariantList& records, const QString& deviceName,
                               const QString& deviceId = QString())
{
    QVariantList out;
    for (const QVariant& record : records) {
        QVariantMap map = record.toMap();
        map.insert(QStringLiteral("remoteDeviceName"), deviceName);
        if (!deviceId.isEmpty())
            map.insert(QStringLiteral("remoteDeviceId"), deviceId);
        out.append(map);
    }
    return out;
}
inline QVariantList fromDevice(const QVariantList& records, const Device& device)
{
    return fromDevice(records, device.name, device.id);
}

// A delta send: the sender's pending pages applied on the receiver, then
// marked sent on the sender.
inline void sendPending(Device& from, Device& to)
{
    const QVariantList records = from->getPendingPagesForSync();
    const QVariantList carried = fromDevice(wire(records), from);
    to->applyPageUpdates(carried);
    from->markPendingPagesSynced(records);
}

// Two delta sends that cross: both read before either applies.
inline void crossPending(Device& a, Device& b)
{
    const QVariantList fromA = a->getPendingPagesForSync();
    const QVariantList fromB = b->getPendingPagesForSync();
    b->applyPageUpdates(fromDevice(wire(fromA), a));
    a->markPendingPagesSynced(fromA);
    a->applyPageUpdates(fromDevice(wire(fromB), b));
    b->markPendingPagesSynced(fromB);
}

// What one device answers to the other's manifest, applied in the inbound
// order: pages, page tombstones, notebooks, notebook tombstones.
struct Answer {
    QVariantList pages, deletedPages, notebooks, deletedNotebooks;
};

inline Answer answerManifest(Device& from, const QVariantList& peerManifest)
{
    return {fromDevice(wire(from->getPagesForSyncFiltered(wire(peerManifest))), from),
            wire(from->getDeletedPagesForSync()), wire(from->getNotebooksForSync()),
            wire(from->getDeletedNotebooksForSync())};
}

inline void applyAnswer(Device& to, const Answer& answer)
{
    to->applyPageUpdates(answer.pages);
    to->applyDeletedPageUpdates(answer.deletedPages);
    to->applyNotebookUpdates(answer.notebooks);
    to->applyDeletedNotebookUpdates(answer.deletedNotebooks);
}

// Both devices send their manifests on connect and answer each other's.
inline void exchangeManifests(Device& a, Device& b)
{
    const QVariantList manifestA = a->getPageManifest();
    const QVariantList manifestB = b->getPageManifest();
    const Answer toB = answerManifest(a, manifestB);
    const Answer toA = answerManifest(b, manifestA);
    applyAnswer(b, toB);
    applyAnswer(a, toA);
}

// Lets the clock move on, so that two edits on two devices get different
// update times.
inline void tick()
{
    QThread::msleep(3);
}

// A clock the test holds still and moves on by hand: two devices can stamp
// one instant, or each change gets its own time.
struct HeldClock {
    static qint64& now()
    {
        static qint64 at = 0;
        return at;
    }
    static qint64 read() { return now(); }
    HeldClock()
    {
        now() = QDateTime::currentMSecsSinceEpoch() - 60 * 1000;
        vorn::ui::set_store_clock(&read);
    }
    ~HeldClock() { vorn::ui::set_store_clock(nullptr); }
    void advance(qint64 ms = 1000) { now() += ms; }
};

// A page at the top of the default notebook, made on `on` with a text of its own.
inline QString made(Device& on, const QString& title)
{
    const QString id = on->createPage(title, QString(),
                                      QString::fromLatin1(vorn::ui::DataStore::defaultNotebookIdValue), 0, 0);
    on->savePageContentMarkdown(id, title + QStringLiteral(" text"));
    return id;
}

// Where the page stands: parent, notebook, depth and order.
inline QString placeOf(Device& d, const QString& id)
{
    return d.scalar(QStringLiteral("SELECT IFNULL(parent_id, '') || '/' || notebook_id || '/' || depth || '/' || "
                                   "sort_order FROM pages WHERE id = ?"),
                    {id})
        .toString();
}

} // namespace sync_test
