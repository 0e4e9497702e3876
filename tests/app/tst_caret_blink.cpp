// The caret's blinking sleeps after a spell without input (an idle window draws no frames) and wakes with the next input.
#include "caret_blink.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QStyleHints>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>

#include <memory>

using namespace vorn::ui;

namespace {

constexpr int kFlashMs = 500;
constexpr int kIdleMs = 60;

int flash_time()
{
    return QGuiApplication::styleHints()->cursorFlashTime();
}

std::unique_ptr<QEvent> input(const QString& kind)
{
    const QPointF at(10, 10);
    if (kind == QLatin1String("key"))
        return std::make_unique<QKeyEvent>(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    if (kind == QLatin1String("click"))
        return std::make_unique<QMouseEvent>(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton,
                                             Qt::NoModifier);
    if (kind == QLatin1String("wheel"))
        return std::make_unique<QWheelEvent>(at, at, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                                             Qt::NoScrollPhase, false);
    // The pointer passing over the window is nobody using it.
    return std::make_unique<QMouseEvent>(QEvent::MouseMove, at, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
}

} // namespace

class TestCaretBlink : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void sleepsWithoutInput();
    void inputWakesIt_data();
    void inputWakesIt();

private:
    std::unique_ptr<CaretBlinkSleep> m_sleep;
    QWindow m_window;
};

void TestCaretBlink::init()
{
    m_sleep = std::make_unique<CaretBlinkSleep>(kFlashMs, kIdleMs);
    qApp->installEventFilter(m_sleep.get());
}

void TestCaretBlink::cleanup()
{
    m_sleep.reset();
}

void TestCaretBlink::sleepsWithoutInput()
{
    QCOMPARE(flash_time(), kFlashMs);
    QVERIFY(!m_sleep->asleep());
    // Shown without its blink timer: Qt reads a flash time of 0 as "always on".
    QTRY_COMPARE(flash_time(), 0);
    QVERIFY(m_sleep->asleep());
}

void TestCaretBlink::inputWakesIt_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("wakes");
    QTest::newRow("key") << QStringLiteral("key") << true;
    QTest::newRow("click") << QStringLiteral("click") << true;
    QTest::newRow("wheel") << QStringLiteral("wheel") << true;
    QTest::newRow("pointer passing") << QStringLiteral("move") << false;
}

void TestCaretBlink::inputWakesIt()
{
    QFETCH(QString, kind);
    QFETCH(bool, wakes);
    QTRY_VERIFY(m_sleep->asleep());
    const auto event = input(kind);
    QCoreApplication::sendEvent(&m_window, event.get());
    QCOMPARE(flash_time(), wakes ? kFlashMs : 0);
    QCOMPARE(m_sleep->asleep(), !wakes);
    // And it sleeps again once the input stops.
    QTRY_COMPARE(flash_time(), 0);
}

QTEST_MAIN(TestCaretBlink)
#include "tst_caret_blink.moc"
