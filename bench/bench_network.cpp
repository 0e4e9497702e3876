// Throughput of 512 KiB payloads through an encrypted loopback connection
// (sender and receiver in two processes) against ChaCha20-Poly1305 seal plus
// open of the same payloads in memory, measured in the same run; and
// handshakes per second in memory and on loopback TCP up to `connected`.
//
// Targets: throughput ratio at least 0.5; at least 2,000 handshakes per second
// in memory and 200 on loopback TCP. Prints one line per figure.
#include "bench_transport.h"
#include "noise_session.h"
#include "transport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTextStream>

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace vorn;
using namespace vorn::network;

namespace {

// Both sizes come from the shared transport header, so the in-memory reference and the lines
// printed at the end use the same payload size and count.
constexpr int payloadBytes = bench::transportPayloadBytes;
constexpr int payloadCount = bench::transportPayloadCount;

// The timer must already be started. Nanoseconds are used because a whole-millisecond reading
// would be coarse for short runs.
double seconds(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

// The reference: libsodium's own seal and open of the same payloads, buffers made once.
double in_memory_seal_open_mib_s(const std::vector<uint8_t>& payload)
{
    crypto::Key32 key{};
    crypto::detail::get_rng().fill(key.data(), key.size());
    // Sealing appends an authentication tag, so this buffer is ABYTES longer than the payload; the
    // opened text is back to payload size.
    std::vector<uint8_t> sealed(payload.size() + crypto_aead_chacha20poly1305_ietf_ABYTES);
    std::vector<uint8_t> opened(payload.size());
    uint8_t nonce[crypto_aead_chacha20poly1305_ietf_NPUBBYTES] = {};
    QElapsedTimer t;
    t.start();
    std::size_t total = 0;
    for (int i = 0; i < payloadCount; ++i) {
        // One nonce byte follows the counter, so successive payloads are sealed under different
        // nonces. The open below must use the same nonce and key as the seal just before it, or
        // the tag does not verify.
        nonce[4] = uint8_t(i);
        unsigned long long sealedLen = 0, openedLen = 0;
        crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data(), &sealedLen, payload.data(), payload.size(), nullptr, 0,
                                                  nullptr, nonce, key.data());
        // A payload counts towards the total only when its tag verifies, so a failed open lowers
        // the figure instead of passing unnoticed.
        if (crypto_aead_chacha20poly1305_ietf_decrypt(opened.data(), &openedLen, nullptr, sealed.data(), sealedLen, nullptr, 0,
                                                      nonce, key.data())
            == 0)
            total += openedLen;
    }
    // Each payload is counted once although it is both sealed and opened: the rate is for the pair
    // of operations.
    return double(total) / (1024.0 * 1024.0) / seconds(t);
}

double handshakes_in_memory_per_s()
{
    const int rounds = 3000;
    // The long-term key pairs are made before the timer starts; the two session objects of each
    // round are made inside it and do count.
    const crypto::KeyPair a = crypto::generate_key_pair(), b = crypto::generate_key_pair();
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < rounds; ++i) {
        crypto::NoiseSession init(crypto::NoiseRole::Initiator, a);
        crypto::NoiseSession resp(crypto::NoiseRole::Responder, b);
        // The three messages have to go in this order, as each call consumes what the other side
        // has just produced. A failed step is met at the next unwrap().
        auto m1 = init.create_message1();
        auto m2 = resp.process_message1(m1.unwrap(), {});
        auto m3 = init.process_message2(m2.unwrap(), {});
        resp.process_message3(m3.unwrap()).unwrap();
    }
    return rounds / seconds(t);
}

double handshakes_on_tcp_per_s()
{
    const int rounds = 400;
    TransportServer server;
    // Port 0 lets the system choose a free port, which the clients then connect to.
    const quint16 port = server.listen(0).unwrap();
    const crypto::KeyPair a = crypto::generate_key_pair(), b = crypto::generate_key_pair();
    std::unique_ptr<Connection> accepted;
    // The handler runs from the event loop turned below. It captures `accepted` and `b` by
    // reference, so both must live as long as connections can arrive.
    QObject::connect(&server, &TransportServer::newConnection, [&](QTcpSocket* socket) {
        accepted = std::make_unique<Connection>();
        accepted->acceptConnection(socket, b);
    });
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < rounds; ++i) {
        Connection client;
        client.connectToPeer(QHostAddress::LocalHost, port, a);
        // Both ends must be connected, since one side finishes the handshake before the other.
        // `accepted` stays null until the server's signal has been handled, hence the test before
        // it is read.
        while (client.state() != Connection::State::Connected || !accepted
               || accepted->state() != Connection::State::Connected)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        client.disconnect();
        // Without this reset the next round could find the previous server side still connected
        // and stop waiting too early.
        accepted.reset();
    }
    return rounds / seconds(t);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // With this argument the process serves as the receiver and returns here, before it measures
    // or prints anything.
    if (app.arguments().contains(QLatin1String(bench::transportReceiverArgument)))
        return bench::run_transport_receiver();

    std::vector<uint8_t> payload(payloadBytes);
    crypto::detail::get_rng().fill(payload.data(), payload.size());

    // Five interleaved rounds; the medians are reported, so a busy machine
    // weighs on both figures alike.
    std::vector<double> memoryRounds, tcpRounds;
    for (int round = 0; round < 5; ++round) {
        memoryRounds.push_back(in_memory_seal_open_mib_s(payload));
        tcpRounds.push_back(bench::loopback_transport_mib_s(payload));
        if (qEnvironmentVariableIsSet("BENCH_VERBOSE"))
            std::fprintf(stderr, "round %d: memory %.0f tcp %.0f\n", round, memoryRounds.back(), tcpRounds.back());
    }
    // The vector is taken by value, so sorting leaves the caller's rounds in order. Five values
    // give index 2, the middle one; an empty vector is not allowed.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double memory = median(memoryRounds);
    const double tcp = median(tcpRounds);
    // A ratio of the two medians, not a median of the five ratios.
    const double ratio = tcp / memory;
    const double hsMemory = handshakes_in_memory_per_s();
    const double hsTcp = handshakes_on_tcp_per_s();

    std::printf("seal+open in memory, 512 KiB payloads: %.0f MiB/s (median of 5 rounds of %d)\n", memory, payloadCount);
    std::printf("encrypted loopback TCP, two processes:  %.0f MiB/s (median of 5 rounds of %d)\n", tcp, payloadCount);
    std::printf("throughput ratio:                       %.2f (target >= 0.5) %s\n", ratio, ratio >= 0.5 ? "within" : "BELOW TARGET");
    std::printf("handshakes in memory:                   %.0f /s (target >= 2000) %s\n", hsMemory,
                hsMemory >= 2000 ? "within" : "BELOW TARGET");
    std::printf("handshakes on loopback TCP:             %.0f /s (target >= 200) %s\n", hsTcp, hsTcp >= 200 ? "within" : "BELOW TARGET");
    // The exit code stays 0 when a figure is below its target; the verdict is in the printed text
    // alone.
    return 0;
}
