#pragma once
// One pairing attempt (method, code or passphrase, meeting workspace) and the
// password-authenticated proof (CPace over ristretto255) that both devices
// hold the same code, bound to the Noise channel that carries it.

#include "noise_session.h"
#include "result.h"
#include "uuid.h"

#include <QObject>
#include <QString>

#include <span>

namespace vorn::network {

enum class PairingMethod { NumericCode = 0, Passphrase = 1 };

class PairingSession : public QObject {
    Q_OBJECT
    Q_PROPERTY(PairingState state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString verificationCode READ verificationCode NOTIFY verificationCodeChanged)
public:
    enum PairingState { Idle = 0, WaitingForPeer = 1 };
    Q_ENUM(PairingState)

    explicit PairingSession(QObject* parent = nullptr);
    ~PairingSession() override;

    Q_INVOKABLE void startAsInitiator(const vorn::crypto::KeyPair& identity, const vorn::Uuid& workspaceId,
                                      const QString& deviceName, vorn::network::PairingMethod method);
    Q_INVOKABLE void startAsResponder(const vorn::crypto::KeyPair& identity, const QString& deviceName);
    Q_INVOKABLE void submitCode(const QString& code);
    Q_INVOKABLE void cancel();

    PairingState state() const { return m_state; }
    QString verificationCode() const { return m_verificationCode; }
    // The meeting workspace of the method: it carries no part of the secret,
    // which is proven separately over the connection.
    Uuid workspaceId() const { return m_workspaceId; }
    PairingMethod method() const { return m_method; }

signals:
    void stateChanged(vorn::network::PairingSession::PairingState state);
    void verificationCodeChanged();

private:
    void generateVerificationCode();
    void setState(PairingState state);

    PairingState m_state = Idle;
    PairingMethod m_method = PairingMethod::NumericCode;
    crypto::KeyPair m_identity;
    Uuid m_workspaceId;
    QString m_deviceName;
    QString m_verificationCode;
};

// The meeting workspace id of a pairing method (a name-based id of its label).
Uuid pairing_workspace_id(PairingMethod method);

} // namespace vorn::network

namespace vorn::crypto {

// One side of the CPace exchange. Make it with the shared code or passphrase
// and the Noise handshake hash h of the connection; send own_point(), feed the
// peer's point to receive_peer_point (which returns this side's confirmation
// tag) and check the peer's tag with check_peer_tag. All secrets are wiped on
// destruction.
class PairingProof {
public:
    PairingProof(std::span<const uint8_t> secret, const Hash64& handshakeHash, bool initiator);
    ~PairingProof();
    PairingProof(const PairingProof&) = delete;
    PairingProof& operator=(const PairingProof&) = delete;

    const Key32& own_point() const { return m_ownPoint; }
    Result<Key32> receive_peer_point(std::span<const uint8_t> point);
    bool check_peer_tag(std::span<const uint8_t> tag) const;
    bool has_session_key() const { return m_hasIsk; }

private:
    Key32 tag_for(uint8_t role) const;

    Hash64 m_h{};
    bool m_initiator;
    Key32 m_scalar{};
    Key32 m_ownPoint{};
    Key32 m_isk{};
    bool m_hasIsk = false;
};

} // namespace vorn::crypto

Q_DECLARE_METATYPE(vorn::network::PairingMethod)
