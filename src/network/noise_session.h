#pragma once
// The Noise_XX_25519_ChaChaPoly_BLAKE2b handshake and session cipher of a sync
// connection, the device key pair and the process-wide secure random source.

#include "result.h"

#include <QMetaType>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vorn::crypto {

using Key32 = std::array<uint8_t, 32>;
using Hash64 = std::array<uint8_t, 64>;

// An X25519 key pair. The private half never leaves the process.
struct KeyPair {
    Key32 public_key{};
    Key32 private_key{};
};

enum class NoiseRole { Initiator = 0, Responder = 1 };

namespace detail {

// The operating system's secure random source (through libsodium), made ready
// on first use. Every key pair, ephemeral key and pairing secret comes from it.
class SecureRandom {
public:
    void fill(uint8_t* out, std::size_t size);
    uint32_t next_u32();
};

SecureRandom& get_rng();

} // namespace detail

// A fresh key pair from the secure random source.
KeyPair generate_key_pair();
// The key pair of a given private key (X25519 clamps it when it is used).
KeyPair key_pair_from_private(const Key32& privateKey);

// The device's long-term static pair, kept in an owner-only file at `path`.
// A missing file is created (atomically, mode 0600 where modes exist); a file
// that exists but is not a valid key file is an error and stays untouched.
Result<KeyPair> load_or_create_key_pair(const QString& path);

struct NoiseMessage1 {
    Key32 ephemeral_public{};
};

struct NoiseMessage2 {
    Key32 ephemeral_public{};
    std::vector<uint8_t> encrypted_static;
    std::vector<uint8_t> encrypted_payload;
};

struct NoiseMessage3 {
    std::vector<uint8_t> encrypted_static;
    std::vector<uint8_t> encrypted_payload;
};

std::vector<uint8_t> serialize_message1(const NoiseMessage1& message);
std::vector<uint8_t> serialize_message2(const NoiseMessage2& message);
std::vector<uint8_t> serialize_message3(const NoiseMessage3& message);
Result<NoiseMessage1> deserialize_message1(std::span<const uint8_t> bytes);
Result<NoiseMessage2> deserialize_message2(std::span<const uint8_t> bytes);
Result<NoiseMessage3> deserialize_message3(std::span<const uint8_t> bytes);

// ChaChaPoly seal and open with Noise's nonce layout (4 zero bytes, then the
// counter little-endian). Seal returns ciphertext followed by the 16-byte tag.
std::vector<uint8_t> encrypt_symmetric(const Key32& key, uint64_t nonce, std::span<const uint8_t> ad,
                                       std::span<const uint8_t> plaintext);
Result<std::vector<uint8_t>> decrypt_symmetric(const Key32& key, uint64_t nonce, std::span<const uint8_t> ad,
                                               std::span<const uint8_t> ciphertext);

// Noise's HMAC over BLAKE2b-512 (RFC 2104, 128-byte block).
Hash64 hmac_blake2b(std::span<const uint8_t> key, std::span<const uint8_t> data);

class NoiseSession {
public:
    enum class State { New = 0, Message1Sent = 2, Message1Processed = 3, TransportReady = 4 };

    // `prologue` is empty in the application; tests give the published vectors' one.
    NoiseSession(NoiseRole role, const KeyPair& localStatic, std::span<const uint8_t> prologue = {});
    ~NoiseSession();
    NoiseSession(const NoiseSession&) = delete;
    NoiseSession& operator=(const NoiseSession&) = delete;

    Result<NoiseMessage1> create_message1();
    Result<NoiseMessage2> process_message1(const NoiseMessage1& message, std::span<const uint8_t> payload);
    Result<NoiseMessage3> process_message2(const NoiseMessage2& message, std::span<const uint8_t> payload);
    Result<std::vector<uint8_t>> process_message3(const NoiseMessage3& message);

    Result<std::vector<uint8_t>> encrypt(std::span<const uint8_t> plaintext);
    Result<std::vector<uint8_t>> decrypt(std::span<const uint8_t> ciphertext);
    // encrypt() into a buffer the caller made (plaintext size + 16 bytes), so a
    // frame is sealed in place behind its header without another copy.
    Result<void> encrypt_into(std::span<const uint8_t> plaintext, uint8_t* out);
    // decrypt() in place: on success the buffer holds the plaintext (16 bytes shorter).
    Result<void> decrypt_in_place(std::vector<uint8_t>& buffer);
    // A received frame dropped unread still used its nonce: step past it so
    // that the frames after it open.
    void skip_received_message();

    bool is_transport_ready() const { return m_state == State::TransportReady; }
    State state() const { return m_state; }
    NoiseRole role() const { return m_role; }
    const Key32& remote_static_key() const { return m_remoteStatic; }
    // The transcript hash h: after the handshake it binds a proof to this very channel.
    const Hash64& handshake_hash() const { return m_h; }

    // Test seams for the published vectors: a fixed ephemeral pair, and the
    // payload that message 1 carries (both sides must know it).
    void set_ephemeral_for_testing(const KeyPair& ephemeral) { m_fixedEphemeral = ephemeral; }
    void set_message1_payload_for_testing(std::vector<uint8_t> payload) { m_message1Payload = std::move(payload); }

private:
    struct CipherState {
        Key32 key{};
        bool has_key = false;
        uint64_t nonce = 0;
    };

    Result<Key32> dh(const Key32& privateKey, const Key32& publicKey) const;
    void mix_key(std::span<const uint8_t> input);
    void mix_hash(std::span<const uint8_t> data);
    std::vector<uint8_t> encrypt_and_hash(std::span<const uint8_t> plaintext);
    Result<std::vector<uint8_t>> decrypt_and_hash(std::span<const uint8_t> ciphertext);
    void split_keys();
    KeyPair make_ephemeral();

    NoiseRole m_role;
    State m_state = State::New;
    KeyPair m_localStatic;
    Key32 m_remoteStatic{};
    KeyPair m_localEphemeral;
    Key32 m_remoteEphemeral{};
    Hash64 m_ck{};
    CipherState m_handshakeCipher;
    CipherState m_sendCipher;
    CipherState m_receiveCipher;
    Hash64 m_h{};
    std::optional<KeyPair> m_fixedEphemeral;
    std::vector<uint8_t> m_message1Payload;
};

} // namespace vorn::crypto

Q_DECLARE_METATYPE(vorn::crypto::KeyPair)
