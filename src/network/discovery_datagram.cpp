/*
 * Turns a ServiceInfo into a compact JSON datagram and a received datagram back into a PeerInfo,
 * with the Base64 coding that the key fingerprint needs. Decoding checks the syntax, the tag, the
 * required keys and then the values, and returns the first error it meets. The peer's address
 * comes from the sender argument and its last-seen time from the local clock, not from the JSON.
 */
#include "discovery_datagram.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

namespace vorn::network {

namespace {

constexpr char datagramTag[] = "vorn-sync";
// The position of a character is its 6-bit value. from_base64 computes the same mapping from
// character ranges, so the two must agree.
constexpr char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

QJsonObject to_json(const ServiceInfo& info)
{
    QJsonObject object;
    object.insert(QStringLiteral("t"), QString::fromLatin1(datagramTag));
    object.insert(QStringLiteral("v"), info.protocol_version);
    object.insert(QStringLiteral("id"), QString::fromStdString(info.device_id.to_string()));
    // The folded form next to the display form: "  My   Team " gives "my team" here and "My
    // Team" under "wsDisplay".
    object.insert(QStringLiteral("ws"), info.workspace_name.simplified().toLower());
    object.insert(QStringLiteral("wsDisplay"), info.workspace_name.trimmed());
    object.insert(QStringLiteral("name"), info.device_name);
    object.insert(QStringLiteral("port"), int(info.port));
    object.insert(QStringLiteral("pk"), QString::fromStdString(crypto::to_base64(info.public_key_fingerprint)));
    object.insert(QStringLiteral("ts"), QDateTime::currentMSecsSinceEpoch());
    return object;
}

} // namespace

QByteArray encode_discovery_datagram(const ServiceInfo& info)
{
    return QJsonDocument(to_json(info)).toJson(QJsonDocument::Compact);
}

Result<PeerInfo> decode_discovery_datagram(const QByteArray& bytes, const QHostAddress& sender)
{
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return Error("invalid json");
    const QJsonObject object = doc.object();
    // A missing or non-string "t" reads as an empty string and is refused here as well.
    if (object.value(QStringLiteral("t")).toString() != QLatin1String(datagramTag))
        return Error("wrong message type");
    // Only presence is tested; wrong types show up below. "wsDisplay", "name" and "pk" may be
    // absent.
    for (const char* key : {"id", "ws", "port", "v"}) {
        if (!object.contains(QLatin1String(key)))
            return Error("missing fields");
    }
    const auto id = Uuid::parse(object.value(QStringLiteral("id")).toString().toStdString());
    if (!id)
        return Error("invalid device id");
    // The display form is preferred; a blank or missing one falls back to the folded name.
    QString workspace = object.value(QStringLiteral("wsDisplay")).toString().trimmed();
    if (workspace.isEmpty())
        workspace = object.value(QStringLiteral("ws")).toString().trimmed();
    if (workspace.isEmpty())
        return Error("invalid workspace name");
    // A value that is not a whole number reads as 0 and fails the range check. The check must come
    // before the cast to 16 bits, where 65536 would become 0.
    const int port = object.value(QStringLiteral("port")).toInt(0);
    if (port < 1 || port > 65535)
        return Error("invalid port");

    PeerInfo peer;
    peer.device_id = *id;
    peer.workspace_name = workspace;
    peer.port = static_cast<uint16_t>(port);
    peer.device_name = object.value(QStringLiteral("name")).toString();
    peer.address = sender;
    peer.protocol_version = object.value(QStringLiteral("v")).toInt(0);
    peer.last_seen_ms = QDateTime::currentMSecsSinceEpoch();
    // The fingerprint is optional: when it is absent or does not decode, the peer is still
    // returned, with an empty one.
    const QString pk = object.value(QStringLiteral("pk")).toString();
    if (!pk.isEmpty()) {
        auto decoded = crypto::from_base64(pk.toStdString());
        if (decoded.is_ok())
            peer.public_key_fingerprint = decoded.unwrap();
    }
    return peer;
}

} // namespace vorn::network

namespace vorn::crypto {

std::string to_base64(const std::vector<uint8_t>& bytes)
{
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes become four 6-bit indexes: 1, 2, 3 join to 0x010203, which splits into 0,
        // 16, 8, 3 and gives "AQID".
        const uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out.push_back(network::base64Alphabet[(v >> 18) & 63]);
        out.push_back(network::base64Alphabet[(v >> 12) & 63]);
        out.push_back(network::base64Alphabet[(v >> 6) & 63]);
        out.push_back(network::base64Alphabet[v & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    // One or two bytes are left; the missing low bits stay zero and "=" fills the group: 1 gives
    // "AQ==", and 1, 2 give "AQI=".
    if (rest > 0) {
        uint32_t v = uint32_t(bytes[i]) << 16;
        if (rest == 2)
            v |= uint32_t(bytes[i + 1]) << 8;
        out.push_back(network::base64Alphabet[(v >> 18) & 63]);
        out.push_back(network::base64Alphabet[(v >> 12) & 63]);
        out.push_back(rest == 2 ? network::base64Alphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

Result<std::vector<uint8_t>> from_base64(const std::string& text)
{
    std::vector<uint8_t> out;
    out.reserve(text.size() * 3 / 4);
    uint32_t accumulator = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=')
            break;
        int value;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            value = c - '0' + 52;
        else if (c == '+')
            value = 62;
        else if (c == '/')
            value = 63;
        else
            return Error("Invalid Base64");
        // `bits` counts the low bits not yet written out; older ones just shift off the top. For
        // "AQ" the values 0 and 16 make 12 bits, the top 8 give the byte 1, and 4 remain.
        accumulator = (accumulator << 6) | uint32_t(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>((accumulator >> bits) & 0xff));
        }
    }
    return out;
}

} // namespace vorn::crypto
