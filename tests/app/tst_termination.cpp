// A termination signal closes the windows through their close event, as a
// click on the close button does: the window's own close handling runs.
#include "termination.h"

#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <csignal>

using namespace vorn::ui;

namespace {

class WatchedWindow : public QWindow {
public:
    int closeEvents = 0;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        ++closeEvents;
        QWindow::closeEvent(event);
    }
};

} // namespace

class TestTermination : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(close_windows_on_termination_signals()); }

    void signalClosesTheWindows_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    void signalClosesTheWindows()
    {
        QFETCH(int, signal);
        WatchedWindow shown;
        WatchedWindow hidden;
        shown.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shown));
        QVERIFY(::raise(signal) == 0);
        QTRY_COMPARE(shown.closeEvents, 1);
        QVERIFY(!shown.isVisible());
        QCOMPARE(hidden.closeEvents, 0);
    }
};

QTEST_MAIN(TestTermination)
#include "tst_termination.moc"
