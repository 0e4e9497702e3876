/*
 * Stands in for a network with a map of attached devices and a set of undirected edges between
 * them. Devices are attached first, then connected in pairs; send then reaches the direct
 * neighbours of the sender. Delivery is a queued call on the receiving manager, so it runs from
 * that manager's event loop and not inside send. Managers are not owned here and must be detached
 * before they are destroyed.
 */
#include "loopback_sync_transport.h"

#include "sync_manager.h"

#include <QMetaObject>

namespace vorn::network {

LoopbackSyncTransport::LoopbackSyncTransport(QObject* parent) : QObject(parent) {}

std::pair<Uuid, Uuid> LoopbackSyncTransport::edgeKey(const Uuid& a, const Uuid& b)
{
    // Smaller id first, so both orders of a pair name the same edge; insert, erase and lookup all
    // depend on it.
    return a < b ? std::make_pair(a, b) : std::make_pair(b, a);
}

void LoopbackSyncTransport::attach(const Uuid& deviceId, const QString& deviceName, SyncManager* manager)
{
    if (deviceId.is_nil() || !manager)
        return;
    // Attaching an id again replaces its name and manager and keeps its edges.
    m_endpoints[deviceId] = Endpoint{deviceName, manager};
}

void LoopbackSyncTransport::detach(const Uuid& deviceId)
{
    m_endpoints.erase(deviceId);
    for (auto it = m_edges.begin(); it != m_edges.end();) {
        // erase hands back the next iterator; the erased one may not be advanced.
        if (it->first == deviceId || it->second == deviceId)
            it = m_edges.erase(it);
        else
            ++it;
    }
}

bool LoopbackSyncTransport::connectPeers(const Uuid& a, const Uuid& b)
{
    // Since attach refuses a null manager, finding both ids here also means that both pointers
    // below are set.
    if (a.is_nil() || b.is_nil() || a == b || !m_endpoints.count(a) || !m_endpoints.count(b))
        return false;
    m_edges.insert(edgeKey(a, b));
    // The context object drops a call whose manager is destroyed before delivery.
    SyncManager* ma = m_endpoints[a].manager;
    SyncManager* mb = m_endpoints[b].manager;
    QMetaObject::invokeMethod(ma, [ma, b] { ma->receiveLoopbackPeerConnected(b); }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(mb, [mb, a] { mb->receiveLoopbackPeerConnected(a); }, Qt::QueuedConnection);
    return true;
}

void LoopbackSyncTransport::disconnectPeers(const Uuid& a, const Uuid& b)
{
    // Neither manager is told, and calls already queued are not withdrawn.
    m_edges.erase(edgeKey(a, b));
}

bool LoopbackSyncTransport::isConnected(const Uuid& a, const Uuid& b) const
{
    return m_edges.count(edgeKey(a, b)) > 0;
}

int LoopbackSyncTransport::connectedPeerCount(const Uuid& deviceId) const
{
    int count = 0;
    for (const auto& edge : m_edges) {
        if (edge.first == deviceId || edge.second == deviceId)
            ++count;
    }
    return count;
}

void LoopbackSyncTransport::send(const Uuid& senderId, MessageType type, const std::vector<uint8_t>& payload)
{
    auto sender = m_endpoints.find(senderId);
    if (sender == m_endpoints.end())
        return;
    // The lambda takes copies of name and payload, because it runs after send has returned and the
    // endpoint may be gone by then.
    const QString name = sender->second.device_name;
    for (const auto& edge : m_edges) {
        if (edge.first != senderId && edge.second != senderId)
            continue;
        // Nothing is relayed: with edges A-B and B-C, a message from A reaches B only.
        const Uuid other = edge.first == senderId ? edge.second : edge.first;
        auto target = m_endpoints.find(other);
        if (target == m_endpoints.end() || !target->second.manager)
            continue;
        SyncManager* manager = target->second.manager;
        QMetaObject::invokeMethod(
            manager, [manager, senderId, name, type, payload] { manager->receiveLoopbackMessage(senderId, name, type, payload); },
            Qt::QueuedConnection);
    }
}

} // namespace vorn::network
