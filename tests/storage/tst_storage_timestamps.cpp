// Canonical UTC timestamps: parsing every accepted form as UTC (whatever the local zone), normalising and strictly later update times.

#include "datastore_shared.h"

#include <QDateTime>
#include <QTimeZone>
#include <QtTest>

using namespace vorn::ui;

// Checks parse_timestamp, format_timestamp, normalize_timestamp and timestamp_after against values
// built with QDateTime in UTC. Qt Test runs a slot ending in _data first, then the slot of the
// same name once per row, where QFETCH reads the columns by name. The functions are also checked
// through each other: results of the last two are parsed back or compared as text. Tests that
// depend on the clock read it before and after the call and accept a result in between.
class TestStorageTimestamps : public QObject {
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void formatIsQtsForm_data();
    void formatIsQtsForm();
    void normalize_data();
    void normalize();
    void normalizeEmptyGivesNow_data();
    void normalizeEmptyGivesNow();
    void afterFutureAndPast();
    void afterIsStrictlyIncreasing();
    void canonicalTextsSortInTimeOrder();
};

void TestStorageTimestamps::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected");

    // Builds the expected instant from UTC clock fields, so no expectation depends on the zone of
    // the machine running the test.
    const auto utc = [](int y, int mo, int d, int h, int mi, int s, int ms = 0) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc());
    };
    QTest::newRow("canonical") << "1900-01-01 00:00:00.000" << utc(1900, 1, 1, 0, 0, 0);
    QTest::newRow("seconds form") << "1900-01-01 00:00:00" << utc(1900, 1, 1, 0, 0, 0);
    QTest::newRow("iso utc") << "2024-05-06T07:08:09Z" << utc(2024, 5, 6, 7, 8, 9);
    QTest::newRow("iso offset east") << "2024-05-06T07:08:09+02:00" << utc(2024, 5, 6, 5, 8, 9);
    // 23:30 at three hours behind UTC is 02:30 on the next day, so the offset has to carry into
    // the date, and the milliseconds must survive it.
    QTest::newRow("iso offset west with ms") << "2024-05-06T23:30:00.250-03:00" << utc(2024, 5, 7, 2, 30, 0, 250);
    QTest::newRow("iso without zone is utc") << "2024-05-06T07:08:09" << utc(2024, 5, 6, 7, 8, 9);
    QTest::newRow("iso without zone with ms") << "2024-05-06T07:08:09.123" << utc(2024, 5, 6, 7, 8, 9, 123);
    QTest::newRow("date alone") << "2024-05-06" << utc(2024, 5, 6, 0, 0, 0);
    // Times that fall into the spring-forward gap of many local zones keep
    // their clock fields, because they are never read as local time.
    QTest::newRow("europe gap") << "2024-03-31 02:30:00.000" << utc(2024, 3, 31, 2, 30, 0);
    QTest::newRow("europe gap iso") << "2024-03-31T02:30:00" << utc(2024, 3, 31, 2, 30, 0);
    QTest::newRow("europe gap seconds form") << "2024-03-31 02:30:00" << utc(2024, 3, 31, 2, 30, 0);
    // The United States change their clocks three weeks before Europe, so a machine in either
    // region meets a gap in at least one row.
    QTest::newRow("america gap iso") << "2024-03-10T02:30:00" << utc(2024, 3, 10, 2, 30, 0);
    QTest::newRow("garbage") << "yesterday" << QDateTime();
    QTest::newRow("empty") << "" << QDateTime();
    // Parsing is strict about blanks; trimming belongs to normalize_timestamp, which has its own
    // row for it.
    QTest::newRow("not trimmed") << " 2024-05-06 07:08:09.000" << QDateTime();
    // The fields have the right shape but name no real day, so a check of digits and separators
    // alone would not be enough.
    QTest::newRow("bad day") << "2024-02-30 00:00:00.000" << QDateTime();
    QTest::newRow("leap day, last millisecond") << "2024-02-29 23:59:59.999" << utc(2024, 2, 29, 23, 59, 59, 999);
    QTest::newRow("month 13") << "2024-13-06 07:08:09.000" << QDateTime();
    QTest::newRow("letter among the digits") << "2024-05-06 07:08:0x.000" << QDateTime();
}

void TestStorageTimestamps::parse()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    const QDateTime parsed = parse_timestamp(text);
    // Rows that must be rejected carry an invalid QDateTime and end with this check; the
    // comparisons below need a valid time.
    QCOMPARE(parsed.isValid(), expected.isValid());
    if (expected.isValid()) {
        // Comparing milliseconds since the epoch compares instants, whatever time zone the parsed
        // value carries.
        QCOMPARE(parsed.toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
        QCOMPARE(format_timestamp(parsed), format_timestamp(expected));
    }
}

void TestStorageTimestamps::formatIsQtsForm_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::newRow("utc") << QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 45), QTimeZone::utc());
    // 00:30 one hour east is 23:30 on 2023-12-31 in UTC, so day, month and year all change on the
    // way to the text.
    QTest::newRow("an offset east") << QDateTime(QDate(2024, 1, 1), QTime(0, 30), QTimeZone(3600));
    QTest::newRow("first year of four digits") << QDateTime(QDate(1000, 1, 1), QTime(0, 0), QTimeZone::utc());
    // The years 999 and 10000 lie just outside four digits, where a formatter that writes the
    // digits by hand could differ from Qt.
    QTest::newRow("year of three digits") << QDateTime(QDate(999, 12, 31), QTime(23, 59, 59, 999), QTimeZone::utc());
    QTest::newRow("year of five digits") << QDateTime(QDate(10000, 1, 1), QTime(0, 0), QTimeZone::utc());
    // Qt returns an empty string for an invalid time, and format_timestamp has to do the same.
    QTest::newRow("invalid") << QDateTime();
}

// The stored form is what Qt's formatter writes, in UTC, whatever the year.
void TestStorageTimestamps::formatIsQtsForm()
{
    QFETCH(QDateTime, time);
    QCOMPARE(format_timestamp(time), time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
}

void TestStorageTimestamps::normalize_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("expected");

    QTest::newRow("canonical unchanged") << QVariant("1900-01-01 00:00:00.000") << "1900-01-01 00:00:00.000";
    QTest::newRow("seconds form") << QVariant("1900-01-01 00:00:00") << "1900-01-01 00:00:00.000";
    QTest::newRow("iso utc") << QVariant("2024-05-06T07:08:09Z") << "2024-05-06 07:08:09.000";
    QTest::newRow("two hours east") << QVariant("2024-05-06T07:08:09+02:00") << "2024-05-06 05:08:09.000";
    QTest::newRow("iso without zone") << QVariant("2024-05-06T07:08:09") << "2024-05-06 07:08:09.000";
    QTest::newRow("date alone") << QVariant("2024-05-06") << "2024-05-06 00:00:00.000";
    // Blanks and line ends around the value are removed before parsing; without that the strict
    // parser would refuse it.
    QTest::newRow("blanks around") << QVariant("  2024-05-06 07:08:09.123 \n") << "2024-05-06 07:08:09.123";
    // Text that is no time comes back trimmed but otherwise as it was, and is not replaced by the
    // current time.
    QTest::newRow("not a time") << QVariant("  soon  ") << "soon";
    // The stored form has three decimals, so .123456 becomes .123.
    QTest::newRow("microseconds dropped") << QVariant("2024-05-06T07:08:09.123456Z") << "2024-05-06 07:08:09.123";
}

void TestStorageTimestamps::normalize()
{
    QFETCH(QVariant, value);
    QFETCH(QString, expected);
    QCOMPARE(normalize_timestamp(value), expected);
}

// A null string, a string of blanks and a QVariant without a value all count as no time given.
void TestStorageTimestamps::normalizeEmptyGivesNow_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::newRow("empty") << QVariant(QString());
    QTest::newRow("blank") << QVariant("   ");
    QTest::newRow("null") << QVariant();
}

void TestStorageTimestamps::normalizeEmptyGivesNow()
{
    QFETCH(QVariant, value);
    // One millisecond of slack on each side keeps the check from failing on the resolution of the
    // clock.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    const QString result = normalize_timestamp(value);
    const QDateTime after = QDateTime::currentDateTimeUtc().addMSecs(1);
    // Ten characters of date, one space and twelve of time make 23.
    QCOMPARE(result.size(), 23);
    const QDateTime parsed = parse_timestamp(result);
    QVERIFY(parsed >= before && parsed <= after);
}

void TestStorageTimestamps::afterFutureAndPast()
{
    // An hour ahead is far enough that the clock cannot catch up while the test runs, so the
    // result must come from the previous time.
    const QDateTime future = QDateTime::currentDateTimeUtc().addSecs(3600);
    const QString futureText = format_timestamp(future);
    // When the previous time lies ahead of the clock, the next one is that time plus one
    // millisecond: 12:00:00.000 gives 12:00:00.001.
    QCOMPARE(timestamp_after(futureText), format_timestamp(parse_timestamp(futureText).addMSecs(1)));

    // A peer's time with an offset still counts as an instant.
    const QString offsetFuture = future.toOffsetFromUtc(7200).toString(Qt::ISODateWithMs);
    QCOMPARE(timestamp_after(offsetFuture), format_timestamp(parse_timestamp(futureText).addMSecs(1)));

    // A time long past, a missing one and unreadable text all lead to the current time; the past
    // one must not yield 2001 plus a millisecond.
    for (const QString& previous : {QStringLiteral("2001-01-01 00:00:00.000"), QString(), QStringLiteral("junk")}) {
        const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
        const QDateTime result = parse_timestamp(timestamp_after(previous));
        QVERIFY2(result >= before && result <= QDateTime::currentDateTimeUtc(), qPrintable(previous));
    }
}

void TestStorageTimestamps::afterIsStrictlyIncreasing()
{
    // Each result is the input of the next call. Many calls fall within one millisecond, so the
    // clock alone could not give rising values and the results may run ahead of it.
    QString previous = timestamp_after(QString());
    for (int i = 0; i < 2000; ++i) {
        const QString next = timestamp_after(previous);
        // This compares strings, not instants, and so also proves that the order holds for the
        // stored text.
        QVERIFY2(next > previous, qPrintable(previous + " -> " + next));
        QCOMPARE(next.size(), 23);
        previous = next;
    }
}

void TestStorageTimestamps::canonicalTextsSortInTimeOrder()
{
    // The list must stay in rising order because only neighbours are compared. The pairs cover a
    // step of one millisecond across the year's end and 09:00 before 10:00, which sorts correctly
    // only with the leading zero.
    QList<QDateTime> times = {
        QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 999), QTimeZone::utc()),
        QDateTime(QDate(2000, 1, 1), QTime(0, 0), QTimeZone::utc()),
        QDateTime(QDate(2000, 1, 1), QTime(0, 0, 0, 1), QTimeZone::utc()),
        QDateTime(QDate(2000, 1, 1), QTime(9, 0), QTimeZone::utc()),
        QDateTime(QDate(2000, 1, 1), QTime(10, 0), QTimeZone::utc()),
        QDateTime(QDate(2024, 11, 3), QTime(1, 30), QTimeZone::utc()),
    };
    for (int i = 1; i < times.size(); ++i)
        QVERIFY(format_timestamp(times[i - 1]) < format_timestamp(times[i]));
}

QTEST_GUILESS_MAIN(TestStorageTimestamps)
#include "tst_storage_timestamps.moc"
