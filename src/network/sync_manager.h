#pragma once
// The peer connections of one device: listener, outgoing and incoming
// connections, Hello, trust and key pins, the pairing proof, message dispatch,
// fan-out, discovery-driven connection and an in-process loopback mode.

#include "discovery.h"
#include "discovery_datagram.h"
#include "noise_session.h"
#include "pairing.h"
#include "transport.h"
#include "uuid.h"

#include <QByteArray>

#include <span>
#include <QHostAddress>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class QTcpSocket;

namespace vorn::network {

class LoopbackSyncTransport;

// Workspace comparison key: white space simplified, lower case.
QString normalize_workspace_name(const QString& name);

// The 8-byte informational fingerprint of a public key that discovery announces.
std::vector<uint8_t> public_key_fingerprint(const crypto::Key32& publicKey);

struct PeerConnection {
    std::unique_ptr<Connection, void (*)(Connection*)> connection{nullptr, [](Connection* c) {
                                                                      if (c)
                                                                          c->deleteLater();
                                                                  }};
    bool initiatedByUs = false;
    bool helloReceived = false;
    bool approved = false;
    bool identityUnknown = false;
    bool pairingBootstrap = false;
    QString deviceName;
    QHostAddress address;
    quint16 port = 0;
    // A PairingRequest went out on this entry and its answer is still due.
    bool pairingResponsePending = false;
    // The pairing proof of this connection while it runs, and whether it succeeded.
    std::unique_ptr<crypto::PairingProof> proof;
    bool proofSentTag = false;
    bool proofVerified = false;
    // Dialled at an address only a discovery datagram gave, which anyone on
    // the network can send: a mismatch there is no sign of a reset device.
    bool endpointFromDiscovery = false;
};

class SyncManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool syncing READ isSyncing NOTIFY syncingChanged)
    Q_PROPERTY(int connectedPeerCount READ connectedPeerCount NOTIFY peersChanged)
public:
    // Entries at most that may wait for their Hello; further sockets are closed.
    static constexpr int maxEntriesWithoutHello = 32;
    // Largest PagesSnapshot read from a peer that is not approved (only pairing forms matter there).
    static constexpr qsizetype maxUnapprovedSnapshotBytes = 64 * 1024;
    // PagesSnapshots from this size on are handed on unparsed: their
    // receiver takes them apart a part at a time.
    static constexpr qsizetype largeSnapshotBytes = 1024 * 1024;
    // PagesSnapshots under this size are parsed here, for the pairing forms
    // among them (small by their making, with no pages); larger ones are
    // parsed by their receiver, off the thread that applies them.
    static constexpr qsizetype parsedSnapshotBytes = 64 * 1024;
    // Failed pairing proofs after which the secret is forgotten.
    static constexpr int maxPairingProofFailures = 5;
    // Peers whose Hello was accepted but who are not approved: at most this
    // many at once, each for at most approvalTimeoutMs.
    static constexpr int maxPeersAwaitingApproval = 16;
    static constexpr int defaultApprovalTimeoutMs = 120000;

    explicit SyncManager(QObject* parent = nullptr);
    ~SyncManager() override;

    void initialize(const crypto::KeyPair& keyPair, const QString& workspaceName, const QString& deviceName,
                    const Uuid& deviceId);

    Q_INVOKABLE bool start(uint16_t port = 0);
    Q_INVOKABLE void stop();
    Q_INVOKABLE void connectToPeer(const vorn::Uuid& device_id);
    Q_INVOKABLE void disconnectFromPeer(const vorn::Uuid& deviceId);

    void connectToEndpoint(const Uuid& deviceId, const QString& host, quint16 port, bool identityUnknown,
                           bool pairingBootstrap);
    void connectToEndpoint(const Uuid& deviceId, const QHostAddress& address, quint16 port, bool identityUnknown,
                           bool pairingBootstrap);

    // The outgoing connection just opened to this id dials an address that
    // only a discovery datagram gave.
    void markEndpointFromDiscovery(const Uuid& deviceId);

    void setTrustedPeerIds(const std::set<Uuid>& ids);
    // Pins the static public key (32 bytes) of trusted ids; a pinned id must present it.
    void setTrustedPeerKeys(const std::map<Uuid, QByteArray>& keys);
    bool isTrustedPeer(const Uuid& deviceId) const { return m_trustedPeerIds.count(deviceId) > 0; }
    // The static key the peer filed under this id presented, empty without one.
    QByteArray peerStaticKey(const Uuid& deviceId) const;

    // While a secret is set, every connection proves it (CPace) before Hello.
    // An empty text leaves pairing mode.
    void setPairingSecret(const QString& secret);
    bool pairingSecretAvailable() const { return !m_pairingSecret.isEmpty(); }
    // On: every PagesSnapshot of a connection that proved the pairing
    // secret is an ordinary snapshot, never a pairing request or response
    // (two pairing dialogs exchange proposals in that shape).
    void setPairingPayloadsAsSnapshots(bool on) { m_pairingPayloadsAsSnapshots = on; }
    bool pairingPayloadsAsSnapshots() const { return m_pairingPayloadsAsSnapshots; }

    bool isPeerConnected(const Uuid& deviceId) const;
    // The last attempt at this address failed and was logged, and the peer
    // has not been reached since: a retry there is no news.
    bool failureLogged(const Uuid& deviceId, const QString& host, quint16 port) const;
    int connectedPeerCount() const;
    quint16 listeningPort() const { return m_server->port(); }
    bool isSyncing() const { return m_syncing; }
    const Uuid& localDeviceId() const { return m_deviceId; }
    QString localDeviceName() const { return m_deviceName; }

    void approvePeer(const Uuid& deviceId, bool approved);

    // The payload is sealed straight from the caller's bytes.
    void sendPageSnapshot(std::span<const uint8_t> payload);
    void sendPresenceUpdate(const std::vector<uint8_t>& payload);
    void sendPairingRequest(const Uuid& deviceId, const QString& workspace);
    void sendPairingResponse(const Uuid& deviceId, bool accepted, const QString& reason, const QString& workspace);

    void attachLoopbackTransport(LoopbackSyncTransport* transport);
    Q_INVOKABLE void receiveLoopbackPeerConnected(const vorn::Uuid& deviceId);
    void receiveLoopbackMessage(const Uuid& fromId, const QString& fromName, MessageType type,
                                const std::vector<uint8_t>& payload);

    // Test seams: shorter authentication deadlines than the application's 10 s each.
    void setAuthenticationTimeouts(int handshakeMs, int helloMs);
    // Test seam: a shorter wait for approval than the application's 120 s.
    void setApprovalTimeout(int milliseconds) { m_approvalTimeoutMs = milliseconds; }
    // The connection filed under this id, or null (tests look at its buffers).
    const Connection* peerConnection(const Uuid& deviceId) const;
    DiscoveryService* discoveryService() const { return m_discovery; }

signals:
    void syncingChanged();
    void peersChanged();
    void peerConnected(vorn::Uuid device_id);
    void peerDisconnected(vorn::Uuid device_id);
    void peerDiscovered(vorn::network::PeerInfo peer);
    void peerHelloReceived(vorn::Uuid device_id, QString device_name, QString workspace_name, QString host,
                           uint16_t port);
    void peerIdentityMismatch(vorn::Uuid expected_device_id, vorn::Uuid actual_device_id, QString device_name,
                              QString host, uint16_t port);
    void peerWorkspaceMismatch(vorn::Uuid device_id, QString remote_workspace_name, QString local_workspace_name,
                               QString device_name, QString host, uint16_t port);
    void peerApprovalRequired(vorn::Uuid device_id, QString device_name, QString host, uint16_t port);
    void pairingRequestReceived(vorn::Uuid device_id, QString device_name, QString host, uint16_t port,
                                QString workspace_name);
    void pairingResponseReceived(vorn::Uuid device_id, bool accepted, QString reason, QString workspace_name);
    void pageSnapshotReceived(QByteArray payload, QJsonObject parsed, vorn::Uuid peer_id, QString peer_device_name);
    void presenceReceived(vorn::Uuid peer_id, QByteArray payload);
    void error(QString message);
    void peerKeyMismatch(vorn::Uuid device_id, QString device_name, QString host, uint16_t port);
    void pairingProofFailed(vorn::Uuid device_id);

public slots:
    void onPeerDiscovered(vorn::network::PeerInfo peer);
    void onPeerLost(vorn::Uuid device_id);
    void onNewConnection(QTcpSocket* socket);
    void onConnectionConnected();
    void onConnectionDisconnected();
    void onConnectionStateChanged(vorn::network::Connection::State state);
    void onMessageReceived(vorn::network::MessageType type, const std::vector<uint8_t>& payload);

private:
    using EntryMap = std::map<Uuid, std::unique_ptr<PeerConnection>>;

    void setupConnection(PeerConnection& entry);
    EntryMap::iterator findEntry(const Connection* connection);
    QString debugPeerName(const Uuid& key) const;
    void placeEntry(const Uuid& key, std::unique_ptr<PeerConnection> entry);
    void dropEntry(const Uuid& key, bool withDiagnostic);
    int entriesWithoutHello() const;
    int entriesAwaitingApproval() const;
    void armHelloDeadline(Connection& connection);
    void armApprovalDeadline(Connection& connection);
    // Approved peers may send frames of any allowed size; until then only
    // what the Hello, the pairing proof and the pairing messages need is buffered.
    static void applyFrameLimit(PeerConnection& entry);

    void sendHello(Connection& connection) const;
    void handleHello(Connection& connection, const std::vector<uint8_t>& payload);
    bool settleDuplicate(const Uuid& entryKey, const Uuid& remoteId);
    void handlePagesSnapshot(const Uuid& key, const std::vector<uint8_t>& payload);
    void handlePresence(const Uuid& key, const std::vector<uint8_t>& payload);

    void startPairingProof(const Uuid& key, PeerConnection& entry);
    void handlePairingExchange(const Uuid& key, PeerConnection& entry, const std::vector<uint8_t>& payload);
    void handlePairingConfirm(const Uuid& key, PeerConnection& entry, const std::vector<uint8_t>& payload);
    void failPairingProof(const Uuid& key, PeerConnection& entry, const char* reason);
    void forgetPairingSecret();

    bool startDiscovery();
    void stopDiscovery();

    DiscoveryService* m_discovery = nullptr;
    TransportServer* m_server = nullptr;
    EntryMap m_peerConnections;
    crypto::KeyPair m_keyPair;
    QString m_workspaceName;
    Uuid m_deviceId;
    QString m_deviceName;
    bool m_syncing = false;
    bool m_stopping = false;
    std::set<Uuid> m_autoConnectPeerIds;
    // Per peer, the address ("host:port") of the failure last logged: an
    // unreachable peer is dialled again every few seconds, and its failure
    // is logged when it begins or moves to another address.
    std::map<Uuid, QString> m_loggedFailures;
    std::set<Uuid> m_trustedPeerIds;
    std::map<Uuid, crypto::Key32> m_pinnedKeys;
    bool m_pairingProofRequired = false;
    bool m_pairingPayloadsAsSnapshots = false;
    QByteArray m_pairingSecret;
    int m_pairingProofFailures = 0;
    int m_handshakeTimeoutMs = 10000;
    int m_helloTimeoutMs = 10000;
    int m_approvalTimeoutMs = defaultApprovalTimeoutMs;

    LoopbackSyncTransport* m_loopback = nullptr;
    std::set<Uuid> m_loopbackPeerIds;
};

} // namespace vorn::network
