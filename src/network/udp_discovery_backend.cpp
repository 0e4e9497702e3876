/*
 * Announces this device over UDP and keeps a table of the devices whose announcements arrive.
 * Advertising and browsing start and stop independently but share one socket, which the first of
 * them opens and which closes once neither needs it. A timer repeats the announcement; incoming
 * datagrams are decoded, stored by device id and reported through the callbacks. A second timer
 * drops peers that have gone silent.
 */
#include "udp_discovery_backend.h"

#include <QDateTime>
#include <QNetworkDatagram>
#include <QUdpSocket>

namespace vorn::network {

namespace {

const QHostAddress& multicast_group()
{
    static const QHostAddress group(QStringLiteral("239.255.77.77"));
    return group;
}

// The payload of an IPv4 UDP datagram is at most 65507 bytes, so one read always takes it whole.
constexpr qint64 receiveBufferBytes = 65536;

} // namespace

std::unique_ptr<DiscoveryBackend> createDiscoveryBackend()
{
    const QString name = qEnvironmentVariable("VORN_DISCOVERY_BACKEND").trimmed().toLower();
    (void)name; // "udp" and every other value: UDP is the only backend.
    return std::make_unique<UdpDiscoveryBackend>();
}

UdpDiscoveryBackend::UdpDiscoveryBackend(QObject* parent) : QObject(parent)
{
    m_announceTimer.setInterval(announceIntervalMs);
    m_pruneTimer.setInterval(pruneIntervalMs);
    connect(&m_announceTimer, &QTimer::timeout, this, &UdpDiscoveryBackend::onAdvertiseTick);
    connect(&m_pruneTimer, &QTimer::timeout, this, &UdpDiscoveryBackend::onPruneTick);
}

UdpDiscoveryBackend::~UdpDiscoveryBackend()
{
    // With both flags cleared, the socket closes here or in stop_browsing, which also reports
    // every peer still in the table as lost.
    m_advertising = false;
    m_announceTimer.stop();
    if (!m_browsing)
        closeSockets();
    stop_browsing();
}

Result<void> UdpDiscoveryBackend::start_advertising(const ServiceInfo& info)
{
    m_info = info;
    m_advertising = true;
    auto ok = ensureSockets();
    if (ok.is_err())
        return ok;
    m_announceTimer.start();
    announceOnce();
    return {};
}

void UdpDiscoveryBackend::stop_advertising()
{
    // No farewell is sent: a browser running this code keeps the peer until its own timeout
    // expires.
    m_advertising = false;
    m_announceTimer.stop();
    if (!m_browsing)
        closeSockets();
}

Result<void> UdpDiscoveryBackend::start_browsing()
{
    m_browsing = true;
    auto ok = ensureSockets();
    if (ok.is_err())
        return ok;
    m_pruneTimer.start();
    return {};
}

void UdpDiscoveryBackend::stop_browsing()
{
    m_browsing = false;
    m_pruneTimer.stop();
    // The callbacks run over a copy, with the table already empty, so a callback that changes
    // m_peers cannot disturb this loop.
    const auto peers = m_peers;
    m_peers.clear();
    if (on_peer_lost) {
        for (auto it = peers.cbegin(); it != peers.cend(); ++it)
            on_peer_lost(it.key());
    }
    if (!m_advertising)
        closeSockets();
}

Result<void> UdpDiscoveryBackend::ensureSockets()
{
    if (m_socket)
        return {};
    auto* socket = new QUdpSocket(this);
    socket->setSocketOption(QAbstractSocket::MulticastTtlOption, 1);
    if (!socket->bind(QHostAddress::AnyIPv4, discoveryPort, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        // The text must be copied out before the socket that owns it is deleted.
        const std::string text = socket->errorString().toStdString();
        delete socket;
        return Error(text);
    }
    socket->joinMulticastGroup(multicast_group());
    connect(socket, &QUdpSocket::readyRead, this, &UdpDiscoveryBackend::onReadyRead);
    m_socket = socket;
    return {};
}

void UdpDiscoveryBackend::closeSockets()
{
    if (!m_socket)
        return;
    m_socket->leaveMulticastGroup(multicast_group());
    QUdpSocket* socket = m_socket;
    // Cleared first, so that the loop in onReadyRead ends if a callback stopped browsing. That
    // loop may still be on the stack, hence deleteLater instead of delete.
    m_socket = nullptr;
    socket->disconnect(this);
    socket->close();
    socket->deleteLater();
}

void UdpDiscoveryBackend::announceOnce()
{
    if (!m_socket || !m_advertising)
        return;
    const QByteArray bytes = encode_discovery_datagram(m_info);
    m_socket->writeDatagram(bytes, multicast_group(), discoveryPort);
    // A browser that receives both copies finds the id at the second one and reports an update,
    // not another discovery.
    m_socket->writeDatagram(bytes, QHostAddress(QHostAddress::Broadcast), discoveryPort);
}

void UdpDiscoveryBackend::onAdvertiseTick()
{
    announceOnce();
}

void UdpDiscoveryBackend::onReadyRead()
{
    if (!m_socket || !m_browsing)
        return;
    while (m_socket && m_browsing && m_socket->hasPendingDatagrams()) {
        // Announcements are a few hundred bytes; larger datagrams are not ours.
        const qint64 pending = m_socket->pendingDatagramSize();
        QByteArray buffer(receiveBufferBytes, Qt::Uninitialized);
        QHostAddress sender;
        // Oversized datagrams are read too, since an unread one would stay pending and block those
        // behind it.
        const qint64 read = m_socket->readDatagram(buffer.data(), buffer.size(), &sender);
        if (read <= 0 || pending > maxDatagramBytes || read > maxDatagramBytes)
            continue;
        buffer.truncate(read);
        auto decoded = decode_discovery_datagram(buffer, sender);
        if (decoded.is_err())
            continue;
        const PeerInfo& peer = decoded.unwrap();
        const int64_t now = QDateTime::currentMSecsSinceEpoch();
        auto it = m_peers.find(peer.device_id);
        if (it != m_peers.end()) {
            it->last_seen_ms = now;
            it->info = peer;
            if (on_peer_updated)
                on_peer_updated(peer);
        } else {
            // A full table turns away new ids only; known peers still refresh above, and pruning
            // makes room.
            if (m_peers.size() >= maxPeers)
                continue;
            m_peers.insert(peer.device_id, PeerEntry{peer, now});
            if (on_peer_discovered)
                on_peer_discovered(peer);
        }
    }
}

void UdpDiscoveryBackend::onPruneTick()
{
    if (!m_browsing)
        return;
    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    // Ids are collected first because removing entries would invalidate the iterator. A peer
    // silent for exactly peerTimeoutMs stays until a later tick.
    QList<Uuid> lost;
    for (auto it = m_peers.cbegin(); it != m_peers.cend(); ++it) {
        if (now - it->last_seen_ms > peerTimeoutMs)
            lost.append(it.key());
    }
    for (const Uuid& id : lost) {
        m_peers.remove(id);
        if (on_peer_lost)
            on_peer_lost(id);
    }
}

} // namespace vorn::network
