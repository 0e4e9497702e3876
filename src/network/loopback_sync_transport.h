#pragma once
// Joins several sync managers inside one process without sockets: each stands
// for one device, and snapshot and presence payloads travel as queued calls.

#include "transport.h"
#include "uuid.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <map>
#include <set>
#include <utility>
#include <vector>

namespace vorn::network {

class SyncManager;

class LoopbackSyncTransport : public QObject {
    Q_OBJECT
public:
    struct Endpoint {
        QString device_name;
        SyncManager* manager = nullptr;
    };

    explicit LoopbackSyncTransport(QObject* parent = nullptr);

    void attach(const Uuid& deviceId, const QString& deviceName, SyncManager* manager);
    void detach(const Uuid& deviceId);
    bool connectPeers(const Uuid& a, const Uuid& b);
    void disconnectPeers(const Uuid& a, const Uuid& b);
    bool isConnected(const Uuid& a, const Uuid& b) const;
    int connectedPeerCount(const Uuid& deviceId) const;
    void send(const Uuid& senderId, MessageType type, const std::vector<uint8_t>& payload);

    static std::pair<Uuid, Uuid> edgeKey(const Uuid& a, const Uuid& b);

private:
    std::map<Uuid, Endpoint> m_endpoints;
    std::set<std::pair<Uuid, Uuid>> m_edges;
};

} // namespace vorn::network
