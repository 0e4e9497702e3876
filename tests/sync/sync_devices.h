#pragma once
// Devices for the sync tests: a store on a temporary file, a controller
// with its own settings file and key file listening on a port the system
// chooses, and the pairing of two such devices (ids and pins in each
// other's paired-devices table).

#include "DataStore.h"
#include "SyncController.h"
#include "noise_session.h"
#include "sync_manager.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace sync_test {

inline void prepareEnvironment(const char* suite)
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("VornTestSync"));
    QCoreApplication::setApplicationName(QString::fromLatin1(suite));
    qputenv("VORN_SYNC_DISABLE_DISCOVERY", "1");
    for (const char* name : {"VORN_SYNC_TRACE_STDOUT", "VORN_SYNC_TRACE_PATH", "VORN_DEBUG_SYNC", "VORN_PROFILE_SYNC",
                             "VORN_DEBUG_SYNC_UI", "VORN_DEBUG_SYNC_CONFLICTS", "VORN_DEBUG_ATTACHMENTS"})
        qunsetenv(name);
    qRegisterMetaType<vorn::Uuid>();
}

// The files of one installation: settings and device key. A device and its
// pairing dialog's temporary controller share them.
struct Installation {
    QTemporaryDir dir;
    QString settingsFile() const { return dir.filePath(QStringLiteral("settings.ini")); }
    QString keyFile() const { return dir.filePath(QStringLiteral("device_key")); }
    QString deviceId() const
    {
        return QSettings(settingsFile(), QSettings::IniFormat).value(QStringLiteral("sync/device_id")).toString();
    }
    QString publicKey() const
    {
        const auto pair = vorn::crypto::load_or_create_key_pair(keyFile());
        const auto& key = pair.unwrap().public_key;
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(key.data()), qsizetype(key.size())).toBase64());
    }
    std::unique_ptr<vorn::ui::SyncController> makeController(QObject* store) const
    {
        auto controller = std::make_unique<vorn::ui::SyncController>();
        controller->setIdentityStorage(settingsFile(), keyFile());
        controller->setListenPort(0);
        controller->setDataStore(store);
        return controller;
    }
};

class Device {
public:
    explicit Device(const QString& deviceName, const QString& workspaceName = QStringLiteral("Team"))
        : name(deviceName), workspace(workspaceName)
    {
        qputenv("VORN_DB_PATH", install.dir.filePath(QStringLiteral("vorn.db")).toUtf8());
        qputenv("VORN_ATTACHMENTS_DIR", install.dir.filePath(QStringLiteral("attachments")).toUtf8());
        store = std::make_unique<vorn::ui::DataStore>();
        ready = store->initialize();
        // Each device starts empty: the seeded pages are not shared.
        exec(QStringLiteral("DELETE FROM pages"));
        exec(QStringLiteral("DELETE FROM pending_page_sync"));
        controller = install.makeController(store.get());
        configured = controller->configure(workspace, name);
    }
    ~Device()
    {
        controller.reset();
        store.reset();
    }

    QString id() const { return install.deviceId(); }
    QString publicKey() const { return install.publicKey(); }
    bool start() { return controller->startSync(); }
    int port() const { return controller->listeningPort(); }
    // Pairs this device with `other` as the pairing dialog would leave it.
    void trust(const Device& other) { store->savePairedDevice(other.id(), other.name, workspace, other.publicKey()); }
    void connectTo(const Device& other) { controller->connectToPeer(other.id(), QStringLiteral("127.0.0.1"), other.port()); }
    bool connectedTo(const Device& other) const { return controller->isPeerConnected(other.id()); }

    QSqlQuery exec(const QString& sql, const QVariantList& binds = {})
    {
        QSqlQuery q(QSqlDatabase::database(store->connectionName(), false));
        q.prepare(sql);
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
    int pageCount() { return scalar(QStringLiteral("SELECT COUNT(*) FROM pages")).toInt(); }
    QString text(const QString& pageId) { return store->getPageContentMarkdown(pageId); }
    // A page made through the store, as the editor makes it.
    QString newPage(const QString& title, const QString& text)
    {
        const QString id = store->createPage(title, QString(), store->defaultNotebookId(), 0, 0);
        store->savePageContentMarkdown(id, text);
        return id;
    }
    // The local edit as the main window passes it on.
    void edit(const QString& pageId, const QString& text)
    {
        store->savePageContentMarkdown(pageId, text);
        controller->notifyLocalContentChanged();
    }

    Installation install;
    QString name;
    QString workspace;
    std::unique_ptr<vorn::ui::DataStore> store;
    std::unique_ptr<vorn::ui::SyncController> controller;
    bool ready = false;
    bool configured = false;
};

// Both trust each other, both listen, `b` connects to `a`.
inline bool pairAndConnect(Device& a, Device& b)
{
    a.trust(b);
    b.trust(a);
    if (!a.start() || !b.start())
        return false;
    b.connectTo(a);
    return QTest::qWaitFor([&] { return a.connectedTo(b) && b.connectedTo(a); }, 5000);
}

} // namespace sync_test
