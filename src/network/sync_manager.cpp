/*
 * Runs the peer connections of a device: it dials and accepts them, learns who is behind them,
 * decides on approval and hands snapshots and presence to the application through signals. Entries
 * live in m_peerConnections, under the dialled id or a random one until a Hello names the peer. A
 * connection passes from the Noise handshake through the pairing proof, when one is required, to
 * the Hello and then to approval. Where work goes on after a direct signal, the entry is looked up
 * again, since a receiver may have removed it. An attached loopback transport bypasses sockets and
 * these steps.
 */
#include "sync_manager.h"

#include "loopback_sync_transport.h"
#include "sync_log.h"
#include "sync_trace.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QMetaObject>
#include <QTcpSocket>
#include <QTimer>

#include <sodium.h>

#include <algorithm>

namespace vorn::network {

namespace {

QString id_text(const Uuid& id)
{
    return QString::fromStdString(id.to_string());
}

// Returns the object, or nothing for malformed JSON and for valid JSON whose top level is
// something else, such as an array. In that second case the reported error is still NoError, so a
// caller that prints it has to tell the two apart.
std::optional<QJsonObject> parse_object(const std::vector<uint8_t>& bytes, QJsonParseError* error)
{
    QJsonParseError local{};
    // fromRawData wraps the vector without copying it. That holds here because the bytes outlive
    // the parse, and the document keeps its own data afterwards.
    const QJsonDocument doc = QJsonDocument::fromJson(
        QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())), &local);
    if (error)
        *error = local;
    if (local.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

std::vector<uint8_t> to_bytes(const QByteArray& text)
{
    return std::vector<uint8_t>(text.constBegin(), text.constEnd());
}

QByteArray key_bytes(const crypto::Key32& key)
{
    return QByteArray(reinterpret_cast<const char*>(key.data()), qsizetype(key.size()));
}

// Posts peerConnected to the event loop instead of emitting it inside the Hello or approval
// handling, so receivers run when the entry is settled. The manager is the context object, so a
// call still pending when it is destroyed is discarded.
void emit_peer_connected_later(SyncManager* manager, const Uuid& deviceId)
{
    QMetaObject::invokeMethod(
        manager, [manager, deviceId] { emit manager->peerConnected(deviceId); }, Qt::QueuedConnection);
}

enum class PairingForm { None, Request, Response };

// What a snapshot means for pairing. With form None the other fields may be filled from the object
// but carry no pairing meaning; workspace is set for a request or a response.
struct PairingRecognition {
    PairingForm form = PairingForm::None;
    QString workspace;
    bool rejected = false;
    QString reason;
    QString deviceName;
};

// Tells pairing messages from page snapshots, which share one message type. Without pages, a
// locked decision or a rejection makes a Response, and a bare proposal makes a Request. For
// example, a proposal of Home with an empty page list is a Request for Home, the same with
// workspaceDecisionLocked true is a Response, and with one page in the list it is neither.
PairingRecognition recognize_pairing(const QJsonObject& object)
{
    PairingRecognition r;
    const QString proposal = object.value(QStringLiteral("workspaceProposal")).toString().trimmed();
    const QJsonValue lockedValue = object.value(QStringLiteral("workspaceDecisionLocked"));
    const bool locked = lockedValue.isBool() && lockedValue.toBool();
    const QJsonValue rejectedValue = object.value(QStringLiteral("pairingRejected"));
    r.rejected = rejectedValue.isBool() && rejectedValue.toBool();
    r.reason = object.value(QStringLiteral("pairingRejectReason")).toString();
    r.deviceName = object.value(QStringLiteral("deviceName")).toString();
    const QJsonValue pages = object.value(QStringLiteral("pages"));
    const bool noPages = !pages.isArray() || pages.toArray().isEmpty();
    // This test must come before the one for a request: responses carry a proposal too and would
    // otherwise be taken for new requests.
    if (noPages && (locked || r.rejected)) {
        r.form = PairingForm::Response;
        // A response without a proposal still names its workspace through workspaceId.
        r.workspace = proposal.isEmpty() ? object.value(QStringLiteral("workspaceId")).toString().trimmed() : proposal;
    } else if (noPages && !proposal.isEmpty()) {
        r.form = PairingForm::Request;
        r.workspace = proposal;
    }
    return r;
}

// Builds the counterpart of recognize_pairing(): an empty snapshot whose flags carry the meaning.
// A request has a proposal and no lock, an accepted response has the lock set, and a rejected one
// has pairingRejected with its reason. The page list must stay empty, or the receiver treats the
// message as an ordinary snapshot.
QByteArray pairing_message(const QString& deviceName, const QString& workspace, bool response, bool accepted,
                           const QString& reason)
{
    QJsonObject o;
    o.insert(QStringLiteral("attachments"), QJsonArray());
    o.insert(QStringLiteral("deletedNotebooks"), QJsonArray());
    o.insert(QStringLiteral("deletedPages"), QJsonArray());
    o.insert(QStringLiteral("deviceName"), deviceName);
    o.insert(QStringLiteral("full"), false);
    o.insert(QStringLiteral("notebooks"), QJsonArray());
    o.insert(QStringLiteral("pages"), QJsonArray());
    if (response && !accepted) {
        o.insert(QStringLiteral("pairingRejectReason"), reason);
        o.insert(QStringLiteral("pairingRejected"), true);
    }
    o.insert(QStringLiteral("v"), 3);
    o.insert(QStringLiteral("workspaceDecisionLocked"), response && accepted);
    o.insert(QStringLiteral("workspaceId"), workspace.trimmed());
    o.insert(QStringLiteral("workspaceProposal"), workspace.trimmed());
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Ranks two connections to the same peer for settleDuplicate(); the higher one survives.
// Connecting at 2 loses to Handshaking or Connected at 3, and a missing connection counts as 0
// like a disconnected one.
int connection_score(const Connection* connection)
{
    if (!connection)
        return 0;
    switch (connection->state()) {
    case Connection::State::Connecting: return 2;
    // A handshaking connection already reached the peer: it ranks with a
    // connected one, so both devices pick the same survivor while their
    // handshakes finish at slightly different moments.
    case Connection::State::Handshaking: return 3;
    case Connection::State::Connected: return 3;
    case Connection::State::Failed: return 1;
    case Connection::State::Disconnected: return 0;
    }
    return 0;
}

// Guards against a second dial to the same peer. Entries with a failed, disconnected or absent
// connection do not count, so a new attempt may replace them.
bool is_active(const Connection* connection)
{
    if (!connection)
        return false;
    const auto s = connection->state();
    return s == Connection::State::Connecting || s == Connection::State::Handshaking || s == Connection::State::Connected;
}

} // namespace

// The form in which workspace names are compared: outer whitespace is removed, inner runs become
// one space and case is dropped. " My   Notes " and "my notes" are therefore one workspace, while
// an all-blank name becomes empty, which means that no workspace is set.
QString normalize_workspace_name(const QString& name)
{
    return name.simplified().toLower();
}

// Compresses the 32-byte key to 8 bytes for the discovery announcement. A key byte is XORed into
// its slot and added to the following slot modulo 256: with 5 and 3 as the first two bytes, slot 0
// becomes 5, slot 1 goes from 5 to 6, and slot 2 becomes 3. The identity checks in handleHello()
// compare the full key, not this value.
std::vector<uint8_t> public_key_fingerprint(const crypto::Key32& publicKey)
{
    std::vector<uint8_t> f(8, 0);
    for (std::size_t j = 0; j < publicKey.size(); ++j) {
        const uint8_t b = publicKey[j];
        f[j % 8] = static_cast<uint8_t>(f[j % 8] ^ b);
        f[(j + 1) % 8] = static_cast<uint8_t>((f[(j + 1) % 8] + b) & 0xff);
    }
    return f;
}

SyncManager::SyncManager(QObject* parent)
    : QObject(parent), m_discovery(new DiscoveryService(this)), m_server(new TransportServer(this))
{
    // A new and an updated listing go to the same slot, so a peer that changes its workspace name
    // or address gets another chance to be dialled.
    connect(m_discovery, &DiscoveryService::peerDiscovered, this, &SyncManager::onPeerDiscovered);
    connect(m_discovery, &DiscoveryService::peerUpdated, this, &SyncManager::onPeerDiscovered);
    connect(m_discovery, &DiscoveryService::peerLost, this, &SyncManager::onPeerLost);
    connect(m_server, &TransportServer::newConnection, this, &SyncManager::onNewConnection);
}

SyncManager::~SyncManager()
{
    // Detaching comes first so that the transport no longer holds this manager while it is being
    // taken down.
    if (m_loopback)
        m_loopback->detach(m_deviceId);
    stop();
    // stop() returns early when syncing is off, yet connections may have been opened without
    // start(); this clears them in that case too.
    m_peerConnections.clear();
    sodium_memzero(m_pairingSecret.data(), size_t(m_pairingSecret.size()));
    sodium_memzero(&m_keyPair, sizeof m_keyPair);
}

void SyncManager::initialize(const crypto::KeyPair& keyPair, const QString& workspaceName, const QString& deviceName,
                             const Uuid& deviceId)
{
    m_keyPair = keyPair;
    m_workspaceName = workspaceName.trimmed();
    m_deviceName = deviceName;
    // A nil id asks for a fresh random one. The caller has to supply a stored id if peers are to
    // recognise the device after a restart, because trust and pinned keys are filed by id.
    m_deviceId = deviceId.is_nil() ? Uuid::generate() : deviceId;
    if (m_loopback)
        m_loopback->attach(m_deviceId, m_deviceName, this);
}

// The values are read when a connection is set up or its Hello timer is armed, so timers already
// running keep their old length.
void SyncManager::setAuthenticationTimeouts(int handshakeMs, int helloMs)
{
    m_handshakeTimeoutMs = handshakeMs;
    m_helloTimeoutMs = helloMs;
}

// Brings up the listener and then discovery, and reports success when syncing is already on. The
// order matters: the announcement carries the port that the listener really got. If discovery
// cannot start, the listener is closed again, so a failed start leaves nothing running.
bool SyncManager::start(uint16_t port)
{
    if (m_syncing)
        return true;
    // A loopback transport replaces the network: neither the listener nor discovery is started.
    if (m_loopback) {
        m_loopback->attach(m_deviceId, m_deviceName, this);
        m_syncing = true;
        emit syncingChanged();
        return true;
    }
    auto bound = m_server->listen(port);
    // When the wanted port cannot be bound, a second attempt with port 0 leaves the choice to the
    // system. Peers can still find the device, since both the announcement and the Hello give the
    // actual port.
    if (bound.is_err() && port != 0)
        bound = m_server->listen(0);
    if (bound.is_err()) {
        emit error(QString::fromStdString(bound.unwrap_err().message));
        return false;
    }
    if (debug_sync_enabled())
        qInfo() << "SYNC: listen port=" << bound.unwrap() << "device_id=" << id_text(m_deviceId)
                << "workspace_name=" << m_workspaceName;
    if (!startDiscovery()) {
        m_server->close();
        return false;
    }
    m_syncing = true;
    emit syncingChanged();
    return true;
}

// Closes the connections, forgets the session's bookkeeping and ends discovery and listening.
// Receivers get one peersChanged at the end and no peerDisconnected for the single peers. Trusted
// ids, pinned keys and the pairing secret are kept for the next start().
void SyncManager::stop()
{
    if (!m_syncing)
        return;
    // While this is set, onConnectionDisconnected() and the failure handler leave the map alone.
    // Without it, a disconnect below could erase the entry that the loop stands on.
    m_stopping = true;
    if (debug_sync_enabled())
        qInfo() << "SYNC: stop";
    for (auto& [key, entry] : m_peerConnections) {
        if (entry->connection) {
            Connection* connection = entry->connection.get();
            connection->disconnect();
            entry->connection.reset();
        }
    }
    m_peerConnections.clear();
    m_autoConnectPeerIds.clear();
    m_loggedFailures.clear();
    m_loopbackPeerIds.clear();
    stopDiscovery();
    m_server->close();
    m_stopping = false;
    m_syncing = false;
    emit syncingChanged();
    emit peersChanged();
}

// Announces this device and looks for others. Discovery that is switched off by the environment,
// or a device without a workspace name, counts as success, so such a device still listens and can
// dial an endpoint given to it.
bool SyncManager::startDiscovery()
{
    if (qEnvironmentVariableIsSet("VORN_SYNC_DISABLE_DISCOVERY"))
        return true;
    if (normalize_workspace_name(m_workspaceName).isEmpty())
        return true;
    ServiceInfo info;
    info.device_id = m_deviceId;
    info.device_name = m_deviceName;
    info.port = m_server->port();
    info.public_key_fingerprint = public_key_fingerprint(m_keyPair.public_key);
    info.workspace_name = m_workspaceName;
    info.protocol_version = 1;
    if (!m_discovery->startAdvertising(info))
        return false;
    if (!m_discovery->startBrowsing()) {
        // Browsing failed, so the announcement is withdrawn: advertising must not outlive a start
        // that reports failure.
        m_discovery->stopAdvertising();
        return false;
    }
    return true;
}

void SyncManager::stopDiscovery()
{
    m_discovery->stopBrowsing();
    m_discovery->stopAdvertising();
}

QString SyncManager::debugPeerName(const Uuid& key) const
{
    auto it = m_peerConnections.find(key);
    if (it == m_peerConnections.end() || !it->second)
        return QStringLiteral("<unknown>");
    const QString name = it->second->deviceName.trimmed();
    return name.isEmpty() ? id_text(key) : name;
}

// Finds the entry by its connection, not by its id, because an entry may be filed under a random
// key and moved when the Hello arrives. A null or unfiled connection gives end(), which the
// handlers take as a signal from a connection already dropped.
SyncManager::EntryMap::iterator SyncManager::findEntry(const Connection* connection)
{
    if (!connection)
        return m_peerConnections.end();
    return std::find_if(m_peerConnections.begin(), m_peerConnections.end(),
                        [&](const auto& kv) { return kv.second && kv.second->connection.get() == connection; });
}

// Counts peers that have introduced themselves and still wait for a decision. handleHello() asks
// before it marks the new entry, so the newcomer is not part of the number compared with the
// limit.
int SyncManager::entriesAwaitingApproval() const
{
    return int(std::count_if(m_peerConnections.begin(), m_peerConnections.end(),
                             [](const auto& kv) { return kv.second->helloReceived && !kv.second->approved; }));
}

// Sets how large a buffered frame may get according to the entry's standing. Until the peer is
// both named and approved, the limit is the small snapshot size plus the cipher tag, which leaves
// room for pairing messages. It must be called again whenever approved changes, or an approved
// peer would stay at the small limit.
void SyncManager::applyFrameLimit(PeerConnection& entry)
{
    if (!entry.connection)
        return;
    entry.connection->setBufferedFrameLimit(entry.approved && entry.helloReceived
                                                ? maxFramePayload
                                                : uint32_t(maxUnapprovedSnapshotBytes) + frameTagBytes);
}

const Connection* SyncManager::peerConnection(const Uuid& deviceId) const
{
    auto it = m_peerConnections.find(deviceId);
    return it == m_peerConnections.end() ? nullptr : it->second->connection.get();
}

// Counts entries still without a Hello, outgoing dials included; onNewConnection() uses the number
// to bound how many sockets can wait unidentified.
int SyncManager::entriesWithoutHello() const
{
    return int(std::count_if(m_peerConnections.begin(), m_peerConnections.end(),
                             [](const auto& kv) { return !kv.second->helloReceived; }));
}

void SyncManager::placeEntry(const Uuid& key, std::unique_ptr<PeerConnection> entry)
{
    // An older entry under the key (absent, disconnected or failed connection) is replaced;
    // its connection goes by deferred deletion with the record.
    m_peerConnections[key] = std::move(entry);
}

// Prepares a connection before it is dialled or accepted, so that the timeout and the frame limit
// hold from its first byte and no early signal is missed.
void SyncManager::setupConnection(PeerConnection& entry)
{
    Connection* c = entry.connection.get();
    c->setHandshakeTimeout(m_handshakeTimeoutMs);
    applyFrameLimit(entry);
    connect(c, &Connection::connected, this, &SyncManager::onConnectionConnected);
    connect(c, &Connection::disconnected, this, &SyncManager::onConnectionDisconnected);
    connect(c, &Connection::stateChanged, this, &SyncManager::onConnectionStateChanged);
    connect(c, &Connection::messageReceived, this, &SyncManager::onMessageReceived);
    connect(c, &Connection::error, this, &SyncManager::error);
}

// Dials an endpoint by host name. A nil id or blank host is reported as an error, while the own id
// and a peer with an active connection are passed over silently. identityUnknown says that the id
// is a placeholder which the Hello may replace; pairingBootstrap keeps the peer from being
// approved automatically.
void SyncManager::connectToEndpoint(const Uuid& deviceId, const QString& host, quint16 port, bool identityUnknown,
                                    bool pairingBootstrap)
{
    if (deviceId.is_nil()) {
        emit error(QStringLiteral("Invalid peer device ID"));
        return;
    }
    if (deviceId == m_deviceId)
        return;
    if (host.trimmed().isEmpty()) {
        emit error(QStringLiteral("Invalid peer host"));
        return;
    }
    if (debug_sync_enabled())
        qInfo() << "SYNC: connectToEndpoint(hostname) device_id=" << id_text(deviceId) << "host=" << host << "port=" << port;
    auto existing = m_peerConnections.find(deviceId);
    if (existing != m_peerConnections.end() && is_active(existing->second->connection.get()))
        return;
    auto entry = std::make_unique<PeerConnection>();
    entry->initiatedByUs = true;
    entry->identityUnknown = identityUnknown;
    entry->pairingBootstrap = pairingBootstrap;
    entry->connection.reset(new Connection(this));
    setupConnection(*entry);
    Connection* connection = entry->connection.get();
    // The entry is filed before dialling because the signal handlers find it through the map; a
    // signal raised during the dial would otherwise be ignored.
    placeEntry(deviceId, std::move(entry));
    connection->connectToPeer(host.trimmed(), port, m_keyPair);
}

// The variant for a known address. It applies the same rules as the host name variant, apart from
// the check for a blank host.
void SyncManager::connectToEndpoint(const Uuid& deviceId, const QHostAddress& address, quint16 port,
                                    bool identityUnknown, bool pairingBootstrap)
{
    if (deviceId.is_nil()) {
        emit error(QStringLiteral("Invalid peer device ID"));
        return;
    }
    if (deviceId == m_deviceId)
        return;
    if (debug_sync_enabled())
        qInfo() << "SYNC: connectToEndpoint device_id=" << id_text(deviceId) << "host=" << address.toString()
                << "port=" << port;
    auto existing = m_peerConnections.find(deviceId);
    if (existing != m_peerConnections.end() && is_active(existing->second->connection.get()))
        return;
    // The new record replaces an inactive one under this id, so approval, proof and Hello flags
    // start afresh with the new connection.
    auto entry = std::make_unique<PeerConnection>();
    entry->initiatedByUs = true;
    entry->identityUnknown = identityUnknown;
    entry->pairingBootstrap = pairingBootstrap;
    entry->connection.reset(new Connection(this));
    setupConnection(*entry);
    Connection* connection = entry->connection.get();
    placeEntry(deviceId, std::move(entry));
    connection->connectToPeer(address, port, m_keyPair);
}

// Takes in an accepted socket. The manager owns the socket's fate here: it is either handed to a
// connection or aborted and deleted.
void SyncManager::onNewConnection(QTcpSocket* socket)
{
    if (debug_sync_enabled())
        qInfo() << "SYNC: incoming connection from"
                << (socket ? normalize_peer_address(socket->peerAddress()).toString() : QStringLiteral("<null>"))
                << (socket ? socket->peerPort() : 0);
    if (!socket)
        return;
    // The check comes before an entry and its handshake state are created, so a flood of silent
    // sockets costs little. With the limit reached, the next socket is refused until an older
    // entry sends its Hello or goes away.
    if (entriesWithoutHello() >= maxEntriesWithoutHello) {
        qWarning() << "SYNC: too many connections without Hello; closing incoming"
                   << normalize_peer_address(socket->peerAddress()).toString() << socket->peerPort();
        socket->abort();
        socket->deleteLater();
        return;
    }
    auto entry = std::make_unique<PeerConnection>();
    entry->identityUnknown = true;
    entry->connection.reset(new Connection(this));
    setupConnection(*entry);
    Connection* connection = entry->connection.get();
    // The peer has not said who it is, so the entry gets a random temporary key; handleHello()
    // files it under the real id later.
    placeEntry(Uuid::generate(), std::move(entry));
    connection->acceptConnection(socket, m_keyPair);
}

// Starts the time limit for the Hello once the channel is up. The timer's context is the
// connection, so it dies with it, and the entry is looked up at expiry because its key may have
// changed meanwhile.
void SyncManager::armHelloDeadline(Connection& connection)
{
    // An authenticated channel that never says who it is must not hold an entry.
    QTimer::singleShot(m_helloTimeoutMs, &connection, [this, conn = &connection] {
        auto it = findEntry(conn);
        if (it == m_peerConnections.end() || it->second->helloReceived)
            return;
        const Uuid key = it->first;
        // In pairing mode, silence counts as a failed proof and so uses up one of the permitted
        // attempts, instead of being a plain timeout.
        if (m_pairingProofRequired && !it->second->proofVerified) {
            failPairingProof(key, *it->second, "no proof in time");
            return;
        }
        qInfo() << "SYNC: no Hello in time; disconnecting peer_id=" << id_text(key);
        dropEntry(key, false);
    });
}

// Starts the time limit for a decision on a named peer. An approval in the meantime makes the
// expiry do nothing, so the timer needs no cancelling.
void SyncManager::armApprovalDeadline(Connection& connection)
{
    // A peer nobody approves must not hold its connection and buffers for good.
    QTimer::singleShot(m_approvalTimeoutMs, &connection, [this, conn = &connection] {
        auto it = findEntry(conn);
        if (it == m_peerConnections.end() || it->second->approved)
            return;
        const Uuid key = it->first;
        qInfo() << "SYNC: not approved in time; disconnecting peer_id=" << id_text(key);
        dropEntry(key, false);
    });
}

// Runs when the Noise handshake is complete. In pairing mode the proof goes first and the Hello
// waits until handlePairingConfirm() has verified the peer; otherwise the Hello is sent at once.
void SyncManager::onConnectionConnected()
{
    auto* connection = qobject_cast<Connection*>(sender());
    auto it = findEntry(connection);
    if (it == m_peerConnections.end())
        return;
    const Uuid key = it->first;
    armHelloDeadline(*connection);
    // Reaching the peer ends the series of failures, so a later failure at the same endpoint is
    // logged as a warning again.
    m_loggedFailures.erase(key);
    if (m_pairingProofRequired)
        startPairingProof(key, *it->second);
    else
        sendHello(*connection);
}

// Handles a connection that ended by itself or through a direct disconnect(). When dropEntry()
// started the ending, the entry is already gone and the lookup fails, which keeps peerDisconnected
// from being sent twice.
void SyncManager::onConnectionDisconnected()
{
    if (m_stopping)
        return;
    auto* connection = qobject_cast<Connection*>(sender());
    auto it = findEntry(connection);
    if (it == m_peerConnections.end())
        return;
    const Uuid key = it->first;
    if (debug_sync_enabled())
        qInfo() << "SYNC: disconnected peer_id=" << id_text(key);
    m_peerConnections.erase(it);
    // With the id out of the set, the next discovery listing of this peer dials it again.
    m_autoConnectPeerIds.erase(key);
    emit peerDisconnected(key);
    emit peersChanged();
}

// Acts on failures alone; other states are merely logged. It reports the endpoint, removes the
// entry and frees the id for another automatic dial.
void SyncManager::onConnectionStateChanged(Connection::State state)
{
    auto* connection = qobject_cast<Connection*>(sender());
    if (debug_sync_enabled())
        qInfo() << "SYNC: connection stateChanged state=" << int(state) << "endpoint="
                << (connection ? connection->peerAddress().toString() : QStringLiteral("<null>"))
                << "port=" << (connection ? connection->peerPort() : 0);
    if (state != Connection::State::Failed || m_stopping)
        return;
    auto it = findEntry(connection);
    if (it == m_peerConnections.end())
        return;
    const Uuid key = it->first;
    // A socket that never connected has no peer address: the address dialled is the one tried.
    const bool known = !connection->peerAddress().isNull();
    const QString host = known ? connection->peerAddress().toString() : connection->endpointHost();
    const quint16 port = known ? connection->peerPort() : connection->endpointPort();
    const QString endpoint = QStringLiteral("%1:%2").arg(host).arg(port);
    auto logged = m_loggedFailures.find(key);
    // A peer that stays away is retried again and again: the warning appears once per endpoint,
    // and repeats go to the debug log. A failure at a different address or port warns anew.
    if (logged == m_loggedFailures.end() || logged->second != endpoint) {
        qWarning() << "SYNC: connection failed peer_id=" << id_text(key) << "endpoint=" << host << "port=" << port;
        m_loggedFailures[key] = endpoint;
    } else if (debug_sync_enabled()) {
        qInfo() << "SYNC: connection failed again peer_id=" << id_text(key) << "endpoint=" << host << "port=" << port;
    }
    emit error(QStringLiteral("Failed to connect to %1:%2").arg(host).arg(port));
    // A receiver of the error signal may have removed or replaced the entry, so the old iterator
    // must not be used.
    it = findEntry(connection);
    if (it == m_peerConnections.end())
        return;
    m_peerConnections.erase(it);
    m_autoConnectPeerIds.erase(key);
    emit peerDisconnected(key);
    emit peersChanged();
}

// Ends a connection on this side's decision and tells receivers once. An id without an entry loses
// its automatic-dial mark and nothing is emitted.
void SyncManager::dropEntry(const Uuid& key, bool withDiagnostic)
{
    auto it = m_peerConnections.find(key);
    if (it == m_peerConnections.end()) {
        m_autoConnectPeerIds.erase(key);
        return;
    }
    if (withDiagnostic && debug_sync_enabled())
        qInfo() << "SYNC: disconnectFromPeer device_id=" << id_text(key);
    // The record leaves the map before disconnect() is called. The connection's own signals then
    // find no entry, and the map is already consistent when the signals below reach their
    // receivers.
    std::unique_ptr<PeerConnection> record = std::move(it->second);
    m_peerConnections.erase(it);
    m_autoConnectPeerIds.erase(key);
    if (record->connection) {
        record->connection->disconnect();
        record->connection.reset();
    }
    emit peerDisconnected(key);
    emit peersChanged();
}

void SyncManager::markEndpointFromDiscovery(const Uuid& deviceId)
{
    auto it = m_peerConnections.find(deviceId);
    // The mark applies to a dial of ours that is still waiting for its Hello. In handleHello() it
    // makes a wrong identity at that address a logged event, without an offer to pair again.
    if (it != m_peerConnections.end() && it->second->initiatedByUs && !it->second->helloReceived)
        it->second->endpointFromDiscovery = true;
}

void SyncManager::disconnectFromPeer(const Uuid& deviceId)
{
    dropEntry(deviceId, true);
}

// Replaces the trusted set and disconnects named peers that have lost their place in it: going
// from A and B to B alone drops A. Entries opened for pairing are left out, since their peer is
// not expected to be trusted yet.
void SyncManager::setTrustedPeerIds(const std::set<Uuid>& ids)
{
    const std::set<Uuid> previous = m_trustedPeerIds;
    m_trustedPeerIds = ids;
    // Only peers whose Hello named an id that has just left the set go; an
    // unchanged set (an endpoint update of a paired device) drops nothing.
    std::vector<Uuid> leaving;
    for (const auto& [key, entry] : m_peerConnections) {
        if (entry->pairingBootstrap || !entry->helloReceived)
            continue;
        if (previous.count(key) && !ids.count(key))
            leaving.push_back(key);
    }
    // The ids were gathered first because dropping a peer erases it from the map, which must not
    // happen while that map is being walked.
    for (const Uuid& key : leaving)
        disconnectFromPeer(key);
    // Ids without trust lose their automatic-dial mark, so that a peer trusted again later is
    // dialled on its next listing.
    for (auto it = m_autoConnectPeerIds.begin(); it != m_autoConnectPeerIds.end();) {
        if (!ids.count(*it))
            it = m_autoConnectPeerIds.erase(it);
        else
            ++it;
    }
}

// Replaces the pinned keys and applies them to live connections at once: a named peer whose
// handshake used a different key is disconnected. Entries without a Hello are passed over here,
// because handleHello() makes the same comparison when they name themselves.
void SyncManager::setTrustedPeerKeys(const std::map<Uuid, QByteArray>& keys)
{
    std::map<Uuid, crypto::Key32> pins;
    for (const auto& [id, bytes] : keys) {
        // A key must have exactly 32 bytes to be copied into a Key32; an entry of another length
        // sets no pin.
        if (bytes.size() != 32)
            continue;
        crypto::Key32 key{};
        std::copy(bytes.begin(), bytes.end(), key.begin());
        pins[id] = key;
    }
    m_pinnedKeys = std::move(pins);
    std::vector<Uuid> mismatched;
    for (const auto& [id, entry] : m_peerConnections) {
        auto pin = m_pinnedKeys.find(id);
        if (!entry->helloReceived || !entry->connection || pin == m_pinnedKeys.end())
            continue;
        if (entry->connection->remotePeerKey() != pin->second)
            mismatched.push_back(id);
    }
    for (const Uuid& id : mismatched)
        disconnectFromPeer(id);
}

// The key to pin for a peer, as proven in its Noise handshake. The result is empty until the Hello
// has arrived, because before that the entry's key may be a temporary id.
QByteArray SyncManager::peerStaticKey(const Uuid& deviceId) const
{
    auto it = m_peerConnections.find(deviceId);
    if (it == m_peerConnections.end() || !it->second->helloReceived || !it->second->connection)
        return {};
    return key_bytes(it->second->connection->remotePeerKey());
}

// Enters pairing mode with a new secret, or leaves it when the secret is empty. The failure count
// starts over, as the attempts are counted per secret.
void SyncManager::setPairingSecret(const QString& secret)
{
    // Zeroed before the array is replaced, because giving memory back does not clear it.
    sodium_memzero(m_pairingSecret.data(), size_t(m_pairingSecret.size()));
    m_pairingSecret = secret.toUtf8();
    m_pairingProofRequired = !secret.isEmpty();
    m_pairingProofFailures = 0;
}

void SyncManager::forgetPairingSecret()
{
    sodium_memzero(m_pairingSecret.data(), size_t(m_pairingSecret.size()));
    m_pairingSecret.clear();
    // Pairing mode stays on: without the secret every further attempt fails.
}

// Connected means usable for synchronisation: the entry must be approved as well as having an open
// channel. A peer waiting for approval therefore gives false.
bool SyncManager::isPeerConnected(const Uuid& deviceId) const
{
    if (m_loopback)
        return m_loopbackPeerIds.count(deviceId) > 0;
    auto it = m_peerConnections.find(deviceId);
    return it != m_peerConnections.end() && it->second->approved && it->second->connection
        && it->second->connection->state() == Connection::State::Connected;
}

// Lets a caller see whether this very endpoint has already been reported. The text must be built
// in the same form as in onConnectionStateChanged(), host, colon and port, or the comparison
// fails.
bool SyncManager::failureLogged(const Uuid& deviceId, const QString& host, quint16 port) const
{
    const auto logged = m_loggedFailures.find(deviceId);
    return logged != m_loggedFailures.end() && logged->second == QStringLiteral("%1:%2").arg(host).arg(port);
}

int SyncManager::connectedPeerCount() const
{
    if (m_loopback)
        return int(m_loopbackPeerIds.size());
    return int(std::count_if(m_peerConnections.begin(), m_peerConnections.end(), [](const auto& kv) {
        return kv.second->approved && kv.second->connection && kv.second->connection->state() == Connection::State::Connected;
    }));
}

// Introduces this device. The port is the listening port, which the peer stores for later dials,
// as the source port of an outgoing connection would be useless for that. Both ws and wsName carry
// the name as typed: the receiver compares ws in normalised form and shows wsName.
void SyncManager::sendHello(Connection& connection) const
{
    QJsonObject hello;
    hello.insert(QStringLiteral("id"), id_text(m_deviceId));
    hello.insert(QStringLiteral("name"), m_deviceName);
    hello.insert(QStringLiteral("port"), int(listeningPort()));
    hello.insert(QStringLiteral("ws"), m_workspaceName);
    hello.insert(QStringLiteral("wsName"), m_workspaceName);
    connection.send(MessageType::Hello, to_bytes(QJsonDocument(hello).toJson(QJsonDocument::Compact)));
}

// Two devices that dial each other at the same time end up with two connections, and both must
// keep the same one. The better score wins; on a tie it is the connection dialled by the smaller
// id. With ids 1 and 2, device 1 keeps its own dial and device 2 keeps the incoming one, which is
// that same connection. False means that the entry being handled was dropped.
bool SyncManager::settleDuplicate(const Uuid& entryKey, const Uuid& remoteId)
{
    auto e = m_peerConnections.find(entryKey);
    auto x = m_peerConnections.find(remoteId);
    if (e == m_peerConnections.end() || x == m_peerConnections.end())
        return true;
    const int scoreE = connection_score(e->second->connection.get());
    const int scoreX = connection_score(x->second->connection.get());
    const Uuid initiatorE = e->second->initiatedByUs ? m_deviceId : remoteId;
    const Uuid initiatorX = x->second->initiatedByUs ? m_deviceId : remoteId;
    // With equal scores and the same initiator on both, this is false: the connection that has
    // just sent its Hello replaces the older one.
    const bool keepX = scoreX > scoreE || (scoreX == scoreE && initiatorX < initiatorE);
    if (keepX) {
        dropEntry(entryKey, false);
        return false;
    }
    dropEntry(remoteId, false);
    return true;
}

// Turns an anonymous channel into a named peer. The checks for identity, pinned key and workspace
// run first and leave the entry unmarked on refusal; then the waiting limit is applied, a
// duplicate is settled, the entry is filed under the real id, and approval is granted or asked
// for. A Hello that cannot be parsed is ignored, so the Hello deadline goes on running.
void SyncManager::handleHello(Connection& connection, const std::vector<uint8_t>& payload)
{
    auto it = findEntry(&connection);
    if (it == m_peerConnections.end())
        return;
    if (it->second->helloReceived) {
        // Only the first accepted Hello counts: a later one cannot re-key the entry.
        if (debug_sync_enabled())
            qInfo() << "SYNC: repeated Hello ignored peer_id=" << id_text(it->first);
        return;
    }
    // In pairing mode a name has no weight until the peer has shown that it knows the secret, so
    // an early Hello ends the attempt.
    if (m_pairingProofRequired && !it->second->proofVerified) {
        failPairingProof(it->first, *it->second, "Hello before proof");
        return;
    }

    QJsonParseError parseError{};
    const auto object = parse_object(payload, &parseError);
    if (!object) {
        if (debug_sync_enabled())
            qInfo() << "SYNC: Hello parse failed:" << (parseError.error == QJsonParseError::NoError
                                                           ? QStringLiteral("not an object")
                                                           : parseError.errorString());
        return;
    }
    const QString idText = object->value(QStringLiteral("id")).toString();
    const QString ws = object->value(QStringLiteral("ws")).toString().trimmed();
    QString displayWs = object->value(QStringLiteral("wsName")).toString().trimmed();
    if (displayWs.isEmpty())
        displayWs = ws;
    const QString name = object->value(QStringLiteral("name")).toString();
    const int announcedPort = object->value(QStringLiteral("port")).toInt(0);
    const auto parsedId = Uuid::parse(idText.toStdString());
    if (!parsedId) {
        if (debug_sync_enabled())
            qInfo() << "SYNC: Hello invalid id/ws id=" << idText << "ws=" << ws;
        return;
    }
    const Uuid k = it->first;
    const Uuid r = *parsedId;
    PeerConnection& entry = *it->second;
    // An announced port outside 1 to 65535, such as 0 or 70000, is replaced by the port of the
    // connection itself.
    const quint16 port = (announcedPort >= 1 && announcedPort <= 65535) ? quint16(announcedPort) : connection.peerPort();
    const QString host = connection.peerAddress().toString();

    // The device can reach itself, for instance through an address it dialled without knowing
    // whose it is.
    if (r == m_deviceId) {
        if (debug_sync_enabled())
            qInfo() << "SYNC: Hello from self, disconnecting";
        connection.disconnect();
        return;
    }
    // Either the dialled id is not the one that answered, or the id is pinned to another key.
    // Entries with identityUnknown skip the first test, since their key is a placeholder.
    const bool mismatch = (!entry.identityUnknown && k != r)
        || (m_pinnedKeys.count(r) && connection.remotePeerKey() != m_pinnedKeys.at(r));
    if (mismatch && entry.endpointFromDiscovery) {
        // Nothing to offer for re-pairing: the address came from a datagram.
        qInfo() << "SYNC: Hello mismatch at a discovered address; ignored expected_id=" << id_text(k)
                << "remote_id=" << id_text(r) << "endpoint=" << host << "port=" << port;
        connection.disconnect();
        return;
    }
    if (!entry.identityUnknown && k != r) {
        qInfo() << "SYNC: Hello identity mismatch; disconnecting expected_id=" << id_text(k) << "remote_id=" << id_text(r)
                << "remote_name=" << name << "endpoint=" << host << "port=" << port;
        // The signals are queued with copies of the values because the disconnect() below may
        // remove the entry; a receiver that opens a pairing dialog then finds the connection
        // already closed.
        QMetaObject::invokeMethod(
            this,
            [this, k, r, name, host, port] {
                emit peerIdentityMismatch(k, r, name, host, port);
                emit error(QStringLiteral("Peer identity mismatch: expected %1 but got %2 at %3:%4. Re-pair required.")
                               .arg(id_text(k), id_text(r), host)
                               .arg(port));
            },
            Qt::QueuedConnection);
        connection.disconnect();
        return;
    }
    // The id must come with the key pinned for it: copying a paired device's id is not enough.
    auto pin = m_pinnedKeys.find(r);
    if (pin != m_pinnedKeys.end() && connection.remotePeerKey() != pin->second) {
        qInfo() << "SYNC: Hello key mismatch; disconnecting remote_id=" << id_text(r) << "remote_name=" << name
                << "endpoint=" << host << "port=" << port;
        QMetaObject::invokeMethod(
            this,
            [this, r, name, host, port] {
                emit peerKeyMismatch(r, name, host, port);
                emit error(QStringLiteral("Peer key mismatch: device %1 at %2:%3 presented another key. Re-pair required.")
                               .arg(id_text(r), host)
                               .arg(port));
            },
            Qt::QueuedConnection);
        connection.disconnect();
        return;
    }
    // A matching pin authenticates the peer as well as a discovery listing would.
    const bool pinMatched = pin != m_pinnedKeys.end();
    const QString ownKey = normalize_workspace_name(m_workspaceName);
    const QString remoteKey = normalize_workspace_name(ws);
    const bool workspacesMatch = ownKey == remoteKey;
    if (!workspacesMatch) {
        // Different names are tolerated in one case: the identity was unknown beforehand and one
        // side has no workspace yet, as with a new device that is about to be paired. Two
        // different non-empty names end the connection.
        if (!entry.identityUnknown || (!ownKey.isEmpty() && !remoteKey.isEmpty())) {
            qInfo() << "SYNC: Hello workspace mismatch; disconnecting remote_id=" << id_text(r) << "remote_ws=" << ws
                    << "local_ws=" << m_workspaceName << "remote_name=" << name << "endpoint=" << host << "port=" << port;
            const QString localWs = m_workspaceName;
            QMetaObject::invokeMethod(
                this,
                [this, r, ws, localWs, name, host, port] {
                    emit peerWorkspaceMismatch(r, ws, localWs, name, host, port);
                    emit error(QStringLiteral("Peer workspace mismatch: device %1 is not in this workspace. Re-pair required.")
                                   .arg(id_text(r)));
                },
                Qt::QueuedConnection);
            connection.disconnect();
            return;
        }
        qInfo() << "SYNC: Hello workspace mismatch (pairing bootstrap allowed) remote_id=" << id_text(r) << "remote_ws=" << ws
                << "local_ws=" << m_workspaceName << "remote_name=" << name;
    }

    const bool trusted = m_trustedPeerIds.count(r) > 0;
    // Trust in the id alone is not enough: it needs backing by a discovery listing, by our having
    // dialled the peer, or by a matching pinned key. A pairing connection does not qualify even
    // for a trusted id.
    const bool approvedAtOnce = workspacesMatch && !entry.pairingBootstrap && trusted
        && (m_discovery->peer(r).has_value() || entry.initiatedByUs || pinMatched);
    // Tested before the entry is marked as named. At the limit the newcomer is turned away and the
    // peers already waiting keep their places.
    if (!approvedAtOnce && entriesAwaitingApproval() >= maxPeersAwaitingApproval) {
        qWarning() << "SYNC: too many peers awaiting approval; disconnecting remote_id=" << id_text(r)
                   << "endpoint=" << host << "port=" << port;
        dropEntry(k, false);
        return;
    }

    // From here on the identity counts as settled: later Hellos are ignored, and the trust and key
    // setters include this entry in their checks.
    entry.helloReceived = true;
    entry.deviceName = name;
    entry.address = connection.peerAddress();
    entry.port = port;
    if (debug_sync_enabled())
        qInfo() << "SYNC: Hello received remote_id=" << id_text(r) << "remote_name=" << name
                << "host=" << entry.address.toString() << "port=" << entry.port
                << "initiated_by_us=" << (entry.initiatedByUs ? "true" : "false") << "current_key=" << id_text(k);

    if (k != r && m_peerConnections.count(r)) {
        if (!settleDuplicate(k, r))
            return;
    }
    // Dropping a duplicate emits signals, and a receiver may have removed this entry as well.
    auto current = m_peerConnections.find(k);
    if (current == m_peerConnections.end())
        return;
    // Refiles the entry under the real id. The record is heap-allocated and changes owner without
    // moving, so references to it stay valid; it is taken out before the old node is erased, which
    // would otherwise destroy it.
    if (k != r) {
        std::unique_ptr<PeerConnection> moved = std::move(current->second);
        m_peerConnections.erase(current);
        m_peerConnections[r] = std::move(moved);
    }
    PeerConnection& filed = *m_peerConnections[r];
    const QString entryHost = filed.address.toString();
    const quint16 entryPort = filed.port;
    m_loggedFailures.erase(r);
    // Logged once the Hello has named the peer: before it, an outgoing
    // entry knows only the id it dialled and an incoming one not even that.
    qInfo() << "SYNC: connection established peer_id=" << id_text(r) << "peer_name=" << debugPeerName(r)
            << "endpoint=" << connection.peerAddress().toString() << "port=" << connection.peerPort();
    // Queued before any peerConnected for this peer, so the application learns its name and
    // workspace first.
    QMetaObject::invokeMethod(
        this, [this, r, name, displayWs, entryHost, entryPort] { emit peerHelloReceived(r, name, displayWs, entryHost, entryPort); },
        Qt::QueuedConnection);

    // A peer from another workspace or on a pairing connection waits for the pairing messages to
    // decide. No peerApprovalRequired is emitted here, unlike for the other waiting peers below.
    if (!workspacesMatch || filed.pairingBootstrap) {
        filed.approved = false;
        applyFrameLimit(filed);
        armApprovalDeadline(connection);
        return;
    }
    if (!trusted) {
        qInfo() << "SYNC: peer approval required (untrusted peer) remote_id=" << id_text(r) << "remote_name=" << name
                << "endpoint=" << entryHost << "port=" << entryPort;
        filed.approved = false;
        applyFrameLimit(filed);
        armApprovalDeadline(connection);
        emit peerApprovalRequired(r, name, entryHost, entryPort);
        return;
    }
    if (approvedAtOnce) {
        filed.approved = true;
        applyFrameLimit(filed);
        emit_peer_connected_later(this, r);
        emit peersChanged();
        return;
    }
    // What remains is a trusted id in the right workspace that nothing else confirms: not listed
    // by discovery, not dialled by us and without a pin. The user is asked instead.
    qInfo() << "SYNC: peer approval required remote_id=" << id_text(r) << "remote_name=" << name << "endpoint=" << entryHost
            << "port=" << entryPort;
    filed.approved = false;
    applyFrameLimit(filed);
    armApprovalDeadline(connection);
    emit peerApprovalRequired(r, name, entryHost, entryPort);
}

// Carries out the decision on a waiting peer. A refusal drops the connection, and approving twice
// has no further effect. Approval takes hold when the channel is open and the Hello has been
// received; otherwise the call changes nothing.
void SyncManager::approvePeer(const Uuid& deviceId, bool approved)
{
    auto it = m_peerConnections.find(deviceId);
    if (it == m_peerConnections.end())
        return;
    if (!approved) {
        if (debug_sync_enabled())
            qInfo() << "SYNC: peer rejected device_id=" << id_text(deviceId);
        disconnectFromPeer(deviceId);
        return;
    }
    PeerConnection& entry = *it->second;
    if (entry.approved)
        return;
    if (entry.connection && entry.connection->state() == Connection::State::Connected && entry.helloReceived) {
        if (debug_sync_enabled())
            qInfo() << "SYNC: peer approved device_id=" << id_text(deviceId);
        entry.approved = true;
        applyFrameLimit(entry);
        emit_peer_connected_later(this, deviceId);
        emit peersChanged();
    }
}

// Sends this side's point of the proof. The proof is built from the secret, the handshake hash and
// the Noise role, so both ends must share the first two and differ in the third for their tags to
// check.
void SyncManager::startPairingProof(const Uuid& key, PeerConnection& entry)
{
    if (m_pairingSecret.isEmpty()) {
        failPairingProof(key, entry, "no pairing secret");
        return;
    }
    Connection* connection = entry.connection.get();
    entry.proof = std::make_unique<crypto::PairingProof>(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(m_pairingSecret.constData()), size_t(m_pairingSecret.size())),
        connection->handshakeHash(), connection->role() == crypto::NoiseRole::Initiator);
    const crypto::Key32& point = entry.proof->own_point();
    connection->send(MessageType::PairingExchange, std::vector<uint8_t>(point.begin(), point.end()));
}

void SyncManager::handlePairingExchange(const Uuid& key, PeerConnection& entry, const std::vector<uint8_t>& payload)
{
    // Outside pairing mode, and after the proof or the Hello, these messages are ignored and
    // cannot disturb a settled entry.
    if (!m_pairingProofRequired || entry.proofVerified || entry.helloReceived)
        return;
    if (!entry.proof) {
        startPairingProof(key, entry);
        if (!entry.proof)
            return;
    }
    // Fails for a malformed point and also for a second one, since a proof accepts one point;
    // either way the attempt ends and is counted.
    auto tag = entry.proof->receive_peer_point(payload);
    if (tag.is_err()) {
        failPairingProof(key, entry, "invalid point");
        return;
    }
    entry.proofSentTag = true;
    const crypto::Key32& t = tag.unwrap();
    entry.connection->send(MessageType::PairingConfirm, std::vector<uint8_t>(t.begin(), t.end()));
}

// The last step of the proof. The tag can be checked once the peer's point has been received and
// our own tag has been sent; a tag out of that order is treated like a wrong one.
void SyncManager::handlePairingConfirm(const Uuid& key, PeerConnection& entry, const std::vector<uint8_t>& payload)
{
    if (!m_pairingProofRequired || entry.proofVerified || entry.helloReceived)
        return;
    if (!entry.proof || !entry.proof->has_session_key() || !entry.proofSentTag
        || !entry.proof->check_peer_tag(payload)) {
        failPairingProof(key, entry, "tag does not check");
        return;
    }
    entry.proofVerified = true;
    // The proof has served its purpose, and its destructor wipes the scalar and the session key.
    entry.proof.reset();
    qInfo() << "SYNC: pairing proof verified peer_id=" << id_text(key);
    // Our tag went out earlier on the same connection, so the peer can verify it before this Hello
    // arrives and will not reject the Hello as premature.
    sendHello(*entry.connection);
}

// Ends an attempt and counts it against the secret. When the count reaches maxPairingProofFailures
// the secret is erased, so guessing cannot go on; attempts made after that have no secret to guess
// and are not counted. The caller must not use the entry afterwards, as the disconnect may remove
// it.
void SyncManager::failPairingProof(const Uuid& key, PeerConnection& entry, const char* reason)
{
    qWarning() << "SYNC: pairing proof failed peer_id=" << id_text(key) << "reason=" << reason;
    entry.proof.reset();
    Connection* connection = entry.connection.get();
    if (!m_pairingSecret.isEmpty() && ++m_pairingProofFailures >= maxPairingProofFailures) {
        forgetPairingSecret();
        QMetaObject::invokeMethod(
            this, [this] { emit error(QStringLiteral("Pairing failed too many times. Start pairing again.")); },
            Qt::QueuedConnection);
    }
    // The key is captured by value, because the entry that holds the original may be gone when the
    // event loop delivers this.
    QMetaObject::invokeMethod(this, [this, key] { emit pairingProofFailed(key); }, Qt::QueuedConnection);
    if (connection)
        connection->disconnect();
}

// Sends a message to its handler. Hello, the two pairing messages and snapshots are let through
// before approval, and their handlers apply their own limits; everything after the switch needs an
// approved peer.
void SyncManager::onMessageReceived(MessageType type, const std::vector<uint8_t>& payload)
{
    auto* connection = qobject_cast<Connection*>(sender());
    auto it = findEntry(connection);
    if (it == m_peerConnections.end())
        return;
    const Uuid key = it->first;
    PeerConnection& entry = *it->second;
    switch (type) {
    case MessageType::Hello:
        handleHello(*connection, payload);
        return;
    case MessageType::PairingExchange:
        handlePairingExchange(key, entry, payload);
        return;
    case MessageType::PairingConfirm:
        handlePairingConfirm(key, entry, payload);
        return;
    case MessageType::PagesSnapshot:
        handlePagesSnapshot(key, payload);
        return;
    default:
        break;
    }
    if (!entry.approved)
        return;
    if (type == MessageType::Ping)
        connection->send(MessageType::Pong, {});
    else if (type == MessageType::PresenceUpdate)
        handlePresence(key, payload);
}

// Sorts a snapshot into pairing request, pairing response or page data. Pairing forms are acted on
// even before approval, while page data goes on to the application from approved peers alone. A
// request from an approved peer is signalled and then also passed on as a snapshot.
void SyncManager::handlePagesSnapshot(const Uuid& key, const std::vector<uint8_t>& payload)
{
    auto it = m_peerConnections.find(key);
    if (it == m_peerConnections.end())
        return;
    PeerConnection& entry = *it->second;
    const qsizetype n = qsizetype(payload.size());
    // Before approval only the small pairing forms matter: larger text is not even parsed.
    if (!entry.approved && n > maxUnapprovedSnapshotBytes) {
        if (debug_sync_enabled())
            qInfo() << "SYNC: PagesSnapshot from unapproved peer too large; dropped peer_id=" << id_text(key) << "bytes=" << n;
        return;
    }
    QElapsedTimer timer;
    if (profile_sync_enabled())
        timer.start();
    if (debug_sync_enabled()) {
        qInfo() << "SYNC: msg PagesSnapshot bytes=" << n;
        qInfo() << "SYNC: Received PagesSnapshot bytes=" << n;
        qInfo() << "SYNC: PagesSnapshot from peer_id=" << id_text(key) << "peer_name=" << debugPeerName(key);
    }
    // A real copy, which the pageSnapshotReceived receivers can keep after the connection has
    // reused its buffer.
    const QByteArray bytes(reinterpret_cast<const char*>(payload.data()), n);
    // Pairing forms are small: a larger snapshot is not parsed here, its
    // receiver parses it off this thread or takes it apart a part at a time.
    const auto parsed = n < parsedSnapshotBytes ? parse_object(payload, nullptr) : std::nullopt;
    // In this mode a peer with a verified proof has its pairing forms delivered as ordinary
    // snapshots, and the recognition below is skipped.
    const bool plainSnapshot = m_pairingPayloadsAsSnapshots && m_pairingProofRequired && entry.proofVerified;
    if (parsed && !plainSnapshot) {
        const PairingRecognition pairing = recognize_pairing(*parsed);
        if (pairing.form == PairingForm::Response) {
            // A response counts if a request to this peer is open. Otherwise a peer could announce
            // an acceptance that nobody asked for.
            if (!entry.pairingResponsePending) {
                if (debug_sync_enabled())
                    qInfo() << "SYNC: unsolicited pairing response dropped remote_id=" << id_text(key);
                return;
            }
            // Cleared before the signal, so one request is answered once and a second response is
            // dropped.
            entry.pairingResponsePending = false;
            const bool accepted = !pairing.rejected;
            const QString reason = pairing.rejected ? pairing.reason : QString();
            qInfo() << "SYNC: Pairing response received (PagesSnapshot) remote_id=" << id_text(key)
                    << "accepted=" << (accepted ? "true" : "false") << "ws=" << pairing.workspace << "reason=" << reason;
            emit pairingResponseReceived(key, accepted, reason, pairing.workspace);
        } else if (pairing.form == PairingForm::Request) {
            const QString own = normalize_workspace_name(m_workspaceName);
            const QString requested = normalize_workspace_name(pairing.workspace);
            // A device that already has a workspace does not change it on request: the refusal is
            // sent at once, without involving the user.
            if (!own.isEmpty() && own != requested) {
                qInfo() << "SYNC: Pairing snapshot rejected (already configured for different workspace) remote_id="
                        << id_text(key) << "requested_ws=" << pairing.workspace << "local_ws=" << m_workspaceName;
                sendPairingResponse(key, false, QStringLiteral("Device is already paired to a different workspace"),
                                    pairing.workspace);
                return;
            }
            // A trusted peer asking for the workspace we are already in needs no decision, so the
            // acceptance is sent directly. An untrusted one falls through to the request signal.
            if (own == requested && m_trustedPeerIds.count(key)) {
                if (debug_sync_enabled())
                    qInfo() << "SYNC: Pairing snapshot no-op (already in requested workspace) remote_id=" << id_text(key)
                            << "requested_ws=" << pairing.workspace;
                sendPairingResponse(key, true, QString(), pairing.workspace);
                return;
            }
            qInfo() << "SYNC: Pairing request received (PagesSnapshot) remote_id=" << id_text(key)
                    << "remote_name=" << pairing.deviceName << "endpoint=" << entry.address.toString()
                    << "port=" << entry.port << "requested_ws=" << pairing.workspace;
            emit pairingRequestReceived(key, pairing.deviceName, entry.address.toString(), entry.port, pairing.workspace);
        }
    }
    // A receiver of the pairing signals may have dropped the entry.
    it = m_peerConnections.find(key);
    // Here the path ends for unapproved peers: their pairing form has been dealt with, and other
    // content is discarded.
    if (it == m_peerConnections.end() || !it->second->approved)
        return;
    if (timer.isValid()) {
        qInfo() << "[SYNC_PROFILE] SyncManager::onMessageReceived PagesSnapshot pairing_parse_ms=" << timer.elapsed();
        if (parsed) {
            QStringList lengths;
            for (const QJsonValue& page : parsed->value(QStringLiteral("pages")).toArray())
                lengths << QString::number(page.toObject().value(QStringLiteral("contentMarkdown")).toString().size());
            qInfo().noquote() << "[SYNC_PROFILE] SyncManager::onMessageReceived rx_contentBytes=" << lengths.join(QLatin1Char(','));
        }
    }
    write_sync_trace(QStringLiteral("transport_rx"), QJsonObject{{QStringLiteral("peerId"), id_text(key)},
                                                                  {QStringLiteral("messageType"), QStringLiteral("PagesSnapshot")},
                                                                  {QStringLiteral("bytes"), double(n)}});
    // The object is empty when the snapshot was too large to parse here or was not a JSON object;
    // the raw bytes are passed in either case.
    emit pageSnapshotReceived(bytes, parsed.value_or(QJsonObject()), key, it->second->deviceName);
}

void SyncManager::handlePresence(const Uuid& key, const std::vector<uint8_t>& payload)
{
    if (debug_sync_enabled()) {
        qInfo() << "SYNC: msg PresenceUpdate bytes=" << payload.size();
        QJsonParseError parseError{};
        const auto parsed = parse_object(payload, &parseError);
        if (parsed) {
            // Lengths only: page titles stay out of the log.
            qInfo() << "SYNC: msg PresenceUpdate decoded peer_id=" << id_text(key)
                    << "pageId=" << parsed->value(QStringLiteral("pageId")).toString()
                    << "titlePreview=" << parsed->value(QStringLiteral("titlePreview")).toString().size();
        } else {
            qInfo() << "SYNC: msg PresenceUpdate decode failed:" << parseError.errorString();
        }
    }
    emit presenceReceived(key, QByteArray(reinterpret_cast<const char*>(payload.data()), qsizetype(payload.size())));
}

// Proposes a workspace to one connected peer. Approval is not required, since the request may be
// what leads to it.
void SyncManager::sendPairingRequest(const Uuid& deviceId, const QString& workspace)
{
    auto it = m_peerConnections.find(deviceId);
    if (it == m_peerConnections.end() || !it->second->connection
        || it->second->connection->state() != Connection::State::Connected) {
        emit error(QStringLiteral("Pairing failed: peer not connected"));
        return;
    }
    if (debug_sync_enabled())
        qInfo() << "SYNC: send pairing request (PagesSnapshot) to" << id_text(deviceId) << "ws=" << workspace.trimmed();
    // Set before sending, so that the answer is recognised as expected however soon it comes.
    it->second->pairingResponsePending = true;
    it->second->connection->send(MessageType::PagesSnapshot,
                                 to_bytes(pairing_message(m_deviceName, workspace, false, false, QString())));
}

// Answers a request. If the peer has gone in the meantime the answer is dropped without an error,
// because there is nobody left to receive it.
void SyncManager::sendPairingResponse(const Uuid& deviceId, bool accepted, const QString& reason, const QString& workspace)
{
    auto it = m_peerConnections.find(deviceId);
    if (it == m_peerConnections.end() || !it->second->connection
        || it->second->connection->state() != Connection::State::Connected)
        return;
    if (debug_sync_enabled())
        qInfo() << "SYNC: send pairing response (PagesSnapshot) to" << id_text(deviceId)
                << "accepted=" << (accepted ? "true" : "false") << "ws=" << workspace.trimmed() << "reason=" << reason;
    it->second->connection->send(MessageType::PagesSnapshot,
                                 to_bytes(pairing_message(m_deviceName, workspace, true, accepted, reason)));
}

// Sends one snapshot to the approved and connected peers, or to the loopback transport. The size
// check applies to both ways.
void SyncManager::sendPageSnapshot(std::span<const uint8_t> payload)
{
    const qsizetype n = qsizetype(payload.size());
    // The peer would drop the connection on such a frame, and discovery would
    // reconnect to receive it again: refuse it here instead.
    if (payload.size() + frameTagBytes > maxFramePayload) {
        emit error(QStringLiteral("Sync message too large (%1 bytes)").arg(n));
        return;
    }
    write_sync_trace(QStringLiteral("transport_send"), QJsonObject{{QStringLiteral("messageType"), QStringLiteral("PagesSnapshot")},
                                                                    {QStringLiteral("bytes"), double(n)},
                                                                    {QStringLiteral("peerCount"), connectedPeerCount()}});
    if (m_loopback) {
        m_loopback->send(m_deviceId, MessageType::PagesSnapshot, std::vector<uint8_t>(payload.begin(), payload.end()));
        return;
    }
    qInfo() << "SYNC: Sending PagesSnapshot bytes=" << n << "peers=" << m_peerConnections.size();
    if (debug_sync_enabled())
        qInfo() << "SYNC: sendPageSnapshot connectedPeers=" << connectedPeerCount();
    // A pairing proposal sent as a snapshot expects an answer from each target.
    bool pairingProposal = false;
    // Pairing proposals are small, so larger payloads are not parsed just to find out whether they
    // are one.
    if (n <= maxUnapprovedSnapshotBytes) {
        const auto parsed = parse_object(std::vector<uint8_t>(payload.begin(), payload.end()), nullptr);
        pairingProposal = parsed && recognize_pairing(*parsed).form == PairingForm::Request;
    }
    // The targets are collected before sending, since a failing send may end a connection and
    // erase its entry from the map. The QPointer becomes null if the connection is deleted
    // meanwhile, and the state is tested again before the send.
    std::vector<std::pair<Uuid, QPointer<Connection>>> targets;
    for (auto& [key, entry] : m_peerConnections) {
        if (entry->approved && entry->connection && entry->connection->state() == Connection::State::Connected) {
            targets.emplace_back(key, QPointer<Connection>(entry->connection.get()));
            if (pairingProposal)
                entry->pairingResponsePending = true;
        }
    }
    if (debug_sync_enabled()) {
        if (targets.empty())
            qInfo() << "SYNC: sendPageSnapshot no connected peers; skipping send";
        for (const auto& [key, c] : targets)
            qInfo() << "SYNC: sendPageSnapshot target_id=" << id_text(key) << "target_name=" << debugPeerName(key);
    }
    for (const auto& [key, c] : targets) {
        if (c && c->state() == Connection::State::Connected)
            c->send(MessageType::PagesSnapshot, payload);
    }
}

// Sends presence to the approved and connected peers in the same two steps as sendPageSnapshot().
// The payload is parsed for the debug line alone and goes out unchanged.
void SyncManager::sendPresenceUpdate(const std::vector<uint8_t>& payload)
{
    if (m_loopback) {
        m_loopback->send(m_deviceId, MessageType::PresenceUpdate, payload);
        return;
    }
    if (debug_sync_enabled()) {
        const auto parsed = parse_object(payload, nullptr);
        qInfo() << "SYNC: sendPresenceUpdate bytes=" << payload.size()
                << "pageId=" << (parsed ? parsed->value(QStringLiteral("pageId")).toString() : QString())
                << "titlePreview=" << (parsed ? parsed->value(QStringLiteral("titlePreview")).toString().size() : 0)
                << "connectedPeers=" << connectedPeerCount();
    }
    std::vector<std::pair<Uuid, QPointer<Connection>>> targets;
    for (auto& [key, entry] : m_peerConnections) {
        if (entry->approved && entry->connection && entry->connection->state() == Connection::State::Connected)
            targets.emplace_back(key, QPointer<Connection>(entry->connection.get()));
    }
    if (debug_sync_enabled()) {
        QStringList keys;
        for (const auto& [key, c] : targets)
            keys << id_text(key);
        qInfo() << "SYNC: sendPresenceUpdate targets=" << keys;
    }
    for (const auto& [key, c] : targets) {
        if (c && c->state() == Connection::State::Connected)
            c->send(MessageType::PresenceUpdate, payload);
    }
}

// Reacts to a new or changed discovery listing. A trusted peer in the same workspace is dialled
// automatically; others are just reported, so that the user can choose to pair with them.
void SyncManager::onPeerDiscovered(PeerInfo peer)
{
    if (debug_sync_enabled())
        qInfo() << "SYNC: peerDiscovered device_id=" << id_text(peer.device_id) << "workspace_name=" << peer.workspace_name
                << "host=" << peer.address.toString() << "port=" << peer.port << "protocol=" << peer.protocol_version;
    if (peer.device_id == m_deviceId)
        return;
    if (m_trustedPeerIds.count(peer.device_id)
        && normalize_workspace_name(m_workspaceName) == normalize_workspace_name(peer.workspace_name)) {
        // The insertion succeeds once per id, so repeated listings do not cause repeated dials.
        // Ending the connection removes the id and allows the next attempt.
        if (m_autoConnectPeerIds.insert(peer.device_id).second)
            connectToPeer(peer.device_id);
    }
    emit peerDiscovered(peer);
}

// Dials a peer at the address that discovery last heard for it. The identity is expected to be the
// listed id, so identityUnknown is not set and handleHello() refuses a peer that names itself
// differently.
void SyncManager::connectToPeer(const Uuid& device_id)
{
    const auto heard = m_discovery->peer(device_id);
    if (!heard) {
        emit error(QStringLiteral("Peer not found"));
        return;
    }
    if (debug_sync_enabled())
        qInfo() << "SYNC: connectToPeer device_id=" << id_text(device_id) << "host=" << heard->address.toString()
                << "port=" << heard->port;
    auto existing = m_peerConnections.find(device_id);
    if (existing != m_peerConnections.end() && is_active(existing->second->connection.get()))
        return;
    auto entry = std::make_unique<PeerConnection>();
    entry->initiatedByUs = true;
    // Marks the address as learnt from discovery, so a different device answering there is
    // disconnected quietly.
    entry->endpointFromDiscovery = true;
    entry->connection.reset(new Connection(this));
    setupConnection(*entry);
    Connection* connection = entry->connection.get();
    placeEntry(device_id, std::move(entry));
    connection->connectToPeer(heard->address, heard->port, m_keyPair);
}

// A lost listing does not mean a lost peer: an active connection is kept, because announcements
// can fail to arrive while the channel works. Without one, the stale entry is removed.
void SyncManager::onPeerLost(Uuid device_id)
{
    if (debug_sync_enabled())
        qInfo() << "SYNC: peerLost device_id=" << id_text(device_id);
    auto it = m_peerConnections.find(device_id);
    if (it != m_peerConnections.end() && is_active(it->second->connection.get())) {
        if (debug_sync_enabled())
            qInfo() << "SYNC: peerLost ignored for active connection device_id=" << id_text(device_id)
                    << "state=" << int(it->second->connection->state());
        // The mark is cleared even though the connection stays, so the peer can be dialled again
        // if it is listed after this connection has ended.
        m_autoConnectPeerIds.erase(device_id);
        return;
    }
    disconnectFromPeer(device_id);
}

// Switches to another loopback transport, or back to the network with null. Attaching the same one
// again does nothing; the peers of the former transport are forgotten.
void SyncManager::attachLoopbackTransport(LoopbackSyncTransport* transport)
{
    if (transport == m_loopback)
        return;
    if (m_loopback)
        m_loopback->detach(m_deviceId);
    // Set before attach(), because receiveLoopbackPeerConnected() ignores calls as long as no
    // transport is stored.
    m_loopback = transport;
    m_loopbackPeerIds.clear();
    if (m_loopback && !m_deviceId.is_nil())
        m_loopback->attach(m_deviceId, m_deviceName, this);
}

// Registers a loopback peer, which counts as connected without handshake, Hello or approval. A
// repeated report of the same id emits nothing.
void SyncManager::receiveLoopbackPeerConnected(const Uuid& deviceId)
{
    if (!m_loopback || deviceId.is_nil() || deviceId == m_deviceId)
        return;
    if (m_loopbackPeerIds.insert(deviceId).second) {
        emit peerConnected(deviceId);
        emit peersChanged();
    }
}

// Delivers a message from a registered loopback peer straight to the application signals.
// Snapshots are parsed whatever their size and are not examined for pairing forms; types other
// than snapshot and presence are dropped.
void SyncManager::receiveLoopbackMessage(const Uuid& fromId, const QString& fromName, MessageType type,
                                         const std::vector<uint8_t>& payload)
{
    if (!m_loopback || !m_loopbackPeerIds.count(fromId))
        return;
    const QByteArray bytes(reinterpret_cast<const char*>(payload.data()), qsizetype(payload.size()));
    if (type == MessageType::PagesSnapshot) {
        const auto parsed = parse_object(payload, nullptr);
        write_sync_trace(QStringLiteral("transport_rx"), QJsonObject{{QStringLiteral("peerId"), id_text(fromId)},
                                                                      {QStringLiteral("messageType"), QStringLiteral("PagesSnapshot")},
                                                                      {QStringLiteral("bytes"), double(payload.size())}});
        emit pageSnapshotReceived(bytes, parsed.value_or(QJsonObject()), fromId, fromName);
    } else if (type == MessageType::PresenceUpdate) {
        emit presenceReceived(fromId, bytes);
    }
}

} // namespace vorn::network
