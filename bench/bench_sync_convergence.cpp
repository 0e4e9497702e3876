// Many more seeded convergence runs than the test suite makes, per mix, or
// one seed replayed with its last steps: prints each failing seed with its
// symptom and, per mix, runs, failures and time.
//
//   bench_sync_convergence [--mix NAME]... [--seeds N] [--first SEED] [--steps M] [--verbose] [--log]
//
// --verbose prints the whole symptom and the run's last steps; --log lets the
// store's and the coordinators' log lines through, conflict diagnostics on
// (each line tagged with the device at work).

#include "../tests/sync/sync_convergence.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    sync_net::prepareEnvironment("bench_sync_convergence");
    QStringList mixes;
    int seeds = 50;
    int steps = 200;
    quint32 first = 1000;
    bool verbose = false;
    bool logging = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args.at(i);
        const QString next = i + 1 < args.size() ? args.at(i + 1) : QString();
        if (a == QLatin1String("--mix")) {
            mixes << next;
            ++i;
        } else if (a == QLatin1String("--seeds")) {
            seeds = next.toInt();
            ++i;
        } else if (a == QLatin1String("--steps")) {
            steps = next.toInt();
            ++i;
        } else if (a == QLatin1String("--first")) {
            first = next.toUInt();
            ++i;
        } else if (a == QLatin1String("--verbose")) {
            verbose = true;
        } else if (a == QLatin1String("--log")) {
            logging = true;
        }
    }
    if (logging) {
        qputenv("VORN_DEBUG_SYNC_CONFLICTS", "1");
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
            std::fprintf(stderr, "[%d] %s\n", sync_net::acting_node(), qPrintable(message));
        });
    }
    else
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\ndefault.warning=false"));
    if (mixes.isEmpty())
        for (const sync_net::Mix& mix : sync_net::knownMixes())
            mixes << mix.name;

    int totalFailures = 0;
    for (const QString& name : mixes) {
        sync_net::Mix mix = sync_net::knownMix(name);
        if (mix.devices == 0) {
            std::printf("unknown mix %s\n", qPrintable(name));
            return 2;
        }
        sync_net::Network net(mix.devices);
        QElapsedTimer timer;
        timer.start();
        int failures = 0;
        int needless = 0;
        for (int s = 0; s < seeds; ++s) {
            sync_net::ConvergenceRun run(net, mix, first + quint32(s));
            const QString failure = run.run(steps);
            needless += int(run.needless().size());
            if (!run.needless().isEmpty() && verbose)
                std::printf("NEEDLESS seed %u: %s\n  last steps:\n  %s\n", first + quint32(s),
                            qPrintable(run.needless().join(", ")), qPrintable(run.log().join(QStringLiteral("\n  "))));
            if (failure.isEmpty())
                continue;
            ++failures;
            std::printf("FAIL %s\n", qPrintable(failure.left(verbose ? 100000 : 400)));
            if (verbose)
                std::printf("  last steps:\n  %s\n", qPrintable(run.log().join(QStringLiteral("\n  "))));
        }
        totalFailures += failures;
        std::printf("mix %-28s devices=%d runs=%d steps=%d failures=%d needless=%d elapsed_ms=%lld\n",
                    qPrintable(name), mix.devices, seeds, steps, failures, needless, static_cast<long long>(timer.elapsed()));
        std::fflush(stdout);
    }
    return totalFailures == 0 ? 0 : 1;
}
