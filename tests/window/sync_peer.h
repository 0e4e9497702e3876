/*
 * Gives the window's QML tests further sync devices inside the same process, and ready-made page
 * conflicts. SyncPeers builds each SyncPeer and owns it; a test edits through the peer and reads
 * back its identity, port and page text, while identityOf() gives the same facts for the window's
 * controller, so that either side can be told about the other. SyncConflicts needs no peer: it
 * writes a diverged page straight into a store and applies a made-up remote version. That page
 * must already exist in the store.
 */
#pragma once
// A second device for the window's sync tests: its own store on a file of
// its own and a controller with its own identity on a system-chosen port,
// driven from QML next to the window's own controller.

#include "DataStore.h"
#include "SyncController.h"
#include "noise_session.h"

#include <QDir>
#include <QObject>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariantMap>

#include <memory>

class SyncPeer : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* store READ store CONSTANT)
    Q_PROPERTY(QObject* controller READ controller CONSTANT)

public:
    SyncPeer(const QString& name, const QString& workspace, QObject* parent) : QObject(parent)
    {
        // The store takes its paths from process-wide variables that the window's store uses too.
        // They point at the peer's folder just for construction and initialize(); the saved values
        // then go back, so that a store opened later does not land on peer.db.
        const QByteArray db = qgetenv("VORN_DB_PATH");
        const QByteArray attachments = qgetenv("VORN_ATTACHMENTS_DIR");
        qputenv("VORN_DB_PATH", m_dir.filePath(QStringLiteral("peer.db")).toUtf8());
        qputenv("VORN_ATTACHMENTS_DIR", m_dir.filePath(QStringLiteral("attachments")).toUtf8());
        m_store = std::make_unique<vorn::ui::DataStore>();
        m_store->initialize();
        qputenv("VORN_DB_PATH", db);
        qputenv("VORN_ATTACHMENTS_DIR", attachments);
        // The peer starts empty: its seeded pages are not the window's.
        QSqlQuery q(QSqlDatabase::database(m_store->connectionName(), false));
        // Emptied before the controller exists, so it never meets the seeded rows.
        q.exec(QStringLiteral("DELETE FROM pages"));
        q.exec(QStringLiteral("DELETE FROM pending_page_sync"));
        m_controller = std::make_unique<vorn::ui::SyncController>();
        m_controller->setIdentityStorage(m_dir.filePath(QStringLiteral("settings.ini")),
                                         m_dir.filePath(QStringLiteral("device_key")));
        // With 0 the system picks a free port, so peers and the window do not compete for one;
        // port() tells the number in use.
        m_controller->setListenPort(0);
        m_controller->setDataStore(m_store.get());
        // Comes last, once identity files, port and store are in place.
        m_controller->configure(workspace, name);
    }
    ~SyncPeer() override
    {
        // The controller was given a plain pointer to the store, so it goes first.
        m_controller.reset();
        m_store.reset();
    }

    QObject* store() const { return m_store.get(); }
    QObject* controller() const { return m_controller.get(); }

    Q_INVOKABLE QString deviceId() const
    {
        // Read from the file at each call; empty while the key is not there.
        return QSettings(m_dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat)
            .value(QStringLiteral("sync/device_id"))
            .toString();
    }
    Q_INVOKABLE QString publicKey() const { return keyOf(m_controller->keyFilePath()); }
    Q_INVOKABLE int port() const { return m_controller->listeningPort(); }
    Q_INVOKABLE QString text(const QString& pageId) const { return m_store->getPageContentMarkdown(pageId); }
    // A local edit as a window passes it on.
    Q_INVOKABLE void edit(const QString& pageId, const QString& text)
    {
        // Saved before the notice, so that the new text is in the store when the controller
        // reacts.
        m_store->savePageContentMarkdown(pageId, text);
        m_controller->notifyLocalContentChanged();
    }

    // Base64 text of the public key, or an empty string when the key pair cannot be had.
    static QString keyOf(const QString& keyFile)
    {
        const auto pair = vorn::crypto::load_or_create_key_pair(keyFile);
        if (pair.is_err())
            return {};
        const auto& key = pair.unwrap().public_key;
        // The length is passed along because raw key bytes may include zeros.
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(key.data()), qsizetype(key.size())).toBase64());
    }

private:
    // Declared first and so destroyed last: the folder outlives the store and controller that keep
    // files in it.
    QTemporaryDir m_dir;
    std::unique_ptr<vorn::ui::DataStore> m_store;
    std::unique_ptr<vorn::ui::SyncController> m_controller;
};

class SyncPeers : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    Q_INVOKABLE QObject* create(const QString& name, const QString& workspace)
    {
        // As parent, this object deletes the peers that were not passed to destroyPeer().
        return new SyncPeer(name, workspace, this);
    }
    Q_INVOKABLE void destroyPeer(QObject* peer) { delete peer; }
    // The identity the window's controller keeps in the application's
    // settings and key file.
    Q_INVOKABLE QVariantMap identityOf(QObject* controller) const
    {
        // Null or an object of another class gives an empty map.
        auto* c = qobject_cast<vorn::ui::SyncController*>(controller);
        if (!c)
            return {};
        return { { QStringLiteral("deviceId"), QSettings().value(QStringLiteral("sync/device_id")).toString() },
                 { QStringLiteral("publicKey"), SyncPeer::keyOf(c->keyFilePath()) },
                 { QStringLiteral("port"), c->listeningPort() } };
    }
};

// Page conflicts for the window's queue: the page as both devices agreed
// on it, edited here since, then a peer's version of it.
class SyncConflicts : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    Q_INVOKABLE bool make(QObject* storeObject, const QString& pageId, const QString& createdAt)
    {
        auto* store = qobject_cast<vorn::ui::DataStore*>(storeObject);
        if (!store)
            return false;
        QSqlQuery q(QSqlDatabase::database(store->connectionName(), false));
        // The local text gains a line after "base" and its time, 12:05, is past the last sync at
        // 12:00, so the page counts as edited here. C++ turns each \n into a real line break
        // before SQLite reads the statement.
        q.prepare(QStringLiteral("UPDATE pages SET content_markdown = 'base\nlocal line\n', last_updated_by = 'Here', "
                                 "last_synced_at = '2024-05-01 12:00:00.000', last_synced_title = 'Base title', "
                                 "last_synced_content_markdown = 'base\n', updated_at = '2024-05-01 12:05:00.000' "
                                 "WHERE id = ?"));
        q.addBindValue(pageId);
        if (!q.exec() || q.numRowsAffected() != 1)
            return false;
        // The remote text adds its line before "base" and is stamped 12:06, after both local
        // times. Each side now differs from the synced text in its own way.
        store->applyPageUpdates({ QVariantMap{ { "pageId", pageId },
                                               { "notebookId", store->defaultNotebookId() },
                                               { "title", "Remote title" },
                                               { "contentMarkdown", "remote line\nbase\n" },
                                               { "updatedAt", "2024-05-01 12:06:00.000" },
                                               { "remoteDeviceName", "Peer" } } });
        if (!createdAt.isEmpty()) {
            QSqlQuery c(QSqlDatabase::database(store->connectionName(), false));
            c.prepare(QStringLiteral("UPDATE page_conflicts SET created_at = ? WHERE page_id = ?"));
            c.addBindValue(createdAt);
            c.addBindValue(pageId);
            c.exec();
        }
        // Asks the store rather than assuming: true means that a conflict was really recorded.
        return store->hasPageConflict(pageId);
    }
};
