#pragma once
// The sync manager's window on local-network discovery: owns a backend, turns
// its callbacks into signals and keeps the list of devices currently heard.

#include "discovery_datagram.h"
#include "udp_discovery_backend.h"
#include "uuid.h"

#include <QObject>

#include <memory>
#include <optional>
#include <vector>

namespace vorn::network {

class DiscoveryService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool advertising READ isAdvertising NOTIFY advertisingChanged)
    Q_PROPERTY(bool browsing READ isBrowsing NOTIFY browsingChanged)
    Q_PROPERTY(int peerCount READ peerCount NOTIFY peersChanged)
public:
    // Devices beyond this many are not listed (strangers cannot grow the list without bound).
    static constexpr std::size_t maxPeers = 256;

    explicit DiscoveryService(QObject* parent = nullptr);
    // A service over a given backend (tests); null means none is available.
    DiscoveryService(std::unique_ptr<DiscoveryBackend> backend, QObject* parent);
    ~DiscoveryService() override;

    Q_INVOKABLE bool startAdvertising(const vorn::network::ServiceInfo& info);
    Q_INVOKABLE void stopAdvertising();
    Q_INVOKABLE bool startBrowsing();
    Q_INVOKABLE void stopBrowsing();

    std::vector<PeerInfo> peers() const { return m_peers; }
    std::optional<PeerInfo> peer(const Uuid& deviceId) const;

    bool isAdvertising() const { return m_advertising; }
    bool isBrowsing() const { return m_browsing; }
    int peerCount() const { return int(m_peers.size()); }

signals:
    void peerDiscovered(vorn::network::PeerInfo peer);
    void peerLost(vorn::Uuid device_id);
    void peerUpdated(vorn::network::PeerInfo peer);
    void advertisingChanged();
    void browsingChanged();
    void peersChanged();
    void error(QString message);

private:
    void attachBackend();
    void handlePeerDiscovered(const PeerInfo& peer);
    void handlePeerUpdated(const PeerInfo& peer);
    void handlePeerLost(const Uuid& deviceId);

    std::unique_ptr<DiscoveryBackend> m_backend;
    std::vector<PeerInfo> m_peers;
    bool m_advertising = false;
    bool m_browsing = false;
};

} // namespace vorn::network
