/*
 * Carries length-prefixed frames over TCP and runs a Noise handshake on each connection before
 * application messages may pass. A dialled connection moves through Connecting, Handshaking and
 * Connected, while an accepted one starts at Handshaking. Arriving bytes are assembled in
 * onReadyRead one frame at a time and go either to processHandshake or, once opened, out through
 * messageReceived; in the other direction send seals a payload and hands it to writeFrame. The
 * session counts the messages of each direction, so frames must be opened or skipped in the order
 * they were sealed. The listening side only accepts sockets and passes them on; the handshake
 * begins when a connection takes the socket over.
 */
#include "transport.h"

#include "sync_log.h"

#include <QDebug>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vorn::network {

namespace {

// The header is two magic bytes, the version, the type and a four-byte payload length.
// serializeHeader and deserializeHeader index these positions directly, so a change of layout has
// to touch both and headerSize.
constexpr uint8_t magic0 = 0x56;
constexpr uint8_t magic1 = 0x4E;
constexpr uint8_t frameVersion = 1;
constexpr int headerSize = 8;
// Bytes of a dropped frame read past at a time.
constexpr qint64 skipChunkBytes = 64 * 1024;
// What the socket holds of the peer's bytes between frames; while a frame is
// being read it may hold up to the rest of that frame.
constexpr qint64 socketReadBufferBytes = 256 * 1024;
// Frames from this size on are handed on one per event-loop turn.
constexpr uint32_t largeFrameBytes = 64 * 1024;

// The type byte comes from the peer unchecked, so a value that matches no enumerator is possible
// and ends at the final return. There is no default label, which lets the compiler warn when a new
// enumerator has no case here.
QString type_name(MessageType type)
{
    switch (type) {
    case MessageType::NoiseMessage1: return QStringLiteral("NoiseMessage1");
    case MessageType::NoiseMessage2: return QStringLiteral("NoiseMessage2");
    case MessageType::NoiseMessage3: return QStringLiteral("NoiseMessage3");
    case MessageType::Hello: return QStringLiteral("Hello");
    case MessageType::PairingComplete: return QStringLiteral("PairingComplete");
    case MessageType::PairingReject: return QStringLiteral("PairingReject");
    case MessageType::PairingExchange: return QStringLiteral("PairingExchange");
    case MessageType::PairingConfirm: return QStringLiteral("PairingConfirm");
    case MessageType::Ping: return QStringLiteral("Ping");
    case MessageType::Pong: return QStringLiteral("Pong");
    case MessageType::Disconnect: return QStringLiteral("Disconnect");
    case MessageType::PagesSnapshot: return QStringLiteral("PagesSnapshot");
    case MessageType::PresenceUpdate: return QStringLiteral("PresenceUpdate");
    }
    return QStringLiteral("Unknown");
}

QString header_hex(const std::vector<uint8_t>& header)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(header.data()), qsizetype(header.size())).toHex());
}

QString role_name(crypto::NoiseRole role)
{
    return role == crypto::NoiseRole::Initiator ? QStringLiteral("Initiator") : QStringLiteral("Responder");
}

void configure_low_latency_socket(QTcpSocket* socket)
{
    if (!socket)
        return;
    // Without this option the system may hold a small frame back until earlier data has been
    // acknowledged.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    // The socket's own buffer holds at most this much of what the peer sent
    // before the connection has read it; a peer that writes faster waits.
    socket->setReadBufferSize(socketReadBufferBytes);
}

// Every large frame needs fresh buffers on both sides (the sealed frame, the
// socket's chunks, the payload, and on the receiver the record text it
// carries, which may take twice the frame's size). The C library's defaults
// give blocks from 128 KiB up back to the system when freed, so each frame
// faulted its pages in anew, which cost more than sealing and opening it.
// Blocks of up to 32 MiB come from the heap instead, and up to 64 MiB of
// freed heap is kept for the next frame.
void keep_frame_sized_blocks_for_reuse()
{
#if defined(__GLIBC__)
    // The initialiser of a local static runs once per process, even when several threads get here
    // together. The settings apply to the whole process, not just to the connections.
    static const bool done = [] {
        // Setting either threshold also switches off glibc's own adjustment of them at run time,
        // so both stay as given here.
        mallopt(M_MMAP_THRESHOLD, int(32 * 1024 * 1024));
        mallopt(M_TRIM_THRESHOLD, int(64 * 1024 * 1024));
        return true;
    }();
    (void)done;
#endif
}

QString local_endpoint(const QTcpSocket* socket)
{
    return QStringLiteral("%1:%2").arg(normalize_peer_address(socket->localAddress()).toString()).arg(socket->localPort());
}

} // namespace

// The length is written with its highest byte first, whatever the byte order of the machine: 300
// becomes 0, 0, 1, 44.
std::vector<uint8_t> serializeHeader(const MessageHeader& header)
{
    return {magic0,
            magic1,
            frameVersion,
            static_cast<uint8_t>(header.type),
            static_cast<uint8_t>((header.length >> 24) & 0xff),
            static_cast<uint8_t>((header.length >> 16) & 0xff),
            static_cast<uint8_t>((header.length >> 8) & 0xff),
            static_cast<uint8_t>(header.length & 0xff)};
}

Result<MessageHeader> deserializeHeader(const std::vector<uint8_t>& bytes)
{
    // Must come before the indexing below, which reads up to byte 7.
    if (bytes.size() < headerSize)
        return Error("Header too short");
    if (bytes[0] != magic0 || bytes[1] != magic1)
        return Error("Invalid magic");
    if (bytes[2] != frameVersion)
        return Error("Unsupported version");
    MessageHeader header;
    // The type is taken over even if no enumerator has this value, and the length is not bounded
    // here. onReadyRead applies the size limit, which depends on the connection's state.
    header.type = static_cast<MessageType>(bytes[3]);
    // Each byte is widened before its shift, so the top byte cannot overflow a signed int. Bytes
    // 0, 0, 1, 44 give 256 + 44 = 300.
    header.length = (uint32_t(bytes[4]) << 24) | (uint32_t(bytes[5]) << 16) | (uint32_t(bytes[6]) << 8) | uint32_t(bytes[7]);
    return header;
}

// A socket that serves both IP versions reports an IPv4 peer as an IPv4-mapped IPv6 address.
// Turning that back into plain IPv4 gives one host the same address and text either way.
QHostAddress normalize_peer_address(const QHostAddress& address)
{
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        bool isV4 = false;
        const quint32 v4 = address.toIPv4Address(&isV4);
        if (isV4)
            return QHostAddress(v4);
    }
    return address;
}

QString state_name(Connection::State state)
{
    switch (state) {
    case Connection::State::Disconnected: return QStringLiteral("Disconnected");
    case Connection::State::Connecting: return QStringLiteral("Connecting");
    case Connection::State::Handshaking: return QStringLiteral("Handshaking");
    case Connection::State::Connected: return QStringLiteral("Connected");
    case Connection::State::Failed: return QStringLiteral("Failed");
    }
    return QStringLiteral("Unknown");
}

// Starts out with a socket of its own, ready for dialling; acceptConnection replaces it with the
// accepted one.
Connection::Connection(QObject* parent) : QObject(parent), m_socket(new QTcpSocket(this))
{
    keep_frame_sized_blocks_for_reuse();
    configure_low_latency_socket(m_socket);
    wireSocket(true);
    m_handshakeTimer.setSingleShot(true);
    QObject::connect(&m_handshakeTimer, &QTimer::timeout, this, &Connection::onHandshakeTimeout);
    m_continueTimer.setSingleShot(true);
    // A zero interval fires on the next turn of the event loop, so other sockets and timers get
    // their turn between two large frames.
    m_continueTimer.setInterval(0);
    QObject::connect(&m_continueTimer, &QTimer::timeout, this, &Connection::onReadyRead);
}

// Forgets a partly read frame, so that the next byte read counts as the start of a header. Needed
// after each frame, before a new session starts and when the connection fails or closes.
void Connection::resetFrame()
{
    m_buffer.clear();
    m_frameHeader.reset();
    m_framePayload = {};
    m_frameFilled = 0;
    m_frameSkipped = false;
}

// disconnect() has to run while the session still exists, since it may seal a last Disconnect
// frame. On a connection that is not yet Disconnected it also emits stateChanged, so directly
// connected receivers still run during destruction.
Connection::~Connection()
{
    disconnect();
    m_session.reset();
}

// An accepted socket is wired without the connected signal: it is connected already, and
// onSocketConnected would start the handshake in the initiator's part.
void Connection::wireSocket(bool withConnected)
{
    if (withConnected)
        QObject::connect(m_socket, &QTcpSocket::connected, this, &Connection::onSocketConnected);
    QObject::connect(m_socket, &QTcpSocket::disconnected, this, &Connection::onSocketDisconnected);
    QObject::connect(m_socket, &QTcpSocket::errorOccurred, this, &Connection::onSocketError);
    QObject::connect(m_socket, &QTcpSocket::readyRead, this, &Connection::onReadyRead);
}

// Prefers the host as dialled, then the address. Once the peer fields have been cleared on
// closing, the label is "<unknown>:0".
QString Connection::endpointLabel() const
{
    QString host = m_peerHost;
    if (host.isEmpty())
        host = m_peerAddress.isNull() ? QStringLiteral("<unknown>") : m_peerAddress.toString();
    return QStringLiteral("%1:%2").arg(host).arg(m_peerPort);
}

// Setting the current state again does nothing, so receivers see each change once. The signal
// comes last, when m_state and the buffers already match the new state.
void Connection::setState(State state)
{
    if (state == m_state)
        return;
    if (debug_sync_enabled())
        qInfo() << "SYNC: socket state" << state_name(m_state) << "->" << state_name(state);
    m_state = state;
    // The handshake deadline ends together with the state it guards, whether by success, failure
    // or closing.
    if (state != State::Handshaking)
        m_handshakeTimer.stop();
    if (state == State::Failed) {
        // Nothing more is read from a failed connection: the socket stops
        // taking bytes in, and what was buffered goes.
        m_continueTimer.stop();
        // Qt takes a size of 0 as unlimited, so one byte is the smallest limit that can be set.
        m_socket->setReadBufferSize(1);
        resetFrame();
    }
    emit stateChanged(state);
}

void Connection::startHandshakeTimer()
{
    m_handshakeTimer.start(m_handshakeTimeoutMs);
}

void Connection::connectToPeer(const QHostAddress& address, quint16 port, const crypto::KeyPair& localKey)
{
    m_localKey = localKey;
    m_role = crypto::NoiseRole::Initiator;
    resetFrame();
    // Each attempt needs a new session, because handshake state and message counters belong to a
    // single connection.
    m_session = std::make_unique<crypto::NoiseSession>(crypto::NoiseRole::Initiator, m_localKey);
    m_peerAddress = normalize_peer_address(address);
    m_peerHost = m_peerAddress.toString();
    m_peerPort = port;
    configure_low_latency_socket(m_socket);
    // Set before dialling: onSocketError turns an error into Failed only from Connecting or
    // Handshaking, and an early error must find that state.
    setState(State::Connecting);
    if (debug_sync_enabled())
        qInfo() << "SYNC: socket connectToHost(hostaddress) endpoint=" << endpointLabel() << "local_has_static_key=true";
    // Dials the address as the caller gave it; the normalised form is kept in the peer fields.
    m_socket->connectToHost(address, port, QIODevice::ReadWrite);
}

void Connection::connectToPeer(const QString& host, quint16 port, const crypto::KeyPair& localKey)
{
    m_localKey = localKey;
    m_role = crypto::NoiseRole::Initiator;
    resetFrame();
    m_session = std::make_unique<crypto::NoiseSession>(crypto::NoiseRole::Initiator, m_localKey);
    // The name is not resolved yet, so the address stays null and labels and error texts use
    // m_peerHost instead.
    m_peerAddress = QHostAddress();
    m_peerHost = host.trimmed();
    m_peerPort = port;
    configure_low_latency_socket(m_socket);
    setState(State::Connecting);
    if (debug_sync_enabled())
        qInfo() << "SYNC: socket connectToHost(hostname) endpoint=" << endpointLabel() << "local_has_static_key=true";
    m_socket->connectToHost(m_peerHost, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

// Takes ownership of the socket and then waits, as the initiator sends the first handshake
// message. With a null socket, or the one already held, m_socket stays as it is.
void Connection::acceptConnection(QTcpSocket* socket, const crypto::KeyPair& localKey)
{
    m_localKey = localKey;
    m_role = crypto::NoiseRole::Responder;
    resetFrame();
    m_session = std::make_unique<crypto::NoiseSession>(crypto::NoiseRole::Responder, m_localKey);
    if (socket && socket != m_socket) {
        // The new parent ties the socket's life to this connection instead of to the server that
        // accepted it. The unused socket from the constructor is deleted before the pointer moves
        // on.
        socket->setParent(this);
        delete m_socket;
        m_socket = socket;
        configure_low_latency_socket(m_socket);
        wireSocket(false);
    }
    m_peerAddress = normalize_peer_address(m_socket->peerAddress());
    m_peerHost = m_peerAddress.toString();
    m_peerPort = m_socket->peerPort();
    setState(State::Handshaking);
    // The deadline starts at once, so a peer that connects and then stays silent cannot hold the
    // connection in Handshaking for good.
    startHandshakeTimer();
    if (debug_sync_enabled())
        qInfo() << "SYNC: socket accepted peer_endpoint=" << endpointLabel() << "local_endpoint=" << local_endpoint(m_socket)
                << "role=Responder";
}

void Connection::onSocketConnected()
{
    // Qt ignores socket options set before the socket has its underlying descriptor, so low delay
    // and keep-alive are set again now that it has one.
    configure_low_latency_socket(m_socket);
    setState(State::Handshaking);
    startHandshakeTimer();
    if (debug_sync_enabled())
        qInfo() << "SYNC: socket connected, starting handshake peer_endpoint=" << endpointLabel()
                << "local_endpoint=" << local_endpoint(m_socket) << "role=Initiator";
    if (!m_session) {
        emit error(QStringLiteral("Noise session not initialized"));
        setState(State::Failed);
        m_socket->disconnectFromHost();
        return;
    }
    auto message1 = m_session->create_message1();
    if (message1.is_err()) {
        const QString text = QString::fromStdString(message1.unwrap_err().message);
        qWarning() << "SYNC: handshake create message1 failed" << text;
        emit error(text);
        setState(State::Failed);
        return;
    }
    // The initiator speaks first; the answer comes back through onReadyRead and processHandshake.
    sendRaw(MessageType::NoiseMessage1, crypto::serialize_message1(message1.unwrap()));
}

// Reports the reason before the state changes, so receivers know it when Failed arrives.
// disconnectFromHost still lets queued bytes go out, and the closed socket later moves the state
// on to Disconnected.
void Connection::failHandshake(const QString& line, const QString& message)
{
    qWarning().noquote() << line << QStringLiteral("\"%1\"").arg(message);
    emit error(message);
    setState(State::Failed);
    m_socket->disconnectFromHost();
}

void Connection::onHandshakeTimeout()
{
    if (m_state != State::Handshaking)
        return;
    qWarning() << "SYNC: handshake timed out peer_endpoint=" << endpointLabel();
    emit error(QStringLiteral("Handshake timed out"));
    setState(State::Failed);
    // A silent peer may never read: drop the socket instead of waiting on it.
    m_socket->abort();
}

// Three messages make the handshake: the responder handles the first and third, the initiator the
// second. One that does not fit the role, such as NoiseMessage1 at an initiator, matches no branch
// and is ignored while the deadline keeps running.
void Connection::processHandshake(MessageType type, const std::vector<uint8_t>& payload)
{
    if (!m_session) {
        emit error(QStringLiteral("Noise session not initialized"));
        setState(State::Failed);
        m_socket->disconnectFromHost();
        return;
    }
    if (debug_sync_enabled())
        qInfo() << "SYNC: processHandshake role=" << role_name(m_role) << "type=" << type_name(type)
                << "payload_bytes=" << payload.size() << "peer_endpoint=" << endpointLabel();

    if (type == MessageType::NoiseMessage1 && m_role == crypto::NoiseRole::Responder) {
        auto m1 = crypto::deserialize_message1(payload);
        if (m1.is_err())
            return failHandshake(QStringLiteral("SYNC: handshake deserialize NoiseMessage1 failed"),
                                 QString::fromStdString(m1.unwrap_err().message));
        auto m2 = m_session->process_message1(m1.unwrap(), {});
        if (m2.is_err())
            return failHandshake(QStringLiteral("SYNC: handshake process NoiseMessage1 failed"),
                                 QString::fromStdString(m2.unwrap_err().message));
        sendRaw(MessageType::NoiseMessage2, crypto::serialize_message2(m2.unwrap()));
    } else if (type == MessageType::NoiseMessage2 && m_role == crypto::NoiseRole::Initiator) {
        auto m2 = crypto::deserialize_message2(payload);
        if (m2.is_err())
            return failHandshake(QStringLiteral("SYNC: handshake deserialize NoiseMessage2 failed"),
                                 QString::fromStdString(m2.unwrap_err().message));
        auto m3 = m_session->process_message2(m2.unwrap(), {});
        if (m3.is_err())
            return failHandshake(QStringLiteral("SYNC: handshake process NoiseMessage2 failed"),
                                 QString::fromStdString(m3.unwrap_err().message));
        // Must be written before the state turns Connected. Receivers of that change may send at
        // once, and a sealed frame ahead of message 3 would reach a responder still in
        // Handshaking, which ignores it.
        sendRaw(MessageType::NoiseMessage3, crypto::serialize_message3(m3.unwrap()));
        if (m_session->is_transport_ready()) {
            // Comes before connected(), because send refuses in every state but Connected.
            setState(State::Connected);
            if (debug_sync_enabled())
                qInfo() << "SYNC: handshake complete (initiator)";
            emit connected();
        }
    } else if (type == MessageType::NoiseMessage3 && m_role == crypto::NoiseRole::Responder) {
        auto m3 = crypto::deserialize_message3(payload);
        if (m3.is_err())
            return failHandshake(QStringLiteral("SYNC: handshake deserialize NoiseMessage3 failed"),
                                 QString::fromStdString(m3.unwrap_err().message));
        auto done = m_session->process_message3(m3.unwrap());
        if (done.is_err())
            return failHandshake(QStringLiteral("SYNC: handshake process NoiseMessage3 failed"),
                                 QString::fromStdString(done.unwrap_err().message));
        if (m_session->is_transport_ready()) {
            setState(State::Connected);
            if (debug_sync_enabled())
                qInfo() << "SYNC: handshake complete (responder)";
            emit connected();
        }
    }
}

// Can stop after any number of bytes and resume there: m_buffer keeps a partial header,
// m_frameHeader a complete one whose payload is still due. m_continueTimer calls it too, since Qt
// emits readyRead for newly arrived data and not again for bytes that already wait.
void Connection::onReadyRead()
{
    // A large frame was just handed on: the rest waits for its turn.
    if (m_continueTimer.isActive())
        return;
    if (debug_sync_enabled())
        qInfo() << "SYNC: socket readyRead bytes=" << m_socket->bytesAvailable()
                << "buffered=" << (m_buffer.size() + qsizetype(m_frameFilled)) << "state=" << state_name(m_state)
                << "peer_endpoint=" << endpointLabel();

    // Frames are read straight from the socket: the header into the small
    // receive buffer, then the payload into a buffer that grows with the
    // bytes that arrive, which is opened in place and handed on without
    // further copies. What a header announces is never allocated up front.
    while (true) {
        // Only a handshake or an open session reads: a failed or closed
        // connection takes nothing more in.
        if (m_state != State::Handshaking && m_state != State::Connected)
            return;
        if (!m_frameHeader) {
            // Only the missing part of the header is asked for. With 3 bytes kept, 5 are wanted at
            // offset 3; if 2 arrive, the buffer shrinks to 5 and the next call asks for 3.
            const qint64 want = headerSize - m_buffer.size();
            if (want > 0) {
                const qsizetype old = m_buffer.size();
                m_buffer.resize(headerSize);
                const qint64 got = m_socket->read(m_buffer.data() + old, want);
                // read() returns -1 on failure, which counts as nothing read, so unfilled bytes
                // never pass as part of a header.
                m_buffer.resize(old + qsizetype(std::max<qint64>(got, 0)));
            }
            if (m_buffer.size() < headerSize)
                return;
            const std::vector<uint8_t> headerBytes(m_buffer.constBegin(), m_buffer.constEnd());
            auto parsed = deserializeHeader(headerBytes);
            if (parsed.is_err()) {
                if (debug_sync_enabled())
                    qInfo() << "SYNC: invalid header, disconnecting:" << QString::fromStdString(parsed.unwrap_err().message);
                // After a bad header there is no way to tell where the next frame starts, so the
                // connection ends.
                emit error(QStringLiteral("Invalid message header"));
                disconnect();
                return;
            }
            const MessageHeader header = parsed.unwrap();
            if (debug_sync_enabled())
                qInfo() << "SYNC: header rx type=" << type_name(header.type) << "payload_bytes=" << header.length
                        << "buffered=" << (m_buffer.size() + m_socket->bytesAvailable()) << "state=" << state_name(m_state);
            // Until the handshake has authenticated the peer only handshake-sized frames are taken in.
            const bool authenticated = m_state == State::Connected;
            // During the handshake the read buffer is not widened, and a payload is taken only
            // when all of it is there. maxHandshakeFramePayload must therefore stay within
            // socketReadBufferBytes, or a frame of that size would never complete.
            const uint32_t limit = authenticated ? maxFramePayload : maxHandshakeFramePayload;
            if (header.length > limit) {
                qWarning() << "SYNC: oversized message header type=" << type_name(header.type)
                           << "payload_bytes=" << header.length << "buffered=" << (m_buffer.size() + m_socket->bytesAvailable())
                           << "state=" << state_name(m_state) << "peer_endpoint=" << endpointLabel()
                           << "header_hex=" << header_hex(headerBytes);
                emit error(QStringLiteral("Message too large"));
                disconnect();
                return;
            }
            m_frameHeader = header;
            m_framePayload = {};
            m_frameFilled = 0;
            // Two limits apply after the handshake: a frame over maxFramePayload ended the
            // connection above, while one over m_bufferedFrameLimit is only read past and the
            // connection goes on.
            m_frameSkipped = authenticated && header.length > m_bufferedFrameLimit;
            m_buffer.clear();
            // After the handshake the socket may hold the whole of a frame
            // that will be kept, so that it is read in one piece once
            // complete; it holds only what has arrived, never what the
            // header announced.
            if (authenticated && !m_frameSkipped && header.length > 0)
                m_socket->setReadBufferSize(qint64(header.length) + socketReadBufferBytes);
        }
        const MessageHeader header = *m_frameHeader;
        if (m_frameSkipped) {
            // Read past as it arrives: reading is what lets a socket with a
            // bounded buffer take in more.
            while (m_frameFilled < header.length) {
                // Bounded by what has arrived, what the frame still lacks and the chunk size, so
                // no byte of the next frame is consumed. With everything there, a frame of 150000
                // bytes goes in steps of 65536, 65536 and 18928.
                const qint64 take = std::min<qint64>(
                    {m_socket->bytesAvailable(), qint64(header.length - m_frameFilled), skipChunkBytes});
                if (take <= 0)
                    break;
                QByteArray scratch(qsizetype(take), Qt::Uninitialized);
                const qint64 got = m_socket->read(scratch.data(), take);
                if (got <= 0)
                    break;
                m_frameFilled += std::size_t(got);
            }
        } else if (m_socket->bytesAvailable() >= qint64(header.length)) {
            // The whole payload has arrived: one buffer of its size, one read.
            m_framePayload.resize(header.length);
            const qint64 got = header.length == 0
                ? 0
                : m_socket->read(reinterpret_cast<char*>(m_framePayload.data()), qint64(header.length));
            m_frameFilled = std::size_t(std::max<qint64>(got, 0));
        }
        // A kept frame that is incomplete has left its bytes in the socket, so its count is still
        // 0 and the next call checks again; a skipped frame goes on from its count. An empty
        // payload passes straight through.
        if (m_frameFilled < header.length) {
            if (debug_sync_enabled())
                qInfo() << "SYNC: awaiting more bytes type=" << type_name(header.type)
                        << "need=" << (headerSize + qint64(header.length))
                        << "have=" << (headerSize + qint64(m_frameFilled) + (m_frameSkipped ? 0 : m_socket->bytesAvailable()));
            return;
        }
        // The wider limit was for this frame alone.
        m_socket->setReadBufferSize(socketReadBufferBytes);
        const bool skipped = m_frameSkipped;
        std::vector<uint8_t> payload = std::move(m_framePayload);
        // Done before the frame is handed on, because a handler may close or fail the connection,
        // and the next pass must find no half-used frame. The flag and the payload are saved
        // first, as this clears both.
        resetFrame();

        if (m_state == State::Handshaking) {
            if (header.type == MessageType::NoiseMessage1 || header.type == MessageType::NoiseMessage2
                || header.type == MessageType::NoiseMessage3) {
                if (debug_sync_enabled())
                    qInfo() << "SYNC: handshake rx" << type_name(header.type) << "bytes=" << payload.size();
                // This may change the state, which the next pass checks afresh. A data frame that
                // arrived together with the last handshake message is thus already read under the
                // limits of an open session.
                processHandshake(header.type, payload);
            } else if (debug_sync_enabled()) {
                qInfo() << "SYNC: ignoring non-handshake msg during handshaking:" << type_name(header.type);
            }
        } else if (m_state == State::Connected && m_session && m_session->is_transport_ready()) {
            if (skipped) {
                if (debug_sync_enabled())
                    qInfo() << "SYNC: frame over the buffered limit dropped type=" << type_name(header.type)
                            << "payload_bytes=" << header.length << "limit=" << m_bufferedFrameLimit;
                // The sender spent a nonce on the dropped frame too. Without counting it here, the
                // next frame would fail to open.
                m_session->skip_received_message();
                continue;
            }
            if (m_session->decrypt_in_place(payload).is_err()) {
                // The receive nonce is now behind the peer's: every later frame would fail too.
                emit error(QStringLiteral("Decryption failed"));
                disconnect();
                return;
            }
            // Directly connected receivers run inside this call and the loop uses members
            // afterwards, so they may disconnect the connection but must delete it only with
            // deleteLater.
            emit messageReceived(header.type, std::move(payload));
            // The timer is needed only if bytes already wait; otherwise the next readyRead resumes
            // the reading.
            if (header.length >= largeFrameBytes && m_socket->bytesAvailable() > 0) {
                m_continueTimer.start();
                return;
            }
        }
    }
}

// After a local disconnect() the state is already Disconnected, so stateChanged is not repeated,
// but disconnected() is still emitted.
void Connection::onSocketDisconnected()
{
    if (debug_sync_enabled())
        qInfo() << "SYNC: socket disconnected state=" << state_name(m_state) << "peer_endpoint=" << endpointLabel();
    m_peerAddress = QHostAddress();
    m_peerHost.clear();
    m_peerPort = 0;
    m_continueTimer.stop();
    resetFrame();
    setState(State::Disconnected);
    emit disconnected();
}

void Connection::onSocketError(QAbstractSocket::SocketError socketError)
{
    if (debug_sync_enabled())
        qInfo() << "SYNC: socket error" << int(socketError) << m_socket->errorString() << "state=" << state_name(m_state);
    QString endpoint = m_peerHost;
    if (endpoint.isEmpty()) {
        const QHostAddress address = m_peerAddress.isNull() ? normalize_peer_address(m_socket->peerAddress()) : m_peerAddress;
        endpoint = address.isNull() ? QString() : address.toString();
    }
    const quint16 port = m_peerPort != 0 ? m_peerPort : m_socket->peerPort();
    QString message = m_socket->errorString();
    if (!endpoint.isEmpty() && port != 0)
        message += QStringLiteral(" (%1:%2)").arg(endpoint).arg(port);
    emit error(message);
    // On an open session an error alone does not mean Failed: Qt also reports a close by the peer
    // as an error, and onSocketDisconnected then sets the state.
    if (m_state == State::Connecting || m_state == State::Handshaking)
        setState(State::Failed);
}

Result<void> Connection::send(MessageType type, std::span<const uint8_t> payload)
{
    if (m_state != State::Connected || !m_session || !m_session->is_transport_ready())
        return Error("Not connected");
    // Refused before encryption, so no nonce is spent on a frame the peer would reject.
    if (payload.size() + frameTagBytes > maxFramePayload)
        return Error("Message too large");
    // The announced length includes the tag, as it is the number of bytes the receiver reads after
    // the header.
    const std::vector<uint8_t> header = serializeHeader({type, static_cast<uint32_t>(payload.size() + frameTagBytes)});
    // One buffer takes the header and, right behind it, the sealed bytes, so the ciphertext needs
    // no further copy.
    QByteArray frame(qsizetype(header.size() + payload.size() + frameTagBytes), Qt::Uninitialized);
    std::copy(header.begin(), header.end(), frame.data());
    // Sealing and writing follow each other within one call, which keeps the frames on the wire in
    // the order of their nonces.
    auto sealed = m_session->encrypt_into(payload, reinterpret_cast<uint8_t*>(frame.data()) + header.size());
    if (sealed.is_err())
        return sealed.unwrap_err();
    return writeFrame(type, frame);
}

// Writes the payload unsealed, for handshake messages that precede the session keys. Application
// payloads belong in send.
Result<void> Connection::sendRaw(MessageType type, const std::vector<uint8_t>& payload)
{
    if (payload.size() > maxFramePayload)
        return Error("Message too large");
    const std::vector<uint8_t> header = serializeHeader({type, static_cast<uint32_t>(payload.size())});
    QByteArray frame;
    frame.reserve(qsizetype(header.size() + payload.size()));
    frame.append(reinterpret_cast<const char*>(header.data()), qsizetype(header.size()));
    frame.append(reinterpret_cast<const char*>(payload.data()), qsizetype(payload.size()));
    return writeFrame(type, frame);
}

Result<void> Connection::writeFrame(MessageType type, const QByteArray& frame)
{
    // The socket queues what it cannot write yet, so the full count is the normal result. A closed
    // socket counts as -1 and gives an error such as "Short socket write (-1/120)".
    const qint64 written = m_socket->isOpen() ? m_socket->write(frame) : -1;
    if (written != frame.size())
        return Error(QStringLiteral("Short socket write (%1/%2)").arg(written).arg(frame.size()).toStdString());
    // Starts writing now instead of on the next event-loop turn; what the system does not take
    // stays queued.
    m_socket->flush();
    if (debug_sync_enabled()) {
        const std::vector<uint8_t> header(frame.constBegin(), frame.constBegin() + headerSize);
        const qsizetype payloadSize = frame.size() - headerSize;
        if (type == MessageType::PagesSnapshot)
            qInfo() << "SYNC: tx frame type=" << "PagesSnapshot" << "payload_bytes=" << payloadSize
                    << "frame_bytes=" << frame.size() << "header_hex=" << header_hex(header);
        qInfo() << "SYNC: tx type=" << type_name(type) << "payload_bytes=" << payloadSize << "frame_bytes=" << frame.size()
                << "state=" << state_name(m_state) << "peer_endpoint=" << endpointLabel()
                << "bytes_to_write=" << m_socket->bytesToWrite();
    }
    return {};
}

// Inside this class the name hides QObject::disconnect, so removing signal connections needs the
// qualified name. A second call returns at once.
void Connection::disconnect()
{
    if (m_state == State::Disconnected)
        return;
    if (debug_sync_enabled())
        qInfo() << "SYNC: socket disconnect state=" << state_name(m_state);
    m_handshakeTimer.stop();
    // Sent while the state is still Connected, since send refuses afterwards, and only when no
    // earlier bytes are waiting.
    if (m_state == State::Connected && m_socket->state() == QAbstractSocket::ConnectedState && m_socket->bytesToWrite() == 0)
        send(MessageType::Disconnect, {});
    m_socket->disconnectFromHost();
    m_peerAddress = QHostAddress();
    m_peerHost.clear();
    m_peerPort = 0;
    // If the socket closed within disconnectFromHost, onSocketDisconnected has already set this
    // state and the call has no effect.
    setState(State::Disconnected);
}

// Asks the socket itself, unlike m_peerAddress, which holds the dialled address even before a
// connection stands.
QHostAddress Connection::peerAddress() const
{
    return m_socket ? normalize_peer_address(m_socket->peerAddress()) : QHostAddress();
}

quint16 Connection::peerPort() const
{
    return m_socket ? m_socket->peerPort() : 0;
}

// Adds up reserved capacity, not filled sizes, plus the bytes waiting in the socket, so it shows
// the memory held for receiving.
std::size_t Connection::receiveBufferCapacity() const
{
    const qint64 held = m_socket ? m_socket->bytesAvailable() : 0;
    return std::size_t(m_buffer.capacity()) + m_framePayload.capacity() + std::size_t(std::max<qint64>(held, 0));
}

// Asks the session in any state, so the result identifies the peer only once the handshake is
// complete.
crypto::Key32 Connection::remotePeerKey() const
{
    return m_session ? m_session->remote_static_key() : crypto::Key32{};
}

// The hash changes with each handshake message, so it is given out only when the session is ready
// for transport.
crypto::Hash64 Connection::handshakeHash() const
{
    return m_session && m_session->is_transport_ready() ? m_session->handshake_hash() : crypto::Hash64{};
}

TransportServer::TransportServer(QObject* parent) : QObject(parent), m_server(new QTcpServer(this))
{
    QObject::connect(m_server, &QTcpServer::newConnection, this, &TransportServer::onNewConnection);
}

TransportServer::~TransportServer()
{
    m_server->close();
    delete m_server;
    m_server = nullptr;
}

// Returns the port actually bound, which matters for port 0, where the system picks a free one.
Result<quint16> TransportServer::listen(quint16 port)
{
    if (m_server->listen(QHostAddress::Any, port))
        return m_server->serverPort();
    // Copied now, because the second attempt overwrites the server's error text.
    const QString first = m_server->errorString();
    // With this fallback the call succeeds, but only programs on the same machine can connect.
    if (m_server->listen(QHostAddress::LocalHost, port))
        return m_server->serverPort();
    const QString second = m_server->errorString();
    return Error(QStringLiteral("%1 (fallback: %2)").arg(first, second).toStdString());
}

void TransportServer::close()
{
    m_server->close();
}

quint16 TransportServer::port() const
{
    return m_server->isListening() ? m_server->serverPort() : 0;
}

bool TransportServer::isListening() const
{
    return m_server->isListening();
}

// One signal may stand for several waiting sockets, so the queue is emptied. Each socket is still
// a child of the QTcpServer; a receiver that keeps it must give it a new parent, as
// acceptConnection does, or it is deleted with the server.
void TransportServer::onNewConnection()
{
    while (m_server->hasPendingConnections()) {
        QTcpSocket* socket = m_server->nextPendingConnection();
        if (socket)
            emit newConnection(socket);
    }
}

} // namespace vorn::network
