#pragma once
// Frames of a sync connection ("VN" header, type, big-endian length), the
// Noise-secured TCP connection that carries them, and the TCP listener.

#include "noise_session.h"
#include "result.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace vorn::network {

enum class MessageType : uint8_t {
    NoiseMessage1 = 0x01,
    NoiseMessage2 = 0x02,
    NoiseMessage3 = 0x03,
    Hello = 0x04,
    PairingComplete = 0x12,
    PairingReject = 0x13,
    // The password-authenticated proof of a pairing code, before Hello.
    PairingExchange = 0x14,
    PairingConfirm = 0x15,
    Ping = 0x30,
    Pong = 0x31,
    Disconnect = 0x3F,
    PagesSnapshot = 0x40,
    PresenceUpdate = 0x41,
};

struct MessageHeader {
    MessageType type = MessageType::Ping;
    uint32_t length = 0;
};

// Largest payload a frame may carry, after encryption (10 MiB).
inline constexpr uint32_t maxFramePayload = 10485760;
// Largest payload accepted before the handshake has authenticated the peer.
inline constexpr uint32_t maxHandshakeFramePayload = 65535;
// Bytes that transport encryption adds to every payload.
inline constexpr uint32_t frameTagBytes = 16;

std::vector<uint8_t> serializeHeader(const MessageHeader& header);
Result<MessageHeader> deserializeHeader(const std::vector<uint8_t>& bytes);

// An IPv4 peer of a dual-stack socket reads "::ffff:a.b.c.d": give it in IPv4
// form so it compares equal with what discovery reports.
QHostAddress normalize_peer_address(const QHostAddress& address);

// One sync connection to one peer: socket, Noise session, frame buffer and state.
class Connection : public QObject {
    Q_OBJECT
public:
    enum class State { Disconnected = 0, Connecting = 1, Handshaking = 2, Connected = 3, Failed = 4 };
    Q_ENUM(State)

    explicit Connection(QObject* parent = nullptr);
    ~Connection() override;

    void connectToPeer(const QHostAddress& address, quint16 port, const crypto::KeyPair& localKey);
    void connectToPeer(const QString& host, quint16 port, const crypto::KeyPair& localKey);
    void acceptConnection(QTcpSocket* socket, const crypto::KeyPair& localKey);

    Result<void> send(MessageType type, std::span<const uint8_t> payload);
    Result<void> sendRaw(MessageType type, const std::vector<uint8_t>& payload);
    void disconnect();

    State state() const { return m_state; }
    QHostAddress peerAddress() const;
    quint16 peerPort() const;
    // The host and port this connection was opened to or accepted from, kept
    // after a failed attempt (the socket forgets its peer then).
    QString endpointHost() const { return m_peerHost; }
    quint16 endpointPort() const { return m_peerPort; }
    // The remote static key the handshake revealed, or 32 zero bytes.
    crypto::Key32 remotePeerKey() const;
    // The handshake hash of the session (channel binding), zero before the handshake.
    crypto::Hash64 handshakeHash() const;
    crypto::NoiseRole role() const { return m_role; }

    // A connection that is not Connected this long after its TCP connection
    // came up is closed (10 s in the application; tests shorten it).
    void setHandshakeTimeout(int milliseconds) { m_handshakeTimeoutMs = milliseconds; }
    // Frames after the handshake longer than this (up to the frame limit) are
    // read past and dropped without being buffered; the owner lowers it for a
    // peer that is not approved. The frame limit unless set.
    void setBufferedFrameLimit(uint32_t bytes) { m_bufferedFrameLimit = bytes; }
    uint32_t bufferedFrameLimit() const { return m_bufferedFrameLimit; }
    // Bytes held for the frame being read (the socket's buffer and the
    // connection's own): what has arrived, never what a header announced.
    std::size_t receiveBufferCapacity() const;

signals:
    void connected();
    void disconnected();
    void messageReceived(vorn::network::MessageType type, std::vector<uint8_t> payload);
    void error(QString message);
    void stateChanged(vorn::network::Connection::State state);

private slots:
    void onSocketConnected();
    void onSocketDisconnected();
    void onSocketError(QAbstractSocket::SocketError socketError);
    void onReadyRead();

private:
    void processHandshake(MessageType type, const std::vector<uint8_t>& payload);
    Result<void> writeFrame(MessageType type, const QByteArray& frame);
    void setState(State state);
    void failHandshake(const QString& line, const QString& message);
    void onHandshakeTimeout();
    void startHandshakeTimer();
    void wireSocket(bool withConnected);
    void resetFrame();
    QString endpointLabel() const;

    State m_state = State::Disconnected;
    QTcpSocket* m_socket = nullptr;
    std::unique_ptr<crypto::NoiseSession> m_session;
    crypto::NoiseRole m_role = crypto::NoiseRole::Initiator;
    crypto::KeyPair m_localKey;
    QByteArray m_buffer;
    // The frame being read: its header, and its payload as far as it arrived.
    std::optional<MessageHeader> m_frameHeader;
    std::vector<uint8_t> m_framePayload;
    std::size_t m_frameFilled = 0;
    // The frame being read is over the buffered limit: its bytes are skipped.
    bool m_frameSkipped = false;
    uint32_t m_bufferedFrameLimit = maxFramePayload;
    // After a large frame the next one waits for this timer, so that what
    // the first caused (its records applied) runs before the next is read.
    QTimer m_continueTimer;
    QHostAddress m_peerAddress;
    QString m_peerHost;
    quint16 m_peerPort = 0;
    QTimer m_handshakeTimer;
    int m_handshakeTimeoutMs = 10000;
};

QString state_name(Connection::State state);

// The TCP listener of sync connections.
class TransportServer : public QObject {
    Q_OBJECT
public:
    explicit TransportServer(QObject* parent = nullptr);
    ~TransportServer() override;

    Result<quint16> listen(quint16 port);
    void close();
    quint16 port() const;
    bool isListening() const;

signals:
    void newConnection(QTcpSocket* socket);

private slots:
    void onNewConnection();

private:
    QTcpServer* m_server = nullptr;
};

} // namespace vorn::network

Q_DECLARE_METATYPE(vorn::network::MessageType)
