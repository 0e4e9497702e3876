#pragma once
// The discovery announcement: what this device announces (ServiceInfo), what
// is known of a device that was heard (PeerInfo), and their compact JSON form.

#include "result.h"
#include "uuid.h"

#include <QByteArray>
#include <QHostAddress>
#include <QMetaType>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace vorn::network {

struct ServiceInfo {
    Uuid device_id;
    QString device_name;
    uint16_t port = 0;
    std::vector<uint8_t> public_key_fingerprint;
    QString workspace_name;
    int32_t protocol_version = 1;
};

struct PeerInfo {
    Uuid device_id;
    QString device_name;
    QHostAddress address;
    uint16_t port = 0;
    std::vector<uint8_t> public_key_fingerprint;
    int64_t last_seen_ms = 0;
    QString workspace_name;
    int32_t protocol_version = 0;
};

QByteArray encode_discovery_datagram(const ServiceInfo& info);
Result<PeerInfo> decode_discovery_datagram(const QByteArray& bytes, const QHostAddress& sender);

} // namespace vorn::network

namespace vorn::crypto {

std::string to_base64(const std::vector<uint8_t>& bytes);
// Lenient: stops at the first "=", drops leftover bits, refuses other characters.
Result<std::vector<uint8_t>> from_base64(const std::string& text);

} // namespace vorn::crypto

Q_DECLARE_METATYPE(vorn::network::ServiceInfo)
Q_DECLARE_METATYPE(vorn::network::PeerInfo)
