#pragma once
// The object through which QML drives sync: the device's sync identity
// (device id, device name, workspace name, the device key), configuring and
// starting the sync manager, commands towards peers, the peer events as QML
// signals, the devices seen on the network, received snapshots (parsed,
// announced and queued for applying), presence and remote cursors, and the
// pairing identity exchanged over a connection proven by a pairing code.

#include "noise_session.h"
#include "sync_presence.h"
#include "uuid.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QSettings;

namespace vorn::network {
class SyncManager;
struct PeerInfo;
} // namespace vorn::network

namespace vorn::ui {

class SyncInboundCoordinator;
class SyncOutboundCoordinator;

// One received content payload.
struct ParsedPageSnapshot {
    bool ok = false;
    QString payloadJson;
    QString remoteDeviceId;
    QString remoteDeviceName;
    QVariantList pages;
    QVariantList blocks;
    QVariantList deletedPages;
    QVariantList attachments;
    QVariantList notebooks;
    QVariantList deletedNotebooks;
    // The sender's confirmations of versions it holds.
    QVariantList confirmations;
    // The sender's "pairingIdentity" object, when it carried one.
    QVariantMap pairingIdentity;
    // The pages already carry the sender's device id and name.
    bool pagesTagged = false;
};

class SyncController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool syncing READ syncing NOTIFY syncingChanged)
    Q_PROPERTY(QObject* dataStore READ dataStore WRITE setDataStore NOTIFY dataStoreChanged)
    Q_PROPERTY(bool applyIncomingEnabled READ applyIncomingEnabled WRITE setApplyIncomingEnabled NOTIFY
                   applyIncomingEnabledChanged)
    Q_PROPERTY(bool applyingIncomingSnapshots READ applyingIncomingSnapshots NOTIFY applyingIncomingSnapshotsChanged)
    Q_PROPERTY(bool localAutoSyncEnabled READ localAutoSyncEnabled WRITE setLocalAutoSyncEnabled NOTIFY
                   localAutoSyncEnabledChanged)
    Q_PROPERTY(bool pairingFlowActive READ pairingFlowActive WRITE setPairingFlowActive NOTIFY pairingFlowActiveChanged)
    Q_PROPERTY(bool pairingPayloadsAsSnapshots READ pairingPayloadsAsSnapshots WRITE setPairingPayloadsAsSnapshots
                   NOTIFY pairingPayloadsAsSnapshotsChanged)
    Q_PROPERTY(int peerCount READ peerCount NOTIFY peerCountChanged)
    Q_PROPERTY(QStringList peers READ peers NOTIFY peersChanged)
    Q_PROPERTY(bool configured READ configured NOTIFY configuredChanged)
    Q_PROPERTY(QString workspaceId READ workspaceName NOTIFY configuredChanged)
    Q_PROPERTY(QString workspaceName READ workspaceName NOTIFY workspaceNameChanged)
    Q_PROPERTY(QString deviceName READ deviceName NOTIFY deviceNameChanged)
    Q_PROPERTY(QVariantList discoveredPeers READ discoveredPeers NOTIFY discoveredPeersChanged)
    Q_PROPERTY(bool remoteAutoSyncEnabled READ remoteAutoSyncEnabled NOTIFY remotePresenceChanged)
    Q_PROPERTY(QString remoteCursorPageId READ remoteCursorPageId NOTIFY remotePresenceChanged)
    Q_PROPERTY(int remoteCursorBlockIndex READ remoteCursorBlockIndex NOTIFY remotePresenceChanged)
    Q_PROPERTY(int remoteCursorPos READ remoteCursorPos NOTIFY remotePresenceChanged)
    Q_PROPERTY(QVariantList remoteCursors READ remoteCursors NOTIFY remotePresenceChanged)

public:
    static constexpr quint16 defaultPort = 47888;
    // At most this many devices are listed in discoveredPeers.
    static constexpr int maxDiscoveredPeers = 256;
    // A manifest in parts: at most this many, and all within this time.
    static constexpr int maxManifestParts = 64;
    static constexpr qint64 manifestPartsTimeoutMs = 60000;
    // Pairing by host name: the peer's Hello must come within this window.
    static constexpr qint64 pairTargetWindowMs = 30000;

    explicit SyncController(QObject* parent = nullptr);
    ~SyncController() override;

    bool syncing() const;
    QObject* dataStore() const { return m_dataStore; }
    void setDataStore(QObject* store);
    bool applyIncomingEnabled() const { return m_applyIncomingEnabled; }
    void setApplyIncomingEnabled(bool enabled);
    bool applyingIncomingSnapshots() const;
    bool localAutoSyncEnabled() const { return m_localAutoSyncEnabled; }
    void setLocalAutoSyncEnabled(bool enabled);
    bool pairingFlowActive() const { return m_pairingFlowActive; }
    void setPairingFlowActive(bool active);
    // The pairing dialog's controller: proposals from a peer that proved the
    // pairing secret reach pageSnapshotReceived as they are.
    bool pairingPayloadsAsSnapshots() const;
    void setPairingPayloadsAsSnapshots(bool on);
    int peerCount() const;
    QStringList peers() const { return {}; }
    bool configured() const { return m_configured; }
    QString workspaceName() const { return m_workspaceName; }
    QString deviceName() const { return m_deviceName; }
    QVariantList discoveredPeers() const { return m_discoveredPeers; }
    bool remoteAutoSyncEnabled() const;
    QString remoteCursorPageId() const;
    int remoteCursorBlockIndex() const;
    int remoteCursorPos() const;
    QVariantList remoteCursors() const;

    // ---- Native only ----
    // Where this controller keeps its identity: a settings file (INI) for
    // "sync/device_id" and the names, and the device key file. Empty texts
    // mean the application's settings store and "sync/device_key" in the
    // application data folder. Lets two devices live in one process.
    void setIdentityStorage(const QString& settingsFile, const QString& keyFile);
    QString keyFilePath() const;
    // The clock of the pairing window, presence receipt times and manifest
    // parts (ms since the epoch).
    void setClock(std::function<qint64()> clock);
    // The port startSync and startPairingListener listen on (47888 unless
    // set); tests use 0 for a port the system chooses.
    void setListenPort(quint16 port);
    // The port every controller made from now on starts with: a test that
    // drives controllers it does not make itself (the main window's) gives 0.
    static void setDefaultListenPort(quint16 port);
    network::SyncManager* syncManager() const { return m_syncManager; }
    SyncInboundCoordinator* inboundCoordinator() const;
    SyncOutboundCoordinator* outboundCoordinator() const;

    Q_INVOKABLE bool configure(const QString& workspaceId, const QString& deviceName);
    Q_INVOKABLE bool configureTransient(const QString& workspaceId, const QString& deviceName);
    Q_INVOKABLE bool configureTransientEphemeral(const QString& workspaceId, const QString& deviceName);
    Q_INVOKABLE bool saveIdentity(const QString& workspaceId, const QString& deviceName);
    Q_INVOKABLE void setWorkspaceName(const QString& workspaceName);
    Q_INVOKABLE void setDeviceName(const QString& deviceName);
    Q_INVOKABLE bool tryAutoStart(const QString& defaultDeviceName);
    Q_INVOKABLE bool startSync();
    Q_INVOKABLE bool startPairingListener(const QString& defaultDeviceName);
    Q_INVOKABLE void stopSync();
    Q_INVOKABLE void connectToPeer(const QString& deviceId, const QString& host, int port);
    Q_INVOKABLE void connectToHost(const QString& host);
    Q_INVOKABLE void connectToHostWithPort(const QString& host, int port);
    Q_INVOKABLE void pairToHostWithPort(const QString& host, int port);
    Q_INVOKABLE void sendPairingResponse(const QString& deviceId, bool accepted, const QString& reason,
                                         const QString& workspaceId);
    Q_INVOKABLE void approvePeer(const QString& deviceId, bool approved);
    Q_INVOKABLE int listeningPort() const;
    Q_INVOKABLE bool isPeerConnected(const QString& deviceId) const;
    Q_INVOKABLE void sendPageSnapshot(const QString& jsonPayload);
    Q_INVOKABLE void flushPendingIncomingSnapshots();
    Q_INVOKABLE void resetPendingIncomingSnapshots();
    Q_INVOKABLE void notifyLocalContentChanged();
    Q_INVOKABLE void requestManualSync();
    Q_INVOKABLE void flushPendingSend();
    Q_INVOKABLE void resetSyncSessionState();
    Q_INVOKABLE void sendPresence(const QString& pageId, int blockIndex, int cursorPos, bool autoSyncEnabled,
                                  const QString& titlePreview = QString());
    // The pairing code or passphrase: while one is set every connection
    // proves it before Hello. Empty clears it. Never logged or stored.
    Q_INVOKABLE void setPairingSecret(const QString& secret);
    // The static key (Base64) that the connected device filed under this id
    // presented; empty when it is not connected.
    Q_INVOKABLE QString peerPublicKey(const QString& deviceId) const;
    // The fingerprint of that key as the user compares it with the other
    // device's: eight groups of four hex digits; empty when not connected.
    Q_INVOKABLE QString peerKeyFingerprint(const QString& deviceId) const;
    // What the peer of this connection said about its installation while
    // pairing: {"deviceId", "deviceName", "publicKey"}; empty when nothing.
    Q_INVOKABLE QVariantMap pairingIdentity(const QString& peerId) const;

signals:
    void syncingChanged();
    void dataStoreChanged();
    void applyIncomingEnabledChanged();
    void applyingIncomingSnapshotsChanged();
    void localAutoSyncEnabledChanged();
    void pairingFlowActiveChanged();
    void pairingPayloadsAsSnapshotsChanged();
    void peerCountChanged();
    void peersChanged();
    void configuredChanged();
    void workspaceNameChanged();
    void deviceNameChanged();
    void discoveredPeersChanged();
    void peerDiscovered(QString deviceId, QString deviceName, QString workspaceId, QString host, int port);
    void peerConnected(QString deviceName);
    void peerDisconnected(QString deviceName);
    void peerHelloReceived(QString deviceId, QString deviceName, QString workspaceName, QString host, int port);
    void peerIdentityMismatch(QString expectedDeviceId, QString actualDeviceId, QString deviceName, QString host,
                              int port);
    void peerWorkspaceMismatch(QString deviceId, QString remoteWorkspaceId, QString localWorkspaceId,
                               QString deviceName, QString host, int port);
    void pairingRequestReceived(QString deviceId, QString deviceName, QString host, int port, QString workspaceId);
    void pairingResponseReceived(QString deviceId, bool accepted, QString reason, QString workspaceId);
    void peerApprovalRequired(QString deviceId, QString deviceName, QString host, int port);
    void pageSnapshotReceived(QString jsonPayload);
    void peerManifestReceived(QVariantMap manifest);
    void pageSnapshotReceivedPages(QVariantList pages);
    void blockSnapshotReceivedBlocks(QVariantList blocks);
    void deletedPageSnapshotReceivedPages(QVariantList deletedPages);
    void attachmentSnapshotReceivedAttachments(QVariantList attachments);
    void notebookSnapshotReceivedNotebooks(QVariantList notebooks);
    void deletedNotebookSnapshotReceivedNotebooks(QVariantList deletedNotebooks);
    void incomingSnapshotsApplied();
    void remotePresenceChanged();
    void error(QString message);
    // A device filed under a pinned id presented another key.
    void peerKeyMismatch(QString deviceId, QString deviceName, QString host, int port);
    // A connection failed to prove the pairing code.
    void pairingProofFailed(QString deviceId);
    // The peer of connection `peerId` named its installation while pairing.
    void pairingIdentityReceived(QString peerId, QString deviceId, QString deviceName);

private slots:
    void handleIncomingPageSnapshot(QByteArray payload, QJsonObject parsed);
    void handleIncomingPageSnapshot(QByteArray payload, QJsonObject parsed, vorn::Uuid peerId,
                                    QString peerDeviceName);
    // The store's pairedDevicesChanged, connected by name.
    void rebuildTrustedPeersSlot();
    // sendPageSnapshot over the UTF-8 bytes of the text.
    void sendPageSnapshotJson(const QByteArray& bytes);

private:
    struct PendingPairTarget {
        QString host;
        int port = 0;
        qint64 requestMs = 0;
        // The addresses the host denotes: the literal, or the lookup's result.
        QList<QHostAddress> addresses;
        bool resolved = false;
        int lookupId = -1;
        // Hellos that came before the lookup answered, handled when it does.
        struct Hello {
            Uuid peerId;
            QString host;
            int port = 0;
            qint64 atMs = 0;
        };
        QList<Hello> waiting;
    };

    struct ManifestCollection {
        QString manifestId;
        int parts = 0;
        qint64 startedMs = 0;
        QList<QVariantList> pageParts;
        QList<QVariantList> attachmentParts;
        QList<bool> received;
        int receivedCount = 0;
    };

    bool configureInternal(const QString& workspaceName, const QString& deviceName, bool persist,
                           bool useStoredDeviceId);
    std::unique_ptr<QSettings> settings() const;
    Uuid storedDeviceId(QSettings& settings) const;
    void persistSetting(const QString& key, const QString& value);
    // The installation's key pair from its key file (made on first use);
    // none, with `error` emitted, when the file cannot be read or written.
    std::optional<crypto::KeyPair> deviceKeyPair();
    qint64 nowMs() const;

    void connectManager();
    void rebuildTrustedPeers();
    // The device's stored endpoint ("host:port"), preferred or last seen, is this one.
    bool isStoredEndpoint(const QString& deviceId, const QString& endpoint) const;
    void watchStore();
    // What the connections' sockets still have to write.
    qint64 transportBacklog() const;
    void onPeerConnected(const Uuid& peerId);
    void onPeerDisconnected(const Uuid& peerId);
    void onPeerDiscovered(const network::PeerInfo& peer);
    void onPeerHello(const Uuid& peerId, const QString& deviceName, const QString& workspaceName, const QString& host,
                     int port);
    void onPresenceReceived(const Uuid& peerId, const QByteArray& payload);
    void upsertDiscovered(const QString& deviceId, const QString& deviceName, const QString& workspace,
                          const QString& host, int port);
    void pairingStepForHello(const Uuid& peerId, const QString& host, int port, qint64 atMs);
    void onPairTargetResolved(int lookupId, const QList<QHostAddress>& addresses);

    // A received snapshot in arrival order, parsed (`prepared`: its lists,
    // when it has pages) or not.
    void takeIncomingPageSnapshot(const QByteArray& payload, QJsonObject parsed, const vorn::Uuid& peerId,
                                  const QString& peerDeviceName, ParsedPageSnapshot* prepared);
    void dispatchParsedPageSnapshot(ParsedPageSnapshot snapshot);
    // A large content snapshot taken apart and applied a part at a time, so
    // that no parsed form of the whole exists; false when it is not one
    // (a manifest, no pages array) and the whole-payload path takes it.
    bool dispatchLargeSnapshot(const QByteArray& payload, const QString& remoteId, const QString& remoteName);
    // A manifest part: the whole manifest once every part is in, else none.
    std::optional<QVariantMap> collectManifestPart(const Uuid& peerId, const QJsonObject& parsed);
    void pruneManifestCollections();
    void handleManifest(const QVariantMap& manifest);
    void sendPairingIdentity();
    void takePairingIdentity(const QString& peerId, const QVariantMap& identity);
    const SyncPresence* newestPresence(Uuid* peerId = nullptr) const;
    void clearPresences(bool emitAlways);

    network::SyncManager* m_syncManager = nullptr;
    QThreadPool m_parsePool;
    // Received snapshots handed to m_parsePool and not yet taken back: later
    // ones follow them there, so all are taken in arrival order.
    int m_snapshotsOnWorker = 0;
    // Two frames are parsed at once; each is taken in its arrival turn, the
    // ones parsed ahead of it waiting here.
    void takeParsedInTurn();
    quint64 m_nextParseTurn = 0;
    quint64 m_nextTakenTurn = 0;
    std::map<quint64, std::function<void()>> m_parsedAhead;
    bool m_configured = false;
    QString m_workspaceName;
    QString m_deviceName;
    Uuid m_deviceId;
    QVariantList m_discoveredPeers;
    // When each listed device was last seen, beside m_discoveredPeers.
    QList<qint64> m_discoveredSeenMs;
    std::map<Uuid, SyncPresence> m_presences;
    QPointer<QObject> m_dataStore;
    QPointer<SyncInboundCoordinator> m_inbound;
    QPointer<SyncOutboundCoordinator> m_outbound;
    bool m_applyIncomingEnabled = true;
    bool m_localAutoSyncEnabled = true;
    bool m_pairingFlowActive = false;
    std::optional<PendingPairTarget> m_pendingPairTarget;

    QString m_settingsFile;
    QString m_keyFile;
    std::optional<crypto::KeyPair> m_deviceKey;
    std::function<qint64()> m_clock;
    quint16 m_listenPort;
    QMetaObject::Connection m_storeWatch;
    QMetaObject::Connection m_storeReadyWatch;
    // Where discovery datagrams last placed each device ("host:port").
    QHash<QString, QString> m_datagramEndpoints;
    QHash<QString, QVariantMap> m_pairingIdentities;
    std::map<Uuid, ManifestCollection> m_manifestCollections;
    QTimer m_manifestPruneTimer;
};

} // namespace vorn::ui
