#include "termination.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QWindow>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace vorn::ui {

namespace {

int g_pipe[2] = {-1, -1};

void on_signal(int)
{
    const char byte = 1;
    // Nothing else is safe in a signal handler; a full pipe already wakes the loop.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[0], &byte, 1);
}

void close_windows()
{
    bool asked = false;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible()) {
            window->close();
            asked = true;
        }
    }
    // A window that keeps unsaved text open stays, with its dialog; the
    // session manager decides what follows.
    if (!asked)
        QCoreApplication::quit();
}

} // namespace

bool close_windows_on_termination_signals()
{
    if (g_pipe[0] >= 0)
        return true;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0)
        return false;
    auto* notifier = new QSocketNotifier(g_pipe[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char bytes[16];
        while (::read(g_pipe[1], bytes, sizeof bytes) > 0) {
        }
        close_windows();
    });
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    bool ok = true;
    for (const int signal : {SIGTERM, SIGHUP, SIGINT})
        ok = ::sigaction(signal, &action, nullptr) == 0 && ok;
    return ok;
}

} // namespace vorn::ui
