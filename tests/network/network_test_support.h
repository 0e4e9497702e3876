/*
 * Lets a test play the remote end of an encrypted connection and see what the code under test did
 * with the bytes. RawPeer runs the Noise handshake from socket signals: bytes collect in its
 * buffer, whole frames are cut off, and each goes to the session as a handshake message or as
 * ciphertext to open. Once ready() is true, a test can send sealed frames, damaged bytes or parts
 * of frames. The peer works through the event loop, so a waiting test must keep that loop running.
 * BufferWatch records a connection's largest receive buffer, and LogCapture takes over Qt's log
 * output.
 */
#pragma once
// Test helpers: a hand-driven Noise peer on a raw TCP socket that can write
// any bytes in any chunks, a log capture, and small conversions.

#include "noise_session.h"
#include "transport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>
#include <vector>

namespace vorn::test {

inline std::vector<uint8_t> bytes_of(const QByteArray& a)
{
    return std::vector<uint8_t>(a.begin(), a.end());
}

inline QByteArray array_of(const std::vector<uint8_t>& v)
{
    return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()));
}

inline QByteArray frame(network::MessageType type, const std::vector<uint8_t>& payload)
{
    // The length field counts the payload alone, not the 8 header bytes, so a 16-byte payload
    // gives a 24-byte frame.
    return array_of(network::serializeHeader({type, uint32_t(payload.size())})) + array_of(payload);
}

// One side of a sync connection driven by the test: handshake by hand, then
// encrypted or raw frames written in whatever pieces the test chooses.
class RawPeer : public QObject {
public:
    explicit RawPeer(crypto::NoiseRole role, crypto::KeyPair key = crypto::generate_key_pair())
        : m_key(key), m_session(std::make_unique<crypto::NoiseSession>(role, key))
    {
    }

    // Responder: listen on an ephemeral loopback port for the connection under test.
    quint16 listen()
    {
        m_server = std::make_unique<QTcpServer>();
        // Port 0 lets the system pick a free port, which serverPort() then reports.
        m_server->listen(QHostAddress::LocalHost, 0);
        connect(m_server.get(), &QTcpServer::newConnection, this, [this] { adopt(m_server->nextPendingConnection()); });
        return m_server->serverPort();
    }

    // Initiator: connect to a listener under test.
    void connectTo(quint16 port)
    {
        auto* socket = new QTcpSocket(this);
        // The initiator speaks first, so message 1 goes out as soon as TCP is up. adopt() comes
        // before the write because writeRaw() needs m_socket and the reply needs a reader.
        connect(socket, &QTcpSocket::connected, this, [this, socket] {
            adopt(socket);
            auto m1 = m_session->create_message1();
            writeRaw(frame(network::MessageType::NoiseMessage1, crypto::serialize_message1(m1.unwrap())));
        });
        socket->connectToHost(QHostAddress::LocalHost, port);
    }

    bool ready() const { return m_session->is_transport_ready(); }
    bool hasSocket() const { return m_socket != nullptr; }
    bool closed() const { return m_closed; }
    QTcpSocket* socket() const { return m_socket; }
    const crypto::KeyPair& key() const { return m_key; }
    crypto::NoiseSession& session() { return *m_session; }
    // Decrypted frames received after the handshake (type, plaintext).
    QList<QPair<network::MessageType, QByteArray>> received;

    void writeRaw(const QByteArray& bytes)
    {
        m_socket->write(bytes);
        m_socket->flush();
    }

    QByteArray sealedFrame(network::MessageType type, const QByteArray& plaintext)
    {
        // Each encrypt() uses up a nonce, so frames have to be written in the order they were
        // sealed. The handshake must be finished, as unwrap() takes success for granted.
        return frame(type, m_session->encrypt(bytes_of(plaintext)).unwrap());
    }

    void send(network::MessageType type, const QByteArray& plaintext) { writeRaw(sealedFrame(type, plaintext)); }

    void sendJson(network::MessageType type, const QJsonObject& object)
    {
        send(type, QJsonDocument(object).toJson(QJsonDocument::Compact));
    }

    // Writes the bytes in the given pieces, letting the receiver read between them.
    void writeInPieces(const QByteArray& bytes, const QList<int>& cuts, int pauseMs = 30)
    {
        // Cuts are offsets from the start and must rise: for 3024 bytes, {5, 1500} writes 5, 1495
        // and 1524 bytes.
        int at = 0;
        for (int cut : cuts) {
            writeRaw(bytes.mid(at, cut - at));
            at = cut;
            QTest::qWait(pauseMs);
        }
        writeRaw(bytes.mid(at));
    }

private:
    void adopt(QTcpSocket* socket)
    {
        m_socket = socket;
        m_socket->setParent(this);
        connect(m_socket, &QTcpSocket::readyRead, this, &RawPeer::onReadyRead);
        connect(m_socket, &QTcpSocket::disconnected, this, [this] { m_closed = true; });
    }

    void onReadyRead()
    {
        m_buffer += m_socket->readAll();
        // One read may bring part of a frame or several frames, so the loop runs until less than a
        // header or an incomplete payload is left. That remainder stays in m_buffer for the next
        // readyRead.
        while (m_buffer.size() >= 8) {
            auto header = network::deserializeHeader(bytes_of(m_buffer.left(8)));
            if (header.is_err())
                return;
            const qsizetype size = 8 + qsizetype(header.unwrap().length);
            if (m_buffer.size() < size)
                return;
            const std::vector<uint8_t> payload = bytes_of(m_buffer.mid(8, size - 8));
            m_buffer.remove(0, size);
            handle(header.unwrap().type, payload);
        }
    }

    void handle(network::MessageType type, const std::vector<uint8_t>& payload)
    {
        using network::MessageType;
        // The session's state, not the frame type alone, decides how a payload is read. Message 1
        // is answered with 2 and 2 with 3, while 3 is processed without a reply.
        if (!m_session->is_transport_ready()) {
            if (type == MessageType::NoiseMessage1) {
                auto m2 = m_session->process_message1(crypto::deserialize_message1(payload).unwrap(), {});
                writeRaw(frame(MessageType::NoiseMessage2, crypto::serialize_message2(m2.unwrap())));
            } else if (type == MessageType::NoiseMessage2) {
                auto m3 = m_session->process_message2(crypto::deserialize_message2(payload).unwrap(), {});
                writeRaw(frame(MessageType::NoiseMessage3, crypto::serialize_message3(m3.unwrap())));
            } else if (type == MessageType::NoiseMessage3) {
                m_session->process_message3(crypto::deserialize_message3(payload).unwrap()).unwrap();
            }
            return;
        }
        // A frame that fails to open is dropped without a sign, so a test notices it as an entry
        // missing from received.
        auto plain = m_session->decrypt(payload);
        if (plain.is_ok())
            received.append({type, array_of(plain.unwrap())});
    }

    crypto::KeyPair m_key;
    std::unique_ptr<crypto::NoiseSession> m_session;
    std::unique_ptr<QTcpServer> m_server;
    QTcpSocket* m_socket = nullptr;
    QByteArray m_buffer;
    bool m_closed = false;
};

// The most a connection held for the frame it was reading, looked at after
// each read of its socket.
struct BufferWatch {
    std::size_t largest = 0;
    // The socket must already exist as a child of the connection. A failing QVERIFY leaves just
    // this helper, so the calling test runs on.
    void attach(const network::Connection* connection)
    {
        QTcpSocket* socket = connection->findChild<QTcpSocket*>();
        QVERIFY(socket);
        QObject::connect(socket, &QTcpSocket::readyRead, connection, [this, connection] {
            largest = std::max(largest, connection->receiveBufferCapacity());
        });
    }
};

// Collects every log line written while it lives.
class LogCapture {
public:
    LogCapture()
    {
        // Set before the handler goes in, so that the first message already finds its capture. The
        // pointer is shared by the whole process, so two captures must not overlap.
        instance() = this;
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        instance() = nullptr;
    }
    QStringList lines() const
    {
        // Messages can come from several threads, so the list is copied under the lock and callers
        // walk the copy.
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    bool contains(const QString& text) const
    {
        for (const QString& line : lines()) {
            if (line.contains(text))
                return true;
        }
        return false;
    }

private:
    static LogCapture*& instance()
    {
        static LogCapture* current = nullptr;
        return current;
    }
    // Static because Qt takes a plain function pointer. Messages are stored and not passed on to
    // the previous handler, which keeps them out of the test output while a capture lives.
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        if (LogCapture* self = instance()) {
            QMutexLocker lock(&self->m_mutex);
            self->m_lines << message;
        }
    }

    mutable QMutex m_mutex;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

} // namespace vorn::test
