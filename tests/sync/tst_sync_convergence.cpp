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

    // Runs that once failed, replayed by their seed: a page brought back on
    // both devices from different texts under one time (the stores ended
    // apart), and a page cut out of a cycle on one of three devices (sync
    // never went quiet).
    void replaysFormerFailures_data()
    {
        QTest::addColumn<QString>("mix");
        QTest::addColumn<int>("seed");
        QTest::newRow("parent brought back from two texts") << QStringLiteral("shared-deletes") << 12051;
        QTest::newRow("cycle cut on one device") << QStringLiteral("three-shared-all-crashes") << 3240;
        QTest::newRow("cycle cut on one device, merged") << QStringLiteral("three-shared-all-merged-crashes") << 3240;
    }

    void replaysFormerFailures()
    {
        QFETCH(QString, mix);
        QFETCH(int, seed);
        const Mix chosen = knownMix(mix);
        QVERIFY(chosen.devices > 0);
        Network net(chosen.devices);
        QVERIFY(net.ready());
        ConvergenceRun run(net, chosen, quint32(seed));
        const QString failure = run.run(150);
        if (!failure.isEmpty()) {
            qWarning().noquote() << "last steps of the failing run:\n " << run.log().join("\n  ");
            QFAIL(qPrintable(failure));
        }
    }
};

QTEST_GUILESS_MAIN(TestSyncConvergence)
#include "tst_sync_convergence.moc"
