#pragma once
// Local-network discovery behind an interface, and its one backend: UDP
// announcements to 239.255.77.77 and the broadcast address on port 47777.

#include "discovery_datagram.h"
#include "result.h"
#include "uuid.h"

#include <QHash>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

class QUdpSocket;

namespace vorn::network {

class DiscoveryBackend {
public:
    std::function<void(const PeerInfo&)> on_peer_discovered;
    std::function<void(const Uuid&)> on_peer_lost;
    std::function<void(const PeerInfo&)> on_peer_updated;

    virtual ~DiscoveryBackend() = default;
    virtual Result<void> start_advertising(const ServiceInfo& info) = 0;
    virtual void stop_advertising() = 0;
    virtual Result<void> start_browsing() = 0;
    virtual void stop_browsing() = 0;
};

// VORN_DISCOVERY_BACKEND may name "udp"; every value gives the UDP backend.
std::unique_ptr<DiscoveryBackend> createDiscoveryBackend();

class UdpDiscoveryBackend : public QObject, public DiscoveryBackend {
    Q_OBJECT
public:
    struct PeerEntry {
        PeerInfo info;
        int64_t last_seen_ms = 0;
    };

    static constexpr quint16 discoveryPort = 47777;
    static constexpr int announceIntervalMs = 1500;
    static constexpr int pruneIntervalMs = 1000;
    static constexpr int64_t peerTimeoutMs = 6000;
    // Bounds on what strangers on the network can make this device keep.
    static constexpr int maxPeers = 256;
    static constexpr qint64 maxDatagramBytes = 4096;

    explicit UdpDiscoveryBackend(QObject* parent = nullptr);
    ~UdpDiscoveryBackend() override;

    Result<void> start_advertising(const ServiceInfo& info) override;
    void stop_advertising() override;
    Result<void> start_browsing() override;
    void stop_browsing() override;

    int peerCount() const { return int(m_peers.size()); }

private slots:
    void onReadyRead();
    void onAdvertiseTick();
    void onPruneTick();

private:
    Result<void> ensureSockets();
    void closeSockets();
    void announceOnce();

    QUdpSocket* m_socket = nullptr;
    QTimer m_announceTimer;
    QTimer m_pruneTimer;
    bool m_advertising = false;
    bool m_browsing = false;
    ServiceInfo m_info;
    QHash<Uuid, PeerEntry> m_peers;
};

} // namespace vorn::network
