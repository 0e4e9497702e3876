/*
 * Keeps the state of one pairing attempt and computes the proof that both devices hold the same
 * secret. PairingSession moves between Idle and WaitingForPeer, makes or takes the code, and
 * derives the meeting workspace id from a fixed label, so that the id reveals the method but not
 * the code. PairingProof is independent of it and gets its secret from its caller: the constructor
 * builds the own point, the peer's point then yields a key and a tag, and the peer's tag is
 * checked last.
 */
#include "pairing.h"

#include <sodium.h>

#include <array>
#include <cstdio>

namespace vorn::network {

namespace {

// One fixed five-character label per method: every device uses the same two.
constexpr char numericLabel[] = "vnpc1";
constexpr char passphraseLabel[] = "vnpp1";

// Folds the text into 16 bytes: a byte is XORed with the running carry in its slot, then added to
// the next slot modulo 256. The label vnpc1 gives 76 18 1e 13 52 31 and zeros, before bytes 6 and
// 8 become 50 and 80. Both devices must compute this alike, or they derive different meeting ids.
Uuid derive_workspace_id(const QByteArray& text)
{
    std::array<uint8_t, 16> acc{};
    uint8_t carry = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto b = static_cast<uint8_t>(text[i]);
        acc[std::size_t(i % 16)] = carry ^ b;
        const std::size_t next = std::size_t((i + 1) % 16);
        carry = static_cast<uint8_t>((acc[next] + b) & 0xff);
        acc[next] = carry;
    }
    // Version 5 in the high half of byte 6 and the variant bits at the top of byte 8 give the id
    // the layout of a name-based UUID.
    acc[6] = static_cast<uint8_t>((acc[6] & 0x0F) | 0x50);
    acc[8] = static_cast<uint8_t>((acc[8] & 0x3F) | 0x80);
    return Uuid(acc);
}

} // namespace

Uuid pairing_workspace_id(PairingMethod method)
{
    return derive_workspace_id(QByteArray(method == PairingMethod::NumericCode ? numericLabel : passphraseLabel));
}

PairingSession::PairingSession(QObject* parent) : QObject(parent) {}

PairingSession::~PairingSession()
{
    setState(Idle);
    sodium_memzero(&m_identity, sizeof m_identity);
}

void PairingSession::setState(PairingState state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged(state);
}

void PairingSession::generateVerificationCode()
{
    if (m_method == PairingMethod::NumericCode) {
        // The remainder lies in 0 to 999999 and the padding keeps six digits: 42 becomes 000042.
        // The buffer of 8 has room for them and the terminating zero.
        const uint32_t value = crypto::detail::get_rng().next_u32() % 1000000u;
        char text[8];
        std::snprintf(text, sizeof text, "%06u", value);
        m_verificationCode = QString::fromLatin1(text);
    } else {
        m_verificationCode.clear();
    }
    emit verificationCodeChanged();
}

void PairingSession::startAsInitiator(const crypto::KeyPair& identity, const Uuid& workspaceId, const QString& deviceName,
                                      PairingMethod method)
{
    m_identity = identity;
    m_workspaceId = workspaceId;
    m_deviceName = deviceName;
    m_method = method;
    generateVerificationCode();
    // The numeric method has its meeting id at once; a passphrase session holds a default id until
    // submitCode() derives the real one.
    m_workspaceId = method == PairingMethod::NumericCode ? pairing_workspace_id(method) : Uuid();
    setState(WaitingForPeer);
}

void PairingSession::startAsResponder(const crypto::KeyPair& identity, const QString& deviceName)
{
    m_identity = identity;
    m_deviceName = deviceName;
    m_method = PairingMethod::NumericCode;
    setState(WaitingForPeer);
}

void PairingSession::submitCode(const QString& code)
{
    if (m_state != WaitingForPeer)
        return;
    m_verificationCode = code;
    emit verificationCodeChanged();
    m_workspaceId = pairing_workspace_id(m_method);
}

void PairingSession::cancel()
{
    setState(Idle);
}

} // namespace vorn::network

namespace vorn::crypto {

namespace {

constexpr char cpaceLabel[] = "vorn-pair-cpace";

// Puts the size before the data as four little-endian bytes, 15 becoming 0f 00 00 00, so that
// bytes moved from one field to its neighbour change the hash.
void update_lv(crypto_generichash_blake2b_state* st, const uint8_t* data, std::size_t size)
{
    uint8_t len[4] = {uint8_t(size & 0xff), uint8_t((size >> 8) & 0xff), uint8_t((size >> 16) & 0xff),
                      uint8_t((size >> 24) & 0xff)};
    crypto_generichash_blake2b_update(st, len, sizeof len);
    crypto_generichash_blake2b_update(st, data, size);
}

} // namespace

PairingProof::PairingProof(std::span<const uint8_t> secret, const Hash64& handshakeHash, bool initiator)
    : m_h(handshakeHash), m_initiator(initiator)
{
    detail::get_rng(); // makes libsodium ready
    // Generator from the secret and the channel: a point relayed from another
    // connection was made with another h and proves nothing here.
    crypto_generichash_blake2b_state st;
    crypto_generichash_blake2b_init(&st, nullptr, 0, crypto_core_ristretto255_HASHBYTES);
    update_lv(&st, reinterpret_cast<const uint8_t*>(cpaceLabel), sizeof(cpaceLabel) - 1);
    update_lv(&st, secret.data(), secret.size());
    update_lv(&st, m_h.data(), m_h.size());
    uint8_t hash[crypto_core_ristretto255_HASHBYTES];
    crypto_generichash_blake2b_final(&st, hash, sizeof hash);
    Key32 generator{};
    crypto_core_ristretto255_from_hash(generator.data(), hash);
    sodium_memzero(hash, sizeof hash);
    sodium_memzero(&st, sizeof st);
    // The multiplication fails when its result is the identity element; another scalar is drawn
    // then, so the loop ends with a point the peer can use.
    do {
        crypto_core_ristretto255_scalar_random(m_scalar.data());
    } while (crypto_scalarmult_ristretto255(m_ownPoint.data(), m_scalar.data(), generator.data()) != 0);
    sodium_memzero(generator.data(), generator.size());
}

PairingProof::~PairingProof()
{
    sodium_memzero(m_scalar.data(), m_scalar.size());
    sodium_memzero(m_isk.data(), m_isk.size());
}

Result<Key32> PairingProof::receive_peer_point(std::span<const uint8_t> point)
{
    // One point per proof: a second one would replace the key behind the tag already handed out.
    if (m_hasIsk)
        return Error("Pairing point already received");
    if (point.size() != crypto_core_ristretto255_BYTES || crypto_core_ristretto255_is_valid_point(point.data()) != 1)
        return Error("Invalid pairing point");
    Key32 shared{};
    if (crypto_scalarmult_ristretto255(shared.data(), m_scalar.data(), point.data()) != 0)
        return Error("Invalid pairing point");
    // Both sides must hash the points in the same order, initiator first, or their keys would
    // differ.
    const uint8_t* initiatorPoint = m_initiator ? m_ownPoint.data() : point.data();
    const uint8_t* responderPoint = m_initiator ? point.data() : m_ownPoint.data();
    crypto_generichash_blake2b_state st;
    crypto_generichash_blake2b_init(&st, nullptr, 0, 32);
    crypto_generichash_blake2b_update(&st, shared.data(), shared.size());
    crypto_generichash_blake2b_update(&st, initiatorPoint, 32);
    crypto_generichash_blake2b_update(&st, responderPoint, 32);
    crypto_generichash_blake2b_update(&st, m_h.data(), m_h.size());
    crypto_generichash_blake2b_final(&st, m_isk.data(), m_isk.size());
    sodium_memzero(shared.data(), shared.size());
    m_hasIsk = true;
    return tag_for(m_initiator ? 0 : 1);
}

Key32 PairingProof::tag_for(uint8_t role) const
{
    Key32 tag{};
    crypto_generichash_blake2b_state st;
    crypto_generichash_blake2b_init(&st, m_isk.data(), m_isk.size(), tag.size());
    crypto_generichash_blake2b_update(&st, &role, 1);
    crypto_generichash_blake2b_update(&st, m_h.data(), m_h.size());
    crypto_generichash_blake2b_final(&st, tag.data(), tag.size());
    return tag;
}

bool PairingProof::check_peer_tag(std::span<const uint8_t> tag) const
{
    if (!m_hasIsk || tag.size() != 32)
        return false;
    // The initiator's tag is made with role 0 and the responder's with role 1, so a side's own tag
    // sent back to it does not match.
    const Key32 expected = tag_for(m_initiator ? 1 : 0);
    return sodium_memcmp(expected.data(), tag.data(), expected.size()) == 0;
}

} // namespace vorn::crypto
