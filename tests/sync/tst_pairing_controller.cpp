// The pairing controller: state, code and meeting workspace of one attempt.

#include "PairingController.h"
#include "uuid.h"

#include <QSignalSpy>
#include <QtTest>

using vorn::ui::PairingController;

// Each slot builds its own controllers, so no attempt carries state into the next test and a slot
// can run alone.
class TestPairingController : public QObject {
    Q_OBJECT

private slots:
    void startsIdle();
    void numericCode();
    void passphrase();
    void responderMeetsInitiator();
    void cancelKeepsCodeAndWorkspace();
    void configureLocalDevice();
};

void TestPairingController::startsIdle()
{
    PairingController c;
    QVERIFY(!c.isPairing());
    QCOMPARE(c.status(), QStringLiteral("Ready"));
    QVERIFY(c.verificationCode().isEmpty());
    QVERIFY(c.workspaceId().isEmpty());
}

void TestPairingController::numericCode()
{
    PairingController c;
    // The spies are attached before the start call, so the counts of 1 below show that one start
    // sends each signal once, without repeats.
    QSignalSpy pairing(&c, &PairingController::pairingChanged);
    QSignalSpy status(&c, &PairingController::statusChanged);
    c.startPairingAsInitiator("numeric");
    QVERIFY(c.isPairing());
    QCOMPARE(c.status(), QStringLiteral("Waiting for peer..."));
    QCOMPARE(pairing.count(), 1);
    QCOMPARE(status.count(), 1);
    QVERIFY(QRegularExpression("^\\d{6}$").match(c.verificationCode()).hasMatch());
    const auto id = vorn::Uuid::parse(c.workspaceId().toStdString());
    QVERIFY(id);
    // The high half of byte 6 holds the UUID version: a byte such as 0x5a shifted right by 4 gives
    // 5, the name-based kind. Equal input then gives an equal id, which responderMeetsInitiator
    // relies on.
    QCOMPARE(id->bytes[6] >> 4, 5);
    // "Passphrase" is not "passphrase": a code again.
    PairingController d;
    d.startPairingAsInitiator("Passphrase");
    QCOMPARE(d.verificationCode().size(), 6);
}

void TestPairingController::passphrase()
{
    PairingController a, b;
    a.startPairingAsInitiator("passphrase");
    QCOMPARE(a.workspaceId(), QStringLiteral("00000000-0000-0000-0000-000000000000"));
    QVERIFY(a.verificationCode().isEmpty());
    b.startPairingAsInitiator("passphrase");
    // Both sides started as initiators and no code was exchanged, so the shared phrase is what
    // makes their ids agree.
    a.submitCode("correct horse");
    b.submitCode("correct horse");
    QCOMPARE(a.workspaceId(), b.workspaceId());
    // Without this check, two controllers still holding the all-zero id would also pass the
    // comparison above.
    QVERIFY(a.workspaceId() != QStringLiteral("00000000-0000-0000-0000-000000000000"));
}

void TestPairingController::responderMeetsInitiator()
{
    PairingController initiator, responder;
    initiator.startPairingAsInitiator("numeric");
    QSignalSpy workspace(&responder, &PairingController::workspaceIdChanged);
    // Starting as responder publishes no id yet; that has to wait for the initiator's code.
    responder.startPairingAsResponder();
    QCOMPARE(workspace.count(), 0);
    responder.submitCode(initiator.verificationCode());
    QCOMPARE(responder.workspaceId(), initiator.workspaceId());
    // A submit the session ignores (idle) still publishes its id.
    PairingController idle;
    idle.submitCode("123456");
    QCOMPARE(idle.workspaceId(), QStringLiteral("00000000-0000-0000-0000-000000000000"));
}

void TestPairingController::cancelKeepsCodeAndWorkspace()
{
    PairingController c;
    c.startPairingAsInitiator("numeric");
    // Copies taken before cancel, so the later checks compare against the old values.
    const QString code = c.verificationCode();
    const QString ws = c.workspaceId();
    c.cancel();
    QVERIFY(!c.isPairing());
    QCOMPARE(c.status(), QStringLiteral("Ready"));
    QCOMPARE(c.verificationCode(), code);
    QCOMPARE(c.workspaceId(), ws);
}

void TestPairingController::configureLocalDevice()
{
    PairingController c;
    QSignalSpy workspace(&c, &PairingController::workspaceIdChanged);
    // The second argument becomes the workspace id as given: three blanks are neither trimmed nor
    // refused, and one change signal follows.
    c.configureLocalDevice("", "   ", 5);
    QCOMPARE(c.workspaceId(), QStringLiteral("   "));
    QCOMPARE(workspace.count(), 1);
}

QTEST_GUILESS_MAIN(TestPairingController)
#include "tst_pairing_controller.moc"
