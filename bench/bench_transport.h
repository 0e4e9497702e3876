#pragma once
// The transport's own large-frame figure: 512 KiB payloads through an
// encrypted loopback connection to a receiver in a child process, which
// answers the last frame with a Pong. Shared by the benchmarks that compare
// against it.

#include "noise_session.h"
#include "transport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpSocket>

#include <cstdio>
#include <memory>
#include <vector>

namespace vorn::bench {

// A device's public key as a peer row stores it (Base64), from its key file.
inline QString key_text(const QString& keyFile)
{
    const auto pair = vorn::crypto::load_or_create_key_pair(keyFile);
    if (pair.is_err())
        return {};
    const auto& key = pair.unwrap().public_key;
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(key.data()), qsizetype(key.size())).toBase64());
}

inline constexpr int transportPayloadBytes = 512 * 1024;
inline constexpr int transportPayloadCount = 200;
// The child's argument that runs `run_transport_receiver`.
inline const char* const transportReceiverArgument = "--transport-receiver";

// Receiver process: accepts one connection, counts frames, answers with a Pong.
inline int run_transport_receiver()
{
    using namespace vorn::network;
    TransportServer server;
    auto port = server.listen(0);
    if (port.is_err())
        return 2;
    std::unique_ptr<Connection> connection;
    int frames = 0;
    QObject::connect(&server, &TransportServer::newConnection, [&](QTcpSocket* socket) {
        connection = std::make_unique<Connection>();
        QObject::connect(connection.get(), &Connection::messageReceived,
                         [&](MessageType type, const std::vector<uint8_t>& payload) {
                             if (type != MessageType::PagesSnapshot || payload.size() != transportPayloadBytes)
                                 return;
                             if (++frames == transportPayloadCount)
                                 connection->send(MessageType::Pong, {});
                         });
        QObject::connect(connection.get(), &Connection::disconnected, qApp, &QCoreApplication::quit);
        connection->acceptConnection(socket, crypto::generate_key_pair());
    });
    std::printf("%u\n", port.unwrap());
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// MiB/s of `payload` (transportPayloadBytes long) sent transportPayloadCount
// times to a receiver started as this executable with
// transportReceiverArgument; -1 when the run fails.
inline double loopback_transport_mib_s(const std::vector<uint8_t>& payload)
{
    using namespace vorn::network;
    QProcess receiver;
    receiver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    receiver.start(QCoreApplication::applicationFilePath(), {QLatin1String(transportReceiverArgument)});
    if (!receiver.waitForStarted(5000) || !receiver.waitForReadyRead(5000))
        return -1;
    const quint16 port = receiver.readLine().trimmed().toUShort();
    Connection connection;
    bool done = false;
    QObject::connect(&connection, &Connection::messageReceived, [&](MessageType type, const std::vector<uint8_t>&) {
        if (type == MessageType::Pong)
            done = true;
    });
    connection.connectToPeer(QHostAddress::LocalHost, port, crypto::generate_key_pair());
    while (connection.state() != Connection::State::Connected)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < transportPayloadCount; ++i) {
        connection.send(MessageType::PagesSnapshot, payload);
        // Let the socket drain now and then so the write queue stays small.
        QCoreApplication::processEvents();
    }
    while (!done && t.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (!done)
        return -1;
    const double elapsed = double(t.nsecsElapsed()) / 1e9;
    connection.disconnect();
    receiver.waitForFinished(5000);
    return double(transportPayloadCount) * transportPayloadBytes / (1024.0 * 1024.0) / elapsed;
}

} // namespace vorn::bench
