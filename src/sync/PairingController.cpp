/*
 * Passes pairing requests on to a session object and turns its changes into signals. The state and
 * the verification code stay in the session and are read from it on each call; just the device
 * name and workspace id are kept here. The initiator start hands both to the session, so they must
 * be configured before it, then takes the session's workspace id back.
 */
#include "PairingController.h"

#include "noise_session.h"
#include "pairing.h"
#include "uuid.h"

namespace vorn::ui {

PairingController::PairingController(QObject* parent)
    : QObject(parent), m_session(new network::PairingSession(this))
{
    // The status text is derived from the pairing state, so both signals go out together.
    connect(m_session, &network::PairingSession::stateChanged, this, [this] {
        emit pairingChanged();
        emit statusChanged();
    });
    connect(m_session, &network::PairingSession::verificationCodeChanged, this,
            &PairingController::verificationCodeChanged);
}

bool PairingController::isPairing() const
{
    return m_session->state() == network::PairingSession::WaitingForPeer;
}

QString PairingController::verificationCode() const
{
    return m_session->verificationCode();
}

QString PairingController::status() const
{
    return isPairing() ? QStringLiteral("Waiting for peer...") : QStringLiteral("Ready");
}

void PairingController::configureLocalDevice(const QString& deviceName, const QString& workspaceId, int /*listenPort*/)
{
    m_deviceName = deviceName.isEmpty() ? QStringLiteral("This Device") : deviceName;
    m_workspaceId = workspaceId;
    emit workspaceIdChanged();
}

void PairingController::publishSessionWorkspace()
{
    m_workspaceId = QString::fromStdString(m_session->workspaceId().to_string());
    emit workspaceIdChanged();
}

void PairingController::startPairingAsInitiator(const QString& method)
{
    // Any method other than "passphrase" falls back to a numeric code.
    const auto kind = method == QLatin1String("passphrase") ? network::PairingMethod::Passphrase
                                                            : network::PairingMethod::NumericCode;
    // A key of this attempt only; its private half never leaves the process.
    const crypto::KeyPair identity = crypto::generate_key_pair();
    // An empty or unparsable id leaves the default value, which the session receives as it is.
    Uuid workspace;
    if (!m_workspaceId.isEmpty()) {
        if (const auto parsed = Uuid::parse(m_workspaceId.toStdString()))
            workspace = *parsed;
    }
    m_session->startAsInitiator(identity, workspace, m_deviceName, kind);
    publishSessionWorkspace();
}

void PairingController::startPairingAsResponder()
{
    // No workspace id is passed or published here; submitCode publishes the session's.
    m_session->startAsResponder(crypto::generate_key_pair(), m_deviceName);
}

void PairingController::submitCode(const QString& code)
{
    m_session->submitCode(code);
    publishSessionWorkspace();
}

void PairingController::cancel()
{
    m_session->cancel();
}

} // namespace vorn::ui
