#pragma once
// The QML face of one pairing attempt: the session's state, its six-digit
// code and the meeting workspace id under which the pairing dialog's sync
// controller looks for the other device.

#include <QObject>
#include <QString>

namespace vorn::network {
class PairingSession;
}

namespace vorn::ui {

class PairingController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool pairing READ isPairing NOTIFY pairingChanged)
    Q_PROPERTY(QString verificationCode READ verificationCode NOTIFY verificationCodeChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString workspaceId READ workspaceId NOTIFY workspaceIdChanged)
public:
    explicit PairingController(QObject* parent = nullptr);

    bool isPairing() const;
    QString verificationCode() const;
    QString status() const;
    QString workspaceId() const { return m_workspaceId; }

    // `listenPort` has no effect.
    Q_INVOKABLE void configureLocalDevice(const QString& deviceName, const QString& workspaceId, int listenPort);
    // "passphrase" (exactly) pairs by passphrase; anything else by code.
    Q_INVOKABLE void startPairingAsInitiator(const QString& method);
    Q_INVOKABLE void startPairingAsResponder();
    Q_INVOKABLE void submitCode(const QString& code);
    Q_INVOKABLE void cancel();

signals:
    void pairingChanged();
    void verificationCodeChanged();
    void statusChanged();
    void workspaceIdChanged();

private:
    void publishSessionWorkspace();

    network::PairingSession* m_session = nullptr;
    QString m_workspaceId;
    QString m_deviceName = QStringLiteral("This Device");
};

} // namespace vorn::ui
