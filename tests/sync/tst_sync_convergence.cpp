// Seeded runs of two and three devices through the real stores and
// coordinators: after random edits, connections, drops, lost messages and
// restarts, then a full connection and every conflict resolved, no typed line
// is lost, the stores are identical and sync goes quiet. A failure names its
// seed; bench_sync_convergence replays it, or runs many more.

#include "sync_convergence.h"

#include <QtTest>

using namespace sync_net;

class TestSyncConvergence : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { prepareEnvironment("tst_sync_convergence"); }

    void converges_data()
    {
        QTest::addColumn<QString>("mix");
        QTest::addColumn<int>("seeds");
        QTest::addColumn<int>("steps");
        for (const Mix& mix : knownMixes())
            QTest::newRow(qPrintable(mix.name)) << mix.name << 5 << 150;
    }

    void converges()
    {
        QFETCH(QString, mix);
        QFETCH(int, seeds);
        QFETCH(int, steps);
        const Mix chosen = knownMix(mix);
        QVERIFY(chosen.devices > 0);
        Network net(chosen.devices);
        QVERIFY(net.ready());
        for (int s = 0; s < seeds; ++s) {
            ConvergenceRun run(net, chosen, quint32(1000 + s));
            const QString failure = run.run(steps);
            if (!failure.isEmpty()) {
                qWarning().noquote() << "last steps of the failing run:\n " << run.log().join("\n  ");
                QFAIL(qPrintable(failure));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestSyncConvergence)
#include "tst_sync_convergence.moc"
