// CPU of an idle window with a paired peer: the real main window over a store
// of its own, with the program's caret blink, connected over loopback TCP to a
// second device (a store and a sync controller in the same process), then
// left alone with no input past the caret's idle time. The process's CPU time
// over the idle span, as a share of one core, covers both sides; the frames
// the window drew meanwhile are shown beside it. Budget: 2 % of a core. Run it
// under xvfb-run with QT_QPA_PLATFORM=xcb to measure with a real X server
// (where each frame is drawn in software); offscreen is the default.
// VORN_BENCH_IDLE_MS sets the measured span (default 15 s).

#include "DataStore.h"
#include "bench_transport.h"
#include "caret_blink.h"
#include "SyncController.h"
#include "bench_window_support.h"
#include "noise_session.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr double kIdleBudgetPercent = 2.0;
constexpr int kFlashTimeMs = 500; // the program's
// The connection's first exchange and the start-up work settle, and the
// caret reaches its idle time.
constexpr int kSettleMs = vorn::ui::kCaretBlinkIdleMs + 2000;
constexpr int kDefaultIdleMs = 15000;

double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop for `ms` without spinning: the idle span must sleep
// as the program does.
void run_for(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

template <typename Predicate>
bool run_until(Predicate done, int ms)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > ms)
            return false;
        run_for(20);
    }
    return true;
}

// The second device: its own store file and identity, listening on a
// system-chosen loopback port.
struct Peer {
    explicit Peer(const QTemporaryDir& dir)
    {
        const QByteArray db = qgetenv("VORN_DB_PATH");
        qputenv("VORN_DB_PATH", dir.filePath(QStringLiteral("peer.db")).toUtf8());
        store = std::make_unique<vorn::ui::DataStore>();
        store->initialize();
        qputenv("VORN_DB_PATH", db);
        controller = std::make_unique<vorn::ui::SyncController>();
        settingsFile = dir.filePath(QStringLiteral("peer.ini"));
        controller->setIdentityStorage(settingsFile, dir.filePath(QStringLiteral("peer_key")));
        controller->setListenPort(0);
        controller->setDataStore(store.get());
        controller->configure(QStringLiteral("Idle Team"), QStringLiteral("Peer Device"));
    }
    QString deviceId() const
    {
        return QSettings(settingsFile, QSettings::IniFormat).value(QStringLiteral("sync/device_id")).toString();
    }

    std::unique_ptr<vorn::ui::DataStore> store;
    std::unique_ptr<vorn::ui::SyncController> controller;
    QString settingsFile;
};

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    qputenv("HOME", dir.filePath(QStringLiteral("home")).toUtf8());
    vorn::bench::prepare_component_bench_environment(dir);
    QGuiApplication app(argc, argv);
    vorn::bench::name_component_bench(QStringLiteral("bench_idle_window"));
    vorn::ui::SyncController::setDefaultListenPort(0);
    vorn::ui::install_caret_blink_sleep(app, kFlashTimeMs);
    const int idleMs = qEnvironmentVariableIsSet("VORN_BENCH_IDLE_MS") ? qEnvironmentVariableIntValue("VORN_BENCH_IDLE_MS")
                                                                       : kDefaultIdleMs;

    QQmlApplicationEngine engine;
    vorn::bench::prepare_component_engine(engine);
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/vorn/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    auto* own = window ? qobject_cast<vorn::ui::SyncController*>(window->property("appSyncController").value<QObject*>())
                       : nullptr;
    if (!own) {
        std::fprintf(stderr, "no window sync controller\n");
        return 1;
    }
    own->stopSync();
    if (!own->configure(QStringLiteral("Idle Team"), QStringLiteral("Vorn Device")) || !own->startSync())
        return 1;
    const QString ownId = QSettings().value(QStringLiteral("sync/device_id")).toString();

    Peer peer(dir);
    if (!peer.controller->startSync())
        return 1;
    vorn::ui::DataStore& store = *vorn::ui::DataStore::create(&engine, nullptr);
    store.savePairedDevice(peer.deviceId(), QStringLiteral("Peer Device"), QStringLiteral("Idle Team"),
                           vorn::bench::key_text(peer.controller->keyFilePath()));
    peer.store->savePairedDevice(ownId, QStringLiteral("Vorn Device"), QStringLiteral("Idle Team"),
                                 vorn::bench::key_text(own->keyFilePath()));
    peer.controller->connectToPeer(ownId, QStringLiteral("127.0.0.1"), own->listeningPort());
    if (!run_until([&] { return own->peerCount() > 0 && peer.controller->peerCount() > 0; }, 15000)) {
        std::fprintf(stderr, "the peers did not connect\n");
        return 1;
    }
    run_for(kSettleMs);

    int frames = 0;
    QObject::connect(window, &QQuickWindow::afterAnimating, &app, [&frames] { ++frames; });
    const double before = cpu_seconds();
    QElapsedTimer wall;
    wall.start();
    run_for(idleMs);
    const double used = cpu_seconds() - before;
    const double percent = 100.0 * used / (double(wall.elapsed()) / 1000.0);
    const bool connected = own->peerCount() > 0 && peer.controller->peerCount() > 0;

    std::printf("idle window with a connected peer, %d s, platform %s%s:\n", idleMs / 1000,
                qPrintable(QGuiApplication::platformName()), connected ? "" : " (peer lost)");
    const bool within = percent <= kIdleBudgetPercent;
    std::printf("  %-50s %7.2f per second (no budget)\n", "frames of the window", frames / (double(wall.elapsed()) / 1000.0));
    std::printf("  %-50s %7.2f %% of a core (budget %.1f %%, %s)\n", "CPU of window and peer", percent,
                kIdleBudgetPercent, within ? "within" : "OVER");
    return within && connected ? 0 : 1;
}
