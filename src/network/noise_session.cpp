/*
 * Runs the Noise XX handshake, in which two sides that hold no key of each other exchange their
 * static keys, and then encrypts traffic with one key per direction. The order is create_message1,
 * process_message1, process_message2, process_message3, alternating between initiator and
 * responder and enforced by m_state. Both sides feed the same values in the same order into the
 * hash m_h and the chaining key m_ck; a difference makes the next authenticated decryption fail.
 * Nonces are counted and not sent, so transport messages must be opened in sending order. The
 * static key pair is kept in a file.
 */
#include "noise_session.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace vorn::crypto {

namespace {

constexpr char protocolName[] = "Noise_XX_25519_ChaChaPoly_BLAKE2b";
constexpr std::size_t tagSize = crypto_aead_chacha20poly1305_ietf_ABYTES;
constexpr std::size_t blake2bBlock = 128;
// The key file: this magic, then the 32-byte private key.
constexpr char keyFileMagic[] = "VORNKEY1";
// Without the terminating zero: 8 bytes, which makes a whole key file 40 bytes.
constexpr std::size_t keyFileMagicSize = sizeof(keyFileMagic) - 1;

void ensure_sodium()
{
    // A static initialiser runs once even with several threads calling. If it throws, the next
    // call tries again.
    static const bool ready = [] {
        if (sodium_init() < 0)
            throw std::runtime_error("libsodium could not be initialised");
        return true;
    }();
    (void)ready;
}

// Hashes a followed by b as if they were one buffer, without joining them; no key is set and the
// result is 64 bytes.
Hash64 blake2b_512(std::span<const uint8_t> a, std::span<const uint8_t> b = {})
{
    crypto_generichash_blake2b_state st;
    crypto_generichash_blake2b_init(&st, nullptr, 0, 64);
    crypto_generichash_blake2b_update(&st, a.data(), a.size());
    if (!b.empty())
        crypto_generichash_blake2b_update(&st, b.data(), b.size());
    Hash64 out{};
    crypto_generichash_blake2b_final(&st, out.data(), out.size());
    return out;
}

void write_u32_le(std::vector<uint8_t>& out, uint32_t value)
{
    // Lowest byte first whatever the host's byte order: 48 is written as 30 00 00 00 in hex.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>((value >> (8 * i)) & 0xff));
}

uint32_t read_u32_le(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void nonce_bytes(uint64_t n, uint8_t out[12])
{
    // The nonce layout Noise sets for ChaChaPoly: four zero bytes, then the counter with its
    // lowest byte first. Counter 1 gives 00 00 00 00 01 and seven more zeros.
    std::memset(out, 0, 4);
    for (int i = 0; i < 8; ++i)
        out[4 + i] = static_cast<uint8_t>((n >> (8 * i)) & 0xff);
}

// Noise cuts derived cipher keys to 32 bytes when the hash gives 64; the chaining key keeps the
// full length.
Key32 first_32(const Hash64& h)
{
    Key32 k{};
    std::copy_n(h.begin(), 32, k.begin());
    return k;
}

} // namespace

namespace detail {

void SecureRandom::fill(uint8_t* out, std::size_t size)
{
    ensure_sodium();
    randombytes_buf(out, size);
}

uint32_t SecureRandom::next_u32()
{
    uint8_t b[4];
    fill(b, sizeof b);
    return read_u32_le(b);
}

SecureRandom& get_rng()
{
    static SecureRandom rng;
    ensure_sodium();
    return rng;
}

} // namespace detail

KeyPair key_pair_from_private(const Key32& privateKey)
{
    ensure_sodium();
    KeyPair pair;
    pair.private_key = privateKey;
    // The public half is computed from the private one, which is why the key file needs only the
    // latter.
    crypto_scalarmult_base(pair.public_key.data(), pair.private_key.data());
    return pair;
}

KeyPair generate_key_pair()
{
    Key32 priv{};
    detail::get_rng().fill(priv.data(), priv.size());
    KeyPair pair = key_pair_from_private(priv);
    // Wipes the local copy only; the returned pair still holds the private key and is the caller's
    // to wipe.
    sodium_memzero(priv.data(), priv.size());
    return pair;
}

// Reads the key pair at path, or makes and stores one when no file is there. An unreadable or
// damaged file gives an error and is not replaced, since a new pair would silently change the
// public key that peers see.
Result<KeyPair> load_or_create_key_pair(const QString& path)
{
    ensure_sodium();
    QFileInfo info(path);
    if (info.exists()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return Error("Cannot read key file: " + file.errorString().toStdString());
        // Asks for one byte more than the 40 that belong there, so a file that is too long shows
        // up as 41 bytes and fails the size test.
        const QByteArray bytes = file.read(keyFileMagicSize + 33);
        if (bytes.size() != qsizetype(keyFileMagicSize + 32) || !bytes.startsWith(keyFileMagic))
            return Error("Key file is damaged: " + path.toStdString());
        Key32 priv{};
        std::memcpy(priv.data(), bytes.constData() + keyFileMagicSize, 32);
        if (sodium_is_zero(priv.data(), priv.size()))
            return Error("Key file is damaged: " + path.toStdString());
        KeyPair pair = key_pair_from_private(priv);
        sodium_memzero(priv.data(), priv.size());
        return pair;
    }

    if (!QDir().mkpath(info.absolutePath()))
        return Error("Cannot create key folder: " + info.absolutePath().toStdString());
    KeyPair pair = generate_key_pair();
    QByteArray bytes(keyFileMagic, keyFileMagicSize);
    bytes.append(reinterpret_cast<const char*>(pair.private_key.data()), 32);
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write
    // leaves no partial key file at path.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        sodium_memzero(bytes.data(), bytes.size());
        return Error("Cannot write key file: " + file.errorString().toStdString());
    }
    // Owner-only before a single key byte is written.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const bool written = file.write(bytes) == bytes.size();
    // Wiped before the outcome is looked at, so the failure path leaves no copy in this buffer
    // either.
    sodium_memzero(bytes.data(), bytes.size());
    if (!written || !file.commit())
        return Error("Cannot write key file: " + file.errorString().toStdString());
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return pair;
}

std::vector<uint8_t> serialize_message1(const NoiseMessage1& message)
{
    return std::vector<uint8_t>(message.ephemeral_public.begin(), message.ephemeral_public.end());
}

std::vector<uint8_t> serialize_message2(const NoiseMessage2& message)
{
    std::vector<uint8_t> out;
    // 36 is the 32-byte ephemeral key plus the 4-byte length. An encrypted static key takes 32 +
    // 16 = 48 bytes, so with an empty payload (a bare 16-byte tag) the message has 36 + 48 + 16 =
    // 100.
    out.reserve(36 + message.encrypted_static.size() + message.encrypted_payload.size());
    out.insert(out.end(), message.ephemeral_public.begin(), message.ephemeral_public.end());
    write_u32_le(out, static_cast<uint32_t>(message.encrypted_static.size()));
    out.insert(out.end(), message.encrypted_static.begin(), message.encrypted_static.end());
    out.insert(out.end(), message.encrypted_payload.begin(), message.encrypted_payload.end());
    return out;
}

std::vector<uint8_t> serialize_message3(const NoiseMessage3& message)
{
    std::vector<uint8_t> out;
    out.reserve(4 + message.encrypted_static.size() + message.encrypted_payload.size());
    // There is no ephemeral key in message 3, so the length comes first. The payload needs no
    // length of its own: it runs to the end of the message.
    write_u32_le(out, static_cast<uint32_t>(message.encrypted_static.size()));
    out.insert(out.end(), message.encrypted_static.begin(), message.encrypted_static.end());
    out.insert(out.end(), message.encrypted_payload.begin(), message.encrypted_payload.end());
    return out;
}

Result<NoiseMessage1> deserialize_message1(std::span<const uint8_t> bytes)
{
    if (bytes.size() != 32)
        return Error("Invalid message 1 size");
    NoiseMessage1 m;
    std::copy(bytes.begin(), bytes.end(), m.ephemeral_public.begin());
    return m;
}

Result<NoiseMessage2> deserialize_message2(std::span<const uint8_t> bytes)
{
    if (bytes.size() < 36)
        return Error("Invalid message 2 size");
    // Kept in 64 bits so that the sum below cannot wrap: a length of 0xffffffff gives 4294967331,
    // where 32 bits would give 35 and pass. Whether the part really holds a 32-byte key is checked
    // once it has been decrypted.
    const uint64_t len = read_u32_le(bytes.data() + 32);
    if (uint64_t(bytes.size()) < 36 + len)
        return Error("Invalid message 2 static size");
    NoiseMessage2 m;
    std::copy_n(bytes.begin(), 32, m.ephemeral_public.begin());
    m.encrypted_static.assign(bytes.begin() + 36, bytes.begin() + 36 + std::ptrdiff_t(len));
    m.encrypted_payload.assign(bytes.begin() + 36 + std::ptrdiff_t(len), bytes.end());
    return m;
}

Result<NoiseMessage3> deserialize_message3(std::span<const uint8_t> bytes)
{
    if (bytes.size() < 4)
        return Error("Invalid message 3 size");
    // Only the bounds are checked here. An empty static part gets through and is refused later, by
    // decrypt_symmetric, for being shorter than a tag.
    const uint64_t len = read_u32_le(bytes.data());
    if (uint64_t(bytes.size()) < 4 + len)
        return Error("Invalid message 3 static size");
    NoiseMessage3 m;
    m.encrypted_static.assign(bytes.begin() + 4, bytes.begin() + 4 + std::ptrdiff_t(len));
    m.encrypted_payload.assign(bytes.begin() + 4 + std::ptrdiff_t(len), bytes.end());
    return m;
}

// Returns the ciphertext with a 16-byte tag at its end. The associated data is covered by the tag
// but not included in the output, so the receiver must supply the same bytes. A nonce must not be
// used twice with one key; the session's counters see to that.
std::vector<uint8_t> encrypt_symmetric(const Key32& key, uint64_t nonce, std::span<const uint8_t> ad,
                                       std::span<const uint8_t> plaintext)
{
    ensure_sodium();
    uint8_t npub[12];
    nonce_bytes(nonce, npub);
    std::vector<uint8_t> out(plaintext.size() + tagSize);
    unsigned long long outLen = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &outLen, plaintext.data(), plaintext.size(), ad.data(),
                                              ad.size(), nullptr, npub, key.data());
    out.resize(outLen);
    return out;
}

Result<std::vector<uint8_t>> decrypt_symmetric(const Key32& key, uint64_t nonce, std::span<const uint8_t> ad,
                                               std::span<const uint8_t> ciphertext)
{
    ensure_sodium();
    // Must come before the subtraction below, which would wrap around for a shorter input.
    if (ciphertext.size() < tagSize)
        return Error("Ciphertext too short");
    uint8_t npub[12];
    nonce_bytes(nonce, npub);
    std::vector<uint8_t> out(ciphertext.size() - tagSize);
    unsigned long long outLen = 0;
    // A non-zero result means the tag did not match: another key, nonce or associated data, or
    // changed bytes. The output buffer is then dropped.
    if (crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &outLen, nullptr, ciphertext.data(), ciphertext.size(),
                                                  ad.data(), ad.size(), npub, key.data())
        != 0)
        return Error("Decryption failed (invalid key or corrupted data)");
    out.resize(outLen);
    return out;
}

// The HMAC construction over BLAKE2b, as Noise prescribes, and not BLAKE2b's own keyed mode; the
// two give different results.
Hash64 hmac_blake2b(std::span<const uint8_t> key, std::span<const uint8_t> data)
{
    ensure_sodium();
    uint8_t block[blake2bBlock] = {};
    // A key over 128 bytes is hashed down to 64 first; a shorter one is padded with zeros. The
    // session's 64-byte keys take the second way.
    if (key.size() > blake2bBlock) {
        const Hash64 hk = blake2b_512(key);
        std::copy(hk.begin(), hk.end(), block);
    } else {
        std::copy(key.begin(), key.end(), block);
    }
    uint8_t ipad[blake2bBlock];
    uint8_t opad[blake2bBlock];
    for (std::size_t i = 0; i < blake2bBlock; ++i) {
        ipad[i] = block[i] ^ 0x36;
        opad[i] = block[i] ^ 0x5c;
    }
    const Hash64 inner = blake2b_512(std::span<const uint8_t>(ipad, blake2bBlock), data);
    const Hash64 outer = blake2b_512(std::span<const uint8_t>(opad, blake2bBlock), inner);
    sodium_memzero(block, sizeof block);
    sodium_memzero(ipad, sizeof ipad);
    sodium_memzero(opad, sizeof opad);
    return outer;
}

NoiseSession::NoiseSession(NoiseRole role, const KeyPair& localStatic, std::span<const uint8_t> prologue)
    : m_role(role), m_localStatic(localStatic)
{
    ensure_sodium();
    // The 33-byte protocol name is shorter than the 64-byte hash, so Noise pads it with zeros
    // instead of hashing it. The same value starts the chaining key.
    m_h.fill(0);
    std::memcpy(m_h.data(), protocolName, sizeof(protocolName) - 1);
    m_ck = m_h;
    // The prologue is not sent, only hashed: when the two sides pass different ones, the first
    // encrypted part fails to open. An empty prologue must be mixed in too, as it also changes the
    // hash.
    mix_hash(prologue);
}

NoiseSession::~NoiseSession()
{
    // sodium_memzero is used because a plain memset on an object about to end may be optimised
    // away.
    sodium_memzero(&m_localStatic, sizeof m_localStatic);
    sodium_memzero(&m_localEphemeral, sizeof m_localEphemeral);
    sodium_memzero(m_ck.data(), m_ck.size());
    sodium_memzero(&m_handshakeCipher, sizeof m_handshakeCipher);
    sodium_memzero(&m_sendCipher, sizeof m_sendCipher);
    sodium_memzero(&m_receiveCipher, sizeof m_receiveCipher);
}

Result<Key32> NoiseSession::dh(const Key32& privateKey, const Key32& publicKey) const
{
    Key32 out{};
    // A low-order public key makes the shared secret zero: refuse it.
    if (crypto_scalarmult(out.data(), privateKey.data(), publicKey.data()) != 0)
        return Error("Invalid public key");
    return out;
}

void NoiseSession::mix_hash(std::span<const uint8_t> data)
{
    m_h = blake2b_512(m_h, data);
}

// The two-output key derivation of Noise: temp = HMAC(m_ck, input), out1 = HMAC(temp, 0x01), out2
// = HMAC(temp, out1 followed by 0x02). out1 becomes the new chaining key and out2 the handshake
// key, so each later key depends on every secret mixed in before it.
void NoiseSession::mix_key(std::span<const uint8_t> input)
{
    const Hash64 temp = hmac_blake2b(m_ck, input);
    const uint8_t one = 0x01;
    const Hash64 out1 = hmac_blake2b(temp, std::span<const uint8_t>(&one, 1));
    uint8_t second[65];
    std::copy(out1.begin(), out1.end(), second);
    second[64] = 0x02;
    const Hash64 out2 = hmac_blake2b(temp, std::span<const uint8_t>(second, sizeof second));
    m_ck = out1;
    m_handshakeCipher.key = first_32(out2);
    m_handshakeCipher.has_key = true;
    // The count may restart because the key has just changed.
    m_handshakeCipher.nonce = 0;
}

// Until the first mix_key there is no key and the bytes pass through in the clear, but they still
// enter the hash. Afterwards m_h is the associated data, which ties each encrypted part to the
// whole exchange before it.
std::vector<uint8_t> NoiseSession::encrypt_and_hash(std::span<const uint8_t> plaintext)
{
    std::vector<uint8_t> ciphertext;
    if (!m_handshakeCipher.has_key) {
        ciphertext.assign(plaintext.begin(), plaintext.end());
    } else {
        ciphertext = encrypt_symmetric(m_handshakeCipher.key, m_handshakeCipher.nonce, m_h, plaintext);
        // The counter matters within the handshake: the key derived from es seals the message 2
        // payload with nonce 0 and then the static key in message 3 with nonce 1.
        ++m_handshakeCipher.nonce;
    }
    // The ciphertext is hashed, not the plaintext, so that both sides mix in the bytes that were
    // on the wire.
    mix_hash(ciphertext);
    return ciphertext;
}

Result<std::vector<uint8_t>> NoiseSession::decrypt_and_hash(std::span<const uint8_t> ciphertext)
{
    std::vector<uint8_t> plaintext;
    if (!m_handshakeCipher.has_key) {
        plaintext.assign(ciphertext.begin(), ciphertext.end());
    } else {
        auto opened = decrypt_symmetric(m_handshakeCipher.key, m_handshakeCipher.nonce, m_h, ciphertext);
        // Leaves before the nonce and the hash have moved.
        if (opened.is_err())
            return opened.unwrap_err();
        plaintext = std::move(opened.unwrap());
        ++m_handshakeCipher.nonce;
    }
    mix_hash(ciphertext);
    return plaintext;
}

// Derives the two transport keys as mix_key does, but from an empty input. The initiator sends
// with k1 and the responder with k2, and each receives with the other, so the two directions can
// both count from 0 without sharing a key and nonce. Ends the handshake on either side.
void NoiseSession::split_keys()
{
    const Hash64 temp = hmac_blake2b(m_ck, {});
    const uint8_t one = 0x01;
    const Hash64 out1 = hmac_blake2b(temp, std::span<const uint8_t>(&one, 1));
    uint8_t second[65];
    std::copy(out1.begin(), out1.end(), second);
    second[64] = 0x02;
    const Hash64 out2 = hmac_blake2b(temp, std::span<const uint8_t>(second, sizeof second));
    const Key32 k1 = first_32(out1);
    const Key32 k2 = first_32(out2);
    m_sendCipher = {m_role == NoiseRole::Initiator ? k1 : k2, true, 0};
    m_receiveCipher = {m_role == NoiseRole::Initiator ? k2 : k1, true, 0};
    sodium_memzero(&m_handshakeCipher, sizeof m_handshakeCipher);
    m_state = State::TransportReady;
}

KeyPair NoiseSession::make_ephemeral()
{
    // With a fixed pair set, no randomness is left in the handshake: the same inputs give the same
    // messages.
    if (m_fixedEphemeral)
        return *m_fixedEphemeral;
    return generate_key_pair();
}

Result<NoiseMessage1> NoiseSession::create_message1()
{
    if (m_role != NoiseRole::Initiator || m_state != State::New)
        return Error("Invalid state for message 1");
    m_localEphemeral = make_ephemeral();
    mix_hash(m_localEphemeral.public_key);
    // The result is dropped because message 1 carries only the ephemeral key. The call is there
    // for its effect on the hash, which process_message1 repeats with its own m_message1Payload;
    // the two must be equal.
    encrypt_and_hash(m_message1Payload);
    m_state = State::Message1Sent;
    NoiseMessage1 m;
    m.ephemeral_public = m_localEphemeral.public_key;
    return m;
}

// The responder's answer to message 1. The hash and keys change along the way while m_state moves
// only at the end, so after an error past the state check the session cannot be resumed and a new
// one is needed.
Result<NoiseMessage2> NoiseSession::process_message1(const NoiseMessage1& message, std::span<const uint8_t> payload)
{
    if (m_role != NoiseRole::Responder || m_state != State::New)
        return Error("Invalid state for processing message 1");
    m_remoteEphemeral = message.ephemeral_public;
    mix_hash(m_remoteEphemeral);
    auto p1 = decrypt_and_hash(m_message1Payload);
    if (p1.is_err())
        return p1.unwrap_err();
    m_localEphemeral = make_ephemeral();
    mix_hash(m_localEphemeral.public_key);
    // Ephemeral with ephemeral: the first shared secret. From the mix_key below on, the handshake
    // parts are encrypted.
    auto ee = dh(m_localEphemeral.private_key, m_remoteEphemeral);
    if (ee.is_err())
        return ee.unwrap_err();
    mix_key(ee.unwrap());
    NoiseMessage2 out;
    out.ephemeral_public = m_localEphemeral.public_key;
    out.encrypted_static = encrypt_and_hash(m_localStatic.public_key);
    // The responder's static key with the initiator's ephemeral one. The initiator reaches the
    // same secret from the opposite halves, once it has decrypted the static key sent just above.
    auto es = dh(m_localStatic.private_key, m_remoteEphemeral);
    if (es.is_err())
        return es.unwrap_err();
    mix_key(es.unwrap());
    out.encrypted_payload = encrypt_and_hash(payload);
    m_state = State::Message1Processed;
    return out;
}

// Mirrors the mixing steps of process_message1 to open message 2, then builds message 3 and
// finishes the initiator's side. An error past the state check leaves the session unusable here as
// well.
Result<NoiseMessage3> NoiseSession::process_message2(const NoiseMessage2& message, std::span<const uint8_t> payload)
{
    if (m_role != NoiseRole::Initiator || m_state != State::Message1Sent)
        return Error("Invalid state for processing message 2");
    m_remoteEphemeral = message.ephemeral_public;
    mix_hash(m_remoteEphemeral);
    auto ee = dh(m_localEphemeral.private_key, m_remoteEphemeral);
    if (ee.is_err())
        return ee.unwrap_err();
    mix_key(ee.unwrap());
    auto rs = decrypt_and_hash(message.encrypted_static);
    if (rs.is_err())
        return rs.unwrap_err();
    // The copy below writes as many bytes as were decrypted into a 32-byte array, so the length
    // has to be settled first.
    if (rs.unwrap().size() != 32)
        return Error("Invalid static key size");
    std::copy(rs.unwrap().begin(), rs.unwrap().end(), m_remoteStatic.begin());
    auto es = dh(m_localEphemeral.private_key, m_remoteStatic);
    if (es.is_err())
        return es.unwrap_err();
    mix_key(es.unwrap());
    // This key includes the es secret, so a matching tag shows that the responder holds the
    // private half of m_remoteStatic.
    auto p2 = decrypt_and_hash(message.encrypted_payload);
    if (p2.is_err())
        return p2.unwrap_err();
    NoiseMessage3 out;
    out.encrypted_static = encrypt_and_hash(m_localStatic.public_key);
    // The initiator's static key with the responder's ephemeral one; it has to follow the
    // encryption of the static key, which still uses the es key.
    auto se = dh(m_localStatic.private_key, m_remoteEphemeral);
    if (se.is_err())
        return se.unwrap_err();
    mix_key(se.unwrap());
    out.encrypted_payload = encrypt_and_hash(payload);
    // The initiator can encrypt from here on, but the responder cannot open anything until it has
    // processed message 3.
    split_keys();
    return out;
}

Result<std::vector<uint8_t>> NoiseSession::process_message3(const NoiseMessage3& message)
{
    if (m_role != NoiseRole::Responder || m_state != State::Message1Processed)
        return Error("Invalid state for processing message 3");
    auto rs = decrypt_and_hash(message.encrypted_static);
    if (rs.is_err())
        return rs.unwrap_err();
    if (rs.unwrap().size() != 32)
        return Error("Invalid static key size");
    std::copy(rs.unwrap().begin(), rs.unwrap().end(), m_remoteStatic.begin());
    // The responder's ephemeral key with the static key just received gives the secret that the
    // initiator computed the other way round. The payload opens only if the initiator holds that
    // private key.
    auto se = dh(m_localEphemeral.private_key, m_remoteStatic);
    if (se.is_err())
        return se.unwrap_err();
    mix_key(se.unwrap());
    auto payload = decrypt_and_hash(message.encrypted_payload);
    if (payload.is_err())
        return payload.unwrap_err();
    split_keys();
    return std::move(payload.unwrap());
}

Result<std::vector<uint8_t>> NoiseSession::encrypt(std::span<const uint8_t> plaintext)
{
    if (m_state != State::TransportReady)
        return Error("Transport not ready");
    // Noise reserves 2^64 - 1; never reached in practice.
    if (m_sendCipher.nonce == std::numeric_limits<uint64_t>::max())
        return Error("Nonce exhausted");
    // No associated data in transport messages. The nonce goes up only after sealing, so the first
    // message uses 0, matching the receiver's count.
    auto out = encrypt_symmetric(m_sendCipher.key, m_sendCipher.nonce, {}, plaintext);
    ++m_sendCipher.nonce;
    return out;
}

// Does the work of encrypt without an allocation. `out` must have room for plaintext.size() + 16
// bytes, because the tag is written after the text; decrypt and decrypt_in_place open the result
// alike.
Result<void> NoiseSession::encrypt_into(std::span<const uint8_t> plaintext, uint8_t* out)
{
    if (m_state != State::TransportReady)
        return Error("Transport not ready");
    if (m_sendCipher.nonce == std::numeric_limits<uint64_t>::max())
        return Error("Nonce exhausted");
    uint8_t npub[12];
    nonce_bytes(m_sendCipher.nonce, npub);
    unsigned long long outLen = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(out, &outLen, plaintext.data(), plaintext.size(), nullptr, 0, nullptr, npub,
                                              m_sendCipher.key.data());
    ++m_sendCipher.nonce;
    return {};
}

// Opens a message inside its own buffer. On success the buffer shrinks by the 16-byte tag, from
// 100 bytes to 84 for example. On failure the nonce stays put, and the buffer's contents are not
// to be used.
Result<void> NoiseSession::decrypt_in_place(std::vector<uint8_t>& buffer)
{
    if (m_state != State::TransportReady)
        return Error("Transport not ready");
    if (m_receiveCipher.nonce == std::numeric_limits<uint64_t>::max())
        return Error("Nonce exhausted");
    if (buffer.size() < tagSize)
        return Error("Ciphertext too short");
    uint8_t npub[12];
    nonce_bytes(m_receiveCipher.nonce, npub);
    // libsodium verifies the tag before it decrypts, so opening in place is safe.
    unsigned long long outLen = 0;
    if (crypto_aead_chacha20poly1305_ietf_decrypt(buffer.data(), &outLen, nullptr, buffer.data(), buffer.size(), nullptr, 0,
                                                  npub, m_receiveCipher.key.data())
        != 0)
        return Error("Decryption failed (invalid key or corrupted data)");
    buffer.resize(std::size_t(outLen));
    ++m_receiveCipher.nonce;
    return {};
}

// Steps over a message that was dropped unopened, to stay level with the sender's count: when the
// one sealed with nonce 5 is discarded, the next needs 6. Does nothing before the handshake is
// complete or at the nonce limit.
void NoiseSession::skip_received_message()
{
    if (m_state == State::TransportReady && m_receiveCipher.nonce != std::numeric_limits<uint64_t>::max())
        ++m_receiveCipher.nonce;
}

Result<std::vector<uint8_t>> NoiseSession::decrypt(std::span<const uint8_t> ciphertext)
{
    if (m_state != State::TransportReady)
        return Error("Transport not ready");
    if (m_receiveCipher.nonce == std::numeric_limits<uint64_t>::max())
        return Error("Nonce exhausted");
    auto out = decrypt_symmetric(m_receiveCipher.key, m_receiveCipher.nonce, {}, ciphertext);
    // A message that fails leaves the count alone, so injected bytes do not shift it. If the
    // failed one was a damaged message from the peer, the sender is one ahead until
    // skip_received_message is called.
    if (out.is_ok())
        ++m_receiveCipher.nonce;
    return out;
}

} // namespace vorn::crypto
