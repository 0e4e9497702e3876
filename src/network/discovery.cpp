/*
 * Puts a QObject face on a discovery backend: start and stop requests go down to it, and its
 * callbacks come back as changes to m_peers followed by signals. The constructor hooks up the
 * callbacks before a start call can be made. A failed start returns false and emits the reason
 * through error. Peers stay listed until the backend reports them lost or browsing stops.
 */
#include "discovery.h"

#include <algorithm>

namespace vorn::network {

DiscoveryService::DiscoveryService(QObject* parent) : DiscoveryService(createDiscoveryBackend(), parent) {}

DiscoveryService::DiscoveryService(std::unique_ptr<DiscoveryBackend> backend, QObject* parent)
    : QObject(parent), m_backend(std::move(backend))
{
    attachBackend();
}

DiscoveryService::~DiscoveryService()
{
    if (m_backend && m_advertising) {
        m_backend->stop_advertising();
        m_advertising = false;
        emit advertisingChanged();
    }
    stopBrowsing();
    m_peers.clear();
    // The callbacks capture this and touch m_peers, which is declared after m_backend and would be
    // destroyed before it. Resetting here ends the backend while the list still exists.
    m_backend.reset();
}

void DiscoveryService::attachBackend()
{
    if (!m_backend)
        return;
    m_backend->on_peer_discovered = [this](const PeerInfo& peer) { handlePeerDiscovered(peer); };
    m_backend->on_peer_updated = [this](const PeerInfo& peer) { handlePeerUpdated(peer); };
    m_backend->on_peer_lost = [this](const Uuid& id) { handlePeerLost(id); };
}

bool DiscoveryService::startAdvertising(const ServiceInfo& info)
{
    if (!m_backend) {
        emit error(QStringLiteral("Discovery backend not available"));
        return false;
    }
    auto started = m_backend->start_advertising(info);
    if (started.is_err()) {
        emit error(QString::fromStdString(started.unwrap_err().message));
        return false;
    }
    m_advertising = true;
    emit advertisingChanged();
    return true;
}

void DiscoveryService::stopAdvertising()
{
    if (!m_backend || !m_advertising)
        return;
    m_backend->stop_advertising();
    m_advertising = false;
    emit advertisingChanged();
}

bool DiscoveryService::startBrowsing()
{
    if (!m_backend) {
        emit error(QStringLiteral("Discovery backend not available"));
        return false;
    }
    auto started = m_backend->start_browsing();
    if (started.is_err()) {
        emit error(QString::fromStdString(started.unwrap_err().message));
        return false;
    }
    m_browsing = true;
    emit browsingChanged();
    return true;
}

void DiscoveryService::stopBrowsing()
{
    // A call while not browsing emits nothing; the destructor relies on that.
    if (!m_backend || !m_browsing)
        return;
    m_backend->stop_browsing();
    // Flag and list are both settled before the first signal, so a slot that reads them sees the
    // final state.
    m_browsing = false;
    m_peers.clear();
    emit browsingChanged();
    emit peersChanged();
}

std::optional<PeerInfo> DiscoveryService::peer(const Uuid& deviceId) const
{
    auto it = std::find_if(m_peers.begin(), m_peers.end(), [&](const PeerInfo& p) { return p.device_id == deviceId; });
    if (it == m_peers.end())
        return std::nullopt;
    return *it;
}

void DiscoveryService::handlePeerDiscovered(const PeerInfo& peer)
{
    // With 256 peers listed, a 257th is dropped without a signal, and later updates for it are
    // ignored too, since an update does not add a peer.
    if (this->peer(peer.device_id) || m_peers.size() >= maxPeers)
        return;
    m_peers.push_back(peer);
    emit peerDiscovered(peer);
    emit peersChanged();
}

void DiscoveryService::handlePeerUpdated(const PeerInfo& peer)
{
    auto it = std::find_if(m_peers.begin(), m_peers.end(), [&](const PeerInfo& p) { return p.device_id == peer.device_id; });
    if (it == m_peers.end())
        return;
    *it = peer;
    // No peersChanged here: it announces the count, which an overwrite in place leaves as it was.
    emit peerUpdated(peer);
}

void DiscoveryService::handlePeerLost(const Uuid& deviceId)
{
    auto it = std::find_if(m_peers.begin(), m_peers.end(), [&](const PeerInfo& p) { return p.device_id == deviceId; });
    if (it == m_peers.end())
        return;
    // Erased before the signals, so a slot that asks peer() for this id gets nothing. The freed
    // place can go to a newly discovered device.
    m_peers.erase(it);
    emit peerLost(deviceId);
    emit peersChanged();
}

} // namespace vorn::network
