// The real program on an X server: a window stored off every screen opens on
// one, as its geometry log shows; a fresh database opens its first page.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/types.h>

namespace {

// Environment for the started program: settings and data go to the temporary home, so a run
// neither reads nor changes those of the user. The platform is forced to xcb whatever the test
// inherited.
QProcessEnvironment programEnvironment(const QTemporaryDir& home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("VORN_SYNC_DISABLE_DISCOVERY"), QStringLiteral("1"));
    // Inherited paths would point outside the temporary home; the database is named by --db
    // instead.
    environment.remove(QStringLiteral("VORN_DB_PATH"));
    environment.remove(QStringLiteral("VORN_ATTACHMENTS_DIR"));
    return environment;
}

} // namespace

// Each test starts the built program as a separate process and watches it from outside, through
// its log or its settings file. It polls for up to 15 seconds, ends the program with SIGTERM and
// then judges what was seen, showing the collected output on failure.
class TestWindowProcess : public QObject {
    Q_OBJECT

private slots:
    void offScreenPositionOpensOnAScreen()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server (run under xvfb-run)");

        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString configHome = home.filePath(QStringLiteral("config"));
        {
            // The file the program reads under XDG_CONFIG_HOME. The block ends before the start
            // because the QSettings destructor writes the values to disk. The test counts on no
            // screen reaching x = 5000.
            QSettings stored(configHome + QStringLiteral("/Vorn/Vorn.conf"), QSettings::IniFormat);
            stored.setValue(QStringLiteral("WindowGeometry/x"), 5000);
            stored.setValue(QStringLiteral("WindowGeometry/y"), 120);
            stored.setValue(QStringLiteral("WindowGeometry/width"), 900);
            stored.setValue(QStringLiteral("WindowGeometry/height"), 700);
        }

        QProcess program;
        program.setProcessEnvironment(programEnvironment(home));
        // Log lines usually go to standard error; merged, they arrive in the same readAll() as
        // standard output.
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QStringLiteral(VORN_EXECUTABLE),
                      {QStringLiteral("--db"), home.filePath(QStringLiteral("vorn.db")), QStringLiteral("--no-sync"),
                       QStringLiteral("--debug-window-geometry")});
        QVERIFY(program.waitForStarted());

        // The position may be negative, as with a screen left of the primary one; the size may
        // not.
        const QRegularExpression settled(
            QStringLiteral(R"(WINDOW_GEOMETRY: restore settled x= (-?\d+) y= (-?\d+) w= (\d+) h= (\d+))"));
        QByteArray output;
        QRegularExpressionMatch match;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 15000 && !match.hasMatch()) {
            program.waitForReadyRead(200);
            output += program.readAll();
            // The whole output is searched each round, since a line can arrive in pieces.
            match = settled.match(QString::fromUtf8(output));
            // A program that ends early fails here at once instead of using up the 15 seconds.
            QVERIFY2(program.state() == QProcess::Running, output.constData());
        }
        // processId() is 0 for a program that has ended, and kill() with 0 signals the test's own
        // process group; the loop has just seen it running.
        const qint64 pid = program.processId();
        QVERIFY(::kill(static_cast<pid_t>(pid), SIGTERM) == 0);
        program.waitForFinished(5000);
        QVERIFY2(match.hasMatch(), output.constData());

        const int x = match.captured(1).toInt();
        const int y = match.captured(2).toInt();
        QCOMPARE(match.captured(3).toInt(), 900); // the size is restored either way
        QCOMPARE(match.captured(4).toInt(), 700);
        bool onScreen = false;
        for (const QScreen* screen : QGuiApplication::screens()) {
            const QRect area = screen->geometry();
            // A corner of 100 by 40 pixels must touch some screen. At x = -50 it still covers
            // columns up to 49 and passes on a screen that starts at 0; at x = 5000 it misses a
            // screen 1280 wide.
            onScreen = onScreen || QRect(x, y, 100, 40).intersects(area);
        }
        QVERIFY2(onScreen, qPrintable(QStringLiteral("settled at %1, %2").arg(x).arg(y)));
        // Shows that the program itself rejected the stored position, not that something else
        // moved the window. Nothing is read after the loop, so this line must come no later than
        // the last read.
        QVERIFY(output.contains("WINDOW_GEOMETRY: restore position skipped (off-screen)"));
    }

    // The tree reads the store and the first page opens only after the
    // window's first frame: on a real X server the program still gets there,
    // and remembers the opened page as the last one viewed.
    void freshDatabaseOpensItsFirstPage()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server (run under xvfb-run)");

        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcess program;
        program.setProcessEnvironment(programEnvironment(home));
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QStringLiteral(VORN_EXECUTABLE),
                      {QStringLiteral("--db"), home.filePath(QStringLiteral("vorn.db")), QStringLiteral("--no-sync")});
        QVERIFY(program.waitForStarted());

        const QString configFile = home.filePath(QStringLiteral("config")) + QStringLiteral("/Vorn/Vorn.conf");
        QString lastViewed;
        QByteArray output;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 15000 && lastViewed.isEmpty()) {
            program.waitForReadyRead(200);
            output += program.readAll();
            QVERIFY2(program.state() == QProcess::Running, output.constData());
            // A new QSettings each round picks up what the other process has written since. The
            // page id must reach the file while the program still runs, as the loop ends before
            // SIGTERM.
            lastViewed = QSettings(configFile, QSettings::IniFormat).value(QStringLiteral("ui/last_viewed_page_id")).toString();
        }
        QVERIFY(::kill(static_cast<pid_t>(program.processId()), SIGTERM) == 0);
        program.waitForFinished(5000);
        // Checked after the program was told to stop; an empty id means that the time ran out.
        QVERIFY2(!lastViewed.isEmpty(), output.constData());
    }
};

// The tests ask for the platform name and the screens, so they need a GUI application object of
// their own.
QTEST_MAIN(TestWindowProcess)
#include "tst_window_process.moc"
